// engine_download_links: the download queue's and handler's links of the
// running engine (download_engine_links) with the cache of deleted files
// joined: an older synced file that a placed download replaces, or a file
// that appeared at a download's target, is moved into the cache
// (cache_file_mgr, engine/caches/) rather than deleted, so an edit the scan
// has not seen yet is never lost. The queue looks a download's content up
// there, and in the cache of opened cloud files, before it fetches it
// (engine_caches.cpp); a copy found is used only once its content id is
// verified (local_source_checker). The blocks of a file that serves
// downloads of the same content are recorded in the signature store
// (engine_block_signatures.cpp). No local candidate above 256 KiB is checked
// by the hashing pool: add_check_job answers false, by design, so such a
// download is fetched.
//
// Thread-safety: the sync thread, as download_engine_links.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/download/download_engine_links.h"

namespace engine {

class engine_download_links : public download_engine_links {
 public:
  using download_engine_links::download_engine_links;

  bool move_to_cache(const local_path& file,
                     const std::string& content_id) override;
  // The moved-aside version's upload at the old path is withdrawn: it
  // could never be committed there, and would hold the queue for good.
  void drop_pending_path(const server_path& path) override;
  // An upload of the content a file was adopted with is done: no commit
  // follows an adoption, so nothing else would release its record.
  void drop_adopted_upload(const server_path& path,
                           const std::string& content) override;
  // The renamed copy enters the change intake as a new local item.
  void renamed_aside(const local_path& from, const local_path& to) override;
  // A placed download enters the operation history (read from the
  // journal's entry of `path`; none without an entry).
  void record_history(const server_path& path,
                      uint32_t op,
                      bool external,
                      const local_path& alt) override;
  void record_history_entries(const std::vector<file_journal_entry>& entries,
                              uint32_t op,
                              const std::vector<local_path>& names) override;

  // --- The dispatcher's notices and tree requests, the stores
  // and the download statistics (engine_download_links_notices.cpp) ---
  void request_path_tree(const server_path& path) override;
  void show_tip(uint32_t code, const server_path& path) override;
  void notify_upload_space_restored() override;
  // The client hears of it as an item not synced (the disk is full).
  void report_no_room(const server_path& path,
                      uint64_t size,
                      uint64_t free,
                      uint64_t needed) override;
  uint64_t free_space(const local_path& folder) override;
  void notify_downloads_finished(const server_path& path,
                                 uint32_t count,
                                 uint32_t mode,
                                 const local_path& text) override;
  void clean_cache_folder() override;
  void clean_cache_folder_keeping(
      const local_path& sync_root,
      const std::set<std::string>& content_ids) override;
  bool cache_folder_holds_leftovers(const local_path& sync_root) override;
  void notify_file_transfer_completed(
      const std::vector<dl_completion_record>& files) override;
  void show_lan_tip() override;
  local_path find_deleted_cached_file(const std::string& content_id) override;
  bool in_cloud_cache(const local_path& file) override;
  local_path find_cloud_cached_file(const std::string& folder_key,
                                    const std::u16string& name) override;
  void open_downloaded_file(const server_path& path,
                            const local_path& destination,
                            uint8_t open_with,
                            bool moved) override;
  // (engine_block_signatures.cpp)
  bool store_block_signatures(const local_path& file,
                              const dl_file_item::hash_info& info) override;
  void delete_cloud_info(const std::string& key) override;
  bool add_check_job(const local_check_job& job) override;

  // Download handler.
  void count_files_to_download(int step) override;
  void count_finished_download() override;
  void record_download_failure(int code, const std::string& text) override;
  void notify_operation_items(const std::vector<file_journal_entry>& entries,
                              uint32_t kind) override;
  // --- end of notices, stores and statistics ---
};

}  // namespace engine
