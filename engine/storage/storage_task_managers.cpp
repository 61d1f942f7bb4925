/*
 * Carries upload work that holds no file data from the frame thread to the storage requests, and
 * brings each outcome back to the sync thread. Work enters through handle_message and goes to a
 * handler; the handler calls a notify method of its manager, which posts a task that calls the
 * dispatcher's upload_results. Links and start must come before work: the instant-upload manager
 * makes its handler at the first list, the other two make theirs in start.
 */
#include "engine/storage/storage_task_managers.h"

#include "engine/core/engine_singleton.h"
#include "engine/core/worker_threads.h"
#include "engine/storage/django_token_manager.h"

namespace engine {

void storage_task_mgr_base::read_target() {
  host_ = storage_up_host();
  port_ = storage_port();
}

storage_token_source* storage_task_mgr_base::tokens() const {
  // The source is picked when a handler is made and goes to its constructor, so set_links has to
  // run before that; a later call does not change what an existing handler was given.
  return tokens_ ? tokens_ : django_token_manager::GetInstance();
}

// ---- instant upload

io_up_sec_task_mgr* io_up_sec_task_mgr::GetInstance() {
  return engine_singleton<io_up_sec_task_mgr>::get();
}

void io_up_sec_task_mgr::start() {
  read_target();
  running_ = true;
}

void io_up_sec_task_mgr::stop() {
  handler_.reset();
  close_connections();
  running_ = false;
}

void io_up_sec_task_mgr::handle_message(
    std::unique_ptr<std::vector<upload_in_sec>> list) {
  if (!running_ || !list)
    return;
  // The first list after a start makes the handler, with the target that start read; it serves
  // later lists until stop resets it.
  if (!handler_) {
    handler_ = std::make_unique<DjangoInstantUploadHandler>(this, tokens(),
                                                            host_, port_);
    use_connections(handler_.get());
  }
  handler_->send(*list);
}

void io_up_sec_task_mgr::notify_django_selkill_success(
    std::unique_ptr<std::vector<upload_in_sec>> list) {
  // The task captures this local copy and not the manager, so the sync thread reads none of the
  // manager's fields. The receiver has to outlive the queued task.
  upload_results* r = results_;
  if (!r)
    return;
  // A lambda holding the unique_ptr itself could not be copied; the shared_ptr keeps the closure
  // copyable while the list waits in the queue.
  std::shared_ptr<std::vector<upload_in_sec>> held(std::move(list));
  sync_thread::PostTask(
      FROM_HERE_NAMED("io_up_sec_task_mgr::notify_django_selkill_success"),
      [r, held] {
        // Moving the elements out spares a copy but makes the task good for one run: a second
        // would deliver an empty list.
        r->on_instant_upload_done(
            std::make_unique<std::vector<upload_in_sec>>(std::move(*held)));
      });
}

void io_up_sec_task_mgr::notify_django_selkill_failed(int32_t code) {
  upload_results* r = results_;
  if (!r)
    return;
  sync_thread::PostTask(
      FROM_HERE_NAMED("io_up_sec_task_mgr::notify_django_selkill_failed"),
      [r, code] { r->on_instant_upload_failed(code); });
}

// ---- file id

get_djangoid_task_mgr* get_djangoid_task_mgr::GetInstance() {
  return engine_singleton<get_djangoid_task_mgr>::get();
}

void get_djangoid_task_mgr::start() {
  read_target();
  // A repeated start without a stop rereads the target but keeps the handler built with the
  // earlier one.
  if (!handler_) {
    handler_ = std::make_unique<django_get_metadata_handler>(this, tokens(),
                                                             host_, port_);
    use_connections(handler_.get());
  }
  running_ = true;
}

void get_djangoid_task_mgr::stop() {
  handler_.reset();
  close_connections();
  running_ = false;
}

void get_djangoid_task_mgr::handle_message(
    std::unique_ptr<file_id_request> request) {
  if (!running_ || !request || !handler_)
    return;
  handler_->send(*request);
}

void get_djangoid_task_mgr::notify_get_django_id_success(
    const std::u16string& server_path,
    const std::string& id) {
  upload_results* r = results_;
  if (!r)
    return;
  // The path and id are captured by value, since the caller's references may be gone when the task
  // runs.
  sync_thread::PostTask(
      FROM_HERE_NAMED("get_djangoid_task_mgr::notify_get_django_id_success"),
      [r, server_path, id] { r->on_file_id_done(server_path, id); });
}

void get_djangoid_task_mgr::notify_get_django_id_failed(int32_t code) {
  upload_results* r = results_;
  if (!r)
    return;
  sync_thread::PostTask(
      FROM_HERE_NAMED("get_djangoid_task_mgr::notify_get_django_id_failed"),
      [r, code] { r->on_file_id_failed(code); });
}

// ---- commit

commit_django_task_mgr* commit_django_task_mgr::GetInstance() {
  return engine_singleton<commit_django_task_mgr>::get();
}

void commit_django_task_mgr::start() {
  read_target();
  if (!handler_) {
    handler_ = std::make_unique<django_post_up_transaction_handler>(
        this, tokens(), host_, port_);
    use_connections(handler_.get());
  }
  running_ = true;
}

void commit_django_task_mgr::stop() {
  handler_.reset();
  close_connections();
  running_ = false;
}

void commit_django_task_mgr::handle_message(
    std::unique_ptr<std::string> file_id) {
  if (!running_ || !file_id || !handler_)
    return;
  handler_->send(*file_id);
}

void commit_django_task_mgr::notify_commit_django_success(
    std::unique_ptr<DjangoFileMetaData> meta) {
  upload_results* r = results_;
  if (!r)
    return;
  std::shared_ptr<DjangoFileMetaData> held(std::move(meta));
  sync_thread::PostTask(
      FROM_HERE_NAMED("commit_django_task_mgr::notify_commit_django_success"),
      [r, held] {
        // The record is copied here, not moved, so the held one stays whole until the task is
        // destroyed.
        r->on_commit_done(std::make_unique<DjangoFileMetaData>(*held));
      });
}

void commit_django_task_mgr::notify_commit_django_failed(
    const std::string& file_id,
    int32_t code) {
  upload_results* r = results_;
  if (!r)
    return;
  sync_thread::PostTask(
      FROM_HERE_NAMED("commit_django_task_mgr::notify_commit_django_failed"),
      [r, file_id, code] { r->on_commit_failed(file_id, code); });
}

}  // namespace engine
