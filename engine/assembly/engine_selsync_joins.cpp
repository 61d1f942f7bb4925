// The engine's selective-sync questions, answered by cloud_oper: whether a
// path lies in a folder kept off this computer (for the dispatcher, the
// pipe server, the engine object, the network object, the scan and the
// journal), the removal of a folder from the ignore list, the observers'
// notice and the configuration's loading and listing.
#include "engine/assembly/engine_dispatcher_links.h"
#include "engine/assembly/engine_file_icon_links.h"
#include "engine/assembly/engine_io_thread_links.h"
#include "engine/assembly/engine_journal_ops_links.h"
#include "engine/assembly/engine_plexa_links.h"
#include "engine/assembly/engine_scan_links.h"
#include "engine/assembly/engine_tree_links.h"
#include "engine/selsync/cloud_oper.h"

namespace engine {

namespace {

cloud_oper* selsync() {
  return cloud_oper::GetInstance();
}

}  // namespace

bool engine_file_icon_links::is_ignored_by_selective_sync(
    const server_path& path,
    bool is_dir) {
  return selsync()->is_ignored_by_selective_sync(path, is_dir);
}

bool engine_dispatcher_links::excluded_by_selective_sync(
    const server_path& path,
    bool is_dir) {
  return selsync()->is_ignored_by_selective_sync(path, is_dir);
}

bool engine_dispatcher_links::entry_ignored_by_selective_sync(
    const server_path& path,
    const std::vector<std::u16string>& ignore_list) {
  return selsync()->entry_ignored_by_selective_sync(path, ignore_list);
}

void engine_dispatcher_links::stop_selective_sync() {
  // The retry timer runs on this thread's loop, which may end after this.
  selsync()->set_retry_timer(false);
  selsync()->stop();
}

bool engine_plexa_links::is_ignored_by_selective_sync(const server_path& path,
                                                      bool is_dir) {
  return selsync()->is_ignored_by_selective_sync(path, is_dir);
}

bool engine_plexa_links::contains_excluded_folder(const server_path& path) {
  return selsync()->has_ignored_descendant(path);
}

void engine_plexa_links::reload_sel_sync_config(const std::u16string& path) {
  selsync()->reload_selsync_config(path);
}

void engine_plexa_links::get_sel_sync_list(uint32_t mode) {
  selsync()->get_sel_sync_list(mode);
}

bool engine_io_thread_links::is_ignored_by_selective_sync(
    const server_path& path,
    bool is_dir) {
  return selsync()->is_ignored_by_selective_sync(path, is_dir);
}

void engine_journal_ops_links::update_list_item(const server_path& path) {
  selsync()->update_list_item(path.str(), false);
}

bool engine_scan_links::is_ignored_by_selective_sync(const server_path& path,
                                                     bool is_dir) {
  return selsync()->is_ignored_by_selective_sync(path, is_dir);
}

bool engine_scan_links::entry_ignored_by_selective_sync(
    const server_path& path,
    const std::vector<server_path>& list) {
  path_list texts;
  texts.reserve(list.size());
  for (const server_path& p : list)
    texts.push_back(p.str());
  return selsync()->entry_ignored_by_selective_sync(path, texts);
}

bool engine_scan_links::folder_excluded(const server_path& path) {
  return selsync()->journal_path_ignored_by_selective_sync(path);
}

void engine_scan_links::notify_observers() {
  selsync()->on_ignore_list_changed();
}

void engine_tree_links::update_list_item(const server_path& path) {
  selsync()->update_list_item(path.str(), false);
}

}  // namespace engine
