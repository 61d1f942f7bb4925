// tree_comparison: the start-up comparison of the sync folder with the file
// journal, run by the scan thread (dirtraverse.h) once per start of syncing.
//
// The method is a merge join. The journal is read in key order (the server
// path in UTF-8, "/" as 0x1F, ASCII letters upper-cased; journal_record.h),
// and the sync folder is walked in the same order: each folder's listing is
// sorted by the keys of its entries and walked depth first, a folder before
// its contents. Because 0x1F sorts below every byte a name may hold, this
// pre-order walk of sorted listings is exactly the key order of the full
// paths ("/A", "/A/x", "/A b"). No file system here lists names in that
// order (ext4 and btrfs list by hash, tmpfs by age), so every listing is
// sorted, whatever the file system is; a shuffled listing gives the same
// result.
//
// Both sides advance like two sorted lists:
//   - a local item without a record is tested against selective sync (an
//     excluded folder is not walked) and for a stray share marker;
//   - a record without a local item is classified: filtered names go to
//     `filtered_paths`, records with a cloud version (updated state 4 or 6)
//     to `cloud_paths`, and every record's overlay state is refreshed;
//   - a record and its local item: both of the above.
// A record whose parent folders have no records gets placeholder folder
// records first, and the walk goes back to the highest of them so that they
// are compared in order. A placeholder that cannot be written counts as not
// made, so a failing write is tried once per record, never in a loop.
//
// The walk keeps the keys of the records on the current path, so a record
// whose parent was just read needs no lookup; the journal is read in slices
// (comp_tree::read_records), and the local side holds one sorted listing per
// folder level, so memory stays small however large the tree is.
//
// Letter case. Names that differ only in ASCII letter case fold to one key.
// Of such siblings on disk, the one spelled as the journal's record (else
// the first in code-unit order) is compared; every other one is reported
// through the journal's links (unsyncable_name) and left alone, neither
// compared nor walked, so nothing of it is deleted or overwritten.
//
// Local changes. What the pass finds changed on disk since the journal last
// saw it goes to the change intake (apply_detected_changes) as one batch of
// requests, so that the journal, the hashing and the uploads learn of it:
//   - a local item without a record (not excluded, not a share marker) is
//     new;
//   - an item whose record has a local version (local state 1, 2 or 3) is
//     changed when it turned from file to folder or back, or, for a file,
//     when its size or modification time differs from the local half; an
//     item whose record has none (state 0 or 6) is new unless a cloud change
//     of the path waits (the downloads settle that one);
//   - a record with a local version and no waiting cloud change whose item
//     is gone is a removal, but only when its folder was read in this pass
//     (or is itself such a removal): an unreadable or excluded folder says
//     nothing about its contents, and selective sync's folders are left
//     alone.
//
// Afterwards the cloud double-click store is reconciled through its own open
// handle: an opened copy of a cloud-only file whose time or size differs
// from the record's local half becomes an add request (posted to the change
// intake), a copy that is gone, or whose item is no longer kept off the
// disk, has its record removed (posted to the store).
//
// The folder watcher (folder_watcher.h) asks the same rules of a part of
// the folder while the engine runs: compare_subtree compares one folder's
// subtree with the journal's records below it and gives what changed as
// requests (no placeholders, lists, overlay states or posts: only the
// changes), and examine_path turns one path the watcher saw change into
// the request the pass would make of it, or none.
//
// Thread-safety: runs on the scan thread (an instance of the watcher's on
// the watcher's thread); the journal and the store are thread-safe, results
// owned elsewhere are posted to the sync thread through the links.
// `keep_going` is polled once per item: when it reads false the comparison
// returns at once (false), writing and posting nothing more.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/database/file_journal_entry.h"
#include "engine/database/sync_path.h"
#include "engine/scan/file_request.h"
#include "platform/fs/file_system.h"

namespace engine {

class CloudDbclickInfo;
class comp_tree;
class file_change_transaction;
class scan_links;

class tree_comparison {
 public:
  // One item of the local walk.
  struct local_item {
    server_path path;  // the local path is the sync folder joined with it
    std::string key;   // journal_key(path)
    std::string name;  // the name as the folder's listing gave it (UTF-8)
    bool is_dir = false;
    bool folded_twin = false;  // another spelling of this key is compared
  };

