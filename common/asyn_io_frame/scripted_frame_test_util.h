// A scripted frame for the request handlers' tests: sockets whose reads
// return byte segments given by the test, whose writes are recorded, and
// whose completions wait in a queue until the test pumps them, so every
// framing case runs deterministically, without timers or sleeps.
//
//   scripted::frame f;
//   f.wire.inbound = {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n", "hi"};
//   handler.send_request(text);
//   f.pump();
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "common/asyn_io_frame/asyn_io_handler.h"
#include "common/asyn_io_frame/proxy_info.h"
#include "common/asyn_io_frame/unimplemented_frame_test_util.h"
#include "interfaces/framework_sockets.h"
#include "interfaces/framework_tls.h"
#include "platform/com/object.h"

namespace frame_client {

namespace scripted {

struct wire {
  std::deque<std::string> inbound;  // read segments, in order
  std::string written;              // every byte written
  uint32_t write_chunk = 0;         // most bytes one write takes (0: all)
  int32_t connect_error = 0;
  int32_t read_error = 0;        // given to the next read, then cleared
  std::vector<std::string> log;  // sockets made, connects, writes, ...
};

class operation;
std::deque<platform::com_ptr<operation>>& queue();

// An operation's buffer and range held in memory; the user data, the
// result and Cancel are each fake's own. Not a file or datagram operation.
class buffer_operation : public platform::com_object_root<IAsynIoOperation> {
 public:
  HRESULT SetResultObject(IUnknown*) override { return S_OK; }
  HRESULT GetResultObject(IUnknown** o) override {
    *o = nullptr;
    return E_FAIL;
  }
  HRESULT AllocBuffer(uint32_t size) override {
    buffer.assign(size, 0);
    return S_OK;
  }
  HRESULT GetBuffer(uint8_t** b, uint32_t* l) override {
    *b = buffer.data();
    *l = static_cast<uint32_t>(buffer.size());
    return S_OK;
  }
  HRESULT FreeBuffer() override { return S_OK; }
  HRESULT SetIoRange(uint32_t o, uint32_t l) override {
    offset = o;
    length = l;
    return S_OK;
  }
  HRESULT GetIoRange(uint32_t* o, uint32_t* l) override {
    *o = offset;
    *l = length;
    return S_OK;
  }
  HRESULT SetFilePosition(uint32_t, uint32_t) override { return E_NOTIMPL; }
  HRESULT GetFilePosition(uint64_t*) override { return E_NOTIMPL; }
  HRESULT SetAddress(uint32_t, uint16_t) override { return E_NOTIMPL; }
  HRESULT GetAddress(uint32_t*, uint16_t*) override { return E_NOTIMPL; }
  std::vector<uint8_t> buffer;
  uint32_t offset = 0, length = 0;
};

// Completes into the queue that frame::pump() delivers; a range must lie
// inside the buffer.
class operation : public buffer_operation {
 public:
  explicit operation(IAsynIoOperationEvents* s) : sink(s) { sink->AddRef(); }
  ~operation() override {
    if (sink)
      sink->Release();
  }
  void complete(int32_t e, uint32_t b) {
    error = e;
    bytes = b;
    queue().push_back(platform::com_ptr<operation>(this));
  }
  HRESULT SetUserData(uintptr_t) override { return S_OK; }
  HRESULT GetUserData(uintptr_t*) override { return S_OK; }
  HRESULT SetResult(int32_t e, uint32_t b) override {
    error = e;
    bytes = b;
    return S_OK;
  }
  HRESULT GetResult(int32_t* e, uint32_t* b) override {
    *e = error;
    *b = bytes;
    return S_OK;
  }
  HRESULT SetIoRange(uint32_t o, uint32_t l) override {
    if (l == 0 || static_cast<uint64_t>(o) + l > buffer.size())
      return E_INVALIDARG;
    return buffer_operation::SetIoRange(o, l);
  }
  HRESULT Cancel() override {
    if (sink) {
      sink->Release();
      sink = nullptr;
    }
    return S_OK;
  }
  IAsynIoOperationEvents* sink;
  int32_t error = 996;
  uint32_t bytes = 0;
};

inline std::deque<platform::com_ptr<operation>>& queue() {
  static std::deque<platform::com_ptr<operation>> q;
  return q;
}

class socket : public platform::com_object_root<IAsynSSLSocketFull> {
 public:
  socket(wire* w, std::string n) : w_(w), name_(std::move(n)) {}
  operation* op(IAsynIoOperation* o) { return static_cast<operation*>(o); }
  HRESULT Read(IAsynIoOperation* o) override { return read(op(o), false); }
  HRESULT ReadAll(IAsynIoOperation* o) override { return read(op(o), true); }
  HRESULT Write(IAsynIoOperation* o) override { return write(op(o)); }
  HRESULT WriteAll(IAsynIoOperation* o) override { return write(op(o)); }
  HRESULT Close() override {
    w_->log.push_back(name_ + " close");
    return S_OK;
  }
  HRESULT Connect(IAsynIoOperation* o,
                  uint32_t hl,
                  const char* h,
                  uint16_t port,
                  int32_t priority) override {
    w_->log.push_back(name_ + " connect " + std::string(h, hl) + ":" +
                      std::to_string(port) + " " + std::to_string(priority));
    op(o)->complete(w_->connect_error, 0);
    return S_OK;
  }
  HRESULT GetLocalAddress(uint32_t*, uint16_t*) override { return E_FAIL; }
  HRESULT GetRemoteAddress(uint32_t*, uint16_t*) override { return E_FAIL; }
  HRESULT SetReadTimeout(int32_t) override { return S_OK; }
  HRESULT SetReceiveBufferSize(uint32_t) override { return S_OK; }
  HRESULT Handshake(IAsynIoOperation* o) override {
    w_->log.push_back(name_ + " handshake");
    op(o)->complete(0, 0);
    return S_OK;
  }

