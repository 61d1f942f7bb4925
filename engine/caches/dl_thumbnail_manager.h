// dl_thumbnail_manager: the engine's one thumbnail downloader. It turns each
// request for the thumbnail of a synced path in a kind (tagsTHUMB_TYPE: 0
// small "100x100", 1 large "1200x1200") into one storage-service image
// request, keeps at most 20 of them running, retries a failure from the back
// of the queue and gives up after the third.
//
// Requests are keyed by the picture's content id followed by the decimal
// kind, so two paths with one content share one download. Asking again for a
// waiting key moves it to the front (the latest view is served first); a
// running key is left alone.
//
// What arrives: a small image is written as "<40 hex>.jpg" into the sync
// folder's ".zembra.cache/.thumbnail" (through a temporary file and a rename
// that never replaces: an existing thumbnail is never rewritten, a failed
// write leaves nothing); no event. A large one goes to the thumbnail manager
// (thumbnail_requests::deliver), which stores it in the index and raises the
// client's event; a large request given up is delivered empty.
//
//   dl_thumbnail_manager* m = dl_thumbnail_manager::GetInstance();
//   m->start();                                 // with the network object
//   m->get_thumbnail(server_path(u"/p/a.jpg"), 1);
//   ... sync thread: m->on_thumbnail_downloaded(hash, 1, bytes);
//   m->stop();
//
// After stop, get_thumbnail answers false (the caller answers the client
// itself) until start runs again; the requests held at stop are dropped, a
// large one delivered empty, so nothing asked is left unanswered.
//
// Thread-safety: get_thumbnail may be called from any thread (the journal is
// read before the lock); the results run on the sync thread; start and stop
// belong to the network object's thread. The request map, the waiting queue,
// the known keys and the running count live under one lock, the wake
// condition included.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/database/sync_path.h"

namespace engine {

struct file_journal_entry;

// What the downloader asks of the rest of the engine. Every member is pure:
// the running engine's object is in engine/assembly/engine_thumbnails.cpp;
// until one is set the downloader stands alone (dl_thumbnail_manager.cpp:
// no entry, nothing sent, nothing delivered, no sync folder).
class thumbnail_queue_links {
 public:
  virtual ~thumbnail_queue_links();
  // comp_tree::get_entry.
  virtual bool get_entry(const server_path& path,
                         file_journal_entry* entry) = 0;
  // io_thread::request_thumbnail.
  virtual void send(const std::string& hash,
                    int32_t kind,
                    const std::string& file_id) = 0;
  // ThumbnailManager::on_thumbnail_result (data null, length 0: none).
  virtual void deliver(const server_path& path,
                       const std::string& hash,
                       int32_t kind,
                       const uint8_t* data,
                       uint32_t length) = 0;
  // engine_sync_root.
  virtual local_path sync_root() = 0;
};

struct thumbnail_request_record {
  server_path path;
  std::string hash;
  int32_t kind = 0;
  std::string file_id;
  int retries = 0;
};

class dl_thumbnail_manager {
 public:
  static constexpr int kMaxRunning = 20;
  static constexpr int kMaxTries = 3;

  static dl_thumbnail_manager* GetInstance();

  dl_thumbnail_manager();
  ~dl_thumbnail_manager();
  dl_thumbnail_manager(const dl_thumbnail_manager&) = delete;
  dl_thumbnail_manager& operator=(const dl_thumbnail_manager&) = delete;

  // Not owned; null restores the neutral links. Set before start.
  void set_links(thumbnail_queue_links* links);

  bool get_thumbnail(const server_path& path, int32_t kind);
  void start();
  void stop();
  void on_thumbnail_downloaded(const std::string& hash,
                               int32_t kind,
                               const std::string& data);
  void on_thumbnail_failed(const std::string& hash, int32_t kind);

  static std::string make_key(const std::string& hash, int32_t kind);
  // "<sync folder>/.zembra.cache/.thumbnail/<40 hex>.jpg".
  static local_path small_thumbnail_path(const local_path& sync_root,
                                         const std::string& hash);

  // For tests.
  std::vector<std::string> waiting_keys();
  int running_count();
  bool is_known(const std::string& key);

 private:
  void run();
  void save_small(const std::string& hash, const std::string& data);
  void finish_one();  // under lock_
  thumbnail_queue_links* links();

  std::mutex lock_;
  std::condition_variable wake_;
  thumbnail_queue_links* links_;                             // guarded
  std::map<std::string, thumbnail_request_record> requests_;  // guarded
  std::deque<std::string> waiting_;                          // guarded
  std::vector<std::string> known_;                           // guarded
  bool stopping_ = false;                                    // guarded
  bool started_ = false;                                     // guarded
  int running_ = 0;                                           // guarded
  std::thread thread_;  // start and stop's thread
};

}  // namespace engine
