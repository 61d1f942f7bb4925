// Two engines on loopback. Engine A serves: its discovery manager answers a
// search for a file it holds, the hit reaches its search cache through the
// network thread's handler, and its block server (started as message 107
// starts it, checked by the engine's requester links, reading through the
// engine's served file) hands out the file. Engine B searches through the
// unicast test hook where it would multicast, then fetches the file 4 MiB
// block by 4 MiB block as its download task addresses a LAN source, and
// keeps a block only when its hash is the one its own block list names.
#include "engine/assembly/engine_lan_transfer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/asyn_io_frame/frame_client_test_util.h"
#include "common/crypto/block_signature.h"
#include "common/dll_factory/setting.h"
#include "common/udp_channel/udp_test_util.h"
#include "common/utils/hex_convert.h"
#include "engine/assembly/engine_lan_serve_links.h"
#include "engine/block_cache/local_cache_manager.h"
#include "engine/database/database_sync.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/download/io_dl_task_frame.h"
#include "engine/download/storage_download_task.h"
#include "engine/lan/lan_request_key.h"
#include "engine/lan/cache_manager.h"
#include "engine/lan/http_server.h"
#include "engine/lan/lan_search_record.h"
#include "engine/lan/lan_sync_links.h"
#include "engine/lan/lan_sync_manager.h"
#include "engine/lan/lan_sync_search_cache.h"
#include "engine/test/frame_env.h"
#include "engine/test/neutral_lan_sync_links.h"
#include "platform/base/at_exit.h"
#include "platform/base/task_thread.h"
#include "platform/base/waitable_task.h"
#include "platform/text/utf.h"
#include "tests/kit/eventually.h"

namespace engine {
namespace {

using frame_client::frame_client_test::connect_loopback;
using frame_client::frame_client_test::readable;

constexpr uint64_t kBlock = 4194304;
constexpr uint64_t kUser = 77;
constexpr uint64_t kNamespace = 3;
constexpr char kLanKey[] = "the account's LAN key";

// One engine's discovery links: sync-thread work runs on its own thread;
// the records it would post to its network thread (search hits, result
// lists) wait for the test to hand them to that thread's handler; the
// journal knows the files in `files`.
class engine_links : public engine_test::neutral_lan_sync_links {
 public:
  explicit engine_links(platform::task_thread* sync) : sync_(sync) {}
  bool post_to_sync(std::function<void()> task) override {
    return sync_->post_task(FROM_HERE, std::move(task));
  }
  bool post_results(const lan_search_done& callback,
                    std::unique_ptr<lan_search_results> results) override {
    std::lock_guard<std::mutex> hold(lock_);
    results_.emplace_back(new lan_search_done(callback), results.release());
    return true;
  }
  void post_search_hit(std::unique_ptr<lan_search_hit> hit) override {
    std::lock_guard<std::mutex> hold(lock_);
    hits_.push_back(hit.release());
  }
  bool find_file(const std::string& gcid,
                 uint64_t nsid,
                 std::u16string* path,
                 uint64_t* size) override {
    auto it = files.find({gcid, nsid});
    if (it == files.end())
      return false;
    *path = it->second.first;
    *size = it->second.second;
    return true;
  }
  // Messages 109 and 110 as the network thread runs them; how many.
  size_t deliver_on_network_thread() {
    std::vector<lan_search_hit*> hits;
    std::vector<std::pair<lan_search_done*, lan_search_results*>> results;
    {
      std::lock_guard<std::mutex> hold(lock_);
      hits.swap(hits_);
      results.swap(results_);
    }
    for (lan_search_hit* h : hits)
      lan_sync_engine_links::on_network_message(110, 0, h);
    for (auto& [callback, list] : results)
      lan_sync_engine_links::on_network_message(
          109, reinterpret_cast<uintptr_t>(callback), list);
    return hits.size() + results.size();
  }
  ~engine_links() override {
    for (lan_search_hit* h : hits_)
      delete h;
    for (auto& [callback, list] : results_)
      lan_sync_engine_links::discard_network_message(
          109, reinterpret_cast<uintptr_t>(callback), list);
  }

