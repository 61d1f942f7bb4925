/*
 * Carries the three requests of the push channel: the allotment that yields a host and a token,
 * the connection on which messages arrive, and the acknowledgement of message keys. Each handler
 * has one request under way at a time: it arms a timer, sets busy_ and sends, and end() undoes
 * this on a final reply, an error or a timeout. Failures of the first two go to the manager as
 * posted tasks that ask for a retry. The acknowledgement handler works through a queue instead and
 * asks the manager for a connection once it is empty.
 */
#include "engine/push/push_msg_mpp_handlers.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "common/cmd/json_reader.h"
#include "common/com_utility/setting_view.h"
#include "common/crypto/md5.h"
#include "common/dll_factory/setting.h"
#include "common/utils/hex_convert.h"
#include "engine/push/mpp_connect_mgr.h"
#include "engine/web/json_fields.h"
#include "engine/web/web_timer.h"
#include "engine/web/web_transport.h"
#include "platform/config/service_ini.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

constexpr char kPushMsgMppHandlersAcceptEncoding[] =
    "Accept-Encoding: gzip,deflate";
constexpr char kPushMsgMppHandlersNoCache[] = "Cache-Control: no-cache";
constexpr uint16_t kPlainPort = 80;

std::string body_text(const uint8_t* data, uint32_t length) {
  return data ? std::string(reinterpret_cast<const char*>(data), length)
              : std::string();
}

// The request text for `path_query` to (host, port): over TLS when it
// carries a credential and the transport says so, plain HTTP otherwise.
std::string compose(frame_client::http_data_handler* h,
                    const std::string& host,
                    uint16_t port,
                    const std::string& path_query,
                    bool carries_credential) {
  // Only the connect request passes true here, since its query holds the token; allotment and
  // acknowledgement go out as plain HTTP.
  const request_target target{host, port,
                              carries_credential && credentials_use_tls()};
  // Called through the base class, so this is the (host, port) version and not the (host, token)
  // one with which push_msg_mpp_connect_handler hides it.
  h->set_target(host, port);
  h->set_force_https(target.tls);
  h->set_no_https(!target.tls);
  return without_compression(compose_get_text(target, path_query));
}

}  // namespace

// ---- readers

int32_t lenient_decimal(std::string_view text) {
  // Reads leading white space, one optional sign and then digits, and stops at the first other
  // character without an error: " -12x" gives -12, while "abc" and an empty text give 0.
  size_t i = 0;
  while (i < text.size() &&
         (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' ||
          text[i] == '\n' || text[i] == '\f' || text[i] == '\v'))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-'))
    negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Capping after each digit keeps the multiplication far from overflowing 64 bits. The cap is
    // one above the largest int32, so that "-2147483648" comes out exactly; "99999999999" is
    // capped at 2147483648 and then cut to 2147483647 below.
    if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1)
      value = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  }
  if (negative)
    value = -value;
  if (value > std::numeric_limits<int32_t>::max())
    value = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);
}

bool push_msg_mpp_allot::parse(std::string_view body) {
  const nlohmann::json doc = read_json(body);
  if (!doc.is_object())
    return false;
  // The members are filled in even when the code is not 0; for text that is no JSON object they
  // stay as they were, which is why the handler parses into a fresh record.
  code = lenient_decimal(json_text(doc, "code"));
  host = json_text(doc, "host");
  token = json_text(doc, "token");
  return code == 0;
}

std::string_view push_msg_mpp_connect::cut_to_last_object(
    std::string_view body) {
  int depth = 0;
  // Goes backwards from the end and counts braces until the last "}" has found its "{". For
  // {"type":7}{"type":2} that happens at index 10, so only {"type":2} is kept. Index 0 is never
  // looked at, as a match there would return the whole body anyway, just like the fallback.
  for (size_t i = body.size(); i-- > 1;) {
    if (body[i] == '}') {
      ++depth;
    } else if (body[i] == '{') {
      --depth;
      if (depth == 0)
        return body.substr(i);
    }
  }
  return body;
}

