// The HTTP data pipe on the real host and frame: answers of the test cloud
// over HTTP and TLS, and canned answers of small loopback servers for the
// ones the cloud never gives (a range at another start, a whole file for a
// range, an oversized head, redirects), and TLS through a loopback HTTP
// proxy's CONNECT tunnel. Each case opens one pipe of a source, waits for
// its connection, assigns one range and reads what the pipe made of the
// answer: its open result, what it wrote, what it told its owner.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/asyn_io_frame/frame_client_test_util.h"
#include "common/com_utility/setting_view.h"
#include "p2sp/asyn_message_handler.h"
#include "p2sp/http_data_pipe.h"
#include "p2sp/pipe_events_test_util.h"
#include "p2sp/plugin_services.h"
#include "p2sp/resource_setting.h"
#include "p2sp/server_resource.h"
#include "tests/cloud_server/testing/test_cloud.h"
#include "tests/kit/eventually.h"

namespace p2sp {

namespace {

using frame_client::frame_client_test::connect_proxy;
using frame_client::frame_client_test::hosted_frame;
using frame_client::frame_client_test::loopback_listener;
using frame_client::frame_client_test::readable;
using test_kit::eventually;

// The data output: every write kept by position.
// While `held`, it takes nothing more and keeps the writer waiting
// (`waiting`) until the test lets it go on.
class recording_output : public platform::com_object_root<IDataOutput> {
 public:
  HRESULT Advise(IDataOutputEvents* sink) override {
    waiting = sink;
    return S_OK;
  }
  HRESULT Unadvise(IDataOutputEvents* sink) override {
    if (waiting == sink)
      waiting = nullptr;
    return S_OK;
  }
  HRESULT Write(uint64_t position,
                uint64_t length,
                const uint8_t* data,
                uint32_t,
                const char*) override {
    if (length)
      bytes.append(reinterpret_cast<const char*>(data), length);
    if (first == UINT64_MAX)
      first = position;
    return S_OK;
  }
  HRESULT CanWrite() override { return held ? 0 : 1; }
  HRESULT GetFilePath(IWStringSetter*) override { return S_OK; }
  std::string bytes;
  uint64_t first = UINT64_MAX;
  bool held = false;
  IDataOutputEvents* waiting = nullptr;  // not held
};

// The owner: answers the data output (19), counts bytes (17), lets the pipe
// read on once it told the size (2), and logs the pipe's messages.
class owner_handler : public asyn_message_handler {
 public:
  explicit owner_handler(recording_output* output) : output_(output) {}
  ~owner_handler() override { unregister(); }
  void on_message(uint32_t id, uintptr_t first, uintptr_t second) override {
    if (id == 19) {
      output_->QueryInterface(IDataOutput::iid, reinterpret_cast<void**>(first));
      return;
    }
    if (id == 17) {
      counted += second;
      return;
    }
    std::string s = std::to_string(id);
    if (id == kPipeSizeMessage) {
      auto* r = reinterpret_cast<pipe_size_record*>(first);
      s += " " + std::to_string(r->file_size);
      // As the task controller does once it accepted the size.
      r->pipe->resume_read();
      delete r;
    } else if (id == kPipeRedirectMessage) {
      auto* r = reinterpret_cast<pipe_redirect_record*>(first);
      s += " " + r->url.to_string();
      delete r;
    }
    log.push_back(s);
  }
  void on_discard(uint32_t id, uintptr_t first, uintptr_t) override {
    if (id == kPipeSizeMessage)
      delete reinterpret_cast<pipe_size_record*>(first);
    if (id == kPipeRedirectMessage)
      delete reinterpret_cast<pipe_redirect_record*>(first);
  }
  std::vector<std::string> log;
  uint64_t counted = 0;

