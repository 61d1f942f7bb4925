// The ground of the web requests' unit tests: the engine's manual frame for
// timers (time moves only when the test says), the frame client's scripted
// sockets for the wire (what the handler wrote is kept byte for byte, what
// the server answers is given by the test), the sync thread for the posted
// results, a service.ini of the test's own, and receivers that record every
// notification as one line of text.
//
//   web_fixture::reply(200, R"({"ERRNO":"0"})");   // queued server answer
//   handler.send_request(...);
//   pump();                                         // completions run
//   EXPECT_EQ(io.calls, lines({"rename_success 1"}));
//
// Thread-safety: the fixture runs on the test's thread (the frame thread);
// the dispatcher and thumbnail receivers are called on the sync thread and
// read by the test after flush_sync().
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/asyn_io_frame/proxy_info.h"
#include "common/asyn_io_frame/scripted_frame_test_util.h"
#include "engine/core/worker_threads.h"
#include "engine/test/frame_env.h"
#include "engine/web/access_token_handlers.h"
#include "engine/web/web_commands.h"
#include "engine/web/web_links.h"
#include "platform/config/service_ini.h"
#include "platform/fs/test_folder_test_util.h"
#include "platform/fs/whole_file.h"
#include "platform/text/utf.h"
#include "tests/kit/eventually.h"

namespace engine {

namespace web_test {

// service.ini of the unit tests: known keys and constants, so that the
// expected signatures can be written out by hand.
inline constexpr char kServiceIni[] =
    "[app_keys]\n"
    "kind0=test_id\n"
    "kind1=test_secret\n"
    "kind2=store_key\n"
    "kind3=store_secret\n"
    "[web]\n"
    "sms_business_type=21\n"
    "phone_sign_modulus=9973\n"
    "image_sign_word_1=uid\n"
    "image_sign_word_2=acl\n";

class recording_results : public web_request_results {
 public:
  std::vector<std::string> calls;
  std::string captcha_id;
  // Copies of what the successes carried.
  std::vector<shared_folder_info> shared;
  std::map<std::string, int32_t> user_status;
  uint64_t invite_nsid = 0;
  std::vector<search_result_item> found;
  vcmd_account_details details;
  std::string link, creator, sms_message, share_key;
  uint64_t share_id = 0;
  std::vector<captcha_image> images;

  // Called after each notification (the cloud tests wake their waiter).
  std::function<void()> on_add;

  void add(std::string line) {
    calls.push_back(std::move(line));
    if (on_add)
      on_add();
  }
  static std::string n(int64_t v) { return std::to_string(v); }

