// Seams that wait for the space-limited caches of opened cloud files and of
// deleted files (their size accounting, clearing and stop). Each method logs
// once, then gives its interface's neutral answer.
#include "engine/assembly/engine_dispatcher_links.h"
#include "engine/assembly/engine_download_links.h"
#include "engine/assembly/engine_plexa_links.h"
#include "engine/assembly/engine_scan_links.h"
#include "engine/assembly/engine_tree_links.h"
#include "engine/assembly/not_joined/not_joined.h"

namespace engine {

namespace {
constexpr char kModule[] = "caches";
}  // namespace

void engine_dispatcher_links::stop_caches() {
  not_joined(kModule, "dispatcher_links::stop_caches");
  dispatcher_links::stop_caches();
}

bool engine_plexa_links::deleted_cache_clearing() {
  not_joined(kModule, "plexa_links::deleted_cache_clearing");
  return plexa_links::deleted_cache_clearing();
}

int64_t engine_plexa_links::deleted_cache_size() {
  not_joined(kModule, "plexa_links::deleted_cache_size");
  return plexa_links::deleted_cache_size();
}

int64_t engine_plexa_links::cloud_cache_size() {
  not_joined(kModule, "plexa_links::cloud_cache_size");
  return plexa_links::cloud_cache_size();
}

void engine_plexa_links::clear_deleted_cache() {
  not_joined(kModule, "plexa_links::clear_deleted_cache");
  plexa_links::clear_deleted_cache();
}

void engine_plexa_links::clear_cloud_cache() {
  not_joined(kModule, "plexa_links::clear_cloud_cache");
  plexa_links::clear_cloud_cache();
}

local_path engine_download_links::find_deleted_cached_file(const std::string&) {
  // The cache of deleted files takes files in (move_to_cache) but keeps no
  // verified index of their content to hand one back for a download.
  not_joined(kModule, "download_queue_links::find_deleted_cached_file");
  return local_path();
}

bool engine_download_links::in_cloud_cache(const local_path&) {
  not_joined(kModule, "download_queue_links::in_cloud_cache");
  return false;
}

local_path engine_download_links::find_cloud_cached_file(
    const std::string&,
    const std::u16string&) {
  not_joined(kModule, "download_queue_links::find_cloud_cached_file");
  return local_path();
}

local_path engine_scan_links::make_cache_path(const server_path&) {
  not_joined(kModule, "scan_links::make_cache_path");
  return local_path();
}

// The scan's hand-over of files whose cloud-cache copy is gone.
void engine_scan_links::queue_downloads(const std::vector<server_path>&,
                                        const std::vector<CacheDLInfo>&) {
  not_joined(kModule, "scan_links::queue_downloads");
}

std::u16string engine_tree_links::cloud_cache_path(const server_path& path) {
  not_joined(kModule, "tree_links::cloud_cache_path");
  return tree_links::cloud_cache_path(path);
}

}  // namespace engine
