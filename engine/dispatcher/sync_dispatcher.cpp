#include "engine/dispatcher/sync_dispatcher.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/dll_factory/locale_resources.h"
#include "common/dll_factory/setting.h"
#include "common/sqlite/StoreSqlite.h"
#include "engine/core/worker_threads.h"
#include "engine/database/history.h"
#include "engine/database/install_values.h"
#include "engine/dispatcher/neutral_dispatcher_links.h"
#include "engine/facade/CPlexa.h"
#include "engine/records/dispatcher_records.h"
#include "engine/web/public_link_handlers.h"
#include "platform/fs/whole_file.h"
#include "platform/text/utf.h"
#include "platform/time/tick.h"

namespace engine {

namespace {

// Downloads handed over per queue poll.
constexpr size_t kDownloadsPerPoll = 100;
// Overlay bits of a path handed to the download manager.
constexpr uint32_t kQueuedDownloadBits = 0x44;

std::mutex account_lock;
account_info shared_account;  // guarded by account_lock

class closure_task : public WaitableTask {
 public:
  explicit closure_task(platform::closure fn) : fn_(std::move(fn)) {}
  void Run() override { fn_(); }

 private:
  platform::closure fn_;
};

dispatcher_links& standalone() {
  static neutral_dispatcher_links links;
  return links;
}

uint32_t setting_number(const char* key, uint32_t fallback) {
  dll_factory::setting* s = dll_factory::setting::GetInstance();
  return s ? s->GetNumber("plexa", key, fallback) : fallback;
}

std::filesystem::path fs_path(const std::u16string& p) {
  return std::filesystem::path(platform::utf16_to_utf8(p));
}

}  // namespace

void account_info::reset() {
  user_name.clear();
  second_text.clear();
  session_id.clear();
  text_e.clear();
  text_f.clear();
  user_id = 0;
  used_space = 0;
  total_space = 0;
}

void get_account_info(account_info* out) {
  std::lock_guard<std::mutex> hold(account_lock);
  *out = shared_account;
}

void set_account_info(const account_info& in) {
  std::lock_guard<std::mutex> hold(account_lock);
  shared_account = in;
}

void update_account_info(const std::function<void(account_info&)>& change) {
  std::lock_guard<std::mutex> hold(account_lock);
  change(shared_account);
}

namespace {

// The dispatcher that receives the stores' corrupt-database reports.
std::atomic<sync_dispatcher*> corrupt_receiver{nullptr};

void report_to_dispatcher() {
  if (sync_dispatcher* d = corrupt_receiver.load())
    d->notify_db_corrupt();
}

}  // namespace

sync_dispatcher::sync_dispatcher() {
  corrupt_receiver = this;
  previous_corrupt_handler_ =
      set_database_corrupt_handler(&report_to_dispatcher);
}

sync_dispatcher::~sync_dispatcher() {
  set_database_corrupt_handler(previous_corrupt_handler_);
  corrupt_receiver = nullptr;
}

void sync_dispatcher::set_links(dispatcher_links* links) {
  links_.store(links, std::memory_order_release);
}

dispatcher_links& sync_dispatcher::links() const {
  dispatcher_links* links = links_.load(std::memory_order_acquire);
  return links ? *links : standalone();
}

std::u16string sync_dispatcher::text(uint32_t id) const {
  dll_factory::locale_resources* r =
      dll_factory::locale_resources::GetInstance();
  return r ? r->LoadString(id) : std::u16string();
}

uint32_t sync_dispatcher::ping_period_ms() {
  return setting_number("ping_timer_setting_timeout", 180000);
}

uint32_t sync_dispatcher::stat_period_ms() {
  return setting_number("stat_timer_setting_timeout", 900000);
}

// --- Queues ---

void sync_dispatcher::queue_download(std::u16string path,
                                     download_target target) {
  download_queue.push_back(std::move(path));
  download_queue_args.push_back(std::move(target));
}

void sync_dispatcher::queue_pending_path(std::u16string path) {
  pending_paths.push_back(std::move(path));
  if (!fast_queue_timer.is_running())
    fast_queue_timer.start(FROM_HERE_NAMED("sync_dispatcher::fast_queue"), 1,
                           [this] { poll_pending_paths(); });
}

void sync_dispatcher::poll_queues() {
  if (!deferred_changes.empty())
    process_deferred_changes();
  check_commit();
  if (download_queue.empty())
    return;
  if (halted || !scan_complete)
    return;
  const size_t n = std::min(download_queue.size(), kDownloadsPerPoll);
  std::vector<std::u16string> paths(
      std::make_move_iterator(download_queue.begin()),
      std::make_move_iterator(download_queue.begin() + n));
  download_queue.erase(download_queue.begin(), download_queue.begin() + n);
  // The two queues are kept the same length; a shorter argument queue would
  // be a fault of its filler, answered with empty targets.
  const size_t m = std::min(n, download_queue_args.size());
  std::vector<download_target> targets(
      std::make_move_iterator(download_queue_args.begin()),
      std::make_move_iterator(download_queue_args.begin() + m));
  download_queue_args.erase(download_queue_args.begin(),
                            download_queue_args.begin() + m);
  targets.resize(n);
  const std::vector<std::u16string> marked = paths;
  links().hand_downloads(std::move(paths), std::move(targets));
  for (const auto& p : marked)
    links().update_icon_state(p, kQueuedDownloadBits);
}

void sync_dispatcher::poll_pending_paths() {
  if (halted) {
    // Halted for good: a backlog of deferred changes is not worked on, and
    // does not keep the timer running (pending paths keep it as before).
    if (deferred_backlog) {
      deferred_backlog = false;
      if (pending_paths.empty())
        fast_queue_timer.stop();
    }
    return;
  }
  if (!pending_paths.empty())
    process_pending_paths();
  // The deferred changes' next run, while more than a run's worth waits
  // and the queue poll runs (not while the sync is paused).
  if (deferred_backlog && queue_timer.is_running())
    process_deferred_changes();
  // Nothing waits: the 1 ms timer must not keep an idle engine awake.
  if (pending_paths.empty() && !(deferred_backlog && queue_timer.is_running()))
    fast_queue_timer.stop();
}

void sync_dispatcher::stop_timers() {
  // The rest of a commit's answer is applied, not dropped: the cloud holds
  // those paths, and a journal that still calls them changed would send
  // them again at the next start.
  apply_commit_answer(true);
  commit_answer_timer.stop();
  // A scan's walk under way sends nothing; a later start scans anew.
  if (commit_walking) {
    commit_walking.reset();
    commit_retry = true;
  }
  commit_walk_timer.stop();
  stat_timer.stop();
  lan_timer.stop();
  ping_timer.stop();
  status_timer.stop();
  status_gap_timer.stop();
  speed_timer.stop();
  queue_timer.stop();
  commit_soon_timer.stop();
  history_timer.stop();
}

void sync_dispatcher::stop_timers_and_transactions() {
  stop_timers();
  flag_timer.stop();
  links().stop_change_batching();
}

// --- Start, stop and set-up ---

std::u16string sync_dispatcher::version_line() {
  std::u16string line;
  return get_client_version_text(&line, true);
}

void sync_dispatcher::notify_login_pending() {
  const std::u16string line = version_line() + text(13631);
  if (!facade_)
    return;
  facade_->Fire_OnLoginStatusChanged(4, line, 0, 0);
  facade_->Fire_OnSyncStatusChanged(1, 1, line);
}

bool sync_dispatcher::start() {
  links().record_start_facts();
  links().fill_ignored_extensions();
  links().clear_login_statistics();
  links().reset_proxy();
  links().create_speed_limit();
  links().start_upload_timers();
  notify_login_pending();
  pending_notice = false;
  running = true;
  started_ = true;
  links().create_icon_queue();
  icon_queue = true;
  links().give_thumbnails_facade();
  return true;
}

bool sync_dispatcher::stop() {
  stop_timers_and_transactions();
  fast_queue_timer.stop();
  ping_retry_timer.stop();
  links().stop_usb_import();
  stop_lan_sync();
  links().stop_update_agent();
  cancel_server_commands();
  links().stop_network();
  links().stop_selective_sync();
  links().stop_caches();
  links().stop_downloads();
  links().shut_down_uploads();
  links().delete_icon_queue();
  icon_queue = false;
  running = false;
  started_ = false;
  return true;
}

void sync_dispatcher::sweep_temp_leftovers(const std::u16string& folder) {
  if (folder.empty() || !swept_folders.insert(folder).second)
    return;
  platform::remove_atomic_write_leftovers(platform::utf16_to_utf8(folder));
}

bool sync_dispatcher::init_cfg(const std::u16string& path) {
  config_path = path;
  if (path.empty())
    return false;
  sweep_temp_leftovers(path);
  pref_db_ok = links().open_pref_db(path);
  if (!pref_db_ok)
    return true;
  links().set_settings_file(
      platform::utf8_to_utf16((fs_path(path) / "info.dat").string()));
  machine_name = links().host_name();
  links().start_cloud_operations();
  return true;
}

bool sync_dispatcher::init_history_db(const std::u16string& path) {
  if (path.empty())
    return false;
  links().open_history_db(path);
  // The timer belongs to the sync thread, where the other timers are
  // started and stopped.
  sync_thread::PostTask(FROM_HERE_NAMED("sync_dispatcher::init_history_db"),
                        [this] { start_history_timer(); });
  // After the opening, on this thread: the start (which waits for the
  // opening) does not wait for a large trim too, the first start after a
  // large sync's history; what this thread does next comes after it.
  history_db_thread::PostTask(
      FROM_HERE_NAMED("sync_dispatcher::trim_operation_history"),
      [this] { trim_operation_history(); });
  return true;
}

void sync_dispatcher::start_history_timer() {
  if (history_timer.is_running())
    return;
  history_timer.start(
      FROM_HERE_NAMED("sync_dispatcher::recent_files"), 2000, [this] {
        history_db_thread::PostTask(
            FROM_HERE_NAMED("sync_dispatcher::refresh_operation_history"),
            [this] { refresh_operation_history(); });
      });
}

void sync_dispatcher::trim_operation_history() {
  int32_t rows = 0;
  if (!links().count_history(&rows) || rows <= 10000)
    return;
  links().delete_oldest_history(rows - 5000);
}

void sync_dispatcher::refresh_operation_history() {
  std::vector<recent_sync_file> rows;
  if (!links().load_recent_history(&rows, recent_files_capacity))
    return;
  std::lock_guard<std::mutex> hold(recent_files_lock);
  recent_files_count = static_cast<uint32_t>(
      std::min<size_t>(rows.size(), recent_files_capacity));
  std::copy(rows.begin(), rows.begin() + recent_files_count,
            recent_files.begin());
}

void sync_dispatcher::notify_operation_history(
    ::tagOPERATRION_HISTORY_SET* client_set) {
  static_assert(sizeof(recent_sync_file) == sizeof(tagOPERATRION_HISTORY));
  // The interface carries the set by pointer only; its layout is the
  // history store's.
  auto* set = reinterpret_cast<engine::tagOPERATRION_HISTORY_SET*>(client_set);
  set->count = 0;
  std::vector<recent_sync_file> rows;
  if (set->items && set->capacity > 0 &&
      links().load_recent_history(&rows, set->capacity)) {
    set->count =
        static_cast<uint32_t>(std::min<size_t>(rows.size(), set->capacity));
    if (set->count > 0)
      std::memcpy(set->items, rows.data(),
                  set->count * sizeof(tagOPERATRION_HISTORY));
  }
  if (facade_)
    facade_->Fire_OnGetOperatrionHistory();
}

void sync_dispatcher::copy_recent_files(std::vector<recent_sync_file>* out) {
  std::lock_guard<std::mutex> hold(recent_files_lock);
  out->assign(recent_files.begin(), recent_files.begin() + recent_files_count);
}

int64_t sync_dispatcher::compute_free_space() {
  // Figures from the service: the borrow is carried, never overflowed.
  free_space = static_cast<int64_t>(static_cast<uint64_t>(account.total_space) -
                                    static_cast<uint64_t>(account.used_space));
  return free_space;
}

void sync_dispatcher::cancel_server_commands() {
  links().cancel_command_handlers();
}

void sync_dispatcher::show_moved_files_notice() {
  if (!pending_notice || !facade_)
    return;
  pending_notice = false;
  facade_->Fire_OnTips(text(10160), text(10161), 10000, 13, 0);
}

bool sync_dispatcher::init_sync_db(const std::u16string& path) {
  db_path = path;
  own_committed.clear();
  if (path.empty())
    return false;
  sweep_temp_leftovers(path);
  sync_db_ok = links().open_sync_db(path);
  if (sync_db_ok)
    sync_db_ok = links().open_journal(path);
  if (sync_db_ok)
    sync_db_ok = links().root_version(&root_version);
  if (sync_db_ok)
    return true;
  notify_db_corrupt();
  return false;
}

void sync_dispatcher::login(const std::string& name,
                            const std::string& password,
                            const std::string& extra_text,
                            std::unique_ptr<login_extra> extra) {
  notify_login_pending();
  update_account_info([&](account_info& a) { a.user_name = name; });
  get_account_info(&account);
  login_request r;
  r.user_name = name;
  r.password = password;
  r.extra_text = extra_text;
  links().post_login(std::move(r), std::move(extra));
}

void sync_dispatcher::auto_login(const std::string& name,
                                 const std::string& refresh_token) {
  notify_login_pending();
  update_account_info([&](account_info& a) { a.user_name = name; });
  get_account_info(&account);
  login_request r;
  r.user_name = name;
  r.refresh_token = refresh_token;
  links().post_login(std::move(r), nullptr);
}

void sync_dispatcher::start_lan_sync(bool show_tip) {
  pending_notice = show_tip;
  if (lan_sync_started)
    return;
  lan_sync_started = true;
  const uint16_t port = links().lan_server_port();
  if (port == 0 && !lan_timer.is_running())
    lan_timer.start(FROM_HERE_NAMED("sync_dispatcher::start_lan_sync"), 3000,
                    [this] { poll_lan_value(); });
  links().start_lan_discovery(account.user_id, port);
}

void sync_dispatcher::poll_lan_value() {
  const uint16_t port = links().lan_server_port();
  if (port == 0)
    return;
  lan_timer.stop();
  links().set_lan_port(port);
}

void sync_dispatcher::stop_lan_sync() {
  if (!lan_sync_started)
    return;
  lan_sync_started = false;
  links().stop_lan_server();
  lan_timer.stop();
  links().stop_lan_manager();
}

void sync_dispatcher::pause_sync(bool by_user) {
  links().cancel_hashing();
  queue_timer.stop();
  if (!by_user)
    return;
  sample_upload_speed(0);
  sample_download_speed(0);
  links().pause_uploads();
  links().pause_downloads();
  paused = true;
}

void sync_dispatcher::halt() {
  if (halted)
    return;
  halted = true;
  session_hold = 1;
  apply_commit_answer(true);
  links().pause_downloads();
  links().stop_uploads();
  cancel_server_commands();
  stop_timers();
  if (facade_)
    facade_->Fire_OnSyncStatusChanged(0, 4, u"");
}

void sync_dispatcher::on_update_command_failed(int32_t code) {
  get_tree_in_flight = false;
  if (code == 10223)
    halt();
}

// --- Corrupt databases and tips ---

void sync_dispatcher::notify_db_corrupt() {
  // Never inside the failing store's call: the handling closes that store.
  // One handling waits at a time; a report while it waits adds nothing, a
  // report after it has run posts it again.
  if (corrupt_handling_posted_.exchange(true))
    return;
  if (!sync_thread::PostTask(
          FROM_HERE_NAMED("sync_dispatcher::notify_db_corrupt"), [this] {
            corrupt_handling_posted_ = false;
            DeleteCorruptDatabases();
          }))
    corrupt_handling_posted_ = false;
}

void sync_dispatcher::DeleteCorruptDatabases() {
  stop_timers_and_transactions();
  if (!facade_)
    return;
  links().close_sync_db();
  // The history store belongs to its thread; wait there for its close so
  // that its file can go.
  dispatcher_links* l = &links();
  history_db_thread::RunWaitableTask(
      FROM_HERE_NAMED("sync_dispatcher::DeleteCorruptDatabases"),
      std::make_unique<closure_task>([l] { l->close_history_db(); }));
  // Without a database folder yet (a store damaged before the sync's
  // databases were named) there is nothing of theirs to delete, and a bare
  // name would be a file of the working folder.
  for (const char* name :
       {"filecache.db", "sigstore.db", "historys.db", "usbimport.db"}) {
    if (db_path.empty())
      break;
    const std::filesystem::path file = fs_path(db_path) / name;
    std::error_code ec;
    if (std::filesystem::is_regular_file(file, ec))
      std::filesystem::remove(file, ec);
  }
  links().destroy_journal(db_path);
  // The preference store is not among them, but a damaged one would be
  // found damaged again by the start that follows, for ever.
  links().drop_damaged_pref_db();
  facade_->Fire_OnDBCorrupt();
}

void sync_dispatcher::PostATipAsync(int32_t kind,
                                    std::u16string text,
                                    std::u16string detail) {
  sync_thread::PostTask(
      FROM_HERE_NAMED("sync_dispatcher::PostATipAsync"),
      [this, kind, text = std::move(text), detail = std::move(detail)] {
        if (facade_)
          facade_->Fire_OnTips(text, detail, 0, kind, 0);
      });
}

// --- Merge notices ---

namespace {

// The interface's view of `infos` (which must outlive it).
std::vector<merge_account_entry> MergeEntries(
    const std::vector<user_merge_account_info>& infos) {
  std::vector<merge_account_entry> entries;
  entries.reserve(infos.size());
  for (const user_merge_account_info& info : infos) {
    entries.push_back(merge_account_entry{
        info.account_id,
        info.value,
        {static_cast<uint32_t>(info.text_a.size()),
         static_cast<uint32_t>(info.text_b.size()),
         static_cast<uint32_t>(info.text_c.size())},
        {info.text_a.data(), info.text_b.data(), info.text_c.data()}});
  }
  return entries;
}

}  // namespace

void sync_dispatcher::notify_send_merge_info(
    std::vector<user_merge_account_info> infos) {
  const std::vector<merge_account_entry> entries = MergeEntries(infos);
  merge_account_list list{static_cast<uint32_t>(entries.size()),
                          entries.data()};
  if (facade_)
    facade_->Fire_OnSendMergeInfo(&list);
}

void sync_dispatcher::notify_adjust_account_info(
    std::vector<user_merge_account_info> infos,
    uint64_t reply_value,
    uint64_t user_id) {
  const std::vector<merge_account_entry> entries = MergeEntries(infos);
  merge_account_list list{static_cast<uint32_t>(entries.size()),
                          entries.data()};
  if (facade_)
    facade_->Fire_OnAdjustAccountInfo(
        &list, static_cast<int32_t>(reply_value & 0xFFFFFFFFu),
        static_cast<int32_t>(reply_value >> 32),
        static_cast<int32_t>(user_id & 0xFFFFFFFFu),
        static_cast<int32_t>(user_id >> 32));
}

}  // namespace engine
