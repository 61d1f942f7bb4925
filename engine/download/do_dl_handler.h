// do_dl_handler: the sync-thread side of the storage-service downloads. The
// download queue hands it the files and batches that must come from the
// network; it keeps one dl_file_item_ex per file (keyed by the path key),
// posts them to the network side as message 104, and takes back, as tasks
// posted to the sync thread, the end of every file, every refused start and
// every batch reply. It counts the download statistics, hands finished data
// to the queue and deletes the items.
//
//   do_dl_handler::GetInstance()->add_file(item, kind, path);  // kind 0
//   ... network thread: do_dl_handler::on_file_done(path) posted back
//
// Message 104 kinds sent from here: 0 a file (the dl_file_item_ex, which
// stays owned here), 1 a cancel (a heap copy of the server path, the
// receiver's to free), 6 a batch (the batch, owned by the queue).
//
// The process-wide total download speed lives beside it: the network side
// sets it on each progress tick and the handler clears it when its last
// item is gone.
//
// Thread-safety: sync thread only, no lock. The network side writes an
// item's state, task and progress between the kind 0 post and the
// on_file_done post; get_progress reads them without a lock and tolerates a
// torn value.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/database/sync_path.h"
#include "engine/download/dl_file_item.h"
#include "engine/download/hash_list.h"

namespace engine {

class comp_tree;
class dl_file_item_ex;
class download_task_manager;
struct batch_tiny_dl_item;
struct file_journal_entry;

// The process-wide download speed (bytes per second).
uint64_t total_download_speed();
void set_total_download_speed(uint64_t bytes_per_second);

// What the handler asks of the engine around it. Every member is pure; until
// links are set the handler uses its standalone object (do_dl_handler.cpp):
// message 104 goes to the network thread, nothing is counted or told.
class download_handler_links {
 public:
  virtual ~download_handler_links();
  // Posts message 104 with `kind` and `payload` to the network thread;
  // false when nothing was posted (the payload stays the caller's).
  virtual bool post_download_message(int kind, void* payload) = 0;
  // Download statistics: files to download (+1 / -1), one finished file,
  // one failure with its code and, for some codes, a text.
  virtual void count_files_to_download(int) = 0;
  virtual void count_finished_download() = 0;
  virtual void record_download_failure(int, const std::string&) = 0;
  // Dispatcher: overlay icon and operation items (kind 9: a cancelled
  // download).
  virtual void update_icon_state(const server_path&, uint32_t) = 0;
  virtual void notify_operation_items(const std::vector<file_journal_entry>&,
                                      uint32_t) = 0;
};

class do_dl_handler {
 public:
  do_dl_handler();
  ~do_dl_handler();
  do_dl_handler(const do_dl_handler&) = delete;
  do_dl_handler& operator=(const do_dl_handler&) = delete;

  static do_dl_handler* GetInstance();

  // Null restores the standalone links / the engine's journal and queue.
  void set_links(download_handler_links* links);
  void set_journal(comp_tree* journal);
  void set_queue(download_task_manager* queue);

  // False when the path already has an item here (or nothing could be
  // posted: the item is then dropped again).
  bool add_file(const dl_file_item& record,
                int kind,
                const server_path& path,
                const std::string& item_key = std::string());
  // Always true; the batch stays the queue's.
  bool add_batch(batch_tiny_dl_item* batch);
  // False for an unknown path. The item stays until the network side says
  // the file is done.
  bool cancel_file(const server_path& path, bool quiet);
  // False and zeros for an unknown key.
  bool get_progress(const std::string& path_hash,
                    int64_t* speed,
                    uint64_t* received,
                    int64_t* third) const;
  // Deletes every item.
  void clear();
  uint32_t count() const { return items_.count(); }

  // Posted from the network thread. A refused start (no valid token, no
  // task) drops the item and puts the queue's item back to READY with its
  // size queued again, so the next dispatch round retries it.
  void on_refused(const std::string& path_hash, uint64_t size);
  void on_file_done(const server_path& path);
  // A batch request ended: `data` (from platform::block_alloc, freed here;
  // null when the request failed) holds the batch reply. Each whole record
  // whose content has the file's expected id and size is written to a new
  // file at its destination - never over an existing one; then the batch
  // goes back to the queue.
  void on_batch_reply(batch_tiny_dl_item* batch, void* data, uint32_t length);

 private:
  void report_statistics(int code, const std::string& text);
  download_handler_links& links() const;
  download_task_manager* queue() const;
  comp_tree* journal() const;

  download_handler_links* links_ = nullptr;
  comp_tree* journal_ = nullptr;
  download_task_manager* queue_ = nullptr;
  hash_list<dl_file_item_ex*> items_;  // owns the items
};

}  // namespace engine
