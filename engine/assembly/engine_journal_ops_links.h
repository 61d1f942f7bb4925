// engine_journal_ops_links: the journal operations' links joined to the
// running engine: the sync dispatcher (its overlay of one record, its paused
// flag), the download queue (cancelling a path's download), the sync folder
// and the selective-sync ignore list of the engine database.
//
// Selective sync itself (its lists' upkeep, the cloud-file operations) is
// not in the engine yet: a path counts as kept off this computer when it is,
// or lies below, an element of the stored ignore list; update_list_item
// answers through not_joined(). The tree links (engine_tree_journal) hold
// one; the scan's links do not yet (docs/engine_assembly.md).
//
// Thread-safety: the sync thread, as journal_ops_links.
#pragma once

#include <string>
#include <vector>

#include "engine/content_manager/journal_ops_links.h"

namespace engine {

class download_task_manager;
class sync_dispatcher;

class engine_journal_ops_links : public journal_ops_links {
 public:
  // None is owned; a null one is told nothing (answers are neutral).
  engine_journal_ops_links(sync_dispatcher* dispatcher,
                           DatabaseSync* db,
                           download_task_manager* downloads);

  void update_icon_state(const file_journal_entry& entry,
                         uint32_t bits) override;
  bool paused() override;
  bool is_ignored_by_selective_sync(const server_path& path,
                                    bool is_dir) override;
  local_path get_root() override;
  void cancel_path(const server_path& path) override;

  // --- The dispatcher's overlays and items, the change intake
  // (engine_journal_ops_links_notices.cpp) and selective sync
  // (engine_selsync_joins.cpp)
  void update_icon_states(const std::vector<server_path>& paths) override;
  void refresh_entry_icons(
      const std::vector<file_journal_entry>& entries) override;
  void notify_operation_items(const std::vector<file_journal_entry>& entries,
                              uint32_t kind) override;
  void notify_rebuild_sharing_icon(const local_path& folder) override;
  // A file changed again while its older version was being committed: the
  // change intake takes its local file in again, so that it is hashed and
  // uploaded anew.
  void reupload_file(const server_path& path) override;
  void update_list_item(const server_path& path) override;
  void delete_later(const local_path& path) override;
  // --- end of overlays, items, intake and selective sync ---

 private:
  sync_dispatcher* dispatcher_;
  DatabaseSync* db_;
  download_task_manager* downloads_;
};

}  // namespace engine
