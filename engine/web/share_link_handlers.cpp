/*
 * Sends two signed GET requests and turns their JSON replies into notifications through links_.io.
 * Each handler carries one request at a time: send_request fills cmd_, arms the timer and sends. A
 * reply, a transport error or the timer then goes through end(), which frees the handler before
 * the outcome is told. The reply is parsed into the same cmd_, so a success hands back the
 * request's values along with the server's answer.
 */
#include "engine/web/share_link_handlers.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "common/cmd/json_reader.h"
#include "common/dll_factory/dll_utility.h"
#include "common/utils/hex_convert.h"
#include "engine/web/app_key_store.h"
#include "engine/web/json_fields.h"
#include "engine/web/web_timer.h"
#include "engine/web/web_transport.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

using json = nlohmann::json;

constexpr int32_t kNotUnderstood = 1000;
constexpr int32_t kShareLinkHandlersRefused = 12;
constexpr int32_t kBusy = -1;

std::string md5_hex_lower(const std::string& text) {
  const std::string d = dll_factory::md5_digest_of(text);
  return hex_encode_lower(d.data(), d.size());
}

}  // namespace

// The last eight characters are read as one number, so leading zeros drop out. For phone
// "10000001234", business type "5" and modulus 1000, the tail "00001234" is 1234, the remainder
// 234 and the hashed text "100000012345234". `sign` is written only on success.
bool phone_signature(const std::string& phone,
                     const std::string& business_type,
                     uint32_t modulus,
                     std::string* sign) {
  if (phone.size() != 11 || modulus == 0)
    return false;
  const char* first = phone.data() + 3;
  const char* last = phone.data() + phone.size();
  if (*first < '0' || *first > '9')
    return false;
  uint64_t tail = 0;
  auto [end, ec] = std::from_chars(first, last, tail);
  // from_chars stops at the first non-digit: a tail such as "1234567x" parses, but leaves `end`
  // short of `last`.
  if (ec != std::errc() || end != last)
    return false;
  const std::string text =
      phone + business_type + std::to_string(tail % modulus);
  const std::string d = dll_factory::md5_digest_of(text);
  *sign = hex_encode_upper(d.data(), d.size());
  return true;
}

// `cmd` changes only on success; otherwise it stays as the request filled it.
int32_t parse_share_link_reply(std::string_view body,
                               vcmd_create_share_link& cmd) {
  const json doc = read_json(body);
  if (doc.is_discarded() || !doc.is_object())
    return kNotUnderstood;
  if (json_bool(doc, "succ")) {
    cmd.link = json_text(doc, "link");
    cmd.links.push_back(cmd.link);
    cmd.SHAREID = static_cast<uint64_t>(json_int64(doc, "shareId"));
    cmd.creator = json_text(doc, "creator");
    cmd.succ = 1;
    return 0;
  }
  // A refusal must say why: without an error number it would read as
  // success.
  const int32_t code = json_int32(doc, "errno");
  // An "errno" of 5 is returned as 5 and one of 0 becomes 1000, so 0 comes from the success branch
  // alone.
  return code != 0 ? code : kNotUnderstood;
}

// Unlike the share-link parser, this one fills `cmd` before judging the reply, so both texts
// remain there after a failure. Status "0" with an empty message yields 1000; "17" with a message
// yields 17.
int32_t parse_sms_reply(std::string_view body, vcmd_send_phone_sms& cmd) {
  const json doc = read_json(body);
  if (doc.is_discarded() || !doc.is_object())
    return kNotUnderstood;
  cmd.status = json_text(doc, "status");
  cmd.message = json_text(doc, "message");
  int32_t status = 0;
  if (cmd.status.empty() || cmd.message.empty() ||
      !decimal_text_to_int32(cmd.status, status))
    return kNotUnderstood;
  return status;
}

// ---- share link

vcmd_create_share_link_handler::vcmd_create_share_link_handler(
    const web_links& links,
    std::string host,
    uint16_t port)
    : links_(links), target_host_(std::move(host)), target_port_(port) {
  set_target(target_host_, target_port_);
}

vcmd_create_share_link_handler::~vcmd_create_share_link_handler() = default;

void vcmd_create_share_link_handler::send_request(uint64_t uid,
                                                  const std::string& email,
                                                  const std::string& sessionid,
                                                  const std::string& platform,
                                                  uint64_t share_id,
                                                  int32_t force_new,
                                                  const std::string& rid,
                                                  const std::u16string& path) {
  // The busy refusal leaves cmd_ and the timer alone, as both belong to the request under way.
  if (in_flight_) {
    if (links_.io)
      links_.io->notify_create_share_link_failed(kBusy);
    return;
  }
  in_flight_ = true;
  cmd_.reset();
  cmd_.uid = uid;
  cmd_.email = email;
  cmd_.sessionid = sessionid;
  cmd_.PLATFORM = platform;
  cmd_.SHAREID = share_id;
  cmd_.IFFORCENEW = force_new;
  cmd_.rid = rid;
  cmd_.PATH = path;

  // One UTF-8 form of the path feeds both PATH and SIGN. The digest covers the text before
  // escaping.
  const std::string utf8_path = platform::utf16_to_utf8(path);
  query_builder q("/interface/client/clientInteract.php");
  q.add("?email=", email)
      .add("&uid=", std::to_string(uid))
      .add("&sessionid=", sessionid)
      .add("&rid=", rid)
      .add("&protocol=get_share_link&ifjump=0&PLATFORM=", platform)
      .add("&PATH=", utf8_path)
      .add("&SHAREID=", std::to_string(share_id))
      .raw(force_new != 0 ? "&IFFORCENEW=1" : "&IFFORCENEW=0")
      .add("&SIGN=", md5_hex_lower(utf8_path));
  // No timer is armed yet, so clearing the flag is enough; left set, it would make later requests
  // fail as busy.
  if (!q.ok()) {
    in_flight_ = false;
    if (links_.io)
      links_.io->notify_create_share_link_failed(kShareLinkHandlersRefused);
    return;
  }
  // Armed ahead of the send, so that an error reported from within the send would find the timer
  // there for end() to stop.
  arm_timer(this, kTimerId, kTimeoutMs);
  set_target(target_host_, target_port_);
  https_handler::send_request(
      compose_get_text({target_host_, target_port_, true}, q.text()));
}

