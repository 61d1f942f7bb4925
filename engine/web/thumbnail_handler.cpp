/*
 * Fetches cloud images with signed GETs and posts each outcome to the thumbnail sink on the sync
 * thread. Requests enter through thumbnail_pool, which picks or makes an idle handler;
 * download_thumbnail then signs and sends. A reply, an error or the timer calls end() first, which
 * frees the handler, and the bytes or the failure are posted afterwards. path_ and kind_ survive
 * end(), since the posted result carries them.
 */
#include "engine/web/thumbnail_handler.h"

#include <memory>

#include "common/dll_factory/dll_utility.h"
#include "common/utils/hex_convert.h"
#include "engine/core/worker_threads.h"
#include "engine/web/app_key_store.h"
#include "engine/web/web_timer.h"
#include "engine/web/web_transport.h"
#include "platform/base/clock.h"

namespace engine {

namespace {

// Microseconds between 1601-01-01 and 1970-01-01.
constexpr uint64_t kEpochGapUs = 11644473600ULL * 1000000ULL;

// The task holds its own copy of the path but a plain pointer to the sink, so the sink must
// outlive the task.
void post_failure(thumbnail_results* sink,
                  const platform::location& from,
                  const std::string& path,
                  int32_t kind) {
  if (!sink)
    return;
  sync_thread::PostTask(
      from, [sink, path, kind] { sink->on_thumbnail_failed(path, kind); });
}

}  // namespace

// A clock before 1970 counts as 1970 itself. One second after it, the result is 11644473600000000
// + 1000000 = 11644473601000000.
uint64_t thumbnail_timestamp() {
  const int64_t us = platform::current_clock().wall_time_us();
  return kEpochGapUs + static_cast<uint64_t>(us < 0 ? 0 : us);
}

const char* thumbnail_zoom(int32_t kind) {
  switch (kind) {
    case THUMB_SMALL:
      return "100x100";
    case THUMB_LARGE:
      return "1200x1200";
    default:
      return "";
  }
}

// The parts are joined without separators, so their order matters, and the ids and time must be
// the very values sent in the query.
std::string thumbnail_signature(const std::string& file_ids,
                                uint64_t timestamp) {
  const std::string text = file_ids + std::to_string(timestamp) +
                           image_sign_word(0) + image_sign_word(1) +
                           get_app_key(3);
  const std::string d = dll_factory::md5_digest_of(text);
  return hex_encode_lower(d.data(), d.size());
}

// The first blank line is the header's end, so a later one in a body is not touched. With CR LF,
// `end` marks the line end of the last header; the four characters there are replaced by the
// cookie line and a new blank line.
std::string insert_cookie(const std::string& request,
                          const std::string& cookie) {
  size_t end = request.find("\r\n\r\n");
  if (end != std::string::npos) {
    return request.substr(0, end) + "\r\nCookie: " + cookie + "\r\n\r\n" +
           request.substr(end + 4);
  }
  end = request.find("\n\n");
  if (end != std::string::npos) {
    return request.substr(0, end) + "\nCookie: " + cookie + "\n\n" +
           request.substr(end + 2);
  }
  return request;
}

// ---- handler

django_get_thumbnail_handler::django_get_thumbnail_handler(
    const web_links& links,
    std::string host,
    uint16_t port)
    : links_(links), target_host_(std::move(host)), target_port_(port) {}

django_get_thumbnail_handler::~django_get_thumbnail_handler() = default;

void django_get_thumbnail_handler::post_failed(const std::string& path,
                                               int32_t kind) {
  post_failure(links_.thumbnails,
               FROM_HERE_NAMED("django_get_thumbnail_handler::post_failed"),
               path, kind);
}

// These refusals come before path_ and kind_ are overwritten, so a request already in flight still
// reports under its own path. They post the arguments, not the fields.
void django_get_thumbnail_handler::download_thumbnail(
    const std::string& path,
    const std::string& file_id,
    int32_t kind) {
  std::string token;
  if (in_flight_ || !links_.storage_tokens ||
      !links_.storage_tokens->get_token(token) || token.empty()) {
    post_failed(path, kind);
    return;
  }
  kind_ = kind;
  path_ = path;
  with_file_id_ = file_id.empty() ? 0 : 1;
  // Without a file id, the path "/a" is sent as "2f61".
  const std::string file_ids =
      file_id.empty() ? hex_encode_lower(path.data(), path.size()) : file_id;
  cmd_.reset();
  timestamp_ = thumbnail_timestamp();
  query_builder q("/rest/1.0/image");
  q.add("?token=", token)
      .add("&fileIds=", file_ids)
      .add("&timestamp=", std::to_string(timestamp_))
      .add("&acl=", thumbnail_signature(file_ids, timestamp_))
      .add("&zoom=", thumbnail_zoom(kind));
  if (!with_file_id_)
    q.raw("&source=zembra");
  if (!q.ok()) {
    post_failed(path, kind);
    return;
  }
  // The one TLS choice goes into the composed request and both connection switches below, which
  // must stay opposite to each other.
  const request_target target{target_host_, target_port_,
                              credentials_use_tls()};
  const std::string request =
      insert_cookie(compose_get_text(target, q.text()), kCookie);
  arm_timer(this, kTimerId, kTimeoutMs);
  in_flight_ = true;
  set_target(target_host_, target_port_);
  set_force_https(target.tls);
  set_no_https(!target.tls);
  send_request(request);
}

void django_get_thumbnail_handler::end() {
  kill_timer(this, kTimerId);
  reset();
  in_flight_ = false;
}

// Any timer id counts as the timeout while a request is in flight; a late tick does nothing.
HRESULT django_get_thumbnail_handler::on_timer(uintptr_t) {
  if (in_flight_) {
    release_send_operation();
    handle_network_error(13, 0);
  }
  return S_OK;
}

void django_get_thumbnail_handler::handle_network_error(int32_t, int32_t) {
  end();
  post_failed(path_, kind_);
}

void django_get_thumbnail_handler::handle_response(const uint8_t* data,
                                                   uint32_t length) {
  if (length == 0 || !links_.thumbnails) {
    end();
    post_failed(path_, kind_);
    return;
  }
  // The one copy of the body; the posted task hands it over.
  auto bytes = std::make_shared<std::string>(
      reinterpret_cast<const char*>(data), length);
  // The reset in end() may release the buffer behind `data`, so the copy above has to come first.
  end();
  thumbnail_results* sink = links_.thumbnails;
  sync_thread::PostTask(
      FROM_HERE_NAMED("django_get_thumbnail_handler::handle_response"),
      [sink, path = path_, kind = kind_, bytes] {
        // Moving empties the shared string, so the task can deliver the image just once.
        sink->on_thumbnail_data(path, kind, std::move(*bytes));
      });
}

// ---- pool

thumbnail_pool::thumbnail_pool(const web_links& links,
                               std::string host,
                               uint16_t port)
    : links_(links), host_(std::move(host)), port_(port) {}

thumbnail_pool::~thumbnail_pool() = default;

// With three handlers and the second idle, the second is used; with all three busy, a fourth is
// made. Handlers stay in the pool once made, and being held by pointer they keep their address
// when the vector grows, which their timers rely on.
void thumbnail_pool::do_get_thumbnail_io(const std::string& path,
                                         int32_t kind,
                                         const std::string& file_id) {
  if (path.empty() && file_id.empty())
    return;
  for (auto& h : handlers_) {
    if (!h->in_flight()) {
      h->download_thumbnail(path, file_id, kind);
      return;
    }
  }
  if (handlers_.size() < kMaxHandlers) {
    handlers_.push_back(
        std::make_unique<django_get_thumbnail_handler>(links_, host_, port_));
    handlers_.back()->download_thumbnail(path, file_id, kind);
    return;
  }
  post_failure(links_.thumbnails,
               FROM_HERE_NAMED("thumbnail_pool::do_get_thumbnail_io"), path,
               kind);
}

}  // namespace engine
