// The test cloud run as a program, looked at from plain client sockets: its
// listeners, its control API, every fault action and its state across
// restarts.

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/config/service_ini.h"
#include "tests/cloud_server/json_text.h"
#include "tests/cloud_server/testing/test_cloud.h"
#include "tests/kit/eventually.h"

namespace {

using cloud_testing::http_exchange;
using cloud_testing::http_reply;
using cloud_testing::raw_socket;
using cloud_testing::read_end;
using cloud_testing::request_text;
using cloud_testing::test_cloud;
using json = nlohmann::json;

constexpr int kWaitMs = test_kit::kWaitMs;

// Bytes 0..n-1 with every value, so that a cut or a flip shows where it is.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  return s;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Ends this side's sending (the peer reads the end of the stream) and
// appends what the server sends until it closes in turn.
cloud_testing::read_result close_and_read_rest(raw_socket& s,
                                               std::string& out) {
  if (::shutdown(s.fd(), SHUT_WR) != 0) {
    ADD_FAILURE() << "shutdown: " << errno;
    return {read_end::error, errno, 0};
  }
  return s.read_to_end(out, kWaitMs);
}

class CloudServer : public ::testing::Test {
 protected:
  // One server for the suite; a failed start fails every test (a fatal
  // failure in SetUpTestSuite would only mark them skipped).
  static void SetUpTestSuite() {
    cloud_ = new test_cloud();
    if (!cloud_->start())
      start_error_ = cloud_->last_error();
  }
  static void TearDownTestSuite() {
    if (cloud_->running()) {
      EXPECT_TRUE(cloud_->stop()) << cloud_->last_error();
    }
    delete cloud_;
    cloud_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(cloud_->running()) << start_error_;
    ASSERT_TRUE(cloud_->reset());
  }

  json rules() {
    return read_json_text(cloud_->control("GET", "/ctl/rules").body);
  }

  // Sends a GET and returns everything the server sent until it closed.
  http_reply get(const std::string& target, uint16_t port = 0) {
    http_reply r;
    http_exchange(port ? port : cloud_->http_port(), "GET", target, r);
    return r;
  }

  static test_cloud* cloud_;
  static std::string start_error_;
};

test_cloud* CloudServer::cloud_ = nullptr;
std::string CloudServer::start_error_;

TEST_F(CloudServer, ConnectivityAnswersAndIsLogged) {
  http_reply r = get("/");
  ASSERT_EQ(r.status, 200) << r.raw;
  ASSERT_NE(r.header("Content-Length"), nullptr);
  EXPECT_EQ(*r.header("Content-Length"), std::to_string(r.body.size()));
  EXPECT_FALSE(r.body.empty());
  EXPECT_EQ(r.end.end, read_end::eof);

  EXPECT_EQ(get("/no/such/thing").status, 404);
  http_reply bad;
  ASSERT_TRUE(http_exchange(cloud_->http_port(), "POST", "/dl/x", bad, "b"));
  EXPECT_EQ(bad.status, 405);

  json log = read_json_text(cloud_->control("GET", "/ctl/log").body);
  ASSERT_EQ(log["entries"].size(), 3u);
  const json& first = log["entries"][0];
  EXPECT_EQ(first["listener"], "http");
  EXPECT_EQ(first["method"], "GET");
  EXPECT_EQ(first["target"], "/");
  EXPECT_EQ(first["status"], 200);
  EXPECT_EQ(first["headers"][0], json::array({"Host", "127.0.0.1"}));
  json later = read_json_text(cloud_->control("GET", "/ctl/log?since=2").body);
  ASSERT_EQ(later["entries"].size(), 1u);
  EXPECT_EQ(later["entries"][0]["target"], "/dl/x");
}

// Each record tells when the request had been read whole (before the
// service handled it) apart from when it was handled and when its answer
// ended: a request whose last bytes come later is read whole no sooner
// than they were sent.
TEST_F(CloudServer, TheLogTellsWhenARequestWasReadWhole) {
  const std::string text =
      "POST /dl/late HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4\r\n"
      "Connection: close\r\n\r\nbody";
  raw_socket s = raw_socket::connect_loopback(cloud_->http_port());
  ASSERT_TRUE(s.send_all(text.substr(0, text.size() - 2)));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const int64_t last_sent =
      std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::system_clock::now().time_since_epoch())
          .count();
  ASSERT_TRUE(s.send_all(text.substr(text.size() - 2)));
  std::string answer;
  s.read_to_end(answer, kWaitMs);
  ASSERT_EQ(answer.rfind("HTTP/1.1 405", 0), 0u) << answer;
  s.close();

