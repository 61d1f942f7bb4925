// The server pipe over real sockets: a small transport of the test's own
// (connect, one ranged GET, the body) on the real host and frame, against a
// server on loopback. The pipe's decisions meet real completions: a ranged
// answer accepted and read, redirects handed on or refused, a refused
// connect retried.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/asyn_io_frame/frame_client_test_util.h"
#include "p2sp/asyn_message_handler.h"
#include "p2sp/asyn_socket_device.h"
#include "p2sp/httpresponse_header.h"
#include "p2sp/pipe_events_test_util.h"
#include "p2sp/plugin_services.h"
#include "p2sp/server_data_pipe.h"
#include "p2sp/server_data_pipe_root.h"
#include "tests/kit/eventually.h"

namespace p2sp {

namespace {

using frame_client::frame_client_test::hosted_frame;
using frame_client::frame_client_test::loopback_listener;

// Size of the one buffer shared by the request and each read. The request is copied into it whole,
// so it must stay shorter than this.
constexpr uint32_t kBuffer = 16384;

// A source held in plain fields, which the tests read back. A saved size of 0 counts as none
// saved, and the saved size and the file size are separate values, so setting one does not change
// the other.
class plain_source : public server_pipe_source {
 public:
  IUnknown* com_face() override { return nullptr; }
  bool is_origin() override { return false; }
  std::string origin_host() override { return "files.example"; }
  uint32_t response_count() override { return responses; }
  void add_response() override { ++responses; }
  bool has_saved_size() override { return saved != 0; }
  uint64_t saved_size() override { return saved; }
  void save_size(uint64_t s) override { saved = s; }
  uint64_t file_size() override { return size; }
  void set_file_size(uint64_t s) override { size = s; }
  void get_pipe_values(int32_t* a, int32_t* b) override { *a = *b = 0; }
  void set_pipe_values(int32_t, int32_t) override {}
  void set_pipe_value_b(int32_t) override {}
  void set_answer_facts(const std::string&,
                        const std::string&,
                        const std::string&,
                        int32_t) override {}
  bool range_request_mark() override { return true; }
  void set_range_request_mark(bool) override {}
  int32_t range_support_state() override { return 0; }
  void set_failure_reason(int32_t r) override { reason = r; }
  void set_failure_mark(uint32_t) override {}
  void clear_failure_marks() override {}
  void clear_served_once() override {}
  void set_failed_before_answer() override {}
  bool address_switched() override { return false; }
  bool has_anti_link_hint() override { return false; }
  uint32_t current_connections() override { return 1; }
  uint32_t redirect_count() override { return 0; }
  uint32_t max_redirects() override { return 5; }
  client_identifier make_client_identifier() override { return {"f", 1}; }
  void release_client_identifier(uint32_t) override {}
  void merge_pipe_statistics(uint32_t, uint32_t, uint32_t) override {}

