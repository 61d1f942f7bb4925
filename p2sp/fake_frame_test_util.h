// A frame (IAsynFrame) held in memory for the download manager's tests and
// fuzz targets: operations with a buffer, a result and a completion queue the
// test pumps; sockets and files that log what is asked of them; timers and
// message sinks that are recorded. Installed as plugin_services' frame for
// its life.
//
//   p2sp::fake::frame f;
//   p2sp::asyn_socket_device_imp d(nullptr);
//   d.read(op, 100, 0);
//   f.log;  // {"make tcp", "tcp read 100@0"}
//   f.complete(op->operation(), 0, 5); f.pump();
//
// Thread-safety: one thread (it stands for the frame thread).
#pragma once

#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/asyn_io_frame/unimplemented_frame_test_util.h"
#include "interfaces/framework_sockets.h"
#include "interfaces/framework_tls.h"
#include "p2sp/plugin_services.h"
#include "platform/com/object.h"

namespace p2sp {

namespace fake {

// Declared ahead because `file` keeps a pointer to it; the `file` methods that use the frame are
// defined after the class for the same reason.
class frame;

// The operation carries no I/O of its own: it stores what the code under test sets, and the
// frame's complete() and pump() finish it. A null `sink` is what tells pump() that it was
// cancelled.
class operation : public platform::com_object_root<IAsynIoOperation> {
 public:
  explicit operation(IAsynIoOperationEvents* s) : sink(s) { sink->AddRef(); }
  ~operation() override {
    if (sink)
      sink->Release();
  }
  HRESULT SetUserData(uintptr_t v) override {
    user = v;
    return S_OK;
  }
  HRESULT GetUserData(uintptr_t* v) override {
    *v = user;
    return S_OK;
  }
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
  HRESULT SetResultObject(IUnknown*) override { return S_OK; }
  HRESULT GetResultObject(IUnknown** o) override {
    *o = nullptr;
    return E_FAIL;
  }
  HRESULT AllocBuffer(uint32_t size) override {
    // Zero gives E_INVALIDARG and more than max_buffer gives E_FAIL; in both cases the earlier
    // buffer stays as it was.
    if (size == 0 || size > max_buffer)
      return size == 0 ? E_INVALIDARG : E_FAIL;
    // Zero-fills and may move the storage, so a pointer from an earlier GetBuffer must not be used
    // afterwards. The I/O range set before is not reset.
    buffer.assign(size, 0);
    return S_OK;
  }
  HRESULT GetBuffer(uint8_t** b, uint32_t* l) override {
    *b = buffer.empty() ? nullptr : buffer.data();
    *l = static_cast<uint32_t>(buffer.size());
    return S_OK;
  }
  HRESULT FreeBuffer() override {
    buffer.clear();
    return S_OK;
  }
  HRESULT SetIoRange(uint32_t o, uint32_t l) override {
    // The sum is done in 64 bits so that a large offset cannot wrap past the check. With a
    // 100-byte buffer, offset 90 with length 10 passes and length 11 fails.
    if (l == 0 || static_cast<uint64_t>(o) + l > buffer.size())
      return E_INVALIDARG;
    offset = o;
    length = l;
    return S_OK;
  }
  HRESULT GetIoRange(uint32_t* o, uint32_t* l) override {
    *o = offset;
    *l = length;
    return S_OK;
  }
  HRESULT SetFilePosition(uint32_t low, uint32_t high) override {
    // The high half is widened before the shift, or its bits would be lost: high 1 and low 5 give
    // 4294967301.
    position = (uint64_t(high) << 32) | low;
    return S_OK;
  }
  HRESULT GetFilePosition(uint64_t* p) override {
    *p = position;
    return S_OK;
  }
  HRESULT SetAddress(uint32_t, uint16_t) override { return E_NOTIMPL; }
  HRESULT GetAddress(uint32_t*, uint16_t*) override { return E_NOTIMPL; }
  // A cancelled operation is never completed.
  HRESULT Cancel() override {
    cancelled = true;
    // The reference is given back once: a second Cancel, and the destructor after it, find null
    // and release nothing.
    if (sink) {
      sink->Release();
      sink = nullptr;
    }
    return S_OK;
  }

