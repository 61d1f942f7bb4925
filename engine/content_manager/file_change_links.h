// file_change_links: what the hashing pool and the file change manager ask
// of, and tell, the engine parts around them (the sync dispatcher, the
// engine database, the upload dispatcher, the download task manager, the
// signature store, the change batching and the client's tips), with the
// records that cross to them.
//
// The pool and the manager each hold one pointer to a links object
// (set_links). Every member but one (store_signatures_of_files, which has a
// default made of another) is pure: the running engine's object
// (engine/assembly/engine_file_change_links.h) answers each. Until one is
// set they stand alone (standalone_file_change_links.h): no stored local
// paths, no download task to settle, every notice goes nowhere and the
// signature store keeps nothing.
//
// Thread-safety: called on the sync thread only (the thread of the pool and
// the manager).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/database/sync_path.h"
#include "engine/upload/block_base.h"

namespace engine {

struct HashInfo;
struct file_journal_entry;

// A local change that needs no hashing, for the dispatcher.
struct local_change_record {
  server_path path;
  std::string path_hash;  // 16 raw bytes
  std::string action_id;  // raw bytes
  std::string hash;       // content id; twenty 0xFF for a folder or an
                          // empty file, empty for a removal
  uint8_t kind = 0;       // kChangeChanged or kChangeRemoved
  int64_t size = 0;
  bool namespace_root = false;
  uint8_t is_dir = 0;  // the local half's dir byte
  std::vector<block_base> block_list;
  // What the journal batches record of a change (journal_batches.h).
  local_path local;  // the changed item on disk (empty: derived from path)
  int64_t mtime = -1;
  int64_t ctime = -1;
  uint8_t url = 255;  // index of the URL table, copied to the local half
  int64_t namespace_id = 0;
  local_path upload_source;  // the file an upload of the item reads
};
inline constexpr uint8_t kChangeChanged = 1;
inline constexpr uint8_t kChangeRemoved = 2;

// New content of a path for the journal (update_entries_from_items).
struct cloud_file_request {
  server_path path;
  std::string path_hash;  // 16 raw bytes
  std::string hash;       // gcid, or twenty 0xFF for folders and empty files
  std::string file_md5;   // 16 raw bytes, or empty
  std::vector<block_base> block_list;
};

// The blocks' signatures of a freshly hashed file, for the signature store.
struct block_signature_entry {
  std::string block_hash;  // 20 raw bytes
  std::string signature;   // one gzip member (FileHashingThread.h)
  uint32_t number = 0;     // block number in the file
  uint32_t length = 0;     // bytes
};
struct file_signature_record {
  std::string gcid;  // 20 raw bytes
  std::vector<block_signature_entry> blocks;
};
// The signatures of one file of a batch of hashed files.
struct hashed_file_signatures {
  std::string path_hash;  // 16 raw bytes
  file_signature_record record;
  bool had_old_blocklist = false;
};

class file_change_links {
 public:
  virtual ~file_change_links();

  // Engine database: the local path stored for `path` (empty: none, the
  // path lies at its place under the sync folder).
  virtual local_path stored_local_path(const server_path& path) = 0;
  // Engine database: forgets the local path stored for `path`.
  virtual void remove_stored_local_path(const server_path& path) = 0;

  // Dispatcher: notes the account's free space (once per changed path that
  // has a journal record).
  virtual void note_free_space() = 0;
  // Dispatcher: a local change that needs no hashing.
  virtual void take_local_change(const local_change_record& record) = 0;
  // Dispatcher: rebuild the status report (after every intake).
  virtual void build_status_json() = 0;
  // Dispatcher: the overlay state of a record changed (`bits` 4 from the
  // journal helpers).
  virtual void update_icon_state(const file_journal_entry& entry,
                                 uint32_t bits) = 0;
  // Dispatcher: records settled back to the committed state, and paths
  // whose records were removed.
  virtual void local_changes_settled(
      const std::vector<file_journal_entry>& saved,
      const std::vector<server_path>& removed) = 0;
  // The client: a tip with a title and a text, shown for `show_ms`, of
  // `type`.
  virtual void show_tip(const std::u16string& title,
                        const std::u16string& text,
                        uint32_t show_ms,
                        uint32_t type) = 0;

  // Upload dispatcher: changed files to upload (the list stays the
  // caller's).
  virtual void take_changed_paths(const std::vector<server_path>& paths) = 0;
  // The same for freshly hashed files: (*records)[i], when not null, is the
  // journal record of paths[i] as the hashing's hand-over has just written
  // it, which the upload dispatcher takes in place of reading it again, and
  // generations[i] the journal generation that write brought (0 when none
  // is known). The lists are the callee's.
  virtual void take_hashed_paths(std::vector<server_path> paths,
                                 std::vector<const file_journal_entry*> records,
                                 std::vector<uint64_t> generations) {
    (void)records;
    (void)generations;
    take_changed_paths(paths);
  }

  // Dispatcher: the changed records the hashing's hand-over has just
  // written, each with the journal generation its write brought
  // (comp_tree::update_entries), which the commit scan's index takes in
  // place of reading them back from the journal. The lists stay the
  // caller's.
  virtual void take_written_changes(
      const std::vector<file_journal_entry>& records,
      const std::vector<uint64_t>& generations) {
    (void)records;
    (void)generations;
  }

  // Download task manager: a download of `path` waiting on the local file
  // may go on.
  virtual void release_download(const server_path& path) = 0;
  // Download task manager: false when a download task of `path` is settled
  // by the file now on disk (its content id is the journal's new one), so
  // nothing needs uploading; true otherwise (also when there is no task).
  virtual bool settle_with_local(const server_path& path) = 0;
  // The same, given the journal record of `path` as just written.
  virtual bool settle_with_written(const server_path& path,
                                   const file_journal_entry& record) {
    (void)record;
    return settle_with_local(path);
  }
  // Download pipeline: a finished hashing job of kind 1 (a received file's
  // check). The record stays the caller's.
  virtual void take_download_check(const HashInfo& job) = 0;

  // Signature store: the block signatures of a freshly hashed file;
  // `had_old_blocklist` tells whether its journal record kept the blocks of
  // the version it replaces. True when stored.
  virtual bool store_signatures(const std::string& path_hash,
                                const file_signature_record& record,
                                bool had_old_blocklist) = 0;
  // The same for several hashed files at once, in their order (one write
  // of the store where it can). This one alone is not pure: by default each
  // file goes through store_signatures. True when every file was stored.
  virtual bool store_signatures_of_files(
      const std::vector<hashed_file_signatures>& files);

  // Change batching: `path` went away (a removal request, taken without the
  // unchanged-file check).
  // A changed file that cannot be read (access denied, held by another
  // program): told once per file, with its place on disk, so that the user
  // hears which file is not synced. It is tried again in the background.
  virtual void report_unreadable(const server_path& path,
                                 const local_path& file) = 0;
  virtual void add_removal_request(const server_path& path) = 0;
};

}  // namespace engine
