// engine_download_links: the download queue's and handler's links of the
// running engine (download_engine_links) with the cache of deleted files
// joined: an older synced file that a placed download replaces, or a file
// that appeared at a download's target, is moved into the cache
// (deleted_files_cache) rather than deleted, so an edit the scan has not
// seen yet is never lost.
//
// Finding a file in the cache to place instead of downloading it is not
// joined: the cache keeps no verified index of its content yet.
//
// Thread-safety: the sync thread, as download_engine_links.
#pragma once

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
};

}  // namespace engine
