/*
 * Sends three account requests and turns each outcome into a notification through links_.io. The
 * handlers share one life cycle: send_request refuses while waiting_ is set, then sets it, arms
 * the timer and sends; a reply, a network error or the timer calls end() and then report(). Ending
 * first leaves the handler idle during the notification, so a new request can be started from it.
 * The reply parsers are free functions that depend on nothing but the body, and they map what they
 * cannot read to a fixed code.
 */
#include "engine/web/phone_handlers.h"

#include <nlohmann/json.hpp>

#include "common/cmd/json_reader.h"
#include "common/dll_factory/BaseComFactory.h"
#include "common/dll_factory/dll_utility.h"
#include "common/utils/hex_convert.h"
#include "engine/database/install_values.h"
#include "engine/web/app_key_store.h"
#include "engine/web/json_fields.h"
#include "engine/web/share_link_handlers.h"
#include "engine/web/web_timer.h"
#include "engine/web/web_transport.h"

namespace engine {

namespace {

using json = nlohmann::json;

constexpr int32_t kRegistered = 150;
constexpr int32_t kNameTaken = 151;
constexpr int32_t kRegisterNetwork = 152;
constexpr int32_t kRegisterUnreadable = 153;
constexpr int32_t kWrongCode = 154;
constexpr int32_t kPhoneCodeFailed = 999;

// A path the captcha server can be asked for: absolute, and nothing that
// would end the request line or add to it.
bool plain_absolute_path(const std::string& path) {
  if (path.empty() || path[0] != '/')
    return false;
  // The bytes are taken as unsigned, so those above 0x7F, as in UTF-8 text, pass instead of
  // comparing as negative and failing the blank test.
  for (unsigned char c : path) {
    if (c <= 0x20 || c == 0x7F)
      return false;
  }
  return true;
}

}  // namespace

// Maps the text member "ERRNO" to a result code: "0" gives 150 and "10201" gives 151, while a JSON
// number 0 gives 153 because only a text is accepted.
int32_t parse_register_phone_reply(std::string_view body) {
  const json doc = read_json(body);
  if (doc.is_discarded() || !doc.is_object())
    return kRegisterUnreadable;
  const json* e = json_member(doc, "ERRNO");
  int32_t code = 0;
  // The order matters: the null test guards the type test, and the type test guards get_ref, which
  // throws on a value that is not a string.
  if (!e || !e->is_string() ||
      !decimal_text_to_int32(e->get_ref<const std::string&>(), code))
    return kRegisterUnreadable;
  switch (code) {
    case 0:
      return kRegistered;
    case 10201:
      return kNameTaken;
    case 2:
    case 10246:
      return kWrongCode;
    // Codes without a meaning of their own here are passed on unchanged, so "10300" reports 10300.
    default:
      return code;
  }
}

// Unlike the registration reply, the number is not mapped: "0" returns 0 and "7" returns 7.
int32_t parse_phone_code_reply(std::string_view body) {
  const json doc = read_json(body);
  if (doc.is_discarded() || !doc.is_object())
    return kPhoneCodeFailed;
  const json* s = json_member(doc, "status");
  int32_t status = 0;
  if (!s || !s->is_string() ||
      !decimal_text_to_int32(s->get_ref<const std::string&>(), status))
    return kPhoneCodeFailed;
  return status;
}

std::string register_check_value(const std::string& channel,
                                 const std::string& peer_id) {
  std::string value = channel + peer_id;
  // Each round hashes the raw 16-byte digest of the round before, not its hex form. Hex is applied
  // once at the end and gives 32 characters.
  for (int round = 0; round < 3; ++round)
    value = dll_factory::md5_digest_of(value);
  return hex_encode_lower(value.data(), value.size());
}

// ---- captcha

get_login_captcha_handler::get_login_captcha_handler(const web_links& links,
                                                     std::string host,
                                                     uint16_t port)
    : links_(links), target_host_(std::move(host)), target_port_(port) {}

get_login_captcha_handler::~get_login_captcha_handler() = default;

// An empty list means failure. It carries no context, so the receiver cannot tell from it which
// request failed.
void get_login_captcha_handler::report(std::vector<captcha_image> images) {
  if (links_.io)
    links_.io->notify_get_captcha_result(std::move(images));
}

bool get_login_captcha_handler::send_request(const std::string& path,
                                             int32_t context) {
  if (waiting_)
    return false;
  // An empty argument keeps the earlier path, which is how the last picture is fetched again.
  // Before any path was given, path_ is empty and the check below fails.
  if (!path.empty())
    path_ = path;
  context_ = context;
  if (!plain_absolute_path(path_)) {
    report({});
    return false;
  }
  // The picture carries no credential: the engine's HTTPS switch decides.
  const request_target target{target_host_, target_port_,
                              frame_client::use_https_port()};
  // The waiting state and the timer are set before the send, so a failure raised during the send
  // would find a request to end. Set afterwards, they would mark a finished request as running.
  waiting_ = true;
  arm_timer(this, kTimerId, kTimeoutMs);
  set_target(target_host_, target_port_);
  set_force_https(false);
  set_no_https(false);
  frame_client::http_data_handler::send_request(
      compose_get_text(target, path_));
  return true;
}

// Returns the handler to idle. The outcome handlers call it before report().
void get_login_captcha_handler::end() {
  kill_timers(this);
  reset();
  waiting_ = false;
}

HRESULT get_login_captcha_handler::on_timer(uintptr_t timer_id) {
  // The waiting_ test drops a timer event that comes after the request has ended, which keeps it
  // to one report.
  if (timer_id == kTimerId && waiting_) {
    release_send_operation();
    handle_timeout();
  }
  return S_OK;
}

void get_login_captcha_handler::handle_timeout() {
  end();
  report({});
}

void get_login_captcha_handler::handle_network_error(int32_t, int32_t) {
  end();
  report({});
}

void get_login_captcha_handler::handle_response(const uint8_t* data,
                                                uint32_t length) {
  captcha_image image;
  // The bytes are copied before end(), because `data` is not owned here and the reset could
  // release the buffer behind it.
  image.bytes.assign(reinterpret_cast<const char*>(data), length);
  image.context = context_;
  end();
  std::vector<captcha_image> images;
  // The image is moved in with push_back; a braced list would copy the picture bytes.
  images.push_back(std::move(image));
  report(std::move(images));
}

// ---- phone registration

register_phone_handler::register_phone_handler(const web_links& links,
                                               std::string host,
                                               uint16_t port)
    : links_(links), target_host_(std::move(host)), target_port_(port) {}

register_phone_handler::~register_phone_handler() = default;

// Builds the command from its arguments alone, so the same input gives the same text. The ordered
// JSON type writes members in the order they are added, where the plain type would sort them by
// name.
std::string register_phone_handler::command_text(
    const std::string& user_name,
    const std::string& password_digest,
    const std::string& sms_code,
    const std::string& channel,
    const std::string& peer_id) {
  nlohmann::ordered_json para = nlohmann::ordered_json::object();
  para["user"] = user_name;
  para["pwd"] = password_digest;
  para["v"] = channel;
  para["p"] = peer_id;
  // The check value covers the channel and the peer id only, so the user, the digest and the phone
  // code do not affect it.
  para["s"] = register_check_value(channel, peer_id);
  para["phoneCode"] = sms_code;
  para["busiType"] = "5";
  nlohmann::ordered_json command = nlohmann::ordered_json::object();
  command["ACTION"] = "phoneReg";
  command["PARA"] = std::move(para);
  // Invalid UTF-8 in an argument is written as the replacement character; with the default handler
  // dump() would throw. The indent of -1 gives a single line.
  return command.dump(-1, ' ', false, json::error_handler_t::replace);
}

void register_phone_handler::report(int32_t code) {
  if (!links_.io)
    return;
  if (code == kRegistered)
    links_.io->notify_register_phone_success(user_name_);
  else
    links_.io->notify_register_phone_result(code);
}

bool register_phone_handler::send_request(const std::string& user_name,
                                          const std::string& password_digest,
                                          const std::string& sms_code) {
  if (waiting_)
    return false;
  // Kept for the success notification, which passes the user name on; the reply parser returns
  // only a code.
  user_name_ = user_name;
  const std::string body = command_text(user_name, password_digest, sms_code,
                                        read_channel_from_registry(),
                                        dll_factory::peer_id_text_get());
  const request_target target{target_host_, target_port_,
                              credentials_use_tls()};
  waiting_ = true;
  arm_timer(this, kTimerId, kTimeoutMs);
  set_target(target_host_, target_port_);
  // Exactly one of the two switches is on, so the connection follows target.tls, the same value
  // the request text is composed with, and not the engine-wide setting.
  set_force_https(target.tls);
  set_no_https(!target.tls);
  frame_client::http_data_handler::send_request(
      compose_upload_text(target, "/client1", body));
  return true;
}

void register_phone_handler::end() {
  kill_timers(this);
  reset();
  waiting_ = false;
}

HRESULT register_phone_handler::on_timer(uintptr_t timer_id) {
  if (timer_id == kTimerId && waiting_) {
    release_send_operation();
    handle_timeout();
  }
  return S_OK;
}

void register_phone_handler::handle_timeout() {
  end();
  report(kRegisterNetwork);
}

void register_phone_handler::handle_network_error(int32_t, int32_t) {
  end();
  report(kRegisterNetwork);
}

void register_phone_handler::handle_response(const uint8_t* data,
                                             uint32_t length) {
  // The body is copied before end() for the same reason as the captcha bytes, and parsed once the
  // handler is idle.
  const std::string body(reinterpret_cast<const char*>(data), length);
  end();
  report(parse_register_phone_reply(body));
}

// ---- phone code

send_phone_code_handler::send_phone_code_handler(const web_links& links,
                                                 std::string host,
                                                 uint16_t port)
    : links_(links), target_host_(std::move(host)), target_port_(port) {
  set_target(target_host_, target_port_);
}

send_phone_code_handler::~send_phone_code_handler() = default;

void send_phone_code_handler::report(int32_t code) {
  if (links_.io)
    links_.io->notify_send_phone_code_result(code);
}

bool send_phone_code_handler::send_request(const std::string& phone) {
  if (waiting_)
    return false;
  std::string sign;
  // The signature is made before any state changes, so a phone it refuses leaves the handler idle,
  // with no timer running and no notification sent.
  if (!phone_signature(phone, kBusinessType, phone_sign_modulus(), &sign))
    return false;
  query_builder q("/interface/client/websms.php");
  q.add("?phone=", phone)
      .add("&busitype=", kBusinessType)
      .raw("&act=send&ip=")
      .add("&sign=", sign);
  waiting_ = true;
  arm_timer(this, kTimerId, kTimeoutMs);
  set_target(target_host_, target_port_);
  // The qualified name is needed because this class's own send_request hides the inherited one.
  https_handler::send_request(
      compose_post_text({target_host_, target_port_, true}, q.text()));
  return true;
}

void send_phone_code_handler::end() {
  kill_timers(this);
  reset();
  waiting_ = false;
}

HRESULT send_phone_code_handler::on_timer(uintptr_t timer_id) {
  if (timer_id == kTimerId && waiting_) {
    release_send_operation();
    handle_timeout();
  }
  return S_OK;
}

void send_phone_code_handler::handle_timeout() {
  end();
  report(kPhoneCodeFailed);
}

void send_phone_code_handler::handle_network_error(int32_t, int32_t) {
  end();
  report(kPhoneCodeFailed);
}

void send_phone_code_handler::handle_response(const uint8_t* data,
                                              uint32_t length) {
  const std::string body(reinterpret_cast<const char*>(data), length);
  end();
  report(parse_phone_code_reply(body));
}

}  // namespace engine