 private:
  HRESULT read(operation* o, bool all) {
    w_->log.push_back(name_ + " read " + std::to_string(o->length) + "@" +
                      std::to_string(o->offset));
    if (w_->read_error) {
      o->complete(w_->read_error, 0);
      w_->read_error = 0;
      return S_OK;
    }
    uint32_t got = 0;
    while (got < o->length && !w_->inbound.empty()) {
      std::string& seg = w_->inbound.front();
      uint32_t n =
          static_cast<uint32_t>(std::min<size_t>(seg.size(), o->length - got));
      std::memcpy(o->buffer.data() + o->offset + got, seg.data(), n);
      seg.erase(0, n);
      if (seg.empty())
        w_->inbound.pop_front();
      got += n;
      if (!all)
        break;
    }
    o->complete(all && got < o->length ? 10054 : 0, got);
    return S_OK;
  }
  HRESULT write(operation* o) {
    uint32_t n = o->length;
    if (w_->write_chunk && n > w_->write_chunk)
      n = w_->write_chunk;
    w_->written.append(
        reinterpret_cast<const char*>(o->buffer.data() + o->offset), n);
    w_->log.push_back(name_ + " write " + std::to_string(n));
    o->complete(0, n);
    return S_OK;
  }
  wire* w_;
  std::string name_;
};

class frame : public frame_test::unimplemented_frame {
 public:
  frame() { set_client_frame_for_testing(this); }
  ~frame() override { set_client_frame_for_testing(nullptr); }
  // Delivers queued completions (and the ones they cause) in order; the
  // number delivered.
  size_t pump() {
    size_t n = 0;
    while (!queue().empty()) {
      platform::com_ptr<operation> o = queue().front();
      queue().pop_front();
      if (o->sink) {
        platform::com_ptr<IAsynIoOperationEvents> s(o->sink);
        s->OnComplete(o.get());
        ++n;
      }
    }
    return n;
  }
  template <class Out>
  HRESULT make(const std::string& name, Out** out) {
    wire_.log.push_back("make " + name);
    auto* s = new socket(&wire_, name.substr(0, name.find(' ')));
    s->AddRef();
    *out = reinterpret_cast<Out*>(static_cast<IAsynSSLSocketFull*>(s));
    return S_OK;
  }
  HRESULT IsInAsynFrameThread() override { return S_OK; }
  HRESULT CreateAsynIoOperation(IAsynIoOperationEvents* sink,
                                IAsynIoOperation** out) override {
    auto* o = new operation(sink);
    o->AddRef();
    *out = o;
    return S_OK;
  }
  HRESULT CreateTcpSocket(IAsynTcpSocket** out) override {
    return make("tcp", out);
  }
  HRESULT CreateSSLSocket(IAsynTcpSocket*, IAsynSSLSocket** out) override {
    return make("tls", out);
  }
  HRESULT CreateSock5TcpSocket(IAsynTcpSocket*,
                               uint32_t,
                               uint32_t hl,
                               const char* h,
                               uint16_t port,
                               uint32_t,
                               const char*,
                               uint32_t,
                               const char*,
                               IAsynProxyTcpSocket** out) override {
    return make("socks " + std::string(h, hl) + ":" + std::to_string(port),
                out);
  }
  HRESULT CreateProxySSLSocket(IAsynTcpSocket*,
                               uint32_t,
                               uint32_t hl,
                               const char* h,
                               uint16_t port,
                               uint32_t,
                               const char*,
                               uint32_t,
                               const char*,
                               IAsynProxySSLSocket** out) override {
    return make("tunnel " + std::string(h, hl) + ":" + std::to_string(port),
                out);
  }
  HRESULT CreateSpeedLimitSocket(IAsynTcpSocket*,
                                 ISpeedLimit*,
                                 ISpeedLimit*,
                                 IAsynTcpSocket** out) override {
    return make("limit", out);
  }

