// The thumbnails, joined: the engine object's requests (GetThumbnail through
// the thumbnail manager thumbnail_requests and its index ThumbnailDb, the
// bulk small-thumbnail call straight to the downloader), the downloader
// dl_thumbnail_manager with the journal, the network object and the sync
// folder, the storage requests' results back to it, and the client's event.
#include "engine/assembly/engine_caches.h"
#include "engine/assembly/engine_dispatcher_links.h"
#include "engine/assembly/engine_plexa_links.h"
#include "engine/caches/dl_thumbnail_manager.h"
#include "engine/caches/thumbnail_db.h"
#include "engine/content_manager/comp_tree.h"
#include "engine/core/worker_threads.h"
#include "engine/database/engine_constants.h"
#include "engine/database/file_journal_entry.h"
#include "engine/database/thumbnail_requests.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/facade/CPlexa.h"
#include "engine/network/io_thread.h"

namespace engine {

namespace {

// The thumbnail manager's side: the index, the downloader and the event.
class engine_thumbnail_links final : public thumbnail_links {
 public:
  std::unique_ptr<thumbnail_index> make_index() override {
    return std::make_unique<ThumbnailDb>();
  }
  bool get_thumbnail(const server_path& path, int32_t kind) override {
    return dl_thumbnail_manager::GetInstance()->get_thumbnail(path, kind);
  }
  void fire_on_get_thumbnail(const server_path& path,
                             int32_t kind,
                             const uint8_t* data,
                             uint64_t length) override {
    if (CPlexa* facade = sync_dispatcher::GetInstance()->facade()) {
      facade->Fire_OnGetThumbnail(path.str(), kind, data,
                                  static_cast<int32_t>(length));
    }
  }
  comp_tree* journal() override { return comp_tree::GetInstance(); }
};

// The downloader's side.
class engine_thumbnail_queue_links final : public thumbnail_queue_links {
 public:
  bool get_entry(const server_path& path, file_journal_entry* entry) override {
    comp_tree* tree = comp_tree::GetInstance();
    return tree && tree->get_entry(path, entry);
  }
  void send(const std::string& hash,
            int32_t kind,
            const std::string& file_id) override {
    io_thread::request_thumbnail(hash, kind, file_id);
  }
  // On the sync thread, where the manager stores and reports it.
  void deliver(const server_path& path,
               const std::string& hash,
               int32_t kind,
               const uint8_t* data,
               uint32_t length) override {
    std::string image;
    if (data && length)
      image.assign(reinterpret_cast<const char*>(data), length);
    sync_thread::PostTask(
        FROM_HERE_NAMED("ThumbnailManager::on_thumbnail_result"),
        [path, hash, kind, image = std::move(image)] {
          thumbnail_delivery d;
          d.path = path;
          d.key = hash;
          d.kind = kind;
          d.length = image.size();
          d.data = reinterpret_cast<const uint8_t*>(image.data());
          thumbnail_requests::GetInstance()->deliver(d);
        });
  }
  local_path sync_root() override { return sync_root_path(); }
};

// The storage requests' results (the first text is the content id the
// request was made for).
class engine_thumbnail_results final : public thumbnail_results {
 public:
  void on_thumbnail_data(const std::string& hash,
                         int32_t kind,
                         std::string bytes) override {
    dl_thumbnail_manager::GetInstance()->on_thumbnail_downloaded(hash, kind,
                                                                 bytes);
  }
  void on_thumbnail_failed(const std::string& hash, int32_t kind) override {
    dl_thumbnail_manager::GetInstance()->on_thumbnail_failed(hash, kind);
  }
};

engine_thumbnail_links g_thumbnail_links;
engine_thumbnail_queue_links g_queue_links;
engine_thumbnail_results g_results;

void give_links() {
  thumbnail_requests::GetInstance()->set_links(&g_thumbnail_links);
}

}  // namespace

void start_thumbnail_queue() {
  dl_thumbnail_manager* queue = dl_thumbnail_manager::GetInstance();
  queue->set_links(&g_queue_links);
  queue->start();
}

void stop_thumbnail_queue() {
  dl_thumbnail_manager::GetInstance()->stop();
}

thumbnail_results& thumbnail_results_receiver() {
  return g_results;
}

void engine_dispatcher_links::give_thumbnails_facade() {
  give_links();
}

void engine_plexa_links::thumbnail_set_config_path(
    const std::u16string& folder) {
  give_links();
  thumbnail_requests::GetInstance()->open_index(folder);
}

void engine_plexa_links::request_thumbnail(const std::u16string& path,
                                           int32_t type) {
  server_path server;
  if (!local_to_server_path(local_path(path), &server))
    return;
  dl_thumbnail_manager::GetInstance()->get_thumbnail(server, type);
}

void engine_plexa_links::get_stored_thumbnail(const server_path& path,
                                              int32_t type) {
  thumbnail_requests::GetInstance()->handle_request(path, type);
}

}  // namespace engine
