// sync_dispatcher: the engine's conductor. One object per process that lives
// on the sync thread: it holds the signed-in account, the phase of the sync,
// the queues of paths waiting for work and the engine's periodic timers, and
// raises every engine event through the engine object (`facade`).
//
//   sync_dispatcher* d = sync_dispatcher::GetInstance();   // any thread
//   sync_thread::PostTask(FROM_HERE, [d] { d->pause_sync(true); });
//
// The parts it conducts are reached through dispatcher_links (set_links).
//
// While it exists the dispatcher receives the stores' corrupt-database
// reports (report_database_corrupt).
//
// Thread-safety: every member runs on the sync thread, except
// init_history_db, trim_operation_history and refresh_operation_history
// (history thread), GetInstance, notify_db_corrupt and PostATipAsync (any
// thread: they post to the sync thread), copy_recent_files and
// copy_sync_file_list (any thread, under their locks), and the account record,
// which other threads read through get_account_info only.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/core/engine_singleton.h"
#include "engine/dispatcher/commit_index.h"
#include "engine/dispatcher/own_commits.h"
#include "engine/dispatcher/dispatcher_links.h"
#include "engine/dispatcher/status_report.h"
#include "engine/dispatcher/tree_links.h"
#include "engine/records/user_merge_account_info.h"
#include "platform/alloc/allocator.h"
#include "platform/base/timer.h"

struct banner_set;
struct activity_record_set;

namespace engine {

class CPlexa;
class ct_data;
struct file_journal_entry;
struct transfer_result;
struct Access_Token_Info;
struct commit_item;
struct namespace_record;

// The signed-in account. The dispatcher keeps one copy; a second, shared
// with the other threads, is kept process-wide under its own lock.
struct account_info {
  std::string user_name;
  std::string second_text;  // kept and copied; its writer is the protocol
  int64_t user_id = 0;
  std::string session_id;  // bytes; web requests carry it as lower-case hex
  int64_t used_space = 0;
  int64_t total_space = 0;
  std::string access_token;
  std::string refresh_token;
  std::string text_e;  // the e-mail of the account details
  std::string text_f;  // the phone of the account details
  uint32_t value_a = 0;
  uint32_t value_b = 0;
  uint32_t email_activated = 1;
  uint32_t phone_activated = 0;

  // Signs out: every text but the two tokens emptied, the numbers 0. The
  // tokens stay for the next log-in by refresh token.
  void reset();
};

// A token reply's two tokens.
struct access_token_record {
  std::string access_token;
  std::string refresh_token;
};

// The process-wide account record: copied out and stored back whole, under
// its lock (any thread).
void get_account_info(account_info* out);
void set_account_info(const account_info& in);
// Changes some members of the record in place, under its lock: a thread that
// updates a few members must not store back a copy it read earlier, or it
// undoes what another thread stored in between (the session of a sign-in).
void update_account_info(const std::function<void(account_info&)>& change);

// A namespace to list in the next get-tree request.
struct tree_request {
  uint8_t flag = 0;
  uint8_t enabled = 1;
  int32_t version = 0;
  int32_t reserved = 0;
  int64_t namespace_id = 0;
  std::u16string path = u"/";
};

}  // namespace engine

namespace engine {

class sync_dispatcher {
 public:
  static sync_dispatcher* GetInstance() {
    return engine_singleton<sync_dispatcher>::get();
  }

  // The links to the parts (null: the neutral ones). Not owned.
  void set_links(dispatcher_links* links);
  dispatcher_links& links() const;
  // The engine object every event is raised through (null: none).
  void set_facade(CPlexa* facade) { facade_ = facade; }
  // The engine object events are raised through; null before it is set.
  CPlexa* facade() const { return facade_; }

  // --- Timers and queue polling ---

  // Periods of the settings-driven timers, in milliseconds: section "plexa",
  // "ping_timer_setting_timeout" (180000) and "stat_timer_setting_timeout"
  // (900000).
  static uint32_t ping_period_ms();
  static uint32_t stat_period_ms();

  // Queues a download for the queue poll.
  void queue_download(std::u16string path, download_target target);
  // Queues a cloud deletion under an excluded folder for the fast poll; the
  // fast timer runs only while something waits.
  void queue_pending_path(std::u16string path);
  // The 1000 ms poll: the deferred changes, then at most 100 downloads.
  void poll_queues();
  // The 1 ms poll: the pending paths.
  void poll_pending_paths();
  // Stops the seven timers a halt stops.
  void stop_timers();
  void stop_timers_and_transactions();

  // --- Start, stop and set-up ---

  bool start();
  bool stop();
  // The configuration folder and the database folder. The first time this
  // process is given a folder, before anything is opened or written there,
  // the temporary files of atomic writes a killed earlier run left in it
  // are removed.
  bool init_cfg(const std::u16string& path);
  // On the history thread, which owns the history store.
  bool init_history_db(const std::u16string& path);
  bool init_sync_db(const std::u16string& path);
  void login(const std::string& name,
             const std::string& password,
             const std::string& extra_text,
             std::unique_ptr<login_extra> extra);
  void auto_login(const std::string& name, const std::string& refresh_token);
  void start_lan_sync(bool show_tip);
  void poll_lan_value();
  void stop_lan_sync();
  void pause_sync(bool by_user);
  void halt();
  void on_update_command_failed(int32_t code);
  void notify_login_pending();
  // Cancels the outstanding requests of the command handlers.
  void cancel_server_commands();
  // Shows the pending notice (texts 10160 and 10161) once.
  void show_moved_files_notice();
  // Any thread: between start and stop.
  bool is_started() const { return started_.load(); }
  // free_space := total_space - used_space.
  int64_t compute_free_space();
  // On the history thread: keeps the newest 5000 rows once there are more
  // than 10000.
  void trim_operation_history();
  // On the history thread: reloads the newest history rows.
  void refresh_operation_history();
  // On the history thread: fills the client's set (the history store's
  // tagOPERATRION_HISTORY_SET, engine/database/history.h) with the newest
  // history rows (count 0 when there are none or the store is closed), then
  // raises OnGetOperatrionHistory.
  void notify_operation_history(::tagOPERATRION_HISTORY_SET* client_set);
  // Any thread: the recent files, at most recent_files_capacity.
  void copy_recent_files(std::vector<recent_sync_file>* out);

