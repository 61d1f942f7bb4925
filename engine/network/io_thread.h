// io_thread: the engine's network front. One object per process on the frame
// thread (it owns no thread despite its name). It owns the engine's request
// handlers (the sync-server agents, the web, account, share and thumbnail
// handlers), runs the periodic connectivity test and keep-alive ping and the
// quit sequence, and takes work in three ways:
//
//  - the engine object's message handler calls its request methods (do_*);
//  - other engine threads post numbered messages (PostMessage/SendMessage,
//    codes 100 to 138, table in io_thread.cpp);
//  - its handlers call its result methods (notify_*), which raise the
//    client's events through the engine object or post the dispatcher's
//    follow-ups to the sync thread.
//
//   io_thread::PostMessage(113, 0, nullptr);          // any engine thread
//   io_thread::SendMessage(107, &port, 0);            // blocks until handled
//
// The message entry. Two pointers are kept. The instance handler is the
// object's own message sink, published by start() and withdrawn by stop().
// The message entry is what posting uses: the sync thread's start hook
// copies the instance handler into it and its end hook clears it, so
// messages reach io_thread only while the sync thread runs.
//
// Payloads: a posted record travels in the second parameter of PostMessage
// (the first in SendMessage) and is io_thread's from the moment it is
// delivered; a message that is discarded undelivered has its payload freed
// all the same. Sub-codes travel in the first parameter. The log-ins carry
// two records: 120 and 121 the dispatcher's login_request and login_extra
// (the machine facts: resolution, MAC, client version, OS version), 135 a
// verify_account_request and a login_extra, first and second.
//
// Thread-safety: everything runs on the frame thread, except the static
// entry functions (any thread) and the calls the dispatcher makes from the
// sync thread: advance_pending_cloud_operations,
// complete_pending_cloud_operations, set_token_busy, set_verify_busy,
// clear_noreply_ping. The flags those touch are atomics; the captcha id is
// guarded by its own lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/asyn_io_frame/asyn_io_handler.h"
#include "engine/dispatcher/dispatcher_links.h"
#include "engine/facade/plexa_links.h"
#include "engine/network/http_test_result.h"
#include "engine/protocol/cmd_plexa_ping.h"
#include "engine/protocol/sync_command_links.h"
#include "engine/records/dispatcher_records.h"
#include "engine/web/web_links.h"
#include "platform/com/com.h"

namespace frame_client {
class asyn_message_handler;
}

namespace engine {

class CPlexa;
class ct_data;
struct account_info;
class io_thread_links;
class protocol_agents;
class cmd_plexa_authcode_handler;
class get_login_captcha_handler;
class send_phone_code_handler;
class register_phone_handler;
class vcmd_get_shared_list_handler;
class vcmd_shared_accept_handler;
class vcmd_shared_invite_handler;
class vcmd_account_details_handler;
class vcmd_deruv_handler;
class vcmd_move_node_handler;
class vcmd_rename_node_handler;
class vcmd_delete_node_handler;
class vcmd_copy_node_handler;
class vcmd_search_node_handler;
class vcmd_add_cloud_dir_handler;
class vcmd_send_phone_sms_handler;
class vcmd_create_share_link_handler;
class apply_access_token_handler;
class verify_account_handler;
class public_link_handler;
class close_public_link_handler;
class thumbnail_pool;
struct public_link_open_request;
struct public_link_close_request;

// Payload of code 122.
struct account_details_request {
  uint64_t user_id = 0;
};

// Payload of code 123.
struct captcha_request {
  std::string address;
  int32_t number = 0;
};

// Payload of code 124.
struct thumbnail_request {
  std::string key;
  int32_t type = 0;
  std::string second;
};

// Payload of code 136.
struct notification_request {
  std::string type;
  int32_t number = 0;
};

// The connectivity tester as io_thread drives it.
class connectivity_tester {
 public:
  virtual ~connectivity_tester() = default;
  virtual void run(const std::string& host,
                   const std::string& path,
                   uint16_t port) = 0;
};

// The endpoints io_thread's handlers are made on: section "plexa".
struct io_endpoints {
  std::string conn_server;
  uint16_t port = 80;
  std::string captcha_server;
  std::string web_server;
  std::string vcmd_server;
  uint16_t https_port = 443;
  std::string share_server;
  std::string oauth_server;

