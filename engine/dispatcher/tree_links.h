// tree_links: what the dispatcher's handling of the cloud tree (ping, tree
// results, deferred cloud changes, refreshed file information) and its commit
// of local changes asks of, and tells, the engine parts around it: the file
// journal and its batch operations, the engine database's namespace, URL and
// cloud-info caches, selective sync and the cloud-file operations, the
// download manager, the upload dispatcher, the update agent, the network
// command object and the client notices that other parts of the dispatcher
// own.
//
// The dispatcher holds one pointer (sync_dispatcher::set_tree_links); until
// one is set it uses an object of this class, whose answers are neutral: the
// journal holds nothing, no namespace is known, nothing is excluded, every
// write and notice goes nowhere and no command is sent. The engine's parts
// derive from it and override what they provide.
//
// The records below are the dispatcher's own view of a tree reply: the
// protocol's replies are turned into them (tree_groups_from_*), so that the
// handlers do not depend on which command delivered the tree.
//
// Thread-safety: called on the sync thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/database/file_journal_entry.h"
#include "engine/database/sync_path.h"
#include "engine/dispatcher/dispatcher_links.h"
#include "engine/protocol/cmd_plexa_commit.h"

namespace engine {

class cmd_plexa_get_tree_resp;
class cmd_plexa_ping_resp;
struct transfer_result;
struct update_folder_record;
struct update_request_item;

// The URL index of "no URL".
inline constexpr uint8_t kNoTreeUrl = 255;

// One entry of a tree reply. `base` is the position of its URL base text in
// the reply until the handler replaces it by the engine's URL index.
struct tree_entry {
  uint8_t operation = 1;  // 1 add or change, 2 delete
  uint8_t is_dir = 0;
  uint8_t base = 0;
  int64_t size = 0;
  int64_t mtime = 0;  // microseconds since 1601; 0 when not given
  std::string hash;   // content id text
  std::string extra;
  std::u16string name;  // relative to the group's path
};

struct tree_group {
  int64_t namespace_id = 0;
  std::u16string path;  // the namespace's server path
  int32_t version = 0;  // an update's new version of the namespace
  std::vector<tree_entry> entries;
};

struct tree_reply {
  uint16_t result = 0;  // the reply's result word
  uint8_t sub_kind = 0;
  std::vector<std::string> bases;
  std::vector<tree_group> groups;
};

struct tree_download_record {
  uint8_t is_dir = 0;
  uint8_t base = kNoTreeUrl;
  int64_t size = 0;
  int64_t mtime = 0;
  int64_t namespace_id = 0;
  std::string hash;
  std::string path_hash;
  std::string extra;
  std::u16string server_path;
};

struct tree_delete_record {
  uint8_t is_dir = 0;
  std::u16string server_path;
  std::string path_hash;
  std::string hash;  // a deleted folder's content id; empty for files
};

using tree_download_list = std::vector<tree_download_record>;
using tree_delete_list = std::vector<tree_delete_record>;

// A namespace row of the engine database.
struct tree_namespace {
  int64_t id = 0;
  int32_t version = 0;
  std::u16string path;
  bool marked = false;
};

// One namespace of a ping reply.
struct ping_namespace {
  int64_t id = 0;
  int32_t version = 0;
  uint16_t kind = 0;  // 0 root, 1 shared, 2 nothing, 3 mounted, 4 gone
  std::u16string path;
};

struct ping_reply {
  uint16_t result = 0;
  std::string address;
  int64_t total_space = 0;
  int64_t used_space = 0;
  uint32_t email_activated = 0;
  uint32_t phone_activated = 0;
  uint32_t membership_changed = 0;
  std::vector<ping_namespace> namespaces;
};

// Every member but changed_entries is pure: the running engine's object (engine/assembly/
// engine_tree_links.h) answers each. Until the dispatcher is given one it
// stands alone (sync_dispatcher_tree.cpp): an empty journal and database,
// nothing excluded, nothing sent, every notice goes nowhere.
class tree_links {
 public:
  virtual ~tree_links();

  // --- File journal ---

