/*
 * Opens and cancels public share links. A derived send_request builds the query target and hands
 * it to start() in the base, which sends it or reports a refusal; the base then turns a reply, a
 * network error or a timeout into a public_link_reply and passes it to the derived report(). Code
 * 0 in that structure is what selects the success notification, so the parsers never let a failure
 * carry it. As in any handler with one request at a time, waiting_ guards the start and end()
 * clears it before the report.
 */
#include "engine/web/public_link_handlers.h"

#include <nlohmann/json.hpp>

#include "common/cmd/json_reader.h"
#include "common/utils/base64.h"
#include "common/utils/hex_convert.h"
#include "engine/web/json_fields.h"
#include "engine/web/web_timer.h"
#include "engine/web/web_transport.h"
#include "platform/text/codepage.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

using json = nlohmann::json;

// Local result codes: 11 for a reply that cannot be read, 12 for a target that could not be built,
// 13 for the timeout and 14 for a network error.
constexpr int32_t kUnreadable = 11;
constexpr int32_t kRefused = 12;
constexpr int32_t kTimeout = 13;
constexpr int32_t kNetwork = 14;

// UTF-8 bytes into the ANSI code page.
std::string utf8_to_ansi(const std::string& text) {
  // The conversion goes through UTF-16, as there is no direct step between the two encodings here.
  std::string out;
  platform::utf16_to_code_page(platform::kCodePageAnsi,
                               platform::utf8_to_utf16(text), &out);
  return out;
}

// The server's error code and message from "res"; false when either is
// empty or the code is not a non-zero decimal number ("0" would read as
// success).
bool read_failure(const json& res, public_link_reply& r, bool decode_000000) {
  // On false, `r` may already hold a parsed code, so callers discard it and return unreadable()
  // instead.
  const std::string code = json_text(res, "errorcode");
  const std::string message = json_text(res, "errormsg");
  if (code.empty() || message.empty())
    return false;
  // "000000" would parse as 0 and so read as success. When an open reply fails with it, the code
  // becomes 1 and the message is decoded from Base64 and converted to ANSI. For a close reply the
  // flag is false, so the same code fails the test for zero below and ends as 11.
  if (decode_000000 && code == "000000") {
    r.code = 1;
    r.message = utf8_to_ansi(base64_decode(message));
    return true;
  }
  if (!decimal_text_to_int32(code, r.code) || r.code == 0)
    return false;
  r.message = message;
  return true;
}

public_link_reply unreadable() {
  public_link_reply r;
  r.code = kUnreadable;
  return r;
}

}  // namespace

public_link_reply parse_public_link_open_reply(std::string_view body) {
  const json doc = read_json(body);
  if (doc.is_discarded() || !doc.is_object())
    return unreadable();
  const json* res = json_object_member(doc, "res");
  // An open reply needs a non-empty "res" in both cases: on success it holds the key, on failure
  // the error.
  if (!res || res->empty())
    return unreadable();
  public_link_reply r;
  if (json_bool(doc, "ret")) {
    r.share_url = json_text(*res, "shareUrl");
    r.share_key = json_text(*res, "shareKey");
    r.status = json_int32(*res, "status");
    // The key is the one field a success cannot lack; a missing URL reads as empty text and a
    // missing status as 0.
    if (r.share_key.empty())
      return unreadable();
    r.code = 0;
    return r;
  }
  return read_failure(*res, r, true) ? r : unreadable();
}

public_link_reply parse_public_link_close_reply(std::string_view body) {
  const json doc = read_json(body);
  if (doc.is_discarded() || !doc.is_object())
    return unreadable();
  const json* res = json_object_member(doc, "res");
  public_link_reply r;
  // Success is decided before "res" is looked at, so a cancel reply with "ret" true and no "res"
  // is accepted.
  if (json_bool(doc, "ret")) {
    r.code = 0;
    return r;
  }
  if (!res || res->empty())
    return unreadable();
  return read_failure(*res, r, false) ? r : unreadable();
}