  // Over the given parts (null: the engine's singletons). Not owned.
  tree_comparison(comp_tree* tree,
                  scan_links* links,
                  CloudDbclickInfo* dbclick,
                  file_change_transaction* intake,
                  const std::atomic<bool>* keep_going = nullptr);
  ~tree_comparison();
  tree_comparison(const tree_comparison&) = delete;
  tree_comparison& operator=(const tree_comparison&) = delete;

  // Compares `root` (the sync folder) with the journal, appending to the
  // three lists (see above; `stray_folders` gets the local folders holding
  // a share marker outside a namespace root). `before_listing`, when set,
  // is called with each folder before its listing is read (the folder
  // watcher's set-up, which watches it meanwhile). False when stopped.
  bool tree_detect_file(const local_path& root,
                        std::vector<server_path>* filtered_paths,
                        std::vector<local_path>* stray_folders,
                        std::vector<server_path>* cloud_paths,
                        const std::function<void(const server_path&)>&
                            before_listing = {});

  // The sorted entries of the local folder of `folder` (a server path below
  // `root`), with the cache folder and ignored files left out, and names
  // that have no server path (not UTF-8, a backslash, a control character)
  // passed over. Symbolic links and whatever is neither a regular file nor a
  // folder (a FIFO, a socket, a device node) are never synced: they are left
  // out, and a record of their path is kept as it is (see
  // note_local_removal). A name that is not UTF-8, a link and a special file
  // are reported (scan_links::report_not_synced) once per path for the life
  // of the process. Folded twins are marked. False when it cannot be listed
  // (*error, when given, holds the platform's error). `opened`, when given,
  // receives the folder held open, to look at its items by name.
  bool list_local_folder(
      const local_path& root,
      const server_path& folder,
      std::vector<local_item>* out,
      uint32_t* error = nullptr,
      std::unique_ptr<platform::folder_handle>* opened = nullptr) const;

  // Copies the namespace paths and the to-update list from the engine
  // database.
  void collect_local_tree(std::vector<server_path>* namespace_paths,
                          std::vector<server_path>* selsync_list);

  // Writes placeholder folder records for the missing ancestors of
  // entry.path, nearest first, appending each written path to
  // *created_folders. True when at least one was written.
  bool create_missing_ancestors(const file_journal_entry& entry,
                                std::vector<server_path>* created_folders);
  // A share marker (".zembra") not directly inside a namespace root puts
  // its folder into *stray_folders. True when `item` is a marker.
  bool check_stray_hidden_folder(
      const local_path& root,
      const local_item& item,
      const std::vector<server_path>& namespace_paths,
      std::vector<local_path>* stray_folders);
  // Sorts a record into the result lists (see above). True.
  bool classify_journal_entry(const file_journal_entry& entry,
                              std::vector<server_path>* filtered_paths,
                              std::vector<server_path>* cloud_paths);
  // The three-way comparison of the keys of two server paths, as unsigned
  // bytes.
  static int compare_journal_keys(const server_path& a, const server_path& b);

  // --- The folder watcher's questions ---

  // The local changes below `folder` (the folder itself left out), by the
  // rules of the pass, appended to *out in key order; `before_listing` is
  // called with each folder before its listing is read (the watcher watches
  // it then, so that nothing changes unseen between the two). False when
  // stopped.
  bool compare_subtree(
      const local_path& root,
      const server_path& folder,
      const std::function<void(const server_path&)>& before_listing,
      std::vector<file_request>* out);