  // --- Corrupt databases and tips ---

  // Any thread: the handling is posted to the sync thread, once per report
  // still waiting there.
  void notify_db_corrupt();
  void DeleteCorruptDatabases();
  // Any thread: raises OnTips(text, detail, 0, kind, 0) on the sync thread.
  void PostATipAsync(int32_t kind, std::u16string text, std::u16string detail);

  // --- Overlay states ---

  // Any thread: queues the overlay state of `entry` for the pipe server
  // (overlay_icon_state.h); nothing for an empty path. `excluded_bits` is
  // added for paths that selective sync keeps off the disk.
  void update_icon_state(const file_journal_entry& entry,
                         uint8_t excluded_bits);
  // Any thread: the state update_icon_state queues, into *state; false for
  // an empty path.
  bool icon_state_of(const file_journal_entry& entry,
                     uint8_t excluded_bits,
                     uint8_t* state);
  // Any thread: queues states icon_state_of gave, in their order, at once.
  void queue_icon_states(
      const std::vector<std::pair<server_path, uint8_t>>& states);

  // --- Status report ---

  void BuildStatusJson();
  // Starts the status report's timer (BuildStatusJson every 250 ms) unless
  // it runs.
  void start_status_timer();
  // The status report's period, and the one it keeps while it rests:
  // nothing in transfer or hashing and the report the same as the last
  // pair sent (the client has it). A resting report runs on the sync
  // thread's whole seconds, which its other timers wake anyway; the first
  // report that differs (or finds work) brings the 250 ms period back.
  static constexpr uint32_t kStatusPeriodMs = 250;
  static constexpr uint32_t kStatusRestPeriodMs = 1000;
  void pace_status_timer(const status_inputs& in, const status_report& r);
  bool is_sync_idle();
  // Whether the report asks is_sync_idle at all: signed in, online, started,
  // not paused, scanned, and neither the cloud's space nor the disk short.
  bool idle_test_applies(bool capacity_exhausted, bool disk_full) const;
  // Runs the report at once when the sync has just come to rest (the last
  // report found it busy, and now nothing waits): called where the last
  // work of a sync can end (a listing taken in, a commit scan with nothing
  // to send, a commit's answer taken in whole), so that "up to date" shows
  // then, not on the report's next run, a second away while it rests. The
  // pair's 500 ms limit still holds; a pair it holds back goes on the
  // timer's next run.
  void report_on_rest();
  // Everything but a commit scan is at rest (is_sync_idle less
  // `commit_retry`): the scan is the last work, and the sync's rest waits
  // for it alone.
  bool only_commit_scan_waits();
  // The same less the uploads (only_commit_scan_waits asks for none).
  bool at_rest_but_uploads();
  // The upload queue's state of a file whose content the cloud holds and
  // whose commit has not gone yet.
  static constexpr uint32_t kUploadStored = 64;
  // Runs that scan on the next turn of the loop instead of the queue poll's
  // next run, which keeps to whole seconds: called where the report finds
  // the sync busy. While other work goes on, commits keep to the poll and
  // gather what it brings.
  void commit_scan_when_last();
  void report_signed_out(int32_t code);
  // The version line: locale text 10004, two spaces, the version, CR LF.
  std::u16string version_line();

  // --- Transfer panel ---

  void publish_sync_file_list(std::u16string text);
  // Any thread: the published list (ordered by key) and its text.
  void copy_sync_file_list(std::vector<SyncFileDetails>* files,
                           std::u16string* text);

  // --- Merge notices ---

  void notify_send_merge_info(std::vector<user_merge_account_info> infos);
  void notify_adjust_account_info(std::vector<user_merge_account_info> infos,
                                  uint64_t reply_value,
                                  uint64_t user_id);

  // --- Usage statistics ---

  void post_statistics_record(ct_data& record);
  void report_login_statistics();
  void report_transfer_statistics(int32_t kind);
  void report_download_statistics(int32_t kind);
  void report_rate_statistics();
  void report_usb_statistics();
  void on_statistics_timer();
  void on_speed_sample_timer();
  void sample_upload_speed(int32_t kind);
  void sample_download_speed(int32_t kind);
  void report_event_e1117();
  void report_event_e1123();
  void report_event_e1124();
  void report_event_e1125();
  void report_event_e1133();
  void report_login_result(int32_t kind);
  void report_share_statistics();
  void report_client_statistics(ct_data& record, bool run_sweep);

  // --- Conflict names, folder clean-up, version (sync_dispatcher_files.cpp)

  // The machine's host name; true when it is not empty.
  bool get_computer_name(std::u16string* out);
  // The name a conflicting local file takes: the stem, then in parentheses
  // the host name, the label text `label_id` and the local time
  // "YYYY-MM-DD-hh-mm-ss", then the extension. A folder, a missing path or a
  // name without an extension gets the parentheses at its end.
  std::u16string make_timestamped_name(const std::u16string& path,
                                       uint32_t label_id);
  // The same with the host name, label and local time given.
  static std::u16string compose_timestamped_name(const std::u16string& path,
                                                 const std::u16string& host,
                                                 const std::u16string& label,
                                                 const std::tm& local);
  // The first free "stem (n).ext" (a folder: "name (n)"), n from 1; empty
  // for an empty path.
  static std::u16string make_unique_path(const std::u16string& path,
                                         bool is_folder);
  // The extension by the path rules: from the last dot of the base name,
  // or the one before it for "gz", "z" and "bz2" (a.tar.gz: ".tar.gz").
  static std::u16string path_extension(const std::u16string& path);
  // Deletes `folder` when it holds no subfolder and only files `keep_out`
  // lets go (true: removable). Only the files checked are unlinked and the
  // folder itself is removed without recursion, so anything that appears
  // meanwhile stays, and the folder with it. True when the folder is gone
  // (also when it had vanished, code 1026); `code` -3008 when something of
  // value is left, otherwise the system's error number.
  static bool delete_folder_if_disposable(
      const std::u16string& folder,
      int32_t* code,
      const std::function<bool(const std::u16string& name)>& keep_out);
  // The client's version (cached once found): the installation's "Version",
  // else the running program's version, else that of "zembra" in the parent
  // of the engine module's folder. With the label: text 10004, two blanks,
  // the version and CR LF.
  std::u16string get_client_version_text(std::u16string* out, bool with_label);
  // The three sources, in order (tests replace them).
  struct version_sources {
    std::function<std::string()> installation;
    std::function<std::string()> program;
    std::function<std::string()> beside_module;
  };
  void set_version_sources(version_sources sources);
  // Gives the allocator's freed memory back to the system; run when the sync
  // comes to rest and once a minute while it rests (tests replace it).
  void set_memory_release(std::function<void()> release) {
    release_free_memory_ = std::move(release);
  }

