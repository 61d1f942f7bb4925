// local_source_checker: before a queued download is fetched, looks for its
// content on the local disk. A folder or an empty file needs no transfer, a
// local file may already hold the cloud version, and the engine's caches
// (deleted files, cloud files, the block cache) or another synced file may
// hold the content. Only items for which nothing is found become READY.
//
// A candidate file is used only once its content id has been computed and
// equals the one the cloud names: candidates up to 256 KiB are hashed here
// (one block, so the block id is the content id), larger ones are handed to
// the hash pool as verification jobs, whose results come back through
// on_hash_results. A candidate of the right size is never taken on its size
// alone. Data from the block cache is moved into place; any other candidate
// (a cache of the user's files, another synced file) is copied and stays
// where it is. A candidate that turns out to differ is deleted only when it
// lies in the block cache; one of the deleted-files cache is moved to that
// cache's own folder, where no lookup by content id finds it (it may be an
// edit the engine had not seen); another file is left alone.
//
//   local_source_checker checker(&queue);
//   checker.set_folders(root + "/.zembra.cache/.delete/",
//                       root + "/.zembra.cache/");
//   checker.check_items(items, &entries, &placed, &contents, &created);
//
// Thread-safety: sync thread only (the queue's).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/database/sync_path.h"
#include "engine/download/dl_file_item.h"

namespace engine {

class download_task_manager;
struct file_journal_entry;

// A path completed from local data.
struct dl_placed_record {
  server_path path;
  std::string path_hash;
  std::string content;  // content id now at the path
};

// A verification job the hash pool finished.
struct local_check_result {
  static constexpr int kHashed = 1;  // 2 to 5: hashing failed
  local_path candidate;
  int code = 0;
  std::string path_hash;
  dl_file_item::hash_info computed;
};

class local_source_checker {
 public:
  static constexpr uint64_t kSearchFrom = 1025;   // smaller: fetched
  static constexpr uint32_t kSearchFailures = 9;  // more: fetched
  static constexpr uint64_t kSameContentAbove = 16777216;
  static constexpr uint64_t kHashHereUpTo = 0x40000;  // larger: hash pool
  static constexpr uint32_t kHashRetries = 10;

  explicit local_source_checker(download_task_manager* queue);

  // The deleted-files cache folder and the engine's cache folder (the block
  // cache is its "l").
  void set_folders(const local_path& deleted_cache,
                   const local_path& cache_root);
  const local_path& deleted_cache() const { return deleted_cache_; }
  const local_path& block_cache() const { return block_cache_; }
  // The block-cache file of a content id.
  local_path block_cache_path(const std::string& content) const;

  // Checks each item (CHECK_LOCAL) in order: completed items leave the
  // queue and are reported in the four lists; the others move on (READY,
  // LOCAL_UNKNOWN, LOCAL_HASHING, COPY_PENDING, DOWNLOADED) or stay when
  // something failed that the next round may get past.
  void check_items(const std::vector<dl_file_item*>& items,
                   std::vector<file_journal_entry>* placed_entries,
                   std::vector<dl_placed_record>* placed,
                   std::vector<file_journal_entry>* content_entries,
                   std::vector<local_path>* created);
  // The local file already holds the cloud version (no alternative
  // destination): its time becomes the cloud's; true when it exists.
  bool is_current(const file_journal_entry& entry,
                  const dl_file_item& item,
                  dl_placed_record* record);
  // A due retry's look into the block cache.
  bool from_block_cache(file_journal_entry& entry, dl_file_item* item);
  void on_hash_results(const std::vector<local_check_result>& results);

 private:
  enum class outcome { not_for_it, done, failed };

  outcome make_folder(const file_journal_entry& entry,
                      dl_file_item* item,
                      std::vector<file_journal_entry>* placed_entries,
                      std::vector<local_path>* created);
  // A file at the target that the journal holds no version of, of the
  // cloud's size: hashed here when small (done when it holds the cloud's
  // content), else handed to the hash pool (LOCAL_HASHING), whose result
  // adopts it through use_candidate.
  outcome adopt_identical(file_journal_entry& entry,
                          dl_file_item* item,
                          dl_placed_record* record);
  outcome make_empty_file(const file_journal_entry& entry,
                          dl_file_item* item,
                          std::vector<local_path>* created);
  bool from_deleted_cache(file_journal_entry& entry, dl_file_item* item);
  bool from_cloud_cache(file_journal_entry& entry, dl_file_item* item);
  bool from_same_content(file_journal_entry& entry, dl_file_item* item);
  // Verifies `candidate` for the item: hashed here when small, else by the
  // hash pool (LOCAL_HASHING). True when the item moved on.
  bool take_candidate(file_journal_entry& entry,
                      dl_file_item* item,
                      const local_path& candidate);
  // A verified candidate becomes the item's data.
  void use_candidate(const file_journal_entry& entry,
                     dl_file_item* item,
                     const local_path& candidate);
  bool submit(const dl_file_item& item, const local_path& candidate);
  bool in_folder(const local_path& file, const local_path& folder) const;
  void make_ready(dl_file_item* item);
  // Marks an item whose target cannot be made blocked, in the queue and in
  // the journal.
  void hold(dl_file_item* item);

  download_task_manager* queue_;
  local_path deleted_cache_;
  local_path block_cache_;
};

// The process-wide checker: the download queue's (GetInstance). The hash
// pool hands it its finished verification jobs (on_hash_results).
local_source_checker* hash_pool_area_instance();

}  // namespace engine