 private:
  recording_output* output_;
};

// Answers each of `answers.size()` connections with its canned answer after
// reading the request head; keeps the heads.
class canned_server {
 public:
  explicit canned_server(std::vector<std::string> answers)
      : answers_(std::move(answers)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~canned_server() {
    if (thread_.joinable())
      thread_.join();
  }
  uint16_t port() const { return listener_.port(); }
  // The heads, once every connection was answered and closed.
  std::vector<std::string> finished_heads() {
    if (thread_.joinable())
      thread_.join();
    return heads;
  }
  std::vector<std::string> heads;

 private:
  void serve() {
    for (const std::string& answer : answers_) {
      int c = listener_.accept_one();
      if (c < 0)
        return;
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos && readable(c)) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0)
          break;
        head.append(buf, static_cast<size_t>(n));
      }
      heads.push_back(head);
      ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::shutdown(c, SHUT_WR);
      while (readable(c) && ::recv(c, buf, sizeof buf, 0) > 0) {
      }
      ::close(c);
    }
  }
  loopback_listener listener_;
  std::vector<std::string> answers_;
  std::thread thread_;
};

class HttpPipeHost : public hosted_frame {
 protected:
  void SetUp() override {
    hosted_frame::SetUp();
    plugin_services::create(frame(), host_.get());
    ASSERT_TRUE(cloud_.start()) << cloud_.last_error();
    setting_view::set_string(
        dll_factory::BaseComFactory::GetInstance()->GetSetting(), "ssl",
        "ca_file", cloud_.ca_file());
    body_.resize(300000);
    for (size_t i = 0; i < body_.size(); ++i)
      body_[i] = static_cast<char>((i * 131) ^ (i >> 9));
    ASSERT_TRUE(cloud_.put_content("dl/f.bin", body_));
  }
  void TearDown() override {
    reset_pipe();
    output_.reset();
    plugin_services::destroy();
    hosted_frame::TearDown();
  }
  // Lets go of the pipe, its source and its owner (host and cloud stay).
  void reset_pipe() {
    on_frame([&] {
      if (pipe_) {
        pipe_->close();
        pipe_->release();
        pipe_ = nullptr;
      }
      if (source_) {
        source_->pipe_closed();
        source_->Release();
        source_ = nullptr;
      }
      owner_.reset();
      events_.clear();
    });
  }

  // A pipe of a source for `url`, opened; waits for its connection.
  void open(const std::string& url, resource_setting* settings = nullptr) {
    output_ = platform::make_com_object<recording_output>();
    on_frame([&] {
      url_parts parsed;
      ASSERT_TRUE(parse_url(url, &parsed));
      source_ = new server_resource(parsed, url_parts(), true);
      source_->pipe_opened();
      if (settings)
        source_->set_settings(settings);
      owner_ = std::make_unique<owner_handler>(output_.get());
      pipe_ = static_cast<http_data_pipe*>(
          http_data_pipe::create(owner_.get(), source_));
      sink_ = platform::make_com_object<pipe_test::recording_sink>(&events_);
      pipe_->data_pipe()->Advise(sink_.get());
      pipe_->data_pipe()->Start();
    });
    ASSERT_TRUE(eventually([&] { return seen("ranges done"); }))
        << joined();
  }
  void assign(uint64_t position, uint64_t length) {
    on_frame([&] {
      byte_range r(position, length);
      pipe_->data_pipe()->AssignRanges(&r, 1);
    });
  }
  bool seen(const std::string& event) {
    bool found = false;
    on_frame([&] {
      for (const std::string& e : events_)
        found = found || e == event;
    });
    return found;
  }
  int32_t open_result() {
    int32_t r = 0;
    on_frame([&] { r = pipe_->last_open_result(); });
    return r;
  }
  std::vector<std::string> owner_log() {
    std::vector<std::string> copy;
    on_frame([&] { copy = owner_->log; });
    return copy;
  }
  std::string written() {
    std::string copy;
    on_frame([&] { copy = output_->bytes; });
    return copy;
  }
  std::string request() {
    std::string copy;
    on_frame([&] { copy = pipe_->last_request(); });
    return copy;
  }
  std::string joined() {
    std::string all;
    on_frame([&] {
      for (const std::string& e : events_)
        all += e + "; ";
    });
    return all;
  }
  std::string cloud_url(bool tls, const std::string& path) const {
    return (tls ? "https://127.0.0.1:" + std::to_string(cloud_.https_port())
                : "http://127.0.0.1:" + std::to_string(cloud_.http_port())) +
           path;
  }

