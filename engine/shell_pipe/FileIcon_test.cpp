// The pipe server over its real socket: requests and replies as byte strings
// written out by hand, the overlay tree behind the path-state query, the
// notices it hands on, and who it serves.
#include "engine/shell_pipe/FileIcon.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/database/engine_constants.h"
#include "platform/ipc/user_socket.h"
#include "platform/text/utf.h"
#include "shell/common/shell_pipe_client.h"

namespace engine {

namespace {

using bytes = std::vector<uint8_t>;
constexpr uint32_t kWaitMs = 60000;

class recording_links : public file_icon_links {
 public:
  bool get_zembra_path(std::u16string* out) override {
    std::lock_guard<std::mutex> g(lock);
    *out = root;
    return !root.empty();
  }
  bool get_account(uint64_t* id, std::string* text) override {
    std::lock_guard<std::mutex> g(lock);
    *id = user_id;
    *text = login_text;
    return true;
  }
  bool is_ignored_by_selective_sync(const server_path& path, bool) override {
    std::lock_guard<std::mutex> g(lock);
    return path.str().rfind(excluded, 0) == 0 && !excluded.empty();
  }
  std::u16string web_site_host() override { return u"web.test"; }
  void notify_click_share_dir(server_path path) override {
    record("share " + platform::utf16_to_utf8(path.str()));
  }
  void post_tip(int32_t kind,
                std::u16string title,
                std::u16string text) override {
    record("tip " + std::to_string(kind) + " " +
           platform::utf16_to_utf8(title) + " " +
           platform::utf16_to_utf8(text));
  }
  void notify_icon_changed(std::vector<server_path> paths) override {
    std::string line = "changed";
    for (const server_path& p : paths)
      line += " " + platform::utf16_to_utf8(p.str());
    record(line);
  }
  // The test's changes, under the lock the worker reads them with.
  void set_root(std::u16string r) {
    std::lock_guard<std::mutex> g(lock);
    root = std::move(r);
  }
  void set_excluded(std::u16string e) {
    std::lock_guard<std::mutex> g(lock);
    excluded = std::move(e);
  }
  void set_account(uint64_t id, std::string text) {
    std::lock_guard<std::mutex> g(lock);
    user_id = id;
    login_text = std::move(text);
  }
  void record(const std::string& line) {
    std::lock_guard<std::mutex> g(lock);
    calls.push_back(line);
    recorded.notify_all();
  }
  // Waits until the change notices name `count` paths in all; false when
  // they do not within kWaitMs.
  bool wait_changed_paths(size_t count) {
    std::unique_lock<std::mutex> g(lock);
    return recorded.wait_for(g, std::chrono::milliseconds(kWaitMs), [&] {
      size_t named = 0;
      for (const std::string& c : calls) {
        if (c.rfind("changed", 0) == 0)
          named += static_cast<size_t>(std::count(c.begin(), c.end(), ' '));
      }
      return named >= count;
    });
  }
  std::vector<std::string> take_calls() {
    std::lock_guard<std::mutex> g(lock);
    return std::move(calls);
  }

