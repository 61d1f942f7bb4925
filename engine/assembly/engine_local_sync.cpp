#include "engine/assembly/engine_local_sync.h"

#include <algorithm>
#include <memory>

#include "common/dll_factory/setting.h"
#include "engine/block_cache/local_cache_manager.h"
#include "engine/content_manager/cloud_dbclick_info.h"
#include "engine/content_manager/comp_tree.h"
#include "engine/content_manager/file_change_manager.h"
#include "engine/content_manager/hash_pool.h"
#include "engine/content_manager/journal_paths.h"
#include "engine/core/worker_threads.h"
#include "engine/database/database_sync.h"
#include "engine/database/engine_constants.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/download/download_task_manager.h"
#include "engine/scan/dirtraverse.h"
#include "engine/scan/file_change_transaction.h"
#include "engine/scan/folder_watcher.h"
#include "engine/selsync/cloud_oper.h"
#include "platform/log/log.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

comp_tree* journal() {
  return comp_tree::GetInstance();
}
DatabaseSync* db() {
  return DatabaseSync::GetInstance();
}
hash_pool* pool() {
  return hash_pool::GetInstance();
}
file_change_manager* changes() {
  return file_change_manager::GetInstance();
}
file_change_transaction* intake() {
  return file_change_transaction::GetInstance();
}
folder_watcher* watcher() {
  return folder_watcher::GetInstance();
}

// The folder watcher's settings (section "plexa"): "folder_watch" 0 turns
// it off; the settle time, the longest wait and the rescan period in ms;
// "watch_limit" and "watch_queue_limit" stand in for the system's limits
// (0: the system's own).
bool watch_options(folder_watcher::options* o) {
  dll_factory::setting* s = dll_factory::setting::GetInstance();
  if (!s)
    return true;
  if (s->GetNumber("plexa", "folder_watch", 1) == 0)
    return false;
  o->settle_ms = s->GetNumber("plexa", "watch_settle_ms",
                              static_cast<uint32_t>(o->settle_ms));
  o->max_wait_ms = s->GetNumber("plexa", "watch_max_wait_ms",
                                static_cast<uint32_t>(o->max_wait_ms));
  o->rescan_ms = s->GetNumber("plexa", "watch_rescan_ms",
                              static_cast<uint32_t>(o->rescan_ms));
  o->limits.max_watches = s->GetNumber("plexa", "watch_limit", 0);
  o->limits.max_queued = s->GetNumber("plexa", "watch_queue_limit", 0);
  return true;
}

}  // namespace

engine_local_sync::engine_local_sync() = default;

engine_local_sync::~engine_local_sync() = default;

void engine_local_sync::join() {
  ops_ = std::make_unique<engine_journal_ops_links>(
      sync_dispatcher::GetInstance(), db(),
      download_task_manager::GetInstance());
  scan_.set_ops_links(ops_.get());
  journal()->set_links(&journal_);
  intake()->set_links(&scan_);
  dirtraverse::GetInstance()->set_links(&scan_);
  watcher()->set_links(&scan_);
}

void engine_local_sync::leave() {
  // The scan thread and the hashing workers end before the loop they post
  // to does, and before the stores they write close.
  watcher()->stop();
  intake()->stop_scan();
  watcher()->set_links(nullptr);
  dirtraverse::GetInstance()->set_links(nullptr);
  intake()->set_links(nullptr);
  scan_.set_ops_links(nullptr);
  pool()->stop();
  changes()->stop();
  hashing_started_ = false;
  close_journal();
  CloudDbclickInfo::GetInstance()->close();
  db()->close_sync_db();
  journal()->set_links(nullptr);
}

// --- Stores ---

bool engine_local_sync::open_sync_db(const std::u16string& folder) {
  // The selective-sync lists are loaded from the folder's file cache (and
  // taken over from an earlier generation's "pref.db") before the opening
  // writes them back, so the opening never stores lists it has not read.
  if (!db()->is_sync_db_open())
    cloud_oper::GetInstance()->reload_selsync_config(folder);
  return db()->open_sync_db(folder);
}

bool engine_local_sync::close_sync_db() {
  return db()->close_sync_db();
}

bool engine_local_sync::open_journal(const std::u16string& folder) {
  if (!journal()->open(folder))
    return false;
  trust_or_reset_cursor();
  // A selection stored for later takes its folders' local copies away now
  // that the journal tells which files are synced and unchanged.
  cloud_oper::GetInstance()->apply_deferred_exclusions();
  return true;
}

void engine_local_sync::destroy_journal(const std::u16string& folder) {
  journal()->destroy_db_in(folder);
}

void engine_local_sync::close_journal() {
  journal()->close();
}

