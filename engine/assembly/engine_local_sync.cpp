#include "engine/assembly/engine_local_sync.h"

#include <algorithm>
#include <memory>

#include "engine/content_manager/cloud_dbclick_info.h"
#include "engine/content_manager/comp_tree.h"
#include "engine/content_manager/file_change_manager.h"
#include "engine/content_manager/hash_pool.h"
#include "engine/content_manager/journal_paths.h"
#include "engine/database/database_sync.h"
#include "engine/database/engine_constants.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/download/download_task_manager.h"
#include "engine/scan/dirtraverse.h"
#include "engine/scan/file_change_transaction.h"
#include "engine/selsync/cloud_oper.h"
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
}

void engine_local_sync::leave() {
  // The scan thread and the hashing workers end before the loop they post
  // to does, and before the stores they write close.
  intake()->stop_scan();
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

bool engine_local_sync::root_version(int32_t* out) {
  return db()->get_root_version_ldb(out);
}

bool engine_local_sync::store_root_version(int32_t version) {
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
  // The scan reports every name it cannot sync again.
  journal_.clear_unsyncable();
  intake()->start_scan(local_path(root));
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

bool engine_local_sync::walker_busy() {
  dirtraverse* scan = dirtraverse::GetInstance();
  return scan->started() && !scan->run_ended();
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