  virtual bool journal_entry(const server_path& path, file_journal_entry* out) = 0;
  // The same without the block lists (left empty): the record's states,
  // sizes and content ids, for a listing held against the journal. By
  // default the whole record.
  virtual bool journal_entry_without_blocks(const server_path& path,
                                            file_journal_entry* out) {
    return journal_entry(path, out);
  }
  // The records of many paths without their block lists, read together
  // (in the journal's own order, which a listing's is not) and handed out
  // one by one: entry(i) answers as journal_entry_without_blocks of the
  // i-th path would have answered when the batch was read. By default each
  // is read alone when asked for, from `paths`, which must then outlive the
  // batch (the caller keeps them for its walk over the entries).
  class journal_batch {
   public:
    virtual ~journal_batch();
    virtual bool entry(size_t i, file_journal_entry* out) = 0;
  };
  virtual std::unique_ptr<journal_batch> journal_entries_without_blocks(
      const std::vector<server_path>& paths);
  // Whether the start-up comparison read the record of `path` as a
  // committed version of this image (seen_records::listed_image) and the
  // journal has not written its key since: a read of it now would find the
  // same. The running engine's tree links answer from the journal's seen
  // records (engine_tree_journal); these defaults, for the dispatcher's
  // standalone links and the tests' doubles, keep none: false, so the
  // record is read, and nothing to drop.
  virtual bool journal_seen_unchanged(std::u16string_view path,
                                      uint64_t image) {
    (void)path;
    (void)image;
    return false;
  }
  // What the comparison read is of no more use (the update after it was
  // taken in, or none is needed).
  virtual void drop_journal_seen() {}
  virtual bool journal_has_children(const file_journal_entry& entry) = 0;
  // The entries one level below `entry`.
  virtual bool journal_children(const file_journal_entry& entry,
                                std::vector<file_journal_entry>* out) = 0;
  virtual bool pending_old_gcid(const server_path& path, std::string* out) = 0;
  // When the record of `path` is a file's removal waiting for its commit
  // that replaced this client's own change of content `gcid` (one whose
  // commit may have been taken with its answer lost): names that version
  // as the one the removal replaces, and true.
  virtual bool removal_takes_own_put(const server_path& path,
                                     const std::string& gcid) = 0;
  // Every entry whose local state is 2, 3 or 6, one at a time, in key
  // order, without its block lists (as journal_entry_without_blocks reads
  // it); `visit` may read the journal. An entry written during the read is
  // seen as it stands when its turn comes.
  using changed_entry_each = std::function<void(const file_journal_entry&)>;
  virtual void for_each_changed_entry(const changed_entry_each& visit) = 0;
  // Those entries read whole (for_each_changed_entry gathered).
  void changed_entries(std::vector<file_journal_entry>* out);
  // Moves on with every write that adds, changes or drops one of those
  // entries: equal figures mean for_each_changed_entry would read the same.
  virtual uint64_t changed_generation() = 0;
  // What moved among those entries since `since` (a figure of
  // changed_generation or of an earlier answer): `visit` gets each entry
  // written since, as it stands now and without its block lists, with its
  // journal key, and the key
  // alone (null) of each that left them, each key once; *generation is
  // where the reader stands afterwards. False, with nothing visited, when
  // that cannot be told: for_each_changed_entry then reads them all.
  // `held` (may be null) is asked first for each key with the journal
  // generation of its last write (as comp_tree::update_entries reports
  // them): a key it answers true for is neither read nor visited.
  using changed_entry_visit =
      std::function<void(const std::string& key,
                         const file_journal_entry* entry)>;
  using changed_entry_held =
      std::function<bool(const std::string& key, uint64_t generation)>;
  virtual bool changed_entries_since(
      uint64_t since,
      uint64_t* generation,
      const changed_entry_visit& visit,
      const changed_entry_held* held = nullptr) = 0;

  // --- Journal operations and batches ---

  virtual void record_server_change_batch(const tree_download_list& records) = 0;
  virtual void record_server_changes(const tree_download_list& records) = 0;
  virtual void record_server_deletions(const tree_delete_list& records,
                                       bool drop_selection) = 0;
  virtual void record_commit_results(const tree_download_list& records) = 0;
  virtual void apply_server_deletions(const std::vector<server_path>& paths,
                                      bool include_dirs) = 0;
  // `written`: each path's record as written (an empty path where none
  // was), for what follows in the same turn to take without a read.
  virtual bool record_committed_changes(
      const std::vector<server_path>& paths,
      std::vector<file_journal_entry>* written) = 0;
  // Withdraws the pending transfers below `path`.
  virtual void drop_pending_updates_below(const server_path& path) = 0;
  // The change batcher announces the entries again as local changes.
  virtual void announce_local_changes(
      const std::vector<file_journal_entry>& entries) = 0;
  // The change intake looks at the local folder of `path` again (a folder
  // whose files wait for their commit while nothing made it a change).
  virtual void take_in_local_folder(const server_path& path) { (void)path; }

  // --- Shared folders ---

  virtual void adopt_shared_folder(const server_path& path,
                                   int64_t namespace_id,
                                   bool refresh,
                                   bool create) = 0;
  virtual void remove_namespace_and_marks(const server_path& path,
                                          int64_t namespace_id) = 0;
  // Creates the local folder when missing and writes its namespace marker.
  virtual void mark_namespace_folder(const local_path& folder,
                                     int64_t namespace_id) = 0;

  // --- Engine database ---

  virtual void namespaces(std::vector<tree_namespace>* out) = 0;
  virtual bool find_namespace(int64_t id, tree_namespace* out) = 0;
  virtual void set_namespace_version(int64_t id, int32_t version) = 0;
  virtual void selective_sync_ignore_list(std::vector<std::u16string>* out) = 0;
  // The URL index of a base text; kNoTreeUrl when the cache is closed.
  virtual uint8_t intern_url(const std::string& url) = 0;
  // The download target column of the path's cloud_info row; false when
  // there is no row.
  virtual bool cloud_info_target(const server_path& path, std::u16string* out) = 0;
  virtual bool set_cloud_info_target(const server_path& path,
                                     const std::u16string& target) = 0;
  // The text the USB import manager holds for a file, or empty; `entry` is
  // the file's journal record as the caller has just read it.
  virtual std::string import_text(const file_journal_entry& entry) = 0;