  // --- Notices and request starters (sync_dispatcher_notices.cpp) ---

  // Events passed through to the client.
  void notify_file_transfer_completed(const std::vector<transfer_result>& files,
                                      bool upload);
  void notify_invalid_file_ignored(const std::u16string& path);
  // An item the sync leaves out or cannot bring, for `cause`
  // (plexa_not_synced_cause): OnUserDirectoryTreeChanged(52, cause, empty
  // title and message, `local_path`). Callers tell each item once while its
  // cause lasts.
  // `message` carries the cause's figures where it has some (a download
  // without room: sync_status_words::room_figures).
  void notify_not_synced(int32_t cause,
                         const std::u16string& local_path,
                         const std::u16string& message = {});
  void notify_rebuild_sharing_icon(const std::u16string& path);
  void notify_send_account_active(uint64_t value);
  void notify_activities_update();
  // --- Notice feed and banners (sync_dispatcher_feed.cpp) ---
  // OnGetBannerInfo with the banners when there is at least one; the
  // records are freed after the event.
  void notify_banner_info(std::unique_ptr<banner_set> banners);
  // OnPushActivityRecords with the current stored notices when there is at
  // least one; freed after the event.
  void notify_stored_activities(std::unique_ptr<activity_record_set> notices);
  // --- end of the notice feed block ---
  void notify_quit_after_task_stop(int32_t value = 1);
  // Overlay states of the paths are dropped.
  void update_icon_states(std::vector<std::u16string> paths);
  // OnTips("st_count", "<count>;<local path>", 0, 17, 0).
  void notify_st_count(uint32_t count, const std::u16string& server_path);
  void PostATip(int32_t kind,
                const std::u16string& title,
                const std::u16string& text,
                int32_t display_ms = 0);
  void notify_folder_notice(const std::u16string& title,
                            const std::u16string& message,
                            const std::u16string& path);
  // The folder watcher's trouble (folder_watcher::kTrouble*, 60-63): the
  // client's folder notice of that kind, its texts saying which changes are
  // found by comparing the folder again and which limit to raise.
  void notify_folder_watch(int32_t kind, const std::u16string& folder);
  // Flag set: the link's close request goes to the network; clear: the
  // client hears -1 at once.
  void close_share_single_file_external(const std::string& link_id,
                                        int32_t link_handle,
                                        bool flag);

  // Transfer notices: at most one per family (downloads, uploads) a minute;
  // later ones in the minute are dropped.
  void notify_download_batch_done(const std::u16string& server_path,
                                  uint32_t count,
                                  uint8_t mode,
                                  const std::u16string& folder_path);
  void show_download_notice_one(const std::u16string& local_path);
  void show_download_notice_many(const std::u16string& local_path,
                                 uint32_t count);
  void show_upload_notice_one(const std::u16string& local_path);
  void show_upload_notice_many(uint32_t count);
  void show_count_notice(uint32_t count);
  void show_path_notice(const std::u16string& path);

  // Requests guarded by their in-progress flags: a start while one runs is
  // dropped. The results clear the flags.
  void login_by_token();
  void active_site(uint64_t argument);
  void merge_account(uint64_t first_account, uint64_t second_account);
  void adjust_merge_account(const std::string& access_token,
                            uint64_t account_id,
                            uint8_t flag);

  // The user fields of the last sign-in reply.
  struct login_reply_fields {
    std::string session_token;
    uint32_t value = 0;
    uint64_t value64 = 0;
    std::string second_text;
    uint64_t further_value = 0;
    // The account the reply signs in (its account block's id).
    int64_t account_id = 0;
  };
  void notify_active_site_success(const login_reply_fields& reply);
  void notify_merge_account_result(const login_reply_fields& reply);
  void notify_adjust_account_result(const login_reply_fields& reply,
                                    int32_t result,
                                    int32_t value);
  void notify_adjust_account_failed(int32_t result,
                                    int64_t user_id,
                                    int32_t value);

  // Get-tree requests with the session token: a listing (depth code 0, kind
  // 2), a refresh (depth code 2, kind 3) and one with the caller's depth
  // code and option pair (kind 1). The default option pair is (1, 0).
  bool request_tree_listing(const std::u16string& path);
  bool request_tree_refresh(const std::u16string& path);
  bool request_tree_with_options(const std::u16string& path,
                                 uint8_t depth_code,
                                 uint8_t option_first,
                                 uint8_t option_second);
  // Cancels the get-tree request out and clears the tree-request flag.
  void stop_tree_requests();

  // Selective sync's tree requests (tag 0): one at a time, while
  // `selsync_tree_busy` is set nothing more is sent (false). The request
  // byte comes back with the reply and routes it (0 the re-download queue,
  // 1 and 5 the selection window's listing, tree_links::selsync_tree_result).
  bool request_redownload_tree(const std::u16string& path,
                               uint8_t request_byte);
  // Cancels the get-tree request out and clears the busy flag.
  void cancel_redownload_tree();
  // The cloud-file operations' download into a folder (tag 1): the reply's
  // content is queued to `target` with the two flags (open after, keep the
  // folder's structure), then tree_links::download_tree_result.
  void request_download_tree(const std::u16string& path,
                             uint8_t request_byte,
                             const std::u16string& target,
                             uint8_t open_after,
                             uint8_t is_dir);

