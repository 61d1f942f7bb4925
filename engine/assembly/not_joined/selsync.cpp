// Seams that wait for selective sync's upkeep (cloud_oper's ignore list).
#include "engine/assembly/engine_io_thread_links.h"
#include "engine/assembly/engine_journal_ops_links.h"
#include "engine/assembly/engine_scan_links.h"
#include "engine/assembly/not_joined/not_joined.h"

namespace engine {

bool engine_io_thread_links::is_ignored_by_selective_sync(const server_path&,
                                                          bool) {
  not_joined("selsync", "io_thread_links::is_ignored_by_selective_sync");
  return false;
}

}  // namespace engine

namespace engine {

void engine_journal_ops_links::update_list_item(const server_path&) {
  not_joined("selsync", "journal_ops_links::update_list_item");
}

}  // namespace engine

namespace engine {

bool engine_scan_links::is_ignored_by_selective_sync(const server_path&, bool) {
  not_joined("selsync", "scan_links::is_ignored_by_selective_sync");
  return false;
}

bool engine_scan_links::entry_ignored_by_selective_sync(
    const server_path&,
    const std::vector<server_path>&) {
  not_joined("selsync", "scan_links::entry_ignored_by_selective_sync");
  return false;
}

bool engine_scan_links::folder_excluded(const server_path&) {
  not_joined("selsync", "scan_links::folder_excluded");
  return false;
}

void engine_scan_links::notify_observers() {
  not_joined("selsync", "scan_links::notify_observers");
}

}  // namespace engine
