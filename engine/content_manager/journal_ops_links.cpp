#include "engine/content_manager/journal_ops_links.h"

#include "engine/database/file_journal_entry.h"

namespace engine {

journal_ops_links::~journal_ops_links() = default;

void journal_ops_links::update_icon_state(const file_journal_entry&, uint32_t) {
}
void journal_ops_links::update_icon_states(const std::vector<server_path>&) {}
void journal_ops_links::refresh_entry_icons(
    const std::vector<file_journal_entry>&) {}
void journal_ops_links::notify_operation_items(
    const std::vector<file_journal_entry>&,
    uint32_t) {}
void journal_ops_links::notify_rebuild_sharing_icon(const local_path&) {}
bool journal_ops_links::paused() {
  return false;
}
bool journal_ops_links::is_ignored_by_selective_sync(const server_path&, bool) {
  return false;
}
local_path journal_ops_links::get_root() {
  return local_path();
}
void journal_ops_links::reupload_file(const server_path&) {}
void journal_ops_links::update_list_item(const server_path&) {}
void journal_ops_links::cancel_path(const server_path&) {}
void journal_ops_links::delete_later(const local_path&) {}

}  // namespace engine