  static io_endpoints read();
};

class io_thread : public frame_client::asyn_io_handler,
                  public http_test_result,
                  public web_request_results,
                  public network_command_results {
 public:
  // Message codes.
  enum : uint32_t {
    kFirstCode = 100,
    kLastCode = 138,
  };
  // Timer ids.
  enum : uintptr_t {
    kTestTimer = 542,
    kQuitTimer = 603,
    kPingTimer = 1001,
  };
  static constexpr uint32_t kTestPeriodMs = 60000;
  static constexpr uint32_t kQuitWaitMs = 5000;
  static constexpr uint32_t kPingPeriodMs = 600000;
  static constexpr int32_t kTestListenerId = 3;
  static constexpr int32_t kThumbnailPort = 80;
  // Cloud-file kinds with a pending flag, in the order they are advanced.
  enum pending_kind : int { kCopy, kMove, kDelete, kRename, kAddDir, kKinds };

  io_thread();
  ~io_thread() override;

  // --- The message entry (any thread) ---

  static void set_instance_handler(frame_client::asyn_message_handler* handler);
  static frame_client::asyn_message_handler* instance_handler();
  static void set_message_entry(frame_client::asyn_message_handler* handler);
  static frame_client::asyn_message_handler* message_entry();
  // Posts message `code` with (first, second) to the entry's handler: the
  // frame's answer, or E_UNEXPECTED and nothing posted while the entry is not
  // set (a payload behind `second` then stays the caller's to free).
  static HRESULT PostMessage(uint32_t code, uintptr_t first, void* second);
  // The same through the frame's synchronous send, with the pointer as the
  // message's first parameter and `second` as its second: returns once the
  // handler has run (at once on the frame thread).
  static HRESULT SendMessage(uint32_t code, void* param, uintptr_t second);
  // Posts 109 while `running` (the LAN manager's callbacks).
  static HRESULT post_invoke(void* callback, void* map);
  // Posts 124 unless both texts are empty.
  static HRESULT request_thumbnail(const std::string& key,
                                   int32_t type,
                                   const std::string& second);

  // --- Life (frame thread) ---

  // Makes the handlers on the endpoints of the settings, arms the ping
  // timer, starts the transfer side and the test timer, and publishes the
  // message sink. Once; `raiser` reports to the client (may be null).
  void start(CPlexa* raiser);
  // Code 113: timers killed, the transfer side stopped, the sink withdrawn.
  void stop();
  bool running() const { return running_; }

  // Handles one message (frame thread); public for the sink and the tests.
  void handle_message(uint32_t code, uintptr_t p1, uintptr_t p2);
  static void discard_message(uint32_t code, uintptr_t p1, uintptr_t p2);

  HRESULT on_timer(uintptr_t timer_id) override;
  void reset() override {}
  void on_test_result(int32_t result, int32_t listener_id) override;

  // Tests may give a tester of their own (before the first test).
  void set_tester_for_testing(std::unique_ptr<connectivity_tester> tester);
  int32_t test_failures() const { return test_failures_; }
  bool test_running() const { return test_running_; }

  // --- Keep-alive ping and quit ---

  void send_noreply_ping();
  void clear_noreply_ping() { ping_in_flight_.store(false); }
  bool ping_in_flight() const { return ping_in_flight_.load(); }
  void stop_tasks_for_quit();
  void finish_quit(int32_t timed_out);
  bool quitting() const { return quitting_; }

  // --- Direct calls ---

  void set_https_enabled(bool flag);
  void reconnect_transfers();
  void report_ct_data(const ct_data& record);
  void set_notification_target(uint32_t selector, const std::u16string* text);
  const account_info& get_account_info();

  // --- Account and login ---

  void do_apply_access_token(const verify_account_request& credentials,
                             const device_record& device);
  void do_refresh_access_token(const verify_account_request& credentials,
                               const device_record* device);
  void do_verify_account(const verify_account_request& credentials,
                         const device_record& device);
  void do_get_login_captcha(const std::string& address, int32_t number);
  void do_send_phone_code(const std::string& phone);
  void do_register_phone(const std::string& phone,
                         const std::string& password_digest,
                         const std::string& code);
  void do_send_phone_sms(const std::string& phone,
                         int32_t business_type,
                         const std::string& text);
  void do_account_details(uint64_t user_id);
  void do_get_web_login_url();
  void do_set_xp_vip();
  void release_apply_access_token_handler();
  void release_verify_account_handler();
  void set_token_busy(bool busy) { token_busy_.store(busy); }
  void set_verify_busy(bool busy) { verify_busy_.store(busy); }
  bool token_busy() const { return token_busy_.load(); }

  // --- Cloud files, shares, thumbnails ---

  void do_get_shared_list();
  void do_share_accept(uint64_t namespace_id, int32_t action);
  void do_share_invite(const std::u16string& folder,
                       const std::u16string& text,
                       const std::vector<std::u16string>& users);
  void do_share_folder_link(const std::u16string& path);
  void do_create_share_link(const std::string& authcode);
  void do_public_link(const public_link_open_request& request);
  void do_close_public_link(const public_link_close_request& request);
  void do_rename_node(const std::u16string& local_path,
                      const std::u16string& new_name);
  void do_move_node(const std::vector<std::u16string>& paths,
                    const std::u16string& destination);
  void do_copy_node(const std::vector<std::u16string>& paths,
                    const std::u16string& destination);
  void do_delete_node(const std::vector<std::u16string>& paths);
  void do_add_cloud_dir(const std::string& server_path_utf8);
  void do_search_node(const std::vector<std::string>& keywords,
                      const std::string& base_path);
  void do_get_thumbnail_io(const std::string& key,
                           int32_t type,
                           const std::string& second);

  // Sync thread (the dispatcher).
  void advance_pending_cloud_operations(int32_t newer);
  void complete_pending_cloud_operations();
  bool pending(pending_kind kind) const { return pending_[kind].load(); }
  const std::u16string& link_path() const { return link_path_; }

  // --- Results (frame thread; web_request_results and the authcodes) ---

  void notify_get_shared_list_success(
      const vcmd_get_shared_list& request) override;
  void notify_get_shared_list_failed(int32_t code) override;
  void notify_share_accept_success() override;
  void notify_share_accept_failed(int32_t code) override;
  void notify_share_invite_success(const vcmd_shared_invite& request) override;
  void notify_share_invite_failed(int32_t code) override;
  void notify_add_cloud_dir_success(int32_t stage) override;
  void notify_add_cloud_dir_failed(int32_t code) override;
  void notify_search_node_success(
      const std::vector<search_result_item>& results) override;
  void notify_search_node_failed(int32_t code) override;
  void notify_account_details_success(
      const vcmd_account_details& request) override;
  void notify_account_details_failed(int32_t code) override;
  void notify_account_details_failed(int32_t code, bool already_counted);
  void notify_rename_node_success(int32_t stage) override;
  void notify_rename_node_failed(int32_t code) override;
  void notify_move_node_success(int32_t stage) override;
  void notify_move_node_failed(int32_t code) override;
  void notify_delete_node_success(int32_t stage) override;
  void notify_delete_node_failed(int32_t code) override;
  void notify_copy_node_success(int32_t stage) override;
  void notify_copy_node_failed(int32_t code) override;
  void notify_create_share_link_success(
      const vcmd_create_share_link& request) override;
  void notify_create_share_link_failed(int32_t code) override;
  void notify_send_phone_sms_success(
      const vcmd_send_phone_sms& request) override;
  void notify_send_phone_sms_failed(int32_t code) override;
  void notify_get_captcha_result(std::vector<captcha_image> images) override;
  void notify_register_phone_success(const std::string& user_name) override;
  void notify_register_phone_result(int32_t code) override;
  void notify_register_phone_failed();
  void notify_send_phone_code_result(int32_t code) override;
  void notify_public_link_success(const std::string& share_url,
                                  const std::string& share_key,
                                  int32_t status) override;
  void notify_public_link_result(int32_t code,
                                 const std::string& message) override;
  void notify_close_public_link_success(int32_t context) override;
  void notify_close_public_link_result(int32_t context,
                                       int32_t code,
                                       const std::string& message) override;
  void notify_close_public_link_failed(int32_t code);
  std::string get_captcha_id() override;
  void set_captcha_id(const std::string& id) override;

  void notify_authcode_success(cmd_plexa_authcode_resp& reply,
                               int32_t index) override;
  void notify_authcode_failed(int32_t code,
                              cmd_plexa_authcode_resp* reply,
                              int32_t index) override;
  void clear_keepalive_pending() override { clear_noreply_ping(); }

  // The handlers, for the tests.
  protocol_agents* agents() { return agents_.get(); }
  size_t thumbnail_pool_size() const;

 private:
  class message_sink;
  class web_tester;

  enum busy_kind : int {
    kRegistration,
    kCaptcha,
    kPhoneCode,
    kSms,
    kAccountDetails,
    kSharedList,
    kAccept,
    kInvite,
    kFolderLink,
    kPublicLink,
    kClosePublicLink,
    kBusyKinds
  };

  void make_handlers();
  // Codes 120, 121 and 135: frees both records in every case.
  void take_login(uint32_t code, uintptr_t p1, uintptr_t p2);
  void refresh_account();
  std::string session_hex() const;
  // Sets the kind's busy flag; false (nothing to do) when it was set.
  bool take(busy_kind kind);
  void release(busy_kind kind) { busy_[kind] = false; }
  // The dispatcher's follow-up, posted to the sync thread.
  void post_dispatcher(void (engine::io_thread_links::*fn)());
  void pending_stage(pending_kind kind, int32_t stage, bool act_when_clear);
  void pending_failed(pending_kind kind, int32_t code);
  void raise_pending(pending_kind kind, int32_t code);
  void node_list(const std::vector<std::u16string>& paths,
                 bool keep_missing,
                 std::vector<struct node_ref>* out);
  void start_token_request(const verify_account_request& credentials,
                           const device_record* device,
                           bool refresh);
  web_links handler_links();

  CPlexa* raiser_ = nullptr;  // not owned
  io_endpoints endpoints_;
  std::unique_ptr<message_sink> sink_;
  std::unique_ptr<protocol_agents> agents_;
  std::array<std::unique_ptr<cmd_plexa_authcode_handler>, 2> authcode_;
  std::vector<ping_entry> ping_namespaces_;
  std::atomic<bool> ping_in_flight_{false};

  std::unique_ptr<get_login_captcha_handler> captcha_;
  std::unique_ptr<send_phone_code_handler> phone_code_;
  std::unique_ptr<register_phone_handler> register_phone_;
  std::unique_ptr<vcmd_get_shared_list_handler> shared_list_;
  std::unique_ptr<vcmd_shared_accept_handler> accept_;
  std::unique_ptr<vcmd_shared_invite_handler> invite_;
  std::unique_ptr<vcmd_account_details_handler> account_details_;
  std::unique_ptr<vcmd_deruv_handler> deruv_;
  std::unique_ptr<vcmd_move_node_handler> move_;
  std::unique_ptr<vcmd_rename_node_handler> rename_;
  std::unique_ptr<vcmd_delete_node_handler> delete_;
  std::unique_ptr<vcmd_copy_node_handler> copy_;
  std::unique_ptr<vcmd_search_node_handler> search_;
  std::unique_ptr<vcmd_add_cloud_dir_handler> add_dir_;
  std::unique_ptr<vcmd_send_phone_sms_handler> sms_;
  std::unique_ptr<vcmd_create_share_link_handler> share_link_;
  std::unique_ptr<apply_access_token_handler> token_;
  std::unique_ptr<verify_account_handler> verifier_;
  std::unique_ptr<public_link_handler> public_link_;
  std::unique_ptr<close_public_link_handler> close_public_link_;
  std::unique_ptr<thumbnail_pool> thumbnails_;
  std::unique_ptr<connectivity_tester> tester_;

  std::unique_ptr<account_info> account_;  // io_thread's copy
  bool test_running_ = false;
  int32_t test_failures_ = 0;
  bool running_ = false;
  bool started_ = false;
  bool quitting_ = false;
  std::array<bool, kBusyKinds> busy_{};
  std::atomic<bool> token_busy_{false};
  std::atomic<bool> verify_busy_{false};
  std::array<std::atomic<bool>, kKinds> pending_{};
  std::u16string link_path_;
  mutable std::mutex captcha_lock_;
  std::string captcha_id_;  // guarded by captcha_lock_
};

}  // namespace engine