  // The answer's end is logged once it was sent, which may come after the
  // client saw the connection close.
  json e;
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  for (;;) {
    json log = read_json_text(cloud_->control("GET", "/ctl/log").body);
    ASSERT_EQ(log["entries"].size(), 1u);
    e = log["entries"][0];
    if (e.contains("ended_ms") || std::chrono::steady_clock::now() > give_up)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(e.contains("read_ms") && e.contains("ended_ms")) << e.dump();
  const int64_t read = e["read_ms"], handled = e["time_ms"],
                ended = e["ended_ms"];
  EXPECT_GE(read, last_sent);
  EXPECT_LE(read, handled);
  EXPECT_LE(handled, ended);
}

TEST_F(CloudServer, MalformedRequestsGet400) {
  raw_socket s = raw_socket::connect_loopback(cloud_->http_port());
  ASSERT_TRUE(s.send_all("GET nopath HTTP/1.1\r\n\r\n"));
  std::string raw;
  s.read_to_end(raw, kWaitMs);
  EXPECT_EQ(raw.rfind("HTTP/1.1 400 ", 0), 0u) << raw;
}

TEST_F(CloudServer, StaticFilesServeByteRanges) {
  const std::string data = pattern(1000);
  ASSERT_TRUE(cloud_->put_content("dl/sub/file one.bin", data));
  struct {
    const char* range;  // null: no Range header
    int status;
    const char* content_range;
    size_t first, size;
  } cases[] = {
      {nullptr, 200, nullptr, 0, 1000},
      {"bytes=0-99", 206, "bytes 0-99/1000", 0, 100},
      {"bytes=-10", 206, "bytes 990-999/1000", 990, 10},
      {"bytes=900-", 206, "bytes 900-999/1000", 900, 100},
      {"bytes=990-5000", 206, "bytes 990-999/1000", 990, 10},
      {"bytes=1000-", 416, "bytes */1000", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range ? c.range : "(whole)");
    cloud_testing::header_list headers;
    if (c.range)
      headers.emplace_back("Range", c.range);
    http_reply r;
    ASSERT_TRUE(http_exchange(cloud_->http_port(), "GET",
                              "/dl/sub/file%20one.bin", r, {}, headers));
    ASSERT_EQ(r.status, c.status) << r.raw.substr(0, 200);
    if (c.content_range) {
      ASSERT_NE(r.header("Content-Range"), nullptr);
      EXPECT_EQ(*r.header("Content-Range"), c.content_range);
    } else {
      EXPECT_EQ(r.header("Content-Range"), nullptr);
    }
    EXPECT_EQ(*r.header("Content-Length"), std::to_string(c.size));
    EXPECT_EQ(r.body, data.substr(c.first, c.size));
  }
  EXPECT_EQ(get("/dl/missing.bin").status, 404);
  EXPECT_EQ(get("/dl/sub/../sub/file%20one.bin").status, 404);
  EXPECT_EQ(get("/dl/%2E%2E/cloud.db").status, 404);
}

// Links planted under content/dl lead nowhere: only regular files reached
// without a link are served, so nothing outside (the CA key) leaks.
TEST_F(CloudServer, DownloadsServeNoLinkedFile) {
  ASSERT_TRUE(cloud_->put_content("dl/real.bin", "inside"));
  const std::string dl = cloud_->data_dir() + "/content/dl";
  const std::string key = cloud_->data_dir() + "/tls/ca.key";
  ASSERT_FALSE(read_file(key).empty());
  ASSERT_EQ(0, ::symlink(key.c_str(), (dl + "/key.pem").c_str()));
  ASSERT_EQ(0, ::symlink("../../tls", (dl + "/tls").c_str()));
  ASSERT_EQ(0, ::symlink("real.bin", (dl + "/alias.bin").c_str()));
  struct {
    const char* target;
    int status;
  } cases[] = {
      {"/dl/real.bin", 200},
      {"/dl/key.pem", 404},
      {"/dl/tls/ca.key", 404},
      {"/dl/alias.bin", 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    http_reply r = get(c.target);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 200)
      EXPECT_EQ(r.body, "inside");
    else
      EXPECT_EQ(r.body.find("PRIVATE KEY"), std::string::npos);
  }
}

// Every folder of the data folder and the database files are the owner's
// alone, the content folder included after a reset made it anew.
TEST_F(CloudServer, DataFolderIsTheOwnersAlone) {
  ASSERT_TRUE(cloud_->put_content("dl/sub/x.bin", "x"));
  const std::string dir = cloud_->data_dir();
  for (const char* folder :
       {"", "/log", "/tls", "/content", "/content/dl", "/content/dl/sub"}) {
    SCOPED_TRACE(folder);
    struct stat st;
    ASSERT_EQ(0, ::lstat((dir + folder).c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }
  int databases = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("cloud.db", 0) != 0 && name.rfind("storage.db", 0) != 0)
      continue;
    SCOPED_TRACE(e.path().string());
    ++databases;
    struct stat st;
    ASSERT_EQ(0, ::lstat(e.path().c_str(), &st));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
  EXPECT_GE(databases, 1);
}

// Each fault that changes what a plain GET receives, checked on the bytes.
TEST_F(CloudServer, FaultActionsShapeTheWire) {
  const std::string data = pattern(300);
  ASSERT_TRUE(cloud_->put_content("dl/f.bin", data));
  const std::string head_of_200 = "HTTP/1.1 200 OK\r\n";
  struct {
    const char* rule;
    std::function<void(const http_reply&)> check;
  } cases[] = {
      {R"({"action":"status","http":503,"body":"busy"})",
       [](const http_reply& r) {
         EXPECT_EQ(r.status, 503);
         EXPECT_EQ(r.body, "busy");
         EXPECT_EQ(*r.header("Content-Length"), "4");
       }},
      {R"({"action":"close","when":"before_headers"})",
       [](const http_reply& r) {
         EXPECT_EQ(r.raw, "");
         EXPECT_EQ(r.end.end, read_end::eof);
       }},
      {R"({"action":"close","when":"after_headers"})",
       [](const http_reply& r) {
         EXPECT_EQ(r.status, 200);
         EXPECT_EQ(*r.header("Content-Length"), "300");
         EXPECT_EQ(r.body, "");
         EXPECT_EQ(r.end.end, read_end::eof);
       }},
      {R"({"action":"close","when":"after_bytes:17"})",
       [&](const http_reply& r) {
         EXPECT_EQ(*r.header("Content-Length"), "300");
         EXPECT_EQ(r.body, data.substr(0, 17));
         EXPECT_EQ(r.end.end, read_end::eof);
       }},
      {R"({"action":"bad_length","delta":10})",
       [&](const http_reply& r) {
         EXPECT_EQ(*r.header("Content-Length"), "310");
         EXPECT_EQ(r.body, data);
         EXPECT_EQ(r.end.end, read_end::eof);
       }},
      {R"({"action":"bad_length","delta":-3})",
       [&](const http_reply& r) {
         EXPECT_EQ(*r.header("Content-Length"), "297");
         EXPECT_EQ(r.body, data);
       }},
      {R"({"action":"bad_length","missing":true})",
       [&](const http_reply& r) {
         EXPECT_EQ(r.header("Content-Length"), nullptr);
         EXPECT_EQ(r.header("Transfer-Encoding"), nullptr);
         EXPECT_EQ(r.body, data);
         EXPECT_EQ(r.end.end, read_end::eof);
       }},
      {R"({"action":"chunked","chunk_size":128})",
       [&](const http_reply& r) {
         EXPECT_EQ(r.header("Content-Length"), nullptr);
         ASSERT_NE(r.header("Transfer-Encoding"), nullptr);
         EXPECT_EQ(*r.header("Transfer-Encoding"), "chunked");
         EXPECT_EQ(r.body, "80\r\n" + data.substr(0, 128) + "\r\n80\r\n" +
                               data.substr(128, 128) + "\r\n2c\r\n" +
                               data.substr(256) + "\r\n0\r\n\r\n");
       }},
      {R"({"action":"corrupt","offsets":[0,299,5000]})",
       [&](const http_reply& r) {
         std::string want = data;
         want[0] = static_cast<char>(want[0] ^ 0xFF);
         want[299] = static_cast<char>(want[299] ^ 0xFF);
         EXPECT_EQ(*r.header("Content-Length"), "300");
         EXPECT_EQ(r.body, want);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    ASSERT_TRUE(cloud_->clear_rules());
    ASSERT_NE(cloud_->add_rule(c.rule), 0) << cloud_->last_error();
    c.check(get("/dl/f.bin"));
    // The rule applied once (times defaults to 1): the next request is plain.
    http_reply after = get("/dl/f.bin");
    EXPECT_EQ(after.status, 200);
    EXPECT_EQ(after.body, data);
    EXPECT_EQ(rules()["rules"][0]["applied"], 1);
  }
}

// Takes one reply framed by its Content-Length off the front of `pending`,
// reading from `s` as needed; false when the stream ended first.
bool read_one_reply(raw_socket& s, std::string& pending, http_reply& out) {
  size_t head_end;
  while ((head_end = pending.find("\r\n\r\n")) == std::string::npos) {
    if (s.read_at_least(pending, pending.size() + 1, kWaitMs).end !=
        read_end::open)
      return false;
  }
  if (!cloud_testing::split_reply(pending.substr(0, head_end + 4), out) ||
      !out.header("Content-Length"))
    return false;
  const size_t want = head_end + 4 + std::stoul(*out.header("Content-Length"));
  if (pending.size() < want &&
      s.read_at_least(pending, want, kWaitMs).end != read_end::open)
    return false;
  const bool ok = cloud_testing::split_reply(pending.substr(0, want), out);
  pending.erase(0, want);
  return ok;
}

// A client that asks to keep its connection gets further requests answered
// on it, until it asks to close or a fault rule touches an exchange.
TEST_F(CloudServer, KeptConnectionsCarryRequestsUntilCloseOrAFault) {
  const std::string data = pattern(300);
  ASSERT_TRUE(cloud_->put_content("dl/k.bin", data));
  const std::string keep =
      "GET /dl/k.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Connection: Keep-Alive\r\n\r\n";
  const std::string plain = "GET /dl/k.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  struct step {
    const char* name;
    std::string request;
    const char* rule;  // null: none
    const char* connection;  // the answer's "Connection"
  };
  const step steps[] = {
      {"asks to keep", keep, nullptr, "keep-alive"},
      {"asks again on the same connection", keep, nullptr, "keep-alive"},
      {"two requests in one write", keep + keep, nullptr, "keep-alive"},
      {"faulted exchange", keep,
       R"({"match":{"path":"/dl/k.bin"},"action":"delay","ms":1})", "close"},
      {"does not ask", plain, nullptr, "close"},
      {"asks to close", request_text("GET", "/dl/k.bin"), nullptr, "close"},
  };
  raw_socket s;
  std::string pending;
  for (const step& st : steps) {
    SCOPED_TRACE(st.name);
    if (!s.valid())
      s = raw_socket::connect_loopback(cloud_->http_port());
    ASSERT_TRUE(s.valid());
    if (st.rule) {
      ASSERT_NE(cloud_->add_rule(st.rule), 0) << cloud_->last_error();
    }
    ASSERT_TRUE(s.send_all(st.request));
    const size_t replies = st.request == keep + keep ? 2 : 1;
    for (size_t i = 0; i < replies; ++i) {
      http_reply r;
      ASSERT_TRUE(read_one_reply(s, pending, r));
      EXPECT_EQ(r.status, 200);
      EXPECT_EQ(r.body, data);
      ASSERT_NE(r.header("Connection"), nullptr);
      EXPECT_EQ(*r.header("Connection"), st.connection);
    }
    if (std::string(st.connection) == "close") {
      std::string rest;
      EXPECT_EQ(pending, "");
      EXPECT_EQ(close_and_read_rest(s, rest).end, read_end::eof);
      EXPECT_EQ(rest, "");
      s.close();
    }
  }
  // The log numbers the connections: the five requests of the kept one
  // share a number, each later connection has a higher one.
  std::vector<uint64_t> numbers;
  const json log = read_json_text(cloud_->control("GET", "/ctl/log").body);
  for (const auto& e : log["entries"]) {
    if (e["target"] == "/dl/k.bin")
      numbers.push_back(e["connection"].get<uint64_t>());
  }
  ASSERT_EQ(numbers.size(), 7u);
  for (size_t i = 1; i < 5; ++i)
    EXPECT_EQ(numbers[i], numbers[0]);
  EXPECT_GT(numbers[0], 0u);
  EXPECT_GT(numbers[5], numbers[4]);
  EXPECT_GT(numbers[6], numbers[5]);
}

TEST_F(CloudServer, DelayHoldsTheAnswerWhileOthersAreServed) {
  ASSERT_NE(
      cloud_->add_rule(
          R"({"match":{"path":"/","query":"slow=1"},"action":"delay","ms":600000})"),
      0);
  raw_socket held = raw_socket::connect_loopback(cloud_->http_port());
  ASSERT_TRUE(held.send_all(request_text("GET", "/?slow=1")));
  ASSERT_TRUE(cloud_->wait_for_log("/?slow=1"));
  // Served after the held request was read, answered before it.
  EXPECT_EQ(get("/").status, 200);
  EXPECT_TRUE(held.quiet_for(0));
  held.close();

  // A short delay ends in the full answer, no sooner than asked.
  ASSERT_NE(
      cloud_->add_rule(R"({"match":{"path":"/"},"action":"delay","ms":40})"),
      0);
  auto start = std::chrono::steady_clock::now();
  http_reply r = get("/");
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 200);
  EXPECT_GE(elapsed, std::chrono::milliseconds(40));
}

TEST_F(CloudServer, DropReadsTheRequestAndNeverAnswers) {
  ASSERT_NE(cloud_->add_rule(R"({"match":{"method":"GET"},"action":"drop"})"),
            0);
  raw_socket s = raw_socket::connect_loopback(cloud_->http_port());
  ASSERT_TRUE(s.send_all(request_text("GET", "/dropped")));
  ASSERT_TRUE(cloud_->wait_for_log("/dropped"));
  // Held while another request is served: no byte and no end of stream.
  EXPECT_EQ(get("/").status, 200);
  EXPECT_TRUE(s.quiet_for(0));
  // The hold lasts until this side closes; the server then ends the
  // connection, having sent nothing at all.
  std::string raw;
  EXPECT_EQ(close_and_read_rest(s, raw).end, read_end::eof);
  EXPECT_EQ(raw, "");
  json log = read_json_text(cloud_->control("GET", "/ctl/log").body);
  EXPECT_EQ(log["entries"][0]["fault"], "drop");
  EXPECT_EQ(log["entries"][0]["status"], 0);
}

TEST_F(CloudServer, StallSendsPartThenKeepsTheConnectionOpen) {
  const std::string data = pattern(200);
  ASSERT_TRUE(cloud_->put_content("dl/s.bin", data));
  ASSERT_NE(cloud_->add_rule(R"({"action":"stall","after_bytes":50})"), 0);
  raw_socket s = raw_socket::connect_loopback(cloud_->http_port());
  ASSERT_TRUE(s.send_all(request_text("GET", "/dl/s.bin")));
  std::string raw;
  // Read up to the end of the head plus 50 body bytes.
  while (raw.find("\r\n\r\n") == std::string::npos) {
    ASSERT_EQ(s.read_at_least(raw, raw.size() + 1, kWaitMs).end,
              read_end::open);
  }
  size_t body_at = raw.find("\r\n\r\n") + 4;
  ASSERT_EQ(s.read_at_least(raw, body_at + 50, kWaitMs).end, read_end::open);
  EXPECT_NE(raw.find("Content-Length: 200\r\n"), std::string::npos);
  // Held while another request is served: neither more bytes nor a close.
  EXPECT_EQ(get("/").status, 200);
  EXPECT_TRUE(s.quiet_for(0));
  // The hold lasts until this side closes: the server then ends the
  // connection with no byte past the fifty.
  EXPECT_EQ(close_and_read_rest(s, raw).end, read_end::eof);
  EXPECT_EQ(raw.substr(body_at), data.substr(0, 50));
}

TEST_F(CloudServer, ThrottlePacesTheBody) {
  const std::string data = pattern(300);
  ASSERT_TRUE(cloud_->put_content("dl/t.bin", data));
  // 3000 bytes/s in slices of 60 bytes: the last slice is due 80 ms in.
  ASSERT_NE(cloud_->add_rule(R"({"action":"throttle","bytes_per_s":3000})"), 0);
  raw_socket s = raw_socket::connect_loopback(cloud_->http_port());
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(s.send_all(request_text("GET", "/dl/t.bin")));
  std::string raw;
  auto end = s.read_to_end(raw, kWaitMs);
  auto elapsed = std::chrono::steady_clock::now() - start;
  http_reply r;
  ASSERT_TRUE(cloud_testing::split_reply(raw, r));
  EXPECT_EQ(end.end, read_end::eof);
  EXPECT_EQ(r.body, data);
  EXPECT_GE(elapsed, std::chrono::milliseconds(80));
}

// A figure of /proc/<pid>/status ("VmHWM:  1234 kB") in bytes, or 0.
uint64_t status_bytes(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0)
      return std::stoull(line.substr(field.size() + 1)) * 1024;
  }
  return 0;
}