  wire& w() { return wire_; }

 private:
  wire wire_;
};

// What an HTTP request handler's request ended with.
struct http_outcome {
  int calls = 0;     // callbacks, response and error alike
  int32_t code = 0;  // 0 for a response
  int32_t detail = 0;
  uint32_t status = 0;  // the response's status code
  std::string body;
};

// An http_data_handler or https_handler that records its callbacks.
template <class Handler>
class recording_http : public Handler {
 public:
  void handle_response(const uint8_t* data, uint32_t length) override {
    ++result.calls;
    result.status = this->response_status();
    result.body.assign(reinterpret_cast<const char*>(data), length);
  }
  void handle_network_error(int32_t code, int32_t detail) override {
    ++result.calls;
    result.code = code;
    result.detail = detail;
  }
  http_outcome result;
};

// One request through a fresh scripted frame: the server's reads return
// `inbound`, `send` starts the request on a new Handler, and the handler
// must be idle once every completion was pumped. Returns the handler's
// `result`; the frame's wire is copied to `*out`.
template <class Handler, class Send>
auto run_exchange(const std::vector<std::string>& inbound,
                  wire* out,
                  Send send) {
  frame f;
  f.w().inbound.assign(inbound.begin(), inbound.end());
  Handler h;
  send(h);
  f.pump();
  *out = f.w();
  EXPECT_EQ(h.status(), Handler::status_idle);
  auto r = h.result;
  h.reset();
  return r;
}

// A fixture for the handlers' tests: the process-wide proxy choice (and,
// with ResetHttpsPort, the HTTPS-port choice) is back to its default before
// and after each test.
template <bool ResetHttpsPort>
class handler_test : public ::testing::Test {
 protected:
  void SetUp() override { reset_choices(); }
  void TearDown() override { reset_choices(); }

  // The first n entries of the last exchange's log (fewer when it is
  // shorter).
  std::vector<std::string> first_log(size_t n) const {
    return std::vector<std::string>(
        wire_.log.begin(), wire_.log.begin() + std::min(n, wire_.log.size()));
  }

  wire wire_;  // the last exchange's

 private:
  static void reset_choices() {
    set_proxy_info_for_testing(proxy_info());
    if (ResetHttpsPort)
      set_use_https_port(false);
  }
};

}  // namespace scripted

}  // namespace frame_client