  cloud_testing::test_cloud cloud_;
  std::string body_;
  platform::com_ptr<recording_output> output_;
  std::unique_ptr<owner_handler> owner_;
  server_resource* source_ = nullptr;
  http_data_pipe* pipe_ = nullptr;
  std::vector<std::string> events_;
  platform::com_ptr<pipe_test::recording_sink> sink_;
};

// A range of the cloud's file over HTTP and over TLS: the Range forms and
// exactly the asked bytes.
TEST_F(HttpPipeHost, RangesOfTheCloudsFileOverHttpAndTls) {
  struct row {
    bool tls;
    uint64_t position, length;
    const char* range_header;
  };
  const row rows[] = {
      {false, 1000, 500, "Range: bytes=1000-1499\r\n"},
      {true, 4096, 70000, "Range: bytes=4096-74095\r\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.range_header);
    ASSERT_NO_FATAL_FAILURE(open(cloud_url(r.tls, "/dl/f.bin")));
    assign(r.position, r.length);
    ASSERT_TRUE(eventually([&] { return written().size() >= r.length; }))
        << joined();
    EXPECT_EQ(open_result(), 1);
    EXPECT_NE(request().find(r.range_header), std::string::npos) << request();
    EXPECT_EQ(request().find("Authorization"), std::string::npos);
    EXPECT_EQ(written(), body_.substr(r.position, r.length));
    reset_pipe();
  }
}

// The whole file from 0 (an open range) asks without a Range header at
// first and gets the file from its start.
TEST_F(HttpPipeHost, AnOpenRangeFromZeroAsksWithoutRange) {
  ASSERT_NO_FATAL_FAILURE(open(cloud_url(false, "/dl/f.bin")));
  assign(0, byte_range::open_length);
  ASSERT_TRUE(eventually([&] {
    for (const std::string& m : owner_log())
      if (m == "2 300000")
        return true;
    return false;
  })) << joined();
  EXPECT_EQ(open_result(), 1);
  EXPECT_EQ(request().find("Range:"), std::string::npos) << request();
}

// An open answer cut short by a new assignment, then given the range right
// after the cut: the rest of the open answer is still on the connection, so
// the range is asked for on a new connection, and the pipe does not fail.
TEST_F(HttpPipeHost, ARangeAfterACutOpenAnswerIsAskedAgain) {
  ASSERT_NO_FATAL_FAILURE(open(cloud_url(false, "/dl/f.bin")));
  // A bounded range first: the connection is kept alive, and the source
  // is marked as answering ranges, as the block dispatcher does.
  assign(1000, 500);
  ASSERT_TRUE(eventually([&] { return written().size() >= 500; })) << joined();
  on_frame([&] {
    source_->SetRangeSupported(1);
    output_->held = true;
  });
  // The whole file from its start: asked without a Range header, answered
  // 200 on the kept connection; the output takes nothing, so the answer
  // waits with most of its body unread.
  assign(0, byte_range::open_length);
  ASSERT_TRUE(eventually([&] {
    bool waits = false;
    on_frame([&] { waits = output_->waiting != nullptr; });
    return waits;
  })) << joined();
  EXPECT_EQ(request().find("Range:"), std::string::npos) << request();
  // Cut where the pipe stands, as the block dispatcher does when it hands
  // the rest of a slow answer to another connection, and let it go on.
  uint64_t cut = 0;
  on_frame([&] {
    cut = output_->bytes.size() - 500 + 4000;
    events_.clear();
    byte_range r(cut - 4000, 4000);
    pipe_->data_pipe()->AssignRanges(&r, 1);
    output_->held = false;
    if (IDataOutputEvents* sink = output_->waiting)
      sink->OnWritable();
  });
  ASSERT_TRUE(eventually([&] { return seen("ranges done"); })) << joined();
  ASSERT_TRUE(written() == body_.substr(1000, 500) + body_.substr(0, cut));
  assign(cut, 3000);
  ASSERT_TRUE(eventually([&] {
    return written().size() >= 500 + cut + 3000 ||
           joined().find("error") != std::string::npos;
  })) << joined();
  EXPECT_EQ(joined().find("error"), std::string::npos) << joined();
  EXPECT_TRUE(written() ==
              body_.substr(1000, 500) + body_.substr(0, cut + 3000));
  EXPECT_NE(request().find("Range: bytes=" + std::to_string(cut) + "-" +
                           std::to_string(cut + 2999) + "\r\n"),
            std::string::npos)
      << request();
}

// The connections that carried the cloud's logged requests for `target`, in
// the log's order (the "connection" member of each record).
// Records after number `since` only.
std::vector<uint64_t> connections_of(cloud_testing::test_cloud& cloud,
                                     const std::string& target,
                                     uint64_t since) {
  const std::string log =
      cloud.control("GET", "/ctl/log?since=" + std::to_string(since)).body;
  std::vector<uint64_t> out;
  const std::string mark = "\"target\":\"" + target + "\"";
  for (size_t at = log.find(mark); at != std::string::npos;
       at = log.find(mark, at + 1)) {
    // Members are in name order: the record's "connection" comes before
    // its "target".
    const size_t c = log.rfind("\"connection\":", at);
    out.push_back(c == std::string::npos
                      ? 0
                      : std::stoull(log.substr(c + 13)));
  }
  return out;
}

// Ranges given one after another, each once the last was read to its end,
// go out on the one kept connection (HTTP keep-alive), over HTTP and TLS:
// the cloud sees every request on the connection of the first.
TEST_F(HttpPipeHost, RangesOneAfterAnotherShareTheKeptConnection) {
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    const std::string all = cloud_.control("GET", "/ctl/log").body;
    const size_t last = all.rfind("\"last\":");
    ASSERT_NE(last, std::string::npos);
    const uint64_t since = std::stoull(all.substr(last + 7));
    ASSERT_NO_FATAL_FAILURE(open(cloud_url(tls, "/dl/f.bin")));
    const std::pair<uint64_t, uint64_t> ranges[] = {
        {1000, 500}, {70000, 40000}, {1500, 2500}, {299000, 1000}};
    std::string expected;
    for (const auto& [position, length] : ranges) {
      on_frame([&] { events_.clear(); });
      assign(position, length);
      expected += body_.substr(position, length);
      ASSERT_TRUE(eventually([&] {
        return written().size() >= expected.size() ||
               joined().find("error") != std::string::npos;
      })) << joined();
      ASSERT_TRUE(eventually([&] { return seen("ranges done"); }))
          << joined();
    }
    EXPECT_TRUE(written() == expected);
    EXPECT_EQ(joined().find("error"), std::string::npos) << joined();
    const std::vector<uint64_t> used = connections_of(cloud_, "/dl/f.bin", since);
    ASSERT_EQ(used.size(), std::size(ranges));
    for (uint64_t c : used)
      EXPECT_EQ(c, used.front()) << "a range on a new connection";
    reset_pipe();
  }
}

