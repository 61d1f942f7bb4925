// engine_selsync_links: selective sync's links in the running engine.
//
// engine_selsync_links (selsync_links) gives the engine's cloud_oper the
// engine's DatabaseSync, journal and sync folder, the preference store's
// lists of earlier generations (engine_pref_store), the journal's forgetting
// with the overlays' refresh, the analytics event "E1133" and the client's
// selective-sync list event through the dispatcher. engine_selsync_db_links
// (database_sync_links) is DatabaseSync's side: while the sync databases
// open it has cloud_oper take over the legacy lists, write its lists back
// and take the full-cloud flag.
//
// Both are made and installed on the sync thread by its start hook
// (engine_plexa_links::dispatcher_start) and removed by its end hook.
//
// Thread-safety: as their base classes.
#pragma once

#include <string>
#include <vector>

#include "engine/database/database_sync_links.h"
#include "engine/selsync/selsync_links.h"

namespace engine {

class engine_pref_store;

class engine_selsync_links : public selsync_links {
 public:
  explicit engine_selsync_links(engine_pref_store* pref) : pref_(pref) {}

  // The engine's sync stores and sync folder.
  DatabaseSync* db() override;
  comp_tree* journal() override;
  local_path sync_root() override;
  void take_legacy_lists(std::vector<std::u16string>* ignore_list,
                         std::vector<std::u16string>* to_update_list) override;
  void clear_legacy_lists() override;
  void forget_journal_paths(const std::vector<server_path>& paths) override;
  void update_icon_state(const file_journal_entry& entry,
                         uint8_t bits) override;
  void report_sel_sync_used() override;
  // The dispatcher's tree requests (engine_cloud_operations.cpp).
  bool request_redownload_tree(const server_path& folder, uint8_t tag) override;
  void cancel_redownload_tree() override;
  // The client's folder-tree event (engine_selsync_list.cpp): OnGetSelSyncList
  // with the tree, or without a list when the listing failed.
  void fire_sel_sync_list(const std::vector<sel_sync_item>& items) override;
  std::u16string locale_text(int32_t id) override;

  // --- The cloud-file operations (engine_cloud_operations.cpp) ---
  void show_tip(const std::u16string& first,
                const std::u16string& second) override;
  void fire_set_sel_sync(int32_t result) override;
  void fire_converted_to_local() override;
  void fire_cache_cloud_files(const std::vector<std::u16string>& paths) override;
  void post_task(std::function<void()> task) override;
  void add_change_requests(std::vector<file_request> batch) override;
  void cancel_download(const server_path& path) override;
  void request_download_tree(const server_path& path,
                             uint8_t request_byte,
                             const download_op& op) override;
  int32_t open_file(const local_path& file) override;
  void open_file_with(const local_path& file) override;
  bool cloud_cache_path(const server_path& folder,
                        std::u16string* out) override;
  void count_in_cloud_cache(const local_path& file) override;
  void record_opened_file(const local_path& copy,
                          const server_path& path) override;
  bool known_namespace(int64_t ns) override;
  bool link_folder_namespace(const server_path& path, int64_t ns) override;
  // A re-upload: the upload queue forgets the path and restarts, the change
  // manager withdraws its pending and queued hashing of it.
  void remove_upload_path(const server_path& path) override;
  void forget_pending_change(const server_path& path) override;
  // A new cloud file from a template: a new record in local state 2 with
  // the content's hashes, then the change manager's upload of the one
  // path. False for a path the journal refuses (outside the sync folder) or
  // holds already, or when the journal cannot be written.
  bool record_cloud_file(const server_path& path,
                         int64_t size,
                         const std::string& block_hash,
                         const std::string& md5) override;
  void notify_upload_cloud_files(
      const std::vector<server_path>& paths) override;

 private:
  engine_pref_store* const pref_;
};

class engine_selsync_db_links : public database_sync_links {
 public:
  void take_pref_lists(selsync_object object) override;
  void commit_selective_sync_state() override;
  void apply_full_cloud(bool full_cloud) override;
  // Nothing is ever pending: cloud_oper holds the one selection and saves it
  // in commit_selective_sync_state.
  void save_lists_if_pending() override {}
  comp_tree* journal() override;
  // --- The photo import's (engine_usb_import.cpp) ---
  void import_directory_changed(const std::u16string& path) override;
  void set_imported_by_device_hash(
      const std::map<std::string, import_file_item>& items) override;
  void copy_server_items(
      std::map<std::string, import_file_item>* out) override;
};

}  // namespace engine
