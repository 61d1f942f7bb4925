#include "engine/scan/scan_links.h"

#include <utility>

#include "engine/core/worker_threads.h"

namespace engine {

scan_links::~scan_links() = default;

bool scan_links::is_open() {
  return true;
}
void scan_links::list_namespace_paths(std::vector<server_path>* out) {
  out->clear();
}
void scan_links::copy_to_update_list(std::vector<server_path>* out) {
  out->clear();
}
void scan_links::copy_namespaces(std::map<int64_t, namespace_row>* out) {
  out->clear();
}
bool scan_links::find_namespace(int64_t, namespace_row*) {
  return false;
}
void scan_links::get_selective_sync_ignore_list(std::vector<server_path>* out) {
  out->clear();
}
bool scan_links::get_cloud_info_field(const server_path&, local_path* out) {
  *out = local_path();
  return false;
}

bool scan_links::is_ignored_by_selective_sync(const server_path&, bool) {
  return false;
}
bool scan_links::entry_ignored_by_selective_sync(
    const server_path&,
    const std::vector<server_path>&) {
  return false;
}
bool scan_links::folder_excluded(const server_path&) {
  return false;
}
void scan_links::notify_observers() {}
local_path scan_links::make_cache_path(const server_path&) {
  return local_path();
}

void scan_links::apply_local_adds(std::vector<local_add_item>&) {}
void scan_links::apply_local_deletes(std::vector<local_delete_item>&) {}
void scan_links::forget_paths(const std::vector<server_path>&) {}
void scan_links::remove_share_by_path(const server_path&) {}
void scan_links::check_share_marker(const local_path&,
                                    const file_journal_entry&) {}
void scan_links::adopt_cloud_version(const file_journal_entry&) {}

void scan_links::update_icon_state(const file_journal_entry&, uint32_t) {}
void scan_links::queue_cloud_paths(const std::vector<server_path>&) {}
void scan_links::queue_downloads(const std::vector<server_path>&,
                                 const std::vector<CacheDLInfo>&) {}
void scan_links::show_tip(uint32_t,
                          const std::u16string&,
                          const std::u16string&) {}
void scan_links::notify_rebuild_sharing_icon(const local_path&) {}
void scan_links::notify_is_sel_sync() {}
void scan_links::notify_upload_cloud_files(const std::vector<server_path>&) {}
void scan_links::report_e1123_daily() {}
void scan_links::report_e1125_daily() {}

bool scan_links::is_downloading(const std::string&) {
  return false;
}
void scan_links::remove_path(const server_path&, bool) {}
void scan_links::check_paths(const std::vector<server_path>&, bool) {}
void scan_links::cancel_path(const server_path&) {}

std::u16string scan_links::load_string(uint32_t) {
  return std::u16string();
}
std::u16string scan_links::computer_name() {
  return std::u16string();
}
bool scan_links::post_to_sync_thread(const platform::location& from,
                                     platform::closure task) {
  return sync_thread::PostTask(from, std::move(task));
}

scan_links& neutral_scan_links() {
  static scan_links links;
  return links;
}

}  // namespace engine