  std::mutex lock;
  std::condition_variable recorded;
  std::u16string root;
  std::u16string excluded;
  uint64_t user_id = 0;
  std::string login_text;
  std::vector<std::string> calls;
};

bytes u32(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}
bytes cat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const bytes& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}
bytes utf16le(const std::u16string& s) {
  bytes out;
  for (char16_t c : s) {
    out.push_back(uint8_t(c));
    out.push_back(uint8_t(c >> 8));
  }
  return out;
}
// Request 0 for `path`, laid out by hand.
bytes path_query(const std::u16string& path) {
  return cat({{0}, u32(uint32_t(path.size() * 2)), utf16le(path)});
}
bytes state_reply(uint8_t s) {
  return {0, s, 0, 0, 0};
}

class FileIconTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/file_icon_test_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    runtime_ = base_ + "/run";
    std::filesystem::create_directories(runtime_);
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    old_runtime_ = old ? old : "";
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    root_ = base_ + "/Sync";
    std::filesystem::create_directories(root_ + "/a/thumbs.db");
    std::ofstream(root_ + "/thumbs.db") << "x";
    std::ofstream(root_ + "/a/b.txt") << "x";
    std::ofstream(root_ + "/a/new.txt") << "x";
    links_.root = platform::utf8_to_utf16(root_);
    set_sync_root_path(local_path(links_.root));
  }
  void TearDown() override {
    icons_.reset();
    set_sync_root_path(local_path());
    ::setenv("XDG_RUNTIME_DIR", old_runtime_.c_str(), 1);
    std::filesystem::remove_all(base_);
  }

  void start(uid_t peer = ::geteuid()) {
    icons_.emplace(&links_, peer);
    ASSERT_TRUE(icons_->WaitUntilListening(kWaitMs));
  }

  // One connection, one request; the reply, or nullopt when the server
  // closed the connection without one.
  std::optional<bytes> ask(const bytes& request) {
    const int fd =
        platform::connect_user_socket("zembra", FileIcon::GetPipeName());
    EXPECT_GE(fd, 0);
    if (fd < 0)
      return std::nullopt;
    // A server that refuses the peer may close before the request is out.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        ssize_t(request.size())) {
      ::close(fd);
      return std::nullopt;
    }
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, kWaitMs), 1);
    bytes reply(65536);
    const ssize_t n = ::recv(fd, reply.data(), reply.size(), 0);
    ::close(fd);
    if (n <= 0)
      return std::nullopt;
    reply.resize(size_t(n));
    return reply;
  }

  std::u16string local(const std::string& rel) {
    return platform::utf8_to_utf16(root_ + rel);
  }

  std::string base_, runtime_, root_, old_runtime_;
  recording_links links_;
  std::optional<FileIcon> icons_;
};

TEST_F(FileIconTest, MalformedRequestsGetTheErrorByte) {
  start();
  const bytes error{2};
  const std::vector<std::pair<const char*, bytes>> cases = {
      {"empty", {}},
      {"length 0", cat({{0}, u32(0)})},
      {"odd length", cat({{0}, u32(3), {'a', 0, 'b'}})},
      {"length past the message", cat({{0}, u32(8), {'a', 0}})},
      {"length 0xFFFFFFFF", cat({{0}, u32(0xFFFFFFFF), {'a', 0}})},
      {"no length", {0, 4, 0}},
      {"a NUL in the path", cat({{0}, u32(4), {'a', 0, 0, 0}})},
      {"over-long message", cat({{0}, u32(4096), bytes(4096, 'a')})},
      {"opcode 4", {4}},
      {"opcode 9", {9}},
      {"opcode 11", {11}},
      {"opcode 255", {255, 1, 2}},
  };
  for (const auto& [what, request] : cases)
    EXPECT_EQ(ask(request), error) << what;
  // 2045 units: the longest path a 4096-byte message holds.
  EXPECT_EQ(ask(path_query(local("/") +
                           std::u16string(2045 - local("/").size(), u'x'))),
            state_reply(0x05));
  EXPECT_EQ(links_.take_calls(), std::vector<std::string>{});
}

TEST_F(FileIconTest, SilentRequests) {
  start();
  const std::vector<std::pair<const char*, bytes>> cases = {
      {"no-op", {3}},
      {"account while none", {2}},
      {"command without length", {10, 12}},
      {"command with length 0", cat({{10, 12}, u32(0)})},
      {"command with length past the message",
       cat({{10, 12}, u32(6), {'a', 0}})},
      {"unknown command", cat({{10, 17}, u32(2), {'a', 0}})},
      {"command 0", cat({{10, 0}, u32(2), {'a', 0}})},
  };
  for (const auto& [what, request] : cases)
    EXPECT_EQ(ask(request), std::nullopt) << what;
  links_.set_account(42, "");  // an id, and still no login text
  EXPECT_EQ(ask({2}), std::nullopt);
  EXPECT_EQ(links_.take_calls(), std::vector<std::string>{});
}