  // What one path that changed is now, and the request it gives (appended
  // to *out): an added or changed file or folder, or a removal (`was_dir`
  // tells what the removed item was). None for a link or a special file,
  // an ignored name, another spelling of a compared name (reported), a path
  // selective sync keeps off the disk, a file whose size and time are those
  // of its synced record, and a removal where another spelling of the name
  // is still there (the record stays that spelling's, as the pass compares
  // it). None either, but `unreadable`, when the path cannot be looked at
  // for another reason than its absence (its folder's mode): that folder is
  // reported as one that cannot be read, and nothing is taken for removed.
  enum class seen { nothing, file, folder, removed, unreadable };
  seen examine_path(const local_path& root,
                    const server_path& path,
                    bool was_dir,
                    std::vector<file_request>* out);
  // Reports `name` in `folder`, seen changing, as a name that is not UTF-8
  // (once per path, as the pass reports it).
  void report_name_not_utf8(const local_path& root,
                            const server_path& folder,
                            const std::string& name) const;
  // Forgets the listings examine_path read to look for other spellings
  // (kept between calls so that many removals in one folder list it once).
  void forget_listings() { spellings_.clear(); }
  // The folders the last tree_detect_file or compare_subtree could not list
  // (not found is not among them), as spelled on disk.
  const std::vector<server_path>& unlisted_folders() const {
    return unlisted_paths_;
  }

 private:
  class journal_walk;
  class local_walk;

  bool stopped() const;
  // A name the pass leaves out of its lists (an ignored name or extension).
  static bool filtered_name(const file_journal_entry& entry);
  // `path` or a folder above it is another spelling of a name whose record
  // is spelled differently and exists on disk.
  bool folded_twin(const local_path& root, const server_path& path);
  // Another spelling of the last name of `path` is in its folder.
  bool other_spelling_exists(const local_path& root, const server_path& path);
  // The selective-sync step on `path`; true when excluded.
  bool excluded(const server_path& path,
                const std::vector<server_path>& selsync_list);
  // Whether the record's parent is known present without a lookup.
  bool parent_seen(const std::string& key);
  void reconcile_double_clicks(std::vector<server_path>* created_folders);
  // The local changes the pass finds (see above), as requests for the
  // intake.
  void note_local_change(const local_path& root,
                         const local_item& item,
                         std::vector<file_request>* out);
  // `folder`: the item's folder held open (null: the item is looked at by
  // its whole path).
  void note_record_change(const local_path& root,
                          const local_item& item,
                          const file_journal_entry& entry,
                          platform::folder_handle* folder,
                          std::vector<file_request>* out);
  void note_local_removal(const local_path& root,
                          const file_journal_entry& entry,
                          const std::unordered_set<std::string>& listed,
                          std::unordered_set<std::string>* removed_folders,
                          std::vector<file_request>* out);

  // The overlay state of a compared record, queued with the walk's next
  // run of states (flush_icon_states), or at once where the links give no
  // state apart.
  void note_icon_state(const file_journal_entry& entry);
  void flush_icon_states();

  comp_tree* tree_;
  std::vector<std::pair<server_path, uint8_t>> icon_states_;
  scan_links* links_;
  CloudDbclickInfo* dbclick_;
  file_change_transaction* intake_;
  const std::atomic<bool>* keep_going_;

  // State of one call: the subtree of the last path selective sync
  // excluded, while the walk is inside it (outside false).
  struct {
    bool outside = true;
    server_path excluded_prefix;
  } pass_;
  std::vector<std::string> ancestors_;  // keys of records on the walk's path
  // Keys of the links and special files the pass left out: not removals.
  mutable std::unordered_set<std::string> passed_over_;
  // The folders the pass could not list: never new folders of the cloud.
  std::unordered_set<std::string> unlisted_;
  std::vector<server_path> unlisted_paths_;  // the same, as spelled
  // Reports an item left out once per path for the life of the process.
  void report_not_synced(int32_t cause, const std::string& local) const;
  // Drops from *changes the requests that would add a folder the pass
  // could not list.
  void drop_unlisted_folders(const local_path& root,
                             std::vector<file_request>* changes) const;
  // Folded names of the folders examine_path listed (forget_listings).
  std::map<std::string, std::vector<std::u16string>> spellings_;
};

// Microseconds since 1601-01-01 UTC, the journal's unit for local times,
// from nanoseconds since 1970-01-01 UTC.
int64_t journal_time_from_unix_ns(int64_t unix_ns);

// The path of an existing file whose spelling folds (ASCII letter case) to
// `path`: `path` itself when it exists, else each component matched in its
// folder's listing, only when exactly one entry matches. False when none.
bool resolve_folded_path(const local_path& path, local_path* out);

}  // namespace engine
