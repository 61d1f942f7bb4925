/*
 * Fetches one notice picture at a time over HTTP and stores it on disk, reporting the outcome to
 * the sync thread. do_get_image works out the target path, finishes at once if that file exists,
 * and otherwise arms a timer and sends the request. The response, a network error or the timer
 * then ends the request through end(), which makes the handler idle again before a report is
 * posted.
 */
#include "engine/push/notification_image_handler.h"

#include "common/dll_factory/dll_utility.h"
#include "engine/core/worker_threads.h"
#include "engine/push/feed_requests.h"
#include "engine/web/web_timer.h"
#include "platform/fs/folders.h"
#include "platform/fs/whole_file.h"
#include "platform/text/utf.h"

namespace engine {

std::string notification_picture_name(const std::string& type,
                                      uint64_t id,
                                      const std::string& img_url) {
  const size_t dot = img_url.rfind('.');
  std::string name =
      type + "_" + std::to_string(id) +
      (dot == std::string::npos ? std::string(".jpg") : img_url.substr(dot));
  for (char& c : name) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass as control bytes;
    // the cast keeps them.
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '\\' || c == '/' || c == ':' || u < 0x20 || u == 0x7F)
      c = '_';
  }
  return name;
}

std::string notification_picture_folder() {
  std::u16string base;
  if (!dll_factory::get_user_data_dir(true, &base) || base.empty())
    return std::string();
  return platform::utf16_to_utf8(base) + "/User Data/Notifications_Imgs";
}

get_notification_image_handler::get_notification_image_handler(
    push_feed_results* results)
    : results_(results) {}

get_notification_image_handler::~get_notification_image_handler() {
  kill_timer(this, kTimerId);
}

void get_notification_image_handler::post_done() {
  // The task captures the receiver and not this handler, so it may run after the handler is gone;
  // the receiver must outlive it.
  if (push_feed_results* r = results_) {
    sync_thread::PostTask(
        FROM_HERE_NAMED("get_notification_image_handler::post_done"),
        [r] { r->on_image_done(); });
  }
}

void get_notification_image_handler::post_failed() {
  if (push_feed_results* r = results_) {
    sync_thread::PostTask(
        FROM_HERE_NAMED("get_notification_image_handler::post_failed"),
        [r] { r->on_image_failed(); });
  }
}

void get_notification_image_handler::do_get_image(
    const notification_image_req* request) {
  if (!request || busy_)
    return;
  if (picture_folder_.empty())
    picture_folder_ = notification_picture_folder();
  if (picture_folder_.empty()) {
    post_failed();
    return;
  }
  // Nothing else makes the folder; without it no picture could be written.
  platform::make_dir_chain(picture_folder_);
  target_path_ =
      picture_folder_ + "/" +
      notification_picture_name(request->type, request->id, request->img_url);
  if (platform::path_exists(target_path_)) {
    post_done();
    return;
  }
  request_target target;
  std::string path;
  if (!picture_target(request->img_url, &target, &path)) {
    post_failed();
    return;
  }
  // Timer and busy_ are set before the send, so that end() also clears them if a failure is
  // reported from inside it.
  arm_timer(this, kTimerId, kTimeoutMs);
  busy_ = true;
  send_picture_get(this, target, path);
}

void get_notification_image_handler::end() {
  kill_timer(this, kTimerId);
  reset();
  busy_ = false;
}

HRESULT get_notification_image_handler::on_timer(uintptr_t timer_id) {
  // A tick that arrives after end() finds busy_ false and reports nothing, which keeps it to one
  // report per request.
  if (timer_id == kTimerId && busy_) {
    release_send_operation();
    handle_network_error(13, 0);
  }
  return S_OK;
}

void get_notification_image_handler::handle_network_error(int32_t, int32_t) {
  end();
  post_failed();
}

void get_notification_image_handler::handle_response(const uint8_t* data,
                                                     uint32_t length) {
  const std::string_view body(reinterpret_cast<const char*>(data), length);
  if (body.empty()) {
    end();
    post_failed();
    return;
  }
  if (platform::path_exists(target_path_)) {
    end();
    post_done();
    return;
  }
  // Written beside the target, flushed and renamed: a picture found under
  // its name is always whole, since a later attempt takes it as done.
  const bool written = platform::write_file_atomic(target_path_, body);
  // The body is only a view of the caller's bytes, so it is written before end() resets the
  // request.
  end();
  if (written)
    post_done();
  else
    post_failed();
}

}  // namespace engine
