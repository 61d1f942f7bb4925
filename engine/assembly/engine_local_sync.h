// engine_local_sync: the local side of the running engine, as the sync
// dispatcher reaches it through engine_dispatcher_links: the engine's
// stores (the journal comp_tree in the sync database folder, DatabaseSync's
// sync stores and history store, the root version), the start-up scan of
// the sync folder (file_change_transaction and dirtraverse, joined through
// engine_scan_links) and the hashing of new and changed files (hash_pool
// and file_change_manager).
//
//   sync thread starts   join()      the journal, the intake and the scan
//                                    thread take their links; the scan's
//                                    and the intake's journal operations
//                                    reach the dispatcher, the download
//                                    queue and the change intake (ops_)
//   CWTinit_sync_db      open_sync_db, open_journal, root_version
//   start of the sync    prepare_sync_root (the engine's sync folder),
//                        share_sync_root (the folder watcher starts; once
//                        every folder is watched, the scan starts),
//                        resume_hashing (the pool starts, or resumes)
//   scan's end           the intake flushes its queue into the journal,
//                        the dispatcher hears notify_is_sel_sync
//   pause                cancel_hashing (the pool pauses; see below)
//   sync thread ends     leave()     watcher and scan joined, pool
//                                    stopped, links dropped, journal and
//                                    sync stores closed
//
// Pausing. The pool is paused, not emptied: a job dropped there would leave
// its record waiting without a content id, and the next scan finds the file
// unchanged against that record, so the change would never be hashed.
//
// Local changes after the first scan reach the intake from the folder
// watcher (folder_watcher.h; off with "plexa"/"folder_watch" 0, then only
// the next start's scan finds them) and from the parts that learn of them
// (the commit reply, the upload pipeline, the cloud-file operations, the
// hashing completion). walker_busy() holds while the scan runs or the
// watcher holds changes, so the status is not "up to date" meanwhile.
//
// Thread-safety: join, leave and the scan and hashing members on the sync
// thread; the history members on the history thread; the counts may be read
// on the sync thread while the scan thread runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/assembly/engine_journal_links.h"
#include "engine/assembly/engine_journal_ops_links.h"
#include "engine/assembly/engine_scan_links.h"
#include "interfaces/plexa.h"

namespace engine {

class engine_local_sync {
 public:
  engine_local_sync();
  ~engine_local_sync();
  engine_local_sync(const engine_local_sync&) = delete;
  engine_local_sync& operator=(const engine_local_sync&) = delete;

  // The sync thread's start and end.
  void join();
  void leave();

  // --- Stores ---
  bool open_sync_db(const std::u16string& folder);
  bool close_sync_db();
  bool open_journal(const std::u16string& folder);
  // Closes the journal and deletes "file_journal" in `folder`, also when
  // it never opened (a journal that cannot be read is the reason).
  void destroy_journal(const std::u16string& folder);
  void close_journal();
  bool root_version(int32_t* out);
  // After the journal opened: keeps the cloud listing's cursor when the
  // journal opened clean and its copy of the cursor is not behind it, else
  // sets it (and every namespace's version) back to 0, so that the next
  // listing lists the whole cloud tree.
  void trust_or_reset_cursor();
  bool store_root_version(int32_t version);
  bool clear_sync_data();
  // History thread.
  bool open_history_db(const std::u16string& folder);
  bool close_history_db();
  bool count_history(int32_t* out);
  bool delete_oldest_history(int32_t count);
  bool load_recent_history(std::vector<recent_sync_file>* out,
                           uint32_t capacity);

  // --- Sync folder, scan and hashing ---
  void set_process_root(const std::u16string& root);
  void prepare_sync_root(const std::u16string& root);
  void share_sync_root(const std::u16string& root);
  void resume_hashing();
  void cancel_hashing();
  void stop_change_batching();
  uint32_t hash_queued_count();
  int64_t hash_bytes_left();
  uint32_t unsyncable_count();
  uint32_t unreadable_folder_count();
  bool walker_busy();
  bool server_to_local_path(const std::u16string& server, std::u16string* out);

  engine_scan_links& scan_links() { return scan_; }
  engine_journal_links& journal_links() { return journal_; }

 private:
  engine_journal_links journal_;
  engine_scan_links scan_;
  // Made at join(), when the dispatcher and the download queue exist.
  std::unique_ptr<engine_journal_ops_links> ops_;
  std::u16string root_;
  bool hashing_started_ = false;
};

}  // namespace engine
