// The three requests of the push channel and the reader of what the push
// server delivers.
//
//   GET /allot.do?appId=A&userid=U&digest=D     -> {"code","host","token"}
//   GET /buildconnection.do?ctype=login&appId=A&token=T
//       -> {"type":"2","st":[{"t1","key","content":"<JSON text>"}...]}
//          or {"type":"7"} (nothing yet: the same connection goes on)
//   GET /ack.do?key=K                           -> any complete reply
//
// D is the lower-case hex MD5 of A, the decimal U and the digest constant.
// The application id and the digest constant are deployment values
// (service.ini, section "push"); the allot server is setting
// "plexa"/"push_allot_server" (127.0.0.1) on "plexa"/"push_allot_port" (80).
//
// Every value placed in a query is percent-encoded; a value holding CR or LF
// is never sent and the request ends as a failure at once. The connect
// request carries the channel's token and travels over TLS unless plain
// HTTP is allowed (web_transport.h); allot and acknowledgement carry no
// credential and stay plain HTTP as the push service speaks it.
//
// Each handler is idle or busy with one request; a send while busy is
// ignored. Every request sent ends in exactly one outcome: the allot
// handler calls the manager's on_allot_success or posts retry_allot; the
// connect handler posts notify_mpp_connect_success or retry_connect; the
// acknowledgement handler moves on to its next key (and, with none left,
// asks for the next connection).
//
// Thread-safety: frame thread only; outcomes reach the manager's sync-thread
// state through posted tasks.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "common/asyn_io_frame/http_data_handler.h"

namespace engine {

class mpp_connect_mgr;

// One delivered message.
struct mpp_connect_resp {
  int32_t type = -1;  // "TYPE"
  std::string t1;
  std::string sid;
  std::string key;  // the acknowledgement key
  std::string u_id;
  std::u16string m_title;
  std::u16string m_body;
  std::u16string m_url;
};

// A decimal text read leniently: optional blanks and sign, then the value of
// the leading digits (saturated to 32 bits); 0 without digits.
int32_t lenient_decimal(std::string_view text);

// The reply of the allot server.
struct push_msg_mpp_allot {
  virtual ~push_msg_mpp_allot() = default;
  int32_t code = -1;
  std::string host;
  std::string token;
  // True for a JSON object whose "code" reads as 0 (a missing one too).
  bool parse(std::string_view body);
};

// The reply of a connect request.
struct push_msg_mpp_connect {
  virtual ~push_msg_mpp_connect() = default;
  int32_t type = -1;
  std::vector<mpp_connect_resp> messages;

  // The text from the "{" that opens the body's last top-level brace group
  // to the end; the whole body when no such "{" lies after its first byte.
  static std::string_view cut_to_last_object(std::string_view body);
  // Reads the reply type and, for type 2, the messages. Text that is not a
  // JSON object stops the reading where it stands: the type already read
  // and the messages appended before stay.
  void parse(std::string_view body);
};

// Splits an allot "host" value: the text before the last ":" and the
// decimal after it; without ":" the whole text and port 80. A port that is
// not a number from 1 to 65535 reads as 0 (the request then fails).
void split_push_host(const std::string& text,
                     std::string* host,
                     uint16_t* port);

// The push service's deployment values and the allot server.
struct push_service_values {
  std::string app_id;
  std::string digest_constant;
  std::string allot_host;
  uint16_t allot_port = 80;
  static push_service_values read();
};

// "/allot.do?appId=...&userid=...&digest=..." for `user_id`; false when a
// value holds a line break.
bool allot_path(const push_service_values& values,
                uint64_t user_id,
                std::string* out);
std::string allot_digest(const push_service_values& values, uint64_t user_id);

// The composed GET with "Accept-Encoding: gzip,deflate" replaced by
// "Cache-Control: no-cache".
std::string without_compression(std::string request);

class push_msg_mpp_allot_handler : public frame_client::http_data_handler {
 public:
  static constexpr uintptr_t kTimerId = 408;
  static constexpr uint32_t kTimeoutMs = 300000;
  // The reply names a code, a host and a token: a longer body fails the
  // allot (the handler's framing refuses it) rather than being read.
  static constexpr uint32_t kMaxReplyBytes = 16384;

  explicit push_msg_mpp_allot_handler(mpp_connect_mgr* mgr);
  ~push_msg_mpp_allot_handler() override;

  void send_allot(uint64_t user_id);
  bool busy() const { return busy_; }

  HRESULT on_timer(uintptr_t timer_id) override;
  void handle_network_error(int32_t code, int32_t detail) override;
  void handle_response(const uint8_t* data, uint32_t length) override;

 private:
  void end();
  mpp_connect_mgr* const mgr_;
  push_service_values values_;
  push_msg_mpp_allot reply_;
  bool busy_ = false;
};

class push_msg_mpp_connect_handler : public frame_client::http_data_handler {
 public:
  static constexpr uintptr_t kTimerId = 409;
  static constexpr uint32_t kTimeoutMs = 900000;
  // Reported to the manager when the request could not be formed.
  static constexpr int32_t kNotSent = 12;

  push_msg_mpp_connect_handler(mpp_connect_mgr* mgr,
                               const std::string& host,
                               const std::string& token);
  ~push_msg_mpp_connect_handler() override;

  void set_target(const std::string& host, const std::string& token);
  void send_connect();
  bool busy() const { return busy_; }
  const std::string& target_host() const { return host_; }
  uint16_t target_port() const { return port_; }

  HRESULT on_timer(uintptr_t timer_id) override;
  void handle_network_error(int32_t code, int32_t detail) override;
  void handle_response(const uint8_t* data, uint32_t length) override;

 private:
  void end();
  mpp_connect_mgr* const mgr_;
  std::string host_;
  uint16_t port_ = 80;
  std::string token_;
  std::string app_id_;
  push_msg_mpp_connect reply_;
  bool busy_ = false;
};

class push_msg_mpp_ack_handler : public frame_client::http_data_handler {
 public:
  static constexpr uintptr_t kTimerId = 410;
  static constexpr uint32_t kTimeoutMs = 120000;

  push_msg_mpp_ack_handler(mpp_connect_mgr* mgr, const std::string& host);
  ~push_msg_mpp_ack_handler() override;

  void enqueue(const std::string& key);
  void send_next();
  bool busy() const { return busy_; }
  size_t queued() const { return keys_.size(); }

  HRESULT on_timer(uintptr_t timer_id) override;
  void handle_network_error(int32_t code, int32_t detail) override;
  void handle_response(const uint8_t* data, uint32_t length) override;

 private:
  void end();
  mpp_connect_mgr* const mgr_;
  std::string host_;
  uint16_t port_ = 80;
  std::deque<std::string> keys_;
  bool busy_ = false;
  bool in_send_next_ = false;
};

}  // namespace engine
