// The dispatcher's small notices to the client and the request starters
// guarded by their in-progress flags.
#include <string>

#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/facade/CPlexa.h"
#include "engine/records/dispatcher_records.h"
#include "interfaces/plexa.h"
#include "platform/text/utf.h"
#include "platform/time/tick.h"

namespace engine {

namespace {

// One transfer notice per family in this window.
constexpr uint32_t kTipGapMs = 60000;
// The low-space warning: at most once in this window.
constexpr uint32_t kSpaceWarningGapMs = 1800000;
// The folder watcher's notices: one title, a text per kind (60-63).
constexpr uint32_t kWatchNoticeTitle = 15822;
constexpr uint32_t kWatchLimitText = 15823;
constexpr uint32_t kWatchOverflowText = 15824;
constexpr uint32_t kWatchLostText = 15825;
constexpr uint32_t kWatchUnavailableText = 15826;

std::u16string decimal(uint64_t n) {
  return platform::utf8_to_utf16(std::to_string(n));
}

// `/a/b.txt` gives `b.txt`; a path without a slash comes back whole, and one ending in a slash
// gives an empty name.
std::u16string after_last_slash(const std::u16string& path) {
  const size_t cut = path.rfind(u'/');
  return cut == std::u16string::npos ? path : path.substr(cut + 1);
}

std::u16string quoted(const std::u16string& s) {
  return u"\"" + s + u"\"";
}

// Takes the family's turn: false while its last notice is less than a
// minute old (the wrap-around difference of the tick), otherwise moves the
// tick to now.
bool take_turn(uint32_t* last_tick) {
  // The unsigned difference stays right when the tick wraps: with a last tick of 4294967000 and
  // now 59000, it is 296 + 59000 = 59296, still under the 60000 window. A refused turn leaves the
  // tick alone, so refusals do not lengthen the wait.
  const uint32_t now = platform::tick_count();
  if (now - *last_tick < kTipGapMs)
    return false;
  *last_tick = now;
  return true;
}

}  // namespace

// --- Events passed through ---

void sync_dispatcher::notify_file_transfer_completed(
    const std::vector<transfer_result>& files,
    bool upload) {
  if (!facade_)
    return;
  if (upload)
    facade_->Fire_OnFileUploadCompleted(files);
  else
    facade_->Fire_OnFileDownloadCompleted(files);
}

void sync_dispatcher::notify_invalid_file_ignored(const std::u16string& path) {
  if (facade_)
    facade_->Fire_OnInvalidFileIgnored(path);
}

// Raises the directory-tree event with an empty title. The event takes the message before the
// path, the reverse of the parameters here.
void sync_dispatcher::notify_not_synced(int32_t cause,
                                        const std::u16string& local_path,
                                        const std::u16string& message) {
  if (facade_)
    facade_->Fire_OnUserDirectoryTreeChanged(kPlexaNotSyncedNotice, cause,
                                             u"", message, local_path);
}

void sync_dispatcher::notify_rebuild_sharing_icon(const std::u16string& path) {
  if (facade_)
    facade_->Fire_OnRebuildSharingIcon(path);
}

void sync_dispatcher::notify_send_account_active(uint64_t value) {
  // The client gets the 64-bit value as two 32-bit halves, low half first: 7 arrives as (7, 0) and
  // 4294967298 as (2, 1).
  if (facade_)
    facade_->Fire_OnSendAccountActive(static_cast<int32_t>(value & 0xFFFFFFFFu),
                                      static_cast<int32_t>(value >> 32));
}

void sync_dispatcher::notify_activities_update() {
  if (facade_)
    facade_->Fire_NotifyHaveActivitiesUpdate();
}

void sync_dispatcher::notify_quit_after_task_stop(int32_t value) {
  if (facade_)
    facade_->Fire_OnQuitAfterTaskStopOk(value);
}

void sync_dispatcher::update_icon_states(std::vector<std::u16string> paths) {
  links().queue_path_removals(std::move(paths));
}

// Sends the count and the local path as one text joined by a semicolon, such as `3;/home/ann/a`.
void sync_dispatcher::notify_st_count(uint32_t count,
                                      const std::u16string& server_path) {
  std::u16string local;
  links().server_to_local_path(server_path, &local);
  if (facade_)
    facade_->Fire_OnTips(u"st_count", decimal(count) + u";" + local, 0, 17, 0);
}

// Mind the order of the numbers: `kind` comes first here, but `Fire_OnTips` takes the display time
// before the kind.
void sync_dispatcher::PostATip(int32_t kind,
                               const std::u16string& title,
                               const std::u16string& text,
                               int32_t display_ms) {
  if (facade_)
    facade_->Fire_OnTips(title, text, display_ms, kind, 0);
}

void sync_dispatcher::notify_folder_notice(const std::u16string& title,
                                           const std::u16string& message,
                                           const std::u16string& path) {
  if (facade_)
    facade_->Fire_OnUserDirectoryTreeChanged(51, 0, title, message, path);
}

void sync_dispatcher::notify_folder_watch(int32_t kind,
                                          const std::u16string& folder) {
  // Kinds other than 60, 61 and 62 fall through to the unavailable text. The event itself still
  // carries the kind as given.
  const uint32_t message = kind == 60   ? kWatchLimitText
                           : kind == 61 ? kWatchOverflowText
                           : kind == 62 ? kWatchLostText
                                        : kWatchUnavailableText;
  if (facade_)
    facade_->Fire_OnUserDirectoryTreeChanged(kind, 0, text(kWatchNoticeTitle),
                                             text(message), folder);
}

// With `flag` set the request is posted and no result is raised here. Without it nothing is sent,
// and the client is told -1 for this handle at once.
void sync_dispatcher::close_share_single_file_external(
    const std::string& link_id,
    int32_t link_handle,
    bool flag) {
  if (flag) {
    links().post_close_share_link(account.session_id, link_id, link_handle);
    return;
  }
  if (facade_)
    facade_->Fire_OnCloseShareSingleFileExternalResult(link_handle, -1);
}

// --- Transfer notices ---

void sync_dispatcher::notify_download_batch_done(
    const std::u16string& server_path,
    uint32_t count,
    uint8_t mode,
    const std::u16string& folder_path) {
  // The mode and folder are stored before a notice is chosen because both notice methods read them
  // from the members. They are stored even when the one-minute window then suppresses the notice.
  // A count of 0 takes the branch for many.
  std::u16string local;
  links().server_to_local_path(server_path, &local);
  download_tip_mode = mode;
  download_tip_folder = folder_path;
  if (count == 1)
    show_download_notice_one(local);
  else
    show_download_notice_many(local, count);
}

// Shares its tick with `show_download_notice_many`, so a notice for one file also holds back one
// for many during the minute, and the other way round. Uploads have a tick of their own.
void sync_dispatcher::show_download_notice_one(const std::u16string& path) {
  if (!take_turn(&last_download_tip_tick))
    return;
  // Mode 2 announces the folder in place of the file: its name, its path and event kind 50 instead
  // of 2.
  const bool folder = download_tip_mode == 2;
  const std::u16string& shown = folder ? download_tip_folder : path;
  const std::u16string name = after_last_slash(shown);
  const std::u16string title = name + text(10076);
  const std::u16string message =
      quoted(name) + text(folder ? 15807 : 10078) + text(10079);
  if (facade_)
    facade_->Fire_OnUserDirectoryTreeChanged(folder ? 50 : 2, 0, title, message,
                                             shown);
}

void sync_dispatcher::show_download_notice_many(const std::u16string& path,
                                                uint32_t count) {
  if (!take_turn(&last_download_tip_tick))
    return;
  const std::u16string title = decimal(count) + text(10820);
  // In mode 2 the title still gives the count while the message names the folder, with the same
  // kind 50 as the notice for one.
  if (download_tip_mode == 2) {
    const std::u16string message =
        quoted(after_last_slash(download_tip_folder)) + text(15807) +
        text(10079);
    if (facade_)
      facade_->Fire_OnUserDirectoryTreeChanged(50, 0, title, message,
                                               download_tip_folder);
    return;
  }
  const std::u16string message = decimal(count) + text(10080) + text(10079);
  if (facade_)
    facade_->Fire_OnUserDirectoryTreeChanged(3, 0, title, message, path);
}

void sync_dispatcher::show_upload_notice_one(const std::u16string& path) {
  if (!take_turn(&last_upload_tip_tick))
    return;
  // A bare name has no folder to show it in.
  if (path.find(u'/') == std::u16string::npos)
    return;
  const std::u16string name = after_last_slash(path);
  if (facade_)
    facade_->Fire_OnUserDirectoryTreeChanged(4, 0, name + text(10821),
                                             quoted(name) + text(10082), path);
}

void sync_dispatcher::show_upload_notice_many(uint32_t count) {
  if (!take_turn(&last_upload_tip_tick))
    return;
  if (facade_)
    facade_->Fire_OnUserDirectoryTreeChanged(
        5, 0, decimal(count) + text(10822),
        text(10004) + decimal(count) + text(10091), u"");
}

void sync_dispatcher::show_count_notice(uint32_t count) {
  if (facade_)
    facade_->Fire_OnUserDirectoryTreeChanged(
        8, 0, text(11002), text(10138) + decimal(count) + text(10139), u"");
}

void sync_dispatcher::show_path_notice(const std::u16string& path) {
  if (facade_)
    facade_->Fire_OnUserDirectoryTreeChanged(
        9, 0, text(11003), text(10140) + path + text(10141), path);
}

// --- Requests ---
// A start the handler refuses sends nothing, so no result would ever clear
// the flag: it is cleared at once and the next start may try again.

void sync_dispatcher::login_by_token() {
  // One sign-in at a time: a call while one is pending is dropped. Once a request has started, the
  // flag comes down in `notify_login_by_token_success` or `notify_login_failed`, so one of them
  // must be called for each started request.
  if (login_pending)
    return;
  login_pending = true;
  if (!links().start_login_by_token(account.access_token, login_value))
    login_pending = false;
}

// Works like `login_by_token`, with a flag of its own that `notify_active_site_success` or
// `notify_active_site_failed` clears.
void sync_dispatcher::active_site(uint64_t argument) {
  if (active_site_pending)
    return;
  active_site_pending = true;
  if (!links().start_active_site(argument))
    active_site_pending = false;
}

// The flag is cleared by `notify_merge_account_result` or `notify_merge_account_failed`. It is
// separate from the sign-in's, so a merge may start while a sign-in is pending.
void sync_dispatcher::merge_account(uint64_t first_account,
                                    uint64_t second_account) {
  if (merge_pending)
    return;
  merge_pending = true;
  if (!links().start_merge_account(first_account, second_account))
    merge_pending = false;
}

void sync_dispatcher::adjust_merge_account(const std::string& access_token,
                                           uint64_t account_id,
                                           uint8_t flag) {
  if (adjust_merge_pending)
    return;
  adjust_merge_pending = true;
  // Reads the process-wide record first, so the request carries the session stored there, which
  // may differ from the one `account` held until now.
  get_account_info(&account);
  if (!links().start_adjust_merge_account(account_id, access_token,
                                          account.session_id, flag))
    adjust_merge_pending = false;
}

void sync_dispatcher::verify_account(const std::string& user_name,
                                     const std::string& password,
                                     const std::string& captcha,
                                     std::unique_ptr<login_extra> device,
                                     uint64_t value,
                                     uint8_t store_user_name) {
  // Only the exact value 1 stores the name, and it does so before the verification has answered.
  // Other values store nothing but still travel in `request->flag`.
  if (store_user_name == 1) {
    update_account_info([&](account_info& shared) {
      shared.user_name = user_name;
    });
  }
  auto request = std::make_unique<verify_account_request>();
  request->user_name = user_name;
  request->password = password;
  request->captcha = captcha;
  request->value = value;
  request->flag = store_user_name;
  links().post_verify_account(std::move(request), std::move(device));
}

// Whatever the result, an adjustment request follows unless one is already pending. On success the
// tokens are stored process-wide and the account id is built from `b` and `a`; otherwise the id
// comes from the last login reply and the result is passed as the flag.
void sync_dispatcher::notify_verify_account_result(
    std::unique_ptr<access_token_record> record,
    uint32_t a,
    uint32_t b,
    uint8_t result) {
  links().clear_verify_busy();
  // A failure may come without tokens; the adjustment still reports it.
  const std::string token = record ? record->access_token : std::string();
  if (result == 1) {
    // Inside this lambda `a` is the shared record and hides the parameter `a`, which is used again
    // as a number below. A null record stores empty tokens.
    update_account_info([&](account_info& a) {
      a.access_token = record ? record->access_token : std::string();
      a.refresh_token = record ? record->refresh_token : std::string();
    });
    get_account_info(&account);
    // `b` is the high half and `a` the low one: a = 5 and b = 1 give 4294967301. The widening cast
    // must come before the shift, as shifting a 32-bit value by 32 is undefined.
    adjust_merge_account(token, (static_cast<uint64_t>(b) << 32) | a, 1);
  } else {
    adjust_merge_account(token, login_reply.further_value, result);
  }
  record.reset();
  links().post_release_verify_handler();
}

// One reply is taken per pending request: the flag is cleared before the reply is passed on, so a
// second one is dropped. A kind other than 0 or 1 also uses up the flag but goes nowhere.
void sync_dispatcher::forward_cloud_reply(int32_t code,
                                          const cloud_reply& reply) {
  if (!cloud_reply_pending)
    return;
  cloud_reply_pending = false;
  if (reply.kind == 0)
    links().cloud_reply_first(code, reply, true, true);
  else if (reply.kind == 1)
    links().cloud_reply_second(code, reply, true);
}

int32_t sync_dispatcher::forward_cloud_reply_2(int32_t code,
                                               const cloud_reply& reply) {
  return links().cloud_reply_third(code, reply, true);
}

uint8_t sync_dispatcher::get_path_state(const std::u16string& relative_path) {
  return links().path_state(relative_path);
}

// Opening the service or a merge ends a log-in that was answered 10232 or
// 10233: the reply carries the session and the account it signs in, as a
// log-in answered 0 does. That log-in never asked for the account details,
// so the account record may have no id yet: the reply's is taken (else the
// record's, else the log-in's), kept where the sign-in's completion
// (`wake_login`) reads it.
int64_t sync_dispatcher::take_signed_in_reply(const login_reply_fields& reply) {
  account.session_id = reply.session_token;
  login_reply = reply;
  session_hold = 0;
  int64_t id = reply.account_id;
  // For example, a reply with id 0 and a record with id 0 fall back to a log-in id of 77, while a
  // record id of 99 would win over it.
  if (id == 0)
    id = account.user_id != 0 ? account.user_id : last_login_reply.account_id;
  last_login_reply.account_id = id;
  return id;
}

void sync_dispatcher::notify_active_site_success(
    const login_reply_fields& reply) {
  active_site_in_flight = false;
  active_site_pending = false;
  // The argument is evaluated first, so the reply's session and id are already in place when the
  // details are asked for.
  links().post_account_details(take_signed_in_reply(reply));
  publish_login_state();
}

void sync_dispatcher::notify_merge_account_result(
    const login_reply_fields& reply) {
  merge_in_flight = false;
  merge_pending = false;
  const int64_t id = take_signed_in_reply(reply);
  publish_login_state();
  if (facade_)
    facade_->Fire_OnMergeAccountResult(0, id);
}

void sync_dispatcher::notify_adjust_account_result(
    const login_reply_fields& reply,
    int32_t result,
    int32_t value) {
  // Clearing the flag lets the next `adjust_merge_account` through. The new session is kept in the
  // dispatcher's own fields; the process-wide record is not written here.
  adjust_merge_pending = false;
  account.session_id = reply.session_token;
  login_reply = reply;
  if (facade_)
    facade_->Fire_OnAdjustAccountResult(result, account.user_id, value);
}

void sync_dispatcher::notify_adjust_account_failed(int32_t result,
                                                   int64_t user_id,
                                                   int32_t value) {
  adjust_merge_pending = false;
  if (facade_)
    facade_->Fire_OnAdjustAccountResult(result, user_id, value);
}

// --- Get-tree requests ---

bool sync_dispatcher::request_tree_listing(const std::u16string& path) {
  // The return value is true in every case and says nothing about the listing itself, which is not
  // waited for.
  links().enqueue_tree_request(account.session_id, path, 0, 2, 1, 0);
  return true;
}

bool sync_dispatcher::request_tree_refresh(const std::u16string& path) {
  links().enqueue_tree_request(account.session_id, path, 2, 3, 1, 0);
  return true;
}

bool sync_dispatcher::request_tree_with_options(const std::u16string& path,
                                                uint8_t depth_code,
                                                uint8_t option_first,
                                                uint8_t option_second) {
  links().enqueue_tree_request(account.session_id, path, depth_code, 1,
                               option_first, option_second);
  return true;
}

void sync_dispatcher::stop_tree_requests() {
  links().cancel_tree_requests();
  get_tree_in_flight = false;
}

// One redownload listing at a time: false means an earlier one is still busy and nothing was
// queued. `cancel_redownload_tree` frees the way again.
bool sync_dispatcher::request_redownload_tree(const std::u16string& path,
                                              uint8_t request_byte) {
  if (selsync_tree_busy)
    return false;
  selsync_tree_busy = true;
  listing_request_pending = true;
  links().enqueue_tree_request(account.session_id, path, request_byte, 0, 1,
                               0);
  return true;
}

void sync_dispatcher::cancel_redownload_tree() {
  // The check matters because `cancel_tree_requests` takes no path: without it, a call with no
  // redownload under way could cancel tree requests queued for other purposes.
  if (!selsync_tree_busy)
    return;
  links().cancel_tree_requests();
  selsync_tree_busy = false;
  listing_request_pending = false;
}

void sync_dispatcher::request_download_tree(const std::u16string& path,
                                            uint8_t request_byte,
                                            const std::u16string& target,
                                            uint8_t open_after,
                                            uint8_t is_dir) {
  links().enqueue_download_tree(account.session_id, path, request_byte, target,
                                open_after, is_dir);
}

// --- Accessors ---

int32_t sync_dispatcher::map_server_error(int32_t type) {
  switch (type) {
    case 13:
      return 5;
    case 14:
      return 2;
    case 21:
      return 12;
    case 22:
      return 13;
    case 20002:
    case 40012:
    case 40013:
      return 7;
    case 40008:
      return 11;
    case 40014:
      return 10;
    case 40024:
      return 14;
    // Takes in the unlisted codes, 0 and 2 among them, which is why `notify_login_failed` handles
    // 2 before asking the table.
    default:
      return 1;
  }
}

// The window is 1800000 ms, or 30 minutes, and exactly that age already counts as due. Asking does
// not restart it; `touch_space_warning` does, and must be called when a warning is shown, or the
// next check finds it due again.
bool sync_dispatcher::space_warning_due() const {
  return platform::tick_count() - last_space_warning_tick >= kSpaceWarningGapMs;
}

void sync_dispatcher::touch_space_warning() {
  last_space_warning_tick = platform::tick_count();
}

}  // namespace engine