  // Account verification: with `store_user_name` the user name becomes the
  // account's; io_thread (which refuses a second one while one runs) gets
  // the request and the machine facts as message 135.
  void verify_account(const std::string& user_name,
                      const std::string& password,
                      const std::string& captcha,
                      std::unique_ptr<login_extra> device,
                      uint64_t value,
                      uint8_t store_user_name);
  // The verification's answer: result 1 keeps the new tokens and adjusts
  // the merge with the verified account (a, b); any other result is
  // reported through the adjustment with the login reply's further value.
  void notify_verify_account_result(std::unique_ptr<access_token_record> record,
                                    uint32_t a,
                                    uint32_t b,
                                    uint8_t result);

  // Replies of cloud-file commands started by the dispatcher, handed to the
  // cloud-file operations: the first only while one is awaited
  // (`cloud_reply_pending`), by the reply's kind (0 or 1; others dropped).
  void forward_cloud_reply(int32_t code, const cloud_reply& reply);
  int32_t forward_cloud_reply_2(int32_t code, const cloud_reply& reply);

  // The overlay state of a path relative to the sync root.
  uint8_t get_path_state(const std::u16string& relative_path);

  // The client's result code for a server error type.
  static int32_t map_server_error(int32_t type);
  // More than 30 minutes since the last low-space warning.
  bool space_warning_due() const;
  void touch_space_warning();

  // --- Sign-in notices, sync root, download errors
  // (sync_dispatcher_operations.cpp) ---

  // OnLoginStatusChanged(0, version line and text 10073, 0, value).
  void notify_login_done(int32_t value);
  // Code 10003 only, at most once in 30 minutes: OnUserDirectoryTreeChanged
  // kind 7 with text 10824 and the local path followed by text 10074.
  void notify_download_error(int32_t code, const std::u16string& server_path);
  // 0 with the stored sync root in `out` and `sync_root`; 1 when none.
  int32_t load_sync_root(std::u16string* out);
  // 0 when stored; 1 for an empty path or a failed store. The owner gets
  // full access to the folder; nobody else gains any.
  int32_t set_sync_root(const std::u16string& path);
  // True when the namespace folder holding `path` (the first of `folders`
  // that is `path` or one of its parents) is known with another id.
  bool namespace_changed(const std::vector<std::u16string>& folders,
                         const std::u16string& path,
                         int64_t namespace_id);

  // --- Tokens, session and file information (sync_dispatcher_operations.cpp)

  // A new access token (and refresh token) from the token request: kept in
  // the account, the refresh token in the preference store, then the
  // sign-in by token; answers whether message 137 was posted.
  bool apply_access_token(std::unique_ptr<access_token_record> record);
  // The session token, unless the session is still held (false).
  bool get_session_token(std::string* out) const;
  // Clears the commit retry; free space = total minus used.
  int64_t remember_free_space();
  // Root version 0 and an emptied file cache; the result of the emptying.
  bool reset_file_info();

  // --- Operation items, banners, upload marks, overlay refresh
  // (sync_dispatcher_items.cpp) ---

  // OnOperationItems with the rows of `entries` (against the listed folder's
  // record), also for none.
  void notify_operation_items(const std::vector<file_journal_entry>& entries,
                              uint8_t flag);
  // Free space recomputed, then the overlay state (extra bits 4) of every
  // path the journal holds.
  void mark_uploaded_items(const std::vector<commit_item>& items);
  // The same for one path whose content the upload queue stored; the next
  // commit scan looks at it again.
  void mark_uploaded_path(const server_path& path);
  // The same with the path's record as just written (not read again).
  void mark_uploaded_entry(const file_journal_entry& entry);
  // The overlay states of `entries`, handed to the queue in one batch.
  void refresh_entry_icons(const std::vector<file_journal_entry>& entries);

  // --- Share link and namespace lookups (sync_dispatcher_share.cpp) ---

  // Frame thread: message 116 with what the public-link request sends (the
  // account from the locked copy, never its tokens); without a journal
  // record the client hears (1, -1, "", "", 0, "") at once.
  void create_share_single_file_external(const std::u16string& path,
                                         uint32_t request_tag);
  // The namespace is known, listed from version 0, and its root folder's
  // record has local state 2 or 3.
  bool is_namespace_root_synced(uint64_t ns,
                                bool* found,
                                namespace_record* row);
  // The system version as the public-link service counts it: 0 before 5.1,
  // 1 for 5.1, 2 for later 5.x, 3 for 6.0 and 4 for a 6.x server, 5 for a
  // 6.1 or later workstation and every major version above 6. The running
  // system's version is the kernel release's first two numbers.
  static uint32_t platform_version_code(uint32_t major,
                                        uint32_t minor,
                                        bool workstation);
  // The flag of the first queued tree request of `ns`; false when none.
  bool queued_tree_request_flag(uint64_t ns) const;
  // The share-folder command: OnClickShareDir with code 0 (and the path), 1
  // (no activated e-mail or phone), 2 (not in the journal, or kept off by
  // selective sync) or 3 (a shared folder lies above or below it).
  void notify_click_share_dir(const server_path& path);
  // `ns_path` lies strictly below `folder` (separators "/" and "\\" alike,
  // letter case aside), a trailing separator of `folder` dropped first.
  static bool path_lies_below(std::u16string_view folder,
                              std::u16string_view ns_path);
  // OnIconChanged with the local path of each path.
  void notify_icon_changed(std::vector<server_path> paths);

  // --- Verification result and cloud space (sync_dispatcher_space.cpp) ---