  static constexpr uint32_t max_buffer = 64 << 20;
  IAsynIoOperationEvents* sink;  // one reference; null once cancelled
  uintptr_t user = 0;
  // An operation that has not been completed reports 996, which sets it apart from one completed
  // with 0.
  int32_t error = 996;
  uint32_t bytes = 0;
  std::vector<uint8_t> buffer;
  uint32_t offset = 0, length = 0;
  uint64_t position = 0;
  bool cancelled = false;
};

// A socket of any kind: every call is logged as "<name> <call>".
class socket : public platform::com_object_root<IAsynSSLSocketFull> {
 public:
  // `log` is the frame's own vector, so a socket must not be used once its frame is gone.
  socket(std::vector<std::string>* log, std::string name)
      : log_(log), name_(std::move(name)) {}
  HRESULT Read(IAsynIoOperation* o) override { return io("read", o); }
  HRESULT ReadAll(IAsynIoOperation* o) override { return io("read-all", o); }
  HRESULT Write(IAsynIoOperation* o) override { return io("write", o); }
  HRESULT WriteAll(IAsynIoOperation* o) override { return io("write-all", o); }
  HRESULT Close() override {
    log_->push_back(name_ + " close");
    return S_OK;
  }
  // The operation is left pending; the test decides the outcome by passing it to the frame's
  // complete().
  HRESULT Connect(IAsynIoOperation*,
                  uint32_t hl,
                  const char* h,
                  uint16_t port,
                  int32_t value) override {
    log_->push_back(name_ + " connect " + std::string(h, hl) + ":" +
                    std::to_string(port) + " " + std::to_string(value));
    return S_OK;
  }
  HRESULT GetLocalAddress(uint32_t* a, uint16_t* p) override {
    *a = 0x0100007F;  // 127.0.0.1 in network byte order
    *p = 4321;
    return S_OK;
  }
  HRESULT GetRemoteAddress(uint32_t*, uint16_t*) override { return E_FAIL; }
  HRESULT SetReadTimeout(int32_t ms) override {
    log_->push_back(name_ + " timeout " + std::to_string(ms));
    return S_OK;
  }
  HRESULT SetReceiveBufferSize(uint32_t n) override {
    log_->push_back(name_ + " buffer " + std::to_string(n));
    return S_OK;
  }
  HRESULT Handshake(IAsynIoOperation*) override { return E_NOTIMPL; }

 private:
  // Moves no data and queues no completion. The length comes before the offset: 50 bytes at offset
  // 20 on a socket named "tcp" log "tcp read 50@20".
  HRESULT io(const char* what, IAsynIoOperation* o) {
    uint32_t offset = 0, length = 0;
    o->GetIoRange(&offset, &length);
    log_->push_back(name_ + " " + what + " " + std::to_string(length) + "@" +
                    std::to_string(offset));
    return S_OK;
  }
  std::vector<std::string>* log_;
  std::string name_;
};

// Only Open and Close are played; the other calls answer E_NOTIMPL. It holds a bare pointer to the
// frame, which must outlive it.
class file : public platform::com_object_root<IAsynFileFull> {
 public:
  explicit file(frame* f) : frame_(f) {}
  HRESULT Read(IAsynIoOperation*) override { return E_NOTIMPL; }
  HRESULT Write(IAsynIoOperation*) override { return E_NOTIMPL; }
  HRESULT ReadAll(IAsynIoOperation*) override { return E_NOTIMPL; }
  HRESULT WriteAll(IAsynIoOperation*) override { return E_NOTIMPL; }
  HRESULT Close() override;
  HRESULT Open(uint32_t,
               const char16_t*,
               uint32_t access,
               uint32_t share,
               uint32_t disposition,
               uint32_t flags) override;
  HRESULT Flush(IAsynIoOperation*) override { return E_NOTIMPL; }
  HRESULT SetLength(uint32_t, uint32_t) override { return E_NOTIMPL; }
  HRESULT GetLength(uint64_t*) override { return E_NOTIMPL; }
  HRESULT ReadScatter(IAsynIoOperation*) override { return E_NOTIMPL; }
  HRESULT WriteGather(IAsynIoOperation*) override { return E_NOTIMPL; }

 private:
  frame* frame_;
};

class frame : public frame_client::frame_test::unimplemented_frame {
 public:
  frame() {
    AddRef();  // the test's own reference: never deleted through Release
    plugin_services::create(this, nullptr);
  }
  // The body runs before the members are destroyed, so plugin_services lets go of the frame while
  // its log and queues still exist.
  ~frame() override { plugin_services::destroy(); }

