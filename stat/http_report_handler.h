// http_report_handler: posts the statistics service's record batches to the
// analytics track endpoint ("/track") as signed form posts, on the module's
// HTTP channel (http_data_handler, TLS once the secure switch is on), one
// request at a time with a 30-second reply time-out, and reports each
// batch's outcome through delivery_center::on_batch_done (null source).
//
// The body is "t=" t "&data=" D "&sign=" S: t the current time in whole
// seconds since 1970, D the Base64 text of the JSON document, S the
// lower-case hex MD5 digest of t, D and the app secret (none of them
// URL-escaped). The document is an array with one object whose members
// come in this order: "api_version" "1", "app_key", "device_id", "app_id" 2,
// "channel_id", "platform_id" 1, "app_version", "os", "os_version" (os and
// the version text joined), "manufacturer", "screen_width",
// "screen_height", "signal" "None", "hardware_version" "None", "user_id",
// "events": one {"event", "time", "properties"} per record, "properties"
// being the record's JSON object, or "" when the record has none. A record
// whose properties text is not a JSON object is left out (and logged).
// "user_id" is the first userid of the batch that is neither empty nor "0";
// without one, the last record's (or "0" for an empty batch).
//
// Outcomes: a reply whose "code" is the string "0" confirms the batch, "101"
// fails it with 101, any other number leaves it in flight (neither). A reply
// that is not a JSON object with a decimal "code" string fails the batch
// with 104, as a network error would. Channel errors (101-104, 255) fail it
// with their code, and no reply within 30000 ms with 258. Requests sent while
// one is in flight wait on a stack and leave it newest first, one after each
// reply; after an error or a time-out they wait for the next reply.
//
// send_batch_now posts synchronously over HTTPS (WinInetRequest) to the
// settings' host and "https_stat_port" with a 10-second time-out: status 200
// confirms, anything else fails the batch with 200.
//
// One reporter per module (GetInstance: host "server"/"http_stat_server",
// default 127.0.0.1; port "server"/"http_stat_port", default 80, used while
// the channel connects without TLS), deleted by the plugin's Uninit.
//
// Thread-safety: frame thread only (send_batch_now blocks it for the whole
// exchange).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stat/app_key_store.h"
#include "stat/http_data_handler.h"
#include "stat/stat_record.h"

namespace stat_service {

// The reply time-out's timer and its length.
constexpr uintptr_t kReplyTimer = 100;
constexpr uint32_t kReplyTimeoutMs = 30000;
// The failure codes the reporter itself gives.
constexpr int32_t kReplyTimedOut = 258;
constexpr int32_t kReplyUnreadable = 104;
constexpr int32_t kSynchronousPostFailed = 200;
// The synchronous post's time-out.
constexpr uint32_t kSynchronousTimeoutMs = 10000;

// What a track reply's body does to its batch: 0 confirms it, 101 and
// kReplyUnreadable fail it, kLeftInFlight leaves it as it is.
constexpr int32_t kLeftInFlight = -1;
int32_t track_reply_outcome(const std::string& body);

class http_report_handler : public http_data_handler {
 public:
  static http_report_handler* GetInstance();
  static void Destroy();

  http_report_handler(const std::string& host, uint16_t port);
  ~http_report_handler() override;

  // Reads the app key and secret; bodies are empty before.
  void start();
  bool started() const { return started_; }
  // Posts the batch, or queues it behind the request in flight. True.
  bool send_batch(const GUID& identifier,
                  const stat_batch& batch,
                  delivery_center* delivery);
  // Posts the batch now and returns once its outcome has been reported.
  bool send_batch_now(const GUID& identifier,
                      const stat_batch& batch,
                      delivery_center* delivery);

  HRESULT on_timer(uintptr_t timer_id) override;
  void handle_network_error(int32_t code, int32_t detail) override;
  void handle_response(const uint8_t* data, uint32_t length) override;

  // The form body of a batch (empty before start()).
  std::string make_body(const stat_batch& batch);
  // The JSON document of a batch.
  std::string make_document(const stat_batch& batch);
  size_t queued_count() const { return queued_requests_.size(); }
  const GUID& current_identifier() const { return current_; }

 protected:
  // Sends one complete request on the channel.
  virtual void transmit(std::string request);

 private:
  void send_one(const GUID& identifier, std::string request);
  void send_next_queued();
  void fill_facts();
  void report(int32_t result);

  std::vector<std::string> queued_requests_;
  std::vector<GUID> queued_identifiers_;
  delivery_center* delivery_ = nullptr;
  GUID current_ = GUID_NULL;
  std::string app_secret_;
  std::string app_key_;
  std::string host_name_;
  uint16_t port_number_ = 0;
  std::string path_ = "/track";
  std::string device_id_;
  std::string os_;
  std::string os_version_;
  std::string manufacturer_;
  std::string app_version_;
  std::string channel_id_;
  std::string signal_ = "None";
  std::string hardware_version_ = "None";
  int screen_width_ = 0;
  int screen_height_ = 0;
  int platform_id_ = 1;
  int app_id_ = 2;
  bool started_ = false;
  AppKeyStore key_store_;
};

}  // namespace stat_service