TEST_F(FileIconTest, PathStatesFromTheTree) {
  start();
  icons_->QueuePathState(server_path(u"/a/b.txt"), 0x08);
  icons_->QueuePathState(server_path(u"/Docs/A.txt"), 0x02);
  struct row {
    const char* what;
    std::u16string path;
    uint8_t want;
  };
  const std::u16string r = local("");
  const row rows[] = {
      {"tracked file", local("/a/b.txt"), 0x08},
      {"its folder", local("/a"), 0x08},
      {"the root", r, 0x08},
      {"the root and a separator", r + u"/", 0x08},
      {"untracked", local("/a/c.txt"), 0x05},
      {"outside the root", u"/elsewhere/a/b.txt", 0x05},
      {"a sibling sharing the root's prefix", r + u"2/a/b.txt", 0x05},
      {"other letter case", local("/docs/a.txt"), 0x05},
      {"exact letter case", local("/Docs/A.txt"), 0x02},
      {"cache folder", local("/.zembra.cache"), 0x1C},
      {"inside the cache folder", local("/.ZEMBRA.CACHE/a/b.txt"), 0x1C},
      {"the hidden marker", local("/a/.zembra"), 0x1C},
      {"an ignored file name", local("/thumbs.db"), 0x1C},
      {"an ignored name, missing on disk", local("/a/desktop.ini"), 0x1C},
      // Folders of that name are synced; this one is not seen yet.
      {"a folder with an ignored name", local("/a/thumbs.db"), 0x08},
      // On disk, not in the tree: on its way, not ignored.
      {"a new file not seen yet", local("/a/new.txt"), 0x08},
  };
  for (const row& c : rows)
    EXPECT_EQ(ask(path_query(c.path)), state_reply(c.want)) << c.what;
  // Under a folder selective sync keeps off the disk, an ignored name is
  // looked up like any other.
  links_.set_excluded(u"/a");
  EXPECT_EQ(ask(path_query(local("/a/desktop.ini"))), state_reply(0x05));
  // The tree behind the replies: set, reset, removed.
  icons_->QueuePathState(server_path(u"/a/b.txt"), 0x02);
  EXPECT_EQ(ask(path_query(local("/a"))), state_reply(0x00));
  icons_->QueuePathState(server_path(u"/a/b.txt"), 0x90);
  icons_->QueuePathRemovals({server_path(u"/a/b.txt")});
  // Gone from the tree, still on disk: not seen yet; gone from the disk
  // too: untracked.
  EXPECT_EQ(ask(path_query(local("/a/b.txt"))), state_reply(0x08));
  std::filesystem::remove(root_ + "/a/new.txt");
  std::filesystem::remove(root_ + "/a/b.txt");
  EXPECT_EQ(ask(path_query(local("/a/b.txt"))), state_reply(0x05));
  EXPECT_EQ(ask(path_query(local("/a"))), state_reply(0x00));
  // Each batch's set paths in one notice, in the order queued (how the
  // queue falls into batches is the worker's); removals raise none.
  std::string paths;
  for (const std::string& c : links_.take_calls()) {
    ASSERT_EQ(c.rfind("changed /", 0), 0u) << c;
    paths += c.substr(7);
  }
  EXPECT_EQ(paths, " /a/b.txt /Docs/A.txt /a/b.txt /a/b.txt");
}

