// The download manager's frame client on the real frame: the host
// (surfload.so) with framework.so and the stand-in plugins from build/bin,
// and the test cloud on loopback. An HTTPS download runs the whole chain the
// pipes will use: the request message, the TLS device (which checks the
// server's name against the test CA), the header parser and a body reader.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "common/asyn_io_frame/frame_client_test_util.h"
#include "common/base/io_exception.h"
#include "common/com_utility/setting_view.h"
#include "p2sp/CRequestMessage.h"
#include "p2sp/asyn_file_device.h"
#include "p2sp/asyn_io_handler.h"
#include "p2sp/asyn_message_handler.h"
#include "p2sp/asyn_socket_device.h"
#include "p2sp/httpresponse_data.h"
#include "p2sp/httpresponse_header.h"
#include "p2sp/plugin_services.h"
#include "p2sp/timeout_handler.h"
#include "platform/text/utf.h"
#include "tests/cloud_server/testing/test_cloud.h"

namespace p2sp {

namespace {

using frame_client::frame_client_test::hosted_frame;
using frame_client::frame_client_test::kWait;
using frame_client::frame_client_test::loopback_listener;

// Size of the one buffer that carries the request out and the answer back. The request is copied
// in whole once the connection stands, so its text must fit.
constexpr uint32_t kBuffer = 16384;

// One HTTPS GET through the download manager's devices and readers: the
// answer's status, header and body, or the error that ended it. Frame thread
// only; `done` is set once.
class https_get : public asyn_io_handler, public httpresponse_pipe {
 public:
  https_get(std::string request, byte_range requested)
      : request_(std::move(request)), requested_(requested) {}

  // Frame thread only. The TLS device is stacked on a plain socket device, and a single operation
  // serves connect, write and read in turn, so one step is under way at a time. A connect refused
  // on the spot ends the run here, since no completion would come to set done.
  void start(const std::string& host, uint16_t port) {
    device_ = std::make_unique<asyn_ssl_socket_device>(
        new asyn_socket_device_imp(nullptr));
    op_ = new_operation(kBuffer);
    if (FAILED(device_->connect(host, port, op_, 2)))
      finish(-1);
  }

  // Drives the run: a finished connect starts the write, a finished write the first read, and
  // reads go on until the reader has its range or something fails. Each completion reuses the same
  // operation, whose kind tells which step has just ended.
  void on_operation_complete(asyn_io_operation* op) override {
    int32_t error = 0;
    uint32_t bytes = 0;
    if (!op->get_result(&error, &bytes))
      return finish(error);
    switch (op->kind) {
      case operation_kind_connect:
        std::memcpy(op->buffer(), request_.data(), request_.size());
        device_->write(op, static_cast<uint32_t>(request_.size()), 0);
        break;
      // A write may take only part of the request. With 300 bytes to send and 120 taken, the next
      // write asks for 180 bytes from buffer offset 120; the buffer must stay untouched until
      // sent_ reaches the full size.
      case operation_kind_write:
        sent_ += bytes;
        if (sent_ < request_.size()) {
          device_->write(op, static_cast<uint32_t>(request_.size() - sent_),
                         static_cast<uint32_t>(sent_));
          break;
        }
        device_->read(op, kBuffer - 1, 0);
        break;
      case operation_kind_read:
        // A read that completes with no bytes ends the run with error 10054 and result -1, even if
        // part of the body has already come in.
        if (bytes == 0)
          return finish(10054);
        // Once the header is parsed the bytes belong to the reader, which must be told how many
        // arrived before it is asked to consume them. Until then they are header text.
        if (reader_) {
          reader_->append_received(bytes);
          return go_on();
        }
        read_header(bytes);
        break;
    }
  }

