// get_notifications_msg_handler: fetches the notifications a holder of the
// service asks for (FetchNotification) from the notification server and
// merges them into the dispatcher's message document.
//
// Requests wait in a queue in arrival order; the head goes out as
//   GET /notifications/item.json?uid=<user>&type=<type>&id=<id>
// over TLS to the server host given by SetServer, on the port of setting
// "notifications"/"https_port" (443). One request is on the way at a time,
// bounded by the 10 s timer 10007. A failure (network code, time-out 34103,
// a reply whose "code" is not 0 or that cannot be read) sends the same
// request again at once; its eleventh failure in a row drops it. A reply
// that succeeds takes the request off the queue and merges its item: the
// first item merged in a run replaces the whole document, later ones are
// appended; an item outside its display window (sended_at < now <
// expired_at) is neither. When the queue runs empty the dispatcher prunes
// the document against the shown-message history and announces it.
//
// Nothing is sent before a server is set; setting it does not start the
// queue, the next add_request does.
//
// A process-wide singleton made on first use and deleted by the dispatcher.
// Thread-safety: frame thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "common/asyn_io_frame/plugin/cmd_http_data_handler.h"
#include "notifications/message_document.h"
#include "notifications/message_files.h"

namespace notifications {

class get_notifications_msg_handler
    : public plugin_client::cmd_http_data_handler {
 public:
  static constexpr uintptr_t kTimeoutTimer = 10007;
  static constexpr uint32_t kTimeoutMs = 10000;
  static constexpr int32_t kTimeoutCode = 34103;
  // A request is dropped at this many failures in a row plus one.
  static constexpr uint32_t kMaxFailures = 10;

  static get_notifications_msg_handler* GetInstance();
  // Deletes the instance, if any.
  static void DestroyInstance();
  static get_notifications_msg_handler* PeekInstance();

  ~get_notifications_msg_handler() override;

  void SetServer(const std::string& host);
  void SetPaths(const std::u16string& folder, const std::string& user_id);
  void add_request(const std::string& type, uint64_t id);
  void send_next();

  HRESULT on_timer(uintptr_t timer_id) override;
  void handle_network_error(int32_t code, int32_t detail) override;
  void handle_response(const uint8_t* data, uint32_t length) override;

  // Merges a message document into the store; the messages it kept.
  size_t merge_messages(const std::string& text);
  // The history prune of the store (message_files.h); messages left.
  size_t prune_handled();

  bool busy() const { return busy_; }
  size_t queued() const { return queue_.size(); }
  uint32_t failures() const { return failures_; }
  const handled_history& history() const { return history_; }

  // Tests: the exchange goes to `hook` (the request text) instead of the
  // network; null restores the network.
  static void set_exchange_for_testing(
      std::function<void(const std::string&)> hook);

 private:
  get_notifications_msg_handler();

  struct request {
    uint64_t id;
    std::string type;
  };

  // The failure of the head request: counted, dropped at the eleventh.
  void count_failure();

  bool busy_ = false;
  bool store_initialised_ = false;
  bool server_set_ = false;
  handled_history history_;
  std::string user_id_;
  std::string server_;
  uint16_t port_ = 443;
  uint32_t failures_ = 0;
  notification_item last_item_;
  std::deque<request> queue_;
};

}  // namespace notifications
