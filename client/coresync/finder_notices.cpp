/*
 * Passes engine notices on to the browser through GetFinderLink, and only while its window is
 * open. Banners alone are kept: SetBanners stores them even with no window, and TakeBanners
 * collects them later. Activities updates and thumbnails that arrive without a window are lost.
 */
#include "client/coresync/finder_notices.h"

#include "client/common/lazy_instance.h"
#include "client/coresync/download_service.h"
#include "client/coresync/finder_link.h"
#include "interfaces/plexa.h"
#include "platform/com/com.h"

namespace {

LazyInstance<BannerStore> g_banner_store;
LazyInstance<ThumbnailRelay> g_thumbnail_relay;

}  // namespace

bool IsBrowserWindowOpen() {
  return GetFinderLink()->IsBrowserWindowOpen();
}

BannerStore* BannerStore::GetInstance() {
  return g_banner_store.Get([] { return new BannerStore(); });
}

// Peek yields null when no store was made, so a reset does not create one.
void BannerStore::ResetForTesting() {
  if (BannerStore* self = g_banner_store.Peek())
    self->banners_.clear();
}

void BannerStore::SetBanners(std::vector<BannerRecord> records) {
  banners_ = std::move(records);
  if (!banners_.empty() && IsBrowserWindowOpen())
    GetFinderLink()->ShowBanner();
}

// Because this is a swap, whatever *out held becomes the stored list; pass an empty vector to
// leave the store empty.
void BannerStore::TakeBanners(std::vector<BannerRecord>* out) {
  if (!banners_.empty())
    banners_.swap(*out);
}

void NotifyActivitiesUpdate() {
  if (!IsBrowserWindowOpen())
    return;
  platform::com_ptr<IPlexa2> engine(DownloadService::GetInstance()->plexa2());
  if (engine)
    engine->Reserved73();  // the engine's activities update: no effect
}

ThumbnailRelay* ThumbnailRelay::GetInstance() {
  return g_thumbnail_relay.Get([] { return new ThumbnailRelay(); });
}

void ThumbnailRelay::OnThumbnail(
    const std::u16string& path,
    std::shared_ptr<const std::vector<uint8_t>> bytes) {
  if (!IsBrowserWindowOpen() || !bytes)
    return;  // dropped: the bytes go with the last reference
  GetFinderLink()->ForwardToPreview(path, *bytes);
}
