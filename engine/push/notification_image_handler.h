// Pictures of notices: get_notification_image_handler fetches the picture
// a notice names (img_url) into its own file under the user-data folder's
// "User Data/Notifications_Imgs", named "<type>_<id><extension>", where the
// extension is img_url from its last "." (".jpg" without one). "\", "/",
// ":" and control bytes in the name become "_", so the file stays in that
// folder. A file already there counts as the finished picture.
//
// One picture at a time: a request while one is under way is ignored.
// Every accepted request ends in exactly one report to the receiver:
// on_image_done (the file is there) or on_image_failed (no user-data
// folder, an address that cannot be split, a transport failure, a status
// outside 200-299, 15 s without an answer, an empty body, a file that
// cannot be written). The body goes to a temporary file beside the target,
// is flushed to disk and renamed into place; a failed write leaves no file.
//
// The address's scheme decides the transport: "https://" over TLS,
// "http://" plain, any other scheme the engine-wide HTTPS switch.
//
// Thread-safety: frame thread only; the reports cross to the sync thread as
// posted tasks.
#pragma once

#include <cstdint>
#include <string>

#include "common/asyn_io_frame/http_data_handler.h"
#include "engine/push/push_feed_results.h"

namespace engine {

// "<type>_<id><extension>", made safe as above.
std::string notification_picture_name(const std::string& type,
                                      uint64_t id,
                                      const std::string& img_url);
// The user-data folder's "User Data/Notifications_Imgs"; empty without a
// user-data folder.
std::string notification_picture_folder();

class get_notification_image_handler : public frame_client::http_data_handler {
 public:
  static constexpr uintptr_t kTimerId = 450;
  static constexpr uint32_t kTimeoutMs = 15000;

  explicit get_notification_image_handler(push_feed_results* results);
  ~get_notification_image_handler() override;

  void do_get_image(const notification_image_req* request);
  bool busy() const { return busy_; }
  const std::string& target_path() const { return target_path_; }

  // The folder the pictures go to (the user-data folder's when empty).
  void set_folder_for_testing(std::string folder) {
    picture_folder_ = std::move(folder);
  }

  HRESULT on_timer(uintptr_t timer_id) override;
  void handle_network_error(int32_t code, int32_t detail) override;
  void handle_response(const uint8_t* data, uint32_t length) override;

 private:
  void end();
  void post_done();
  void post_failed();

  push_feed_results* const results_;
  bool busy_ = false;
  std::string target_path_;
  std::string picture_folder_;
};

}  // namespace engine
