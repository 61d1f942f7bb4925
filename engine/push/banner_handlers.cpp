/*
 * Fetches the first banner of the list and, separately, its picture, and reports each outcome to a
 * push_feed_results object on the sync thread. Both handlers work alike: a request arms a timer
 * and sets busy_, and the answer, a transport failure or the timer leads to end(), which makes the
 * handler idle before the report is posted. Neither repeats a request itself; the retry calls
 * leave that to the results object.
 */
#include "engine/push/banner_handlers.h"

#include <nlohmann/json.hpp>

#include "common/cmd/json_reader.h"
#include "engine/core/worker_threads.h"
#include "engine/push/feed_requests.h"
#include "engine/web/json_fields.h"
#include "engine/web/web_timer.h"

namespace engine {

namespace {

// The task keeps the bare pointer, so the results object must outlive the queued tasks. With a
// null pointer the report is dropped.
template <class F>
void post(push_feed_results* r, const platform::location& from, F f) {
  if (r)
    sync_thread::PostTask(from, [r, f = std::move(f)]() mutable { f(r); });
}

}  // namespace

// The search runs over the whole address, so a query counts as part of the ending: "x.PNG" gives
// "png", but "x.png?v=1" gives "jpg".
std::string banner_image_format(const std::string& url) {
  const size_t dot = url.rfind('.');
  if (dot == std::string::npos)
    return "jpg";
  std::string ext = url.substr(dot);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c + 0x20);
  }
  return ext == ".png" ? "png" : "jpg";
}

// A text that is not an object returns kNotJson and leaves result as the caller set it; otherwise
// result takes the answer's code. Code 0 without a banner list is a success that adds nothing.
int32_t get_banner_info::parse(std::string_view text, int32_t& result) {
  const nlohmann::json doc = read_json(text);
  if (!doc.is_object())
    return kNotJson;
  code = json_int32(doc, "code");
  result = code;
  if (code != 0)
    return code;
  const nlohmann::json* data = json_object_member(doc, "data");
  const nlohmann::json* list =
      data ? json_array_member(*data, "banners") : nullptr;
  if (!list || list->empty())
    return 0;
  const nlohmann::json& e = list->front();
  banner_item b;
  b.id = json_int64(e, "id");
  b.h5_url = json_text(e, "h5_url");
  b.name = json_text(e, "name");
  b.position = json_text(e, "position");
  b.stoped_at = json_int64(e, "stoped_at");
  if (const nlohmann::json* images = json_array_member(e, "images")) {
    if (!images->empty()) {
      b.image_url = json_text(images->front(), "url");
      b.image_format = banner_image_format(b.image_url);
    }
  }
  // Appended, so banners has to be emptied between two parses; handle_response does that.
  banners.push_back(std::move(b));
  return 0;
}

// ---- list

get_banner_info_handler::get_banner_info_handler(push_feed_results* results,
                                                 request_target target)
    : results_(results), target_(std::move(target)) {}

get_banner_info_handler::~get_banner_info_handler() {
  kill_timer(this, kTimerId);
}

void get_banner_info_handler::do_get_banner_info() {
  if (busy_)
    return;
  // Timer and flag are set before the send, so a failure reported from within it would find them
  // set and end() could undo them.
  arm_timer(this, kTimerId, kTimeoutMs);
  busy_ = true;
  set_target(target_.host, target_.port);
  send_request(compose_no_cache_get({target_.host, target_.port, true}, kPath));
}

void get_banner_info_handler::end() {
  kill_timer(this, kTimerId);
  reset();
  busy_ = false;
}

HRESULT get_banner_info_handler::on_timer(uintptr_t timer_id) {
  if (timer_id == kTimerId && busy_) {
    release_send_operation();
    handle_network_error(13, 0);
  }
  return S_OK;
}

void get_banner_info_handler::handle_network_error(int32_t, int32_t) {
  end();
  post(results_, FROM_HERE_NAMED("get_banner_info_handler::retry"),
       [](push_feed_results* r) { r->retry_banner_info(); });
}

void get_banner_info_handler::handle_response(const uint8_t* data,
                                              uint32_t length) {
  std::string_view text(reinterpret_cast<const char*>(data), length);
  text = text.substr(0, text.find('\0'));
  // parse does not write result when the text is not a JSON object, so this -1 is what sends that
  // case to the retry.
  int32_t result = -1;
  decoder_.parse(text, result);
  end();
  if (result != 0) {
    decoder_.banners.clear();
    post(results_, FROM_HERE_NAMED("get_banner_info_handler::retry"),
         [](push_feed_results* r) { r->retry_banner_info(); });
    return;
  }
  if (decoder_.banners.empty())
    return;
  // A shared_ptr keeps the lambda copyable, which a captured unique_ptr would not. The task then
  // moves the contents into a record the receiver owns.
  auto list = std::make_shared<get_banner_resp>();
  list->code = decoder_.code;
  list->banners = std::move(decoder_.banners);
  // A moved-from vector has no promised content, and the next parse appends to this one.
  decoder_.banners.clear();
  post(results_, FROM_HERE_NAMED("get_banner_info_handler::handle_response"),
       [list](push_feed_results* r) {
         r->on_banner_info(std::make_unique<get_banner_resp>(std::move(*list)));
       });
}

// ---- picture

get_banner_image_handler::get_banner_image_handler(push_feed_results* results)
    : results_(results) {}

get_banner_image_handler::~get_banner_image_handler() {
  kill_timer(this, kTimerId);
}

void get_banner_image_handler::fail() {
  // Dropped before the report, because do_get_image ignores a new list while one is held.
  held_list.reset();
  post(results_, FROM_HERE_NAMED("get_banner_image_handler::fail"),
       [](push_feed_results* r) { r->retry_banner_image(); });
}

void get_banner_image_handler::do_get_image(get_banner_resp* list) {
  if (busy_ || held_list || !list)
    return;
  held_list = std::make_unique<get_banner_resp>();
  held_list->code = list->code;
  held_list->banners = std::move(list->banners);
  list->banners.clear();
  request_target target;
  std::string path;
  // Nothing has been armed or sent yet, so fail() is enough here and end() is not needed.
  if (held_list->banners.empty() ||
      !picture_target(held_list->banners.front().image_url, &target, &path)) {
    fail();
    return;
  }
  arm_timer(this, kTimerId, kTimeoutMs);
  busy_ = true;
  send_picture_get(this, target, path);
}

void get_banner_image_handler::end() {
  kill_timer(this, kTimerId);
  reset();
  busy_ = false;
}

HRESULT get_banner_image_handler::on_timer(uintptr_t timer_id) {
  if (timer_id == kTimerId && busy_) {
    release_send_operation();
    handle_network_error(13, 0);
  }
  return S_OK;
}

void get_banner_image_handler::handle_network_error(int32_t, int32_t) {
  end();
  fail();
}

void get_banner_image_handler::handle_response(const uint8_t* data,
                                               uint32_t length) {
  if (held_list && !held_list->banners.empty() && length > 0) {
    held_list->banners.front().image_data.assign(
        reinterpret_cast<const char*>(data), length);
    end();
    // Moving out of held_list leaves it null; with busy_ cleared by end(), the handler can take
    // the next list.
    std::shared_ptr<get_banner_resp> list(std::move(held_list));
    post(results_, FROM_HERE_NAMED("get_banner_image_handler::handle_response"),
         [list](push_feed_results* r) {
           r->on_banner_images(
               std::make_unique<get_banner_resp>(std::move(*list)));
         });
    return;
  }
  end();
  fail();
}

}  // namespace engine