// How far a process's resident memory rose above where it stood when the
// watch began: the kernel's peak ("VmHWM") is set back to the resident size
// then, so memory freed earlier cannot hide a later rise.
class peak_watch {
 public:
  explicit peak_watch(pid_t pid) : pid_(pid) {
    std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
    clear << "5";
    clear.flush();
    reset_ = static_cast<bool>(clear);
    resident_ = status_bytes(pid, "VmRSS");
  }
  bool ok() const { return reset_ && resident_ > 0; }
  uint64_t growth() const {
    const uint64_t peak = status_bytes(pid_, "VmHWM");
    return peak > resident_ ? peak - resident_ : 0;
  }

 private:
  pid_t pid_;
  bool reset_ = false;
  uint64_t resident_ = 0;
};

// POSTs `data` framed in chunks of `chunk` bytes, sent as the server reads
// them, and reads the answer.
http_reply post_chunked(uint16_t port,
                        const std::string& target,
                        const std::string& data,
                        size_t chunk,
                        int timeout_ms) {
  http_reply r;
  raw_socket s = raw_socket::connect_loopback(port);
  if (!s.valid() ||
      !s.send_all(
          request_text("POST", target, {}, {{"Transfer-Encoding", "chunked"}})))
    return r;
  for (size_t at = 0; at < data.size(); at += chunk) {
    const std::string_view piece = std::string_view(data).substr(at, chunk);
    char size_line[32];
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
    if (!s.send_all(size_line) || !s.send_all(piece) || !s.send_all("\r\n"))
      return r;
  }
  if (!s.send_all("0\r\n\r\n"))
    return r;
  std::string raw;
  r.end = s.read_to_end(raw, timeout_ms);
  cloud_testing::split_reply(raw, r);
  return r;
}

