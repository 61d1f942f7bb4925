// engine_scan_links, its dispatcher side: the notices go to the sync
// dispatcher (kept apart from the journal operations, whose headers name
// the tree records the dispatcher's headers name too).
#include "engine/assembly/engine_scan_links.h"

#include <functional>
#include <utility>

#include "engine/content_manager/comp_tree.h"
#include "engine/core/worker_threads.h"
#include "engine/database/file_journal_entry.h"
#include "engine/dispatcher/sync_dispatcher.h"

namespace engine {

namespace {

// The dispatcher lives on the sync thread; notices from the scan thread
// (and, to keep one order, from the sync thread too) travel there.
void to_dispatcher(const platform::location& from,
                   std::function<void(sync_dispatcher*)> call) {
  sync_thread::PostTask(
      from, [call = std::move(call)] { call(sync_dispatcher::GetInstance()); });
}

std::vector<std::u16string> texts_of(const std::vector<server_path>& paths) {
  std::vector<std::u16string> out;
  out.reserve(paths.size());
  for (const server_path& p : paths)
    out.push_back(p.str());
  return out;
}

}  // namespace

void engine_scan_links::forget_paths(const std::vector<server_path>& paths) {
  std::vector<std::u16string> forgotten;
  for (const server_path& p : paths) {
    file_journal_entry e;
    if (!tree().get_entry(p, &e))
      continue;
    if (tree().delete_subtree(e.path))
      forgotten.push_back(e.path.str());
  }
  if (forgotten.empty())
    return;
  to_dispatcher(FROM_HERE, [paths = std::move(forgotten)](sync_dispatcher* d) {
    d->update_icon_states(paths);
  });
}

// --- Sync dispatcher ---

void engine_scan_links::update_icon_state(const file_journal_entry& entry,
                                          uint32_t bits) {
  // The overlay queue takes states from any thread.
  sync_dispatcher::GetInstance()->update_icon_state(entry,
                                                    static_cast<uint8_t>(bits));
}

bool engine_scan_links::icon_state_of(const file_journal_entry& entry,
                                      uint32_t bits,
                                      uint8_t* state) {
  return sync_dispatcher::GetInstance()->icon_state_of(
      entry, static_cast<uint8_t>(bits), state);
}

void engine_scan_links::queue_icon_states(
    const std::vector<std::pair<server_path, uint8_t>>& states) {
  sync_dispatcher::GetInstance()->queue_icon_states(states);
}

void engine_scan_links::queue_cloud_paths(
    const std::vector<server_path>& paths) {
  if (paths.empty())
    return;
  to_dispatcher(FROM_HERE, [paths = texts_of(paths)](sync_dispatcher* d) {
    for (const std::u16string& p : paths)
      d->queue_pending_path(p);
  });
}

void engine_scan_links::notify_rebuild_sharing_icon(const local_path& folder) {
  to_dispatcher(FROM_HERE, [folder = folder.str()](sync_dispatcher* d) {
    d->notify_rebuild_sharing_icon(folder);
  });
}

void engine_scan_links::report_not_synced(int32_t cause,
                                          const local_path& path) {
  to_dispatcher(FROM_HERE, [cause, path = path.str()](sync_dispatcher* d) {
    d->notify_not_synced(cause, path);
  });
}

void engine_scan_links::notify_is_sel_sync() {
  // Posted by the scan thread after the intake's completion: both run here
  // in that order, so the dispatcher hears of the scan's end once the
  // queued changes are in the journal.
  sync_dispatcher::GetInstance()->notify_is_sel_sync();
}

void engine_scan_links::notify_upload_cloud_files(
    const std::vector<server_path>& paths) {
  to_dispatcher(FROM_HERE, [paths = texts_of(paths)](sync_dispatcher* d) {
    d->notify_upload_cloud_files(paths);
  });
}

}  // namespace engine
