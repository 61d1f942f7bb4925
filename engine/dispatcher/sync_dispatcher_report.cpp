// The dispatcher's reports to the client: the status pair, the transfer
// panel's list and the usage statistics.
#include <string>

#include "engine/core/daily_event_gate.h"
#include "engine/database/install_values.h"
#include "engine/database/journal_entry_states.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/facade/CPlexa.h"
#include "platform/text/utf.h"
#include "platform/time/tick.h"

namespace engine {

namespace {

constexpr uint32_t kStatusEventGapMs = 500;
constexpr uint32_t kRestReleasePeriodMs = 60000;
// How long transfers move before the time left is said.
constexpr uint32_t kEstimateAfterMs = 5000;
// Places of the transfer panel's list for each direction; a direction with
// fewer items gives its spare places to the other.
constexpr uint32_t kPanelPlaces = 25;

std::string user_id_text() {
  account_info a;
  get_account_info(&a);
  return std::to_string(a.user_id);
}

}  // namespace

// --- Status report ---

bool sync_dispatcher::refused_change_waits() {
  // A refused path stays listed until the next listing or ping, but once its
  // local change is gone (settled by the cloud's version arriving, the
  // user's kept beside it) nothing of it waits any more.
  for (const std::u16string& path : commit_conflicts) {
    file_journal_entry e;
    if (tree().journal_entry(server_path(path), &e) &&
        is_local_change_state(e.local.state))
      return true;
  }
  return false;
}

bool sync_dispatcher::is_sync_idle() {
  // Up to date only when no local change waits for its commit either: one
  // out, one held back (content not stored, folder not in the cloud yet,
  // a conflict) or one refused keep the commit scan coming. A path the
  // cloud refused waits for the listing (or ping) that releases it, and a
  // cloud change of a path the dispatcher has not taken up yet waits in
  // the pending list (a download in the dispatcher's queue, not handed to
  // the download manager yet, alike): none of them is done.
  const bool idle = !commit_retry && only_commit_scan_waits();
  if (idle)
    deferred_changes = {};
  return idle;
}

bool sync_dispatcher::only_commit_scan_waits() {
  return links().upload_file_count() == 0 && at_rest_but_uploads();
}

bool sync_dispatcher::at_rest_but_uploads() {
  return scan_complete && !first_listing_pending && !commit_in_flight &&
         !commit_walking && !refused_change_waits() && pending_paths.empty() &&
         download_queue.empty() && links().download_file_count() == 0 &&
         links().hash_queued_count() == 0 && !get_tree_in_flight &&
         deferred_changes.empty() && links().unsyncable_count() == 0 &&
         links().unreadable_folder_count() == 0 && !links().walker_busy();
}

void sync_dispatcher::commit_scan_when_last() {
  // Not while paused (the poll stops then), nor twice. The uploads count
  // as done when each one left waits only for this commit: the last
  // stored batch of a first sync is committed on the next turn, not on the
  // poll's next whole second.
  if (!commit_retry || halted || !queue_timer.is_running() ||
      commit_soon_timer.is_running() || !at_rest_but_uploads())
    return;
  const uint32_t uploads = links().upload_file_count();
  if (uploads != 0 && uploads != links().upload_count_in_state(kUploadStored))
    return;
  commit_soon_timer.start(FROM_HERE_NAMED("sync_dispatcher::commit_soon"), 0,
                          [this] { check_commit(); });
}

bool sync_dispatcher::idle_test_applies(bool capacity_exhausted,
                                        bool disk_full) const {
  return network_ok && !signed_out && sync_started && !paused &&
         scan_complete && !capacity_exhausted && !disk_full;
}

void sync_dispatcher::report_on_rest() {
  if (reported_idle_ || !status_timer.is_running() ||
      !idle_test_applies(links().upload_capacity_exhausted(),
                         links().download_disk_full()))
    return;
  if (is_sync_idle())
    BuildStatusJson();
  else
    commit_scan_when_last();
}

void sync_dispatcher::BuildStatusJson() {
  status_inputs in;
  in.version_line = version_line();
  in.network_ok = network_ok;
  in.signed_out = signed_out;
  in.sync_started = sync_started;
  in.paused = paused;
  in.scan_complete = scan_complete;
  in.get_tree_in_flight = get_tree_in_flight;
  in.first_listing_pending = first_listing_pending != 0;
  in.unreachable_retry_s = unreachable_retry_seconds();
  in.pending_changes = deferred_changes.size();
  dispatcher_links& l = links();
  in.download_files = l.download_file_count();
  in.download_bytes_left = l.download_bytes_left();
  in.download_speed = l.download_speed();
  in.download_blocked = l.download_blocked_count();
  in.disk_full = l.download_disk_full();
  in.upload_files = l.upload_file_count();
  in.upload_bytes_left = l.upload_bytes_left();
  in.upload_speed = l.upload_speed();
  in.upload_in_state_32 = l.upload_count_in_state(32);
  in.capacity_exhausted = l.upload_capacity_exhausted();
  in.hash_queued = l.hash_queued_count();
  in.hash_bytes_left = l.hash_bytes_left();
  in.unsyncable = l.unsyncable_count();
  in.unreadable_folders = l.unreadable_folder_count();
  // The time left is said once transfers have moved for a few seconds.
  const bool moving = (in.download_files && in.download_speed > 0) ||
                      (in.upload_files && in.upload_speed > 0);
  const uint32_t tick = platform::tick_count();
  if (!moving)
    transfers_moving_since_.reset();
  else if (!transfers_moving_since_)
    transfers_moving_since_ = tick;
  in.transfer_rates_settled =
      transfers_moving_since_ &&
      tick - *transfers_moving_since_ >= kEstimateAfterMs;
  // The idle test is asked only where the report reaches it.
  if (idle_test_applies(in.capacity_exhausted, in.disk_full)) {
    in.idle = is_sync_idle();
    if (!in.idle)
      commit_scan_when_last();
  }
  // A sync at rest gives back what its work freed: after a large first sync
  // the allocator would otherwise keep several times the memory the engine
  // still uses, for as long as it runs. Once on coming to rest, then once a
  // minute while it lasts: work done between two reports (an update that
  // lists only what the folder holds) never shows as busy.
  // Once the start's first listing is in the journal, a download stopped by
  // the last quit whose cloud file went or changed meanwhile has nothing
  // to continue: its side files go, even while other downloads stay queued
  // for long (waiting for room, or hanging).
  if (sync_started && !first_listing_pending && !ended_downloads_cleaned_) {
    ended_downloads_cleaned_ = true;
    links().clean_ended_downloads();
  }
  // Given back once this run's report is handed on (below): the client
  // hears of the rest without waiting for the allocator.
  bool release_due = false;
  if (in.idle) {
    // Nothing is queued: a partial file in the block cache (of a download
    // stopped before a restart, whose cloud file went meanwhile) would
    // otherwise stay for good.
    if (!reported_idle_)
      links().clean_download_cache();
    const uint32_t now = platform::tick_count();
    if ((!reported_idle_ || now - last_release_tick_ >= kRestReleasePeriodMs) &&
        release_free_memory_) {
      release_due = true;
      last_release_tick_ = now;
    }
  }
  reported_idle_ = in.idle;
  struct release_after_report {
    const std::function<void()>& release;
    bool due;
    ~release_after_report() {
      if (due)
        release();
    }
  } release_after{release_free_memory_, release_due};

  const status_report r =
      build_status_report(in, [this](uint32_t id) { return text(id); });
  publish_sync_file_list(platform::utf8_to_utf16(r.speed_json));
  pace_status_timer(in, r);

  // The status timer's runs are measured at the instants they were due: the
  // timer keeps to its schedule, and a run that came a little late must not
  // hold the next pair back a whole period.
  const uint32_t now = platform::tick_count();
  const uint32_t late =
      status_timer_run_
          ? now - static_cast<uint32_t>(status_timer.last_due_ms())
          : 0;
  const uint32_t since = now - last_status_event_tick;
  if (since < late || since - late < kStatusEventGapMs) {
    // Held back by the pair's gap: a report that tells something new goes
    // when the gap ends, not on a later run of the status timer (up to a
    // second later while the report rests).
    if (last_status_said_ != last_status_sent_ && status_timer.is_running() &&
        !status_gap_timer.is_running()) {
      const uint32_t wait =
          since < late ? kStatusEventGapMs : kStatusEventGapMs - (since - late);
      status_gap_timer.start(FROM_HERE_NAMED("sync_dispatcher::status_gap"),
                             wait, [this] { BuildStatusJson(); });
    }
    return;
  }
  status_gap_timer.stop();
  last_status_event_tick = now - late;
  last_status_sent_ = last_status_said_;
  if (!facade_)
    return;
  facade_->Fire_OnSyncStatusChanged(r.login_flag, r.state_code, r.tooltip);
  facade_->Fire_OnUpdateInfoChanged(
      r.transfer_flag, r.panel, platform::utf8_to_utf16(r.status_json),
      static_cast<int32_t>(account.email_activated),
      static_cast<int32_t>(account.phone_activated));
}

void sync_dispatcher::pace_status_timer(const status_inputs& in,
                                        const status_report& r) {
  // Everything the client is handed, the list of transfers aside (empty
  // with nothing in transfer).
  std::string said = std::to_string(r.login_flag) + ' ' +
                     std::to_string(r.state_code) + ' ' +
                     std::to_string(r.transfer_flag) + ' ' +
                     std::to_string(account.email_activated) + ' ' +
                     std::to_string(account.phone_activated) + '\n';
  said += platform::utf16_to_utf8(r.tooltip) + '\n';
  said += platform::utf16_to_utf8(r.panel) + '\n';
  said += r.status_json + '\n' + r.speed_json;
  // Compared with what the client was last handed, not with the last run:
  // a report the pair's 500 ms held back goes on the next quarter-second
  // run, and only then does the report rest.
  const bool at_rest = in.download_files == 0 && in.upload_files == 0 &&
                       in.hash_queued == 0 && in.pending_changes == 0 &&
                       said == last_status_sent_;
  last_status_said_ = std::move(said);
  const uint32_t period = at_rest ? kStatusRestPeriodMs : kStatusPeriodMs;
  if (period == status_period_ms_ || !status_timer.is_running())
    return;
  // Restarted on the sync thread's grid: a resting report falls due on its
  // whole seconds, a busy one on the next quarter second.
  status_period_ms_ = period;
  status_timer.start(FROM_HERE_NAMED("sync_dispatcher::status_timer"), period,
                     [this] {
                       status_timer_run_ = true;
                       BuildStatusJson();
                       status_timer_run_ = false;
                     });
}

void sync_dispatcher::report_signed_out(int32_t code) {
  signed_out = 1;
  BuildStatusJson();
  if (facade_)
    facade_->Fire_OnLoginStatusChanged(code, version_line() + text(13631), 0,
                                       -1);
}

// --- Transfer panel ---

void sync_dispatcher::publish_sync_file_list(std::u16string text) {
  if (!running)
    return;
  sync_file_list.clear();
  if (!paused && network_ok && sync_started) {
    const uint32_t d = links().download_file_count();
    const uint32_t u = links().upload_file_count();
    uint32_t downloads = kPanelPlaces;
    uint32_t uploads = kPanelPlaces;
    if (d >= kPanelPlaces && u < kPanelPlaces) {
      downloads = 2 * kPanelPlaces - u;
      uploads = u;
    } else if (d < kPanelPlaces && u >= kPanelPlaces) {
      downloads = d;
      uploads = 2 * kPanelPlaces - d;
    }
    links().add_download_items(&sync_file_list, downloads);
    links().add_upload_items(&sync_file_list, uploads);
  }
  store_sync_file_list(sync_file_list, std::move(text));
}

void sync_dispatcher::store_sync_file_list(const sync_file_map& list,
                                           std::u16string text) {
  std::vector<SyncFileDetails> files;
  files.reserve(list.size());
  for (const auto& [key, item] : list)
    files.push_back(item);
  std::lock_guard<std::mutex> hold(published_lock_);
  published_files_ = std::move(files);
  published_text_ = std::move(text);
}

void sync_dispatcher::copy_sync_file_list(std::vector<SyncFileDetails>* files,
                                          std::u16string* text) {
  std::lock_guard<std::mutex> hold(published_lock_);
  *files = published_files_;
  *text = published_text_;
}

// --- Usage statistics ---

void sync_dispatcher::post_statistics_record(ct_data& record) {
  if (!record.reportable())
    return;
  // Event reports come from any thread: the user id is read from the shared
  // account record, not from the sync thread's copy.
  record.add_text("userid", user_id_text());
  links().post_statistics_record(std::make_unique<ct_data>(record));
}

void sync_dispatcher::collect_statistics(const std::string& source) {
  ct_data record;
  if (!links().fill_statistics(source, &record))
    return;
  links().reset_statistics(source);
  post_statistics_record(record);
}

void sync_dispatcher::report_login_statistics() {
  ct_data record;
  record.set_name("login_st");
  record.add_text("Channel", read_channel_from_registry());
  post_statistics_record(record);
}

void sync_dispatcher::report_transfer_statistics(int32_t) {
  for (const char* source : {"login01", "update01", "commit01", "upinsec01"})
    collect_statistics(source);
}

void sync_dispatcher::report_download_statistics(int32_t) {
  collect_statistics("download01");
}

void sync_dispatcher::report_rate_statistics() {
  collect_statistics("uprate01");
  collect_statistics("dlrate01");
}

void sync_dispatcher::report_usb_statistics() {
  collect_statistics("statistic_usbadd");
}

void sync_dispatcher::on_statistics_timer() {
  report_transfer_statistics(2);
  report_download_statistics(2);
  report_rate_statistics();
}

void sync_dispatcher::on_speed_sample_timer() {
  sample_upload_speed(0);
  sample_download_speed(0);
}

void sync_dispatcher::sample_upload_speed(int32_t) {
  if (paused || !sync_started)
    return;
  if (links().large_upload_running())
    links().add_upload_speed_sample(links().upload_speed());
}

void sync_dispatcher::sample_download_speed(int32_t) {
  if (paused || !sync_started)
    return;
  if (links().large_download_running())
    links().add_download_speed_sample(links().download_speed());
}

void sync_dispatcher::post_event(const char* event) {
  ct_data record;
  record.set_event(event);
  post_statistics_record(record);
}

void sync_dispatcher::report_event_e1117() {
  post_event("E1117");
}

void sync_dispatcher::report_event_e1133() {
  post_event("E1133");
}

void sync_dispatcher::report_event_e1123() {
  if (daily_event_gate::GetInstance()->ask(1))
    post_event("E1123");
}

void sync_dispatcher::report_event_e1124() {
  if (daily_event_gate::GetInstance()->ask(2))
    post_event("E1124");
}

void sync_dispatcher::report_event_e1125() {
  if (daily_event_gate::GetInstance()->ask(3))
    post_event("E1125");
}

void sync_dispatcher::report_login_result(int32_t kind) {
  ct_data record;
  if (kind >= 0 && kind <= 2)
    record.add_text_pair("P110", "V104" + std::to_string(5 + kind));
  record.set_event("E1126");
  post_statistics_record(record);
}

void sync_dispatcher::report_share_statistics() {
  ct_data record;
  record.set_name("zembra_share_st");
  record.add_text("userid", user_id_text());
  record.add_text("zembra_share_set_up_group", "");
  post_statistics_record(record);
}

void sync_dispatcher::report_client_statistics(ct_data& record,
                                               bool run_sweep) {
  record.add_text("userid", user_id_text());
  post_statistics_record(record);
  if (!run_sweep)
    return;
  report_transfer_statistics(3);
  report_download_statistics(3);
  report_rate_statistics();
  report_usb_statistics();
}

}  // namespace engine