// Bodies far larger than the server may hold pass through its data folder:
// stored and served whole, a byte range and a fault rule applied to them,
// framed by a length or in chunks, while in each step its peak memory grows
// by much less than one body. A server of its own, so that no other test's
// requests add to its memory.
TEST(CloudServerLargeBodies, StreamThroughTheDataFolderInBoundedMemory) {
  test_cloud cloud;
  ASSERT_TRUE(cloud.start()) << cloud.last_error();
  constexpr uint64_t kBody = (72ull << 20) + 5;  // a short last block
  constexpr uint64_t kMostGrowth = 32ull << 20;  // with sanitizers
  const std::string data = pattern(kBody);
  constexpr int kBigWaitMs = 120000;
  std::optional<peak_watch> watch;
  auto watch_step = [&] {
    watch.emplace(cloud.pid());
    ASSERT_TRUE(watch->ok());
  };
  auto check_step = [&](const char* step) {
    EXPECT_LT(watch->growth(), kMostGrowth) << step;
  };
  watch_step();

  http_reply put;
  http_exchange(cloud.control_port(), "POST", "/ctl/content?file=dl/big.bin",
                put, data, {}, kBigWaitMs);
  ASSERT_EQ(put.status, 200) << put.body;
  EXPECT_EQ(read_json_text(put.body)["size"], kBody);

  struct {
    const char* rule;  // empty: none
    cloud_testing::header_list headers;
    int status;
    uint64_t first, length;
    uint64_t flipped;  // a corrupted offset, or kBody
  } cases[] = {
      {"", {}, 200, 0, kBody, kBody},
      {"", {{"Range", "bytes=50000000-50000099"}}, 206, 50000000, 100, kBody},
      {R"({"action":"corrupt","offsets":[70000000]})",
       {},
       200,
       0,
       kBody,
       70000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    ASSERT_TRUE(cloud.clear_rules());
    if (*c.rule) {
      ASSERT_NE(cloud.add_rule(c.rule), 0) << cloud.last_error();
    }
    http_reply r;
    http_exchange(cloud.http_port(), "GET", "/dl/big.bin", r, {}, c.headers,
                  kBigWaitMs);
    EXPECT_EQ(r.status, c.status);
    std::string want = data.substr(c.first, c.length);
    if (c.flipped < kBody)
      want[c.flipped] = static_cast<char>(want[c.flipped] ^ 0xFF);
    EXPECT_EQ(r.body.size(), want.size());
    EXPECT_TRUE(r.body == want);
  }
  ASSERT_TRUE(cloud.clear_rules());
  check_step("a file stored and served");

  // Stored by the storage service a block at a time and read back from its
  // block files.
  watch_step();
  http_reply stored;
  http_exchange(cloud.control_port(), "POST", "/ctl/storage/put?name=big.bin",
                stored, data, {}, kBigWaitMs);
  ASSERT_EQ(stored.status, 200) << stored.body;
  const json object = read_json_text(stored.body);
  http_reply info = cloud.control(
      "GET", "/ctl/storage/object?id=" + object["id"].get<std::string>());
  EXPECT_EQ(read_json_text(info.body)["size"], kBody);
  EXPECT_EQ(read_json_text(info.body)["number"], 19);
  http_reply back;
  http_exchange(cloud.control_port(), "GET",
                "/ctl/storage/content?id=" + object["id"].get<std::string>(),
                back, {}, {}, kBigWaitMs);
  EXPECT_EQ(back.status, 200);
  EXPECT_EQ(back.body.size(), kBody);
  EXPECT_TRUE(back.body == data);

  check_step("stored by the storage service and read back");

  // The same content framed in chunks streams as well, to a file and to the
  // storage service.
  watch_step();
  http_reply chunked =
      post_chunked(cloud.control_port(), "/ctl/content?file=dl/chunked.bin",
                   data, (1u << 20) + 1, kBigWaitMs);
  ASSERT_EQ(chunked.status, 200) << chunked.body;
  EXPECT_EQ(read_json_text(chunked.body)["size"], kBody);
  http_reply chunked_back;
  http_exchange(cloud.http_port(), "GET", "/dl/chunked.bin", chunked_back, {},
                {}, kBigWaitMs);
  EXPECT_EQ(chunked_back.status, 200);
  EXPECT_TRUE(chunked_back.body == data);
  check_step("a file stored in chunks and served");
  watch_step();
  http_reply chunked_stored =
      post_chunked(cloud.control_port(), "/ctl/storage/put?name=c.bin", data,
                   100000, kBigWaitMs);
  ASSERT_EQ(chunked_stored.status, 200) << chunked_stored.body;
  EXPECT_EQ(read_json_text(chunked_stored.body)["md5"], object["md5"]);
  EXPECT_EQ(read_json_text(chunked_stored.body)["gcid"], object["gcid"]);

  check_step("stored in chunks by the storage service");

  // A large body for a route that reads it whole still reaches it whole.
  http_reply rule;
  http_exchange(
      cloud.control_port(), "POST", "/ctl/rules", rule,
      R"({"match":{"path":"/none"},"action":"close","when":"before_headers"})" +
          std::string(9u << 20, ' '),
      {}, kBigWaitMs);
  EXPECT_EQ(rule.status, 200) << rule.body;
  rule = post_chunked(
      cloud.control_port(), "/ctl/rules",
      R"({"match":{"path":"/none"},"action":"close","when":"before_headers"})" +
          std::string(9u << 20, ' '),
      4096, kBigWaitMs);
  EXPECT_EQ(rule.status, 200) << rule.body;
  EXPECT_TRUE(cloud.stop()) << cloud.last_error();
}

TEST_F(CloudServer, ResetSendsRstAtAcceptOrMidBody) {
  ASSERT_TRUE(cloud_->put_content("dl/r.bin", pattern(5000)));
  ASSERT_NE(
      cloud_->add_rule(
          R"({"match":{"listener":"http"},"action":"reset","when":"accept"})"),
      0);
  {
    // Nothing is sent: a send racing the reset would take its error.
    raw_socket s = raw_socket::connect_loopback(cloud_->http_port());
    std::string raw;
    auto end = s.read_to_end(raw, kWaitMs);
    EXPECT_EQ(end.end, read_end::reset) << end.error;
    EXPECT_EQ(raw, "");
  }
  ASSERT_NE(cloud_->add_rule(R"({"action":"reset","when":"after_bytes:10"})"),
            0);
  {
    raw_socket s = raw_socket::connect_loopback(cloud_->http_port());
    ASSERT_TRUE(s.send_all(request_text("GET", "/dl/r.bin")));
    std::string raw;
    auto end = s.read_to_end(raw, kWaitMs);
    EXPECT_EQ(end.end, read_end::reset) << end.error;
    // What arrived before the reset is at most the head and ten bytes.
    size_t head = raw.find("\r\n\r\n");
    if (head != std::string::npos) {
      EXPECT_LE(raw.size() - head - 4, 10u);
    }
  }
  json r = rules();
  EXPECT_EQ(r["rules"][0]["applied"], 1);
  EXPECT_EQ(r["rules"][1]["applied"], 1);
}

// A TLS client that trusts only the test cloud's CA and checks the address.
struct tls_client {
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  raw_socket sock;
  ~tls_client() {
    SSL_free(ssl);
    SSL_CTX_free(ctx);
  }
  bool connect(uint16_t port, const std::string& ca_file) {
    ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_load_verify_locations(ctx, ca_file.c_str(), nullptr) != 1)
      return false;
    sock = raw_socket::connect_loopback(port);
    ssl = SSL_new(ctx);
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), "127.0.0.1");
    SSL_set_fd(ssl, sock.fd());
    bool ok = SSL_connect(ssl) == 1;
    ERR_clear_error();
    return ok;
  }
  std::string exchange(const std::string& request) {
    SSL_write(ssl, request.data(), static_cast<int>(request.size()));
    std::string out;
    char buf[4096];
    int n;
    while ((n = SSL_read(ssl, buf, sizeof buf)) > 0)
      out.append(buf, static_cast<size_t>(n));
    return out;
  }
};