  // A failed verification (code: 13 time-out, 14 network, 20 the service's
  // error in `reply`): a captcha request (20014, 40010) has the captcha
  // fetched; anything else is OnAdjustAccountResult with the client's
  // status. The succeeded one goes through the token record form above.
  void notify_verify_account_result(int32_t code,
                                    std::unique_ptr<Access_Token_Info> reply,
                                    uint8_t request_mark);
  // Keeps and stores the figures, gives the upload queue the free space
  // (0 when used exceeds total) and, with `raise_event`,
  // OnNetDiskStatusChanged(used, total). Always true.
  bool notify_net_disk_status_changed(int64_t total,
                                      int64_t used,
                                      bool raise_event);
  // Code 102 (cloud space used up): the file's record gets local state 3,
  // its overlay state and, at most every 30 minutes, the space tip.
  void notify_upload_refused(int32_t code, const std::u16string& path);
  void show_space_tip(int64_t total, int64_t file_size);
  // The captcha service's base address, cut off the front of a captcha
  // address: setting "captcha_base_address" of section "plexa".
  static std::string captcha_base_address();
  // --- Cloud tree, deferred cloud changes and the commit
  // (sync_dispatcher_tree.cpp, sync_dispatcher_deferred.cpp,
  // sync_dispatcher_commit.cpp) ---

  // The links of the tree handling and the commit (null: the neutral ones).
  // Another journal: the commit scan reads it whole first.
  void set_tree_links(tree_links* links) {
    tree_links_ = links;
    commit_waiting.clear();
  }
  tree_links& tree() const;

  void send_ping();
  void request_get_tree();
  // Asks for the cloud tree of every known namespace from its version on,
  // outside the ping's round (a cloud-file operation the server accepted, a
  // share accepted, a search). Nothing once the session is lost; nothing
  // while a ping or a tree request is out: its end moves the waiting
  // cloud-file operations on.
  void refresh_cloud_tree();
  void notify_ping_success(const ping_reply& reply);
  // `kind` 122 with the reply for a server refusal; otherwise a network
  // failure without one.
  void notify_ping_failed(int32_t kind, const ping_reply* reply);
  // The delay of the next ping retry, in ms (counts the failure).
  uint32_t next_ping_retry_ms();
  // A transfer failed: unless a ping retry waits already, a ping asks at
  // once whether the cloud answers (its failure marks it unreachable).
  void check_cloud_reachable();
  // The seconds until the next ping retry while the last ping found the
  // cloud unreachable; -1 while it answers.
  int64_t unreachable_retry_seconds() const;

  bool register_namespace(const tree_namespace& row, bool exists_locally);
  void split_tree_update(tree_download_list* downloads,
                         tree_delete_list* deletions,
                         tree_download_list* third,
                         tree_delete_list* fourth);
  bool subtree_has_pending_deletion(const file_journal_entry& entry);
  void queue_cloud_downloads(std::vector<std::u16string> paths,
                             std::vector<download_target> args);
  bool is_namespace_root_path(const std::vector<std::u16string>& namespaces,
                              const std::u16string& path);
  // Entries that yield a record are taken out of `entries`. With `order`
  // (the entries' positions in the order to take them; empty for their own
  // order) the entries are taken in it and left as they are, unsorted.
  void collect_tree_entries(const std::vector<uint8_t>& urls,
                            std::vector<tree_entry>* entries,
                            const std::u16string& namespace_path,
                            const tree_group& group,
                            tree_download_list* downloads,
                            tree_delete_list* deletions,
                            bool defer,
                            bool cloud_only_cache,
                            bool include_unselected,
                            const std::vector<uint32_t>* order = nullptr);
  // The same over an update's entries in its map's order (longer names
  // first, then the greater text), which are dropped afterwards.
  void collect_tree_entries_map(const std::vector<uint8_t>& urls,
                                std::vector<tree_entry>* ordered,
                                const std::u16string& namespace_path,
                                const tree_group& group,
                                tree_download_list* downloads,
                                tree_delete_list* deletions);
  void notify_get_tree_success(tree_reply& reply,
                               int32_t request_type,
                               const std::u16string& target,
                               uint8_t keep_no_path,
                               uint8_t keep_structure);
  void notify_get_tree_d0_success(tree_reply& reply);
  void notify_get_tree_d1_success(tree_reply& reply,
                                  const std::u16string& target,
                                  uint8_t keep_no_path,
                                  uint8_t keep_structure);
  void notify_tree_update(int64_t total,
                          int64_t used,
                          const std::vector<std::string>& bases,
                          std::vector<tree_group> groups);
  void notify_get_tree_type3_success(tree_reply& reply);
  void notify_get_tree_failed(int32_t code,
                              const tree_reply& reply,
                              int32_t request_type);
  void notify_get_tree_type3_failed(const tree_reply& reply);

  void process_deferred_changes();
  // The deferred changes' next run follows on the fast queue timer rather
  // than on the next queue poll (while the queue poll runs: a paused sync
  // leaves them to the poll). Used for a backlog and for the first run of
  // an update listing's changes, which starts on the listing.
  void run_deferred_changes_soon();
  void process_pending_paths();
  void collect_synced_subtree(const file_journal_entry& entry,
                              std::vector<file_journal_entry>* out);
  void notify_upload_cloud_files(const std::vector<std::u16string>& paths);

