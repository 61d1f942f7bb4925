// io_dl_task_mgr: the network-side owner of every storage-service download.
// It takes the files and batches the download handler posts (message 104),
// starts one download_task per file or batch, follows their progress, and
// hands each outcome back to the sync thread. It also carries out pause,
// resume, suspension, restart and quit.
//
// Message 104 kinds: 0 a file (dl_file_item_ex, the handler's), 1 cancel (a
// heap server_path, freed here), 2 suspend, 3 end of the suspension, 4 pause,
// 5 resume, 6 a batch (batch_tiny_dl_item, the queue's), 7 the account
// signed out. From quitting on, messages are ignored.
//
// A sign-out (7) ends every download for good at the quit that follows
// it: a transfer stopped for the quit, at once or at its completion, keeps
// no side file (download_task::discard), as a cancelled one does. Nothing
// is cancelled before: the journal keeps the cloud versions waiting, and
// the account's next sign-in fetches them anew.
//
// Item states (dl_file_item_ex::state): 0 downloading, 1 stopped for a
// restart, 2 restart asked, 3 paused, 4 pause asked, 5 quit, 6 quit asked,
// 7 cancel asked. "Asked" states wait for the task's completion.
//
// A file arriving without a valid storage token is not waited for: its start
// fails at once (the queue's item goes back to READY and is retried by the
// dispatch). Everything the sync thread owns (the queue's items, the
// handler's table) is reached by posting through the links, never touched
// from here.
//
// Small files come one request each: their connections are kept between
// requests (connection_pool) while the manager runs, and closed by stop().
//
// Thread-safety: frame thread only, no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/asyn_io_frame/connection_pool.h"
#include "engine/database/sync_path.h"
#include "engine/download/dl_task_params.h"
#include "engine/download/hash_list.h"

namespace engine {

class dl_file_item_ex;
class download_task;
class IP2sp;
class lan_search_callback;
class block_list_callback;
struct batch_tiny_dl_item;

// What the manager asks of the engine. Every member is pure: the engine's
// links are io_dl_task_frame's. Until links are set the manager uses its
// standalone object (io_dl_task_mgr.cpp): no task, no token, host, account
// or service, no LAN, and nothing posted.
class io_dl_task_links {
 public:
  virtual ~io_dl_task_links();
  // A new task holding one reference; null when none can be made.
  virtual download_task* create_task() = 0;
  // The storage token manager has a valid token now.
  virtual bool has_token() = 0;
  virtual std::string download_host() = 0;
  virtual dl_account account() = 0;
  virtual std::string lan_base_for_kind(int) = 0;
  virtual local_path block_cache_folder() = 0;

  // For the tasks: the current storage token (false without a valid one),
  // the peer/server download service (null when there is none), whether LAN
  // transfer is active, and a LAN search for a content id whose answer
  // comes through the callback on the frame thread.
  virtual bool get_token(std::string&) = 0;
  virtual IP2sp* p2sp() = 0;
  virtual bool lan_active() = 0;
  virtual void search_lan(const std::string&,
                          int64_t,
                          std::shared_ptr<lan_search_callback>,
                          uint32_t) = 0;
  // Asks the storage service for the block ids of a content id; the
  // answer comes through the callback on the frame thread (none: nothing
  // is asked).
  virtual void fetch_block_list(const std::string&,
                                std::shared_ptr<block_list_callback>) = 0;