void push_msg_mpp_connect::parse(std::string_view body) {
  const nlohmann::json doc = read_json(cut_to_last_object(body));
  if (!doc.is_object())
    return;
  type = lenient_decimal(json_text(doc, "type"));
  // The message list is read for type 2 alone; with any other type the caller only needs the
  // number.
  if (type != 2)
    return;
  messages.clear();
  const nlohmann::json* list = json_array_member(doc, "st");
  if (!list)
    return;
  for (const nlohmann::json& item : *list) {
    mpp_connect_resp m;
    m.t1 = json_text(item, "t1");
    m.key = json_text(item, "key");
    // "content" is a string that itself holds JSON, so it has to be parsed a second time.
    const nlohmann::json content = read_json(json_text(item, "content"));
    if (!content.is_object())
      return;  // what came before is delivered; this one is dropped
    m.type = lenient_decimal(json_text(content, "TYPE"));
    // A message without "DATA" is still delivered, with its key and type but without the fields
    // below.
    if (const nlohmann::json* data = json_object_member(content, "DATA")) {
      m.sid = json_text(*data, "sid");
      m.u_id = json_text(*data, "u_id");
      m.m_title = platform::utf8_to_utf16(json_text(*data, "m_title"));
      m.m_body = platform::utf8_to_utf16(json_text(*data, "m_body"));
      m.m_url = platform::utf8_to_utf16(json_text(*data, "m_url"));
    }
    messages.push_back(std::move(m));
  }
}

void split_push_host(const std::string& text,
                     std::string* host,
                     uint16_t* port) {
  // The last colon separates the port: "push:8080" gives host "push" and port 8080, plain "push"
  // gets port 80. A port that is no number or out of range, as in "push:70000", becomes 0, which
  // the senders below treat as not sendable.
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) {
    *host = text;
    *port = kPlainPort;
    return;
  }
  *host = text.substr(0, colon);
  int32_t value = 0;
  const std::string digits = text.substr(colon + 1);
  *port = decimal_text_to_int32(digits, value) && value >= 1 && value <= 65535
              ? static_cast<uint16_t>(value)
              : 0;
}

push_service_values push_service_values::read() {
  push_service_values v;
  v.app_id = platform::service_ini_value("push", "app_id", "");
  v.digest_constant =
      platform::service_ini_value("push", "digest_constant", "");
  dll_factory::setting* s = dll_factory::setting::GetInstance();
  v.allot_host =
      s ? s->GetString(setting_name::kPlexa, "push_allot_server", "127.0.0.1")
        : std::string("127.0.0.1");
  const uint32_t port =
      s ? s->GetNumber(setting_name::kPlexa, "push_allot_port", kPlainPort)
        : kPlainPort;
  // Checked before the cast, which would otherwise turn 70000 into 4464; 0 and anything above
  // 65535 fall back to port 80.
  v.allot_port =
      port && port <= 65535 ? static_cast<uint16_t>(port) : kPlainPort;
  return v;
}

std::string allot_digest(const push_service_values& values, uint64_t user_id) {
  // The three parts are joined without separators, so app id "a", user 7 and constant "k" are
  // hashed as "a7k". The result is 32 lower-case hex digits.
  const std::string text =
      values.app_id + std::to_string(user_id) + values.digest_constant;
  md5_context md5;
  md5.update(text.data(), text.size());
  uint8_t digest[md5_context::digest_size];
  md5.final(digest);
  return hex_encode_lower(digest, sizeof digest);
}

bool allot_path(const push_service_values& values,
                uint64_t user_id,
                std::string* out) {
  query_builder q("/allot.do");
  // `out` is written even when the function returns false, so callers must check the result before
  // using the path.
  q.add("?appId=", values.app_id)
      .add("&userid=", std::to_string(user_id))
      .add("&digest=", allot_digest(values, user_id));
  *out = q.text();
  return q.ok();
}

std::string without_compression(std::string request) {
  // Swaps the header in place, so the request no longer offers compression and the line ending
  // after it stays as it is. The size minus one leaves out the literal's closing NUL. A request
  // without this header comes back unchanged.
  const size_t at = request.find(kPushMsgMppHandlersAcceptEncoding);
  if (at != std::string::npos)
    request.replace(at, sizeof kPushMsgMppHandlersAcceptEncoding - 1,
                    kPushMsgMppHandlersNoCache);
  return request;
}

