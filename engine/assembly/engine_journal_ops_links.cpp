/*
 * Passes what the journal operations ask for on to the dispatcher, the selective-sync object, the
 * sync root and the download queue. It keeps only the pointers given at construction and tests the
 * dispatcher and queue for null before each use, so both must outlive this object.
 */
#include "engine/assembly/engine_journal_ops_links.h"

#include "engine/database/database_sync.h"
#include "engine/database/engine_constants.h"
#include "engine/database/file_journal_entry.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/download/download_task_manager.h"
#include "engine/selsync/cloud_oper.h"

namespace engine {

engine_journal_ops_links::engine_journal_ops_links(
    sync_dispatcher* dispatcher,
    DatabaseSync* db,
    download_task_manager* downloads)
    : dispatcher_(dispatcher), db_(db), downloads_(downloads) {}

void engine_journal_ops_links::update_icon_state(
    const file_journal_entry& entry,
    uint32_t bits) {
  if (dispatcher_)
    dispatcher_->links().update_icon_state(entry.path.str(), bits);
}

bool engine_journal_ops_links::paused() {
  // Without a dispatcher the answer is false, the same as not paused.
  return dispatcher_ && dispatcher_->paused;
}

bool engine_journal_ops_links::is_ignored_by_selective_sync(
    const server_path& path,
    bool is_dir) {
  return cloud_oper::GetInstance()->is_ignored_by_selective_sync(path, is_dir);
}

local_path engine_journal_ops_links::get_root() {
  return sync_root_path();
}

void engine_journal_ops_links::cancel_path(const server_path& path) {
  if (downloads_)
    downloads_->cancel_path(path);
}

}  // namespace engine
