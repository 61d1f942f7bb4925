/*
 * Asks for the saved-data figures and passes a grown upload figure to the installed view.
 * GetIncrementalData either asks at once, which sets `busy_`, or starts the delay timer, which
 * leaves it clear; RequestData starts the service, and the answer arrives in OnIncrementalData.
 * The stored time drives the choice: it is written only together with a shown figure, so while it
 * is 0 each unforced call that finds `busy_` clear asks at once.
 */
#include "client/coresync/incremental_tips_handler.h"

#include "client/common/check.h"
#include "client/common/lazy_instance.h"
#include "client/coresync/download_service.h"
#include "client/prefs/pref_service.h"
#include "client/profiles/profile.h"
#include "interfaces/notifications.h"
#include "platform/base/clock.h"
#include "platform/com/com.h"
#include "platform/log/log.h"

namespace prefs {
const char kIncrementalTips[] = "qincremental.tips";
const char kIncrementalTipsTime[] = "qincremental.tips.time";
const char kIncrementalTipsTimeInterval[] = "qincremental.tips.time_interval";
const char kIncrementalTipsUpload[] = "qincremental.tips.upload";
const char kIncrementalTipsDownload[] = "qincremental.tips.download";
}  // namespace prefs

namespace {

LazyInstance<IncrementalTipsHandler> g_incremental_tips;
IncrementalTipsView* g_tips_view = nullptr;

int64_t NowSeconds() {
  return platform::current_clock().wall_time_us() / 1000000;
}

}  // namespace

void InstallIncrementalTipsView(IncrementalTipsView* view) {
  g_tips_view = view;
}

IncrementalTipsHandler* IncrementalTipsHandler::GetInstance() {
  return g_incremental_tips.Get([] { return new IncrementalTipsHandler(); });
}

void IncrementalTipsHandler::ResetForTesting() {
  // Peek leaves a handler that was never made unmade.
  IncrementalTipsHandler* self = g_incremental_tips.Peek();
  if (!self)
    return;
  self->request_timer_.stop();
  self->busy_ = false;
  if (g_tips_view)
    g_tips_view->DeleteTipForTesting();
}

void IncrementalTipsHandler::RegisterPrefs(PrefService* p) {
  p->RegisterDictionaryPref(prefs::kIncrementalTips);
  p->RegisterInt64Pref(prefs::kIncrementalTipsTime, 0);
  p->RegisterInt64Pref(prefs::kIncrementalTipsTimeInterval, 7);
  p->RegisterInt64Pref(prefs::kIncrementalTipsUpload, 0);
  p->RegisterInt64Pref(prefs::kIncrementalTipsDownload, 0);
}

void IncrementalTipsHandler::GetIncrementalData(bool forced) {
  if (busy_)
    return;
  PrefService* p = GetDefaultProfilePrefs();
  if (!p)
    return;
  const int64_t last = p->GetInt64(prefs::kIncrementalTipsTime);
  if (!forced && last == 0) {
    busy_ = true;
    RequestData();
    return;
  }
  // Reached only by a forced call: before the first stored tip it asks for nothing.
  if (last == 0)
    return;
  // Whole days, rounded down: 604799 seconds make 6 days, still short of an interval of 7.
  const int64_t days = (NowSeconds() - last) / 86400;
  if (days < p->GetInt64(prefs::kIncrementalTipsTimeInterval))
    return;
  request_timer_.stop();
  request_timer_.start(FROM_HERE_NAMED("IncrementalTipsHandler::RequestData"),
                       kRequestDelayMs, [this] { RequestData(); });
}

void IncrementalTipsHandler::RequestData() {
  platform::com_ptr<INotifications> service(
      DownloadService::GetInstance()->notifications());
  if (service)
    service->Start();
}

void IncrementalTipsHandler::OnIncrementalData(int64_t upload, int64_t) {
  PrefService* p = GetDefaultProfilePrefs();
  // An equal figure shows nothing: with 500 stored, 501 is needed.
  if (p && p->GetInt64(prefs::kIncrementalTipsUpload) < upload) {
    if (g_tips_view)
      g_tips_view->ShowTip(upload);
    else
      ZLOG_WARNING("not joined: the incremental tip");
    p->SetInt64(prefs::kIncrementalTipsUpload, upload);
    p->SetInt64(prefs::kIncrementalTipsTime, NowSeconds());
    p->CommitPendingWrite();
  }
  // Cleared whether or not a tip was shown, so the next call may ask again.
  busy_ = false;
}
