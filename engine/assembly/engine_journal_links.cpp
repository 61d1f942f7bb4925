/*
 * Connects the journal's calls to the engine's singletons. Lookups answer at once on the calling
 * thread, whereas cancels, pending paths, item notices and invalid-name events become sync thread
 * tasks that own copies of their data, so they take effect after the call returns. Two sets under
 * one lock track names that cannot be synced: one can be emptied for a new count, the other only
 * grows and suppresses repeated events.
 */
#include "engine/assembly/engine_journal_links.h"

#include <utility>

#include "engine/core/worker_threads.h"
#include "engine/database/database_sync.h"
#include "engine/database/engine_constants.h"
#include "engine/database/file_journal_entry.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/facade/CPlexa.h"
#include "engine/download/download_task_manager.h"
#include "engine/selsync/cloud_oper.h"

namespace engine {

engine_journal_links::engine_journal_links(DatabaseSync* db) : db_(db) {}

engine_journal_links::~engine_journal_links() = default;

DatabaseSync* engine_journal_links::db() const {
  return db_ ? db_ : DatabaseSync::GetInstance();
}

bool engine_journal_links::find_namespace(int64_t ns, namespace_row* out) {
  namespace_record row;
  // Zero and negative ids are refused before the cast, since -1 would otherwise be looked up as
  // 18446744073709551615. On failure out is left untouched.
  if (ns <= 0 || !db()->find_namespace(static_cast<uint64_t>(ns), &row))
    return false;
  out->path = server_path(row.server_path_w);
  // A folder counts as the root of its share only while the share's row
  // has version 0 (not yet listed by the cloud).
  out->flagged = row.last_version != 0;
  return true;
}

void engine_journal_links::cancel_downloads(const server_path& path) {
  // The path is captured by copy because the caller's reference may be gone when the task runs.
  sync_thread::PostTask(FROM_HERE, [path] {
    download_task_manager::GetInstance()->cancel_path(path);
  });
}

void engine_journal_links::queue_cloud_paths(
    const std::vector<server_path>& paths) {
  // An empty list posts no task.
  if (paths.empty())
    return;
  std::vector<std::u16string> texts;
  for (const server_path& p : paths)
    texts.push_back(p.str());
  sync_thread::PostTask(FROM_HERE, [texts = std::move(texts)] {
    for (const std::u16string& p : texts)
      sync_dispatcher::GetInstance()->queue_pending_path(p);
  });
}

bool engine_journal_links::is_ignored_by_selective_sync(
    const server_path& path,
    bool is_dir) {
  return cloud_oper::GetInstance()->is_ignored_by_selective_sync(path, is_dir);
}

local_path engine_journal_links::cloud_operations_root() {
  return sync_root_path();
}

void engine_journal_links::notify_operation_items(
    const std::vector<file_journal_entry>& entries,
    uint32_t code) {
  if (entries.empty())
    return;
  // The code is narrowed to eight bits: 9 passes unchanged, but 256 would arrive as 0.
  sync_thread::PostTask(FROM_HERE, [entries, code] {
    sync_dispatcher::GetInstance()->notify_operation_items(
        entries, static_cast<uint8_t>(code));
  });
}

void engine_journal_links::unsyncable_name(const local_path& path) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Counting comes before the early return, so a name already reported still counts after a
    // clear. Reported, cleared and met again, it gives a count of 1 and no second event. The lock
    // is released before posting.
    unsyncable_.insert(path.str());
    if (!reported_.insert(path.str()).second)
      return;
  }
  // Named once, with its path, as every other file that cannot be synced
  // is (the client tells why: the name cannot be used in this folder).
  sync_thread::PostTask(FROM_HERE, [name = path.str()] {
    sync_dispatcher::GetInstance()->notify_invalid_file_ignored(name);
  });
}

void engine_journal_links::conversion_progress(uint32_t percent) {
  // The facade raises events from any thread.
  sync_dispatcher* d = sync_dispatcher::GetInstance();
  // Without a dispatcher or a facade the progress value is dropped.
  if (CPlexa* facade = d ? d->facade() : nullptr)
    facade->Fire_OnConvertToleveldb(static_cast<int32_t>(percent));
}

uint32_t engine_journal_links::unsyncable_count() const {
  std::lock_guard<std::mutex> hold(lock_);
  // Being a set's size, this counts a name met twice in one scan once.
  return static_cast<uint32_t>(unsyncable_.size());
}

void engine_journal_links::clear_unsyncable() {
  std::lock_guard<std::mutex> hold(lock_);
  // Only the count is reset; emptying reported_ too would raise the event again for each name at
  // the next scan.
  unsyncable_.clear();
}

}  // namespace engine