  // httpresponse_pipe
  void count_received(uint32_t length) override { counted += length; }
  void raise_beyond_range(const byte_range&) override { ++beyond; }
  void raise_data_received(const byte_range&) override {}
  // Takes segment.length bytes from data and appends them in order of arrival. The segment's
  // position is not looked at, so a comparison of body also checks that the pieces came in order.
  void write_data(const byte_range& segment,
                  const uint8_t* data,
                  const std::string&) override {
    body.append(reinterpret_cast<const char*>(data), segment.length);
  }
  // The output is reported ready at every call, so wait_for_output has nothing to arrange.
  bool output_can_write() override { return true; }
  void wait_for_output() override {}

  // Stays 0 when the reader ended the run. Otherwise it is the error of the failed operation,
  // 10054 for an early end, or -1 when connect was refused at once.
  int32_t error = 0;
  int status = 0;
  // The non-zero value of consume that ended the run, or -1 when it ended before that.
  int result = -1;
  // Null until a complete header has been read, which lets a test tell an answered request from
  // one that broke off earlier.
  std::unique_ptr<httpresponse_header> header;
  std::string body;
  uint64_t counted = 0;
  int beyond = 0;
  // Manual reset: once set it stays set, so a wait that begins after the end returns at once.
  platform::event done{platform::event::manual_reset};

 private:
  // Gathers header text over as many reads as it takes. The search runs over everything gathered,
  // so a blank line split between two reads is still found, and each read may overwrite the buffer
  // because head_ keeps a copy.
  void read_header(uint32_t bytes) {
    head_.append(reinterpret_cast<const char*>(op_->buffer()), bytes);
    const size_t end = head_.find("\r\n\r\n");
    if (end == std::string::npos) {
      device_->read(op_, kBuffer - 1, 0);
      return;
    }
    header = std::make_unique<httpresponse_header>(head_.substr(0, end));
    status = header->status_code();
    // Body bytes that came along with the header go to the front of the buffer, where the reader
    // expects them. If a first read of 200 bytes has the blank line at 150, the body starts at 154
    // and 46 bytes move. They all come from the last read, so they fit.
    const std::string rest = head_.substr(end + 4);
    std::memcpy(op_->buffer(), rest.data(), rest.size());
    // The header decides the reader: one strips the chunk framing, the other takes the bytes as
    // they are. Both start counting at the requested position.
    if (header->is_chunked())
      reader_ = std::make_unique<httpresponse_chunked_data>(
          op_, device_.get(), this, &transfer_, "origin", requested_.position,
          static_cast<uint32_t>(rest.size()));
    else
      reader_ = std::make_unique<httpresponse_stream_data>(
          op_, device_.get(), this, &transfer_, "origin", requested_.position,
          static_cast<uint32_t>(rest.size()));
    go_on();
  }
  // Zero from consume means the range is not finished. No read is started here, so the next
  // completion has to come from one the reader started on the shared operation and device.
  void go_on() {
    const int r = reader_->consume(requested_);
    if (r != 0)
      finish(0, r);
  }
  // Sets done last, because the waiting thread goes on as soon as it is set and looks at error and
  // result.
  void finish(int32_t e, int r = -1) {
    error = e;
    result = r;
    done.set();
  }

  std::string request_;
  byte_range requested_;
  std::unique_ptr<asyn_socket_device> device_;
  // Belongs to the handler base class, which made it in new_operation; it is not deleted here.
  asyn_io_operation* op_ = nullptr;
  size_t sent_ = 0;
  std::string head_;
  httpresponse_transfer transfer_;
  // Declared after the device and the transfer state it is given pointers to, so it is destroyed
  // before them.
  std::unique_ptr<httpresponse_data> reader_;
};

// Builds the request with the download manager's own message class, so its text form is tested
// against a real server too. Connection is set to close because each run makes one request on its
// connection.
std::string get_request(const std::string& target,
                        const std::string& range = "") {
  CRequestMessage m;
  m.set_request_line("get", target, "HTTP/1.1");
  m.set_header("Host", "127.0.0.1");
  m.set_header("Range", range);
  m.set_header("Connection", "close");
  std::string text;
  m.to_text(&text);
  return text;
}

class P2spFrameClient : public hosted_frame {
 protected:
  // The plugin services are given the frame and the host, so the base class must have started both
  // first. TearDown undoes this in the opposite order.
  void SetUp() override {
    hosted_frame::SetUp();
    plugin_services::create(frame(), host_.get());
  }
  void TearDown() override {
    plugin_services::destroy();
    hosted_frame::TearDown();
  }