TEST_F(CloudServer, HttpsIsVerifiedAgainstTheTestCaAndTlsFailAborts) {
  {
    tls_client c;
    ASSERT_TRUE(c.connect(cloud_->https_port(), cloud_->ca_file()));
    std::string raw = c.exchange(request_text("GET", "/"));
    EXPECT_EQ(raw.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << raw;
  }
  ASSERT_NE(cloud_->add_rule(R"({"action":"tls_fail"})"), 0);
  {
    // Plain HTTP is not touched by a TLS rule.
    EXPECT_EQ(get("/").status, 200);
    tls_client c;
    EXPECT_FALSE(c.connect(cloud_->https_port(), cloud_->ca_file()));
  }
  {
    tls_client c;
    EXPECT_TRUE(c.connect(cloud_->https_port(), cloud_->ca_file()));
  }
  json log = read_json_text(cloud_->control("GET", "/ctl/log").body);
  bool logged = false;
  for (const auto& e : log["entries"])
    logged |= e.value("fault", "") == "tls_fail" && e["listener"] == "https";
  EXPECT_TRUE(logged) << log.dump();
}

TEST_F(CloudServer, NotificationItemsAreServedOverTlsFromControl) {
  const std::string item = R"({"items":[{"type":"activity","id":7,
      "title":"T","body":"B","created_at":1,"sended_at":2,"expired_at":3,
      "h5_url":"h","img_url":"i"}]})";
  http_reply added = cloud_->control("POST", "/ctl/items", item);
  EXPECT_EQ(added.status, 200) << added.body;
  EXPECT_EQ(read_json_text(added.body)["count"], 1);
  EXPECT_EQ(cloud_->control("POST", "/ctl/items", R"({"items":[{"id":-1}]})")
                .status,
            400);
  const struct {
    std::string query;
    std::string body;
  } cases[] = {
      {"uid=5&type=activity&id=7",
       R"({"code":0,"data":{"body":"B","created_at":1,"expired_at":3,)"
       R"("h5_url":"h","id":7,"img_url":"i","sended_at":2,"title":"T",)"
       R"("type":"activity"}})"},
      {"uid=5&type=activity&id=8", R"({"code":10004})"},
      {"uid=5&type=other&id=7", R"({"code":10004})"},
      {"uid=&type=activity&id=7", R"({"code":10001})"},
  };
  for (const auto& c : cases) {
    tls_client t;
    ASSERT_TRUE(t.connect(cloud_->https_port(), cloud_->ca_file()));
    const std::string raw = t.exchange(
        request_text("GET", "/notifications/item.json?" + c.query));
    http_reply r;
    ASSERT_TRUE(cloud_testing::split_reply(raw, r)) << raw;
    EXPECT_EQ(r.status, 200) << c.query;
    EXPECT_EQ(r.body, c.body) << c.query;
  }
  EXPECT_EQ(get("/notifications/item.json?uid=5&type=activity&id=7").status,
            404);
}

TEST_F(CloudServer, RulesMatchListenerMethodPathAndQueryAndAreCounted) {
  ASSERT_NE(cloud_->add_rule(R"({"match":{"listener":"https","path":"/"},
                                 "action":"status","http":500,"times":0})"),
            0);
  ASSERT_NE(
      cloud_->add_rule(R"({"match":{"method":"POST","path_regex":"^/a/[0-9]+$",
                                 "query":"tok=x+y/z=="},"action":"status","http":501,
                                 "after":1,"times":2})"),
      0);
  struct {
    const char* method;
    const char* target;
    int status;
  } cases[] = {
      {"GET", "/", 200},                  // rule 1 is for https only
      {"POST", "/a/1?tok=x+y/z==", 404},  // rule 2 seen once, skipped ("after")
      {"POST", "/a/2?tok=x%2By%2Fz%3D%3D", 501},
      {"POST", "/a/3?tok=x%20y/z==", 404},  // a space is not a "+"
      {"GET", "/a/4?tok=x+y/z==", 404},
      {"POST", "/a/b?tok=x+y/z==", 404},
      {"POST", "/a/5?n=1&tok=x+y/z==", 501},
      {"POST", "/a/6?tok=x+y/z==", 404},  // used up
  };
  for (const auto& c : cases) {
    http_reply r;
    ASSERT_TRUE(http_exchange(cloud_->http_port(), c.method, c.target, r, "b"));
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
  }
  tls_client c;
  ASSERT_TRUE(c.connect(cloud_->https_port(), cloud_->ca_file()));
  EXPECT_EQ(c.exchange(request_text("GET", "/x")).rfind("HTTP/1.1 500 ", 0),
            0u);

  json r = rules();
  EXPECT_EQ(r["rules"][0]["seen"], 1);
  EXPECT_EQ(r["rules"][0]["applied"], 1);
  EXPECT_EQ(r["rules"][0]["active"], true);
  EXPECT_EQ(r["rules"][1]["seen"], 3);
  EXPECT_EQ(r["rules"][1]["applied"], 2);
  EXPECT_EQ(r["rules"][1]["active"], false);

  http_reply refused =
      cloud_->control("POST", "/ctl/rules", R"({"action":"nap"})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_TRUE(cloud_->clear_rules());
  EXPECT_EQ(rules()["rules"].size(), 0u);
}

