/*
 * Drives the notice feed, the notice pictures and the banners as loops of request and report.
 * push_feed_steps decides on the sync thread what to ask for next and posts it as a numbered
 * message with a heap payload; push_feed_io takes the message on the frame thread and passes the
 * payload to the matching handler. The handler's report comes back to push_feed_steps, which
 * updates its paging, queue or counters and may post the next message. Each payload has one owner
 * at a time, and its type follows from the message code alone.
 */
#include "engine/push/push_feed_steps.h"

#include <algorithm>

#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/network/io_thread.h"
#include "engine/push/activities_store.h"
#include "engine/push/banner_handlers.h"
#include "engine/push/feed_requests.h"
#include "engine/push/notification_image_handler.h"
#include "engine/push/push_msg_activities.h"
#include "platform/base/clock.h"

namespace engine {

// ---- links

push_feed_links::~push_feed_links() = default;

namespace {

// The engine's: messages to the network command object, events through the
// sync dispatcher, the process's notices store.
class engine_feed_links final : public push_feed_links {
 public:
  // A posted payload belongs to the receiver. If the post fails nobody will receive it, so it is
  // freed here.
  void post_io_message(uint32_t code, uintptr_t first, void* payload) override {
    if (FAILED(io_thread::PostMessage(code, first, payload)))
      discard_feed_payload(code, first, payload);
  }
  void notify_activities_update() override {
    sync_dispatcher::GetInstance()->notify_activities_update();
  }
  void notify_banner_info(std::unique_ptr<banner_set> banners) override {
    sync_dispatcher::GetInstance()->notify_banner_info(std::move(banners));
  }
  void notify_stored_activities(
      std::unique_ptr<activity_record_set> notices) override {
    sync_dispatcher::GetInstance()->notify_stored_activities(
        std::move(notices));
  }
  activities_store* store() override { return activities_store::GetInstance(); }
};

}  // namespace

std::unique_ptr<push_feed_links> make_engine_feed_links() {
  return std::make_unique<engine_feed_links>();
}

// The payload comes as void*, so the code must name its real type for the right destructor to run.
// The banner list message carries no payload and falls to the default.
void discard_feed_payload(uint32_t code, uintptr_t, void* payload) {
  switch (code) {
    case kFeedMessage:
      delete static_cast<activities_req_params*>(payload);
      break;
    case kFeedImageMessage:
      delete static_cast<notification_image_req*>(payload);
      break;
    case kFeedBannerImageMessage:
      delete static_cast<get_banner_resp*>(payload);
      break;
    default:
      break;
  }
}

// ---- steps

push_feed_steps::push_feed_steps(push_feed_links* links) : links_(links) {}

push_feed_steps::~push_feed_steps() = default;

// Looks the address up with find, so asking about an unknown one adds no entry.
uint32_t push_feed_steps::image_failures(const std::string& url) const {
  auto it = image_failures_.find(url);
  return it == image_failures_.end() ? 0 : it->second;
}

void push_feed_steps::request_activities(bool force) {
  auto params = std::make_unique<activities_req_params>();
  params->force = force;
  // The message carries a copy of the paging, because the frame thread must not read the map the
  // sync thread goes on changing.
  params->paging = paging_;
  links_->post_io_message(kFeedMessage, 4, params.release());
}

// The count goes up before the test: failures 1 to 10 each post a new request and the 11th posts
// none. A retry is built from the current paging, not from the request that failed.
void push_feed_steps::retry_activities() {
  ++activities_retries_;
  if (activities_retries_ <= kFeedRetryLimit)
    request_activities(false);
}

void push_feed_steps::on_activities(std::unique_ptr<activities_resp_info> page,
                                    std::unique_ptr<last_req_params> asked) {
  // Any report of a page ends the run of failures, even one without usable records.
  activities_retries_ = 0;
  if (!page || !asked)
    return;
  // What the asked type looked like, to tell whether the page moved it on.
  const bool known_before = paging_.count(asked->type) != 0;
  // The lookup is guarded because operator[] would add the asked type to the map, and the
  // emptiness test below would then be wrong.
  const activity_paging before =
      known_before ? paging_[asked->type] : activity_paging{};
  const bool paging_was_empty = paging_.empty();

  std::vector<notification_image_req> pictures;
  bool current = false;
  bool any = false;
  activities_store* store = links_->store();
  for (const auto& [type, notices] : page->notifications) {
    if (notices.empty())
      continue;
    any = true;
    for (const auto& [id, notice] : notices) {
      // An expired notice is still stored and still counts for paging, but it gets no picture and
      // does not cause an update event.
      if (!activities_store::is_expired(notice.expired_at)) {
        pictures.push_back({id, notice.type, notice.img_url});
        current = true;
      }
      if (store)
        store->put(activities_store::notice_key(type, id), notice);
    }
    // The notices are ordered by id, so the first and last keys are the smallest and largest ids
    // of the page.
    const uint64_t smallest = notices.begin()->first;
    const uint64_t largest = notices.rbegin()->first;
    auto found = paging_.find(type);
    if (found == paging_.end()) {
      paging_.emplace(type, activity_paging{smallest, largest, page->have_old,
                                            page->have_new});
    } else if (asked->is_new) {
      // Only the asked direction changes. If a type holds ids 4 to 9 and an older page brings 1 to
      // 3, the oldest id becomes 1 while the newest stays 9 and its flag is kept. max and min keep
      // the known range from shrinking.
      found->second.fetch_new = page->have_new;
      found->second.newest_id = std::max(found->second.newest_id, largest);
    } else {
      found->second.fetch_old = page->have_old;
      found->second.oldest_id = std::min(found->second.oldest_id, smallest);
    }
  }
  // Without notices the loop above changed nothing, so the asked direction's flag is taken over
  // here. Otherwise a final empty page would leave it set and the type would be asked for again.
  if (!any) {
    auto found = paging_.find(asked->type);
    if (found != paging_.end()) {
      if (asked->is_new)
        found->second.fetch_new = page->have_new;
      else
        found->second.fetch_old = page->have_old;
    }
  }
  page.reset();

  // The next page only when this one moved the paging on: otherwise the
  // same request would go out again at once, without end.
  bool moved = false;
  // With no known type to compare, only the first page that fills an empty paging map counts as
  // progress.
  if (!asked->has_type || !known_before) {
    moved = paging_was_empty && !paging_.empty();
  } else {
    const activity_paging& after = paging_[asked->type];
    // Asked for newer than 9, a page up to 12 moves the paging on, and so does one that clears the
    // flag, since the next request then picks another direction or type. A page that brings only 9
    // again with the flag still set does not, and the feed rests.
    moved = asked->is_new
                ? (after.newest_id > before.newest_id || !after.fetch_new)
                : (after.oldest_id < before.oldest_id || !after.fetch_old);
  }
  feed_resting_ = !moved;
  if (moved)
    request_activities(false);
  queue_images(std::move(pictures));
  if (current)
    links_->notify_activities_update();
}

void push_feed_steps::load_activities() {
  activities_store* store = links_->store();
  // Without the account's folder there is nothing to load and nowhere to
  // keep the notices: the feed waits for the next load.
  if (!store || !store->has_folder())
    return;
  std::vector<notification_image_req> pictures;
  auto notices = std::make_unique<activity_record_set>();
  // Runs before the first request below, which copies paging_, and receives loaded_ as it was
  // before this load.
  store->load_all(paging_, pictures, &notices->notices, loaded_);
  queue_images(std::move(pictures));
  if (!notices->notices.empty())
    links_->notify_stored_activities(std::move(notices));
  // Only the first load that gets this far starts the feed. An early return above leaves loaded_
  // false, so a later call can still start it.
  if (!loaded_) {
    loaded_ = true;
    feed_resting_ = false;
    request_activities(false);
  }
}

void push_feed_steps::queue_images(std::vector<notification_image_req> list) {
  for (notification_image_req& r : list)
    image_queue_.push_back(std::move(r));
  request_next_image();
}

// Posts a copy and leaves the picture at the head until its result comes. A second post while the
// handler is busy is ignored there, so pictures are fetched one at a time.
void push_feed_steps::request_next_image() {
  if (image_queue_.empty())
    return;
  links_->post_io_message(kFeedImageMessage, 6,
                          new notification_image_req(image_queue_.front()));
}

// The result carries no name; it is taken to be the head's, which is why the head may only leave
// the queue on a result.
void push_feed_steps::on_image_done() {
  if (!image_queue_.empty())
    image_queue_.pop_front();
  request_next_image();
}

void push_feed_steps::on_image_failed() {
  if (image_queue_.empty())
    return;
  // A copy, because the pop and the removal below would destroy a record that was only referred
  // to.
  const notification_image_req head = image_queue_.front();
  auto found = image_failures_.find(head.img_url);
  // Failures are counted per address, so notices that share a picture share the count. The first
  // failure leaves the request at the head for another try at once; failures 2 to 10 send it to
  // the back so that others get a turn; the 11th removes it.
  if (found == image_failures_.end()) {
    image_failures_.emplace(head.img_url, 1);
  } else {
    ++found->second;
    if (found->second <= static_cast<uint32_t>(kFeedRetryLimit)) {
      image_queue_.pop_front();
      image_queue_.push_back(head);
    } else {
      remove_image_requests(head);
    }
  }
  request_next_image();
}

// Drops every queued entry equal to the request, so duplicates of a given-up picture go too.
void push_feed_steps::remove_image_requests(
    const notification_image_req& request) {
  image_queue_.erase(
      std::remove(image_queue_.begin(), image_queue_.end(), request),
      image_queue_.end());
}

void push_feed_steps::request_banner_info() {
  links_->post_io_message(kFeedBannerMessage, 0, nullptr);
}

void push_feed_steps::retry_banner_info() {
  ++banner_info_retries_;
  if (banner_info_retries_ <= kFeedRetryLimit)
    links_->post_io_message(kFeedBannerMessage, 0, nullptr);
}

void push_feed_steps::on_banner_info(std::unique_ptr<get_banner_resp> list) {
  banner_info_retries_ = 0;
  if (!list || list->banners.empty())
    return;
  const int64_t now_s = platform::current_clock().wall_time_us() / 1000000;
  // The banner still counts in its stop second and is dropped from the next one on. A stop time of
  // 0, which the decoder gives for a text, is long past, so no picture is fetched. Both sides are
  // in seconds.
  if (static_cast<uint64_t>(now_s) >
      static_cast<uint64_t>(list->banners.front().stoped_at)) {
    return;
  }
  links_->post_io_message(kFeedBannerImageMessage, 1, list.release());
}

// Asks for the list again, not the picture, because the picture handler has released the banners.
// The new list resets only its own counter, so this one still bounds the loop.
void push_feed_steps::retry_banner_image() {
  ++banner_image_retries_;
  if (banner_image_retries_ <= kFeedRetryLimit)
    links_->post_io_message(kFeedBannerMessage, 0, nullptr);
}

void push_feed_steps::on_banner_images(std::unique_ptr<get_banner_resp> list) {
  banner_image_retries_ = 0;
  if (!list)
    return;
  auto banners = std::make_unique<banner_set>();
  banners->items = std::move(list->banners);
  links_->notify_banner_info(std::move(banners));
}

// ---- frame side

push_feed_io::push_feed_io(push_feed_results* results, uint64_t uid)
    : results_(results), uid_(uid) {}

push_feed_io::~push_feed_io() = default;

// Kept for a handler that is made later and also passed to one that exists.
void push_feed_io::set_picture_folder_for_testing(std::string folder) {
  picture_folder_ = std::move(folder);
  if (image_handler)
    image_handler->set_folder_for_testing(picture_folder_);
}

void push_feed_io::stop() {
  stopped_ = true;
  activities_handler.reset();
  image_handler.reset();
  banner_info_handler.reset();
  banner_image_handler.reset();
}

bool push_feed_io::handle_message(uint32_t code,
                                  uintptr_t first,
                                  void* payload) {
  // The range test relies on the four codes being consecutive; other messages are left to the
  // caller, payload included.
  if (code < kFeedMessage || code > kFeedBannerImageMessage)
    return false;
  if (stopped_) {
    discard_feed_payload(code, first, payload);
    return true;
  }
  switch (code) {
    case kFeedMessage: {
      // Owns the payload until the case ends, so the handler sees a pointer that is valid only
      // during the call and must copy or move out what it keeps.
      std::unique_ptr<activities_req_params> p(
          static_cast<activities_req_params*>(payload));
      if (!activities_handler) {
        activities_handler = std::make_unique<push_msg_activities_handler>(
            results_, uid_, notices_target());
      }
      activities_handler->do_get_activities(p.get());
      break;
    }
    case kFeedImageMessage: {
      std::unique_ptr<notification_image_req> r(
          static_cast<notification_image_req*>(payload));
      if (!image_handler) {
        image_handler =
            std::make_unique<get_notification_image_handler>(results_);
        if (!picture_folder_.empty())
          image_handler->set_folder_for_testing(picture_folder_);
      }
      image_handler->do_get_image(r.get());
      break;
    }
    case kFeedBannerMessage:
      if (!banner_info_handler) {
        banner_info_handler = std::make_unique<get_banner_info_handler>(
            results_, notices_target());
      }
      banner_info_handler->do_get_banner_info();
      break;
    case kFeedBannerImageMessage: {
      std::unique_ptr<get_banner_resp> l(
          static_cast<get_banner_resp*>(payload));
      if (!banner_image_handler) {
        banner_image_handler =
            std::make_unique<get_banner_image_handler>(results_);
      }
      // If the handler accepts the list, only an emptied record is freed here; if it already holds
      // one, the new list is freed with its banners.
      banner_image_handler->do_get_image(l.get());
      break;
    }
  }
  return true;
}

}  // namespace engine