  // Runs the GET on the frame and waits for its end.
  std::unique_ptr<https_get> fetch(uint16_t port,
                                   const std::string& request,
                                   const byte_range& requested) {
    // The object is made and started on the frame thread, but the wait is outside on_frame:
    // waiting inside would hold up the thread that delivers the completions. After a timeout the
    // test is marked failed and the object is still returned.
    std::unique_ptr<https_get> g;
    on_frame([&] {
      g = std::make_unique<https_get>(request, requested);
      g->start("127.0.0.1", port);
    });
    EXPECT_TRUE(g->done.wait(kWait));
    return g;
  }
  // Destroys it on the frame thread, where its frame objects belong.
  void drop(std::unique_ptr<https_get> g) {
    on_frame([&] { g.reset(); });
  }
};

class P2spFrameClientCloud : public P2spFrameClient {
 protected:
  void SetUp() override {
    P2spFrameClient::SetUp();
    ASSERT_TRUE(cloud_.start()) << cloud_.last_error();
    // The TLS device takes its trusted CA from the settings, so this must be written before the
    // first fetch. The settings object comes from the framework, which the base SetUp has loaded.
    setting_view::set_string(
        dll_factory::BaseComFactory::GetInstance()->GetSetting(), "ssl",
        "ca_file", cloud_.ca_file());
    ASSERT_TRUE(cloud_.put_content("dl/a.txt", kBody));
  }
  const std::string kBody = "secret body of the download";
  cloud_testing::test_cloud cloud_;
};

// A ranged GET over TLS: 206, its Content-Range, and exactly the range.
TEST_F(P2spFrameClientCloud, RangedDownloadOverTls) {
  // The header names the first and last byte, both included, while byte_range takes a position and
  // a length: bytes 7 to 10 are four bytes from position 7, the word "body" in kBody.
  auto g = fetch(cloud_.https_port(), get_request("/dl/a.txt", "bytes=7-10"),
                 byte_range(7, 4));
  on_frame([&] {
    EXPECT_EQ(g->error, 0);
    EXPECT_EQ(g->status, 206);
    ASSERT_TRUE(g->header);
    byte_range r;
    // The return value is the size of the whole file, 27 bytes here, and the range itself goes
    // into r.
    EXPECT_EQ(g->header->get_content_range(&r), kBody.size());
    EXPECT_EQ(r, byte_range(7, 4));
    EXPECT_EQ(g->result, 1);
    EXPECT_EQ(g->body, "body");
    // Just the four body bytes are counted, though header bytes came through the same reads.
    EXPECT_EQ(g->counted, 4u);
  });
  drop(std::move(g));
}

// The cloud frames the body in chunks: the chunked reader takes it whole,
// with nothing of the framing in the data.
TEST_F(P2spFrameClientCloud, ChunkedDownloadOverTls) {
  // The rule has to be in place before the request is made. A positive return means the cloud
  // accepted it.
  ASSERT_GT(cloud_.add_rule(R"({"match":{"path":"/dl/"},"action":"chunked"})"),
            0)
      << cloud_.last_error();
  // A chunked answer does not say its length beforehand, so the range is left open and the reader
  // must find the end from the framing.
  auto g = fetch(cloud_.https_port(), get_request("/dl/a.txt"),
                 byte_range(0, byte_range::open_length));
  on_frame([&] {
    EXPECT_EQ(g->error, 0);
    ASSERT_TRUE(g->header);
    EXPECT_TRUE(g->header->is_chunked());
    EXPECT_EQ(g->result, 3);
    EXPECT_EQ(g->body, kBody);
  });
  drop(std::move(g));
}

// A TLS server on loopback with a certificate the test cloud's CA signed for
// `san` ("DNS:elsewhere.test", "IP:127.0.0.1"): the chain is trusted, so
// only the name decides.
class named_server {
 public:
  // Issues a certificate for the given name with the cloud's CA key, loads it into the context and
  // then starts a thread that serves one connection. The cloud must have started already, since
  // its CA files are read here.
  named_server(const std::string& cloud_data, const char* san) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    EVP_PKEY* ca_key = read_key(cloud_data + "/tls/ca.key");
    X509* ca = read_cert(cloud_data + "/tls/ca.pem");
    // Without the CA files the test is marked failed, but the thread still starts, so the client
    // meets a server that has no certificate and the joins work as usual.
    if (!ca_key || !ca) {
      ADD_FAILURE() << "the test cloud's CA files";
    } else {
      EVP_PKEY* key = EVP_EC_gen("P-256");
      X509* cert = X509_new();
      // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions
      // such as the alternative name.
      X509_set_version(cert, 2);
      ASN1_INTEGER_set(X509_get_serialNumber(cert), 4242);
      // Valid from an hour ago until a day from now, so that the dates cannot be what makes the
      // client refuse.
      X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
      X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
      X509_set_pubkey(cert, key);
      X509_NAME_add_entry_by_txt(
          X509_get_subject_name(cert), "CN", MBSTRING_ASC,
          reinterpret_cast<const unsigned char*>("elsewhere.test"), -1, -1, 0);
      // Must equal the CA's subject, or the client could not link the certificate to the CA it
      // trusts.
      X509_set_issuer_name(cert, X509_get_subject_name(ca));
      X509V3_CTX v3;
      X509V3_set_ctx(&v3, ca, cert, nullptr, nullptr, 0);
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(
          nullptr, &v3, NID_subject_alt_name, const_cast<char*>(san));
      // The certificate takes its own copy, so the extension is freed straight after. It has to go
      // in before signing, because the signature covers it.
      X509_add_ext(cert, ext, -1);
      X509_EXTENSION_free(ext);
      X509_sign(cert, ca_key, EVP_sha256());
      // The context takes its own references to certificate and key, so the local ones are
      // released below.
      SSL_CTX_use_certificate(ctx_, cert);
      SSL_CTX_use_PrivateKey(ctx_, key);
      X509_free(cert);
      EVP_PKEY_free(key);
    }
    // Both free functions accept null, which covers the case of a file that could not be read.
    EVP_PKEY_free(ca_key);
    X509_free(ca);
    // Started last, when the context is complete. The two flags are plain bools written on this
    // thread; connected() and accepted() join it before they read them.
    thread_ = std::thread([this] {
      const int fd = listener_.accept_one();
      if (fd < 0)
        return;
      connected_ = true;
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, fd);
      accepted_ = SSL_accept(ssl) == 1;
      // Freeing the SSL object leaves the descriptor open, because SSL_set_fd does not hand over
      // ownership; it is closed separately.
      SSL_free(ssl);
      ::close(fd);
    });
  }
  // The thread uses the context, so it must have ended before the context is freed.
  ~named_server() {
    join();
    SSL_CTX_free(ctx_);
  }
  // May be called repeatedly: the flag readers and the destructor all come through here, and after
  // the first join the thread is no longer joinable.
  void join() {
    if (thread_.joinable())
      thread_.join();
  }
  uint16_t port() const { return listener_.port(); }
  // After the client is done: whether it came, and whether the handshake
  // went through.
  bool connected() {
    join();
    return connected_;
  }
  bool accepted() {
    join();
    return accepted_;
  }