// Resets the base handler but not cmd_, which the parse and the notification still need. As the
// flag is cleared before the listener is called, a request made from inside the notification is
// not refused as busy.
void vcmd_create_share_link_handler::end() {
  kill_timer(this, kTimerId);
  reset();
  in_flight_ = false;
}

void vcmd_create_share_link_handler::fail(int32_t code) {
  if (links_.io)
    links_.io->notify_create_share_link_failed(code);
}

// A tick that arrives after the request has ended is ignored, so it cannot report a second
// outcome.
HRESULT vcmd_create_share_link_handler::on_timer(uintptr_t timer_id) {
  if (timer_id == kTimerId && in_flight_) {
    release_send_operation();
    handle_network_error(13, 0);
  }
  return S_OK;
}

// The timer's 13 passes through and other values become 14: a transport code of 7 is reported as
// 14.
void vcmd_create_share_link_handler::handle_network_error(int32_t code,
                                                          int32_t) {
  end();
  fail(code == 13 ? 13 : 14);
}

// The body is copied before end(), because the reset there may release the buffer behind `data`.
void vcmd_create_share_link_handler::handle_response(const uint8_t* data,
                                                     uint32_t length) {
  const std::string body(reinterpret_cast<const char*>(data), length);
  end();
  const int32_t code = parse_share_link_reply(body, cmd_);
  if (code == 0) {
    if (links_.io)
      links_.io->notify_create_share_link_success(cmd_);
  } else {
    fail(code);
  }
}

// ---- SMS

vcmd_send_phone_sms_handler::vcmd_send_phone_sms_handler(const web_links& links,
                                                         std::string host,
                                                         uint16_t port)
    : links_(links), target_host_(std::move(host)), target_port_(port) {
  set_target(target_host_, target_port_);
}

vcmd_send_phone_sms_handler::~vcmd_send_phone_sms_handler() = default;

// The query carries the phone, the business type and the signature; uid, sid and the other
// arguments are just kept in cmd_. A call made during a request is dropped without a notification,
// where the share link answers -1.
void vcmd_send_phone_sms_handler::send_request(uint64_t uid,
                                               const std::string& sid,
                                               const std::string& phone,
                                               const std::string& empty_text,
                                               int32_t number,
                                               const std::string& text) {
  if (in_flight_)
    return;
  const std::string business_type = std::to_string(sms_business_type());
  std::string sign;
  // Signing comes before the flag and cmd_ are touched, so a refused phone leaves nothing to undo.
  if (!phone_signature(phone, business_type, phone_sign_modulus(), &sign)) {
    fail(kShareLinkHandlersRefused);
    return;
  }
  in_flight_ = true;
  cmd_.reset();
  cmd_.uid = uid;
  cmd_.sid = sid;
  cmd_.phone = phone;
  cmd_.empty_text = empty_text;
  cmd_.caller_number = number;
  cmd_.caller_text = text;
  query_builder q("/interface/client/websms.php");
  q.add("?phone=", phone)
      .add("&busitype=", business_type)
      .raw("&act=install&ip=")
      .add("&sign=", sign);
  arm_timer(this, kTimerId, kTimeoutMs);
  set_target(target_host_, target_port_);
  https_handler::send_request(
      compose_get_text({target_host_, target_port_, true}, q.text()));
}

void vcmd_send_phone_sms_handler::end() {
  kill_timer(this, kTimerId);
  reset();
  in_flight_ = false;
}

void vcmd_send_phone_sms_handler::fail(int32_t code) {
  if (links_.io)
    links_.io->notify_send_phone_sms_failed(code);
}

HRESULT vcmd_send_phone_sms_handler::on_timer(uintptr_t timer_id) {
  if (timer_id == kTimerId && in_flight_) {
    release_send_operation();
    handle_network_error(13, 0);
  }
  return S_OK;
}

void vcmd_send_phone_sms_handler::handle_network_error(int32_t code, int32_t) {
  end();
  fail(code == 13 ? 13 : 14);
}

// The order is copy, end(), parse: the copy outlives the reset, and cmd_ receives status and
// message before the listener is called.
void vcmd_send_phone_sms_handler::handle_response(const uint8_t* data,
                                                  uint32_t length) {
  const std::string body(reinterpret_cast<const char*>(data), length);
  end();
  const int32_t code = parse_sms_reply(body, cmd_);
  if (code == 0) {
    if (links_.io)
      links_.io->notify_send_phone_sms_success(cmd_);
  } else {
    fail(code);
  }
}

}  // namespace engine
