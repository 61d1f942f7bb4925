// engine_file_change_links: what the hashing pool and the file change
// manager tell their neighbours, joined to the running engine: hashed files
// go to the upload dispatcher's queue, local changes that need no upload
// (folders, empty files, removals) and every intake reach the sync
// dispatcher (status, overlay states, tips, the account's free space), and a
// file gone under a folder selective sync keeps off the disk comes back to
// the change intake (file_change_transaction) as a removal.
//
// A recorded local change that needs no content sets the dispatcher's
// `commit_retry`, so the next queue poll runs the commit scan; a file whose
// content must be stored first sets it only once the upload dispatcher
// reports it stored (engine_upload_links), the scan holding it back until
// then in any case.
//
// A hashed local file answers the download queue: a download of its path
// waiting on the file goes on, or ends when the file already is the cloud's
// version (`settle_with_local`); a path dropped from the pending changes
// lets its waiting download go on (`release_download`).
//
// The blocks of a hashed file, with their signatures, go into the engine
// database's signature store (engine_block_signatures.cpp).
//
// Neutral by design: a received file's check (`take_download_check`). The
// download side's `add_check_job` takes no job, so no check job of the
// download side ever reaches the hashing pool.
//
// Thread-safety: the sync thread, as file_change_links.
#pragma once

#include "engine/content_manager/file_change_links.h"

namespace engine {

class engine_file_change_links : public file_change_links {
 public:
  void note_free_space() override;
  void take_local_change(const local_change_record& record) override;
  void build_status_json() override;
  void update_icon_state(const file_journal_entry& entry,
                         uint32_t bits) override;
  void local_changes_settled(const std::vector<file_journal_entry>& saved,
                             const std::vector<server_path>& removed) override;
  void show_tip(const std::u16string& title,
                const std::u16string& text,
                uint32_t show_ms,
                uint32_t type) override;
  void take_changed_paths(const std::vector<server_path>& paths) override;
  void take_hashed_paths(std::vector<server_path> paths,
                         std::vector<const file_journal_entry*> records,
                         std::vector<uint64_t> generations) override;
  void take_written_changes(const std::vector<file_journal_entry>& records,
                            const std::vector<uint64_t>& generations) override;
  void release_download(const server_path& path) override;
  bool settle_with_local(const server_path& path) override;
  bool settle_with_written(const server_path& path,
                           const file_journal_entry& record) override;
  // None arrives: the download side gives the pool no check jobs (its
  // add_check_job answers false, so a local candidate is downloaded, and
  // the download queue hashes its own checks in place).
  void take_download_check(const HashInfo&) override {}
  void add_removal_request(const server_path& path) override;
  // The user hears of the file through the invalid-file event.
  void report_unreadable(const server_path& path,
                         const local_path& file) override;

  // --- The engine database's stored upload sources
  // (engine_stored_paths.cpp) and the signature store
  // (engine_block_signatures.cpp) ---
  local_path stored_local_path(const server_path& path) override;
  void remove_stored_local_path(const server_path& path) override;
  bool store_signatures(const std::string& path_hash,
                        const file_signature_record& record,
                        bool had_old_blocklist) override;
  // Every file's rows in one write of the store.
  bool store_signatures_of_files(
      const std::vector<hashed_file_signatures>& files) override;
  // --- end of stored sources and signatures ---
};

}  // namespace engine
