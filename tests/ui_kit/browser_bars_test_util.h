// The fixture of the browser's bars, preview and send-to-phone tests: a
// signed-in account with its sync folder and profile, the UI loop on the
// manual clock, an engine that records the browser's calls (thumbnails and
// text messages too), the web pages recorded, a browser with a recording
// window and file views (FinderFixture) on demand.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/coresync/account/user.h"
#include "client/coresync/account/user_mgr.h"
#include "client/coresync/events_test_util.h"
#include "client/finder/data/folder_data_provider.h"
#include "client/finder/finder.h"
#include "client/finder/finder_test_util.h"
#include "platform/text/utf.h"
#include "tests/ui_kit/ui_kit_test_util.h"

namespace bars_test {

using client_test::Lines;

class BarsEngine : public client_test::BrowserEngine {
 public:
  HRESULT SendPhoneSMS(const char16_t* phone,
                       int32_t type,
                       const char16_t* text) override {
    Note("SendPhoneSMS(" + U8(phone) + ", " + std::to_string(type) + ", " +
         U8(text) + ")");
    return S_OK;
  }
  HRESULT GetThumbnail(const char16_t* path, int32_t type) override {
    Note("GetThumbnail(" + U8(path) + ", " + std::to_string(type) + ")");
    return S_OK;
  }
  HRESULT CacheCloudFiles(const plexa_text_list* l,
                          const char16_t* folder) override {
    std::string line = "CacheCloudFiles(";
    for (uint32_t i = 0; i < l->count; ++i)
      line += U8(l->texts[i]) + ", ";
    Note(line + "into " + U8(folder) + ")");
    return S_OK;
  }
  HRESULT GetWebLoginUrl() override {
    Note("GetWebLoginUrl");
    return S_OK;
  }
};

class BarsService : public DownloadService {
 public:
  BarsService()
      : engine(platform::make_com_object<BarsEngine>()),
        fake_host(platform::make_com_object<client_test::FakeHost>()) {
    DownloadService::SetInstanceForTesting(this);
    plexa2_ = engine.get();
    host_ = fake_host.get();
  }
  ~BarsService() override {
    plexa2_ = nullptr;
    host_ = nullptr;
    DownloadService::SetInstanceForTesting(nullptr);
  }
  bool Init() override { return true; }
  bool Uninit() override { return true; }

  platform::com_ptr<BarsEngine> engine;
  platform::com_ptr<client_test::FakeHost> fake_host;
};

class BarsTest : public client_test::EventsTest {
 protected:
  BarsTest() {
    client_test::EnsureApplication();
    root_ = home_.root + "/Sync";
    std::filesystem::create_directories(root_);
    user_ = SignIn();
    user_->info.user_id = 42;
    user_->info.sync_dir = platform::utf8_to_utf16(root_);
    SetLastUsedProfile("42");
  }
  ~BarsTest() override {
    for (QWidget* w : QApplication::topLevelWidgets())
      w->close();
    ui_kit_test::Settle();
    Finder::ResetForTesting();
    FolderDataProvider::DestroyInstance();
  }

  // Moves the manual clock on in steps of `step` ms, running what falls due.
  void Advance(uint64_t ms, uint64_t step = 10) {
    for (uint64_t done = 0; done < ms;) {
      const uint64_t now = std::min(step, ms - done);
      threads_.clock.advance(now);
      done += now;
      threads_.RunUi();
      QApplication::processEvents();
    }
  }
  // Shows `window` and makes it the active window.
  void Activate(QWidget* window) {
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
    window->activateWindow();
    QApplication::setActiveWindow(window);
    EXPECT_TRUE(QTest::qWaitForWindowActive(window));
  }
  std::u16string Path(const std::string& rest) {
    return platform::utf8_to_utf16(root_ + rest);
  }
  BarsEngine& bars_engine() { return *service2_.engine; }
  // The analytics events reported since the start, in order.
  std::vector<std::string> Events() {
    std::vector<std::string> out;
    for (const auto& r : service2_.engine->Records())
      out.push_back(r->event);
    return out;
  }
  size_t CountEvent(const std::string& event) {
    size_t n = 0;
    for (const std::string& e : Events())
      n += e == event;
    return n;
  }

  std::string root_;
  User* user_ = nullptr;
  BarsService service2_;
};

}  // namespace bars_test