 private:
  // Null when the file cannot be opened or holds no readable key. The caller frees the key.
  static EVP_PKEY* read_key(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f)
      return nullptr;
    EVP_PKEY* k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    return k;
  }
  static X509* read_cert(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f)
      return nullptr;
    X509* c = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    return c;
  }
  SSL_CTX* ctx_ = nullptr;
  loopback_listener listener_;
  std::thread thread_;
  bool connected_ = false;
  bool accepted_ = false;
};

// The TLS device completes the handshake only with a server whose
// certificate names the host it connected to.
TEST_F(P2spFrameClientCloud, TlsChecksTheServerName) {
  struct row {
    const char* san;
    bool accepted;
  } rows[] = {{"DNS:elsewhere.test", false}, {"IP:127.0.0.1", true}};
  // A new server for each row, because one serves a single connection with a single certificate.
  for (const row& r : rows) {
    named_server server(cloud_.data_dir(), r.san);
    auto g = fetch(server.port(), get_request("/dl/a.txt"),
                   byte_range(0, byte_range::open_length));
    on_frame([&] {
      if (!r.accepted) {
        EXPECT_NE(g->error, 0) << r.san;
      }
      // Holds for both rows: even after a completed handshake the server closes without answering,
      // so no header ever arrives.
      EXPECT_FALSE(g->header) << r.san;
    });
    drop(std::move(g));
    // Shows that the refused row got as far as a connection, so it was the handshake that failed.
    // The client is dropped first, as these calls wait for the server's thread.
    EXPECT_TRUE(server.connected()) << r.san;
    EXPECT_EQ(server.accepted(), r.accepted) << r.san;
  }
}

