#include "engine/database/database_sync_links.h"

#include "engine/content_manager/comp_tree.h"

namespace engine {

database_sync_links::~database_sync_links() = default;

void database_sync_links::take_pref_lists(selsync_object) {}

void database_sync_links::commit_selective_sync_state() {}

void database_sync_links::apply_full_cloud(bool) {}

void database_sync_links::save_lists_if_pending() {}

void database_sync_links::import_directory_changed(const std::u16string&) {}

void database_sync_links::set_imported_by_device_hash(
    const std::map<std::string, import_file_item>&) {}

void database_sync_links::copy_server_items(
    std::map<std::string, import_file_item>* out) {
  out->clear();
}

comp_tree* database_sync_links::journal() {
  return comp_tree::GetInstance();
}

}  // namespace engine
