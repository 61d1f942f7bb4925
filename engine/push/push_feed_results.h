// push_feed_results: where the notice feed's, the notice pictures' and the
// banners' request handlers (frame thread) report. Each outcome reaches the
// receiver as a task posted to the sync thread; the records it carries are
// fresh copies the receiver owns. Every request a handler accepts ends in
// exactly one of its family's reports.
//
// The receiver must outlive the handlers' posts: the push-message manager,
// which lives until the engine exits, or a test's object that flushes the
// sync thread before it goes.
#pragma once

#include <memory>

#include "engine/push/push_feed_records.h"

namespace engine {

class push_feed_results {
 public:
  virtual ~push_feed_results() = default;

  virtual void on_activities(std::unique_ptr<activities_resp_info> page,
                             std::unique_ptr<last_req_params> asked) = 0;
  virtual void retry_activities() = 0;

  virtual void on_image_done() = 0;
  virtual void on_image_failed() = 0;

  virtual void on_banner_info(std::unique_ptr<get_banner_resp> list) = 0;
  virtual void retry_banner_info() = 0;
  virtual void on_banner_images(std::unique_ptr<get_banner_resp> list) = 0;
  virtual void retry_banner_image() = 0;
};

}  // namespace engine
