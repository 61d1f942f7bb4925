/*
 * Passes the effects of a download on local files to the parts of the engine they concern: the
 * cache of deleted files, the upload queue, the change intake and the operation history. Each
 * method hands its arguments to a shared instance or a free function and keeps nothing in the
 * object. No method here relies on another having run first.
 */
#include "engine/assembly/engine_download_links.h"

#include <memory>
#include <vector>

#include "engine/content_manager/comp_tree.h"
#include "engine/database/history_events.h"
#include "engine/caches/file_caches.h"
#include "engine/download/download_files.h"
#include "engine/scan/file_change_transaction.h"
#include "engine/upload/upload_dispatcher.h"

namespace engine {

bool engine_download_links::move_to_cache(const local_path& file,
                                          const std::string& content_id) {
  return cache_file_mgr::GetInstance()->move_to_cache(file, content_id);
}

void engine_download_links::drop_pending_path(const server_path& path) {
  upload_dispatcher::GetInstance()->remove_path(path, true);
}

void engine_download_links::drop_adopted_upload(const server_path& path,
                                                const std::string& content) {
  upload_dispatcher::GetInstance()->drop_adopted(path, content);
}

// Only the new name is reported, as a batch of one request; withdrawing the old path's upload is
// left to drop_pending_path.
void engine_download_links::renamed_aside(const local_path&,
                                          const local_path& to) {
  file_request added;
  added.kind = kRequestChanged;
  added.is_dir = is_folder(to) ? 1 : 0;
  added.path = to.str();
  auto batch = std::make_unique<std::vector<file_request>>();
  batch->push_back(std::move(added));
  file_change_transaction::GetInstance()->add_requests(std::move(batch), false);
}

void engine_download_links::record_history(const server_path& path,
                                           uint32_t op,
                                           bool external,
                                           const local_path& alt) {
  file_journal_entry entry;
  if (!comp_tree::GetInstance()->get_entry(path, &entry))
    return;
  set_history_event(entry, static_cast<uint8_t>(op), external, alt.str());
}

// The entries come from the caller, so no journal lookup is made and, unlike in record_history,
// none is left out for want of one. The names go along as plain strings in the order given, in a
// vector that lives only until this method returns.
void engine_download_links::record_history_entries(
    const std::vector<file_journal_entry>& entries,
    uint32_t op,
    const std::vector<local_path>& names) {
  std::vector<std::u16string> texts;
  texts.reserve(names.size());
  for (const local_path& name : names)
    texts.push_back(name.str());
  set_history_event(entries, static_cast<uint8_t>(op), &texts);
}

}  // namespace engine
