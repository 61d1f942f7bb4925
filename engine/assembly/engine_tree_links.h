// engine_tree_links: the dispatcher's cloud-tree handling and commit joined
// to the sync-server command handlers: its ping goes out through
// cmd_plexa_ping_handler, its tree requests through the update agent and its
// commit through cmd_plexa_commit_handler; the replies come back through
// engine_command_results and engine_update_links.
//
// --- Journal side (joined) ---
// The journal reads, the journal operations and batches, the shared-folder
// marks and the engine database's rows come from engine_tree_journal, the
// base class, over the engine's journal and DatabaseSync.
//
// Every member is joined but the removal and shared-folder tips, which stay
// neutral on purpose (below; docs/engine_assembly.md, "Seams still
// neutral").
//
// Thread-safety: the sync thread, as tree_links.
#pragma once

#include "engine/assembly/engine_tree_journal.h"

namespace engine {

class engine_tree_links : public engine_tree_journal {
 public:
  using engine_tree_journal::engine_tree_journal;

  bool send_ping(
      const std::string& session,
      const std::vector<std::pair<int64_t, int32_t>>& items) override;
  // The update agent asks for the trees (cmd_plexa_update).
  void start_update(const std::string& session,
                    const std::vector<update_request_item>& items) override;
  bool send_commit(const std::string& session,
                   const std::vector<commit_item>& items) override;

  // --- Upload dispatcher (joined with the local changes): a committed path
  // leaves its queue ---
  bool release_committed(const server_path& path,
                         const file_journal_entry* record,
                         transfer_result* out) override;
  bool content_stored(const server_path& path) override;
  // --- end of the upload dispatcher's joined members ---

  // --- Operation history (engine_tree_links_history.cpp): the cloud's
  // deletions applied here, and each uploaded file once its commit is done
  // (from its journal entry) ---
  void record_history(const std::vector<file_journal_entry>& entries,
                      int32_t operation) override;
  static void record_upload(const server_path& path,
                            const file_journal_entry* record = nullptr);

  // --- Notices owned elsewhere in the dispatcher
  // (engine_tree_links_notices.cpp) ---
  void notify_net_disk_status(int64_t total,
                              int64_t used,
                              int32_t flag) override;
  void refresh_entry_icons(
      const std::vector<file_journal_entry>& entries) override;
  void notify_operation_items(const std::vector<file_journal_entry>& entries,
                              uint32_t kind) override;
  void set_icon_state(const file_journal_entry& entry, uint32_t bits) override;
  void show_path_notice(const local_path& path) override;
  // The removal and shared-folder tips are not shown: the dispatcher has no
  // such tips and no texts are given for them.
  void show_deleted_file_tip(const local_path&) override {}
  void show_deleted_files_tip(uint32_t) override {}
  void show_shared_folders_tip(size_t) override {}
  // --- end of notices ---

  // --- The cloud-file operations (engine_cloud_operations.cpp,
  // engine_cloud_operations_pending.cpp) and selective sync
  // (engine_selsync_joins.cpp) ---
  bool is_rename_target(const server_path& path) override;
  server_path cloud_operations_root() override;
  void complete_cloud_operations(int32_t outcome) override;
  void tree_update_applied() override;
  void selsync_tree_result(int32_t error,
                           const tree_reply& reply,
                           bool failed) override;
  void download_tree_result(int32_t error,
                            const tree_reply& reply,
                            bool failed) override;
  void listing_seen(const tree_reply& reply) override;
  void report_listing_failure(int32_t kind,
                              int32_t code,
                              uint16_t result) override;
  void update_list_item(const server_path& path) override;
  void listing_refused(uint8_t result) override;
  std::u16string cloud_cache_path(const server_path& path) override;
  // --- The photo import's (engine_usb_import.cpp) ---
  std::string import_text(const file_journal_entry& entry) override;
  void refresh_usb_server_info() override;
};

}  // namespace engine