void engine_local_sync::trust_or_reset_cursor() {
  int32_t cursor = 0;
  if (!db()->get_root_version_ldb(&cursor))
    return;
  int32_t copy = -1;
  const bool clean = journal()->opened_clean();
  const bool held = journal()->cloud_cursor(&copy) && copy >= cursor;
  if (clean && (cursor <= 0 || held))
    return;
  // Records the cursor has gone past may be missing from the journal: the
  // log was damaged (leveldb dropped what it could not read) or lost (its
  // copy of the cursor is behind). The whole cloud tree is listed again,
  // each namespace from its start, and compared with the journal and the
  // folder, so that every cloud file the journal forgot comes back.
  ZLOG_WARNING(std::string("journal: ") +
               (clean ? "its records end before the cloud listing's cursor ("
                      : "damaged records were dropped (cursor ") +
               std::to_string(cursor) + ", its copy " + std::to_string(copy) +
               "); the whole cloud tree is listed again");
  std::map<uint64_t, namespace_record> rows;
  if (db()->copy_namespaces(&rows)) {
    for (const auto& [id, row] : rows) {
      if (row.last_version != 0)
        db()->set_namespace_version(row, 0);
    }
  }
  store_root_version(0);
}

bool engine_local_sync::root_version(int32_t* out) {
  return db()->get_root_version_ldb(out);
}

bool engine_local_sync::store_root_version(int32_t version) {
  // The journal's copy first: a stop between the two leaves the copy ahead
  // of the cursor, which is trusted, never behind it.
  journal()->set_cloud_cursor(version);
  return db()->set_root_version_ldb(version);
}

bool engine_local_sync::clear_sync_data() {
  return db()->clear_sync_data();
}

bool engine_local_sync::open_history_db(const std::u16string& folder) {
  return db()->open_history_db(folder);
}

bool engine_local_sync::close_history_db() {
  return db()->close_history_db();
}

bool engine_local_sync::count_history(int32_t* out) {
  return db()->count_history(out);
}

bool engine_local_sync::delete_oldest_history(int32_t count) {
  return db()->delete_oldest_history(count);
}

bool engine_local_sync::load_recent_history(std::vector<recent_sync_file>* out,
                                            uint32_t capacity) {
  return db()->load_recent_history(out, capacity);
}

// --- Sync folder, scan and hashing ---

void engine_local_sync::set_process_root(const std::u16string& root) {
  set_sync_root_path(local_path(root));
}

void engine_local_sync::prepare_sync_root(const std::u16string& root) {
  // Journal paths, hashing jobs and the scan all resolve against the
  // engine's sync folder: it is the root read from pref.db now, also when
  // the client set it in an earlier session.
  root_ = root;
  set_sync_root_path(local_path(root));
}

void engine_local_sync::share_sync_root(const std::u16string& root) {
  download_task_manager::GetInstance()->set_sync_root(local_path(root));
  // No download of this run has started yet: every part file of a small
  // download is an earlier run's (ended by a stop or a kill).
  remove_download_parts(block_cache_folder_of(local_path(root)));
  download_task_manager::GetInstance()->remove_side_files_of_ended_downloads();
  // The scan reports every name it cannot sync again.
  journal_.clear_unsyncable();
  folder_watcher::options o;
  if (!watch_options(&o)) {
    intake()->start_scan(local_path(root));
    return;
  }
  // Every folder is watched before the scan reads it: a change after its
  // watch is told, one before is found by the scan. The two walks run side
  // by side, the scan waiting for each folder's watch. A stop in between
  // (another run number by then) starts no scan.
  o.ready_at_open = true;
  watcher()->start(local_path(root), o, [root](uint64_t run) {
    sync_thread::PostTask(FROM_HERE, [root, run] {
      if (watcher()->run() == run)
        intake()->start_scan(local_path(root), [](const server_path& folder) {
          watcher()->wait_watched(folder);
        });
    });
  });
}

void engine_local_sync::resume_hashing() {
  if (hashing_started_) {
    if (pool()->paused())
      pool()->resume();
    return;
  }
  // Before the start of the sync there is no folder to hash in; the start
  // resumes again once it is known.
  if (root_.empty())
    return;
  hashing_started_ = true;
  pool()->start(local_path(root_));
  changes()->start();
}

void engine_local_sync::cancel_hashing() {
  if (hashing_started_)
    pool()->pause();
}

void engine_local_sync::stop_change_batching() {
  watcher()->stop();
  intake()->stop_scan();
}

uint32_t engine_local_sync::hash_queued_count() {
  const int32_t queued = pool()->job_count(kHashLocalChange);
  return static_cast<uint32_t>(std::max(queued, 0)) +
         static_cast<uint32_t>(changes()->waiting_count());
}

int64_t engine_local_sync::hash_bytes_left() {
  return pool()->queued_bytes();
}

uint32_t engine_local_sync::unsyncable_count() {
  return journal_.unsyncable_count() +
         static_cast<uint32_t>(changes()->unreadable_count());
}

uint32_t engine_local_sync::unreadable_folder_count() {
  return static_cast<uint32_t>(watcher()->unreadable_count());
}

bool engine_local_sync::walker_busy() {
  // The folder watcher holds changes not handed over yet (or the intake has
  // not taken them): the folder is not known to be in sync.
  dirtraverse* scan = dirtraverse::GetInstance();
  return (scan->started() && !scan->run_ended()) || watcher()->busy();
}

bool engine_local_sync::server_to_local_path(const std::u16string& server,
                                             std::u16string* out) {
  local_path local;
  if (!engine::server_to_local_path(server_path(server), &local))
    return false;
  *out = local.str();
  return true;
}

}  // namespace engine
