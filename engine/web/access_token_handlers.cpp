/*
 * Sends a token request over HTTPS and posts its outcome, be it a reply, a network error, a
 * timeout or a refused body, to the dispatcher on the sync thread. send_request fills the
 * template, builds the form body, arms a timer and sends; the handler for the outcome calls end
 * before it posts. The verify handler reuses this path and supplies its own posting methods, which
 * add the account details. Between requests the captcha id is kept in links_.io, read on sending
 * and replaced by each readable reply.
 */
#include "engine/web/access_token_handlers.h"

#include <functional>

#include <nlohmann/json.hpp>

#include "common/cmd/json_reader.h"
#include "engine/core/worker_threads.h"
#include "engine/web/app_key_store.h"
#include "engine/web/json_fields.h"
#include "engine/web/web_timer.h"
#include "engine/web/web_transport.h"

namespace engine {

namespace {

using json = nlohmann::json;

// The task location of a result: the handler step it came from.
const char* step_name(bool verify, int32_t kind) {
  if (kind == token_timeout)
    return verify ? "verify_account_handler::handle_timeout"
                  : "apply_access_token_handler::handle_timeout";
  if (kind == token_network_error)
    return verify ? "verify_account_handler::handle_network_error"
                  : "apply_access_token_handler::handle_network_error";
  // Every other kind, including success (0) and a request refused before sending, is named after
  // the response step.
  return verify ? "verify_account_handler::handle_response"
                : "apply_access_token_handler::handle_response";
}

using delivery = std::function<void(dispatcher_results*,
                                    std::unique_ptr<Access_Token_Info>)>;

// Posts a result to the dispatcher on the sync thread. The record crosses
// inside a copyable task and is handed over when the task runs (freed with
// the task when the thread is gone).
void post_record(dispatcher_results* d,
                 const char* from,
                 std::unique_ptr<Access_Token_Info> info,
                 delivery deliver) {
  // Without a dispatcher the result is dropped and the record freed on return.
  if (!d)
    return;
  // std::function needs a copyable callable, which a lambda holding a unique_ptr is not; hence the
  // shared_ptr.
  std::shared_ptr<Access_Token_Info> held(std::move(info));
  sync_thread::PostTask(FROM_HERE_NAMED(from), [d, held, deliver] {
    // Moving out of the shared record empties it, so the task is good for one run. A null record
    // stays null, which is how failures without a server reply arrive.
    deliver(d, held ? std::make_unique<Access_Token_Info>(std::move(*held))
                    : nullptr);
  });
}

}  // namespace

// Answers 0 for a grant, token_server_error for a reply that carries an error, and
// token_reply_unreadable otherwise. In the unreadable case `out` is left untouched.
int32_t parse_token_reply(std::string_view body, Access_Token_Info& out) {
  const json doc = read_json(body);
  if (doc.is_discarded() || !doc.is_object())
    return token_reply_unreadable;
  // The error member is looked at before any token: {"error":"x","access_token":"a"} counts as a
  // server error.
  if (!json_member(doc, "error")) {
    // A grant must grant something: a reply without an access token is not
    // a sign-in (the log-in by token would go out with an empty token).
    if (json_text(doc, "access_token").empty())
      return token_reply_unreadable;
    out.access_token = json_text(doc, "access_token");
    out.expire_in = json_int32(doc, "expire_in");
    out.member_id = json_int32(doc, "member_id");
    out.re_expire_in = json_int32(doc, "re_expire_in");
    out.refresh_token = json_text(doc, "refresh_token");
    out.username = json_text(doc, "username");
    // The response handler stores this value as the captcha id, so a grant ends the captcha round
    // and the next password request goes out without a check code.
    out.cc_id.clear();
    return 0;
  }
  out.error = json_text(doc, "error");
  out.error_description = json_text(doc, "error_description");
  out.cc_id = json_text(doc, "cc_id");
  out.check_code_url = json_text(doc, "check_code_url");
  out.error_code = json_int32(doc, "error_code");
  return token_server_error;
}

// ---- apply_access_token_handler

apply_access_token_handler::apply_access_token_handler(const web_links& links,
                                                       std::string host,
                                                       uint16_t port,
                                                       std::string path)
    : links_(links),
      target_host_(std::move(host)),
      target_port_(port),
      path_(std::move(path)) {
  set_target(target_host_, target_port_);
  template_.client_id = get_app_key(0);
  template_.client_secret = get_app_key(1);
  template_.site = kSite;
}

apply_access_token_handler::~apply_access_token_handler() = default;

bool apply_access_token_handler::build_body(const std::string& user_name,
                                            const std::string& password,
                                            const std::string& refresh_token,
                                            const std::string& check_code,
                                            std::string* body) const {
  const Access_Token_Info& t = template_;
  query_builder q;
  // A refresh token takes precedence: user name, password, site and captcha fields are then left
  // out even if given.
  if (!refresh_token.empty()) {
    q.add("refresh_token=", refresh_token)
        .raw("&grant_type=refresh_token")
        .add("&client_id=", t.client_id)
        .add("&client_secret=", t.client_secret);
  } else {
    q.add("client_id=", t.client_id)
        .add("&client_secret=", t.client_secret)
        .add("&username=", user_name)
        .add("&password=", password)
        .raw("&grant_type=password")
        .add("&site=", std::to_string(t.site));
    // The check code means something only together with its captcha id, so without an id it is not
    // sent even if the caller passed one.
    if (!t.cc_id.empty())
      q.add("&check_code=", check_code).add("&cc_id=", t.cc_id);
  }
  // The PC prefix belongs to the value, not the key: version 7 goes out as client_version=PC7.
  q.add("&resolution=", t.resolution)
      .add("&os_version=", t.os_version)
      .add("&client_version=PC", t.client_version)
      .add("&mac=", t.mac);
  // The builder is asked once, after all fields were added; on failure `body` keeps its old
  // content.
  if (!q.ok())
    return false;
  *body = q.text();
  return true;
}

bool apply_access_token_handler::send_request(const std::string& user_name,
                                              const std::string& password,
                                              const std::string& refresh_token,
                                              const std::string& check_code,
                                              const std::string& os_version,
                                              const std::string& resolution,
                                              const std::string& client_version,
                                              const std::string& mac) {
  // One handler serves one request. A second call answers false and posts nothing, so the caller
  // must not wait for a result.
  if (used_)
    return false;
  used_ = true;
  // One non-empty value replaces all four: passing only a mac blanks the other three. With all
  // four empty the template keeps what it had.
  if (!os_version.empty() || !resolution.empty() || !client_version.empty() ||
      !mac.empty()) {
    template_.os_version = os_version;
    template_.resolution = resolution;
    template_.client_version = client_version;
    template_.mac = mac;
  }
  // Read at send time, so an id stored by an earlier handler's reply is picked up here. Without io
  // it is empty and the captcha fields are left out.
  template_.cc_id = links_.io ? links_.io->get_captcha_id() : std::string();
  std::string body;
  if (!build_body(user_name, password, refresh_token, check_code, &body)) {
    // The answer is still true, because the refusal reaches the caller as a posted result. No
    // timer has been armed yet, so there is nothing to end.
    post_failure(token_request_refused, nullptr);
    return true;
  }
  // Armed before the send: a send that fails at once ends the request (and
  // kills the timer) before send_request returns.
  waiting_ = true;
  arm_timer(this, kTimerId, kTimeoutMs);
  set_target(target_host_, target_port_);
  https_handler::send_request(
      compose_form_text({target_host_, target_port_, true}, path_, body));
  return true;
}

// Run by each outcome handler before it posts, so that a timer tick arriving late finds waiting_
// false and does not report a second result.
void apply_access_token_handler::end() {
  kill_timers(this);
  reset();
  waiting_ = false;
}

HRESULT apply_access_token_handler::on_timer(uintptr_t timer_id) {
  // Ticks of other timers, and ticks after the request has ended, are ignored but still answered
  // with S_OK.
  if (timer_id == kTimerId && waiting_) {
    release_send_operation();
    handle_timeout();
  }
  return S_OK;
}

void apply_access_token_handler::handle_timeout() {
  end();
  post_failure(token_timeout, nullptr);
}

void apply_access_token_handler::handle_network_error(int32_t, int32_t) {
  end();
  post_failure(token_network_error, nullptr);
}

void apply_access_token_handler::handle_response(const uint8_t* data,
                                                 uint32_t length) {
  // The bytes are copied before end resets the connection, so nothing afterwards reads through
  // `data`.
  const std::string body(reinterpret_cast<const char*>(data), length);
  end();
  auto info = std::make_unique<Access_Token_Info>();
  const int32_t result = parse_token_reply(body, *info);
  // Returns before the captcha id is touched: a garbled reply leaves the stored one in place.
  if (result == token_reply_unreadable) {
    post_failure(token_reply_unreadable, nullptr);
    return;
  }
  // Done for grants and server errors alike, and before the record is moved away below. An error
  // reply without a cc_id therefore clears the stored id too.
  if (links_.io)
    links_.io->set_captcha_id(info->cc_id);
  if (result == 0)
    post_success(std::move(info));
  else
    post_failure(token_server_error, std::move(info));
}

void apply_access_token_handler::post_success(
    std::unique_ptr<Access_Token_Info> info) {
  post_record(links_.dispatcher, step_name(false, 0), std::move(info),
              [](dispatcher_results* d, std::unique_ptr<Access_Token_Info> r) {
                d->notify_apply_token_success(std::move(r));
              });
}

void apply_access_token_handler::post_failure(
    int32_t kind,
    std::unique_ptr<Access_Token_Info> info) {
  post_record(
      links_.dispatcher, step_name(false, kind), std::move(info),
      [kind](dispatcher_results* d, std::unique_ptr<Access_Token_Info> r) {
        d->notify_apply_token_failed(kind, std::move(r));
      });
}

// ---- verify_account_handler

verify_account_handler::verify_account_handler(const web_links& links,
                                               std::string host,
                                               uint16_t port,
                                               std::string path)
    : apply_access_token_handler(links,
                                 std::move(host),
                                 port,
                                 std::move(path)) {}

bool verify_account_handler::send_request(uint32_t account_low,
                                          uint32_t account_high,
                                          uint8_t mode,
                                          const std::string& user_name,
                                          const std::string& password,
                                          const std::string& refresh_token,
                                          const std::string& check_code,
                                          const std::string& os_version,
                                          const std::string& resolution,
                                          const std::string& client_version,
                                          const std::string& mac) {
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined. High 1 and low 2
  // give 4294967298. Both fields are set before the base call because that call may already post a
  // failure, which reads the mode.
  adjust_account_id_ =
      (static_cast<uint64_t>(account_high) << 32) | account_low;
  adjust_mode_ = mode;
  return apply_access_token_handler::send_request(
      user_name, password, refresh_token, check_code, os_version, resolution,
      client_version, mac);
}

void verify_account_handler::post_success(
    std::unique_ptr<Access_Token_Info> info) {
  post_record(links_.dispatcher, step_name(true, 0), std::move(info),
              [id = adjust_account_id_, mode = adjust_mode_](
                  dispatcher_results* d, std::unique_ptr<Access_Token_Info> r) {
                d->notify_verify_account_success(std::move(r), id, mode);
              });
}

void verify_account_handler::post_failure(
    int32_t kind,
    std::unique_ptr<Access_Token_Info> info) {
  post_record(links_.dispatcher, step_name(true, kind), std::move(info),
              [kind, mode = adjust_mode_](
                  dispatcher_results* d, std::unique_ptr<Access_Token_Info> r) {
                d->notify_verify_account_failed(kind, std::move(r), mode);
              });
}

}  // namespace engine
