// Three small account requests whose results reach the client as engine
// events through the network command object:
//
// - get_login_captcha_handler fetches the captcha picture the token service
//   asked for, as a plain GET of a path on the captcha server (an empty path
//   fetches the last one again). Its result is a list of one image with the
//   request's number; a failure (transport, no reply in 10 s, no path to
//   fetch, a path that is not a plain absolute path) is an empty list, so
//   that every request ends in one report.
// - register_phone_handler registers an account by phone: the JSON command
//   "phoneReg" posted to "/client1" of the web-API server. Results: 150
//   registered, 151 the name is taken ("ERRNO" 10201), 152 transport failure
//   or no reply in 10 s, 153 reply not understood (not JSON, no decimal
//   "ERRNO" text), 154 wrong or expired code ("ERRNO" 2 or 10246), else the
//   ERRNO itself. It carries a password digest, so the connection is TLS
//   unless the settings allow plain HTTP (web_transport.h).
// - send_phone_code_handler asks the web server for an SMS code: an HTTPS
//   POST whose query carries the phone and a signature. Its result is the
//   reply's decimal "status" (0: sent), or 999 for any failure.
//
// Thread-safety: frame thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/asyn_io_frame/http_data_handler.h"
#include "common/asyn_io_frame/https_handler.h"
#include "engine/web/web_links.h"

namespace engine {

// The registration reply's result code (150 registered, ...).
int32_t parse_register_phone_reply(std::string_view body);
// The phone-code reply's result: the decimal "status", or 999.
int32_t parse_phone_code_reply(std::string_view body);
// The registration's check value "s": the install channel followed by the
// peer id, replaced three times by its own raw MD5, as lower-case hex.
std::string register_check_value(const std::string& channel,
                                 const std::string& peer_id);

class get_login_captcha_handler : public frame_client::http_data_handler {
 public:
  static constexpr uintptr_t kTimerId = 124;
  static constexpr uint32_t kTimeoutMs = 10000;

  get_login_captcha_handler(const web_links& links,
                            std::string host,
                            uint16_t port);
  ~get_login_captcha_handler() override;

  // True when the request was sent; false (reported as an empty list) when
  // there is no path to fetch or a request is under way.
  bool send_request(const std::string& path, int32_t context);
  const std::string& path() const { return path_; }

  HRESULT on_timer(uintptr_t timer_id) override;
  void handle_network_error(int32_t code, int32_t detail) override;
  void handle_response(const uint8_t* data, uint32_t length) override;

 private:
  void handle_timeout();
  void end();
  void report(std::vector<captcha_image> images);

  web_links links_;
  const std::string target_host_;
  const uint16_t target_port_;
  std::string path_;
  int32_t context_ = 0;
  bool waiting_ = false;
};

class register_phone_handler : public frame_client::http_data_handler {
 public:
  static constexpr uintptr_t kTimerId = 117;
  static constexpr uint32_t kTimeoutMs = 10000;

  register_phone_handler(const web_links& links,
                         std::string host,
                         uint16_t port);
  ~register_phone_handler() override;

  // `password_digest`: the MD5 of the password as lower-case hex.
  bool send_request(const std::string& user_name,
                    const std::string& password_digest,
                    const std::string& sms_code);
  // The JSON text of the command.
  static std::string command_text(const std::string& user_name,
                                  const std::string& password_digest,
                                  const std::string& sms_code,
                                  const std::string& channel,
                                  const std::string& peer_id);

  HRESULT on_timer(uintptr_t timer_id) override;
  void handle_network_error(int32_t code, int32_t detail) override;
  void handle_response(const uint8_t* data, uint32_t length) override;

 private:
  void handle_timeout();
  void end();
  void report(int32_t code);

  web_links links_;
  const std::string target_host_;
  const uint16_t target_port_;
  std::string user_name_;
  bool waiting_ = false;
};

class send_phone_code_handler : public frame_client::https_handler {
 public:
  static constexpr uintptr_t kTimerId = 124;
  static constexpr uint32_t kTimeoutMs = 10000;
  static constexpr char kBusinessType[] = "5";

  send_phone_code_handler(const web_links& links,
                          std::string host,
                          uint16_t port);
  ~send_phone_code_handler() override;

  // False, sending nothing, when the phone is not 11 characters whose tail
  // from the fourth on is a number (the caller reports 999), or a request is
  // under way.
  bool send_request(const std::string& phone);

  HRESULT on_timer(uintptr_t timer_id) override;
  void handle_network_error(int32_t code, int32_t detail) override;
  void handle_response(const uint8_t* data, uint32_t length) override;

 private:
  void handle_timeout();
  void end();
  void report(int32_t code);

  web_links links_;
  const std::string target_host_;
  const uint16_t target_port_;
  bool waiting_ = false;
};

}  // namespace engine
