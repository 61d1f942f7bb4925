#include "engine/assembly/engine_journal_ops_links.h"

#include "engine/database/database_sync.h"
#include "engine/database/engine_constants.h"
#include "engine/database/file_journal_entry.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/download/download_task_manager.h"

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
  return dispatcher_ && dispatcher_->paused;
}

bool engine_journal_ops_links::in_ignore_list(
    const std::vector<std::u16string>& list,
    const server_path& path) {
  const std::u16string& p = path.str();
  for (const std::u16string& top : list) {
    if (top.empty() || top == u"/")
      continue;
    if (p == top ||
        (p.size() > top.size() && p.compare(0, top.size(), top) == 0 &&
         p[top.size()] == u'/'))
      return true;
  }
  return false;
}

bool engine_journal_ops_links::is_ignored_by_selective_sync(
    const server_path& path,
    bool) {
  std::vector<std::u16string> list;
  if (!db_ || !db_->get_selective_sync_ignore_list(&list))
    return false;
  return in_ignore_list(list, path);
}

local_path engine_journal_ops_links::get_root() {
  return sync_root_path();
}

void engine_journal_ops_links::cancel_path(const server_path& path) {
  if (downloads_)
    downloads_->cancel_path(path);
}

}  // namespace engine