// ---- allot

push_msg_mpp_allot_handler::push_msg_mpp_allot_handler(mpp_connect_mgr* mgr)
    : mgr_(mgr), values_(push_service_values::read()) {
  set_max_content_length(kMaxReplyBytes);
}

push_msg_mpp_allot_handler::~push_msg_mpp_allot_handler() = default;

void push_msg_mpp_allot_handler::send_allot(uint64_t user_id) {
  // A call during a running request is dropped without a report; that request's own outcome will
  // reach the manager.
  if (busy_)
    return;
  std::string path;
  if (!allot_path(values_, user_id, &path)) {
    // Nothing goes out, but the manager still hears of a failure, so the
    // channel is retried rather than left waiting for a reply.
    mgr_->links().post_task([mgr = mgr_] { mgr->retry_allot(); });
    return;
  }
  const std::string request =
      compose(this, values_.allot_host, values_.allot_port, path, false);
  arm_timer(this, kTimerId, kTimeoutMs);
  busy_ = true;
  send_request(request);
}

void push_msg_mpp_allot_handler::end() {
  kill_timer(this, kTimerId);
  reset();
  busy_ = false;
}

void push_msg_mpp_allot_handler::handle_response(const uint8_t* data,
                                                 uint32_t length) {
  // Called first, so the handler is free for a new request by the time the manager hears of the
  // outcome.
  end();
  reply_ = push_msg_mpp_allot();
  if (reply_.parse(body_text(data, length))) {
    // Success is a direct call on the current thread, unlike the failures, which are posted.
    mgr_->on_allot_success(reply_.host, reply_.token);
    return;
  }
  mgr_->links().post_task([mgr = mgr_] { mgr->retry_allot(); });
}

void push_msg_mpp_allot_handler::handle_network_error(int32_t, int32_t) {
  end();
  mgr_->links().post_task([mgr = mgr_] { mgr->retry_allot(); });
}

HRESULT push_msg_mpp_allot_handler::on_timer(uintptr_t timer_id) {
  if (timer_id == kTimerId && busy_) {
    release_send_operation();
    handle_network_error(13, 0);
  }
  return S_OK;
}

// ---- connect

push_msg_mpp_connect_handler::push_msg_mpp_connect_handler(
    mpp_connect_mgr* mgr,
    const std::string& host,
    const std::string& token)
    : mgr_(mgr), app_id_(push_service_values::read().app_id) {
  // The server may answer more than once on this connection, as handle_response shows, so one
  // reply must not finish the exchange.
  set_further_replies(true);
  set_target(host, token);
}

push_msg_mpp_connect_handler::~push_msg_mpp_connect_handler() = default;

// Can be called again later with a new allotment; the values are read in send_connect, so they
// apply from the next request on.
void push_msg_mpp_connect_handler::set_target(const std::string& host,
                                              const std::string& token) {
  split_push_host(host, &host_, &port_);
  token_ = token;
}

void push_msg_mpp_connect_handler::send_connect() {
  if (busy_)
    return;
  query_builder q("/buildconnection.do");
  q.raw("?ctype=login").add("&appId=", app_id_).add("&token=", token_);
  // The manager is told by a posted task and not from inside this call, with kNotSent as the
  // reason in place of a reply type.
  if (!q.ok() || host_.empty() || port_ == 0) {
    mgr_->links().post_task([mgr = mgr_] { mgr->retry_connect(kNotSent); });
    return;
  }
  const std::string request = compose(this, host_, port_, q.text(), true);
  arm_timer(this, kTimerId, kTimeoutMs);
  busy_ = true;
  send_request(request);
}

void push_msg_mpp_connect_handler::end() {
  kill_timer(this, kTimerId);
  reset();
  busy_ = false;
}

