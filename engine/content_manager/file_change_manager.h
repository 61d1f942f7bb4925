// file_change_manager: the step between a local change of a path and the
// moment the journal and the transfer queues know its new content.
//
// Intake (check_paths). For each changed path with a journal record, by the
// record's local state:
//   2 or 3, a file of nonzero size: with a content id already known (and no
//          force), straight to the upload dispatcher; else a hashing job of
//          kind 0 for the pool (hash_pool.h);
//   0 or 1: nothing;
//   else (6, removed here; or 2/3 for a folder or an empty file): a local
//          change record for the dispatcher; a folder or an empty file also
//          gets twenty 0xFF bytes as content id in the journal.
//
// Completion (hashing_calc_gcid_complete, from the pool's tick). A job hashed
// whole (code 1) whose record still carries the action id of its intake
// writes the gcid, whole-file MD5 and blocks into the record, hands the
// block signatures to the signature store and the path to the upload
// dispatcher (or, when a download of the same content is settled by the
// file, commits it without upload). A job that failed (codes 2-5, 8) while
// its file still exists waits in the pending list; code 5 (held by another
// program) also marks the record failed (local state 3). A file gone under a
// folder kept off the disk by selective sync gives a removal request and a
// tip; any other vanished or cancelled job is dropped.
//
// The block signatures of hashed files go to the signature store in
// batches: kept while the pool has more local changes to hash, written once
// kSignatureBatch files wait, the pool has nothing more, or the manager
// stops. The journal and the upload dispatcher learn of each file at once.
//
// Retry (retry_pending, every kRetryMs once started). Pending jobs go back to
// the pool; a job of a file still held stays (and a held file that opens
// again has its record put back to state 2 first); a job the pool refuses
// (its path still queued or running) stays.
//
// An intake job that the pool refuses, because an earlier job of the same
// path is still queued or running, waits in the pending list too (replacing
// any older pending job of that path): the earlier job is dropped at its
// completion when the action id has changed, and the newer change is hashed
// on the next retry. So a newer change is never lost. A refused job of the
// very change the pool's job stands for (same kind and action id, not
// cancelled) is not kept: that job brings the content, and a failure of it
// comes back to the pending list through the completion. So each change is
// read once.
//
// Thread-safety: lives on the sync thread, like the pool; every method runs
// there. It holds no lock.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/content_manager/FileHashingThread.h"
#include "engine/content_manager/file_change_links.h"
#include "engine/content_manager/hash_pool.h"
#include "engine/database/sync_path.h"
#include "engine/upload/hash_info.h"
#include "platform/base/timer.h"

namespace engine {

class comp_tree;
struct file_journal_entry;
struct journal_content_item;

class file_change_manager : public hash_job_owner {
 public:
  static constexpr uint64_t kRetryMs = 10000;
  // Hashed files whose signatures are written to the store together.
  static constexpr size_t kSignatureBatch = 4096;
  // Locale strings of the tip for a file gone under an excluded folder.
  static constexpr uint32_t kTipTitleId = 15809;
  static constexpr uint32_t kTipTextBeforeId = 15815;
  static constexpr uint32_t kTipTextAfterId = 15816;
  static constexpr uint32_t kTipShowMs = 5000;
  static constexpr uint32_t kTipType = 17;

  // The engine's manager, made on first use (engine_singleton), over the
  // engine's journal and hashing pool.
  static file_change_manager* GetInstance();

  // Over `tree` and `pool` (null: the engine's singletons). Not owned.
  explicit file_change_manager(comp_tree* tree = nullptr,
                               hash_pool* pool = nullptr);
  ~file_change_manager() override;
  file_change_manager(const file_change_manager&) = delete;
  file_change_manager& operator=(const file_change_manager&) = delete;

  // The neighbours; null restores the neutral links. Not owned.
  void set_links(file_change_links* links);

  // Starts the retry timer on the calling thread's loop.
  void start();
  // Stops it, on the same thread (before that loop ends), and writes the
  // signatures not yet stored. Pending jobs stay for the next start.
  void stop();

