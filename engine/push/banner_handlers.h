// Banners: get_banner_info_handler asks the notices host over TLS for
// "/banners.json?platform=pc&size=310x60" and keeps the first banner of the
// list; get_banner_image_handler fetches that banner's picture into memory.
//
// List: every request sent ends in exactly one report: on_banner_info with
// the list when its "code" is 0 and it holds a banner, nothing when it holds
// none, retry_banner_info otherwise (text that is not one JSON object, a
// non-zero code, a transport failure, no answer in 10 s).
//
// Picture: every list handed over while the handler is idle ends in exactly
// one report: on_banner_images with the list, its first banner carrying the
// picture's bytes, or retry_banner_image (a banner without a picture
// address, an address that cannot be split, a transport failure, a status
// outside 200-299, no answer in 10 s, an empty body). A list handed over
// while one is held is ignored (the caller keeps its own). The address's
// scheme decides TLS or plain HTTP.
//
// get_banner_info::parse reads "code", "data" {"banners": [{"id",
// "h5_url", "name", "position", "stoped_at", "images": [{"url"}]}]}; the
// format is "png" for an address ending in ".png" (any letter case), else
// "jpg".
//
// Thread-safety: frame thread only; the posted lists are fresh records.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/asyn_io_frame/http_data_handler.h"
#include "common/asyn_io_frame/https_handler.h"
#include "engine/push/push_feed_results.h"
#include "engine/web/web_transport.h"

namespace engine {

class get_banner_info {
 public:
  static constexpr int32_t kNotJson = 11;

  virtual ~get_banner_info() = default;

  int32_t parse(std::string_view text, int32_t& result);

  int32_t code = 0;
  std::vector<banner_item> banners;
};

// "png" when the text from the last "." of `url` is ".png" in any letter
// case; "jpg" otherwise.
std::string banner_image_format(const std::string& url);

class get_banner_info_handler : public frame_client::https_handler {
 public:
  static constexpr uintptr_t kTimerId = 451;
  static constexpr uint32_t kTimeoutMs = 10000;
  static constexpr char kPath[] = "/banners.json?platform=pc&size=310x60";

  get_banner_info_handler(push_feed_results* results, request_target target);
  ~get_banner_info_handler() override;

  void do_get_banner_info();
  bool busy() const { return busy_; }

  HRESULT on_timer(uintptr_t timer_id) override;
  void handle_network_error(int32_t code, int32_t detail) override;
  void handle_response(const uint8_t* data, uint32_t length) override;

 private:
  void end();

  push_feed_results* const results_;
  const request_target target_;
  get_banner_info decoder_;
  bool busy_ = false;
};

class get_banner_image_handler : public frame_client::http_data_handler {
 public:
  static constexpr uintptr_t kTimerId = 452;
  static constexpr uint32_t kTimeoutMs = 10000;

  explicit get_banner_image_handler(push_feed_results* results);
  ~get_banner_image_handler() override;

  // Takes the banners of `list` (the caller frees its record).
  void do_get_image(get_banner_resp* list);
  bool busy() const { return busy_; }
  bool holds_list() const { return held_list != nullptr; }

  HRESULT on_timer(uintptr_t timer_id) override;
  void handle_network_error(int32_t code, int32_t detail) override;
  void handle_response(const uint8_t* data, uint32_t length) override;

 private:
  void end();
  void fail();

  push_feed_results* const results_;
  bool busy_ = false;
  std::unique_ptr<get_banner_resp> held_list;
};

}  // namespace engine
