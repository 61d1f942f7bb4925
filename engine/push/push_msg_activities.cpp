/*
 * Asks the notices host for one page of the feed and reports the outcome to a push_feed_results on
 * the sync thread. activities_request_path picks from the paging map what to ask for, and
 * do_get_activities remembers that choice, arms a timer and sends. A reply, a transport error or
 * the timeout each pass through end(), which frees the handler for the next request before the
 * outcome is posted. The decoder is reused between requests, so its notices must be emptied after
 * each reply.
 */
#include "engine/push/push_msg_activities.h"

#include <nlohmann/json.hpp>

#include "common/cmd/json_reader.h"
#include "engine/core/worker_threads.h"
#include "engine/push/feed_requests.h"
#include "engine/web/json_fields.h"
#include "engine/web/web_timer.h"

namespace engine {

int32_t push_msg_activities::parse(std::string_view text, int32_t& result) {
  const nlohmann::json doc = read_json(text);
  // Returns before `result` is written; handle_response relies on this, as its starting value of
  // -1 then marks the reply as failed.
  if (!doc.is_object())
    return kNotJson;
  code = json_int32(doc, "code");
  result = code;
  // Stands in for a missing "data", so both flags can be read the same way in either case.
  static const nlohmann::json kEmpty = nlohmann::json::object();
  const nlohmann::json* data = json_object_member(doc, "data");
  const nlohmann::json& d = data ? *data : kEmpty;
  have_new = json_bool(d, "have_new");
  have_old = json_bool(d, "have_old");
  if (code != 0)
    return code;
  if (const nlohmann::json* list = json_array_member(d, "notifications")) {
    for (const nlohmann::json& e : *list) {
      const uint64_t id = static_cast<uint64_t>(json_int64(e, "id"));
      activity_notice n;
      n.body = json_text(e, "body");
      n.created_at = json_text(e, "created_at");
      n.expired_at = json_text(e, "expired_at");
      n.h5_url = json_text(e, "h5_url");
      n.img_url = json_text(e, "img_url");
      n.title = json_text(e, "title");
      n.type = json_text(e, "type");
      std::string type = n.type;
      notifications[type][id] = std::move(n);
    }
  }
  return 0;
}

bool activities_request_path(const activities_req_params& params,
                             uint64_t uid,
                             std::string* path,
                             last_req_params* asked) {
  query_builder q("/notifications.json");
  q.add("?uid=", std::to_string(uid));
  if (params.paging.empty()) {
    *asked = last_req_params{};
    *path = q.text();
    return true;
  }
  // The first type with anything to fetch wins, and within a type older notices come before newer
  // ones. With a:2-9 wanting newer and b:4-6 wanting older, the request is for `a`, newer than 9;
  // `b` has to wait for a later request.
  for (const auto& [type, p] : params.paging) {
    if (p.fetch_old) {
      q.add("&id=", std::to_string(p.oldest_id))
          .add("&type=", type)
          .raw("&fetch_more=old");
      *asked = last_req_params{true, false, p.oldest_id, type};
    } else if (p.fetch_new || params.force) {
      q.add("&id=", std::to_string(p.newest_id))
          .add("&type=", type)
          .raw("&fetch_more=new");
      *asked = last_req_params{true, true, p.newest_id, type};
    } else {
      continue;
    }
    // A type holding CR or LF cannot be asked for; the next one is not
    // taken either, as the first qualifying type is the one to page.
    if (!q.ok())
      return false;
    *path = q.text();
    return true;
  }
  return false;
}

push_msg_activities_handler::push_msg_activities_handler(
    push_feed_results* results,
    uint64_t uid,
    request_target target)
    : results_(results), uid_(uid), target_(std::move(target)) {}

push_msg_activities_handler::~push_msg_activities_handler() {
  // The timer is registered with this object's address, so it must not outlive it.
  kill_timer(this, kTimerId);
}

void push_msg_activities_handler::do_get_activities(
    const activities_req_params* params) {
  if (!params || busy_)
    return;
  std::string path;
  last_req_params asked;
  if (!activities_request_path(*params, uid_, &path, &asked))
    return;
  // Kept because the report must say what was asked, and the reply is not read for that. It is
  // stored only once a path was found, so a call that sends nothing leaves it alone.
  last_req_ = std::move(asked);
  arm_timer(this, kTimerId, kTimeoutMs);
  // Timer and flag are set before sending, so that a failure inside send_request finds them in
  // place and end() can undo both.
  busy_ = true;
  set_target(target_.host, target_.port);
  set_force_https(target_.tls);
  set_no_https(!target_.tls);
  send_request(compose_no_cache_get(target_, path));
}

void push_msg_activities_handler::end() {
  kill_timer(this, kTimerId);
  reset();
  busy_ = false;
}

void push_msg_activities_handler::post_retry() {
  // The task captures the receiver and not the handler, so the handler may be gone when it runs;
  // the receiver may not. Without a receiver nothing is posted.
  if (push_feed_results* r = results_) {
    sync_thread::PostTask(
        FROM_HERE_NAMED("push_msg_activities_handler::post_retry"),
        [r] { r->retry_activities(); });
  }
}

HRESULT push_msg_activities_handler::on_timer(uintptr_t timer_id) {
  // A timer that fires after the request has ended is ignored, which keeps it from producing a
  // second report.
  if (timer_id == kTimerId && busy_) {
    release_send_operation();
    handle_network_error(13, 0);
  }
  return S_OK;
}

void push_msg_activities_handler::handle_network_error(int32_t, int32_t) {
  end();
  post_retry();
}

void push_msg_activities_handler::handle_response(const uint8_t* data,
                                                  uint32_t length) {
  // Decoding sees the body up to its first NUL byte.
  std::string_view text(reinterpret_cast<const char*>(data), length);
  text = text.substr(0, text.find('\0'));
  int32_t result = -1;
  decoder_.parse(text, result);
  end();
  if (result != 0) {
    decoder_.notifications.clear();
    post_retry();
    return;
  }
  auto page = std::make_unique<activities_resp_info>();
  page->code = decoder_.code;
  page->have_new = decoder_.have_new;
  page->have_old = decoder_.have_old;
  page->notifications = std::move(decoder_.notifications);
  // A moved-from map has no guaranteed content, and parse() adds to the map without emptying it,
  // so old notices could otherwise turn up in the next page.
  decoder_.notifications.clear();
  auto asked = std::make_unique<last_req_params>(last_req_);
  if (push_feed_results* r = results_) {
    sync_thread::PostTask(
        FROM_HERE_NAMED("push_msg_activities_handler::handle_response"),
        [r, page = std::shared_ptr<activities_resp_info>(std::move(page)),
         asked = std::shared_ptr<last_req_params>(std::move(asked))] {
          r->on_activities(
              std::make_unique<activities_resp_info>(std::move(*page)),
              std::make_unique<last_req_params>(std::move(*asked)));
        });
  }
}

}  // namespace engine