// A kept connection the server closed after its answer (it said
// keep-alive): the next range finds it gone and goes out on a new
// connection, and the pipe neither fails nor counts a failure.
TEST_F(HttpPipeHost, ARangeOnAKeptConnectionTheServerClosedGoesOnANewOne) {
  const std::string first = body_.substr(4096, 1000);
  const std::string second = body_.substr(9000, 2000);
  canned_server server(
      {"HTTP/1.1 206 Partial Content\r\nConnection: keep-alive\r\n"
       "Content-Type: application/octet-stream\r\n"
       "Content-Range: bytes 4096-5095/300000\r\nContent-Length: 1000\r\n"
       "\r\n" +
           first,
       "HTTP/1.1 206 Partial Content\r\nConnection: keep-alive\r\n"
       "Content-Type: application/octet-stream\r\n"
       "Content-Range: bytes 9000-10999/300000\r\nContent-Length: 2000\r\n"
       "\r\n" +
           second});
  ASSERT_NO_FATAL_FAILURE(
      open("http://127.0.0.1:" + std::to_string(server.port()) + "/f.bin"));
  assign(4096, 1000);
  ASSERT_TRUE(eventually([&] { return written().size() >= 1000; }))
      << joined();
  ASSERT_TRUE(eventually([&] { return seen("ranges done"); })) << joined();
  on_frame([&] { events_.clear(); });
  assign(9000, 2000);
  ASSERT_TRUE(eventually([&] {
    return written().size() >= 3000 ||
           joined().find("error") != std::string::npos;
  })) << joined();
  EXPECT_EQ(joined().find("error"), std::string::npos) << joined();
  EXPECT_TRUE(written() == first + second);
  EXPECT_EQ(open_result(), 1) << "the answer on the new connection taken";
  on_frame([&] { EXPECT_EQ(source_->failure_kinds, 0u); });
  reset_pipe();
  const std::vector<std::string> heads = server.finished_heads();
  ASSERT_EQ(heads.size(), 2u) << "the second range on a connection of its own";
  EXPECT_NE(heads[1].find("Range: bytes=9000-10999\r\n"), std::string::npos)
      << heads[1];
}

