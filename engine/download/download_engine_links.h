// download_engine_links: the download queue's and the download handler's
// links to the engine around them: the sync dispatcher (the download
// analytics event, the status JSON, overlay icons) and the handler that
// carries transfers to the network thread. The dispatcher's side of the
// download pipeline (counts, the hand-over of paths, the transfer panel's
// list) is download_dispatcher_side, which the engine's dispatcher_links
// forward to.
//
//   engine_download_links links(sync_dispatcher::GetInstance(),  // assembly
//                               do_dl_handler::GetInstance());
//   download_task_manager::GetInstance()->set_links(&links);
//   do_dl_handler::GetInstance()->set_links(&links);
//
// What the dispatcher does not offer yet (tips, history, the completion
// event, fresh trees of one path, the caches, the hash pool) is left to the
// assembly's engine_download_links: both bases are pure.
//
// Thread-safety: sync thread only, as the queue and the handler.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/dispatcher/dispatcher_links.h"
#include "engine/download/do_dl_handler.h"
#include "engine/download/download_queue_links.h"

namespace engine {

class download_task_manager;
class sync_dispatcher;

class download_engine_links : public download_queue_links,
                              public download_handler_links {
 public:
  // Neither is owned; a null dispatcher is told nothing.
  download_engine_links(sync_dispatcher* dispatcher, do_dl_handler* handler);

  // Dispatcher.
  void report_download_event() override;
  void rebuild_status() override;
  void update_icon_state(const server_path& path, uint32_t bits) override;
  std::u16string load_string(uint32_t id) override;
  std::u16string computer_name() override;

  // Download handler.
  bool add_file(const dl_file_item& item,
                uint8_t kind,
                const server_path& path) override;
  void add_batch(batch_tiny_dl_item* batch) override;
  void cancel_file(const server_path& path, bool quiet) override;
  void clear_handler() override;
  bool get_progress(const std::string& key,
                    uint64_t* received,
                    int64_t* speed) override;
  uint64_t total_download_speed() override;

  // Storage-service download manager: message 104 without payload.
  void post_download_message(int kind) override;
  // The handler's message 104 with `kind` and `payload` to the network
  // thread; false when nothing was posted.
  bool post_download_message(int kind, void* payload) override;

 protected:
  // Null: the dispatcher is told nothing.
  sync_dispatcher* dispatcher() const { return dispatcher_; }

 private:
  sync_dispatcher* dispatcher_;
  do_dl_handler* handler_;
};

// The dispatcher's questions about downloads, answered by a queue.
class download_dispatcher_side {
 public:
  static constexpr uint64_t kLargeDownload = 1024 * 1024;

  explicit download_dispatcher_side(download_task_manager* queue);

  uint32_t download_file_count() const;
  int64_t download_bytes_left() const;
  int64_t download_speed() const;
  uint32_t download_blocked_count() const;
  bool download_disk_full() const;
  // The dispatcher's targets: the folder text is the destination, its first
  // flag the open-with flag.
  void hand_downloads(std::vector<std::u16string> paths,
                      std::vector<download_target> targets);
  // The download list as transfer-panel records (status, local path, size,
  // received bytes, speed), keyed as the list keys them.
  void add_download_items(sync_file_map* out, uint32_t limit);
  void pause_downloads();
  void stop_downloads();
  bool large_download_running() const;

 private:
  download_task_manager* queue_;
};

}  // namespace engine