  uint32_t responses = 0;
  uint64_t saved = 0;
  uint64_t size = 0;
  int32_t reason = 0;
};

// A transport of one ranged GET per request.
class socket_pipe : public server_data_pipe,
                    public CServerDataPipeRoot<IHttpDataPipe2> {
 public:
  // server_data_pipe is constructed before CServerDataPipeRoot, so its constructor can keep the
  // raiser pointer but must not raise events through it yet.
  socket_pipe(asyn_message_handler* owner, plain_source* source, uint16_t port)
      : server_data_pipe(owner, source, this),
        CServerDataPipeRoot("http_data_pipe", this),
        port_(port) {}

  // The three IUnknown methods are forwarded explicitly so that the object has one identity and
  // one reference count, held by CServerDataPipeRoot.
  HRESULT QueryInterface(REFIID riid, void** object) override {
    return CServerDataPipeRoot::QueryInterface(riid, object);
  }
  ULONG AddRef() override { return CServerDataPipeRoot::AddRef(); }
  ULONG Release() override { return CServerDataPipeRoot::Release(); }
  HRESULT SetSendReferer(int32_t) override { return S_OK; }
  HRESULT GetSendReferer() override { return S_FALSE; }
  HRESULT GetAssignedPosition(uint64_t* p) override {
    *p = cur_range().position;
    return S_OK;
  }

  std::string body;
  std::vector<std::string> events;

 protected:
  // Each attempt gets a new socket device, while the operation is made once and reused for
  // connecting, writing and reading. Only one of these can therefore be outstanding at a time. A
  // false result means the connect could not even be started; a refusal arrives later, in
  // handle_connect_notify.
  bool do_connect() override {
    raiser_->OnConnectBegin();
    device_ = std::make_unique<asyn_socket_device_imp>(nullptr);
    if (!op_)
      op_ = new_operation(kBuffer);
    return SUCCEEDED(device_->connect("127.0.0.1", port_, op_, 2));
  }
  int32_t handle_connect_notify(asyn_io_operation* op) override {
    int32_t error = 0;
    uint32_t bytes = 0;
    if (!op->get_result(&error, &bytes))
      return 7;  // refused: the server denies
    raiser_->OnConnected();
    // The reached address is recorded before success is returned, because the pipe judges a
    // redirected connection by it. It stays as it was when the peer cannot be read.
    sockaddr_in peer{};
    if (device_->peer_address(&peer)) {
      char text[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
      remote_ = text;
    }
    return 1;
  }
  // Sends a request for the current range. HTTP range ends are inclusive, hence the minus one:
  // position 100 with length 10 becomes "bytes=100-109". The length must not be 0, since the end
  // would then fall before the start.
  bool do_sub_open() override {
    raiser_->OnOpenBegin();
    const byte_range r = cur_range();
    const std::string request =
        "GET /f.bin HTTP/1.1\r\nHost: files.example\r\nRange: bytes=" +
        std::to_string(r.position) + "-" +
        std::to_string(r.position + r.length - 1) + "\r\n\r\n";
    std::memcpy(op_->buffer(), request.data(), request.size());
    // Both buffers are emptied because the pipe can send several requests over its life, and bytes
    // of an earlier answer would count towards the new range. The phase is set before the write
    // starts, so its completion is taken for the write's.
    inbox_.clear();
    body.clear();
    phase_ = kWriting;
    return SUCCEEDED(
        device_->write(op_, static_cast<uint32_t>(request.size()), 0));
  }
  // Runs once for each completion while the answer is awaited: first the write's, which starts the
  // first read, then one per piece of the header. It returns 0 until the header is complete.
  uint64_t handle_open_notify(asyn_io_operation* op) override {
    int32_t error = 0;
    uint32_t bytes = 0;
    // The low half is -1 read as a signed value, and the high half stays 0 because the literal is
    // unsigned and 32 bits wide. Writing a plain -1 would fill the high half too.
    if (!op->get_result(&error, &bytes))
      return 0xFFFFFFFFu;
    if (phase_ == kWriting) {
      phase_ = kHeader;
      device_->read(op_, kBuffer, 0);
      return 0;
    }
    // Zero bytes means the server closed the connection before the header was whole.
    if (bytes == 0)
      return 0xFFFFFFFFu;
    inbox_.append(reinterpret_cast<const char*>(op_->buffer()), bytes);
    // The search covers all that has arrived, not just the newest piece, so a blank line split
    // between two reads is still found.
    const size_t end = inbox_.find("\r\n\r\n");
    if (end == std::string::npos) {
      device_->read(op_, kBuffer, 0);
      return 0;
    }
    httpresponse_header header(inbox_.substr(0, end + 4));
    switch (header.status_code()) {
      case 206: {
        byte_range got;
        // The whole file's size comes from the part after the slash: "bytes 100-109/10000" gives
        // 10000.
        answer_size_ = header.get_content_range(&got);
        // The read that completed the header may already hold body bytes. They are kept here, as
        // no later read would deliver them again.
        body = inbox_.substr(end + 4);
        phase_ = kBody;
        more();
        return 1;
      }
      case 302:
        parse_url(header.location(), &redirect_);
        return 2;
      case 404:
        return 3;
      default:
        return 0xFFFFFFFFu;
    }
  }
  int32_t handle_read_notify(asyn_io_operation* op) override {
    int32_t error = 0;
    uint32_t bytes = 0;
    if (!op->get_result(&error, &bytes))
      return 2;
    // A completion raised by more() brings no new data. The buffer still holds bytes already taken
    // into the body, and appending them would duplicate them.
    if (kicked_) {
      kicked_ = false;
    } else {
      // The server closed before the range was whole, which counts as a read failure.
      if (bytes == 0)
        return 2;
      body.append(reinterpret_cast<const char*>(op_->buffer()), bytes);
    }
    return read_notify_value();
  }
  // Not a plain query: while the body is short it also starts the next read. It must be called
  // once per completion, or two reads would share the one operation. The body counts as whole once
  // it reaches the current range's length.
  int32_t read_notify_value() override {
    if (body.size() >= cur_range().length)
      return 1;
    more();
    return 0;
  }
  // The device is absent until the first connect, and closing can come before that.
  void close_connection() override {
    if (device_)
      device_->close();
  }
  // A position in the file, not in the body: a range at 100 with 10 bytes read gives 110.
  uint64_t get_read_pos() override {
    return cur_range().position + body.size();
  }
  bool answer_has_file_size() override { return answer_size_ != 0; }
  uint64_t get_answer_file_size() override { return answer_size_; }
  void get_redirect_url(url_parts& out) override { out = redirect_; }
  std::string current_scheme() override { return "http://"; }
  std::string remote_address() override { return remote_; }

 private:
  enum phase { kWriting, kHeader, kBody };
  // The body's next bytes; a body already whole completes at once.
  void more() {
    // A short body often arrives together with the header. Another read would then wait without
    // end, as the test server sends nothing more and keeps the connection open, so the operation
    // is completed by hand instead. The flag is set first, so the completion is recognised
    // whenever it comes.
    if (body.size() >= cur_range().length) {
      kicked_ = true;
      op_->complete_now();
    } else {
      device_->read(op_, kBuffer, 0);
    }
  }

  uint16_t port_;
  std::unique_ptr<asyn_socket_device_imp> device_;
  asyn_io_operation* op_ = nullptr;
  phase phase_ = kWriting;
  std::string inbox_;
  uint64_t answer_size_ = 0;
  // Set while the pending completion comes from complete_now() rather than from a socket read.
  bool kicked_ = false;
  url_parts redirect_;
  std::string remote_;
};

using pipe_test::recording_sink;

// Turns each message into a line of text: "2 10000" for a size, "4 cdn.example:8080" for a
// redirect, the bare number for the others. It owns the records it receives and frees them.
class owner_handler : public asyn_message_handler {
 public:
  // Done here rather than left to the base, because log still exists and on_discard still resolves
  // to this class at this point.
  ~owner_handler() override { unregister(); }
  void on_message(uint32_t id, uintptr_t first, uintptr_t) override {
    std::string s = std::to_string(id);
    if (id == kPipeSizeMessage) {
      auto* r = reinterpret_cast<pipe_size_record*>(first);
      s += " " + std::to_string(r->file_size);
      delete r;
    } else if (id == kPipeRedirectMessage) {
      auto* r = reinterpret_cast<pipe_redirect_record*>(first);
      s += " " + r->url.host + ":" + std::to_string(r->url.port);
      delete r;
    }
    log.push_back(s);
  }
  // A message dropped undelivered still owns its record. The other messages carry 0 or the pipe,
  // which is not the handler's to free.
  void on_discard(uint32_t id, uintptr_t first, uintptr_t) override {
    if (id == kPipeSizeMessage)
      delete reinterpret_cast<pipe_size_record*>(first);
    if (id == kPipeRedirectMessage)
      delete reinterpret_cast<pipe_redirect_record*>(first);
  }
  std::vector<std::string> log;
};

// Answers each connection's request with one canned answer.
class canned_server {
 public:
  // The requests read go to `*requests`, for the test to read once the
  // server is gone.
  canned_server(std::vector<std::string> answers,
                std::vector<std::string>* requests)
      : requests_(requests), thread_([this, answers] {
          // Connections are served one after another, one per answer. The answers are captured by
          // copy because the thread outlives the constructor's argument.
          for (const std::string& answer : answers) {
            const int fd = listener_.accept_one();
            if (fd < 0)
              return;
            std::string request;
            char buf[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
              const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
              if (n <= 0)
                break;
              request.append(buf, static_cast<size_t>(n));
            }
            // Written on the server's thread without a lock. The join in the destructor is what
            // makes it readable by the test.
            requests_->push_back(request);
            ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            // Held open until the pipe closes it.
            while (::recv(fd, buf, sizeof buf, 0) > 0) {
            }
            ::close(fd);
          }
        }) {}
  // Waits until the pipe has closed the last connection, so a test must call close_pipe() before
  // the server goes out of scope.
  ~canned_server() { thread_.join(); }
  uint16_t port() const { return listener_.port(); }

 private:
  std::vector<std::string>* requests_;
  loopback_listener listener_;
  // Must stay the last member: the thread starts during construction and uses the listener and the
  // request list at once.
  std::thread thread_;
};

class ServerPipeLoopbackTest : public hosted_frame {
 protected:
  void SetUp() override {
    hosted_frame::SetUp();
    plugin_services::create(frame(), host_.get());
  }
  // The pipe is released before the owner it points to is destroyed, both on the frame thread, and
  // only then do the services and the frame go.
  void TearDown() override {
    on_frame([&] {
      if (pipe_)
        pipe_->Release();
      pipe_ = nullptr;
      owner_.reset();
    });
    plugin_services::destroy();
    hosted_frame::TearDown();
  }
  // pipe_ holds the reference the new object starts with, given back by one Release. The sink is
  // attached before Start, otherwise "open requested" would be missed.
  void make(uint16_t port) {
    on_frame([&] {
      owner_ = std::make_unique<owner_handler>();
      pipe_ = new socket_pipe(owner_.get(), &source_, port);
      sink_ = platform::make_com_object<recording_sink>(&events_);
      static_cast<IDataPipe*>(pipe_)->Advise(sink_.get());
      static_cast<IDataPipe*>(pipe_)->Start();
    });
  }
  // The condition runs on the frame thread at each poll, so it may read the pipe, the log and the
  // events without locks.
  bool frame_eventually(const std::function<bool()>& condition) {
    return test_kit::eventually([&] {
      bool held = false;
      on_frame([&] { held = condition(); });
      return held;
    });
  }
  void assign(byte_range r) {
    on_frame([&] { static_cast<IDataPipe*>(pipe_)->AssignRanges(&r, 1); });
  }
  // Closes the pipe's connection, so the server's thread ends.
  void close_pipe() {
    on_frame([&] { static_cast<IDataPipe*>(pipe_)->Stop(); });
  }

  // The pipe keeps a bare pointer to this, so it must outlive the pipe.
  plain_source source_;
  std::unique_ptr<owner_handler> owner_;
  socket_pipe* pipe_ = nullptr;
  std::vector<std::string> events_;
  platform::com_ptr<recording_sink> sink_;
};

TEST_F(ServerPipeLoopbackTest, ARangedAnswerIsAcceptedAndRead) {
  std::vector<std::string> requests;
  {
    canned_server server({"HTTP/1.1 206 Partial Content\r\n"
                          "Content-Range: bytes 100-109/10000\r\n"
                          "Content-Length: 10\r\n\r\n0123456789"},
                         &requests);
    make(server.port());
    // With no range assigned yet, the pipe connects and then idles, which accounts for the first
    // "ranges done" in the events below.
    ASSERT_TRUE(frame_eventually(
        [&] { return pipe_->state() == server_data_pipe::kIdle; }));
    assign(byte_range(100, 10));
    // The state is idle both before the assignment and after the read, so the wait is on the idle
    // cause instead.
    ASSERT_TRUE(frame_eventually([&] { return pipe_->idle_cause() == 3; }));
    on_frame([&] {
      EXPECT_EQ(pipe_->body, "0123456789");
      EXPECT_EQ(events_,
                (std::vector<std::string>{
                    "open requested", "connect begin", "connected",
                    "ranges done", "open begin", "opened", "ranges done"}));
      EXPECT_EQ(source_.size, 10000u);
      EXPECT_EQ(source_.responses, 1u);
    });
    // Messages reach the owner apart from the pipe's events, so the log gets its own wait.
    ASSERT_TRUE(frame_eventually([&] { return !owner_->log.empty(); }));
    on_frame(
        [&] { EXPECT_EQ(owner_->log, std::vector<std::string>{"2 10000"}); });
    close_pipe();
  }
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].find("\r\nRange: bytes=100-109\r\n"),
            std::string::npos);
}

TEST_F(ServerPipeLoopbackTest, RedirectsAreHandedOnOrRefused) {
  struct row {
    const char* location;
    const char* expected;  // the owner's message
    int32_t reason;
  };
  // The first target is a public name with a port and is handed on. The second is a private
  // address while the source's host is not, and the third has a scheme that is not HTTP; both are
  // refused, and the owner hears only that the pipe gave up.
  const row rows[] = {
      {"http://cdn.example:8080/f.bin", "4 cdn.example:8080", 0},
      {"http://10.0.0.5/f.bin", "6", kFailureRedirectRefused},
      {"ftp://cdn.example/f.bin", "6", kFailureRedirectRefused},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.location);
    // A fresh source, so that a refusal reason from the row before cannot carry over.
    source_ = plain_source();
    std::vector<std::string> requests;
    canned_server server({std::string("HTTP/1.1 302 Found\r\nLocation: ") +
                          r.location + "\r\nContent-Length: 0\r\n\r\n"},
                         &requests);
    make(server.port());
    ASSERT_TRUE(frame_eventually(
        [&] { return pipe_->state() == server_data_pipe::kIdle; }));
    assign(byte_range(0, 10));
    ASSERT_TRUE(frame_eventually([&] { return !owner_->log.empty(); }));
    on_frame([&] {
      EXPECT_EQ(owner_->log, std::vector<std::string>{r.expected});
      EXPECT_EQ(source_.reason, r.reason);
      // A redirect handed on leaves the pipe open, as following it is the owner's decision; a
      // refusal closes it.
      EXPECT_EQ(pipe_->closed(), r.reason != 0);
    });
    close_pipe();
    on_frame([&] {
      pipe_->Release();
      // Cleared so that TearDown does not release the pipe a second time if no further row
      // replaces it.
      pipe_ = nullptr;
      owner_.reset();
      events_.clear();
    });
  }
}

TEST_F(ServerPipeLoopbackTest, ARefusedConnectIsRetried) {
  uint16_t closed_port = 0;
  {
    // Taking a port and giving it up at the end of this block yields a number on which nothing
    // should be listening.
    loopback_listener gone;
    closed_port = gone.port();
  }
  make(closed_port);
  ASSERT_TRUE(frame_eventually(
      [&] { return pipe_->state() == server_data_pipe::kRetryWaiting; }));
  on_frame([&] {
    EXPECT_FALSE(pipe_->closed());
    // The connect starts and fails on completion, so there is no "connected". A single "connect
    // begin" shows that the retry is still waiting, and the empty log that the pipe has not given
    // up.
    EXPECT_EQ(events_, (std::vector<std::string>{
                           "open requested", "connect begin", "error 1025"}));
    EXPECT_TRUE(owner_->log.empty());
  });
}

}  // namespace

}  // namespace p2sp