  // Completes `o` with (error, bytes) at the next pump.
  void complete(IAsynIoOperation* o, int32_t error, uint32_t bytes) {
    // The cast is unchecked, so `o` must be an operation this fake made. The result is stored at
    // once, while the sink hears of it only in pump(); the queued reference keeps the operation
    // alive until then.
    auto* op = static_cast<operation*>(o);
    op->error = error;
    op->bytes = bytes;
    queue_.push_back(platform::com_ptr<operation>(op));
  }
  // Delivers queued completions of operations not cancelled, in order.
  size_t pump() {
    size_t n = 0;
    // Runs until the queue is empty, so completions queued from inside OnComplete are delivered by
    // the same call. Cancelled operations are dropped and not counted.
    while (!queue_.empty()) {
      platform::com_ptr<operation> o = queue_.front();
      queue_.pop_front();
      if (o->sink) {
        // A reference of its own, because OnComplete may cancel the operation, which releases the
        // one the operation holds.
        platform::com_ptr<IAsynIoOperationEvents> s(o->sink);
        s->OnComplete(o.get());
        ++n;
      }
    }
    return n;
  }

  HRESULT IsInAsynFrameThread() override { return S_OK; }
  HRESULT CreateAsynIoOperation(IAsynIoOperationEvents* sink,
                                IAsynIoOperation** out) override {
    if (refuse_operations)
      return E_ACCESSDENIED;
    auto* o = new operation(sink);
    // This reference goes to the caller through `out`; the one in `operations` lets the test look
    // at the operation after the caller has released it.
    o->AddRef();
    operations.push_back(platform::com_ptr<operation>(o));
    *out = o;
    return S_OK;
  }
  HRESULT PostAsynIoOperation(IAsynIoOperation* o) override {
    // Queued, not called back here: the sink sees error 0 and 0 bytes at the next pump().
    complete(o, 0, 0);
    return S_OK;
  }
  HRESULT CreateTcpSocket(IAsynTcpSocket** out) override {
    return make("tcp", out);
  }
  HRESULT CreateSSLSocket(IAsynTcpSocket* carrier,
                          IAsynSSLSocket** out) override {
    return make("tls over " + name_of(carrier), out);
  }
  HRESULT CreateSock5TcpSocket(IAsynTcpSocket* carrier,
                               uint32_t type,
                               uint32_t hl,
                               const char* h,
                               uint16_t port,
                               uint32_t ul,
                               const char* u,
                               uint32_t pl,
                               const char* p,
                               IAsynProxyTcpSocket** out) override {
    // Type 5, host "h", port 1080, user "u" and password "p" over a tcp socket log "make socks5
    // h:1080 [u/p] over tcp". The strings come with lengths, so they need no terminator.
    return make("socks" + std::to_string(type) + " " + std::string(h, hl) +
                    ":" + std::to_string(port) + " [" + std::string(u, ul) +
                    "/" + std::string(p, pl) + "] over " + name_of(carrier),
                out);
  }
  HRESULT CreateSpeedLimitSocket(IAsynTcpSocket* inner,
                                 ISpeedLimit* read_limit,
                                 ISpeedLimit* write_limit,
                                 IAsynTcpSocket** out) override {
    // With a read limit only, over a tcp socket, this logs "make limit read over tcp".
    return make(std::string("limit") + (read_limit ? " read" : "") +
                    (write_limit ? " write" : "") + " over " + name_of(inner),
                out);
  }
  HRESULT CreateFile(IAsynFile** out) override {
    auto* f = new file(this);
    f->AddRef();
    *out = f;
    return S_OK;
  }
  HRESULT CreateFileByPath(IAsynIoOperation*,
                           uint64_t size,
                           uint32_t length,
                           const char16_t* path) override {
    // Logs the length of the path, not its text, and leaves the operation pending for the test to
    // complete.
    log.push_back("create file " + std::to_string(length) + " chars " +
                  std::to_string(size));
    (void)path;
    return file_result;
  }
  HRESULT ExtendFileByPath(IAsynIoOperation*,
                           uint64_t size,
                           uint32_t length,
                           const char16_t*) override {
    log.push_back("extend file " + std::to_string(length) + " chars " +
                  std::to_string(size));
    return file_result;
  }
  HRESULT SetTimer(IAsynTimerEvents* sink,
                   uintptr_t id,
                   uint32_t ms,
                   BOOL repeat) override {
    log.push_back("set timer " + std::to_string(id) + " " + std::to_string(ms) +
                  (repeat ? " repeat" : ""));
    // Nothing fires by itself; the test calls the sink. Setting the same sink and id again leaves
    // one entry, though it is logged twice.
    timers.insert({sink, id});
    return S_OK;
  }
  HRESULT KillTimers(IAsynTimerEvents* sink) override {
    log.push_back("kill timers");
    for (auto it = timers.begin(); it != timers.end();)
      it = it->first == sink ? timers.erase(it) : std::next(it);
    return S_OK;
  }
  HRESULT AdviseMessage(IAsynMessageEvents* sink) override {
    // A sink already advised is refused before AddRef, so each sink in the set is backed by
    // exactly one reference.
    if (!message_sinks.insert(sink).second)
      return E_UNEXPECTED;
    sink->AddRef();
    return S_OK;
  }
  HRESULT UnadviseMessage(IAsynMessageEvents* sink) override {
    if (!message_sinks.erase(sink))
      return E_UNEXPECTED;
    // Messages still waiting for this sink are handed back as discarded, which is its chance to
    // free what they carry. Those of other sinks keep their order.
    for (auto it = messages.begin(); it != messages.end();) {
      if (it->sink.get() == sink) {
        sink->OnMessageDiscarded(it->id, it->first, it->second);
        it = messages.erase(it);
      } else {
        ++it;
      }
    }
    // Comes last because it may drop the final reference to the sink, which the loop above still
    // calls.
    sink->Release();
    return S_OK;
  }
  HRESULT PostMessage(IAsynMessageEvents* sink,
                      uint32_t id,
                      uintptr_t first,
                      uintptr_t second) override {
    if (!message_sinks.count(sink))
      return E_UNEXPECTED;
    messages.push_back(
        {platform::com_ptr<IAsynMessageEvents>(sink), id, first, second});
    return S_OK;
  }
  // Delivers queued messages in order.
  void deliver_messages() {
    while (!messages.empty()) {
      // Copied and taken off the queue before the call, so OnMessage may post or unadvise without
      // touching the entry in use. Messages it posts are delivered by this same loop.
      message m = messages.front();
      messages.pop_front();
      m.sink->OnMessage(m.id, m.first, m.second);
    }
  }

