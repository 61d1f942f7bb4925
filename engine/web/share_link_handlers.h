// The two commands of the web family that travel as an HTTPS GET to the web
// server with their values in the query and read a small JSON reply of their
// own: the share link of a cloud folder, and an SMS to a phone number.
//
//   vcmd_create_share_link_handler link(links, host, port);
//   link.send_request(uid, email, session_hex, "pc", 0, 0, rid_hex, path);
//   ... links.io->notify_create_share_link_success(request) or _failed(code)
//
// Share link codes: -1 a request arrived while one was under way (the first
// goes on), 12 refused before sending (a value holding CR or LF), 13 no reply
// in 6 s, 14 transport failure, 1000 reply not understood (not a JSON
// object, or a refusal without an error number), else the reply's "errno".
// SMS codes: 12 refused before sending (the phone number is not 11
// characters whose tail from the fourth on is a number), 13 no reply in
// 10 s, 14 transport failure, 1000 reply not understood, else the reply's
// "status" when it is not "0".
//
// Every accepted request ends in exactly one notification, the refusals
// included. Values in the query are escaped (web_transport.h).
//
// Thread-safety: frame thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/asyn_io_frame/https_handler.h"
#include "engine/web/web_commands.h"
#include "engine/web/web_links.h"

namespace engine {

// The reply of a share-link request into `cmd`: 0 for success, 1000 when it
// is not understood, else the server's error number.
int32_t parse_share_link_reply(std::string_view body,
                               vcmd_create_share_link& cmd);
// The reply of an SMS request into `cmd`: 0 for success, 1000 when it is not
// understood, else the status.
int32_t parse_sms_reply(std::string_view body, vcmd_send_phone_sms& cmd);

// The signature of the phone requests: the upper-case hex MD5 of the phone,
// the business type and the remainder of the phone's tail (its characters
// from the fourth on) by the modulus, in decimal. False when the phone is not
// 11 characters or its tail is not a number.
bool phone_signature(const std::string& phone,
                     const std::string& business_type,
                     uint32_t modulus,
                     std::string* sign);

class vcmd_create_share_link_handler : public frame_client::https_handler {
 public:
  static constexpr uintptr_t kTimerId = 125;
  static constexpr uint32_t kTimeoutMs = 6000;

  vcmd_create_share_link_handler(const web_links& links,
                                 std::string host,
                                 uint16_t port);
  ~vcmd_create_share_link_handler() override;

  void send_request(uint64_t uid,
                    const std::string& email,
                    const std::string& sessionid,
                    const std::string& platform,
                    uint64_t share_id,
                    int32_t force_new,
                    const std::string& rid,
                    const std::u16string& path);
  bool in_flight() const { return in_flight_; }

  HRESULT on_timer(uintptr_t timer_id) override;
  void handle_network_error(int32_t code, int32_t detail) override;
  void handle_response(const uint8_t* data, uint32_t length) override;

 private:
  void end();
  void fail(int32_t code);

  web_links links_;
  const std::string target_host_;
  const uint16_t target_port_;
  bool in_flight_ = false;
  vcmd_create_share_link cmd_;
};

class vcmd_send_phone_sms_handler : public frame_client::https_handler {
 public:
  static constexpr uintptr_t kTimerId = 126;
  static constexpr uint32_t kTimeoutMs = 10000;

  vcmd_send_phone_sms_handler(const web_links& links,
                              std::string host,
                              uint16_t port);
  ~vcmd_send_phone_sms_handler() override;

  // `number` and `text` are the caller's, kept to be handed back with the
  // request object.
  void send_request(uint64_t uid,
                    const std::string& sid,
                    const std::string& phone,
                    const std::string& empty_text,
                    int32_t number,
                    const std::string& text);
  bool in_flight() const { return in_flight_; }

  HRESULT on_timer(uintptr_t timer_id) override;
  void handle_network_error(int32_t code, int32_t detail) override;
  void handle_response(const uint8_t* data, uint32_t length) override;

 private:
  void end();
  void fail(int32_t code);

  web_links links_;
  const std::string target_host_;
  const uint16_t target_port_;
  bool in_flight_ = false;
  vcmd_send_phone_sms cmd_;
};

}  // namespace engine
