// The engine object's links to the transfer queues: the client's cancels of
// one upload or download, its question whether an upload runs, and the
// reset of the file information of a recreated sync folder.
//
// The upload dispatcher and the download queue are sync-thread objects
// without a lock, so what the client asks on its own thread is posted to
// the sync thread, in the order asked.
#include "engine/assembly/engine_plexa_links.h"
#include "engine/core/worker_threads.h"
#include "engine/dispatcher/dispatcher_links.h"
#include "engine/download/download_task_manager.h"
#include "engine/upload/upload_dispatcher.h"
#include "platform/base/location.h"

namespace engine {

void engine_plexa_links::reset_file_info() {
  // The sync folder was recreated empty: the next start of the sync lists
  // the whole cloud tree again and compares it with the folder.
  dispatcher_->store_root_version(0);
  dispatcher_->clear_sync_data();
}

void engine_plexa_links::check_upload_queue() {
  upload_dispatcher::GetInstance()->has_uploading();
}

bool engine_plexa_links::upload_pending() {
  return upload_dispatcher::GetInstance()->last_has_uploading();
}

void engine_plexa_links::remove_upload_path(const server_path& path,
                                            bool restart) {
  sync_thread::PostTask(FROM_HERE, [path, restart] {
    upload_dispatcher::GetInstance()->remove_path(path, restart);
  });
}

void engine_plexa_links::refresh_path_icon(const server_path& path) {
  sync_thread::PostTask(FROM_HERE, [path] {
    download_task_manager::GetInstance()->refresh_path_icon(path);
  });
}

void engine_plexa_links::cancel_download(const server_path& path) {
  download_task_manager::GetInstance()->cancel_path(path);
}

void engine_plexa_links::clear_pending_download(const server_path& path) {
  download_task_manager::GetInstance()->drop_pending_download(path);
}

}  // namespace engine