  void notify_get_shared_list_success(const vcmd_get_shared_list& r) override {
    shared = r.sharedlist;
    add("shared_list_success " + n(static_cast<int64_t>(shared.size())));
  }
  void notify_get_shared_list_failed(int32_t c) override {
    add("shared_list_failed " + n(c));
  }
  void notify_share_accept_success() override { add("accept_success"); }
  void notify_share_accept_failed(int32_t c) override {
    add("accept_failed " + n(c));
  }
  void notify_share_invite_success(const vcmd_shared_invite& r) override {
    user_status = r.userstatuslist;
    invite_nsid = r.nsid;
    add("invite_success");
  }
  void notify_share_invite_failed(int32_t c) override {
    add("invite_failed " + n(c));
  }
  void notify_add_cloud_dir_success(int32_t s) override {
    add("add_dir_success " + n(s));
  }
  void notify_add_cloud_dir_failed(int32_t c) override {
    add("add_dir_failed " + n(c));
  }
  void notify_search_node_success(
      const std::vector<search_result_item>& r) override {
    found = r;
    add("search_success " + n(static_cast<int64_t>(r.size())));
  }
  void notify_search_node_failed(int32_t c) override {
    add("search_failed " + n(c));
  }
  void notify_account_details_success(const vcmd_account_details& r) override {
    details.uid = r.uid;
    details.email = r.email;
    details.phone = r.phone;
    details.emAct = r.emAct;
    details.phAct = r.phAct;
    details.package = r.package;
    details.expireInfo[0] = r.expireInfo[0];
    details.expireInfo[1] = r.expireInfo[1];
    details.total = r.total;
    details.used = r.used;
    details.taobaoNick = r.taobaoNick;
    add("details_success");
  }
  void notify_account_details_failed(int32_t c) override {
    add("details_failed " + n(c));
  }
  void notify_rename_node_success(int32_t s) override {
    add("rename_success " + n(s));
  }
  void notify_rename_node_failed(int32_t c) override {
    add("rename_failed " + n(c));
  }
  void notify_move_node_success(int32_t s) override {
    add("move_success " + n(s));
  }
  void notify_move_node_failed(int32_t c) override {
    add("move_failed " + n(c));
  }
  void notify_delete_node_success(int32_t s) override {
    add("delete_success " + n(s));
  }
  void notify_delete_node_failed(int32_t c) override {
    add("delete_failed " + n(c));
  }
  void notify_copy_node_success(int32_t s) override {
    add("copy_success " + n(s));
  }
  void notify_copy_node_failed(int32_t c) override {
    add("copy_failed " + n(c));
  }
  void notify_create_share_link_success(
      const vcmd_create_share_link& r) override {
    link = r.link;
    creator = r.creator;
    share_id = r.SHAREID;
    add("share_link_success");
  }
  void notify_create_share_link_failed(int32_t c) override {
    add("share_link_failed " + n(c));
  }
  void notify_send_phone_sms_success(const vcmd_send_phone_sms& r) override {
    sms_message = r.message;
    add("sms_success " + n(r.caller_number) + " " + r.caller_text);
  }
  void notify_send_phone_sms_failed(int32_t c) override {
    add("sms_failed " + n(c));
  }
  void notify_get_captcha_result(std::vector<captcha_image> i) override {
    images = std::move(i);
    add("captcha " + n(static_cast<int64_t>(images.size())));
  }
  void notify_register_phone_success(const std::string& user) override {
    add("register_success " + user);
  }
  void notify_register_phone_result(int32_t c) override {
    add("register_result " + n(c));
  }
  void notify_send_phone_code_result(int32_t c) override {
    add("phone_code " + n(c));
  }
  void notify_public_link_success(const std::string& url,
                                  const std::string& key,
                                  int32_t status) override {
    share_key = key;
    add("public_link_success " + url + " " + key + " " + n(status));
  }
  void notify_public_link_result(int32_t c, const std::string& m) override {
    add("public_link_result " + n(c) + " " + m);
  }
  void notify_close_public_link_success(int32_t context) override {
    add("close_link_success " + n(context));
  }
  void notify_close_public_link_result(int32_t context,
                                       int32_t c,
                                       const std::string&) override {
    add("close_link_result " + n(context) + " " + n(c));
  }
  std::string get_captcha_id() override { return captcha_id; }
  void set_captcha_id(const std::string& id) override { captcha_id = id; }
};

// The sync thread's receivers: the dispatcher's token results and tips, and
// the thumbnail manager.
class recording_sync_side : public dispatcher_results,
                            public thumbnail_results,
                            public storage_token_source,
                            public rename_bookkeeping {
 public:
  void notify_apply_token_success(
      std::unique_ptr<Access_Token_Info> info) override {
    keep("token_success", std::move(info));
  }
  void notify_apply_token_failed(
      int32_t kind,
      std::unique_ptr<Access_Token_Info> info) override {
    keep("token_failed " + std::to_string(kind), std::move(info));
  }
  void notify_verify_account_success(std::unique_ptr<Access_Token_Info> info,
                                     uint64_t id,
                                     uint8_t mode) override {
    keep("verify_success " + std::to_string(id) + " " + std::to_string(mode),
         std::move(info));
  }
  void notify_verify_account_failed(int32_t kind,
                                    std::unique_ptr<Access_Token_Info> info,
                                    uint8_t mode) override {
    keep("verify_failed " + std::to_string(kind) + " " + std::to_string(mode),
         std::move(info));
  }
  void PostATipAsync(int32_t kind,
                     const std::string& name,
                     const std::string& text) override {
    add("tip " + std::to_string(kind) + " " + name + " [" + text + "]");
  }
  void on_thumbnail_data(const std::string& path,
                         int32_t kind,
                         std::string bytes) override {
    add("thumb_data " + path + " " + std::to_string(kind) + " " + bytes);
  }
  void on_thumbnail_failed(const std::string& path, int32_t kind) override {
    add("thumb_failed " + path + " " + std::to_string(kind));
  }
  bool get_token(std::string& token) override {
    token = storage_token;
    return !token.empty();
  }
  void set_rename_pending(const std::u16string& path, bool done) override {
    add("rename_pending " + platform::utf16_to_utf8(path) +
        (done ? " done" : " pending"));
  }

  // Read after the sync thread was flushed.
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> g(lock_);
    return calls_;
  }
  // The records of the token results, in order (null where none came).
  std::vector<std::shared_ptr<Access_Token_Info>> records() {
    std::lock_guard<std::mutex> g(lock_);
    return records_;
  }
  void clear() {
    std::lock_guard<std::mutex> g(lock_);
    calls_.clear();
    records_.clear();
  }
  // Waits (bounded) until at least `n` lines arrived.
  bool wait_lines(size_t n, int timeout_ms = test_kit::kWaitMs) {
    std::unique_lock<std::mutex> g(lock_);
    return arrived_.wait_for(g, std::chrono::milliseconds(timeout_ms),
                             [&] { return calls_.size() >= n; });
  }