bool public_link_open_target(const public_link_open_request& r,
                             std::string* target) {
  query_builder q(public_link_handler_base::kPath);
  // The session and gcid are hex-encoded from their bytes, the first in lower case and the second
  // in upper case, and the path is turned from UTF-16 into UTF-8. The target is written even when
  // the builder failed, so the returned flag must be checked before it is used.
  q.add("?m=open&userid=", std::to_string(r.user_id))
      .add("&sid=", hex_encode_lower(r.sid.data(), r.sid.size()))
      .raw("&ip=127.0.0.1")
      .add("&userName=", r.user_name)
      .add("&gcid=", hex_encode_upper(r.gcid.data(), r.gcid.size()))
      .add("&django_id=", r.django_id)
      .add("&filePath=", platform::utf16_to_utf8(r.file_path))
      .add("&fileHost=", r.file_host)
      .add("&fileSize=", std::to_string(r.file_size))
      .add("&updateTime=", std::to_string(r.update_time))
      .raw("&platform=pc")
      .add("&platformVersion=", std::to_string(r.platform_version))
      .raw("&protocolVersion=2");
  *target = q.text();
  return q.ok();
}

bool public_link_close_target(const public_link_close_request& r,
                              std::string* target) {
  query_builder q(public_link_handler_base::kPath);
  q.add("?m=cancel&userid=", std::to_string(r.user_id))
      .add("&sid=", hex_encode_lower(r.sid.data(), r.sid.size()))
      .raw("&ip=127.0.0.1")
      .add("&shareKey=", r.share_key);
  *target = q.text();
  return q.ok();
}

// ---- base

public_link_handler_base::public_link_handler_base(const web_links& links,
                                                   std::string host,
                                                   uint16_t port)
    : links_(links), target_host_(std::move(host)), target_port_(port) {}

public_link_handler_base::~public_link_handler_base() = default;

bool public_link_handler_base::start(bool ok, const std::string& target) {
  // A refusal is reported at once with code 12, before the timer or waiting_ is touched. It still
  // returns true, because the request has had its report; false from send_request means that
  // another one is running.
  if (!ok) {
    public_link_reply r;
    r.code = kRefused;
    report(r);
    return true;
  }
  // The session travels in the query: TLS unless plain HTTP is allowed, and
  // then plain whatever the engine-wide switch says.
  const bool tls = !plain_http_allowed();
  waiting_ = true;
  arm_timer(this, kTimerId, kTimeoutMs);
  set_target(target_host_, target_port_);
  // The switches are set as opposites, so one of them always overrides the engine-wide setting.
  set_force_https(tls);
  set_no_https(!tls);
  send_request(compose_post_text({target_host_, target_port_, tls}, target));
  return true;
}

void public_link_handler_base::end() {
  kill_timers(this);
  reset();
  waiting_ = false;
}

HRESULT public_link_handler_base::on_timer(uintptr_t timer_id) {
  // Ignores other timers and an event left over from a request that has already ended.
  if (timer_id == kTimerId && waiting_) {
    release_send_operation();
    handle_timeout();
  }
  return S_OK;
}

void public_link_handler_base::handle_timeout() {
  end();
  public_link_reply r;
  r.code = kTimeout;
  report(r);
}

void public_link_handler_base::handle_network_error(int32_t, int32_t) {
  end();
  public_link_reply r;
  r.code = kNetwork;
  report(r);
}

void public_link_handler_base::handle_response(const uint8_t* data,
                                               uint32_t length) {
  // Copied before end(), since the reset could release the buffer that `data` points to.
  const std::string body(reinterpret_cast<const char*>(data), length);
  end();
  // parse() is supplied by the derived class, so open and cancel replies are read by their own
  // rules.
  report(parse(body));
}

// ---- open and cancel

bool public_link_handler::send_request(
    const public_link_open_request& request) {
  if (waiting())
    return false;
  std::string target;
  const bool ok = public_link_open_target(request, &target);
  return start(ok, target);
}

void public_link_handler::report(const public_link_reply& reply) {
  if (!links_.io)
    return;
  // On success the message is not passed on, and on failure the link fields are not.
  if (reply.code == 0) {
    links_.io->notify_public_link_success(reply.share_url, reply.share_key,
                                          reply.status);
  } else {
    links_.io->notify_public_link_result(reply.code, reply.message);
  }
}

bool close_public_link_handler::send_request(
    const public_link_close_request& request) {
  if (waiting())
    return false;
  // Stored only after the waiting test, so a refused call cannot change the context under which
  // the running request will report. It is set before start(), which may report a refusal
  // immediately.
  context_ = request.context;
  std::string target;
  const bool ok = public_link_close_target(request, &target);
  return start(ok, target);
}

void close_public_link_handler::report(const public_link_reply& reply) {
  if (!links_.io)
    return;
  if (reply.code == 0)
    links_.io->notify_close_public_link_success(context_);
  else
    links_.io->notify_close_public_link_result(context_, reply.code,
                                               reply.message);
}

}  // namespace engine
