/*
 * Keeps the machine awake while a sync runs and, if the user's preference is on, opens a power-off
 * count-down when it finishes. SetSyncing starts a one-second timer whose ticks average the
 * remaining time, and a long enough average may raise a tip offering the feature. Confirming the
 * tip turns the preference on, which OnSyncFinished reads at the end. The syncing flag gates both
 * ways out, so whichever of SetSyncing(false) and OnSyncFinished comes first wins.
 */
#include "client/coresync/sync_complete_shutdown_handler.h"

#include <algorithm>

#include "client/common/check.h"
#include "client/common/lazy_instance.h"
#include "client/common/locale_pack.h"
#include "client/coresync/session_power.h"
#include "client/coresync/sync_status_json.h"
#include "client/coresync/task_statistic.h"
#include "client/prefs/pref_service.h"
#include "client/prefs/registered_prefs.h"
#include "client/profiles/profile.h"
#include "platform/base/clock.h"
#include "platform/log/log.h"
#include "platform/text/utf.h"

namespace {

LazyInstance<SyncCompleteShutdownHandler> g_sync_complete_shutdown;
// Not owned through a smart pointer: the installed object must stay alive until another one, or
// null, replaces it. Null is allowed, and callers test for it.
SyncCompleteShutdownViews* g_shutdown_views = nullptr;

// Without a default profile every preference reads as false, so both the tip and the count-down
// stay off.
bool ReadPref(const char* key) {
  PrefService* p = GetDefaultProfilePrefs();
  return p && p->GetBoolean(key);
}

void WritePref(const char* key, bool value) {
  PrefService* p = GetDefaultProfilePrefs();
  if (!p)
    return;
  p->SetBoolean(key, value);
  p->CommitPendingWrite();
}

std::u16string Number(int64_t n) {
  return platform::utf8_to_utf16(std::to_string(n));
}

}  // namespace

bool GetSyncCompleteShutdownTipEnabled() {
  return ReadPref(prefs::kSyncCompleteShutdownTipEnabled);
}

void InstallSyncCompleteShutdownViews(SyncCompleteShutdownViews* views) {
  g_shutdown_views = views;
}

SyncCompleteShutdownHandler* SyncCompleteShutdownHandler::GetInstance() {
  return g_sync_complete_shutdown.Get(
      [] { return new SyncCompleteShutdownHandler(); });
}

SyncCompleteShutdownHandler::SyncCompleteShutdownHandler()
    : sampling_need_time_calc_(std::make_unique<TimeSampler>(50, 1000)) {}

SyncCompleteShutdownHandler::~SyncCompleteShutdownHandler() = default;

void SyncCompleteShutdownHandler::ResetForTesting() {
  // Peek lets a test reset without creating the handler when nothing has used it yet.
  SyncCompleteShutdownHandler* self = g_sync_complete_shutdown.Peek();
  if (!self)
    return;
  self->sampling_timer_.stop();
  if (g_shutdown_views)
    g_shutdown_views->DeleteForTesting();
  self->tip_shown_ = false;
  self->syncing_ = false;
  self->sample_count_ = 0;
  self->sampling_need_time_calc_ = std::make_unique<TimeSampler>(50, 1000);
  self->power_.reset();
}

void SyncCompleteShutdownHandler::SetPowerForTesting(
    std::unique_ptr<SessionPower> power) {
  power_ = std::move(power);
}

SessionPower* SyncCompleteShutdownHandler::Power() {
  if (!power_)
    power_ = std::make_unique<SessionPower>();
  return power_.get();
}

bool SyncCompleteShutdownHandler::IsEnabled() const {
  return ReadPref(prefs::kSyncCompleteShutdownEnabled);
}

void SyncCompleteShutdownHandler::ToggleEnabled() {
  // Read before the write, since the event below is reported only for a change from off to on.
  const bool was_on = IsEnabled();
  WritePref(prefs::kSyncCompleteShutdownEnabled, !was_on);
  if (!was_on)
    zembra_task_statistic::GetInstance()->ReportEvent("E1040", "");
}

void SyncCompleteShutdownHandler::SetEnabled(bool on) {
  WritePref(prefs::kSyncCompleteShutdownEnabled, on);
  if (on)
    zembra_task_statistic::GetInstance()->ReportEventValue(kStatKey, 2);
}