  std::string storage_token = "T0K";

 private:
  void add(std::string line) {
    std::lock_guard<std::mutex> g(lock_);
    calls_.push_back(std::move(line));
    arrived_.notify_all();
  }
  void keep(std::string line, std::unique_ptr<Access_Token_Info> info) {
    std::lock_guard<std::mutex> g(lock_);
    calls_.push_back(std::move(line));
    records_.emplace_back(std::move(info));
    arrived_.notify_all();
  }
  std::mutex lock_;
  std::condition_variable arrived_;
  std::vector<std::string> calls_;                           // guarded
  std::vector<std::shared_ptr<Access_Token_Info>> records_;  // guarded
};

inline std::vector<std::string> lines(std::vector<std::string> v) {
  return v;
}

// An HTTP answer as the server would send it.
inline std::string http_reply(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) +
         " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

// The part of a request after its header.
inline std::string body_of(const std::string& request) {
  const size_t end = request.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : request.substr(end + 4);
}

inline std::string request_line(const std::string& request) {
  return request.substr(0, request.find("\r\n"));
}

class web_fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fresh_test_folder();
    const std::string ini = (folder_ / "service.ini").string();
    ASSERT_TRUE(platform::write_file_atomic(ini, kServiceIni));
    platform::set_service_ini_path(ini);
    frame_client::set_proxy_info_for_testing(frame_client::proxy_info());
    frame_client::set_use_https_port(false);
    env.settings().set_number("plexa", "https_port", 8443);
    ASSERT_TRUE(start_engine_threads());
    links.io = &io;
    links.dispatcher = &sync_side;
    links.thumbnails = &sync_side;
    links.storage_tokens = &sync_side;
    links.renames = &sync_side;
  }
  void TearDown() override {
    stop_engine_threads();
    frame_client::set_proxy_info_for_testing(frame_client::proxy_info());
    frame_client::set_use_https_port(false);
    platform::set_service_ini_path(std::string());
    frame_client::scripted::queue().clear();
  }

  // Queues the server's answer for the next read.
  void reply(int status, const std::string& body) {
    net.w().inbound.push_back(http_reply(status, body));
  }
  // Runs the queued completions (and those they bring about).
  void pump() { net.pump(); }
  // Everything written so far, and the log of sockets made.
  const std::string& written() { return net.w().written; }
  void forget_wire() {
    net.w().written.clear();
    net.w().log.clear();
  }
  bool made_socket(const std::string& kind) {
    for (const std::string& e : net.w().log) {
      if (e == "make " + kind)
        return true;
    }
    return false;
  }
  // Whether a connection to "host:port" was opened (TLS or plain).
  bool connected_to(const std::string& host_port) {
    for (const std::string& e : net.w().log) {
      if (e.find(" connect " + host_port + " ") != std::string::npos)
        return true;
    }
    return false;
  }
  // Every task posted to the sync thread so far has run.
  void flush_sync() {
    struct barrier : WaitableTask {
      void Run() override {}
    };
    ASSERT_TRUE(
        sync_thread::RunWaitableTask(FROM_HERE, std::make_unique<barrier>()));
  }
  std::vector<std::string> sync_lines() {
    flush_sync();
    return sync_side.lines();
  }

  engine_test::frame_env env;
  frame_client::scripted::frame net;
  recording_results io;
  recording_sync_side sync_side;
  web_links links;

 private:
  std::filesystem::path folder_;
};

}  // namespace web_test

}  // namespace engine
