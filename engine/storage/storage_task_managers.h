// The three small task managers between the upload dispatcher (sync
// thread) and the storage requests that carry no file data (frame thread):
//
// | manager                | io-thread message | work               |
// |------------------------|-------------------|--------------------|
// | io_up_sec_task_mgr     | 106               | instant-upload ask |
// | get_djangoid_task_mgr  | 126               | a new file's id    |
// | commit_django_task_mgr | 125               | commit a file id   |
//
// The network command object starts and stops the three together (frame
// thread) and hands each its message's payload through handle_message,
// which takes it over. Work that arrives while a manager is stopped, or a
// null payload, is dropped without a report. Each manager has one handler
// and one request at a time: the dispatcher sends the next only after the
// previous one reported. Stopping drops a request under way with its
// handler, and it reports nothing.
//
// Each outcome is posted to the sync thread as a task that calls the
// dispatcher's callback (upload_results); heap records pass to it.
//
// Each manager keeps its handler's connection after a reply that left it
// usable (connection_pool): the asks come one after another, and a new TLS
// handshake for each small request would cost more than the request. A
// kept connection the server closed meanwhile is replaced once by the
// handler. Stopping closes the kept connections with the handler.
//
// Hosts: setting "django"/"django_up_host" and "django"/"django_port" (80),
// read at start.
//
// Thread-safety: frame thread only, except the posting of results, which
// touches no field (so the download side may call
// get_djangoid_task_mgr::notify_get_django_id_failed from its own thread).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/asyn_io_frame/connection_pool.h"
#include "engine/storage/storage_handlers.h"
#include "engine/storage/storage_links.h"

namespace engine {

class storage_token_source;

// What the three share: running flag, target, receivers.
class storage_task_mgr_base {
 public:
  // The dispatcher's side and the token source (null: the engine's token
  // manager).
  void set_links(upload_results* results, storage_token_source* tokens) {
    results_ = results;
    tokens_ = tokens;
  }
  bool running() const { return running_; }
  const std::string& host() const { return host_; }
  uint16_t port() const { return port_; }
  // The connections kept between requests.
  const std::shared_ptr<frame_client::connection_pool>& connections() const {
    return connections_;
  }

 protected:
  void read_target();
  storage_token_source* tokens() const;
  // Hands the kept connections to a new handler.
  void use_connections(storage_handler* handler) const {
    handler->set_connection_pool(connections_);
  }
  // Closes every kept connection (the handler, if any, is gone first).
  void close_connections() { connections_->clear(); }

  upload_results* results_ = nullptr;
  storage_token_source* tokens_ = nullptr;
  bool running_ = false;
  std::string host_;
  uint16_t port_ = 80;
  const std::shared_ptr<frame_client::connection_pool> connections_ =
      std::make_shared<frame_client::connection_pool>();
};

class io_up_sec_task_mgr final : public storage_task_mgr_base,
                                 public instant_upload_results {
 public:
  static constexpr uint32_t kMessage = 106;
  static io_up_sec_task_mgr* GetInstance();

  void start();
  void stop();
  void handle_message(std::unique_ptr<std::vector<upload_in_sec>> list);
  bool has_handler() const { return handler_ != nullptr; }

  void notify_django_selkill_success(
      std::unique_ptr<std::vector<upload_in_sec>> list) override;
  void notify_django_selkill_failed(int32_t code) override;

 private:
  std::unique_ptr<DjangoInstantUploadHandler> handler_;
};

class get_djangoid_task_mgr final : public storage_task_mgr_base,
                                    public file_id_results {
 public:
  static constexpr uint32_t kMessage = 126;
  static get_djangoid_task_mgr* GetInstance();

  void start();
  void stop();
  void handle_message(std::unique_ptr<file_id_request> request);
  bool has_handler() const { return handler_ != nullptr; }

  void notify_get_django_id_success(const std::u16string& server_path,
                                    const std::string& id) override;
  void notify_get_django_id_failed(int32_t code) override;

 private:
  std::unique_ptr<django_get_metadata_handler> handler_;
};

class commit_django_task_mgr final : public storage_task_mgr_base,
                                     public commit_results {
 public:
  static constexpr uint32_t kMessage = 125;
  static commit_django_task_mgr* GetInstance();

  void start();
  void stop();
  void handle_message(std::unique_ptr<std::string> file_id);
  bool has_handler() const { return handler_ != nullptr; }

  void notify_commit_django_success(
      std::unique_ptr<DjangoFileMetaData> meta) override;
  void notify_commit_django_failed(const std::string& file_id,
                                   int32_t code) override;

 private:
  std::unique_ptr<django_post_up_transaction_handler> handler_;
};

}  // namespace engine
