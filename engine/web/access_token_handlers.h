// Access tokens from the account service: the OAuth-style endpoint
// "/oauth2/token" over HTTPS, asked with a user name and password (grant
// "password", with a captcha answer when one was demanded) or with a refresh
// token (grant "refresh_token"); and the same request for a second account
// whose verification carries two caller values through to the result.
//
// Form bodies, every value escaped (web_transport.h):
//   refresh:  refresh_token=R&grant_type=refresh_token&client_id=K0
//             &client_secret=K1&resolution=&os_version=&client_version=PC<v>
//             &mac=
//   captcha:  client_id=K0&client_secret=K1&username=U&password=P
//             &grant_type=password&site=11&check_code=C&cc_id=ID
//             &resolution=&os_version=&client_version=PC<v>&mac=
//   password: as captcha without check_code and cc_id.
// The refresh grant is chosen when a refresh token is given; the captcha
// form when the network command object keeps a captcha id.
//
// Results go to the sync dispatcher on the sync thread, each record owned by
// the receiver: success with the token record, or failure with a kind:
//   11 the reply is not one JSON object (no record)
//   12 the request was refused before sending: a value holds CR or LF (no
//      record)
//   13 no reply within 10 s (no record)
//   14 transport failure (no record)
//   20 the server answered with an error object (a record with "error",
//      "error_description", "cc_id", "check_code_url" and "error_code").
// The presence of "error" alone decides between success and kind 20. Every
// reply stores its "cc_id" (empty on success) as the captcha id for the next
// password grant.
//
// A handler carries one request in its life: the network command object
// makes a new one for each request and discards it when the dispatcher has
// taken the result, so a new request never starts on a handler that is about
// to go. A second send_request on the same handler is refused (false,
// nothing sent, nothing reported).
//
// Thread-safety: frame thread only; results cross to the sync thread as
// posted tasks that own their record.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/asyn_io_frame/https_handler.h"
#include "engine/web/web_links.h"

namespace engine {

struct Access_Token_Info {
  std::string client_id;
  std::string client_secret;
  int32_t site = 0;
  std::string os_version;
  std::string resolution;
  std::string client_version;
  std::string mac;
  std::string access_token;
  int32_t expire_in = 0;
  int32_t member_id = 0;
  int32_t re_expire_in = 0;
  std::string refresh_token;
  std::string username;
  std::string error;
  std::string error_description;
  int32_t error_code = 0;
  std::string cc_id;
  std::string check_code_url;
};

// Failure kinds.
enum token_failure : int32_t {
  token_reply_unreadable = 11,
  token_request_refused = 12,
  token_timeout = 13,
  token_network_error = 14,
  token_server_error = 20,
};

// Reads a token reply into `out`: 0 for a token, 20 for an error object, 11
// for text that is not one JSON object.
int32_t parse_token_reply(std::string_view body, Access_Token_Info& out);

class apply_access_token_handler : public frame_client::https_handler {
 public:
  static constexpr uintptr_t kTimerId = 124;
  static constexpr uint32_t kTimeoutMs = 10000;
  static constexpr int32_t kSite = 11;

  apply_access_token_handler(const web_links& links,
                             std::string host,
                             uint16_t port,
                             std::string path);
  ~apply_access_token_handler() override;

  // Starts the grant (see above); the four device facts replace the
  // template's when at least one is given. False only for a handler that
  // has carried a request already.
  bool send_request(const std::string& user_name,
                    const std::string& password,
                    const std::string& refresh_token,
                    const std::string& check_code,
                    const std::string& os_version,
                    const std::string& resolution,
                    const std::string& client_version,
                    const std::string& mac);

  // The form body of the request `send_request` would send; false when a
  // value holds CR or LF.
  bool build_body(const std::string& user_name,
                  const std::string& password,
                  const std::string& refresh_token,
                  const std::string& check_code,
                  std::string* body) const;

  const Access_Token_Info& request_template() const { return template_; }

  HRESULT on_timer(uintptr_t timer_id) override;
  void handle_network_error(int32_t code, int32_t detail) override;
  void handle_response(const uint8_t* data, uint32_t length) override;

 protected:
  // Where the outcome goes (posted to the sync thread).
  virtual void post_success(std::unique_ptr<Access_Token_Info> info);
  virtual void post_failure(int32_t kind,
                            std::unique_ptr<Access_Token_Info> info);
  void handle_timeout();

  web_links links_;

 private:
  void end();

  const std::string target_host_;
  const uint16_t target_port_;
  const std::string path_;
  Access_Token_Info template_;
  bool used_ = false;
  bool waiting_ = false;
};

class verify_account_handler : public apply_access_token_handler {
 public:
  verify_account_handler(const web_links& links,
                         std::string host,
                         uint16_t port,
                         std::string path);

  // The account number (low and high halves) and the mode travel with the
  // result; then as apply_access_token_handler::send_request.
  bool send_request(uint32_t account_low,
                    uint32_t account_high,
                    uint8_t mode,
                    const std::string& user_name,
                    const std::string& password,
                    const std::string& refresh_token,
                    const std::string& check_code,
                    const std::string& os_version,
                    const std::string& resolution,
                    const std::string& client_version,
                    const std::string& mac);

  uint64_t adjust_account_id() const { return adjust_account_id_; }
  uint8_t adjust_mode() const { return adjust_mode_; }

 private:
  void post_success(std::unique_ptr<Access_Token_Info> info) override;
  void post_failure(int32_t kind,
                    std::unique_ptr<Access_Token_Info> info) override;

  uint64_t adjust_account_id_ = 0;
  uint8_t adjust_mode_ = 0;
};

}  // namespace engine
