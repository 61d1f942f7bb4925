/*
 * Hands banner and activity sets to the facade as events, dropping null or empty ones; the event
 * gets a borrowed pointer, since the set is freed when the call ends.
 */
#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/facade/CPlexa.h"
#include "engine/push/push_feed_records.h"

namespace engine {

void sync_dispatcher::notify_banner_info(std::unique_ptr<banner_set> banners) {
  if (facade_ && banners && !banners->items.empty())
    facade_->Fire_OnGetBannerInfo(banners.get());
}

void sync_dispatcher::notify_stored_activities(
    std::unique_ptr<activity_record_set> notices) {
  if (facade_ && notices && !notices->notices.empty())
    facade_->Fire_OnPushActivityRecords(notices.get());
}

}  // namespace engine