// A pipe whose opening request (the whole file from byte 0, no Range
// header) was answered 200 with "Connection: close" asks for its later
// ranges with their ends, on connections it asks to keep: the closed answer
// was that connection's, and an open range would read on past the one
// assigned (into a block being corrected, or another connection's share).
TEST_F(HttpPipeHost, AfterAClosedWholeFileAnswerRangesStillStateTheirEnds) {
  const std::string file = body_.substr(0, 20000);
  const std::string second = file.substr(9000, 2000);
  const std::string third = file.substr(15000, 100);
  auto partial = [](const std::string& range, const std::string& bytes) {
    return "HTTP/1.1 206 Partial Content\r\nConnection: close\r\n"
           "Content-Type: application/octet-stream\r\n"
           "Content-Range: bytes " +
           range + "/20000\r\nContent-Length: " +
           std::to_string(bytes.size()) + "\r\n\r\n" + bytes;
  };
  canned_server server(
      {"HTTP/1.1 200 OK\r\nConnection: close\r\n"
       "Content-Type: application/octet-stream\r\n"
       "Content-Length: 20000\r\n\r\n" +
           file,
       partial("9000-10999", second), partial("15000-15099", third)});
  ASSERT_NO_FATAL_FAILURE(
      open("http://127.0.0.1:" + std::to_string(server.port()) + "/f.bin"));
  assign(0, byte_range::open_length);
  ASSERT_TRUE(eventually([&] { return written().size() >= file.size(); }))
      << joined();
  ASSERT_TRUE(eventually([&] { return seen("ranges done"); })) << joined();
  on_frame([&] { source_->SetRangeSupported(1); });
  std::string expected = file;
  for (const auto& [position, bytes] :
       {std::make_pair(uint64_t{9000}, second),
        std::make_pair(uint64_t{15000}, third)}) {
    on_frame([&] { events_.clear(); });
    assign(position, bytes.size());
    expected += bytes;
    ASSERT_TRUE(eventually([&] {
      return written().size() >= expected.size() ||
             joined().find("error") != std::string::npos;
    })) << joined();
    ASSERT_TRUE(eventually([&] { return seen("ranges done"); })) << joined();
  }
  EXPECT_TRUE(written() == expected);
  reset_pipe();
  const std::vector<std::string> heads = server.finished_heads();
  ASSERT_EQ(heads.size(), 3u);
  EXPECT_EQ(heads[0].find("Range:"), std::string::npos) << heads[0];
  const char* const kRanges[] = {"Range: bytes=9000-10999\r\n",
                                 "Range: bytes=15000-15099\r\n"};
  for (size_t i = 0; i < std::size(kRanges); ++i) {
    EXPECT_NE(heads[i + 1].find(kRanges[i]), std::string::npos) << heads[i + 1];
    EXPECT_NE(heads[i + 1].find("Connection: Keep-Alive\r\n"),
              std::string::npos)
        << heads[i + 1];
  }
}