  // The commit scan: the changed journal entries whose content is stored,
  // sent as one commit. False when nothing was sent.
  bool run_commit_scan();
  // A changed file whose content is not stored yet: the first scan of a run
  // sends it through the change check again (see check_waiting_uploads).
  bool upload_unfinished(const file_journal_entry& e);
  // The queue poll's check: a scan while `commit_retry` is set.
  void check_commit();
  // A commit's answer. The paths the cloud took are applied in slices of
  // kCommitAnswerSlice (each path's own-commit record, withdrawn download,
  // journal write and upload release together, in the answer's order); a
  // slice posts the rest back to the loop, so that what was queued
  // meanwhile (a stored batch's outcome) runs between two slices. The
  // commit stays in flight until the last slice: no scan runs on a half
  // applied answer, and the next commit goes only after it.
  // `versions`: the answer's namespaces with their versions after the
  // commit (none where a caller has no answer's versions).
  void notify_commit_success(
      const std::vector<commit_path_result>& results,
      const std::vector<commit_number_pair>& versions = {});
  static constexpr size_t kCommitAnswerSlice = 100;
  struct commit_answer {
    std::vector<commit_item> sent;
    std::map<std::string, const commit_item*> sent_items;  // into `sent`
    std::vector<server_path> committed;  // in the answer's order
    std::set<server_path> committed_set;
    size_t next = 0;  // the first path of `committed` not applied yet
    // The root version the commit went out with, the root's version after
    // it (-1: not in the answer) and how many of its items the cloud took
    // (0 each). `root_passable`: every item is of the root, none is a
    // folder put, and every taken one is recorded as committed (see
    // pass_own_commit).
    int32_t root_sent = 0;
    int64_t root_after = -1;
    uint32_t taken = 0;
    bool root_passable = true;
    uint64_t own_mark = 0;  // own_committed's mark before the answer
  };
  // The root version the commit in flight went out with.
  int32_t commit_root_sent = 0;
  // Moves the root version past the commit just applied when the versions
  // after the one it went out with are its own alone.
  void pass_own_commit(const commit_answer& a);
  std::unique_ptr<commit_answer> commit_applying;
  platform::one_shot_timer commit_answer_timer;
  // Applies the next slice of `commit_applying`; the last one ends the
  // commit. `all`: every path left, at once (the sync stops).
  void apply_commit_answer(bool all);
  // `status`: the refusing reply's status (0 without a reply).
  void notify_commit_failed(int32_t code, int32_t status = 0);
  // Files `commit_waiting` anew from every changed journal entry, read one
  // at a time (the first scan of a run also sends the files whose upload is
  // unfinished through the change check).
  void index_all_commit_entries();
  // The changed entries between scans, in commit order (commit_index.h):
  // each scan applies what the journal wrote since the last one and walks
  // only the entries that may go.
  commit_index commit_waiting;
  // Files (or drops) the journal entry of `key` in `commit_waiting`.
  void index_commit_entry(const std::string& key, const file_journal_entry& e);
  // The changed records the hashing's hand-over has just written, with the
  // journal generation of each write: filed as a take-in of the journal's
  // changes would file them, so that the take-in passes over those writes
  // (handed_generations) instead of reading them back. Taken only while
  // the index stands (valid) before them.
  void take_in_written(const std::vector<file_journal_entry>& records,
                       const std::vector<uint64_t>& generations);
  // The generations of the writes handed in since the index's generation,
  // ascending.
  std::vector<uint64_t> handed_generations;
  // A file put that can go only after its own write or its content stored.
  bool waits_for_own_content(const file_journal_entry& e);
  // The items of `commit_waiting` in commit order, each node's entry read
  // from the journal as it stands now.
  std::vector<commit_item> walk_commit_index(bool* more_waiting);

  bool commit_in_flight = false;
  std::vector<commit_item> commit_sent;
  // The commit out holds as many items as one may: more were ready when it
  // went, so its answer scans again on the next turn of the loop instead
  // of the next queue poll (commit_again_soon).
  bool commit_was_full = false;
  platform::one_shot_timer commit_soon_timer;
  void commit_again_soon();
  // What the last commit scan that sent nothing saw (valid while
  // `commit_scan_idle`): check_commit scans again only once one of them
  // differs, so a poll over changes held back costs nothing while nothing
  // they wait for has moved.
  struct commit_scan_inputs {
    uint64_t raised = 0;        // commit_retry.raised()
    uint64_t journal = 0;       // tree().changed_generation()
    int64_t root_version = 0;
    size_t conflicts = 0;       // commit_conflicts.size()
    uint64_t namespaces = 0;    // a digest of tree().namespaces()
    bool operator==(const commit_scan_inputs&) const = default;
  };
  commit_scan_inputs current_commit_inputs();
  commit_scan_inputs commit_scan_seen;
  bool commit_scan_idle = false;
  // A scan's walk, taken kCommitWalkSlice nodes a turn: each slice posts the
  // rest back to the loop, so that what was queued meanwhile (a stored
  // batch's outcome) runs in between. Before each later slice the walk
  // takes in what the journal wrote meanwhile (as a scan's start does); a
  // write to an entry it already made an item of, or a change of what items
  // take from outside the journal (root version, namespaces, conflicts),
  // drops the walk, and the next poll scans anew. The commit goes with the
  // last slice. No other scan runs meanwhile, and the sync is not idle.
  static constexpr size_t kCommitWalkSlice = 200;
  struct commit_walk {
    uint32_t walk = 0;
    std::vector<tree_namespace> rows;
    std::vector<commit_item> items;
    std::set<std::string> item_keys;  // the journal keys of `items`
    bool item_written = false;  // one of them written since it was read
    uint64_t generation = 0;  // the journal's after the last slice's take-in
    bool more_waiting = false;
    // Folders whose journal record says the cloud holds them, or not (no
    // record, or one no change of the folder made): read once a walk.
    std::set<std::u16string> folders_held, folders_missing;
    bool in_removals = true;
    bool started = false;  // `last_*` name the node visited last
    std::u16string last_path;
    std::string last_key;
    commit_scan_inputs seen;
    // The records the walk's take-ins read, by journal key, for the nodes
    // to take as they stand: each slice's take-in reads again what was
    // written since, and nothing else writes them between a take-in and
    // the slice it precedes. A visit takes its record out; what the walk
    // does not reach goes with it. At most kCommitWalkKept records: the
    // rest are read at their visit.
    std::unordered_map<std::string, file_journal_entry> read;
  };
  static constexpr size_t kCommitWalkKept = 2000;
  std::unique_ptr<commit_walk> commit_walking;
  platform::one_shot_timer commit_walk_timer;
  // Visits up to `budget` nodes (all: 0) after the last one; true once the
  // walk is through (or the commit full).
  bool step_commit_walk(commit_walk& w, size_t budget);
  // The cloud holds `folder`, or this commit (or an earlier one) puts it
  // there, as the journal tells; when not, the change intake is asked to
  // look at the folder again (once a walk).
  bool folder_in_cloud(commit_walk& w, std::u16string_view folder);
  // One node of the walk: false once the commit is full.
  bool visit_commit_node(commit_walk& w,
                         commit_index::node* n,
                         std::vector<commit_index::node*>* now_waiting);
  // The next slice of `commit_walking`; the last one sends the commit.
  void continue_commit_walk();
  // Sends what the walk made (the scan's end); false when nothing went.
  bool finish_commit_walk();
  // Takes in the journal's writes since the index's generation and the
  // files stored meanwhile; false when the journal cannot tell.
  // *taken (may be null): how many keys and stored files were taken in.
  // `w`, the walk the take-in comes before (may be null), keeps the
  // records read for the nodes it will visit.
  bool take_in_commit_changes(commit_walk* w, size_t* taken);
  // The files whose content the upload queue stored since; how many.
  size_t take_in_released(commit_walk* w);
  // Files one journal change of `key` (its record as it stands, null when
  // it left the changed records) for `w` (may be null) as the take-in does.
  void take_in_commit_record(commit_walk* w,
                             const std::string& key,
                             const file_journal_entry* e);
  void start_commit_walk(commit_walk& w);
  // Paths the cloud refused as a conflict (14301): held back until the next
  // tree update shows the cloud's version, or until a ping answers that the
  // tree is current (the refusal then came from a version the engine holds
  // already, and the scan decides the path again). The status is not up to
  // date meanwhile.
  std::set<std::u16string> commit_conflicts;
  // Held paths a ping was sent for since the last tree update: a second
  // refusal waits for the periodic ping, so a path the cloud keeps refusing
  // costs one commit a ping period, never a loop.
  std::set<std::u16string> conflicts_pinged;
  // Folders of puts the cloud refused as not found (10723) while the
  // journal shows them in the cloud, gathered until the refused paths are
  // released (`refused_folders_waiting`), then looked at by the next walk
  // (`refused_folders`): a folder the cloud's answer and the listing since
  // did not show removed is one the journal holds wrongly (records a
  // damaged log lost, say). It is put again, and its files follow it.
  std::set<std::u16string> refused_folders_waiting;
  std::set<std::u16string> refused_folders;
  // The no-change answer of a ping: releases the held paths.
  void release_commit_conflicts();
  // The engine's own folders (its cache folder, a download's signature
  // folder) the cloud holds something in: each told once a run of the sync
  // (OnInvalidFileIgnored with its local path), never synced.
  std::set<std::u16string> reserved_folders_told;
  // What this client committed since the last update went out: the next
  // update lists it again and takes it in without a journal read each
  // (own_commits.h).
  own_commits own_committed;
  // True while a path the cloud refused still holds a local change.
  bool refused_change_waits();
  // --- Sign-in results and the start of the sync (sync_dispatcher_login.cpp)