  // Posted to the sync thread: a refused start (the queue's item back to
  // READY with its size queued again, the handler's item dropped), a file
  // done, a batch reply, the server-error flag of a queue item.
  virtual void post_refused(const std::string&, uint64_t) = 0;
  virtual void post_file_done(const server_path&) = 0;
  virtual void post_batch_reply(batch_tiny_dl_item*, void*, uint32_t) = 0;
  virtual void post_server_error(const std::string&, bool) = 0;
  // Frame message 1000 to this manager: restart the item later.
  virtual void post_restart(const std::string&, download_task*) = 0;
  // Gives back the block-list searcher of a content id.
  virtual void release_gcid(const std::string&) = 0;
  // The download side has stopped (quit).
  virtual void downloads_stopped() = 0;
  // Runs or stops the progress tick (on_progress_tick every 500 ms): it
  // runs while a download or a batch is under way, and stops after the
  // tick that finds none (which reports the total speed 0).
  virtual void run_progress_tick(bool on) = 0;
};

class io_dl_task_mgr {
 public:
  enum : int {
    CREATED = 0,
    SUSPENDED = 1,
    RUNNING = 3,
    QUITTING = 4,
    QUIT_OVER = 5
  };
  enum : int {
    ITEM_DOWNLOADING = 0,
    ITEM_STOPPED = 1,
    ITEM_RESTARTING = 2,
    ITEM_PAUSED = 3,
    ITEM_PAUSING = 4,
    ITEM_QUIT = 5,
    ITEM_QUITTING = 6,
    ITEM_CANCELLING = 7
  };
  static constexpr int kSuccess = 11;
  static constexpr int kFailure = 12;

  io_dl_task_mgr();
  ~io_dl_task_mgr();
  io_dl_task_mgr(const io_dl_task_mgr&) = delete;
  io_dl_task_mgr& operator=(const io_dl_task_mgr&) = delete;

  void set_links(io_dl_task_links* links);

  void start();
  // Message 104; the payload's ownership passes as described above.
  void HandleSyncMessage(int kind, void* payload);
  void restart_transfers();
  void on_lan_state(bool available);
  void prepare_quit();
  void stop();
  // Frame message 1000.
  void on_restart_message(const std::string& key, download_task* task);
  // Timer 201: progress of every task, the total speed; the last tick,
  // with none left, stops the timer (io_dl_task_links::run_progress_tick).
  void on_progress_tick();
  bool progress_ticking() const { return progress_ticking_; }
  download_task* find_task(const std::string& key) const;
  // Where the small-file downloads keep their idle connections.
  const std::shared_ptr<frame_client::connection_pool>& connections() const {
    return connections_;
  }

  // From the tasks.
  void notify_download_complete(download_task* task, int result, int code);
  void notify_batch_dl_complete(download_task* task,
                                void* data,
                                uint32_t length,
                                int result,
                                int code);

  int state() const { return state_; }
  bool paused() const { return paused_; }
  uint32_t count() const { return items_.count(); }
  uint64_t started() const { return started_; }
  size_t pending_releases() const { return pending_.size(); }
  void set_state_for_quit_timeout() { state_ = QUIT_OVER; }

 private:
  std::shared_ptr<frame_client::connection_pool> connections_ =
      std::make_shared<frame_client::connection_pool>();
  void start_item(dl_file_item_ex* item, bool force);
  void restart_item(dl_file_item_ex* item, download_task* task);
  void refuse_start(dl_file_item_ex* item, const std::string& key);
  dl_task_params build_params(const dl_file_item_ex& item);
  void cancel_task(const server_path& path);
  void pause_all();
  bool stop_all(int s);
  void resume_all();
  void release_task(download_task* task);
  void add_batch(batch_tiny_dl_item* batch);
  local_path data_path(download_task* task) const;
  // Once per quit, however many completions arrive after it.
  void report_stopped();

  io_dl_task_links* links_;
  bool paused_ = false;
  bool signed_out_ = false;  // message 7: nothing is kept to continue
  int state_ = CREATED;
  std::vector<download_task*> pending_;
  std::vector<batch_tiny_dl_item*> batches_;
  hash_list<dl_file_item_ex*> items_;  // not owned: the handler's
  uint64_t started_ = 0;
  bool stopped_reported_ = false;
  bool progress_ticking_ = false;
  void tick_progress();
};

}  // namespace engine
