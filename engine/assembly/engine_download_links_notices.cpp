// The download queue's and handler's links to the dispatcher's notices and
// tree requests, the engine database, the block cache folder and the
// download statistics.
#include <string>
#include <vector>

#include "engine/assembly/engine_download_links.h"
#include "engine/block_cache/local_cache_manager.h"
#include "engine/content_manager/journal_paths.h"
#include "engine/database/database_sync.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/download/download_files.h"
#include "engine/facade/CPlexa.h"
#include "common/utils/sync_status_words.h"
#include "engine/statistics/statistic_records.h"
#include "interfaces/plexa.h"
#include "platform/text/utf.h"

namespace engine {

void engine_download_links::request_path_tree(const server_path& path) {
  if (sync_dispatcher* d = dispatcher())
    d->request_tree_refresh(path.str());
}

void engine_download_links::show_tip(uint32_t code, const server_path& path) {
  // The dispatcher shows the disk-full tip (10003), at most every 30
  // minutes; it ignores other codes.
  if (sync_dispatcher* d = dispatcher())
    d->notify_download_error(static_cast<int32_t>(code), path.str());
}

void engine_download_links::notify_upload_space_restored() {
  // The disk-full tip is over: the same tip (10075) the uploads show when
  // their space comes back.
  if (sync_dispatcher* d = dispatcher())
    d->PostATip(15, std::u16string(), load_string(10075));
}

void engine_download_links::report_no_room(const server_path& path,
                                           uint64_t size,
                                           uint64_t free,
                                           uint64_t needed) {
  local_path local;
  if (sync_dispatcher* d = dispatcher();
      d && server_to_local_path(path, &local))
    d->notify_not_synced(kNotSyncedDiskFull, local.str(),
                         platform::utf8_to_utf16(sync_status_words::room_figures(
                             size, free, needed)));
}

uint64_t engine_download_links::free_space(const local_path& folder) {
  return volume_free_space(folder);
}

void engine_download_links::notify_downloads_finished(const server_path& path,
                                                      uint32_t count,
                                                      uint32_t mode,
                                                      const local_path& text) {
  if (sync_dispatcher* d = dispatcher())
    d->notify_download_batch_done(path.str(), count, static_cast<uint8_t>(mode),
                                  text.str());
}

void engine_download_links::clean_cache_folder() {
  if (local_cache_manager* cache = local_cache_manager::GetInstance())
    cache->clean_cache_folder();
}

void engine_download_links::clean_cache_folder_keeping(
    const local_path& sync_root,
    const std::set<std::string>& content_ids) {
  // By the sync root, not the manager's folder: the network thread hands
  // the manager its root in a task of its own, which may come later.
  remove_block_cache_leftovers(block_cache_folder_of(sync_root), content_ids);
}

bool engine_download_links::cache_folder_holds_leftovers(
    const local_path& sync_root) {
  return block_cache_holds_leftovers(block_cache_folder_of(sync_root));
}

void engine_download_links::notify_file_transfer_completed(
    const std::vector<dl_completion_record>& files) {
  sync_dispatcher* d = dispatcher();
  if (!d || files.empty())
    return;
  std::vector<transfer_result> results;
  results.reserve(files.size());
  for (const dl_completion_record& f : files)
    results.push_back(transfer_result{f.local_path, 0});
  d->notify_file_transfer_completed(results, false);
}

void engine_download_links::show_lan_tip() {
  if (sync_dispatcher* d = dispatcher())
    d->show_moved_files_notice();
}

void engine_download_links::delete_cloud_info(const std::string& key) {
  DatabaseSync::GetInstance()->delete_cloud_info(key);
}

bool engine_download_links::add_check_job(const local_check_job&) {
  // The hashing pool's entry for the download side's verification jobs
  // takes none and keeps nothing: a local candidate larger than 256 KiB is
  // not checked, so the item is downloaded instead (the search counts as
  // failed).
  return false;
}

void engine_download_links::count_files_to_download(int step) {
  statistic_download::GetInstance()->count_send(step);
}

void engine_download_links::count_finished_download() {
  statistic_download::GetInstance()->count_recv();
}

void engine_download_links::record_download_failure(int code,
                                                    const std::string& text) {
  if (text.empty())
    statistic_download::GetInstance()->add_failure(code);
  else
    statistic_download::GetInstance()->add_failure_text(code, text);
}

void engine_download_links::notify_operation_items(
    const std::vector<file_journal_entry>& entries,
    uint32_t kind) {
  if (sync_dispatcher* d = dispatcher())
    d->notify_operation_items(entries, static_cast<uint8_t>(kind));
}

}  // namespace engine