  // The sign-in reply as the dispatcher keeps it (login_reply).
  struct login_by_token_reply {
    uint16_t result = 0;
    login_reply_fields fields;
    // The login account number (the process-wide one the decoder set).
    int64_t account_id = 0;
    int64_t total_space = 0;
    int64_t used_space = 0;
    std::vector<user_merge_account_info> accounts;
    uint64_t trailing_value = 0;
  };
  // A failed token request: the service's error code and captcha address.
  struct access_token_failure {
    int32_t error_code = 0;
    std::string captcha_url;
  };
  // The captcha address without the captcha service's prefix (its first
  // occurrence); an address without the prefix is passed on whole.
  static std::string strip_captcha_prefix(const std::string& url,
                                          const std::string& prefix);
  void notify_login_by_token_success(const login_by_token_reply& reply);
  void notify_login_failed(int32_t code);
  void notify_active_site_failed(int32_t code);
  void notify_merge_account_failed(int32_t code);
  // `kind` 20: the service answered with the error code in `info`.
  void notify_access_token_failed(int32_t kind,
                                  std::unique_ptr<access_token_failure> info);
  void wake_login();
  void start_file_ctrl();
  void notify_is_sel_sync();
  void resume_sync();
  void set_network_ok(bool ok);
  void set_account_details(uint32_t email_activated,
                           uint32_t phone_activated,
                           int64_t user_id,
                           int64_t total_space,
                           int64_t used_space);
  // Set by flag_timer, consumed by the result handlers.
  bool timer_flag = false;
  platform::repeating_timer flag_timer;
  // The account's space figures and sign-in state for other threads: a
  // copy taken under a lock (the fields themselves are the sync thread's).
  struct login_snapshot {
    uint32_t signed_out = 1;
    bool sync_started = false;
    bool network_ok = true;
    int64_t used_space = 0;
    int64_t total_space = 0;
  };
  login_snapshot copy_login_state() const;

  // --- State (sync thread) ---