// Answers the cloud gives: 404 on every path form (a source whose file may
// exist gets "server refuses"), 416 beyond the file.
TEST_F(HttpPipeHost, NotFoundAndBeyondTheFile) {
  struct row {
    const char* path;
    uint64_t position;
    int32_t result;
  };
  const row rows[] = {
      {"/dl/missing.bin", 100, 7},
      {"/dl/f.bin", 400000, 9},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.path);
    ASSERT_NO_FATAL_FAILURE(open(cloud_url(false, r.path)));
    assign(r.position, 1000);
    ASSERT_TRUE(eventually([&] { return open_result() != 0; })) << joined();
    EXPECT_EQ(open_result(), r.result);
    reset_pipe();
  }
}

// Canned answers: a 206 at another start (11), a 200 to a range (8), a head
// longer than 8192 bytes (6), a 206 whose length is not its range (6).
TEST_F(HttpPipeHost, AnswersThatAreNotTheAskedRange) {
  const std::string big(200000, 'x');
  std::string long_head = "HTTP/1.1 206 Partial Content\r\nX-Pad: ";
  long_head += std::string(9000, 'p') + "\r\n\r\n";
  struct row {
    std::string answer;
    int32_t result;
  };
  const row rows[] = {
      {"HTTP/1.1 206 Partial Content\r\nContent-Type: application/"
       "octet-stream\r\nContent-Range: bytes 0-199999/400000\r\n"
       "Content-Length: 200000\r\n\r\n" +
           big,
       11},
      {"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
       "Content-Length: 200000\r\n\r\n" +
           big,
       8},
      {long_head, 6},
      {"HTTP/1.1 206 Partial Content\r\nContent-Type: application/"
       "octet-stream\r\nContent-Range: bytes 4096-204095/400000\r\n"
       "Content-Length: 1000\r\n\r\n" +
           big.substr(0, 1000),
       6},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.result);
    canned_server server({r.answer});
    ASSERT_NO_FATAL_FAILURE(
        open("http://127.0.0.1:" + std::to_string(server.port()) + "/f.bin"));
    assign(4096, 200000);
    ASSERT_TRUE(eventually([&] { return open_result() != 0; })) << joined();
    EXPECT_EQ(open_result(), r.result);
    reset_pipe();
  }
}

// A redirect from a non-zero position: reported to the owner with its
// Location resolved against the URL asked for; past the source's limit of
// redirects the pipe gives up (reason 4) instead.
TEST_F(HttpPipeHost, RedirectsAreReportedUpToTheLimit) {
  const std::string answer =
      "HTTP/1.1 302 Found\r\nLocation: ../b/file.zip\r\nContent-Length: 0"
      "\r\n\r\n";
  {
    canned_server server({answer});
    const std::string base =
        "http://127.0.0.1:" + std::to_string(server.port());
    ASSERT_NO_FATAL_FAILURE(open(base + "/x/y/z.zip"));
    assign(4096, 1000);
    ASSERT_TRUE(eventually([&] { return !owner_log().empty(); })) << joined();
    EXPECT_EQ(owner_log()[0], "4 " + base + "/x/b/file.zip");
    EXPECT_EQ(open_result(), 2);
    reset_pipe();
  }
  canned_server server({answer});
  ASSERT_NO_FATAL_FAILURE(open("http://127.0.0.1:" +
                               std::to_string(server.port()) + "/x/y/z.zip"));
  on_frame([&] { source_->redirect_count = source_->max_redirects + 1; });
  assign(4096, 1000);
  ASSERT_TRUE(eventually([&] { return !owner_log().empty(); })) << joined();
  EXPECT_EQ(owner_log()[0], "6");
  int32_t reason = 0;
  on_frame([&] { reason = source_->error_code; });
  EXPECT_EQ(reason, kFailureRedirectRefused);
}

