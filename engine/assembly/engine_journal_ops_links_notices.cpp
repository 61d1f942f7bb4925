// The journal operations' links to the dispatcher's overlays and operation
// items, and to the change intake.
#include <memory>
#include <utility>
#include <vector>

#include "engine/assembly/engine_journal_ops_links.h"
#include "engine/content_manager/journal_paths.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/scan/file_change_transaction.h"

namespace engine {

void engine_journal_ops_links::update_icon_states(
    const std::vector<server_path>& paths) {
  // An empty list ends here too, so this method never calls the dispatcher with nothing to update.
  if (!dispatcher_ || paths.empty())
    return;
  std::vector<std::u16string> texts;
  texts.reserve(paths.size());
  for (const server_path& p : paths)
    texts.push_back(p.str());
  dispatcher_->update_icon_states(std::move(texts));
}

void engine_journal_ops_links::refresh_entry_icons(
    const std::vector<file_journal_entry>& entries) {
  if (dispatcher_ && !entries.empty())
    dispatcher_->refresh_entry_icons(entries);
}

void engine_journal_ops_links::notify_operation_items(
    const std::vector<file_journal_entry>& entries,
    uint32_t kind) {
  // The kind is narrowed to 8 bits on the way, so callers must keep it within 0 to 255: 256 would
  // arrive as 0.
  if (dispatcher_ && !entries.empty())
    dispatcher_->notify_operation_items(entries, static_cast<uint8_t>(kind));
}

void engine_journal_ops_links::notify_rebuild_sharing_icon(
    const local_path& folder) {
  if (dispatcher_)
    dispatcher_->notify_rebuild_sharing_icon(folder.str());
}

void engine_journal_ops_links::reupload_file(const server_path& path) {
  local_path local;
  // A path that cannot be turned into a local one is dropped here, and the caller is not told, as
  // the method returns nothing.
  if (!server_to_local_path(path, &local))
    return;
  file_request changed;
  changed.kind = kRequestChanged;
  changed.is_dir = 0;
  changed.path = local.str();
  // Requests are handed over as an owned batch, so even a single file travels in a vector. The
  // batch must not be touched after the move below.
  auto batch = std::make_unique<std::vector<file_request>>();
  batch->push_back(std::move(changed));
  file_change_transaction::GetInstance()->add_requests(std::move(batch), false);
}

void engine_journal_ops_links::delete_later(const local_path& path) {
  file_change_transaction::GetInstance()->delete_later(path);
}

}  // namespace engine