  struct message {
    platform::com_ptr<IAsynMessageEvents> sink;
    uint32_t id;
    uintptr_t first, second;
  };
  std::vector<std::string> log;
  // In order of creation, and never trimmed here, so a test can find an operation by its index.
  std::vector<platform::com_ptr<operation>> operations;
  // Bare pointers: a recorded timer does not keep its sink alive.
  std::set<std::pair<IAsynTimerEvents*, uintptr_t>> timers;
  std::set<IAsynMessageEvents*> message_sinks;
  std::deque<message> messages;
  bool refuse_operations = false;
  // Refused sockets still leave their "make" line in the log.
  bool refuse_sockets = false;
  HRESULT file_result = S_OK;
  // What Open returns on files made by this frame; the call is logged either way.
  HRESULT open_result = S_OK;

 private:
  // Makes each kind of socket from the same class; only the name differs. The full text goes to
  // the log, but the socket keeps the part before the first space, so "tls over tcp" logs its
  // calls as "tls".
  template <class Out>
  HRESULT make(const std::string& name, Out** out) {
    log.push_back("make " + name);
    if (refuse_sockets)
      return E_FAIL;
    auto* s = new socket(&log, name.substr(0, name.find(' ')));
    s->AddRef();
    // Keyed by the IAsynTcpSocket pointer because that is the type in which a carrier is later
    // passed to name_of().
    names_[static_cast<IAsynTcpSocket*>(static_cast<IAsynSSLSocketFull*>(s))] =
        name.substr(0, name.find(' '));
    *out = reinterpret_cast<Out*>(static_cast<IAsynSSLSocketFull*>(s));
    return S_OK;
  }
  std::string name_of(IAsynTcpSocket* s) {
    auto it = names_.find(s);
    // A carrier that this frame did not make, null included, shows as "?".
    return it == names_.end() ? "?" : it->second;
  }
  std::deque<platform::com_ptr<operation>> queue_;
  std::map<IAsynTcpSocket*, std::string> names_;
};

inline HRESULT file::Close() {
  frame_->log.push_back("file close");
  return S_OK;
}

inline HRESULT file::Open(uint32_t,
                          const char16_t*,
                          uint32_t access,
                          uint32_t share,
                          uint32_t disposition,
                          uint32_t flags) {
  char text[96];
  // Access 80000000 hex, share 1, disposition 3 and flags 0 give "file open 80000000 1 3
  // 00000000".
  std::snprintf(text, sizeof(text), "file open %08X %u %u %08X", access, share,
                disposition, flags);
  frame_->log.push_back(text);
  return frame_->open_result;
}

}  // namespace fake

}  // namespace p2sp