  // --- Selective sync and the cloud-file operations ---

  virtual bool is_ignored_by_selective_sync(const server_path& path,
                                            bool is_dir) = 0;
  virtual bool entry_ignored_by_selective_sync(const file_journal_entry& entry) = 0;
  // A rename the client started is about to produce this path.
  virtual bool is_rename_target(const server_path& path) = 0;
  virtual server_path cloud_operations_root() = 0;
  // sel_sync::update_list_item.
  virtual void update_list_item(const server_path& path) = 0;
  // The failure of a listing (kind 0: selective sync, 1: the cloud-file
  // operations; 2: a folder listing) with the code and the server's result.
  virtual void report_listing_failure(int32_t kind,
                                      int32_t code,
                                      uint16_t result) = 0;
  // A type-0 listing answered 1 or 5.
  virtual void listing_refused(uint8_t result) = 0;
  // The cloud-file operations see a listing's reply.
  virtual void listing_seen(const tree_reply& reply) = 0;
  // The outcome of a request of sync_dispatcher::request_redownload_tree
  // (after a successful reply's entries were recorded), routed by the
  // request byte the reply carries (`sub_kind`); `error` 0 on success.
  virtual void selsync_tree_result(int32_t error,
                                   const tree_reply& reply,
                                   bool failed) = 0;
  // The outcome of a request of sync_dispatcher::request_download_tree
  // (after a successful reply's content was queued for download).
  virtual void download_tree_result(int32_t error,
                                    const tree_reply& reply,
                                    bool failed) = 0;
  // The cache folder's name of cloud-only copies for a file.
  virtual std::u16string cloud_cache_path(const server_path& path) = 0;
  // Moves a local file into the cache of deleted files.
  virtual bool move_to_cache(const local_path& path) = 0;

  // --- Download manager ---

  virtual void cancel_download(const server_path& path) = 0;
  virtual void clear_info_flags(const std::string& path_key) = 0;
  virtual void create_folders(const std::vector<server_path>& paths) = 0;

  // --- Upload dispatcher ---

  // Forgets a committed path; true with *out filled for a file that was
  // sent. `record`: the path's record as the commit wrote it (nullptr:
  // read it).
  virtual bool release_committed(const server_path& path,
                                 const file_journal_entry* record,
                                 transfer_result* out) = 0;
  // True only while the upload queue holds `path` with its content stored
  // (confirmed by the storage service); false when the queue holds no
  // record of it (a storage file id is known before the content is sent,
  // and a restart empties the queue).
  virtual bool content_stored(const server_path& path) = 0;

  // --- Commands and other parts ---

  virtual bool send_ping(const std::string& session,
                         const std::vector<std::pair<int64_t, int32_t>>& items) = 0;
  // The update agent asks for the trees of `items`.
  virtual void start_update(const std::string& session,
                            const std::vector<update_request_item>& items) = 0;
  virtual bool send_commit(const std::string& session,
                           const std::vector<commit_item>& items) = 0;
  // io_thread: its cloud-file operations waiting for a ping complete with
  // `outcome` (1 nothing changed, 2 changed).
  virtual void complete_cloud_operations(int32_t outcome) = 0;
  // io_thread: the update is applied.
  virtual void tree_update_applied() = 0;
  virtual void refresh_usb_server_info() = 0;

  // --- Notices owned elsewhere in the dispatcher ---

  virtual void notify_net_disk_status(int64_t total,
                                      int64_t used,
                                      int32_t flag) = 0;
  // The removal tips: one item by its path, several by their count.
  virtual void show_deleted_file_tip(const local_path& path) = 0;
  virtual void show_deleted_files_tip(uint32_t count) = 0;
  virtual void show_shared_folders_tip(size_t count) = 0;
  virtual void refresh_entry_icons(
      const std::vector<file_journal_entry>& entries) = 0;
  virtual void notify_operation_items(
      const std::vector<file_journal_entry>& entries,
      uint32_t kind) = 0;
  virtual void record_history(const std::vector<file_journal_entry>& entries,
                              int32_t operation) = 0;
  virtual void set_icon_state(const file_journal_entry& entry, uint32_t bits) = 0;
  virtual void show_path_notice(const local_path& path) = 0;
};

// The dispatcher's view of a get-tree reply: entries all operation 1.
tree_reply tree_reply_from(const cmd_plexa_get_tree_resp& reply);
ping_reply ping_reply_from(const cmd_plexa_ping_resp& reply);
// The groups of an update result, in the folders' and their changes' order;
// the changes' texts are moved into the entries and `folders` is left empty.
std::vector<tree_group> tree_groups_from(
    std::map<uint64_t, update_folder_record>&& folders);

}  // namespace engine
