// Seams that wait for selective sync's upkeep (which cloud folders stay off
// the disk, kept up as folders are renamed and the user changes the set).
// Until it is in the engine nothing counts as excluded here (the scan reads
// the stored ignore list itself) and the client's selective-sync requests
// get no answer. Each method logs once, then gives its interface's neutral
// answer.
#include "engine/assembly/engine_dispatcher_links.h"
#include "engine/assembly/engine_file_icon_links.h"
#include "engine/assembly/engine_io_thread_links.h"
#include "engine/assembly/engine_journal_ops_links.h"
#include "engine/assembly/engine_plexa_links.h"
#include "engine/assembly/engine_scan_links.h"
#include "engine/assembly/engine_tree_links.h"
#include "engine/assembly/not_joined/not_joined.h"

#include <set>
#include <utility>
#include <vector>

namespace engine {

namespace {
constexpr char kModule[] = "selsync";
}  // namespace

// Nothing is excluded.
bool engine_file_icon_links::is_ignored_by_selective_sync(const server_path&,
                                                          bool) {
  not_joined(kModule, "file_icon_links::is_ignored_by_selective_sync");
  return false;
}

bool engine_dispatcher_links::excluded_by_selective_sync(
    const server_path& path,
    bool is_dir) {
  not_joined(kModule, "dispatcher_links::excluded_by_selective_sync");
  return dispatcher_links::excluded_by_selective_sync(path, is_dir);
}

bool engine_dispatcher_links::entry_ignored_by_selective_sync(
    const server_path& path,
    const std::vector<std::u16string>& ignore_list) {
  not_joined(kModule, "dispatcher_links::entry_ignored_by_selective_sync");
  return dispatcher_links::entry_ignored_by_selective_sync(path, ignore_list);
}

void engine_dispatcher_links::stop_selective_sync() {
  not_joined(kModule, "dispatcher_links::stop_selective_sync");
  dispatcher_links::stop_selective_sync();
}

bool engine_plexa_links::is_ignored_by_selective_sync(const server_path& path,
                                                      bool is_dir) {
  not_joined(kModule, "plexa_links::is_ignored_by_selective_sync");
  return plexa_links::is_ignored_by_selective_sync(path, is_dir);
}

bool engine_plexa_links::contains_excluded_folder(const server_path& path) {
  not_joined(kModule, "plexa_links::contains_excluded_folder");
  return plexa_links::contains_excluded_folder(path);
}

void engine_plexa_links::reload_sel_sync_config(const std::u16string& path) {
  not_joined(kModule, "plexa_links::reload_sel_sync_config");
  plexa_links::reload_sel_sync_config(path);
}

void engine_plexa_links::get_sel_sync_list(uint32_t mode) {
  not_joined(kModule, "plexa_links::get_sel_sync_list");
  plexa_links::get_sel_sync_list(mode);
}

void engine_plexa_links::get_sel_sync_path_list(const std::u16string& folder,
                                                uint32_t mode) {
  not_joined(kModule, "plexa_links::get_sel_sync_path_list");
  plexa_links::get_sel_sync_path_list(folder, mode);
}

void engine_plexa_links::set_sel_sync(int32_t value,
                                      std::vector<std::u16string> folders) {
  not_joined(kModule, "plexa_links::set_sel_sync");
  plexa_links::set_sel_sync(value, std::move(folders));
}

bool engine_io_thread_links::is_ignored_by_selective_sync(const server_path&,
                                                          bool) {
  not_joined(kModule, "io_thread_links::is_ignored_by_selective_sync");
  return false;
}

void engine_journal_ops_links::update_list_item(const server_path&) {
  not_joined(kModule, "journal_ops_links::update_list_item");
}

bool engine_scan_links::is_ignored_by_selective_sync(const server_path&, bool) {
  not_joined(kModule, "scan_links::is_ignored_by_selective_sync");
  return false;
}

bool engine_scan_links::entry_ignored_by_selective_sync(
    const server_path&,
    const std::vector<server_path>&) {
  not_joined(kModule, "scan_links::entry_ignored_by_selective_sync");
  return false;
}

bool engine_scan_links::folder_excluded(const server_path&) {
  not_joined(kModule, "scan_links::folder_excluded");
  return false;
}

void engine_scan_links::notify_observers() {
  not_joined(kModule, "scan_links::notify_observers");
}

void engine_tree_links::update_list_item(const server_path& path) {
  not_joined(kModule, "tree_links::update_list_item");
  tree_links::update_list_item(path);
}

// Selective sync's listing (type 0) refused by the server.
void engine_tree_links::listing_refused(uint8_t result) {
  not_joined(kModule, "tree_links::listing_refused");
  tree_links::listing_refused(result);
}

}  // namespace engine
