// Shared ground of the tray services' window tests: the panels' fixture
// with a signed-in profile, a notifications service that counts its
// starts, and the analytics records the engine received.
#pragma once

#include <QApplication>

#include <memory>
#include <string>

#include "client/coresync/download_service.h"
#include "client/prefs/pref_service.h"
#include "client/prefs/registered_prefs.h"
#include "client/profiles/profile.h"
#include "interfaces/notifications.h"
#include "platform/com/object.h"
#include "tests/ui_kit/panels/panels_test_util.h"

namespace tray_test {

class CountingNotifications
    : public platform::com_object_root<INotifications> {
 public:
  HRESULT Advise(INotificationsEvents*) override { return S_OK; }
  HRESULT Unadvise(INotificationsEvents*) override { return S_OK; }
  HRESULT SetUserInfo(int32_t, const char*, int32_t, const char*,
                      BSTR) override {
    return S_OK;
  }
  HRESULT Reserved() override { return S_OK; }
  HRESULT Start() override {
    ++starts;
    return S_OK;
  }
  HRESULT FetchNotification(int32_t, const char*, uint32_t, uint32_t) override {
    return S_OK;
  }
  HRESULT SetServer(int32_t, const char*, int32_t) override { return S_OK; }
  int starts = 0;
};

// The account model's recording service with a notifications service.
class NotifyingService : public client_test::RecordingService {
 public:
  NotifyingService() { notifications_ = notifications.get(); }
  ~NotifyingService() override { notifications_ = nullptr; }
  platform::com_ptr<CountingNotifications> notifications{
      platform::make_com_object<CountingNotifications>()};
};

class TrayTest : public panels_test::PanelsTest {
 protected:
  TrayTest() {
    local()->SetString(prefs::kProfileLastUsed, "1001");
    prefs_ = GetDefaultProfilePrefs();
    notifying_ = std::make_unique<NotifyingService>();
  }
  ~TrayTest() override {
    Settle();
    notifying_.reset();
    // The account fixture's service again.
    DownloadService::SetInstanceForTesting(&this->service_);
  }
  int Starts() const { return notifying_->notifications->starts; }
  // How many analytics records carry `event`, or the value `value` under
  // `key`.
  int Reported(const std::string& event) {
    int n = 0;
    for (const auto& r : notifying_->engine->Records())
      n += r->event == event;
    return n;
  }
  int ReportedValue(const std::string& key, int64_t value) {
    int n = 0;
    for (const auto& r : notifying_->engine->Records()) {
      auto it = r->ints.find(key);
      n += it != r->ints.end() && it->second == value;
    }
    return n;
  }
  int64_t NowSeconds() { return threads_.clock.wall_time_us() / 1000000; }

  PrefService* prefs_ = nullptr;
  std::unique_ptr<NotifyingService> notifying_;
};

}  // namespace tray_test
