// engine_tree_journal: the journal side of the dispatcher's cloud-tree
// handling joined to the engine's stores: the file journal (comp_tree), the
// engine database (DatabaseSync: namespaces, URL table, cloud-info rows,
// the selective-sync ignore list) and the journal operations and batches,
// which run on one journal_context over them with engine_journal_ops_links.
//
// The dispatcher's tree records (tree_links.h) are turned into the journal
// operations' records here; a content id given as 40 hex digits becomes
// its 20 bytes, the form the journal keeps.
//
// Cloud deletions never lose a local file: a file the dispatcher takes out
// of the sync folder goes to the cache of deleted files
// (deleted_files_cache), and the journal operations remove a folder only
// when it is empty.
//
// The stores are opened elsewhere (at the start of the sync); while they are
// closed every read finds nothing and every write fails quietly.
//
// Thread-safety: the sync thread, as tree_links.
#pragma once

#include <string>
#include <vector>

#include "engine/assembly/engine_journal_ops_links.h"
#include "engine/dispatcher/tree_links.h"

namespace engine {

class comp_tree;
class DatabaseSync;
class download_task_manager;
class sync_dispatcher;
struct journal_context;

class engine_tree_journal : public tree_links {
 public:
  // Null stores, dispatcher or queue: the engine's own (GetInstance).
  explicit engine_tree_journal(comp_tree* journal = nullptr,
                               DatabaseSync* db = nullptr,
                               sync_dispatcher* dispatcher = nullptr,
                               download_task_manager* downloads = nullptr);

  // --- File journal ---
  bool journal_entry(const server_path& path, file_journal_entry* out) override;
  bool journal_entry_without_blocks(const server_path& path,
                                    file_journal_entry* out) override;
  std::unique_ptr<journal_batch> journal_entries_without_blocks(
      const std::vector<server_path>& paths) override;
  bool journal_seen_unchanged(std::u16string_view path,
                              uint64_t image) override;
  void drop_journal_seen() override;
  bool journal_has_children(const file_journal_entry& entry) override;
  bool journal_children(const file_journal_entry& entry,
                        std::vector<file_journal_entry>* out) override;
  bool pending_old_gcid(const server_path& path, std::string* out) override;
  bool removal_takes_own_put(const server_path& path,
                             const std::string& gcid) override;
  void for_each_changed_entry(const changed_entry_each& visit) override;
  uint64_t changed_generation() override;
  bool changed_entries_since(uint64_t since,
                             uint64_t* generation,
                             const changed_entry_visit& visit,
                             const changed_entry_held* held) override;

  // --- Journal operations and batches ---
  void record_server_change_batch(const tree_download_list& records) override;
  void record_server_changes(const tree_download_list& records) override;
  void record_server_deletions(const tree_delete_list& records,
                               bool drop_selection) override;
  void record_commit_results(const tree_download_list& records) override;
  void apply_server_deletions(const std::vector<server_path>& paths,
                              bool include_dirs) override;
  bool record_committed_changes(
      const std::vector<server_path>& paths,
      std::vector<file_journal_entry>* written) override;
  // A folder kept on disk after the cloud deleted it: a put again, so the
  // commit makes it anew before what it holds.
  void take_in_local_folder(const server_path& path) override;
  void announce_local_changes(
      const std::vector<file_journal_entry>& entries) override;
  void drop_pending_updates_below(const server_path& path) override;

  // --- Shared folders ---
  void adopt_shared_folder(const server_path& path,
                           int64_t namespace_id,
                           bool refresh,
                           bool create) override;
  void remove_namespace_and_marks(const server_path& path,
                                  int64_t namespace_id) override;
  void mark_namespace_folder(const local_path& folder,
                             int64_t namespace_id) override;

  // --- Engine database ---
  void namespaces(std::vector<tree_namespace>* out) override;
  bool find_namespace(int64_t id, tree_namespace* out) override;
  void set_namespace_version(int64_t id, int32_t version) override;
  void selective_sync_ignore_list(std::vector<std::u16string>* out) override;
  uint8_t intern_url(const std::string& url) override;
  bool cloud_info_target(const server_path& path, std::u16string* out) override;
  bool set_cloud_info_target(const server_path& path,
                             const std::u16string& target) override;

  // --- Selective sync, the deleted files, downloads ---
  bool is_ignored_by_selective_sync(const server_path& path,
                                    bool is_dir) override;
  bool entry_ignored_by_selective_sync(
      const file_journal_entry& entry) override;
  bool move_to_cache(const local_path& path) override;
  void cancel_download(const server_path& path) override;
  // The download item with that path key (if the queue holds one) no longer
  // waits for its tree: its info-requested and then its needs-info flag
  // are cleared.
  void clear_info_flags(const std::string& path_key) override;
  // Creates each folder in the sync folder and records it as a synced
  // local folder of its pending namespace.
  void create_folders(const std::vector<server_path>& paths) override;

 private:
  comp_tree& journal() const;
  DatabaseSync& db() const;
  journal_context context();

  comp_tree* journal_;
  DatabaseSync* db_;
  download_task_manager* downloads_;
  engine_journal_ops_links ops_;
};

}  // namespace engine
