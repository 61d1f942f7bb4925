// What the account, web and storage requests of engine/web/ report to, and
// what they ask of the rest of the engine.
//
// The request handlers run on the frame thread and are owned by the network
// command object (io_thread). They never reach the engine's singletons by
// name: each handler is given the objects it reports to when it is made, as
// a web_links value. So the network command object, the sync dispatcher, the
// thumbnail manager, the storage token manager and the cloud operations
// implement these small interfaces, and a test gives recording ones.
//
//   web_links links;
//   links.io = this;                       // the network command object
//   links.dispatcher = dispatcher_sink;    // lives for the process
//   vcmd_rename_node_handler rename(links, host, port);
//
// Thread-safety: the handlers call web_request_results, storage_token_source
// and rename_bookkeeping on the frame thread, inside their callbacks (the
// receiver may start the next request from there). dispatcher_results and
// thumbnail_results are called on the sync thread, through tasks the
// handlers post (sync_thread::PostTask); those receivers must outlive the
// sync thread's loop. PostATipAsync may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace engine {

class vcmd_account_details;
class vcmd_create_share_link;
class vcmd_get_shared_list;
class vcmd_send_phone_sms;
class vcmd_shared_invite;
struct Access_Token_Info;
struct search_result_item;

// One captcha image as the client receives it: the image bytes as the server
// sent them, and the number the request carried.
struct captcha_image {
  std::string bytes;
  int32_t context = 0;
};

// The network command object (io_thread) as the requests see it. Each
// notification ends one request; the objects passed by reference are the
// handler's own and are valid only during the call.
class web_request_results {
 public:
  // Web commands (their codes: 11 reply not understood, 12 refused before
  // sending, 13 no reply in time, 14 transport failure, else the server's
  // ERRNO).
  virtual void notify_get_shared_list_success(
      const vcmd_get_shared_list& request) = 0;
  virtual void notify_get_shared_list_failed(int32_t code) = 0;
  virtual void notify_share_accept_success() = 0;
  virtual void notify_share_accept_failed(int32_t code) = 0;
  virtual void notify_share_invite_success(
      const vcmd_shared_invite& request) = 0;
  virtual void notify_share_invite_failed(int32_t code) = 0;
  virtual void notify_add_cloud_dir_success(int32_t stage) = 0;
  virtual void notify_add_cloud_dir_failed(int32_t code) = 0;
  virtual void notify_search_node_success(
      const std::vector<search_result_item>& results) = 0;
  virtual void notify_search_node_failed(int32_t code) = 0;
  virtual void notify_account_details_success(
      const vcmd_account_details& request) = 0;
  virtual void notify_account_details_failed(int32_t code) = 0;
  virtual void notify_rename_node_success(int32_t stage) = 0;
  virtual void notify_rename_node_failed(int32_t code) = 0;
  virtual void notify_move_node_success(int32_t stage) = 0;
  virtual void notify_move_node_failed(int32_t code) = 0;
  virtual void notify_delete_node_success(int32_t stage) = 0;
  virtual void notify_delete_node_failed(int32_t code) = 0;
  virtual void notify_copy_node_success(int32_t stage) = 0;
  virtual void notify_copy_node_failed(int32_t code) = 0;

  // Share links and SMS.
  virtual void notify_create_share_link_success(
      const vcmd_create_share_link& request) = 0;
  virtual void notify_create_share_link_failed(int32_t code) = 0;
  virtual void notify_send_phone_sms_success(
      const vcmd_send_phone_sms& request) = 0;
  virtual void notify_send_phone_sms_failed(int32_t code) = 0;

  // Captcha (an empty list when the image could not be fetched), phone
  // registration and phone codes.
  virtual void notify_get_captcha_result(std::vector<captcha_image> images) = 0;
  virtual void notify_register_phone_success(const std::string& user_name) = 0;
  virtual void notify_register_phone_result(int32_t code) = 0;
  virtual void notify_send_phone_code_result(int32_t code) = 0;

  // Public links. `message` is in the ANSI code page.
  virtual void notify_public_link_success(const std::string& share_url,
                                          const std::string& share_key,
                                          int32_t status) = 0;
  virtual void notify_public_link_result(int32_t code,
                                         const std::string& message) = 0;
  virtual void notify_close_public_link_success(int32_t context) = 0;
  virtual void notify_close_public_link_result(int32_t context,
                                               int32_t code,
                                               const std::string& message) = 0;

  // The captcha id kept for the next password grant.
  virtual std::string get_captcha_id() = 0;
  virtual void set_captcha_id(const std::string& id) = 0;

 protected:
  ~web_request_results() = default;
};

// The sync dispatcher: token results arrive on the sync thread and the
// receiver owns the records.
class dispatcher_results {
 public:
  virtual void notify_apply_token_success(
      std::unique_ptr<Access_Token_Info> info) = 0;
  virtual void notify_apply_token_failed(
      int32_t kind,
      std::unique_ptr<Access_Token_Info> info) = 0;
  virtual void notify_verify_account_success(
      std::unique_ptr<Access_Token_Info> info,
      uint64_t account_id,
      uint8_t mode) = 0;
  virtual void notify_verify_account_failed(
      int32_t kind,
      std::unique_ptr<Access_Token_Info> info,
      uint8_t mode) = 0;
  // A tip for the client, posted on; any thread.
  virtual void PostATipAsync(int32_t kind,
                             const std::string& name,
                             const std::string& text) = 0;

 protected:
  ~dispatcher_results() = default;
};

// The thumbnail manager, on the sync thread; `bytes` is the image, handed
// over.
class thumbnail_results {
 public:
  virtual void on_thumbnail_data(const std::string& path,
                                 int32_t kind,
                                 std::string bytes) = 0;
  virtual void on_thumbnail_failed(const std::string& path, int32_t kind) = 0;

 protected:
  ~thumbnail_results() = default;
};

// The storage service's token manager: the current token, false (and an
// empty text) when there is no valid one.
class storage_token_source {
 public:
  virtual bool get_token(std::string& token) = 0;

 protected:
  ~storage_token_source() = default;
};

// The cloud operations' list of renamed folders that stay excluded from
// selective sync; `path` is a server path.
class rename_bookkeeping {
 public:
  virtual void set_rename_pending(const std::u16string& path, bool done) = 0;

 protected:
  ~rename_bookkeeping() = default;
};

// A null member is a receiver the engine does not have: what would go to it
// is dropped.
struct web_links {
  web_request_results* io = nullptr;
  dispatcher_results* dispatcher = nullptr;
  thumbnail_results* thumbnails = nullptr;
  storage_token_source* storage_tokens = nullptr;
  rename_bookkeeping* renames = nullptr;
  // The process-wide account id that the sync frames carry; the account
  // details reply replaces it.
  void (*set_account_id)(uint64_t id) = nullptr;
};

}  // namespace engine