class frame_receiver : public asyn_message_handler {
 public:
  // Unregisters while this class still exists, so that messages discarded by it reach the
  // on_discard below.
  ~frame_receiver() override { unregister(); }
  void on_message(uint32_t id, uintptr_t a, uintptr_t) override {
    got.push_back({id, a});
    arrived.set();
  }
  void on_discard(uint32_t id, uintptr_t a, uintptr_t) override {
    discarded.push_back({id, a});
  }
  std::vector<std::pair<uint32_t, uintptr_t>> got, discarded;
  platform::event arrived{platform::event::auto_reset};
};

TEST_F(P2spFrameClient, MessagesOnTheFrameThread) {
  std::unique_ptr<frame_receiver> r;
  on_frame([&] { r = std::make_unique<frame_receiver>(); });
  ASSERT_EQ(frame()->PostMessage(r->sink(), 17, 5, 0), S_OK);
  ASSERT_TRUE(r->arrived.wait(kWait));
  // No wait follows, unlike after PostMessage: the message has been handled by the time
  // SendMessage returns.
  EXPECT_EQ(frame()->SendMessage(r->sink(), 18, 6, 0), S_OK);
  on_frame([&] {
    EXPECT_EQ(r->got,
              (std::vector<std::pair<uint32_t, uintptr_t>>{{17, 5}, {18, 6}}));
    // Queued, then unregistered before the frame came round to it.
    frame()->PostMessage(r->sink(), 19, 7, 0);
    // Posting and unregistering happen in one call on the frame thread, so the frame has no chance
    // to deliver message 19 in between. The discard is visible as soon as unregister returns.
    r->unregister();
    EXPECT_EQ(r->discarded,
              (std::vector<std::pair<uint32_t, uintptr_t>>{{19, 7}}));
    r.reset();
  });
}

class ticking : public timeout_handler {
 public:
  void on_timer(uintptr_t id) override {
    ++ticks;
    last = id;
    fired.set();
  }
  int ticks = 0;
  uintptr_t last = 0;
  platform::event fired{platform::event::auto_reset};
};

TEST_F(P2spFrameClient, TimersOnTheFrameThread) {
  std::unique_ptr<ticking> t;
  on_frame([&] {
    t = std::make_unique<ticking>();
    // Makes the sink that SetTimer is given in the next step.
    t->prepare_timers();
    EXPECT_EQ(frame()->SetTimer(t->timer_sink(), 7, 1, TRUE), S_OK);
  });
  ASSERT_TRUE(t->fired.wait(kWait));
  on_frame([&] {
    EXPECT_EQ(t->last, 7u);
    t->kill_timers();
    // Killed: the same id may be armed again on the kept sink.
    t->prepare_timers();
    EXPECT_EQ(frame()->SetTimer(t->timer_sink(), 7, 1, FALSE), S_OK);
  });
  ASSERT_TRUE(t->fired.wait(kWait));
  on_frame([&] { t.reset(); });
}