  std::map<std::pair<std::string, uint64_t>,
           std::pair<std::u16string, uint64_t>>
      files;

 private:
  platform::task_thread* sync_;
  std::mutex lock_;
  std::vector<lan_search_hit*> hits_;
  std::vector<std::pair<lan_search_done*, lan_search_results*>> results_;
};

struct call : platform::waitable_task {
  explicit call(std::function<void()> f) : fn(std::move(f)) {}
  void Run() override { fn(); }
  std::function<void()> fn;
};

void on(platform::task_thread& t, std::function<void()> fn) {
  ASSERT_TRUE(platform::run_waitable_task(
      *t.task_runner(), FROM_HERE, std::make_unique<call>(std::move(fn))));
}

// Reads one reply: its status line and body; false when none came.
bool read_reply(int fd, std::string* status, std::string* body) {
  std::string got;
  char c;
  while (got.size() < 4 || got.compare(got.size() - 4, 4, "\r\n\r\n") != 0) {
    if (!readable(fd) || ::recv(fd, &c, 1, 0) != 1)
      return false;
    got += c;
  }
  *status = got.substr(0, got.find("\r\n"));
  const size_t at = got.find("Content-Length: ");
  if (at == std::string::npos)
    return false;
  size_t left = std::stoull(got.substr(at + 16));
  body->clear();
  char buf[65536];
  while (left > 0) {
    if (!readable(fd))
      return false;
    const ssize_t n = ::recv(fd, buf, std::min(left, sizeof(buf)), 0);
    if (n <= 0)
      return false;
    body->append(buf, static_cast<size_t>(n));
    left -= static_cast<size_t>(n);
  }
  return true;
}

// True when the first thing to arrive on `fd` is the answer to
// `next_request` (the first ten bytes): the request before it got no reply.
bool silent_before_next(int fd, const std::string& next_request) {
  if (::send(fd, next_request.data(), next_request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(next_request.size()))
    return false;
  std::string status, body;
  return read_reply(fd, &status, &body) && status == "HTTP/1.1 200 OK" &&
         body.size() == 10;
}

class LanTransferTest : public frame_client::frame_client_test::hosted_frame {
 protected:
  void SetUp() override {
    hosted_frame::SetUp();
    exits_ = std::make_unique<platform::at_exit_list>();
    // Three blocks, the last one short; byte i is (i * 11 + i / 4096) % 253.
    content_.resize(2 * kBlock + 1048579);
    for (size_t i = 0; i < content_.size(); ++i)
      content_[i] = static_cast<char>((i * 11 + i / 4096) % 253);
    file_ = dir_ / "held" / "video.bin";
    std::filesystem::create_directories(file_.parent_path());
    std::ofstream(file_, std::ios::binary) << content_;
    // What B's block list says of the file: each block's content id.
    for (uint64_t at = 0; at < content_.size(); at += kBlock) {
      const uint64_t len = std::min<uint64_t>(kBlock, content_.size() - at);
      block_ids_.push_back(
          compute_block_signature(content_.data() + at, len, nullptr));
    }
    gcid_ = std::string(40, '7');
    // A's sync database holds the namespace the file lies in.
    std::filesystem::create_directories(dir_ / "db");
    on_frame([&] {
      dll_factory::setting::GetInstance()->SetInt64("plexa", "lan_serve", 1);
      DatabaseSync* db = DatabaseSync::GetInstance();
      ASSERT_TRUE(
          db->open_sync_db(platform::utf8_to_utf16((dir_ / "db").string())));
      namespace_record ns;
      ns.ns = kNamespace;
      ns.server_path = "/";
      ns.server_path_w.push_back(u'/');
      ASSERT_TRUE(db->put_namespace(ns));
    });
  }
  void TearDown() override {
    on_frame([&] {
      engine_lan_transfer::stop_network();
      engine_lan_transfer::serve_links().set_user_id(0);
      set_lan_account_key("");
      exits_->run_now();
    });
    exits_.reset();
    hosted_frame::TearDown();
  }

  // A's block server, started as message 107 starts it; its port.
  uint16_t start_block_server() {
    uint16_t port = 0;
    on_frame([&] { port = engine_lan_transfer::start_server(); });
    EXPECT_TRUE(test_kit::eventually([&] {
      on_frame([&] { port = engine_lan_transfer::start_server(); });
      return port != 0;
    }));
    return port;
  }

  std::unique_ptr<platform::at_exit_list> exits_;
  std::string content_;
  std::filesystem::path file_;
  std::vector<std::string> block_ids_;
  std::string gcid_;
};

TEST_F(LanTransferTest, TheSecondEngineFetchesBlocksFromTheFirstCheckingEach) {
  platform::task_thread sync_a("lan_a");
  platform::task_thread sync_b("lan_b");
  ASSERT_TRUE(sync_a.start());
  ASSERT_TRUE(sync_b.start());
  engine_links links_a(&sync_a);
  engine_links links_b(&sync_b);
  links_a.files[{gcid_, kNamespace}] = {file_.u16string(), content_.size()};
  auto a = std::make_unique<lan_sync_manager>(&links_a);
  auto b = std::make_unique<lan_sync_manager>(&links_b);

  // A's side as the engine starts it: the block server (107), then
  // discovery with its port and this account; the first scan ended.
  const uint16_t server_port = start_block_server();
  ASSERT_NE(0, server_port);
  engine_lan_transfer::serve_links().set_user_id(kUser);
  // The account's LAN key, as the cloud hands it to both at sign-in.
  set_lan_account_key(kLanKey);

  frame_client::udp_test::raw_socket placeholder;
  frame_client::udp_start_settings channel;
  channel.mode = frame_client::udp_socket::mode_plain;
  bool started = false;
  a->set_unicast_for_testing(channel, "127.0.0.1", placeholder.port());
  on(sync_a, [&] {
    started = a->start(kUser, server_port);
    a->set_serving_enabled();
  });
  ASSERT_TRUE(started);
  b->set_unicast_for_testing(channel, "127.0.0.1",
                             a->transmitter().local_port());
  on(sync_b, [&] { started = b->start(kUser, 0); });
  ASSERT_TRUE(started);

  // B searches as its download task does; the results reach the task's
  // callback on B's network thread.
  std::unique_ptr<lan_search_results> found;
  on(sync_b, [&] {
    b->search(
        gcid_, kNamespace,
        [&](std::unique_ptr<lan_search_results> r) { found = std::move(r); },
        300);
  });
  ASSERT_TRUE(test_kit::eventually([&] {
    on_frame([&] {
      links_a.deliver_on_network_thread();
      links_b.deliver_on_network_thread();
    });
    return found != nullptr;
  }));
  ASSERT_EQ(1u, found->size());
  const lan_search_record& answer = found->begin()->second;
  EXPECT_EQ(lan_search_record::found, answer.status);
  EXPECT_EQ("127.0.0.1", answer.peer_address);
  EXPECT_EQ(server_port, answer.peer_port);
  // A's hit is in its search cache, so its block server may serve the file.
  bool in_cache = false;
  on_frame([&] {
    std::u16string path;
    uint64_t size = 0;
    in_cache =
        lan_sync_search_cache::GetInstance()->find_hit(gcid_, &path, &size) &&
        path == file_.u16string() && size == content_.size();
  });
  ASSERT_TRUE(in_cache);

  // B's LAN address for the source, as its task makes it: the session and
  // the cookie values stay home, the namespace goes before the user id.
  url_parts lan;
  ASSERT_TRUE(
      storage_download_task::build_lan_url("http://127.0.0.1:80/gcid2?",
                                           {{"gcid", gcid_},
                                            {"sessionid", "secret"},
                                            {"userid", std::to_string(kUser)}},
                                           &lan));
  std::string unsigned_target = lan.path;
  EXPECT_EQ(std::string::npos, unsigned_target.find("secret"));
  unsigned_target.insert(unsigned_target.find("&userid"),
                         "&nsid=" + std::to_string(kNamespace));
  // Signed under the account's key, as B's task signs it.
  auto signed_for = [](std::string t) {
    EXPECT_TRUE(sign_lan_path(&t, kLanKey)) << t;
    return t;
  };
  const std::string target = signed_for(unsigned_target);
  auto request = [&](uint64_t start, uint64_t last, const std::string& t) {
    return "GET " + t + " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=" +
           std::to_string(start) + "-" + std::to_string(last) + "\r\n\r\n";
  };

  int fd = connect_loopback(answer.peer_port);
  ASSERT_GE(fd, 0);
  // Block i, kept only when its content id matches B's block list.
  auto fetch = [&](size_t i, std::string* kept) {
    const uint64_t start = i * kBlock;
    const uint64_t last =
        std::min<uint64_t>(start + kBlock, content_.size()) - 1;
    const std::string r = request(start, last, target);
    std::string status, body;
    if (::send(fd, r.data(), r.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(r.size()) ||
        !read_reply(fd, &status, &body) ||
        (status != "HTTP/1.1 200 OK" &&
         status != "HTTP/1.1 206 Partial content"))
      return false;
    if (compute_block_signature(body.data(), body.size(), nullptr) !=
        block_ids_[i])
      return false;
    *kept = std::move(body);
    return true;
  };
  std::string assembled;
  for (size_t i = 0; i < block_ids_.size(); ++i) {
    std::string block;
    ASSERT_TRUE(fetch(i, &block)) << i;
    assembled += block;
  }
  EXPECT_TRUE(assembled == content_);

  // The file changes on A: the block arrives but is not used.
  {
    std::fstream f(file_, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(kBlock + 99));
    f.put(static_cast<char>(content_[kBlock + 99] ^ 0x40));
  }
  std::string block;
  EXPECT_FALSE(fetch(1, &block));
  EXPECT_TRUE(block.empty());
  EXPECT_TRUE(fetch(2, &block));

  // Requests the requester check refuses get no reply: one without the
  // account's key (what anyone who heard the search could send: the user
  // id and the content id travel in clear), one signed under another key,
  // another user id, a namespace A does not hold, and anyone once discovery
  // stopped.
  std::string other_key = unsigned_target;
  ASSERT_TRUE(sign_lan_path(&other_key, "another key"));
  const std::string other_user = signed_for(
      unsigned_target.substr(0, unsigned_target.find("&userid")) +
      "&userid=78" + unsigned_target.substr(unsigned_target.find("&v=")));
  std::string other_ns = unsigned_target;
  other_ns.replace(other_ns.find("&nsid=3"), 7, "&nsid=4");
  other_ns = signed_for(other_ns);
  const std::string good = request(0, 9, target);
  for (const std::string& t :
       {unsigned_target, other_key, other_user, other_ns}) {
    const std::string r = request(0, 9, t);
    ASSERT_EQ(static_cast<ssize_t>(r.size()),
              ::send(fd, r.data(), r.size(), MSG_NOSIGNAL));
    EXPECT_TRUE(silent_before_next(fd, good)) << t;
  }
  ::close(fd);

  // The engine's stop (113): the server and every served cache end, the
  // search cache empties.
  size_t served = 0;
  on_frame([&] {
    std::set<data_cache*> caches;
    cache_manager::GetInstance()->get_all(&caches);
    served = caches.size();
    engine_lan_transfer::stop_network();
  });
  EXPECT_EQ(1u, served);
  on_frame([&] {
    EXPECT_FALSE(http_server::has_instance());
    EXPECT_EQ(0u, lan_sync_search_cache::GetInstance()->count());
  });

  on(sync_a, [&] { a.reset(); });
  on(sync_b, [&] { b.reset(); });
  on_frame([&] {
    links_a.deliver_on_network_thread();
    links_b.deliver_on_network_thread();
  });
  sync_a.stop();
  sync_b.stop();
}

// A download item's kind is its index in the URL table: the base address
// the cloud named there is the one the item's LAN address is made from
// (each peer's host and port put in), and the download side asks the
// engine for it. Without it a task never adds a LAN peer as a source.
TEST_F(LanTransferTest, AnItemsLanBaseIsTheCloudsAddressAtItsKind) {
  const std::string base = "http://127.0.0.1:5630/gcid2?";
  on_frame([&] {
    const int at = DatabaseSync::GetInstance()->intern_url(base);
    ASSERT_NE(kNoUrlIndex, at);
    struct row {
      int kind;
      std::string expected;
    };
    for (const row& r : {row{at, base}, row{at + 1, ""}, row{kNoUrlIndex, ""},
                         row{-1, ""}, row{256 + at, ""}})
      EXPECT_EQ(r.expected, engine_lan_transfer::lan_base_for_kind(r.kind))
          << r.kind;
    io_dl_task_frame* downloads = io_dl_task_frame::Create();
    ASSERT_NE(nullptr, downloads);
    EXPECT_EQ("", downloads->lan_base_for_kind(at)) << "not joined: none";
    downloads->set_lan_base(&engine_lan_transfer::lan_base_for_kind);
    EXPECT_EQ(base, downloads->lan_base_for_kind(at));
    io_dl_task_frame::Release();
  });
}

// The download side names the signed-in account as the engine's account
// record holds it, at each use: a peer's block server refuses a LAN
// request that names no user or another one.
TEST(DownloadSideAccount, IsTheEnginesSignedInAccount) {
  struct row {
    int64_t user_id;
    uint64_t named;
  };
  for (const row& r : {row{0, 0}, row{77, 77}, row{-5, 0}, row{78, 78}}) {
    account_info info;
    info.user_id = r.user_id;
    set_account_info(info);
    EXPECT_EQ(r.named, engine_lan_transfer::download_account().user_id)
        << r.user_id;
  }
  set_account_info(account_info());
}

// The download side asks the LAN only while LAN transfer is on and the
// engine gave it somewhere to send its searches.
TEST(DownloadSideLanSearch, GoesToTheEnginesHookWhileLanTransferIsOn) {
  engine_test::frame_env env;
  io_dl_task_frame* downloads = io_dl_task_frame::Create();
  ASSERT_NE(nullptr, downloads);
  EXPECT_FALSE(downloads->lan_active());
  downloads->set_lan_active(true);
  EXPECT_FALSE(downloads->lan_active()) << "no hook, no search";
  std::vector<std::string> asked;
  downloads->set_lan_search([&](const std::string& id, int64_t nsid,
                                std::shared_ptr<lan_search_callback> callback,
                                uint32_t timeout_ms) {
    asked.push_back(id + " " + std::to_string(nsid) + " " +
                    std::to_string(timeout_ms) + (callback ? " cb" : ""));
  });
  EXPECT_TRUE(downloads->lan_active());
  auto callback = std::make_shared<lan_search_callback>(nullptr);
  downloads->search_lan(std::string(40, 'c'), 9, callback, 3000);
  EXPECT_EQ(std::vector<std::string>{std::string(40, 'c') + " 9 3000 cb"},
            asked);
  downloads->set_lan_active(false);
  EXPECT_FALSE(downloads->lan_active());
  io_dl_task_frame::Release();
}

}  // namespace
}  // namespace engine