TEST_F(CloudServer, AccountsSurviveRestartAndResetClearsThem) {
  http_reply seeded = cloud_->control(
      "POST", "/ctl/seed",
      R"({"accounts":[{"name":"alice","email":"a+1@x.cn","password":"p"},
                      {"name":"bob","total_space":1024}]})");
  ASSERT_EQ(seeded.status, 200) << seeded.body;
  json ids = read_json_text(seeded.body);
  EXPECT_EQ(ids["accounts"][0]["user_id"], 100001);
  EXPECT_EQ(ids["accounts"][1]["user_id"], 100002);
  EXPECT_EQ(
      cloud_->control("POST", "/ctl/seed", R"({"accounts":[{"name":"alice"}]})")
          .status,
      409);
  EXPECT_EQ(
      cloud_->control("POST", "/ctl/seed", R"({"accounts":[{"nick":"x"}]})")
          .status,
      400);

  const std::string ca_before = read_file(cloud_->ca_file());
  ASSERT_NE(ca_before.find("BEGIN CERTIFICATE"), std::string::npos);
  ASSERT_TRUE(cloud_->stop()) << cloud_->last_error();
  ASSERT_TRUE(cloud_->start()) << cloud_->last_error();

  json state = read_json_text(cloud_->control("GET", "/ctl/state").body);
  ASSERT_EQ(state["accounts"].size(), 2u);
  EXPECT_EQ(state["accounts"][0]["name"], "alice");
  EXPECT_EQ(state["accounts"][0]["email"], "a+1@x.cn");
  EXPECT_EQ(state["accounts"][1]["total_space"], 1024);
  // The CA is kept, so clients that trust it still do.
  EXPECT_EQ(read_file(cloud_->ca_file()), ca_before);
  tls_client c;
  EXPECT_TRUE(c.connect(cloud_->https_port(), cloud_->ca_file()));

  ASSERT_TRUE(cloud_->reset());
  state = read_json_text(cloud_->control("GET", "/ctl/state").body);
  EXPECT_EQ(state["accounts"].size(), 0u);
}

std::string md5_hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_md5(), nullptr);
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    out.push_back(digits[md[i] >> 4]);
    out.push_back(digits[md[i] & 15]);
  }
  return out;
}

// The storage service's envelope of one request on the http listener.
json storage_call(const test_cloud& cloud,
                  const std::string& method,
                  const std::string& target,
                  const std::string& body = {},
                  const cloud_testing::header_list& headers = {}) {
  http_reply r;
  http_exchange(cloud.http_port(), method, target, r, body, headers);
  EXPECT_EQ(r.status, 200) << target << " " << r.body;
  return read_json_text(r.body);
}

json upload_chunk(const test_cloud& cloud,
                  const std::string& token,
                  const std::string& file_id,
                  int sequence,
                  const std::string& data) {
  const std::string b = "--------0123456789abcdef0123456789abcdef";
  auto field = [&](const char* name, const std::string& value) {
    return "--" + b + "\r\nContent-Disposition: form-data; name=\"" + name +
           "\"\r\n\r\n" + value + "\r\n";
  };
  const std::string body =
      field("token", token) + field("fileId", file_id) +
      field("sequence", std::to_string(sequence)) + "--" + b +
      "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"f\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n" +
      data + "\r\n--" + b + "--\r\n";
  return storage_call(cloud, "POST", "/rest/1.0/file/chunk", body,
                      {{"Content-Type", "multipart/form-data; boundary=" + b}});
}

// A port of the server taken by another socket while it was down (its
// ports come from the kernel's ephemeral range, which every client shares)
// holds the start on the same ports back only until it is let go.
TEST(CloudServerRestart, AStartOnTheSamePortsWaitsForATakenPortToBeFree) {
  test_cloud cloud;
  ASSERT_TRUE(cloud.start()) << cloud.last_error();
  const uint16_t stat_port = cloud.stat_port();
  ASSERT_NE(stat_port, 0);
  ASSERT_TRUE(cloud.kill());

  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(stat_port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0)
      << errno;
  ASSERT_EQ(::listen(holder, 1), 0);
  std::thread let_go([holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ::close(holder);
  });
  const bool started = cloud.start_on_same_ports();
  let_go.join();
  ASSERT_TRUE(started) << cloud.last_error();
  EXPECT_EQ(cloud.stat_port(), stat_port);
}


// What the storage service keeps outlives a crash of the server: after a
// kill and a start on the same data folder and ports, the token it issued is
// still taken, content stored before is found by instant upload, a file
// whose upload was under way when it died takes its last block and is
// committed, and accounts, sessions and the cloud tree are as they were.
TEST(CloudServerRestart, StorageStateSurvivesAKill) {
  const char* bin = std::getenv("ZEMBRA_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  platform::set_service_ini_path(std::string(bin) + "/service.ini");
  const std::string key = platform::service_ini_value("app_keys", "kind2", "");
  const std::string secret =
      platform::service_ini_value("app_keys", "kind3", "");
  platform::set_service_ini_path(std::string());
  ASSERT_FALSE(key.empty());

  test_cloud cloud;
  ASSERT_TRUE(cloud.start()) << cloud.last_error();
  const std::string time = "1700000000";
  const json issued =
      storage_call(cloud, "GET",
                   "/rest/1.1/token?appKey=" + key + "&timestamp=" + time +
                       "&signature=" + md5_hex(key + time + secret));
  ASSERT_EQ(issued["code"], 0) << issued.dump();
  const std::string token = issued["data"]["token"];

  http_reply seeded = cloud.control("POST", "/ctl/storage/put?name=a.bin",
                                    "held before the crash");
  ASSERT_EQ(seeded.status, 200) << seeded.body;
  const json held = read_json_text(seeded.body);

  const std::string block(4u << 20, 'k');
  const json pending = storage_call(
      cloud, "GET",
      "/rest/1.0/file/transaction?token=" + token +
          "&size=" + std::to_string(block.size() + 3) + "&number=2&ext=bin");
  ASSERT_EQ(pending["code"], 0) << pending.dump();
  const std::string file_id = pending["data"]["id"];
  ASSERT_EQ(upload_chunk(cloud, token, file_id, 1, block)["code"], 0);

  // An account with a session and a file in its tree.
  ASSERT_EQ(
      cloud.control("POST", "/ctl/seed", R"({"accounts":[{"name":"carol"}]})")
          .status,
      200);
  ASSERT_EQ(
      cloud.control("POST", "/ctl/session", R"({"user_id":100001})").status,
      200);
  const std::string put_file =
      R"({"user_id":100001,"op":"put","path":"/a.bin","size":21,"gcid":")" +
      held["gcid"].get<std::string>() + "\"}";
  ASSERT_EQ(read_json_text(
                cloud.control("POST", "/ctl/tree", put_file).body)["result"],
            0);

  const uint16_t http_port = cloud.http_port();
  ASSERT_TRUE(cloud.kill());
  ASSERT_TRUE(cloud.start_on_same_ports()) << cloud.last_error();
  EXPECT_EQ(cloud.http_port(), http_port);

  const json found =
      storage_call(cloud, "POST", "/rest/1.2/file/head",
                   "token=" + token + "&json=[{\"gcid\":\"" +
                       held["gcid"].get<std::string>() + "\",\"md5\":\"" +
                       held["md5"].get<std::string>() + "\"}]",
                   {{"Content-Type", "application/x-www-form-urlencoded"}});
  ASSERT_EQ(found["code"], 0) << found.dump();
  ASSERT_EQ(found["data"].size(), 1u) << found.dump();
  EXPECT_EQ(found["data"][0]["id"], held["id"]);

  const json state = read_json_text(cloud.control("GET", "/ctl/state").body);
  EXPECT_EQ(state["accounts"].size(), 1u);
  EXPECT_EQ(state["credentials"]["session"], 1);
  const json tree =
      read_json_text(cloud.control("GET", "/ctl/tree?user_id=100001").body);
  bool listed = false;
  for (const json& entry : tree["entries"])
    listed = listed || (entry["path"] == "/a.bin" && entry["size"] == 21);
  EXPECT_TRUE(listed) << tree.dump();

  ASSERT_EQ(upload_chunk(cloud, token, file_id, 2, "end")["code"], 0);
  const json committed = storage_call(
      cloud, "POST",
      "/rest/1.0/file/transaction?token=" + token + "&fileId=" + file_id);
  ASSERT_EQ(committed["code"], 0) << committed.dump();
  EXPECT_EQ(committed["data"]["md5"], md5_hex(block + "end"));
  http_reply back = cloud.control("GET", "/ctl/storage/content?id=" + file_id);
  EXPECT_TRUE(back.body == block + "end");

  // A token the server never issued is still refused.
  EXPECT_EQ(
      storage_call(cloud, "POST",
                   "/rest/1.0/file/transaction?token=" + std::string(32, '0') +
                       "&fileId=" + file_id)["code"],
      4001);
  EXPECT_TRUE(cloud.stop()) << cloud.last_error();
}

