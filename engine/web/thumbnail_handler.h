// Thumbnails of cloud images from the storage service's image endpoint: one
// signed GET for one picture, its bytes (or the failure) handed to the
// thumbnail manager on the sync thread.
//
//   GET /rest/1.0/image?token=T&fileIds=F&timestamp=S&acl=A&zoom=Z
//       [&source=zembra]
//   Cookie: DJANGO_UID=uid;DJANGO_ACL=acl
//
// F is the caller's file id, or the lower-case hex of the path's bytes (then
// "&source=zembra" follows); S the time in microseconds since 1601; A the
// lower-case hex MD5 of F, S, the two signature words and the storage
// service's signing secret (app_key_store.h); Z "100x100" (kind 0),
// "1200x1200" (kind 1) or empty.
//
// Every request ends in exactly one posted result: on_thumbnail_data with the
// image, or on_thumbnail_failed for any failure (no storage token, transport
// error, status outside 200-299, no reply in 20 s, empty body, a request made
// while the handler is busy, a value holding CR or LF). The storage token
// travels in the query, so the connection is TLS unless the settings allow
// plain HTTP (web_transport.h).
//
// thumbnail_pool keeps up to 20 handlers: a request goes to the first idle
// one, a new one is made while fewer than 20 exist, and with 20 busy the
// request fails at once.
//
// Thread-safety: frame thread only; the results cross to the sync thread as
// posted tasks that own their copies of the path and the bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/asyn_io_frame/http_data_handler.h"
#include "engine/web/django_cmd.h"
#include "engine/web/web_links.h"

namespace engine {

enum tagsTHUMB_TYPE : int32_t {
  THUMB_SMALL = 0,
  THUMB_LARGE = 1,
};

// The image request's storage-service object: nothing to build or read.
class django_get_thumbnail : public django_cmd {
 protected:
  int build_request(nlohmann::ordered_json&) override { return 0; }
  int parse_data(const nlohmann::json&) override { return 0; }
  void reset_fields() override {}
};

// The request time: microseconds since 1601-01-01 UTC by the engine's clock.
uint64_t thumbnail_timestamp();
// "100x100", "1200x1200" or empty.
const char* thumbnail_zoom(int32_t kind);
// The request's "acl".
std::string thumbnail_signature(const std::string& file_ids,
                                uint64_t timestamp);
// Inserts the header "Cookie: <cookie>" before the blank line that ends the
// request's header (CR LF or LF line ends); the request as it is when it has
// no header end.
std::string insert_cookie(const std::string& request,
                          const std::string& cookie);

class django_get_thumbnail_handler : public frame_client::http_data_handler {
 public:
  static constexpr uintptr_t kTimerId = 405;
  static constexpr uint32_t kTimeoutMs = 20000;
  static constexpr char kCookie[] = "DJANGO_UID=uid;DJANGO_ACL=acl";

  django_get_thumbnail_handler(const web_links& links,
                               std::string host,
                               uint16_t port);
  ~django_get_thumbnail_handler() override;

  void download_thumbnail(const std::string& path,
                          const std::string& file_id,
                          int32_t kind);
  bool in_flight() const { return in_flight_; }

  HRESULT on_timer(uintptr_t timer_id) override;
  void handle_network_error(int32_t code, int32_t detail) override;
  void handle_response(const uint8_t* data, uint32_t length) override;

 private:
  void end();
  void post_failed(const std::string& path, int32_t kind);

  web_links links_;
  const std::string target_host_;
  const uint16_t target_port_;
  bool in_flight_ = false;
  std::string path_;
  int32_t kind_ = THUMB_SMALL;
  uint64_t timestamp_ = 0;
  uint8_t with_file_id_ = 1;
  django_get_thumbnail cmd_;
};

class thumbnail_pool {
 public:
  static constexpr size_t kMaxHandlers = 20;

  thumbnail_pool(const web_links& links, std::string host, uint16_t port);
  ~thumbnail_pool();

  // Drops a request whose path and file id are both empty.
  void do_get_thumbnail_io(const std::string& path,
                           int32_t kind,
                           const std::string& file_id);
  size_t size() const { return handlers_.size(); }

 private:
  web_links links_;
  const std::string host_;
  const uint16_t port_;
  std::vector<std::unique_ptr<django_get_thumbnail_handler>> handlers_;
};

}  // namespace engine