TEST_F(FileIconTest, EngineReadsTheTreeWhileTheWorkerChangesIt) {
  start();
  // States queued from another thread while this one reads the tree.
  std::thread writer([this] {
    for (int i = 0; i < 200; ++i)
      icons_->QueuePathState(
          server_path(u"/w/" + platform::utf8_to_utf16(std::to_string(i))),
          0x08);
  });
  for (int i = 0; i < 200; ++i)
    icons_->GetPathState(u"/w");
  writer.join();
  icons_->QueuePathState(server_path(u"/a/b.txt"), 0x02);
  // A request over the socket is answered only after everything queued
  // before it was applied.
  ASSERT_TRUE(ask(path_query(local("/a"))));
  const struct {
    std::u16string path;
    uint8_t want;
  } rows[] = {{u"/a/b.txt", 0x02},
              {u"/a", 0x00},
              {u"/w/199", 0x08},
              {u"/w", 0x08},
              {u"/x", 0x01}};
  for (const auto& r : rows)
    EXPECT_EQ(icons_->GetPathState(r.path), r.want)
        << platform::utf16_to_utf8(r.path);
}

TEST_F(FileIconTest, EveryQueuedStateIsAppliedWithoutARequest) {
  start();
  // Two threads queue states, one at a time and in pairs, while the worker
  // takes batches; nothing but the queue's own wakes moves the worker.
  constexpr int kEach = 2000;
  auto name = [](char side, int i) {
    return server_path(std::u16string(u"/") + char16_t(side) + u"/" +
                       platform::utf8_to_utf16(std::to_string(i)));
  };
  std::thread singles([&] {
    for (int i = 0; i < kEach; ++i)
      icons_->QueuePathState(name('s', i), 0x08);
  });
  std::thread pairs([&] {
    for (int i = 0; i < kEach; i += 2)
      icons_->QueuePathStates({{name('p', i), 0x02}, {name('p', i + 1), 0x02}});
  });
  singles.join();
  pairs.join();
  ASSERT_TRUE(links_.wait_changed_paths(2 * kEach));
  for (int i : {0, kEach / 2, kEach - 1}) {
    EXPECT_EQ(icons_->GetPathState(name('s', i).str()), 0x08) << i;
    EXPECT_EQ(icons_->GetPathState(name('p', i).str()), 0x02) << i;
  }
}

TEST_F(FileIconTest, WithoutSyncRootPathAndRootRequestsFail) {
  links_.root.clear();
  start();
  EXPECT_EQ(ask(path_query(u"/x/a.txt")), bytes{2});
  EXPECT_EQ(ask({1}), bytes{2});
}

TEST_F(FileIconTest, RepliesAreSizedToTheirContent) {
  start();
  EXPECT_EQ(
      ask({1}),
      cat({{1}, u32(uint32_t(links_.root.size() * 2)), utf16le(links_.root)}));
  // A root and a login text longer than any fixed reply buffer.
  const std::u16string long_root = u"/" + std::u16string(3000, u'\u6587');
  links_.set_root(long_root);
  EXPECT_EQ(ask({1}), cat({{1}, u32(6002), utf16le(long_root)}));
  links_.set_account(0x0000000500000007ull, std::string(5000, 'L'));
  EXPECT_EQ(ask({2}), cat({{3}, u32(7), u32(5), u32(5000), bytes(5000, 'L')}));
}

TEST_F(FileIconTest, ContextMenuCommands) {
  start();
  const std::u16string folder = local("/a");
  // Share a folder: the web host comes back, the decision goes on.
  EXPECT_EQ(
      ask(cat({{10, 11}, u32(uint32_t(folder.size() * 2)), utf16le(folder)})),
      cat({{10, 11}, u32(16), utf16le(u"web.test")}));
  EXPECT_EQ(ask(cat({{10, 11}, u32(10), utf16le(u"/out/")})),
            cat({{10, 11}, u32(16), utf16le(u"web.test")}));
  for (uint8_t command = 12; command <= 16; ++command)
    EXPECT_EQ(ask(cat({{10, command},
                       u32(uint32_t(folder.size() * 2)),
                       utf16le(folder)})),
              std::nullopt);
  const std::string p = root_ + "/a";
  EXPECT_EQ(links_.take_calls(),
            (std::vector<std::string>{
                "share /a",
                "share ",
                "tip 17 SEETOWEB_9254E336-7415-4e3c-B2A8-C9A8809C4C36 " + p,
                "tip 17 GETLINK_9254E336-7415-4e3c-B2A8-C9A8809C4C36 " + p,
                "tip 17 FILEEXPRESS_9254E336-7415-4e3c-B2A8-C9A8809C4C36 " + p,
                "tip 17 SEEHISTORY_9254E336-7415-4e3c-B2A8-C9A8809C4C36 " + p,
                "tip 17 UPLOAD_9254E336-7415-4e3c-B2A8-C9A8809C4C36 " + p,
            }));
}

