// engine_scan_links: the change intake (file_change_transaction), the scan
// thread (dirtraverse) and the tree comparison joined to the running engine:
// the engine database's namespaces, lists and cloud-info rows
// (DatabaseSync), the journal's record-keeping steps for local changes
// (journal_batches.h, journal_operations.h, shared_folder_marks.h), the sync
// dispatcher, the hashing side (file_change_manager) and the transfer
// queues' withdrawals.
//
// Selective sync's own questions are answered by cloud_oper
// (engine_selsync_joins.cpp), the cloud cache folder and the scan's
// hand-over of cloud-cache downloads by engine_caches.cpp.
//
// The record-keeping steps take a journal_context whose links are
// `ops` (journal_ops_links: the running engine's, given at the sync
// thread's start by engine_local_sync; until then the scan's own quiet
// ones, which tell nobody: engine_scan_links.cpp).
//
// Thread-safety: the queries may run on the scan thread (DatabaseSync and
// the journal are safe from any thread); every dispatcher notice is posted
// to the sync thread, so the scan thread never touches the dispatcher's
// members; the record-keeping, hashing and transfer members run on the sync
// thread, where the intake calls them.
#pragma once

#include "engine/scan/scan_links.h"

namespace engine {

class comp_tree;
class DatabaseSync;
class journal_ops_links;

class engine_scan_links : public scan_links {
 public:
  // Over the engine's journal and database (null: their singletons, looked
  // up at each call) and `ops` (null: the scan's quiet links). Not
  // owned.
  explicit engine_scan_links(comp_tree* tree = nullptr,
                             DatabaseSync* db = nullptr,
                             journal_ops_links* ops = nullptr);
  ~engine_scan_links() override;

  // The journal operations' links from now on (null: the quiet ones).
  void set_ops_links(journal_ops_links* ops);
  // The journal operations' links given (null: the quiet ones).
  journal_ops_links* ops_links() const { return ops_; }

  // --- Engine database ---
  bool is_open() override;
  bool finish_journal_migration() override;
  void list_namespace_paths(std::vector<server_path>* out) override;
  void copy_to_update_list(std::vector<server_path>* out) override;
  void copy_namespaces(std::map<int64_t, namespace_row>* out) override;
  bool find_namespace(int64_t ns, namespace_row* out) override;
  void get_selective_sync_ignore_list(std::vector<server_path>* out) override;
  bool get_cloud_info_field(const server_path& path, local_path* out) override;

  // --- Journal helpers ---
  void apply_local_adds(std::vector<local_add_item>& items) override;
  void apply_local_deletes(std::vector<local_delete_item>& items) override;
  // The intake takes the records the adds wrote, but for a key written twice
  // in the batch or removed by it, which it reads as stored. The adds' paths,
  // path keys, action ids and sources move into the journal's change records
  // (the caller is done with the items).
  void apply_and_check(std::vector<local_add_item>& adds,
                       std::vector<local_delete_item>& deletes,
                       const std::vector<server_path>& changed,
                       bool force) override;
  void forget_paths(const std::vector<server_path>& paths) override;
  void remove_share_by_path(const server_path& path) override;
  void check_share_marker(const local_path& folder,
                          const file_journal_entry& entry) override;
  void adopt_cloud_version(const file_journal_entry& entry) override;

  // --- Sync dispatcher ---
  void update_icon_state(const file_journal_entry& entry,
                         uint32_t bits) override;
  bool icon_state_of(const file_journal_entry& entry,
                     uint32_t bits,
                     uint8_t* state) override;
  void queue_icon_states(
      const std::vector<std::pair<server_path, uint8_t>>& states) override;
  void queue_cloud_paths(const std::vector<server_path>& paths) override;
  void notify_rebuild_sharing_icon(const local_path& folder) override;
  void notify_is_sel_sync() override;
  void report_not_synced(int32_t cause, const local_path& path) override;
  void notify_upload_cloud_files(
      const std::vector<server_path>& paths) override;

  // --- Transfers and hashing ---
  // The machine's host name (gethostname), safe from the scan thread.
  std::u16string computer_name() override;
  // sync_thread::PostTask.
  bool post_to_sync_thread(const platform::location& from,
                           platform::closure task) override;
  bool is_downloading(const std::string& path_hash) override;
  void remove_path(const server_path& path, bool restart) override;
  void check_paths(const std::vector<server_path>& paths, bool force) override;
  void cancel_path(const server_path& path) override;

  // --- Tips, locale texts and daily events (engine_scan_links_notices.cpp),
  // selective sync and the cloud cache (engine_selsync_joins.cpp) ---
  void show_tip(uint32_t kind,
                const std::u16string& title,
                const std::u16string& text) override;
  // The dispatcher's folder notice of that kind (notify_folder_watch).
  void folder_watch_trouble(uint32_t kind, const local_path& folder) override;
  // Handed to the folder watcher, which tries each again.
  void unreadable_folders(const std::vector<server_path>& folders) override;
  void report_e1123_daily() override;
  void report_e1125_daily() override;
  std::u16string load_string(uint32_t id) override;
  bool is_ignored_by_selective_sync(const server_path& path,
                                    bool is_dir) override;
  bool entry_ignored_by_selective_sync(
      const server_path& path,
      const std::vector<server_path>& list) override;
  bool folder_excluded(const server_path& path) override;
  void notify_observers() override;
  local_path make_cache_path(const server_path& path) override;
  void queue_downloads(const std::vector<server_path>& paths,
                       const std::vector<CacheDLInfo>& infos) override;
  // --- end of tips, texts, events, selective sync and cloud cache ---

 private:
  comp_tree& tree() const;
  DatabaseSync* db() const;
  journal_ops_links& ops() const;

  comp_tree* tree_;
  DatabaseSync* db_;
  journal_ops_links* ops_;
};

}  // namespace engine
