// The LAN block server on the real frame, spoken to over loopback sockets
// with plain blocking clients.
#include "engine/lan/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/asyn_io_frame/frame_client_test_util.h"
#include "common/crypto/block_signature.h"
#include "common/dll_factory/setting.h"
#include "common/utils/hex_convert.h"
#include "engine/block_cache/local_cache_manager.h"
#include "engine/lan/data_handler.h"
#include "engine/lan/data_handler_manager.h"
#include "engine/lan/http_server_acceptor.h"
#include "engine/lan/local_cache.h"
#include "tests/kit/fake_clock.h"

namespace engine {
namespace {

using frame_client::frame_client_test::connect_loopback;
using frame_client::frame_client_test::kWait;
using frame_client::frame_client_test::readable;

// Runs a real block server on the frame thread while the test thread plays the fetching peer over
// blocking sockets. The fixture supplies what a request passes through: a permission check, a
// finder that maps content ids to files, and a file object that logs reads and can hold them back.
// Server state belongs to the frame thread, so tests reach it through on_frame() and poll for what
// happens asynchronously. A test has to turn serving on and add its hits before it starts the
// server and connects. Replies are compared byte for byte with content_, from which the served
// files are cut.
constexpr uint64_t kBlock = 4194304;
constexpr uint64_t kUser = 77;

// This account's user id, or namespace 5, may be served; caches open
// through the block cache manager, as the engine's do.
struct test_links : lan_serve_links {
  // The requests built by query() carry nsid=0, so the user id decides for them: 77 passes and 78
  // is refused. Namespace 5 would pass for any user.
  bool requester_allowed(const lan_block_request& r) override {
    return r.userid == kUser || r.nsid == 5;
  }
  // Goes through the real manager, so a request reaches the fixture's finder and file factory by
  // the path the engine uses.
  int open_cache(const std::string& content_id,
                 int64_t nsid,
                 int64_t user_id) override {
    return local_cache_manager::GetInstance()->open_cache(content_id, nsid,
                                                          user_id);
  }
};

// The files the LAN search cache would know.
struct test_finder : served_file_finder {
  // A hit is copied out, so the caller's record does not change when the map does; a miss leaves
  // *hit untouched.
  bool find_hit(const std::string& id, served_file_hit* hit) override {
    auto it = hits.find(id);
    if (it == hits.end())
      return false;
    *hit = it->second;
    return true;
  }
  // Keyed by the content id as 40 hex digits, the form it has in a request.
  std::map<std::string, served_file_hit> hits;
};

// Reads the real file and records every read the server makes; while
// `defer` is set, reads are queued (answer 0) as a slow file layer would.
struct recording_file : plain_served_file {
  // Logs the range as the server asked for it, before the plain read can shorten it or fail, so
  // the log shows the server's own slicing.
  int read(uint8_t* buf,
           uint32_t size,
           const byte_range& r,
           int option) override {
    reads->push_back(r);
    // The buffer stays unfilled here. The reply stands still until a test reports a completion
    // through the cache's event sink.
    if (*defer)
      return 0;
    return plain_served_file::read(buf, size, r, option);
  }
  // Both pointers refer to fixture members and have no default, so the factory has to set them
  // before the first read.
  std::vector<byte_range>* reads;
  bool* defer;
};

// Writes one byte as two hex digits, twenty times over: 0x0b gives "0b0b...", 40 digits. This is
// the text form of a 20-byte id whose bytes are all equal, so hex_of(0x11) names the block whose
// raw hash is twenty 0x11 bytes.
std::string hex_of(char c) {
  std::string s;
  for (int i = 0; i < 20; ++i)
    s += "0123456789abcdef"[(c >> 4) & 15], s += "0123456789abcdef"[c & 15];
  return s;
}

// A reply: the header text and the body.
struct reply {
  // Kept with its closing blank line, so tests can compare the whole header exactly.
  std::string header;
  std::string body;
};

// Reads one reply (header, then Content-Length bytes); false at EOF or when
// nothing came within the wait.
bool read_reply(int fd, reply* out) {
  std::string got;
  char c;
  // Taken one byte at a time so that the loop stops right behind the blank line and leaves the
  // body in the socket. The size test comes first because size() - 4 would wrap around on a
  // shorter string.
  while (got.size() < 4 || got.compare(got.size() - 4, 4, "\r\n\r\n") != 0) {
    if (!readable(fd) || ::recv(fd, &c, 1, 0) != 1)
      return false;
    got += c;
  }
  out->header = got;
  const size_t at = got.find("Content-Length: ");
  if (at == std::string::npos)
    return false;
  // The label is 16 characters long with its space, so the number starts at at + 16; stoull stops
  // at the carriage return behind it.
  size_t left = std::stoull(got.substr(at + 16));
  out->body.clear();
  char buf[65536];
  while (left > 0) {
    if (!readable(fd))
      return false;
    // Asking for no more than `left` keeps the bytes of a following reply in the socket for the
    // next call.
    ssize_t n = ::recv(fd, buf, std::min(left, sizeof(buf)), 0);
    if (n <= 0)
      return false;
    out->body.append(buf, static_cast<size_t>(n));
    left -= static_cast<size_t>(n);
  }
  return true;
}

// True when the peer closed the connection (after any bytes still queued).
bool closed_by_peer(int fd, size_t* bytes = nullptr) {
  char buf[65536];
  for (;;) {
    if (!readable(fd))
      return false;
    ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n == 0)
      return true;
    // A reset counts as closed too: TCP may send one in place of an orderly end when the server
    // closes a socket that still holds unread input.
    if (n < 0)
      return errno == ECONNRESET;
    if (bytes)
      *bytes += static_cast<size_t>(n);
  }
}

// MSG_NOSIGNAL turns a send to a closed connection into a failed call; without it SIGPIPE could
// end the whole test process.
bool send_all(int fd, const std::string& s) {
  return ::send(fd, s.data(), s.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(s.size());
}

// Builds the files, the hits and the links before any server exists, and takes the process-wide
// pieces down again, so that each test starts with serving off and no server.
class HttpServerTest : public frame_client::frame_client_test::hosted_frame {
 protected:
  void SetUp() override {
    hosted_frame::SetUp();
    namespace fs = std::filesystem;
    // 10 MiB + 1000 in three blocks; byte i is (i * 7 + i / 4096) % 251.
    content_.resize(2 * kBlock + 2097152);
    // Neighbouring bytes differ by 7, and the i / 4096 term shifts the pattern on every page: byte
    // 0 is 0, while byte 4096 is (28672 + 1) % 251 = 59. A slice sent from a wrong offset
    // therefore shows up in the comparison.
    for (size_t i = 0; i < content_.size(); ++i)
      content_[i] = static_cast<char>((i * 7 + i / 4096) % 251);
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before a server can open it.
    std::ofstream(dir_ / "big.bin", std::ios::binary) << content_;
    std::ofstream(dir_ / "small.bin", std::ios::binary)
        << content_.substr(0, 1000);
    // The big file gets block records and can be asked for by block; the small one is known as a
    // whole file. Being the first 1000 bytes of content_, the small file shares its offsets with
    // the big one.
    add_hit(gcid_big_, dir_ / "big.bin", content_.size(), true);
    add_hit(gcid_small_, dir_ / "small.bin", 1000, false);
    on_frame([&] {
      local_cache_manager::GetInstance()->set_hit_finder(&finder_);
      local_cache_manager::GetInstance()->set_file_factory(
          [this](served_file_events* e) {
            auto f = std::make_unique<recording_file>();
            f->reads = &reads_;
            f->defer = &defer_;
            // Keeps the sink of the cache opened last, through which a test plays the file layer
            // and reports a queued read as done or failed.
            events_ = e;
            return f;
          });
      // Has to come before the first GetInstance(): the server hands its links to the acceptor
      // when it is constructed, so a later change would not reach a server that already exists.
      http_server::set_links(&links_);
    });
  }
  void TearDown() override {
    on_frame([&] {
      // Asked first because GetInstance() would otherwise create a server merely to release it.
      if (http_server::has_instance())
        http_server::GetInstance()->release();
      // Links and first port are process-wide and outlive the server object. Left set, the links
      // would point into a destroyed fixture and the port would carry over to the next test.
      http_server::set_links(nullptr);
      http_server::set_first_port_for_testing(0);
      // Comes after the server's release, so its connections are stopped first, and before the
      // fixture goes, because the manager was given finder_ and a factory that captures this
      // fixture.
      local_cache_manager::Destroy();
    });
    hosted_frame::TearDown();
  }
  void add_hit(const std::string& id,
               const std::filesystem::path& p,
               uint64_t size,
               bool blocks) {
    served_file_hit h;
    h.path = p.u16string();
    h.size = size;
    if (blocks) {
      // Three adjoining blocks: [0, 4194304), [4194304, 8388608) and a shorter last one of 2097152
      // bytes, which ends at 10485760, the size of big.bin.
      for (int i = 0; i < 3; ++i) {
        block_base b;
        b.set_index(i);
        // The record holds the hash as 20 raw bytes, 0x10, 0x11 or 0x12 repeated, while a request
        // names it in hex. These are labels, not signatures of the content; a test that checks
        // signatures needs its own hit.
        b.set_hash(std::string(20, static_cast<char>(0x10 + i)));
        b.set_range(byte_range(i * kBlock, i < 2 ? kBlock : 2097152));
        h.blocks.push_back(b);
      }
    }
    // Replaces an earlier hit with the same id. The map has no lock, so hits are added while no
    // request can be looking one up on the frame thread.
    finder_.hits[id] = h;
  }
  // Has to run before start_server(): start() reads the setting first and, while it is off, posts
  // no listen, so the wait for a port would run out.
  void enable_serving() {
    on_frame([&] {
      dll_factory::setting::GetInstance()->SetInt64("plexa", "lan_serve", 1);
    });
  }
  // Starts the server from `first` and waits for its port.
  uint16_t start_server(uint16_t first = 0) {
    uint16_t port = 0;
    // The first port is set in the same step as the start, before the posted message can read it;
    // 0 selects the server's default of 5630.
    on_frame([&] {
      http_server::set_first_port_for_testing(first);
      port = http_server::GetInstance()->start();
    });
    EXPECT_EQ(port, 0);  // the listen runs from the message loop
    // Polls port() and not start(), because start() could post another listen after a failed one
    // and so hide the failure.
    EXPECT_TRUE(test_kit::eventually([&] {
      on_frame([&] { port = http_server::GetInstance()->port(); });
      return port != 0;
    }));
    return port;
  }
  // Counts connections that have got past their first request; those still silent are in
  // waiting_count().
  size_t handlers() {
    size_t n = 0;
    on_frame([&] {
      n = http_server::GetInstance()->connections()->handler_count();
    });
    return n;
  }
  // Every line in `headers` has to bring its own line end, since the blank line that closes the
  // request is appended directly behind it.
  std::string get(const std::string& name,
                  const std::string& query,
                  const std::string& headers = "") {
    return "GET /" + name + "?" + query + " HTTP/1.1\r\nHost: peer\r\n" +
           headers + "\r\n";
  }
  std::string query(const std::string& gcid, uint64_t user = kUser) {
    return "gcid=" + gcid + "&sessionid=s&userid=" + std::to_string(user) +
           "&nsid=0";
  }

  // Lets the sweep test pass ninety seconds without waiting for them.
  test_kit::fake_clock clock_;
  const std::string gcid_big_ = hex_of(0x0b);
  const std::string gcid_small_ = hex_of(0x05);
  std::string content_;
  // Filled on the frame thread, like the reads themselves, so tests look at it and switch defer_
  // inside on_frame().
  std::vector<byte_range> reads_;
  bool defer_ = false;
  served_file_events* events_ = nullptr;  // the last served cache's
  test_links links_;
  test_finder finder_;
};

// The part all expected headers share. It stops right before the length, so each row appends its
// number and whatever follows.
const char kTail[] =
    "Server: DevUzid/1.0\r\nContent-Type: application/octet-stream\r\n"
    "Accept-Ranges: bytes\r\nContent-Length: ";

// The block server keeps to the local network: a connection whose own or
// peer address is not one of these is closed unread (the loopback of these
// tests is one).
TEST(LanAddress, PrivateLinkLocalAndLoopbackOnly) {
  // The rows sit on both sides of each range's edge. For 172.16/12 the top twelve bits must be
  // 0xAC1: 172.31 still has them, while 172.15 gives 0xAC0 and 172.32 gives 0xAC2.
  const struct {
    const char* address;
    bool lan;
  } rows[] = {
      {"10.0.0.1", true},       {"10.255.255.255", true},
      {"172.16.0.1", true},     {"172.31.255.254", true},
      {"172.15.255.255", false}, {"172.32.0.0", false},
      {"192.168.1.7", true},    {"192.169.0.1", false},
      {"169.254.3.4", true},    {"169.253.0.1", false},
      {"127.0.0.1", true},      {"127.9.9.9", true},
      {"8.8.8.8", false},       {"100.64.0.1", false},
      {"0.0.0.0", false},       {"224.0.0.1", false},
      {"255.255.255.255", false},
  };
  for (const auto& r : rows) {
    in_addr a{};
    // inet_pton yields network byte order, which is what is_lan_address() expects.
    ASSERT_EQ(::inet_pton(AF_INET, r.address, &a), 1) << r.address;
    EXPECT_EQ(is_lan_address(a.s_addr), r.lan) << r.address;
  }
}

TEST_F(HttpServerTest, OffUnlessTheSettingTurnsServingOn) {
  // Both start with the opposite of the expected values, so the checks cannot pass on variables
  // that were left unwritten.
  uint16_t port = 1;
  bool starting = true;
  on_frame([&] {
    port = http_server::GetInstance()->start();
    starting = http_server::GetInstance()->starting();
  });
  EXPECT_EQ(port, 0);
  EXPECT_FALSE(starting);
}

TEST_F(HttpServerTest, AnswersTheRequestTableOnOneConnection) {
  enable_serving();
  const uint16_t port = start_server();
  ASSERT_NE(port, 0);
  int fd = connect_loopback(port);
  ASSERT_GE(fd, 0);
  // The hex form of the second block's raw hash as add_hit() set it.
  const std::string chunk2 = hex_of(0x11);
  // `from` and `length` place the expected body in content_, not in the block: the second block
  // from 1024 lies at 4194304 + 1024. Its Content-Range counts within the block instead, so it
  // reads 1024-4194303/4194304 with a length of 4194304 - 1024 = 4193280.
  struct row {
    const char* what;
    std::string request;
    bool answered;
    std::string header = "";
    uint64_t from = 0, length = 0;
  };
  const std::string small = query(gcid_small_);
  // A range that starts at 0 is answered with 200 and no Content-Range, even when it ends early; a
  // later start gives 206. An end beyond the file is cut to its last byte, so 100-5000 of 1000
  // bytes becomes 100-999, 900 bytes.
  const row rows[] = {
      {"whole file", get("gcid2", small), true,
       std::string("HTTP/1.1 200 OK\r\n") + kTail +
           "1000\r\nConnection: Keep-Alive\r\n\r\n",
       0, 1000},
      {"spaced range 100-", get("gcid2", small, "Range: bytes=100-\r\n"), true,
       std::string("HTTP/1.1 206 Partial content\r\n") + kTail +
           "900\r\nContent-Range: bytes 100-999/1000\r\n"
           "Connection: Keep-Alive\r\n\r\n",
       100, 900},
      {"tight range 0-99", get("gcid2", small, "Range:bytes=0-99\r\n"), true,
       std::string("HTTP/1.1 200 OK\r\n") + kTail +
           "100\r\nConnection: Keep-Alive\r\n\r\n",
       0, 100},
      {"end beyond the file", get("gcid2", small, "Range: bytes=100-5000\r\n"),
       true,
       std::string("HTTP/1.1 206 Partial content\r\n") + kTail +
           "900\r\nContent-Range: bytes 100-999/1000\r\n"
           "Connection: Keep-Alive\r\n\r\n",
       100, 900},
      {"end before start", get("gcid2", small, "Range: bytes=500-100\r\n"),
       false},
      {"no session in the request",
       get("gcid2", "gcid=" + gcid_small_ + "&userid=77&nsid=0&v=pc15"), true,
       std::string("HTTP/1.1 200 OK\r\n") + kTail +
           "1000\r\nConnection: Keep-Alive\r\n\r\n",
       0, 1000},
      {"missing nsid", get("gcid2", "gcid=" + gcid_small_ + "&userid=77"),
       false},
      {"userid not a number",
       get("gcid2", "gcid=" + gcid_small_ + "&sessionid=s&userid=x&nsid=0"),
       false},
      {"other request name", get("gcid3", small), false},
      {"pair without a value", get("gcid2", small + "&k="), false},
      {"another account", get("gcid2", query(gcid_small_, 78)), false},
      {"content nobody searched for", get("gcid2", query(hex_of(0x33))), false},
      {"second block from 1024",
       get("chunkcid", query(gcid_big_) + "&chunkcid=" + chunk2,
           "Range: bytes=1024-\r\n"),
       true,
       std::string("HTTP/1.1 206 Partial content\r\n") + kTail +
           "4193280\r\nContent-Range: bytes 1024-4194303/4194304\r\n"
           "Connection: Keep-Alive\r\n\r\n",
       kBlock + 1024, kBlock - 1024},
      {"unknown block",
       get("chunkcid", query(gcid_big_) + "&chunkcid=" + hex_of(0x44)), false},
      {"third block whole",
       get("chunkcid", query(gcid_big_) + "&chunkcid=" + hex_of(0x12)), true,
       std::string("HTTP/1.1 200 OK\r\n") + kTail +
           "2097152\r\nConnection: Keep-Alive\r\n\r\n",
       2 * kBlock, 2097152},
  };
  // Asks for a single byte, so its reply cannot be taken for that of another row.
  const std::string probe = get("gcid2", small, "Range:bytes=0-0\r\n");
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_TRUE(send_all(fd, r.request));
    reply got;
    // Sending the probe right away proves the silence without a timeout: had the refused request
    // been answered, that reply would be read first and its header would not match.
    if (!r.answered) {
      // Silence: the next request's answer is the first thing to come, on
      // the same connection.
      ASSERT_TRUE(send_all(fd, probe));
      ASSERT_TRUE(read_reply(fd, &got));
      EXPECT_EQ(got.header, std::string("HTTP/1.1 200 OK\r\n") + kTail +
                                "1\r\nConnection: Keep-Alive\r\n\r\n");
      EXPECT_EQ(got.body, content_.substr(0, 1));
      continue;
    }
    ASSERT_TRUE(read_reply(fd, &got));
    EXPECT_EQ(got.header, r.header);
    // Compared inside EXPECT_TRUE so that a mismatch does not print bodies of up to 4 MiB.
    EXPECT_TRUE(got.body == content_.substr(r.from, r.length));
  }
  ::close(fd);
}

// Requests end at their blank line, whatever the reads cut: a refused
// request and the next one sent together, a request in pieces. Bytes beyond
// a request that is answered close the connection.
TEST_F(HttpServerTest, RequestsAreTakenWholeHoweverTheyArrive) {
  enable_serving();
  const uint16_t port = start_server();
  const std::string probe =
      get("gcid2", query(gcid_small_), "Range:bytes=0-0\r\n");
  const std::string refused = get("gcid2", query(gcid_small_, 78));
  // Each row gets a connection of its own, because the last one ends with the server closing it.
  // The pieces go out back to back and TCP may join them again, so the expected result must not
  // depend on how they are cut.
  struct row {
    const char* what;
    bool answer_first;  // one answered request before the sends
    std::vector<std::string> sends;
    bool answered;  // else the connection closes
  };
  const row rows[] = {
      {"refused and served in one send, first on the connection",
       false,
       {refused + probe},
       true},
      {"refused and served in one send, later on the connection",
       true,
       {refused + probe},
       true},
      {"two refused and one served in one send",
       true,
       {refused + refused + probe},
       true},
      {"one request in three pieces",
       false,
       {probe.substr(0, 10), probe.substr(10, 30), probe.substr(40)},
       true},
      {"a served request with another behind it", true, {probe + probe}, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    int fd = connect_loopback(port);
    ASSERT_GE(fd, 0);
    reply got;
    // Moves the connection past its first request, so the sends meet a connection that has already
    // served one and not one still waiting.
    if (r.answer_first) {
      ASSERT_TRUE(send_all(fd, probe));
      ASSERT_TRUE(read_reply(fd, &got));
    }
    for (const std::string& piece : r.sends)
      ASSERT_TRUE(send_all(fd, piece));
    if (r.answered) {
      ASSERT_TRUE(read_reply(fd, &got));
      EXPECT_EQ(got.header, std::string("HTTP/1.1 200 OK\r\n") + kTail +
                                "1\r\nConnection: Keep-Alive\r\n\r\n");
      EXPECT_EQ(got.body, content_.substr(0, 1));
    } else {
      // Accepts any number of bytes before the close, so it does not matter how much of the first
      // reply got out.
      EXPECT_TRUE(closed_by_peer(fd));
    }
    ::close(fd);
  }
}

TEST_F(HttpServerTest, BodyGoesOutInSlicesOfTheSendBuffer) {
  enable_serving();
  std::ofstream(dir_ / "mid.bin", std::ios::binary)
      << content_.substr(0, 70000);
  add_hit(hex_of(0x07), dir_ / "mid.bin", 70000, false);
  const uint16_t port = start_server();
  int fd = connect_loopback(port);
  ASSERT_TRUE(send_all(fd, get("gcid2", query(hex_of(0x07)))));
  reply got;
  ASSERT_TRUE(read_reply(fd, &got));
  EXPECT_TRUE(got.body == content_.substr(0, 70000));
  on_frame([&] {
    // 70000 = 2 * 32768 + 4464: two full slices and a rest, each starting where the one before
    // ended.
    EXPECT_EQ(reads_, (std::vector<byte_range>{byte_range(0, 32768),
                                               byte_range(32768, 32768),
                                               byte_range(65536, 4464)}));
  });
  ::close(fd);
}

TEST_F(HttpServerTest, AQueuedReadResumesOnItsCompletionOrEndsOnFailure) {
  enable_serving();
  std::ofstream(dir_ / "mid.bin", std::ios::binary)
      << content_.substr(0, 70000);
  add_hit(hex_of(0x07), dir_ / "mid.bin", 70000, false);
  const uint16_t port = start_server();
  struct row {
    const char* what;
    byte_range completed;
    int code;
    bool served;
  };
  // The first completion has an open length and holds position 0, where the reply waits. The
  // second covers the whole file but carries a failure code, which has to end the connection.
  const row rows[] = {
      {"completed at the position", byte_range(0, byte_range::open_length), 0,
       true},
      {"failed", byte_range(0, 70000), 5, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // The log is cleared for each row because the reads of the served row would keep the count
    // below from being 1.
    on_frame([&] {
      defer_ = true;
      reads_.clear();
    });
    int fd = connect_loopback(port);
    ASSERT_TRUE(send_all(fd, get("gcid2", query(hex_of(0x07)))));
    // The header goes out, then the first body read is queued.
    ASSERT_TRUE(test_kit::eventually([&] {
      size_t n = 0;
      on_frame([&] { n = reads_.size(); });
      return n == 1;
    }));
    on_frame([&] {
      // Cleared before the completions are reported, because a resumed reply reads again and would
      // otherwise be queued once more with nobody to complete it.
      defer_ = false;
      // A range that does not hold the position changes nothing.
      events_->on_read_done({byte_range(40000, 100)}, 0);
      events_->on_read_done({r.completed}, r.code);
    });
    if (r.served) {
      reply got;
      ASSERT_TRUE(read_reply(fd, &got));
      EXPECT_TRUE(got.body == content_.substr(0, 70000));
    } else {
      size_t bytes = 0;
      EXPECT_TRUE(closed_by_peer(fd, &bytes));
      // The header may have gone out before the read failed, so some bytes are allowed, but fewer
      // than the body alone would have.
      EXPECT_LT(bytes, 70000u);
    }
    ::close(fd);
  }
}

TEST_F(HttpServerTest, ACacheClosingUnderAReplyEndsTheConnection) {
  enable_serving();
  std::ofstream(dir_ / "mid.bin", std::ios::binary)
      << content_.substr(0, 70000);
  add_hit(hex_of(0x07), dir_ / "mid.bin", 70000, false);
  const uint16_t port = start_server();
  on_frame([&] { defer_ = true; });
  int fd = connect_loopback(port);
  ASSERT_TRUE(send_all(fd, get("gcid2", query(hex_of(0x07)))));
  // Waits for the queued read, so that the cache is sure to be open and in use by the reply when
  // the manager goes.
  ASSERT_TRUE(test_kit::eventually([&] {
    size_t n = 0;
    on_frame([&] { n = reads_.size(); });
    return n == 1;
  }));
  on_frame([&] { local_cache_manager::Destroy(); });
  size_t bytes = 0;
  EXPECT_TRUE(closed_by_peer(fd, &bytes));
  EXPECT_LT(bytes, 70000u);
  ::close(fd);
}

// A fetching peer: every block asked for by its id, and taken only when the
// bytes that came have that id; a byte changed on disk is caught.
TEST_F(HttpServerTest, BlocksFetchedByIdAreCheckedBeforeUse) {
  enable_serving();
  const std::string gcid = hex_of(0x2c);
  served_file_hit hit;
  hit.path = (dir_ / "big.bin").u16string();
  hit.size = content_.size();
  std::vector<std::string> ids;
  // Steps over 0, 4194304 and 8388608; the minimum shortens the last block to the 2097152 bytes
  // that remain.
  for (uint64_t at = 0, i = 0; at < content_.size(); at += kBlock, ++i) {
    const uint64_t len = std::min<uint64_t>(kBlock, content_.size() - at);
    const std::string id =
        compute_block_signature(content_.data() + at, len, nullptr);
    ASSERT_EQ(id.size(), 20u);
    block_base b;
    b.set_index(static_cast<int32_t>(i));
    // The same id is kept twice: raw in the block record, in hex for the request.
    b.set_hash(id);
    b.set_range(byte_range(at, len));
    hit.blocks.push_back(b);
    ids.push_back(hex_encode_lower(id.data(), id.size()));
  }
  finder_.hits[gcid] = hit;
  const uint16_t port = start_server();
  int fd = connect_loopback(port);
  // Gives false for a failed exchange as well as for bytes whose signature differs from the id
  // asked for, and fills *block only after the check has passed.
  auto fetch = [&](size_t i, std::string* block) {
    if (!send_all(fd, get("chunkcid", query(gcid) + "&chunkcid=" + ids[i])))
      return false;
    reply got;
    if (!read_reply(fd, &got))
      return false;
    const std::string id =
        compute_block_signature(got.body.data(), got.body.size(), nullptr);
    if (hex_encode_lower(id.data(), id.size()) != ids[i])
      return false;
    *block = got.body;
    return true;
  };
  std::string assembled;
  for (size_t i = 0; i < ids.size(); ++i) {
    std::string block;
    ASSERT_TRUE(fetch(i, &block)) << i;
    assembled += block;
  }
  EXPECT_TRUE(assembled == content_);

  // The file changes under the cache: the block comes, but is refused.
  {
    // Opened for reading and writing so that the file is changed in place; an output stream alone
    // would empty it.
    std::fstream f(dir_ / "big.bin",
                   std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(kBlock + 5));
    // Flipping one bit guarantees a different value. Offset 4194309 lies in the second block, so
    // the first still matches its id.
    f.put(static_cast<char>(content_[kBlock + 5] ^ 1));
  }
  std::string block;
  EXPECT_FALSE(fetch(1, &block));
  EXPECT_TRUE(block.empty());
  std::string first;
  // Also shows that the connection outlived the refusal, which is the client's own decision: the
  // server did send the changed block.
  EXPECT_TRUE(fetch(0, &first));
  ::close(fd);
}

TEST_F(HttpServerTest, ARequestThatIsNotAGetClosesTheConnection) {
  enable_serving();
  const uint16_t port = start_server();
  int fd = connect_loopback(port);
  ASSERT_TRUE(
      send_all(fd, "POST /gcid2?" + query(gcid_small_) + " HTTP/1.1\r\n\r\n"));
  size_t bytes = 0;
  EXPECT_TRUE(closed_by_peer(fd, &bytes));
  // Closed without a single byte in reply, unlike a refused GET, which leaves the connection open
  // for the next request.
  EXPECT_EQ(bytes, 0u);
  ::close(fd);
}

TEST_F(HttpServerTest, APipelinedRequestClosesTheConnection) {
  enable_serving();
  // Larger than what loopback buffers hold, so the reply is still going out
  // when the second request arrives (the client reads nothing meanwhile).
  const uint64_t size = 64ull << 20;
  const auto path = dir_ / "huge.bin";
  {
    int f = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(f, 0);
    // Gives the file its 67108864 bytes without writing them; the unwritten part reads as zeros.
    ASSERT_EQ(::ftruncate(f, static_cast<off_t>(size)), 0);
    ::close(f);
  }
  add_hit(hex_of(0x09), path, size, false);
  const uint16_t port = start_server();
  int fd = connect_loopback(port);
  const std::string q = get("gcid2", query(hex_of(0x09)));
  ASSERT_TRUE(send_all(fd, q));
  // The header has come: the reply is under way.
  char first[17] = {};
  ASSERT_TRUE(readable(fd));
  // The status line is 17 bytes with its line end, and MSG_WAITALL holds the call until all of
  // them are there.
  ASSERT_EQ(::recv(fd, first, 17, MSG_WAITALL), 17);
  EXPECT_EQ(std::string(first, 17), "HTTP/1.1 200 OK\r\n");
  ASSERT_TRUE(send_all(fd, q));
  // Starts from the 17 bytes already taken, so the total covers all that was received; less than
  // the file's size means the reply was broken off.
  size_t bytes = 17;
  EXPECT_TRUE(closed_by_peer(fd, &bytes));
  EXPECT_LT(bytes, size);
  ::close(fd);
}

TEST_F(HttpServerTest, TheSweepDropsConnectionsIdleOrSilentForNinetySeconds) {
  enable_serving();
  const uint16_t port = start_server();
  int fd = connect_loopback(port);
  ASSERT_TRUE(send_all(fd, get("gcid2", query(gcid_small_))));
  reply got;
  ASSERT_TRUE(read_reply(fd, &got));
  EXPECT_EQ(handlers(), 1u);
  // A second connection that never sends its first request.
  int silent = connect_loopback(port);
  // The accept happens on the frame thread, so the connection must be registered before the clock
  // moves, or its ninety seconds would start later.
  ASSERT_TRUE(test_kit::eventually([&] {
    size_t n = 0;
    on_frame([&] {
      n = http_server::GetInstance()->connections()->waiting_count();
    });
    return n == 1;
  }));
  // One millisecond short of the limit, the served connection stays; the next millisecond makes it
  // 90000 and the sweep drops it.
  clock_.advance(89999);
  on_frame([&] { http_server::GetInstance()->connections()->sweep(); });
  EXPECT_EQ(handlers(), 1u);
  clock_.advance(1);
  on_frame([&] { http_server::GetInstance()->connections()->sweep(); });
  EXPECT_EQ(handlers(), 0u);
  EXPECT_TRUE(closed_by_peer(fd));
  EXPECT_TRUE(closed_by_peer(silent));
  size_t waiting = 1;
  on_frame([&] {
    waiting = http_server::GetInstance()->connections()->waiting_count();
  });
  EXPECT_EQ(waiting, 0u);
  ::close(fd);
  ::close(silent);
}

TEST_F(HttpServerTest, ABusyPortMovesTheListenToTheNextOne) {
  enable_serving();
  // A port of our own, held on every address as the server would bind it.
  int busy = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  socklen_t len = sizeof(a);
  // With port and address left zero, the system picks a free port on all addresses; getsockname()
  // below then tells which.
  ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  ASSERT_EQ(::listen(busy, 1), 0);
  ASSERT_EQ(::getsockname(busy, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const uint16_t taken = ntohs(a.sin_port);
  // The listen does not go beyond 65535, so there has to be a port left above the taken one.
  ASSERT_LT(taken, 65535);
  const uint16_t port = start_server(taken);
  // Not compared with taken + 1, because that port may be in use as well and the listen would move
  // on again.
  EXPECT_GT(port, taken);
  int fd = connect_loopback(port);
  ASSERT_TRUE(send_all(fd, get("gcid2", query(gcid_small_))));
  reply got;
  EXPECT_TRUE(read_reply(fd, &got));
  ::close(fd);
  ::close(busy);
}

TEST_F(HttpServerTest, TooManyConnectionsAreClosedAtOnce) {
  enable_serving();
  const uint16_t port = start_server();
  std::vector<int> fds;
  for (size_t i = 0; i < data_handler_manager::kMaxConnections; ++i) {
    fds.push_back(connect_loopback(port));
    ASSERT_GE(fds.back(), 0);
  }
  // All places must be taken on the server's side before the extra connection is made, so that it
  // is the one beyond the limit.
  ASSERT_TRUE(test_kit::eventually([&] {
    size_t n = 0;
    on_frame([&] {
      n = http_server::GetInstance()->connections()->waiting_count();
    });
    return n == data_handler_manager::kMaxConnections;
  }));
  int extra = connect_loopback(port);
  // Connecting still succeeds, because the system completes the handshake before the server
  // accepts; the limit shows as a close afterwards.
  ASSERT_GE(extra, 0);
  EXPECT_TRUE(closed_by_peer(extra));
  ::close(extra);
  // Those already held are still served.
  ASSERT_TRUE(send_all(fds[0], get("gcid2", query(gcid_small_))));
  reply got;
  EXPECT_TRUE(read_reply(fds[0], &got));
  for (int fd : fds)
    ::close(fd);
}

}  // namespace
}  // namespace engine
