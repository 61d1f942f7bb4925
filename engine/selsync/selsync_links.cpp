#include "engine/selsync/selsync_links.h"

#include "engine/content_manager/comp_tree.h"
#include "engine/database/database_sync.h"
#include "engine/database/engine_constants.h"

namespace engine {

selsync_links::~selsync_links() = default;

DatabaseSync* selsync_links::db() {
  return DatabaseSync::GetInstance();
}

comp_tree* selsync_links::journal() {
  return comp_tree::GetInstance();
}

local_path selsync_links::sync_root() {
  return sync_root_path();
}

void selsync_links::take_legacy_lists(std::vector<std::u16string>*,
                                      std::vector<std::u16string>*) {}
void selsync_links::clear_legacy_lists() {}

bool selsync_links::request_redownload_tree(const server_path&, uint8_t) {
  return false;
}
void selsync_links::cancel_redownload_tree() {}

void selsync_links::forget_journal_paths(
    const std::vector<server_path>& paths) {
  comp_tree* tree = journal();
  if (!tree)
    return;
  for (const server_path& p : paths)
    tree->delete_subtree(p);
}

void selsync_links::update_icon_state(const file_journal_entry&, uint8_t) {}
void selsync_links::report_sel_sync_used() {}
void selsync_links::fire_sel_sync_list(const std::vector<sel_sync_item>&) {}
std::u16string selsync_links::locale_text(int32_t) {
  return {};
}

void selsync_links::show_tip(const std::u16string&, const std::u16string&) {}
void selsync_links::fire_set_sel_sync(int32_t) {}
void selsync_links::fire_converted_to_local() {}
void selsync_links::fire_cache_cloud_files(const std::vector<std::u16string>&) {
}
void selsync_links::post_task(std::function<void()> task) {
  task();
}
void selsync_links::add_change_requests(std::vector<file_request>) {}
void selsync_links::cancel_download(const server_path&) {}
void selsync_links::request_download_tree(const server_path&,
                                          uint8_t,
                                          const download_op&) {}
int32_t selsync_links::open_file(const local_path&) {
  return 1;
}
void selsync_links::open_file_with(const local_path&) {}
bool selsync_links::cloud_cache_path(const server_path&, std::u16string*) {
  return false;
}
void selsync_links::count_in_cloud_cache(const local_path&) {}
void selsync_links::record_opened_file(const local_path&, const server_path&) {}
void selsync_links::hand_over_remote_deletes() {}
void selsync_links::notify_upload_cloud_files(const std::vector<server_path>&) {
}
void selsync_links::notify_operation_items(
    const std::vector<file_journal_entry>&,
    uint8_t) {}
bool selsync_links::record_cloud_file(const server_path&,
                                      int64_t,
                                      const std::string&,
                                      const std::string&) {
  return false;
}
void selsync_links::remove_upload_path(const server_path&) {}
void selsync_links::forget_pending_change(const server_path&) {}
bool selsync_links::known_namespace(int64_t) {
  return false;
}
bool selsync_links::link_folder_namespace(const server_path&, int64_t) {
  return false;
}

}  // namespace engine
