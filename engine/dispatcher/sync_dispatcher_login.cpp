// The dispatcher's sign-in results and the steps that bring the sync up
// after a successful sign-in: the client's completion of the login, the
// start of the sync for the local folder, the end of the first walk,
// resuming, the connectivity result and the account details.
#include <ctime>

#include "engine/core/worker_threads.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/facade/CPlexa.h"
#include "platform/config/service_ini.h"
#include "platform/time/tick.h"

namespace engine {

namespace {

// The result codes of a sign-in reply that carry work of their own.
constexpr uint16_t kLoginOk = 0;
constexpr uint16_t kLoginHalt = 10223;
constexpr uint16_t kLoginActivate = 10232;
constexpr uint16_t kLoginMerge = 10233;
constexpr uint16_t kLoginAdjust = 10234;
constexpr uint16_t kLoginAdjustToo = 10235;

// The token service's error codes that ask for a captcha.
constexpr int32_t kCaptchaNeeded = 20014;
constexpr int32_t kCaptchaWrong = 40010;
// A failed token request whose `info` holds the service's error code.
constexpr int32_t kServiceAnswered = 20;

constexpr uint32_t kFlagPeriodMs = 3000;
constexpr uint32_t kSpeedPeriodMs = 2000;
constexpr uint32_t kQueuePeriodMs = 1000;

}  // namespace

// Searches for `prefix` at any position, not just at the start, and erases the first match alone:
// with prefix P, `P/x?next=P` becomes `/x?next=P`. An empty prefix, or one that does not occur,
// returns the URL unchanged.
std::string sync_dispatcher::strip_captcha_prefix(const std::string& url,
                                                  const std::string& prefix) {
  if (prefix.empty())
    return url;
  const size_t at = url.find(prefix);
  if (at == std::string::npos)
    return url;
  std::string out = url;
  out.erase(at, prefix.size());
  return out;
}

// Keeps the reply first, then branches on its result code. It does not clear `signed_out`; that
// waits for `wake_login`, which reads the session token and space figures saved here. An unlisted
// code gets no work of its own, but its reply is still stored and the state published.
void sync_dispatcher::notify_login_by_token_success(
    const login_by_token_reply& reply) {
  login_in_flight = false;
  login_pending = false;
  login_reply = reply.fields;
  last_login_reply.result = reply.result;
  last_login_reply.fields = reply.fields;
  last_login_reply.account_id = reply.account_id;
  last_login_reply.total_space = reply.total_space;
  last_login_reply.used_space = reply.used_space;
  last_login_reply.trailing_value = reply.trailing_value;
  // A second reply leaves a running timer alone, so repeated sign-ins do not push its next tick
  // back.
  if (!flag_timer.is_running())
    flag_timer.start(FROM_HERE_NAMED("sync_dispatcher::flag_timer"),
                     kFlagPeriodMs, [this] { timer_flag = true; });
  switch (reply.result) {
    case kLoginOk:
      // Just the dispatcher's own `account` gets the session here. The process-wide record still
      // holds the earlier one until `wake_login` stores it.
      account.session_id = reply.fields.session_token;
      session_hold = 0;
      links().post_account_details(reply.account_id);
      break;
    case kLoginHalt:
      halt();
      break;
    case kLoginActivate: {
      const uint64_t value = reply.trailing_value;
      // `value` is captured by copy because `reply` is the caller's object and may be gone when
      // the task runs.
      sync_thread::PostTask(
          FROM_HERE_NAMED("sync_dispatcher::notify_login_by_token_success"),
          [this, value] { notify_send_account_active(value); });
      break;
    }
    case kLoginMerge:
      sync_thread::PostTask(
          FROM_HERE_NAMED("sync_dispatcher::notify_login_by_token_success"),
          [this, accounts = reply.accounts]() mutable {
            notify_send_merge_info(std::move(accounts));
          });
      break;
    case kLoginAdjust:
    case kLoginAdjustToo: {
      // The order matters: the session goes into the process-wide record first, then the record is
      // read back into `account`. Read back first, `account` would keep the earlier session.
      update_account_info([&](account_info& a) {
        a.session_id = reply.fields.session_token;
      });
      get_account_info(&account);
      session_hold = 0;
      const uint64_t value = reply.trailing_value;
      const uint64_t id = static_cast<uint64_t>(reply.account_id);
      sync_thread::PostTask(
          FROM_HERE_NAMED("sync_dispatcher::notify_login_by_token_success"),
          [this, accounts = reply.accounts, value, id]() mutable {
            notify_adjust_account_info(std::move(accounts), value, id);
          });
      break;
    }
    default:
      break;
  }
  publish_login_state();
}

// Code 2 is reported as status 2 directly, because `map_server_error` has no entry for it and
// would return 1. Code 13 shows the two scales apart: the login result is 2, the signed-out status
// is 5.
void sync_dispatcher::notify_login_failed(int32_t code) {
  session_hold = 1;
  report_login_result(code == 2 || code == 13 ? 2 : 1);
  login_in_flight = false;
  login_pending = false;
  report_signed_out(code == 2 ? 2 : map_server_error(code));
  publish_login_state();
}

void sync_dispatcher::notify_active_site_failed(int32_t code) {
  active_site_in_flight = false;
  active_site_pending = false;
  report_signed_out(map_server_error(code));
  publish_login_state();
}

void sync_dispatcher::notify_merge_account_failed(int32_t code) {
  merge_in_flight = false;
  merge_pending = false;
  report_signed_out(map_server_error(code));
  publish_login_state();
}

// A captcha demand becomes a captcha request and leaves the signed-out status unreported; other
// failures are mapped and reported. `info` may be null: with kind 20 the error then counts as 0,
// which the table turns into status 1.
void sync_dispatcher::notify_access_token_failed(
    int32_t kind,
    std::unique_ptr<access_token_failure> info) {
  links().clear_token_request_busy();
  int32_t outcome = 0;
  const int32_t error = info ? info->error_code : 0;
  if (kind == kServiceAnswered && info &&
      (error == kCaptchaNeeded || error == kCaptchaWrong)) {
    links().post_captcha_request(
        strip_captcha_prefix(
            info->captcha_url,
            platform::service_ini_value("web", "captcha_url_prefix", "")),
        error);
  } else {
    // With kind 20 the service's own code is the failure; with another kind the kind itself is.
    // Kind 13 thus gives status 5 whatever `info` holds, and kind 20 with error 40008 gives 11.
    const int32_t failure = kind == kServiceAnswered ? error : kind;
    const int32_t status = map_server_error(failure);
    report_signed_out(status);
    outcome = status == 2 || status == 13 ? 2 : 0;
  }
  report_login_result(outcome);
  info.reset();
  links().post_token_applied();
  publish_login_state();
}

void sync_dispatcher::wake_login() {
  ++login_count;
  login_duration = platform::tick_count() - login_start_tick;
  signed_out = 0;
  report_login_statistics();
  report_transfer_statistics(login_count == 1 ? 0 : 1);
  links().store_login_time(static_cast<int64_t>(std::time(nullptr)));

  // Session and space go into the process-wide record, which is then copied back, so the lines
  // below find the stored user name and refresh token in `account` together with the new session.
  update_account_info([&](account_info& a) {
    a.session_id = login_reply.session_token;
    a.used_space = last_login_reply.used_space;
    a.total_space = last_login_reply.total_space;
  });
  get_account_info(&account);
  if (pref_db_ok)
    links().store_login_values(account.user_name, account.refresh_token,
                               last_login_reply.account_id, account.session_id);
  notify_net_disk_status_changed(account.total_space, account.used_space,
                                 false);
  BuildStatusJson();

  start_status_timer();
  // `resume_sync` clears `paused`, so calling it here regardless would undo a pause. The downloads
  // and uploads below are started in either case.
  if (!paused)
    resume_sync();
  links().start_downloads();
  links().start_uploads();
  notify_login_done(1);
  links().post_folder(0, config_path);
  links().post_account_refresh();
  publish_login_state();
}

void sync_dispatcher::start_status_timer() {
  if (status_timer.is_running())
    return;
  status_period_ms_ = kStatusPeriodMs;
  status_timer.start(FROM_HERE_NAMED("sync_dispatcher::status_timer"),
                     status_period_ms_, [this] {
                       // True just during this call, marking it as the timer's own; direct calls
                       // of `BuildStatusJson` run with it false.
                       status_timer_run_ = true;
                       BuildStatusJson();
                       status_timer_run_ = false;
                     });
}

// Does nothing once `sync_started` is set. With no stored root, or an empty one, it returns before
// changing anything, so a later call can try again.
void sync_dispatcher::start_file_ctrl() {
  if (sync_started)
    return;
  std::u16string root;
  if (!links().read_sync_root(&root) || root.empty())
    return;
  sync_root = root;
  links().prepare_sync_root(sync_root);
  links().post_folder(1, sync_root);
  links().share_sync_root(sync_root);
  if (!paused)
    resume_sync();
  links().start_downloads();
  links().start_uploads();
  links().send_ping();

  // A ping went out just above, so this timer is restarted to count a full period from it. The two
  // timers below keep running if they already do.
  ping_timer.stop();
  ping_timer.start(FROM_HERE_NAMED("sync_dispatcher::ping_timer"),
                   ping_period_ms(), [this] { links().send_ping(); });
  if (!stat_timer.is_running())
    stat_timer.start(FROM_HERE_NAMED("sync_dispatcher::stat_timer"),
                     stat_period_ms(), [this] { on_statistics_timer(); });
  if (!speed_timer.is_running())
    speed_timer.start(FROM_HERE_NAMED("sync_dispatcher::speed_timer"),
                      kSpeedPeriodMs, [this] { on_speed_sample_timer(); });
  sync_started = true;
  reserved_folders_told.clear();
  BuildStatusJson();
  // Unlike `sync_started`, this flag is not reset for another start of the sync, so the message
  // goes once.
  if (!first_start_reported) {
    first_start_reported = true;
    links().post_first_sync_start();
  }
  publish_login_state();
}

void sync_dispatcher::notify_is_sel_sync() {
  scan_complete = true;
  links().set_lan_ready();
  links().send_ping();
  BuildStatusJson();
  if (!queue_timer.is_running())
    queue_timer.start(FROM_HERE_NAMED("sync_dispatcher::queue_timer"),
                      kQueuePeriodMs, [this] { poll_queues(); });
  if (!fast_queue_timer.is_running())
    fast_queue_timer.start(FROM_HERE_NAMED("sync_dispatcher::fast_queue"), 1,
                           [this] { poll_pending_paths(); });
  links().resync_cloud_operations();
  // The report above ran before the poll did: a scan that is all the walk
  // left goes now.
  commit_scan_when_last();
  if (facade_)
    facade_->Fire_OnIsSelSync(1);
}

void sync_dispatcher::resume_sync() {
  if (!queue_timer.is_running())
    queue_timer.start(FROM_HERE_NAMED("sync_dispatcher::queue_timer"),
                      kQueuePeriodMs, [this] { poll_queues(); });
  links().resume_hashing();
  links().resume_uploads();
  links().resume_downloads();
  paused = false;
}

// Pings on the change from down to up alone; a repeated `true` sends nothing. The old `network_ok`
// must be tested before it is overwritten.
void sync_dispatcher::set_network_ok(bool ok) {
  if (!network_ok && ok)
    links().send_ping();
  network_ok = ok;
  publish_login_state();
}

// Updates the dispatcher's own `account`, not the process-wide record. The space figures go
// through `notify_net_disk_status_changed`, whose `true` here lets the client hear them, where
// `wake_login` passes `false`.
void sync_dispatcher::set_account_details(uint32_t email_activated,
                                          uint32_t phone_activated,
                                          int64_t user_id,
                                          int64_t total_space,
                                          int64_t used_space) {
  account.email_activated = email_activated;
  account.phone_activated = phone_activated;
  account.user_id = user_id;
  notify_net_disk_status_changed(total_space, used_space, true);
  BuildStatusJson();
}

sync_dispatcher::login_snapshot sync_dispatcher::copy_login_state() const {
  std::lock_guard<std::mutex> hold(login_state_lock_);
  return login_state_;
}

// Builds a snapshot from the live fields, then stores it under the lock, which is held for the
// assignment alone. Call it after changing one of these fields, or `copy_login_state` keeps
// returning the earlier values.
void sync_dispatcher::publish_login_state() {
  login_snapshot s;
  s.signed_out = signed_out;
  s.sync_started = sync_started;
  s.network_ok = network_ok;
  s.used_space = account.used_space;
  s.total_space = account.total_space;
  std::lock_guard<std::mutex> hold(login_state_lock_);
  login_state_ = s;
}

}  // namespace engine
