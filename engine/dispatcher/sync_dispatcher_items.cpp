// The dispatcher's small notices for the rest of the engine: journal records
// as the client's operation items, the push channel's banners, the overlay
// marks of uploaded paths and the overlay refresh of a batch of records.
// They run on their caller's thread (the sync thread for every caller in
// the engine) and post nothing.
#include <utility>

#include "engine/content_manager/comp_tree.h"
#include "engine/database/file_journal_entry.h"
#include "engine/dispatcher/operation_item.h"
#include "engine/dispatcher/overlay_icon_state.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/facade/CPlexa.h"
#include "engine/protocol/cmd_plexa_commit.h"
#include "platform/text/utf.h"

namespace engine {

void sync_dispatcher::notify_operation_items(
    const std::vector<file_journal_entry>& entries,
    uint8_t flag) {
  // The rows are relative to the folder the client listed last; without its
  // record they are built against an empty one (a lookup that misses
  // leaves it reset).
  file_journal_entry root;
  server_path root_path;
  if (links().get_root(&root_path))
    comp_tree::GetInstance()->get_entry(root_path, &root);
  std::vector<operation_item> rows;
  rows.reserve(entries.size());
  for (const file_journal_entry& entry : entries)
    rows.push_back(links().make_operation_item(entry, root));
  // The client's sinks read the rows during the call only.
  operation_item_list list{static_cast<uint32_t>(rows.size()), rows.data()};
  if (facade_)
    facade_->Fire_OnOperationItems(&list, flag);
}

void sync_dispatcher::mark_uploaded_items(
    const std::vector<commit_item>& items) {
  remember_free_space();
  for (const commit_item& item : items) {
    file_journal_entry entry;
    if (comp_tree::GetInstance()->get_entry(
            server_path(platform::utf8_to_utf16(item.path)), &entry))
      update_icon_state(entry, 4);
  }
}

void sync_dispatcher::mark_uploaded_path(const server_path& path) {
  remember_free_space();
  // Its content stored: the commit scan looks at it again.
  commit_waiting.release(path);
  file_journal_entry entry;
  if (comp_tree::GetInstance()->get_entry(path, &entry))
    update_icon_state(entry, 4);
}

void sync_dispatcher::mark_uploaded_entry(const file_journal_entry& entry) {
  remember_free_space();
  commit_waiting.release(entry.path);
  update_icon_state(entry, 4);
}

void sync_dispatcher::refresh_entry_icons(
    const std::vector<file_journal_entry>& entries) {
  std::vector<std::pair<server_path, uint8_t>> batch;
  batch.reserve(entries.size());
  for (const file_journal_entry& entry : entries) {
    const bool excluded =
        links().excluded_by_selective_sync(entry.path, overlay_is_dir(entry));
    batch.emplace_back(entry.path, refresh_icon_state(entry, excluded));
  }
  links().queue_icon_states(batch);
}

}  // namespace engine