// https through an HTTP proxy: a CONNECT tunnel to the target, TLS inside
// it, and the request (with its path) never seen by the proxy.
TEST_F(HttpPipeHost, HttpsThroughAnHttpProxyIsATlsTunnel) {
  connect_proxy proxy(cloud_.https_port());
  mutex lock;
  resource_setting settings(lock);
  proxy_entry entry;
  entry.type = 2;
  entry.host = "127.0.0.1";
  entry.port = proxy.port();
  ASSERT_EQ(settings.set_proxy(3, entry), S_OK);
  ASSERT_NO_FATAL_FAILURE(open(cloud_url(true, "/dl/f.bin"), &settings));
  assign(1000, 5000);
  ASSERT_TRUE(eventually([&] { return written().size() >= 5000; }))
      << joined();
  EXPECT_EQ(written(), body_.substr(1000, 5000));
  // The pipe closes its end of the tunnel and the proxy's relay ends there,
  // rather than when the kept connection idles out at the cloud's end.
  reset_pipe();
  proxy.join();
  EXPECT_EQ(proxy.tunnel_request.rfind(
                "CONNECT 127.0.0.1:" + std::to_string(cloud_.https_port()), 0),
            0u)
      << proxy.tunnel_request;
  EXPECT_EQ(proxy.first_relayed.find("GET "), std::string::npos)
      << "the request crossed the proxy in the clear";
  EXPECT_EQ(proxy.first_relayed.find("/dl/f.bin"), std::string::npos);
}

// Cookies stay with their host: the caller's cookie goes to the origin's
// own server; the task's service cookie replaces it only over https to the
// service download host.
TEST_F(HttpPipeHost, CookiesStayWithTheirHost) {
  setting_view::set_string(
      dll_factory::BaseComFactory::GetInstance()->GetSetting(), "http",
      "service_download_host", "127.0.0.1");
  struct row {
    bool tls;
    const char* cookie_line;
  };
  const row rows[] = {
      {false, "Cookie: caller=1\r\n"},
      {true, "Cookie: service=2\r\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.cookie_line);
    ASSERT_NO_FATAL_FAILURE(open(cloud_url(r.tls, "/dl/f.bin")));
    on_frame([&] {
      source_->caller_cookie = "caller=1";
      source_->task_cookie = "service=2";
    });
    assign(1000, 100);
    ASSERT_TRUE(eventually([&] { return written().size() >= 100; }))
        << joined();
    EXPECT_NE(request().find(r.cookie_line), std::string::npos) << request();
    reset_pipe();
  }
}

// Special hosts match exactly or as a dot suffix, never as a substring.
TEST(HttpPipeHosts, SpecialHostsMatchExactlyOrByDotSuffix) {
  struct row {
    const char* host;
    const char* name;
    bool match;
  };
  const row rows[] = {
      {"files.example", "files.example", true},
      {"A.Files.Example", "files.example", true},
      {"evilfiles.example", "files.example", false},
      {"files.example.evil", "files.example", false},
      {"files.example", "", false},
      {"", "files.example", false},
  };
  for (const row& r : rows)
    EXPECT_EQ(host_matches(r.host, r.name), r.match) << r.host << " " << r.name;
}

}  // namespace

}  // namespace p2sp
