// neutral_tree_links: the dispatcher's tree handling with no engine around
// it (before the sync thread's start hook, in a test of the dispatcher
// alone): an empty journal and database, nothing excluded, nothing sent,
// every notice goes nowhere; a committed change counts as recorded and an
// upload as stored.
//
// The one body of these answers: the dispatcher keeps one as its standalone
// tree links (sync_dispatcher_tree.cpp), and the engine's test kit hands the
// class to tests (engine/test/neutral_tree_links.h), whose doubles derive
// from it. The engine's tree links derive from the pure tree_links, never
// from this class (engine/assembly/neutral_links_check.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/dispatcher/tree_links.h"

namespace engine {

// Stands in for the journal, the namespaces and the tree requests with fixed answers and no state,
// so a recorded change is never found by a later lookup. Lookups fail, sends report that nothing
// went out, and visitors passed in are never called. Two answers are true,
// record_committed_changes and content_stored, so that a caller can get past those steps. Out
// parameters are mostly left unwritten, and a caller must not read them after false.
class neutral_tree_links : public tree_links {
 public:
  // The entry is not written, so a caller that reuses one still holds the old values after the
  // false answer.
  bool journal_entry(const server_path&, file_journal_entry*) override {
    return false;
  }
  bool journal_has_children(const file_journal_entry&) override {
    return false;
  }
  // The list is emptied even though the answer is false, so children of a folder read earlier
  // cannot be taken for this one's.
  bool journal_children(const file_journal_entry&,
                        std::vector<file_journal_entry>* out) override {
    out->clear();
    return false;
  }
  bool pending_old_gcid(const server_path&, std::string*) override {
    return false;
  }
  bool removal_takes_own_put(const server_path&, const std::string&) override {
    return false;
  }
  // The visitor is not called once, which is how an empty journal looks to the caller.
  void for_each_changed_entry(const changed_entry_each&) override {}
  uint64_t changed_generation() override { return 0; }
  // Neither the visitor is called nor the generation written. With changed_generation fixed at 0,
  // a caller keeps the generation it had.
  bool changed_entries_since(uint64_t,
                             uint64_t*,
                             const changed_entry_visit&,
                             const changed_entry_held*) override {
    return false;
  }
  void record_server_change_batch(const tree_download_list&) override {}
  void record_server_changes(const tree_download_list&) override {}
  void record_server_deletions(const tree_delete_list&, bool) override {}
  void record_commit_results(const tree_download_list&) override {}
  void apply_server_deletions(const std::vector<server_path>&, bool) override {}
  // Reports success but adds no entries to the list, so a caller that goes on to announce or show
  // the entries finds only what it had put there.
  bool record_committed_changes(const std::vector<server_path>&,
                                std::vector<file_journal_entry>*) override {
    return true;
  }
  void drop_pending_updates_below(const server_path&) override {}
  void announce_local_changes(const std::vector<file_journal_entry>&) override {
  }
  void adopt_shared_folder(const server_path&, int64_t, bool, bool) override {}
  void remove_namespace_and_marks(const server_path&, int64_t) override {}
  void mark_namespace_folder(const local_path&, int64_t) override {}
  // Adds nothing and does not clear the list; the caller has to pass an empty one to see no
  // namespaces.
  void namespaces(std::vector<tree_namespace>*) override {}
  bool find_namespace(int64_t, tree_namespace*) override { return false; }
  void set_namespace_version(int64_t, int32_t) override {}
  void selective_sync_ignore_list(std::vector<std::u16string>*) override {}
  // The same "no url" value for each text, so two different urls cannot be told apart by the
  // result.
  uint8_t intern_url(const std::string&) override { return kNoTreeUrl; }
  bool cloud_info_target(const server_path&, std::u16string*) override {
    return false;
  }
  // False because the target is not kept, which agrees with cloud_info_target finding none.
  bool set_cloud_info_target(const server_path&,
                             const std::u16string&) override {
    return false;
  }
  std::string import_text(const file_journal_entry&) override { return {}; }
  // Nothing is ignored, by path or by entry, so selective sync filters out no part of a tree.
  bool is_ignored_by_selective_sync(const server_path&, bool) override {
    return false;
  }
  bool entry_ignored_by_selective_sync(const file_journal_entry&) override {
    return false;
  }
  bool is_rename_target(const server_path&) override { return false; }
  server_path cloud_operations_root() override { return {}; }
  void update_list_item(const server_path&) override {}
  void report_listing_failure(int32_t, int32_t, uint16_t) override {}
  void listing_refused(uint8_t) override {}
  void listing_seen(const tree_reply&) override {}
  void selsync_tree_result(int32_t, const tree_reply&, bool) override {}
  void download_tree_result(int32_t, const tree_reply&, bool) override {}
  std::u16string cloud_cache_path(const server_path&) override { return {}; }
  // The file is not moved: after false it is still at its old path.
  bool move_to_cache(const local_path&) override { return false; }
  void cancel_download(const server_path&) override {}
  void clear_info_flags(const std::string&) override {}
  void create_folders(const std::vector<server_path>&) override {}
  // Content counts as stored for each path, so a commit is not held back waiting for an upload.
  bool content_stored(const server_path&) override { return true; }
  // Nothing is released and the transfer result stays unwritten.
  bool release_committed(const server_path&,
                         const file_journal_entry*,
                         transfer_result*) override {
    return false;
  }
  // No ping is sent, so no answer to it will arrive; send_commit below reports the same for a
  // commit.
  bool send_ping(const std::string&,
                 const std::vector<std::pair<int64_t, int32_t>>&) override {
    return false;
  }
  // Has no result to return, so the caller cannot tell from the call that no update was started.
  void start_update(const std::string&,
                    const std::vector<update_request_item>&) override {}
  bool send_commit(const std::string&,
                   const std::vector<commit_item>&) override {
    return false;
  }
  void complete_cloud_operations(int32_t) override {}
  void tree_update_applied() override {}
  void refresh_usb_server_info() override {}
  void notify_net_disk_status(int64_t, int64_t, int32_t) override {}
  void show_deleted_file_tip(const local_path&) override {}
  void show_deleted_files_tip(uint32_t) override {}
  void show_shared_folders_tip(size_t) override {}
  void refresh_entry_icons(const std::vector<file_journal_entry>&) override {}
  void notify_operation_items(const std::vector<file_journal_entry>&,
                              uint32_t) override {}
  // The entries are dropped, so no history row results from them.
  void record_history(const std::vector<file_journal_entry>&,
                      int32_t) override {}
  void set_icon_state(const file_journal_entry&, uint32_t) override {}
  void show_path_notice(const local_path&) override {}
};

}  // namespace engine