// A batch of small files stores them in order and saves them together: a
// file that cannot be stored (its block file cannot be written) fails the
// batch, the files before it kept and those after it not stored; a batch
// that goes through answers each file, and a kill of the server keeps them.
TEST(CloudServerBatches, AFileThatCannotBeStoredFailsTheBatchAfterThoseBefore) {
  test_cloud cloud;
  ASSERT_TRUE(cloud.start()) << cloud.last_error();
  ASSERT_EQ(
      cloud.control("POST", "/ctl/seed", R"({"accounts":[{"name":"carol"}]})")
          .status,
      200);
  const std::string token = read_json_text(
      cloud.control("POST", "/ctl/storage_token", R"({"user_id":100001})")
          .body)["token"];
  // A small file's content id: the SHA-1 of the MD5 of its one piece.
  auto content_id = [](const std::string& data) {
    unsigned char md5[EVP_MAX_MD_SIZE], sha1[EVP_MAX_MD_SIZE];
    unsigned int n = 0, m = 0;
    EVP_Digest(data.data(), data.size(), md5, &n, EVP_md5(), nullptr);
    EVP_Digest(md5, n, sha1, &m, EVP_sha1(), nullptr);
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < m; ++i) {
      out.push_back(digits[sha1[i] >> 4]);
      out.push_back(digits[sha1[i] & 15]);
    }
    return out;
  };
  const std::string b = "--------batch0123456789abcdef";
  auto batch =
      [&](const std::vector<std::pair<std::string, std::string>>& files) {
        std::string body;
        for (size_t k = 0; k < files.size(); ++k) {
          body += "--" + b + "\r\nContent-Disposition: form-data; name=\"file" +
                  std::to_string(k) + "\"; filename=\"" + files[k].first +
                  "\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
                  files[k].second + "\r\n";
        }
        body += "--" + b + "--\r\n";
        http_reply r;
        http_exchange(cloud.http_port(), "POST",
                      "/rest/2.2/file?token=" + token, r, body,
                      {{"Content-Type", "multipart/form-data; boundary=" + b}});
        EXPECT_EQ(r.status, 200) << r.body;
        return r.body;
      };
  // How many stored objects instant upload finds with that content.
  auto found = [&](const std::string& data) {
    const json j = storage_call(
        cloud, "POST", "/rest/1.2/file/head",
        "token=" + token + "&json=[{\"gcid\":\"" + content_id(data) +
            "\",\"md5\":\"" + md5_hex(data) + "\"}]",
        {{"Content-Type", "application/x-www-form-urlencoded"}});
    return j["data"].size();
  };
  const std::string kept = "stored before", blocked = "cannot be kept",
                    after = "never reached";
  // A folder where the block file of `blocked` goes.
  const std::string id = content_id(blocked);
  const std::filesystem::path in_the_way =
      std::filesystem::path(cloud.data_dir()) / "blocks" / id.substr(0, 2) / id;
  std::filesystem::create_directories(in_the_way / "x");
  EXPECT_EQ(batch({{"a.bin", kept}, {"b.bin", blocked}, {"c.bin", after}}),
            R"({"code":400,"data":[],"msg":"refused"})");
  EXPECT_EQ(found(kept), 1u);
  EXPECT_EQ(found(blocked), 0u);
  EXPECT_EQ(found(after), 0u);
  EXPECT_EQ(batch({}), R"({"code":400,"data":[],"msg":"refused"})")
      << "a batch without files";

  std::filesystem::remove_all(in_the_way);
  const json stored =
      read_json_text(batch({{"b%20b.bin", blocked}, {"c.txt", after}}));
  ASSERT_EQ(stored["code"], 0) << stored.dump();
  ASSERT_EQ(stored["data"].size(), 2u) << stored.dump();
  EXPECT_EQ(stored["data"][0]["name"], "b b.bin");
  EXPECT_EQ(stored["data"][0]["ext"]["zembra"]["gcid"], id);
  EXPECT_EQ(stored["data"][0]["md5"], md5_hex(blocked));
  EXPECT_EQ(stored["data"][1]["type"], "txt");
  EXPECT_EQ(stored["data"][1]["size"], after.size());
  EXPECT_EQ(stored["data"][1]["chunkNumber"], 1);
  const std::string later_id = stored["data"][1]["id"];
  EXPECT_EQ(cloud.control("GET", "/ctl/storage/content?id=" + later_id).body,
            after);

  ASSERT_TRUE(cloud.kill());
  ASSERT_TRUE(cloud.start_on_same_ports()) << cloud.last_error();
  for (const std::string* data : {&kept, &blocked, &after})
    EXPECT_EQ(found(*data), 1u) << *data;
  EXPECT_TRUE(cloud.stop()) << cloud.last_error();
}

