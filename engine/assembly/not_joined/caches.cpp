// Seams that wait for the caches (the cloud-file cache ".cloud" and the
// content index of the cache of deleted files).
#include "engine/assembly/engine_download_links.h"
#include "engine/assembly/engine_scan_links.h"
#include "engine/assembly/not_joined/not_joined.h"

namespace engine {

local_path engine_download_links::find_deleted_cached_file(const std::string&) {
  // The cache of deleted files takes files in (move_to_cache) but keeps no
  // verified index of their content to hand one back for a download.
  not_joined("caches", "download_queue_links::find_deleted_cached_file");
  return local_path();
}

bool engine_download_links::in_cloud_cache(const local_path&) {
  not_joined("caches", "download_queue_links::in_cloud_cache");
  return false;
}

local_path engine_download_links::find_cloud_cached_file(
    const std::string&,
    const std::u16string&) {
  not_joined("caches", "download_queue_links::find_cloud_cached_file");
  return local_path();
}

local_path engine_scan_links::make_cache_path(const server_path&) {
  not_joined("caches", "scan_links::make_cache_path");
  return local_path();
}

// The scan's hand-over of files whose cloud-cache copy is gone.
void engine_scan_links::queue_downloads(const std::vector<server_path>&,
                                        const std::vector<CacheDLInfo>&) {
  not_joined("caches", "scan_links::queue_downloads");
}

}  // namespace engine