  // The intake (above); paths in server form, or local paths in the sync
  // folder (others have no record and are passed over).
  void check_paths(const std::vector<server_path>& paths, bool force);
  void check_paths(const std::vector<local_path>& paths, bool force);
  // Records the caller has just written, by journal key (journal_key of the
  // normalized path): the intake of such a path takes its record from here
  // instead of reading it again. The caller lists only records nothing has
  // written since. `size_from_file`: the record's size is what the caller's
  // own stat of the file at its place in the sync folder read just before
  // the write, so the hashing pool takes it instead of asking again.
  // `generation`: the journal's figure for that write (0 when not known),
  // which the hashing job of a new file carries with its record's fields
  // (HashInfo::intake) so that its hand-over need not read the record back.
  struct written_record {
    const file_journal_entry* record = nullptr;
    bool size_from_file = false;
    uint64_t generation = 0;
  };
  using written_records = std::unordered_map<std::string, written_record>;
  void check_paths(const std::vector<server_path>& paths,
                   bool force,
                   const written_records& written);

  // Starts the upload of those of `paths` (server form) whose records carry
  // a local change (state 2 or 3) of a file whose content is known without
  // reading it: an empty file as a local change record, any other file
  // with its content id to the upload dispatcher. Others are passed over.
  void upload_paths(const std::vector<server_path>& paths);

  // When the journal knows `path`: lets a download of it waiting on the
  // local file go on, drops its pending jobs and withdraws it from the pool.
  void cancel_path(const server_path& path);
  void cancel_path(const local_path& path);

  // From the pool's tick: a finished job of kind 0, or the finished jobs of
  // kind 0 of one tick (one completion for them all).
  void on_hash_done(const HashInfo& job) override;
  void on_hashes_done(const std::vector<const HashInfo*>& jobs) override;
  // The completion (above). The journal takes the content of every job in
  // one write and the upload dispatcher every path in one call.
  void hashing_calc_gcid_complete(const std::vector<HashInfo>& jobs);
  // The retry (above).
  void retry_pending();

  // Jobs waiting for a retry.
  const std::vector<HashInfo>& pending() const { return pending_; }
  // Of those, the ones that wait for something else than a file that cannot
  // be read (the engine is not idle while there are any).
  size_t waiting_count() const;
  // Files that cannot be read (access denied, held): each is reported once
  // (file_change_links::report_unreadable) and counts as a file that cannot
  // be synced, not as work in progress, until a retry can open it.
  size_t unreadable_count() const { return unreadable_.size(); }

  // Whether the pool holds a live local-change job of `path` made for the
  // change `action_id`: check_paths passes such a change over.
  bool pool_holds_change(const server_path& path,
                         const std::string& action_id) const;

 private:
  void complete(const std::vector<const HashInfo*>& jobs);
  // Hands the signatures kept so far to the store.
  void save_signatures();
  comp_tree& tree() const;
  hash_pool& pool() const;
  // The change of a record that needs no reading (a folder, an empty file
  // or a removal) to the dispatcher; the content id of a folder or an empty
  // file goes into *journal_updates.
  void take_change_without_data(
      const file_journal_entry& e,
      std::vector<journal_content_item>* journal_updates);
  // Keeps `job` for a retry, in place of an older pending job of its path.
  void keep_pending(const HashInfo& job);
  // Drops the pending job of `path` (only when it is of `action_id`, when
  // given).
  void drop_pending(const server_path& path, const std::string* action_id);
  // Whether the pool holds a live job of the change `job` stands for.
  bool hashed_already(const HashInfo& job) const;
  // Where the file of a server path is on disk.
  local_path local_file_of(const server_path& path) const;
  void report_gone_under_excluded(const HashInfo& job, const local_path& file);

  comp_tree* tree_;
  hash_pool* pool_;
  file_change_links* links_;
  std::vector<HashInfo> pending_;
  // Where each path's job is in pending_.
  std::unordered_map<server_path, size_t> pending_at_;
  std::set<server_path> unreadable_;
  // Signatures of hashed files not yet handed to the store, in order.
  std::vector<hashed_file_signatures> unsaved_signatures_;
  // The lists of a completion, kept empty between completions with their
  // room: a list of hashed files then asks the allocator for none of them.
  std::vector<journal_content_item> items_room_;
  std::vector<file_journal_entry> records_room_;
  platform::repeating_timer retry_timer_;
};

}  // namespace engine