  account_info account;
  uint32_t first_listing_pending = 1;
  std::u16string config_path;
  std::u16string db_path;
  // The folders whose leftover temporary files were removed (init_cfg,
  // init_sync_db): later uses of a folder in this process leave it alone,
  // since by then the engine's own writes may be under way there.
  std::set<std::u16string> swept_folders;
  void sweep_temp_leftovers(const std::u16string& folder);
  std::u16string sync_root;
  bool sync_started = false;
  bool scan_complete = false;
  int32_t root_version = 0;
  std::vector<tree_request> tree_requests;
  std::string machine_name;
  bool pending_notice = false;
  std::u16string client_version;
  std::vector<int64_t> shared_namespaces;
  uint32_t last_file_tip_tick = 0;
  uint32_t last_removed_tip_tick = 0;
  uint32_t last_space_tip_tick = 0;
  uint32_t last_download_tip_tick = 0;
  bool halted = false;
  bool get_tree_in_flight = false;
  bool ping_in_flight = false;
  bool listing_request_pending = false;
  bool selsync_tree_busy = false;
  bool login_in_flight = false;
  bool active_site_in_flight = false;
  bool merge_in_flight = false;
  uint32_t signed_out = 1;
  bool paused = false;
  bool network_ok = true;
  bool lan_sync_started = false;
  uint32_t login_count = 0;
  int64_t free_space = 0;
  uint32_t login_start_tick = 0;
  uint32_t login_duration = 0;
  bool pref_db_ok = false;
  bool sync_db_ok = false;
  uint32_t last_status_event_tick = 0;
  // True while the status timer's run builds the report.
  bool status_timer_run_ = false;
  // The status timer's period now, what the last report said (all the
  // client is handed) and what the last pair sent said, to find a report at
  // rest.
  uint32_t status_period_ms_ = kStatusPeriodMs;
  // The report the pair's gap held back, run when the gap ends.
  platform::one_shot_timer status_gap_timer;
  std::string last_status_said_;
  std::string last_status_sent_;
  // Whether the last status report found the sync idle, and when the freed
  // memory was last given back.
  bool reported_idle_ = false;
  // The side files of downloads ended for good went once the start's first
  // cloud listing was in the journal (clean_ended_downloads).
  bool ended_downloads_cleaned_ = false;
  uint32_t last_release_tick_ = 0;
  // Since when transfers have moved (a speed above 0), for the time left.
  std::optional<uint32_t> transfers_moving_since_;
  std::function<void()> release_free_memory_ = platform::release_free_memory;
  bool no_third_list = false;
  bool no_fourth_list = false;
  uint32_t ping_retry_count = 0;
  // The last ping failed for want of an answer (not a refusal); the next
  // retry is due at that tick.
  bool cloud_unreachable = false;
  uint32_t ping_retry_due_tick = 0;
  bool first_start_reported = false;
  bool running = false;
  bool icon_queue = false;  // the pipe server's overlay queue exists
  sync_file_map sync_file_list;
  std::list<std::u16string> deferred_changes;
  // The last run of the deferred changes stopped at its limit having
  // settled some: the next run follows on the fast queue timer, not on the
  // next queue poll (process_deferred_changes).
  bool deferred_backlog = false;
  std::vector<std::u16string> pending_paths;
  std::vector<std::u16string> download_queue;
  std::vector<download_target> download_queue_args;

  login_reply_fields login_reply;
  login_by_token_reply last_login_reply;
  // Keeps the session and account of an active-site or merge reply;
  // returns the account's id.
  int64_t take_signed_in_reply(const login_reply_fields& reply);
  uint32_t login_value = 0;
  bool login_pending = false;
  bool active_site_pending = false;
  bool merge_pending = false;
  bool adjust_merge_pending = false;
  bool cloud_reply_pending = false;
  uint32_t last_upload_tip_tick = 0;
  uint32_t last_space_warning_tick = 0;
  uint8_t download_tip_mode = 0;
  std::u16string download_tip_folder;

  uint32_t last_download_error_tick = 0;

  // Non-zero while the engine holds no live session: before the first
  // sign-in, after a failed one and once halted (get_session_token).
  uint32_t session_hold = 1;
  // Set to true by whatever may release a change the commit scan holds back
  // (a file stored, a local change, a listing applied, a commit answered or
  // refused): each such set counts (raised()). The scan keeps it set while
  // changes wait (hold()), which is no news by itself: see
  // commit_scan_inputs. The status is not "up to date" while it is set.
  class commit_mark {
   public:
    commit_mark& operator=(bool on) {
      on_ = on;
      if (on)
        ++raised_;
      return *this;
    }
    operator bool() const { return on_; }
    void hold() { on_ = true; }
    uint64_t raised() const { return raised_; }

   private:
    bool on_ = true;
    uint64_t raised_ = 1;
  };
  commit_mark commit_retry;
  // Set by the first commit scan, which takes up the uploads the last run
  // left waiting.
  bool uploads_resumed = false;
  bool file_info_ready = false;

  platform::repeating_timer stat_timer;
  platform::repeating_timer lan_timer;
  platform::repeating_timer ping_timer;
  platform::repeating_timer status_timer;
  platform::repeating_timer speed_timer;
  platform::repeating_timer queue_timer;
  platform::repeating_timer fast_queue_timer;
  platform::repeating_timer history_timer;
  platform::one_shot_timer ping_retry_timer;

 private:
  friend class engine_singleton<sync_dispatcher>;
  sync_dispatcher();
  ~sync_dispatcher();

  std::u16string text(uint32_t id) const;
  // Stops the stores and raises OnDBCorrupt (sync thread).
  void run_corrupt_handling();
  // Collects one counter source (fill, reset, post).
  void collect_statistics(const std::string& source);
  void start_history_timer();
  // Replaces the published list and text under their lock.
  void store_sync_file_list(const sync_file_map& list, std::u16string text);
  void post_event(const char* event);

  // The receiver of corrupt-database reports before this one.
  void (*previous_corrupt_handler_)() = nullptr;
  // Read on the history thread too (its trim and refresh tasks), while the
  // sync thread's stop takes the links away.
  std::atomic<dispatcher_links*> links_{nullptr};
  tree_links* tree_links_ = nullptr;
  CPlexa* facade_ = nullptr;
  // A corrupt-database handling waits on the sync thread.
  std::atomic<bool> corrupt_handling_posted_{false};

  std::atomic<bool> started_{false};

  // The newest history records, written on the history thread and copied
  // out by the client's thread.
  std::mutex recent_files_lock;
  uint32_t recent_files_count = 0;  // guarded
  const uint32_t recent_files_capacity = 10;
  std::vector<recent_sync_file> recent_files =
      std::vector<recent_sync_file>(10);  // guarded

  version_sources version_sources_;

  // Refreshes the copy copy_login_state hands out.
  void publish_login_state();
  mutable std::mutex login_state_lock_;
  login_snapshot login_state_;  // guarded

  std::mutex published_lock_;
  std::vector<SyncFileDetails> published_files_;  // guarded
  std::u16string published_text_;                 // guarded
};

}  // namespace engine