TEST_F(FileIconTest, AccountReply) {
  start();
  links_.set_account(0x1122334455667788ull, "alice@x");
  EXPECT_EQ(ask({2}),
            (bytes{3, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 7,
                   0, 0,    0,    'a',  'l',  'i',  'c',  'e',  '@',  'x'}));
}

TEST_F(FileIconTest, PeerOfAnotherUserIsNotServed) {
  start(::geteuid() + 1);
  links_.set_account(7, "alice");
  EXPECT_EQ(ask({2}), std::nullopt);
  EXPECT_EQ(ask({1}), std::nullopt);
  EXPECT_EQ(ask(cat({{10, 12}, u32(2), {'a', 0}})), std::nullopt);
  EXPECT_EQ(links_.take_calls(), std::vector<std::string>{});
}

TEST_F(FileIconTest, UnsecuredFolderIsNotServed) {
  const std::string folder = runtime_ + "/zembra";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  icons_.emplace(&links_);
  EXPECT_FALSE(icons_->WaitUntilListening(kWaitMs));
  EXPECT_FALSE(std::filesystem::exists(folder + "/" + FileIcon::GetPipeName()));
  EXPECT_EQ(platform::connect_user_socket("zembra", FileIcon::GetPipeName()),
            -1);
}

// The sockets this process has open (both ends of every connection to the
// server in it, the listening one).
size_t open_sockets() {
  size_t count = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(e.path(), ec);
    count += !ec && target.rfind("socket:", 0) == 0;
  }
  return count;
}

// Clients that connect and send nothing: however many there are, each is
// accepted (a connect never meets a full backlog for long), at most
// kMaxHeldConnections of them are held, each no longer than the request
// wait, and the next client, the extensions' own (one wait for room at
// most), is served.
TEST_F(FileIconTest, SilentClientsNeverKeepTheNextOneOut) {
  start();
  constexpr int kSilent = 300;
  std::vector<int> silent;
  const size_t before = open_sockets();
  for (int i = 0; i < kSilent; ++i) {
    bool busy = false;
    const int fd = platform::connect_user_socket_within(
        "zembra", FileIcon::GetPipeName(), 5000, &busy);
    ASSERT_GE(fd, 0) << "connection " << i << (busy ? ": backlog full" : "");
    silent.push_back(fd);
  }
  // This side's 300 and, on the server's, no more than the bound.
  EXPECT_LE(open_sockets(),
            before + kSilent + FileIcon::kMaxHeldConnections);

  shell::ShellPipeClient client;
  std::u16string root;
  EXPECT_TRUE(client.QuerySyncRoot(&root));
  EXPECT_EQ(root, links_.root);

  // The latest silent client too is let go once its time is up.
  pollfd p{silent.back(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, kWaitMs), 1);
  uint8_t byte = 0;
  EXPECT_EQ(::recv(silent.back(), &byte, 1, MSG_DONTWAIT), 0);
  for (int fd : silent)
    ::close(fd);
}

TEST(FileIconNameTest, PipeNameIsThePrefixAndTheUserName) {
  const std::string name = FileIcon::GetPipeName();
  EXPECT_EQ(name.rfind("plexa_pipe{F29B02D3-BF52-4627-AF4F-F059AEFA872A}", 0),
            0u);
  EXPECT_EQ(name.find('\\'), std::string::npos);
  EXPECT_EQ(name.find('/'), std::string::npos);
}

}  // namespace

}  // namespace engine