// Notes the kind and error of each completion as it arrives, since the operation may later be used
// for something else.
class plain_io : public asyn_io_handler {
 public:
  void on_operation_complete(asyn_io_operation* op) override {
    int32_t e = 0;
    uint32_t n = 0;
    op->get_result(&e, &n);
    results.push_back({op->kind, e});
    completed.set();
  }
  std::vector<std::pair<int32_t, int32_t>> results;
  platform::event completed{platform::event::auto_reset};
};

// A handler destroyed with a read still pending cancels it; the peer's later
// bytes reach nobody.
TEST_F(P2spFrameClient, ADestroyedHandlerCancelsItsRead) {
  loopback_listener server;
  auto h = std::make_unique<plain_io>();
  std::unique_ptr<asyn_socket_device_imp> d;
  on_frame([&] {
    d = std::make_unique<asyn_socket_device_imp>(nullptr);
    asyn_io_operation* op = h->new_operation(64);
    EXPECT_EQ(d->connect("127.0.0.1", server.port(), op, 2), S_OK);
  });
  const int peer = server.accept_one();
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(h->completed.wait(kWait));
  on_frame([&] {
    EXPECT_EQ(h->results, (std::vector<std::pair<int32_t, int32_t>>{
                              {operation_kind_connect, 0}}));
    // The peer has sent nothing yet, so this read is still waiting when the handler goes. The
    // device outlives the handler and keeps the connection open.
    asyn_io_operation* read = h->new_operation(64);
    EXPECT_EQ(d->read(read, 64, 0), S_OK);
    h.reset();
  });
  // With MSG_NOSIGNAL a closed connection would show as a failed send instead of a signal that
  // ends the test process.
  ASSERT_EQ(::send(peer, "late", 4, MSG_NOSIGNAL), 4);
  ::close(peer);
  on_frame([&] { d.reset(); });
}

TEST_F(P2spFrameClient, FilesThroughTheFrame) {
  const std::filesystem::path dir = fresh_test_folder();
  const std::u16string missing = platform::utf8_to_utf16((dir / "no").string());
  const std::u16string made = platform::utf8_to_utf16((dir / "a.qd").string());
  on_frame([&] {
    asyn_file_device f;
    try {
      f.open(missing, asyn_file_device::mode_read, false);
      ADD_FAILURE() << "a missing file opened";
    } catch (const file_exception& e) {
      // A position of 0 from rfind with start 0 means that the text begins with these words.
      EXPECT_EQ(std::string(e.what()).rfind("open error", 0), 0u);
      EXPECT_EQ(e.code(), 2u);
    }
    // The same device object is used again after its failed open.
    f.open_for_write(made);
    EXPECT_NE(f.file(), nullptr);
  });
  EXPECT_TRUE(std::filesystem::exists(dir / "a.qd"));

  std::unique_ptr<plain_io> h;
  on_frame([&] {
    h = std::make_unique<plain_io>();
    asyn_io_operation* op = h->new_operation(0);
    // Creation finishes later through the handler, so the file's size is checked only after the
    // wait.
    create_file(8192, platform::utf8_to_utf16((dir / "b.qd").string()), op);
    EXPECT_EQ(op->kind, operation_kind_file_create);
  });
  ASSERT_TRUE(h->completed.wait(kWait));
  on_frame([&] {
    // The literal 101 pins the value of operation_kind_file_create.
    EXPECT_EQ(h->results.back(), std::make_pair(int32_t{101}, int32_t{0}));
  });
  EXPECT_EQ(std::filesystem::file_size(dir / "b.qd"), 8192u);
  on_frame([&] {
    asyn_io_operation* op = h->new_operation(0);
    // A refused creation is reported by the exception at the call, so there is no completion to
    // wait for.
    EXPECT_THROW(create_file(0, u"", op), file_exception);
    h.reset();
  });
}

}  // namespace

}  // namespace p2sp
