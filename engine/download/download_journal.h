// download_journal: what the download queue writes into the file journal
// once a file is in place: the placed file becomes the path's synced local
// version. Each write reads, changes and writes one record atomically
// (comp_tree::update_entry), so a change another thread makes to the same
// record between the read and the write is never lost.
//
// Local halves written here get state 1 (synced); times are the journal's
// (microseconds since 1601-01-01 UTC).
//
// Thread-safety: free functions; the journal has its own lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/database/sync_path.h"
#include "engine/upload/block_base.h"

namespace engine {

class comp_tree;
struct file_journal_entry;

// One placed file, as the journal records it.
struct dl_result_record {
  server_path path;
  std::string path_hash;
  int64_t mtime = -1;
  int64_t ctime = -1;
  int64_t namespace_id = 0;
};

// The record's cloud version becomes its local version (state 1, the
// updated half's folder byte, size, content id, storage id and blocks, the
// record's times and namespace id); the updated half is reset. False when
// the journal has no record of the path.
bool journal_apply_result(comp_tree& tree, const dl_result_record& result);
// journal_apply_result for each, written to the journal as one batch (all
// or none); false when some path had no record or the write failed.
bool journal_apply_results(comp_tree& tree,
                           const std::vector<dl_result_record>& results);
// For each path with a record whose local file already holds the cloud
// version: local state 1 with the local file's time, the updated half
// reset. False when some path had no record.
bool journal_mark_synced(comp_tree& tree,
                         const std::vector<server_path>& paths);
// The record's cloud version becomes its local version, with the local
// file's modification time. False without a record.
bool journal_mark_entry_synced(comp_tree& tree, const server_path& path);
// Records each folder that has a record as a synced local folder (times
// from the file system, namespace `ns`, the folder content id). Answers
// the server paths of the records written.
std::vector<server_path> journal_record_created_folders(
    comp_tree& tree,
    const std::vector<local_path>& folders,
    int64_t ns);
// Creates each folder of `paths` in the sync folder, parents first, each
// step refusing to go through something that is not a folder (a file or a
// link the user put there), and records the folders made as synced local
// folders of their pending namespace (journal_record_created_folders).
void create_synced_folders(comp_tree& tree,
                           const std::vector<server_path>& paths);
// Marks a placement that failed: updated state 5. False without a record.
bool journal_mark_download_failed(comp_tree& tree,
                                  const server_path& path,
                                  file_journal_entry* after);
// The content id of folders and empty files.
std::string folder_content_id();
// One block per 20 bytes of `block_ids` over 4 MiB blocks of a file of
// `size` bytes; false when the text is empty or not a multiple of 20.
bool build_block_list(const std::string& block_ids,
                      uint64_t size,
                      std::vector<block_base>* out);

}  // namespace engine
