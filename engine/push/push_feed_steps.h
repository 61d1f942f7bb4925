// The push-message manager's share of the notice feed, the notice pictures
// and the banners: the state kept between requests (paging per notice type,
// the picture queue with its failure counts, the retry counters) and the
// steps that run on each result, on the sync thread; and push_feed_io, the
// frame-thread side that owns the four request handlers and starts them for
// io_thread messages 130 (feed, sub-type 4), 131 (picture, 6), 132 (banner
// list, 0) and 133 (banner picture, 1).
//
//   push_feed_steps steps(links);     // the manager holds one
//   steps.load_activities();          // after sign-in, once the store has
//                                     // its folder: starts the feed
//
// The feed pages on until no type has notices left to fetch. A page that
// brings nothing while no type is known (the server has no notices for the
// user) ends the chain: the feed rests until the next load. Failures are
// retried at most 10 times in a row per chain; a good result resets the
// count. A picture address is tried at most 11 times in the life of the
// process.
//
// Thread-safety: push_feed_steps on the sync thread only; push_feed_io on
// the frame thread only. They share nothing: records cross as heap copies
// in io_thread messages and as posted tasks.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/push/push_feed_results.h"

namespace engine {

class activities_store;
class push_msg_activities_handler;
class get_notification_image_handler;
class get_banner_info_handler;
class get_banner_image_handler;

inline constexpr uint32_t kFeedMessage = 130;
inline constexpr uint32_t kFeedImageMessage = 131;
inline constexpr uint32_t kFeedBannerMessage = 132;
inline constexpr uint32_t kFeedBannerImageMessage = 133;
inline constexpr int32_t kFeedRetryLimit = 10;

// What the steps reach outside: the network command object and the
// client's events. Every member is pure; the engine's links
// (make_engine_feed_links) go to io_thread::PostMessage, the sync
// dispatcher and the notices store.
class push_feed_links {
 public:
  virtual ~push_feed_links();
  // Posts message `code` with the payload (owned by the receiver); a post
  // that cannot be made frees the payload (discard_feed_payload).
  virtual void post_io_message(uint32_t code,
                               uintptr_t first,
                               void* payload) = 0;
  virtual void notify_activities_update() = 0;
  virtual void notify_banner_info(std::unique_ptr<banner_set> banners) = 0;
  // Only called with a list that holds notices.
  virtual void notify_stored_activities(
      std::unique_ptr<activity_record_set> notices) = 0;
  virtual activities_store* store() = 0;
};

// The engine's feed links, which the push-message manager gives its steps.
std::unique_ptr<push_feed_links> make_engine_feed_links();

// Frees the payload of a feed message that no handler took.
void discard_feed_payload(uint32_t code, uintptr_t first, void* payload);

class push_feed_steps : public push_feed_results {
 public:
  explicit push_feed_steps(push_feed_links* links);
  ~push_feed_steps() override;

  void request_activities(bool force);
  void load_activities();
  void queue_images(std::vector<notification_image_req> list);
  void request_next_image();
  void remove_image_requests(const notification_image_req& request);
  void request_banner_info();

  // push_feed_results
  void on_activities(std::unique_ptr<activities_resp_info> page,
                     std::unique_ptr<last_req_params> asked) override;
  void retry_activities() override;
  void on_image_done() override;
  void on_image_failed() override;
  void on_banner_info(std::unique_ptr<get_banner_resp> list) override;
  void retry_banner_info() override;
  void on_banner_images(std::unique_ptr<get_banner_resp> list) override;
  void retry_banner_image() override;

  // State, for the manager's diagnostics and the tests.
  const activity_paging_map& paging() const { return paging_; }
  const std::deque<notification_image_req>& image_queue() const {
    return image_queue_;
  }
  uint32_t image_failures(const std::string& url) const;
  int32_t activities_retries() const { return activities_retries_; }
  int32_t banner_info_retries() const { return banner_info_retries_; }
  int32_t banner_image_retries() const { return banner_image_retries_; }
  bool loaded() const { return loaded_; }
  bool feed_resting() const { return feed_resting_; }

 private:
  push_feed_links* const links_;
  activity_paging_map paging_;
  std::deque<notification_image_req> image_queue_;
  std::map<std::string, uint32_t> image_failures_;
  int32_t activities_retries_ = 0;
  int32_t banner_info_retries_ = 0;
  int32_t banner_image_retries_ = 0;
  bool loaded_ = false;
  bool feed_resting_ = false;
};

// The frame-thread side: the handlers, made on their first request and
// deleted by stop(); a request while they are gone makes them anew unless
// stopped.
class push_feed_io {
 public:
  // `results` receives every outcome; `uid` names the user of the feed.
  push_feed_io(push_feed_results* results, uint64_t uid);
  ~push_feed_io();

  // Messages 130-133: true when taken (the payload is freed here).
  bool handle_message(uint32_t code, uintptr_t first, void* payload);
  // Deletes the four handlers; later messages only free their payloads.
  void stop();

  // The folder notice pictures go to (the user-data folder's when empty).
  void set_picture_folder_for_testing(std::string folder);
  get_notification_image_handler* picture_handler() const {
    return image_handler.get();
  }

 private:
  push_feed_results* const results_;
  const uint64_t uid_;
  bool stopped_ = false;
  std::string picture_folder_;
  std::unique_ptr<push_msg_activities_handler> activities_handler;
  std::unique_ptr<get_notification_image_handler> image_handler;
  std::unique_ptr<get_banner_info_handler> banner_info_handler;
  std::unique_ptr<get_banner_image_handler> banner_image_handler;
};

}  // namespace engine