// The image endpoint takes the tokens the storage service issues, as the
// engine's thumbnail requests carry them.
TEST(CloudServerImages, AStorageTokenFetchesAThumbnail) {
  const char* bin = std::getenv("ZEMBRA_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  platform::set_service_ini_path(std::string(bin) + "/service.ini");
  const std::string key = platform::service_ini_value("app_keys", "kind2", "");
  const std::string secret =
      platform::service_ini_value("app_keys", "kind3", "");
  const std::string words =
      platform::service_ini_value("web", "image_sign_word_1", "") +
      platform::service_ini_value("web", "image_sign_word_2", "");
  platform::set_service_ini_path(std::string());

  test_cloud cloud;
  ASSERT_TRUE(cloud.start()) << cloud.last_error();
  const std::string time = "1700000000";
  const json issued =
      storage_call(cloud, "GET",
                   "/rest/1.1/token?appKey=" + key + "&timestamp=" + time +
                       "&signature=" + md5_hex(key + time + secret));
  ASSERT_EQ(issued["code"], 0) << issued.dump();
  const std::string token = issued["data"]["token"];
  ASSERT_TRUE(cloud.put_content("thumb/F7", "IMAGE"));
  const std::string stamp = "13348540800000000";
  http_reply r;
  ASSERT_TRUE(http_exchange(
      cloud.http_port(), "GET",
      "/rest/1.0/image?token=" + token + "&fileIds=F7&timestamp=" + stamp +
          "&acl=" + md5_hex("F7" + stamp + words + secret) + "&zoom=1200x1200",
      r));
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "IMAGE");
  EXPECT_TRUE(cloud.stop()) << cloud.last_error();
}

// A stored object's download takes one byte range across its block files
// as /dl/ does; a corrupt rule by file offset spoils the byte wherever an
// answer carries it, and a redirect rule answers for the service.
TEST(CloudServerDownloads, RangesCorruptionByFileOffsetAndRedirects) {
  const char* bin = std::getenv("ZEMBRA_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  platform::set_service_ini_path(std::string(bin) + "/service.ini");
  const std::string key = platform::service_ini_value("app_keys", "kind2", "");
  const std::string secret =
      platform::service_ini_value("app_keys", "kind3", "");
  platform::set_service_ini_path(std::string());

  test_cloud cloud;
  ASSERT_TRUE(cloud.start()) << cloud.last_error();
  constexpr size_t kBlock = 4 * 1024 * 1024;
  const std::string data = pattern(2 * kBlock + 1000);  // three block files
  http_reply stored;
  http_exchange(cloud.control_port(), "POST", "/ctl/storage/put?name=r.bin",
                stored, data, {}, kWaitMs);
  ASSERT_EQ(stored.status, 200) << stored.body;
  const std::string id = read_json_text(stored.body)["id"];
  const std::string time = "1700000000";
  const json issued =
      storage_call(cloud, "GET",
                   "/rest/1.1/token?appKey=" + key + "&timestamp=" + time +
                       "&signature=" + md5_hex(key + time + secret));
  ASSERT_EQ(issued["code"], 0) << issued.dump();
  const std::string target =
      "/rest/1.0/file?token=" + issued["data"]["token"].get<std::string>() +
      "&fileIds=" + id + "&timestamp=" + time +
      "&acl=" + md5_hex(id + time + "uid" + "acl" + secret);
  auto get = [&](const char* range) {
    cloud_testing::header_list headers;
    if (range)
      headers.emplace_back("Range", range);
    http_reply r;
    EXPECT_TRUE(
        http_exchange(cloud.http_port(), "GET", target, r, {}, headers, kWaitMs));
    return r;
  };

  const std::string total = std::to_string(data.size());
  struct {
    const char* range;
    int status;
    size_t first, size;
  } cases[] = {
      {nullptr, 200, 0, data.size()},
      {"bytes=10-19", 206, 10, 10},
      {"bytes=4194290-4194319", 206, kBlock - 14, 30},  // across a block end
      {"bytes=4194000-", 206, 4194000, data.size() - 4194000},
      {"bytes=-5", 206, data.size() - 5, 5},
      {"bytes=9999999-", 416, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range ? c.range : "(whole)");
    const http_reply r = get(c.range);
    ASSERT_EQ(r.status, c.status) << r.raw.substr(0, 300);
    EXPECT_EQ(r.body, data.substr(c.first, c.size));
    if (c.status == 206) {
      ASSERT_NE(r.header("Content-Range"), nullptr);
      EXPECT_EQ(*r.header("Content-Range"),
                "bytes " + std::to_string(c.first) + "-" +
                    std::to_string(c.first + c.size - 1) + "/" + total);
    } else if (c.status == 416) {
      EXPECT_EQ(*r.header("Content-Range"), "bytes */" + total);
    }
  }

  // File position 4194300 is body byte 10 of the range from 4194290 and
  // body byte 4194300 of the whole file; 5 lies before the range.
  std::string spoilt = data;
  spoilt[5] = static_cast<char>(spoilt[5] ^ 0xFF);
  spoilt[kBlock - 4] = static_cast<char>(spoilt[kBlock - 4] ^ 0xFF);
  const std::string corrupt =
      R"({"match":{"path":"/rest/1.0/file"},"action":"corrupt","times":2,)"
      R"("file_offsets":[5,4194300]})";
  ASSERT_NE(cloud.add_rule(corrupt), 0) << cloud.last_error();
  EXPECT_EQ(get("bytes=4194290-4194319").body, spoilt.substr(kBlock - 14, 30));
  EXPECT_EQ(get(nullptr).body, spoilt);
  EXPECT_EQ(get("bytes=4194290-4194319").body, data.substr(kBlock - 14, 30))
      << "spent";

  // Redirects: a relative target as given, another 3xx, and refusals.
  ASSERT_NE(cloud.add_rule(R"({"action":"redirect","location":"/dl/x?a=1"})"),
            0);
  http_reply moved = get(nullptr);
  EXPECT_EQ(moved.status, 302);
  ASSERT_NE(moved.header("Location"), nullptr);
  EXPECT_EQ(*moved.header("Location"), "/dl/x?a=1");
  EXPECT_EQ(moved.body, "");
  ASSERT_NE(cloud.add_rule(R"({"action":"redirect","http":307,)"
                           R"("location":"https://127.0.0.1:1/f"})"),
            0);
  moved = get(nullptr);
  EXPECT_EQ(moved.status, 307);
  EXPECT_EQ(*moved.header("Location"), "https://127.0.0.1:1/f");
  EXPECT_EQ(get(nullptr).body, data) << "both spent";
  for (const char* bad :
       {R"({"action":"redirect"})",
        R"({"action":"redirect","http":200,"location":"/a"})",
        R"({"action":"redirect","location":"/a
X-Evil: 1"})",
        R"({"action":"corrupt","offsets":[1],"file_offsets":[1]})"})
    EXPECT_EQ(cloud.add_rule(bad), 0) << bad;
  EXPECT_TRUE(cloud.stop()) << cloud.last_error();
}

TEST_F(CloudServer, UpdateListIsServedAsSet) {
  EXPECT_EQ(get("/zembra-windows/updates.json").body, R"({"versions":[]})");
  // Kept as given, entries the client must refuse included.
  const std::string list =
      R"({"versions":[{"build":9,"name":"../x"},{"build":"10"}]})";
  http_reply set = cloud_->control("POST", "/ctl/updates", list);
  ASSERT_EQ(set.status, 200) << set.body;
  EXPECT_EQ(read_json_text(set.body)["count"], 2);
  http_reply r = get("/zembra-windows/updates.json");
  EXPECT_EQ(r.status, 200);
  ASSERT_NE(r.header("Content-Type"), nullptr);
  EXPECT_EQ(*r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.body, list);
  for (const char* bad : {"[]", R"({"versions":{}})", "not json"})
    EXPECT_EQ(cloud_->control("POST", "/ctl/updates", bad).status, 400) << bad;
  EXPECT_EQ(get("/zembra-windows/updates.json").body, list);
  ASSERT_TRUE(cloud_->reset());
  EXPECT_EQ(get("/zembra-windows/updates.json").body, R"({"versions":[]})");
}

}  // namespace