void push_msg_mpp_connect_handler::handle_response(const uint8_t* data,
                                                   uint32_t length) {
  // parse() leaves the type alone when the text is no JSON object, so a fresh record keeps the
  // previous reply's type from being taken for this one's.
  reply_ = push_msg_mpp_connect();
  // An empty body, or one that starts with a NUL byte, carries no message. end() is not called, so
  // busy_ stays set and further send_connect calls are still dropped while the wait goes on.
  if (length == 0 || !data || data[0] == 0) {
    continue_receive();
    return;
  }
  reply_.parse(body_text(data, length));
  if (reply_.type == 7) {
    // Nothing yet: the server answers again on this connection.
    continue_receive();
    return;
  }
  end();
  if (reply_.type == 2) {
    mgr_->links().post_task(
        [mgr = mgr_, list = std::move(reply_.messages)]() mutable {
          mgr->notify_mpp_connect_success(std::move(list));
        });
    reply_.messages.clear();
    return;
  }
  // The manager gets one number for every kind of failure: the reply's type here, the transport's
  // code in handle_network_error, and 13 after a timeout.
  mgr_->links().post_task(
      [mgr = mgr_, type = reply_.type] { mgr->retry_connect(type); });
}

void push_msg_mpp_connect_handler::handle_network_error(int32_t code, int32_t) {
  end();
  mgr_->links().post_task([mgr = mgr_, code] { mgr->retry_connect(code); });
}

HRESULT push_msg_mpp_connect_handler::on_timer(uintptr_t timer_id) {
  if (timer_id == kTimerId && busy_) {
    release_send_operation();
    handle_network_error(13, 0);
  }
  return S_OK;
}

// ---- acknowledgement

push_msg_mpp_ack_handler::push_msg_mpp_ack_handler(mpp_connect_mgr* mgr,
                                                   const std::string& host)
    : mgr_(mgr) {
  split_push_host(host, &host_, &port_);
}

push_msg_mpp_ack_handler::~push_msg_mpp_ack_handler() = default;

void push_msg_mpp_ack_handler::enqueue(const std::string& key) {
  // Keys are sent in the order they came. While a request is under way send_next does nothing, and
  // the key waits for that request to end.
  keys_.push_back(key);
  send_next();
}

void push_msg_mpp_ack_handler::send_next() {
  // A key that cannot be sent counts as a failed acknowledgement: the next
  // one follows, and the connection is asked for once none is left. A
  // request that fails while being sent ends inside send_request and lands
  // here again: the loop below, not that inner call, goes on.
  if (in_send_next_)
    return;
  in_send_next_ = true;
  while (!busy_) {
    if (keys_.empty()) {
      mgr_->request_connect();
      break;
    }
    // The key leaves the queue before it is sent, so it is tried once and not put back if the
    // request fails.
    const std::string key = std::move(keys_.front());
    keys_.pop_front();
    query_builder q("/ack.do");
    q.add("?key=", key);
    if (!q.ok() || host_.empty() || port_ == 0)
      continue;
    const std::string request = compose(this, host_, port_, q.text(), false);
    arm_timer(this, kTimerId, kTimeoutMs);
    busy_ = true;
    // If the request is really under way, busy_ is still true and the loop ends. If it failed
    // inside this call, end() has already cleared busy_, the nested send_next returned at the
    // guard, and the loop takes the next key.
    send_request(request);
  }
  in_send_next_ = false;
}

void push_msg_mpp_ack_handler::end() {
  kill_timer(this, kTimerId);
  reset();
  busy_ = false;
}

// The reply's content is not looked at: an answer and a failure both just move on to the next key.
void push_msg_mpp_ack_handler::handle_response(const uint8_t*, uint32_t) {
  end();
  send_next();
}

void push_msg_mpp_ack_handler::handle_network_error(int32_t, int32_t) {
  end();
  send_next();
}

HRESULT push_msg_mpp_ack_handler::on_timer(uintptr_t timer_id) {
  // A late timer finds busy_ false and is ignored, so it can't cut off or skip a key.
  if (timer_id == kTimerId && busy_) {
    release_send_operation();
    handle_network_error(13, 0);
  }
  return S_OK;
}

}  // namespace engine
