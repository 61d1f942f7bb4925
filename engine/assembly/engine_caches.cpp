// The caches of opened cloud files (".cloud", cloud_cache_file_mgr) and of
// deleted files (".delete", cache_file_mgr), joined: their start with the
// sync folder and stop with the dispatcher, the engine object's sizes and
// clears, the download queue's lookups, and the cloud-cache folders the
// scan and the tree handling give cloud-only copies.
#include "engine/assembly/engine_caches.h"

#include <type_traits>

#include "engine/assembly/engine_dispatcher_links.h"
#include "engine/assembly/engine_download_links.h"
#include "engine/assembly/engine_plexa_links.h"
#include "engine/assembly/engine_scan_links.h"
#include "engine/assembly/engine_tree_links.h"
#include "engine/caches/file_caches.h"
#include "engine/caches/neutral_cache_links.h"
#include "engine/content_manager/journal_paths.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/download/download_task_manager.h"

namespace engine {

namespace {

cache_file_mgr* deleted_cache() {
  return cache_file_mgr::GetInstance();
}

cloud_cache_file_mgr* cloud_cache() {
  return cloud_cache_file_mgr::GetInstance();
}

class engine_cache_links final : public cache_links {
 public:
  void post_tip(int32_t kind,
                const std::u16string& text,
                const std::u16string& detail) override {
    sync_dispatcher::GetInstance()->PostATipAsync(kind, text, detail);
  }
  bool downloads_pending() override {
    return download_task_manager::GetInstance()->total_size() != 0;
  }
};
// It answers every member itself (engine/assembly/neutral_links_check.cpp).
static_assert(!std::is_base_of_v<neutral_cache_links, engine_cache_links>);

engine_cache_links g_cache_links;

// The folder of the cloud cache for the file `path` (without its "/"); empty
// when the cache cannot make it.
std::u16string cloud_cache_folder_of(const server_path& path) {
  const server_path folder = parent_server_path(path);
  std::u16string out;
  if (folder.empty() || !cloud_cache()->make_cache_path(folder, &out))
    return std::u16string();
  while (out.size() > 1 && out.back() == u'/')
    out.pop_back();
  return out;
}

std::u16string last_name(const std::u16string& path) {
  const size_t slash = path.rfind(u'/');
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void start_caches(const std::u16string& root) {
  deleted_cache()->set_links(&g_cache_links);
  cloud_cache()->set_links(&g_cache_links);
  deleted_cache()->init(local_path(root));
  cloud_cache()->init(local_path(root));
}

void engine_dispatcher_links::stop_caches() {
  deleted_cache()->stop();
  cloud_cache()->stop();
}

bool engine_plexa_links::deleted_cache_clearing() {
  return deleted_cache()->is_clearing();
}

int64_t engine_plexa_links::deleted_cache_size() {
  return deleted_cache()->space().get_total_used();
}

int64_t engine_plexa_links::cloud_cache_size() {
  return cloud_cache()->space().get_total_used();
}

void engine_plexa_links::clear_deleted_cache() {
  deleted_cache()->CmdClearAllCache();
}

void engine_plexa_links::clear_cloud_cache() {
  cloud_cache()->CmdClearAllCache();
}

local_path engine_download_links::find_deleted_cached_file(
    const std::string& content_id) {
  return deleted_cache()->find_cached_file(content_id);
}

bool engine_download_links::in_cloud_cache(const local_path& file) {
  return cloud_cache()->is_in_cache(file);
}

local_path engine_download_links::find_cloud_cached_file(
    const std::string& folder_key,
    const std::u16string& name) {
  return cloud_cache()->find_cached_file(folder_key, name);
}

local_path engine_scan_links::make_cache_path(const server_path& path) {
  return local_path(cloud_cache_folder_of(path));
}

// The scan's hand-over of files whose cloud-cache copy is gone: into the
// dispatcher's download queue with their targets (a made-up cache target
// marked as such).
void engine_scan_links::queue_downloads(const std::vector<server_path>& paths,
                                        const std::vector<CacheDLInfo>& infos) {
  sync_dispatcher* dispatcher = sync_dispatcher::GetInstance();
  for (size_t i = 0; i < paths.size() && i < infos.size(); ++i) {
    download_target target;
    target.text = infos[i].target.str();
    target.first = infos[i].new_target ? 1 : 0;
    dispatcher->queue_download(paths[i].str(), std::move(target));
  }
}

std::u16string engine_tree_links::cloud_cache_path(const server_path& path) {
  const std::u16string folder = cloud_cache_folder_of(path);
  return folder.empty() ? folder : folder + u"/" + last_name(path.str());
}

}  // namespace engine