void SyncCompleteShutdownHandler::DisableTip() {
  WritePref(prefs::kSyncCompleteShutdownTipEnabled, false);
}

void SyncCompleteShutdownHandler::SetSyncing(bool on) {
  // Repeated calls with the same state must not restart the sampling pass or repeat the power
  // request.
  if (on == syncing_)
    return;
  syncing_ = on;
  if (on) {
    Power()->KeepAwake(true);
    if (GetSyncCompleteShutdownTipEnabled())
      StartSampling();
  } else {
    Power()->KeepAwake(false);
    sampling_timer_.stop();
  }
}

void SyncCompleteShutdownHandler::OnSyncFinished() {
  // After SetSyncing(false) this returns here, so a sync ended that way opens no count-down.
  if (!syncing_)
    return;
  syncing_ = false;
  Power()->KeepAwake(false);
  sampling_timer_.stop();
  if (!IsEnabled() || (g_shutdown_views && g_shutdown_views->IsCountdownOpen()))
    return;
  zembra_task_statistic::GetInstance()->ReportEventValue(kStatKey, 1);
  if (g_shutdown_views)
    g_shutdown_views->OpenCountdown(LocalizedString(15000));
  else
    ZLOG_WARNING("not joined: the power-off count-down");
}

void SyncCompleteShutdownHandler::StartSampling() {
  sample_count_ = 0;
  sampling_timer_.start(
      FROM_HERE_NAMED("SyncCompleteShutdownHandler::OnSampleTimer"), 1000,
      [this] { OnSampleTimer(); });
}

void SyncCompleteShutdownHandler::OnSampleTimer() {
  if (!ZDCHECK(sampling_need_time_calc_))
    return;
  // Each tick adds one sample until the pass is full; the next tick adds none and judges the
  // average instead.
  if (sample_count_ < kSamplesPerPass) {
    int64_t seconds = 0;
    GetSyncTimeRemaining(&seconds);
    // Clamping keeps the cast from wrapping: -1 becomes 0 rather than 4294967295.
    sampling_need_time_calc_->Add(static_cast<uint32_t>(
        std::clamp<int64_t>(seconds, 0, UINT32_MAX)));
    ++sample_count_;
    return;
  }
  const int64_t average =
      static_cast<int64_t>(sampling_need_time_calc_->Average());
  // A refused tip, for example outside its hours, leaves the timer running, so another pass
  // follows and asks again.
  if (average > kTipThresholdSeconds && ShowTip(average))
    sampling_timer_.stop();
  sample_count_ = 0;
}

// 5400 seconds gives 1 hour and 30 minutes, and 3600 gives 1 and 0, as minutes are kept once hours
// appear. Below 60 the text is empty; from 86400 one fixed string replaces the figures.
std::u16string SyncCompleteShutdownHandler::FormatRemaining(int64_t seconds) {
  if (seconds >= 24 * 3600)
    return LocalizedString(14902);
  const int64_t hours = seconds / 3600;
  const int64_t minutes = seconds % 3600 / 60;
  std::u16string text;
  if (hours > 0)
    text += Number(hours) + LocalizedString(14104);
  if (minutes > 0 || hours > 0)
    text += Number(minutes) + LocalizedString(14105);
  return text;
}

bool SyncCompleteShutdownHandler::ShowTip(int64_t seconds) {
  if (tip_shown_ || !GetSyncCompleteShutdownTipEnabled() || IsEnabled())
    return false;
  // Local time: the tip may appear only from 16:00 to 17:59 and from 22:00 to 23:59.
  const int hour = platform::current_clock().local_now().tm_hour;
  if (hour != 16 && hour != 17 && hour != 22 && hour != 23)
    return false;
  if (g_shutdown_views)
    g_shutdown_views->ShowTip(LocalizedString(14903),
                              LocalizedString(14900) +
                                  FormatRemaining(seconds) +
                                  LocalizedString(14901));
  else
    ZLOG_WARNING("not joined: the power-off tip");
  // Set even when no views are installed, so the warning is not logged again on later passes.
  tip_shown_ = true;
  return true;
}

void SyncCompleteShutdownHandler::OnTipConfirmed() {
  ZDCHECK(GetSyncCompleteShutdownTipEnabled());
  DisableTip();
  SetEnabled(true);
}

bool SyncCompleteShutdownHandler::CheckScreenSaver() {
  return Power()->CheckScreenSaver();
}
