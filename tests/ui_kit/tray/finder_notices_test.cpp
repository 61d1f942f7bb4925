// The engine notices for the browser window: banners kept without a window
// and taken later, an empty list replacing silently, the activities update
// reaching the engine only with a window open, late thumbnails dropped with
// their bytes, and the browser's status receiver keeping the last status
// JSON.
#include "client/coresync/finder_notices.h"

#include <gtest/gtest.h>

#include "client/common/shell_trace.h"
#include "client/coresync/sync_status_json.h"
#include "client/finder/finder.h"
#include "client/finder/finder_test_util.h"
#include "tests/ui_kit/tray/tray_test_util.h"

namespace {

class ActivitiesEngine : public client_test::RecordingEngine {
 public:
  HRESULT Reserved73() override {
    ++activities;
    return S_OK;
  }
  int activities = 0;
};

class ActivitiesService : public DownloadService {
 public:
  ActivitiesService() {
    DownloadService::SetInstanceForTesting(this);
    plexa2_ = engine.get();
  }
  ~ActivitiesService() override {
    plexa2_ = nullptr;
    DownloadService::SetInstanceForTesting(nullptr);
  }
  bool Init() override { return true; }
  bool Uninit() override { return true; }
  platform::com_ptr<ActivitiesEngine> engine{
      platform::make_com_object<ActivitiesEngine>()};
};

class FinderNotices : public tray_test::TrayTest {
 protected:
  FinderNotices() { BannerStore::ResetForTesting(); }
  ~FinderNotices() override {
    BannerStore::ResetForTesting();
    Finder::ResetForTesting();
  }
  static std::vector<BannerRecord> Banners(std::vector<std::string> urls) {
    std::vector<BannerRecord> out;
    for (auto& u : urls) {
      BannerRecord r;
      r.h5_url = u;
      r.image_type = "png";
      out.push_back(r);
    }
    return out;
  }
  static BannerStore* store() { return BannerStore::GetInstance(); }
};

TEST_F(FinderNotices, BannersWithoutABrowserAreKeptForLater) {
  EXPECT_FALSE(IsBrowserWindowOpen());
  store()->SetBanners(Banners({"https://a.test/1", "https://a.test/2"}));
  EXPECT_EQ(2u, store()->size());
  std::vector<BannerRecord> taken;
  store()->TakeBanners(&taken);
  ASSERT_EQ(2u, taken.size());
  EXPECT_EQ("https://a.test/2", taken[1].h5_url);
  EXPECT_EQ(0u, store()->size());
  // Nothing held: the caller keeps what it had.
  store()->TakeBanners(&taken);
  EXPECT_EQ(2u, taken.size());
}

TEST_F(FinderNotices, WithABrowserBannersAreAnnouncedButAnEmptyListIsSilent) {
  client_test::FinderFixture browser(GetDefaultProfile());
  ASSERT_TRUE(IsBrowserWindowOpen());
  store()->SetBanners(Banners({"https://a.test/1"}));
  EXPECT_EQ(client_test::Lines{"window: ShowBanner"}, browser.log);
  browser.log.clear();
  store()->SetBanners({});  // replaces the held list, tells no one
  EXPECT_EQ(0u, store()->size());
  EXPECT_TRUE(browser.log.empty());
}

TEST_F(FinderNotices, ActivitiesReachTheEngineOnlyWithABrowser) {
  auto service = std::make_unique<ActivitiesService>();
  NotifyActivitiesUpdate();
  EXPECT_EQ(0, service->engine->activities);
  {
    client_test::FinderFixture browser(GetDefaultProfile());
    NotifyActivitiesUpdate();
    EXPECT_EQ(1, service->engine->activities);
  }
  NotifyActivitiesUpdate();  // the window went
  EXPECT_EQ(1, service->engine->activities);
  service.reset();
  DownloadService::SetInstanceForTesting(notifying_.get());
}

TEST_F(FinderNotices, LateThumbnailsAreDroppedWithTheirBytes) {
  ScopedShellTrace trace;
  auto bytes = std::make_shared<const std::vector<uint8_t>>(
      std::vector<uint8_t>{1, 2, 3});
  std::weak_ptr<const std::vector<uint8_t>> watch = bytes;
  ThumbnailRelay::GetInstance()->OnThumbnail(u"/s/a.jpg", std::move(bytes));
  EXPECT_TRUE(watch.expired());  // freed at once

  // A browser without a preview keeps nothing either (the preview's own
  // tests follow the bytes into it: full_screen_preview_test.cpp).
  client_test::FinderFixture browser(GetDefaultProfile());
  auto more = std::make_shared<const std::vector<uint8_t>>(3, 0);
  watch = more;
  ThumbnailRelay::GetInstance()->OnThumbnail(u"/s/a.jpg", std::move(more));
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(browser.finder->preview(), nullptr);
}

TEST_F(FinderNotices, TheBrowsersStatusReceiverKeepsTheLastStatusJson) {
  client_test::FinderFixture browser(GetDefaultProfile());
  const std::u16string json =
      u"{\"sync_status\": \"x\", \"sync_time_remaining\": {\"time_int64\": 90}}";
  browser.finder->UpdateSyncStatus(1, json, 0);
  EXPECT_EQ(json, GetLastStatusJson());
  int64_t seconds = 0;
  EXPECT_EQ(90, GetSyncTimeRemaining(&seconds));
  SetLastStatusJson(u"");
}

}  // namespace
