// Device stacks over a recording frame: which sockets each device makes (and
// with what), how calls reach the top socket, and that destroying a stack
// closes and frees each socket once, top first.
#include "common/asyn_io_frame/asyn_socket_device.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/asyn_io_frame/scripted_frame_test_util.h"
#include "common/base/socket_exception.h"
#include "interfaces/framework_sockets.h"
#include "interfaces/framework_tls.h"
#include "platform/com/object.h"

namespace frame_client {

namespace {

// Shared by all the fakes and written in call order; tests clear it just before the step they
// measure.
std::vector<std::string> g_log;

class fake_operation : public scripted::buffer_operation {
 public:
  // The value is kept and handed back unchanged by GetUserData, which is all this fake does with
  // it.
  HRESULT SetUserData(uintptr_t v) override {
    user = v;
    return S_OK;
  }
  HRESULT GetUserData(uintptr_t* v) override {
    *v = user;
    return S_OK;
  }
  HRESULT SetResult(int32_t, uint32_t) override { return S_OK; }
  HRESULT GetResult(int32_t* e, uint32_t* b) override {
    *e = 0;
    *b = 0;
    return S_OK;
  }
  HRESULT Cancel() override { return S_OK; }
  uintptr_t user = 0;
};

// One class stands in for every socket kind: slots 3 to 13 have the same
// layout in all of them.
class fake_socket : public platform::com_object_root<IAsynSSLSocketFull> {
 public:
  explicit fake_socket(std::string n) : name(std::move(n)) {}
  // Logged when the last reference goes, which lets a test tell closing a socket from freeing it.
  ~fake_socket() override { g_log.push_back(name + " freed"); }
  // Gives offset first, then length, the reverse of the device calls: read_fully(op, 12, 4) shows
  // up as " 4+12". The cast needs an operation made by fake_frame.
  std::string range(IAsynIoOperation* op) {
    auto* f = static_cast<fake_operation*>(op);
    return " " + std::to_string(f->offset) + "+" + std::to_string(f->length);
  }
  HRESULT Read(IAsynIoOperation* op) override { return note("read", op); }
  HRESULT Write(IAsynIoOperation* op) override { return note("write", op); }
  HRESULT ReadAll(IAsynIoOperation* op) override {
    return note("read_all", op);
  }
  HRESULT WriteAll(IAsynIoOperation* op) override {
    return note("write_all", op);
  }
  HRESULT Close() override {
    g_log.push_back(name + " close");
    return S_OK;
  }
  HRESULT Connect(IAsynIoOperation*,
                  uint32_t hl,
                  const char* h,
                  uint16_t port,
                  int32_t priority) override {
    // Built from the length as well as the pointer, so a wrong length would show in the log. The
    // call is logged even when it is then refused.
    g_log.push_back(name + " connect " + std::string(h, hl) + ":" +
                    std::to_string(port) + " " + std::to_string(priority));
    return fail ? E_FAIL : S_OK;
  }
  HRESULT GetLocalAddress(uint32_t* a, uint16_t* p) override {
    // Address and port exist only once a test sets `connected`; the port is in host order, as
    // address_of expects.
    if (!connected)
      return E_FAIL;
    *a = 0x0100007F;
    *p = 4660;
    return S_OK;
  }
  HRESULT GetRemoteAddress(uint32_t*, uint16_t*) override { return E_FAIL; }
  HRESULT SetReadTimeout(int32_t ms) override {
    g_log.push_back(name + " timeout " + std::to_string(ms));
    return S_OK;
  }
  HRESULT SetReceiveBufferSize(uint32_t) override { return S_OK; }
  HRESULT Handshake(IAsynIoOperation*) override {
    g_log.push_back(name + " handshake");
    return S_OK;
  }
  HRESULT note(const char* what, IAsynIoOperation* op) {
    g_log.push_back(name + " " + what + range(op));
    return fail ? E_FAIL : S_OK;
  }
  std::string name;
  bool fail = false;
  bool connected = false;
};

std::string name_of(IAsynTcpSocket* s) {
  // Works because make_socket gave out this same address under another interface type; it must not
  // be used on a pointer from elsewhere.
  return reinterpret_cast<fake_socket*>(s)->name;
}

template <class Out>
HRESULT make_socket(const std::string& name, Out** out) {
  auto* s = new fake_socket(name);
  // This is the one reference the receiver owns and later releases; without it the device's final
  // Release would not balance.
  s->AddRef();
  *out = reinterpret_cast<Out*>(static_cast<IAsynSSLSocketFull*>(s));
  return S_OK;
}

class fake_frame : public frame_test::unimplemented_frame {
 public:
  // Lets the test's own thread pass as the frame thread.
  HRESULT IsInAsynFrameThread() override { return S_OK; }
  HRESULT CreateAsynIoOperation(IAsynIoOperationEvents*,
                                IAsynIoOperation** out) override {
    // The events sink is ignored, so no completion ever arrives; the tests look only at how
    // operations are started.
    auto* op = new fake_operation();
    op->AddRef();
    *out = op;
    return S_OK;
  }
  HRESULT CreateTcpSocket(IAsynTcpSocket** out) override {
    return make_socket("tcp", out);
  }
  HRESULT CreateSSLSocket(IAsynTcpSocket* carrier,
                          IAsynSSLSocket** out) override {
    g_log.push_back("make tls over " + name_of(carrier));
    return make_socket("tls", out);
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
    note_proxy("socks", carrier, type, hl, h, port, ul, u, pl, p);
    return make_socket("socks", out);
  }
  HRESULT CreateProxySSLSocket(IAsynTcpSocket* carrier,
                               uint32_t type,
                               uint32_t hl,
                               const char* h,
                               uint16_t port,
                               uint32_t ul,
                               const char* u,
                               uint32_t pl,
                               const char* p,
                               IAsynProxySSLSocket** out) override {
    note_proxy("tunnel", carrier, type, hl, h, port, ul, u, pl, p);
    return make_socket("tunnel", out);
  }
  HRESULT CreateSpeedLimitSocket(IAsynTcpSocket* inner,
                                 ISpeedLimit* read,
                                 ISpeedLimit* write,
                                 IAsynTcpSocket** out) override {
    // Only whether each limit is null is noted, and neither is dereferenced or referenced.
    g_log.push_back("make limit over " + name_of(inner) +
                    (read ? " read" : "") + (write ? " write" : ""));
    return make_socket("limit", out);
  }
  // CreateSpeedLimit answers E_NOTIMPL: the adapter copes with no limit.

 private:
  // Logs the making of a proxy socket over `carrier` with its arguments.
  static void note_proxy(const char* kind,
                         IAsynTcpSocket* carrier,
                         uint32_t type,
                         uint32_t hl,
                         const char* h,
                         uint16_t port,
                         uint32_t ul,
                         const char* u,
                         uint32_t pl,
                         const char* p) {
    // Gives for example "make socks over tcp 1 p:1080 u/pw"; with empty credentials the lone slash
    // remains, as in "hp:3128 /".
    g_log.push_back(std::string("make ") + kind + " over " + name_of(carrier) +
                    " " + std::to_string(type) + " " + std::string(h, hl) +
                    ":" + std::to_string(port) + " " + std::string(u, ul) +
                    "/" + std::string(p, pl));
  }
};

class null_handler : public asyn_io_handler {
 public:
  // Tests call this before the handler goes out of scope, to let go of the operations they created
  // on it.
  void reset() override { release_all_operations(); }
};

class DeviceStacks : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    // The fixture holds one reference of its own for the length of the test.
    frame_ = new fake_frame();
    frame_->AddRef();
    set_client_frame_for_testing(frame_);
  }
  void TearDown() override {
    // The global pointer is cleared before the Release, so client_frame() cannot give out a frame
    // that is already gone.
    set_client_frame_for_testing(nullptr);
    frame_->Release();
  }
  fake_frame* frame_;
};

struct manual_limit : speed_limit_interface {
  explicit manual_limit(ISpeedLimit* l) { m_limit = l; }
  // The constructor took no reference, so the pointer is cleared here to keep the base destructor
  // from releasing one that was never added.
  ~manual_limit() override { m_limit = nullptr; }
  HRESULT request(uint32_t, uint32_t*, uint32_t*) override { return S_OK; }
  HRESULT release(uint32_t) override { return S_OK; }
};

TEST_F(DeviceStacks, EachStackClosesEverySocketOnceTopFirst) {
  struct row {
    const char* name;
    // A factory and not a ready device, because building already writes to the log and must happen
    // after the row's clear.
    std::function<asyn_socket_device*()> build;
    std::vector<std::string> made;
    std::vector<std::string> destroyed;
  };
  // A stand-in limit pointer: the fake frame only notes it is there.
  ISpeedLimit* some_limit = reinterpret_cast<ISpeedLimit*>(frame_);
  // Declared before the rows because their lambdas capture it by reference.
  manual_limit writes(some_limit);
  const row rows[] = {
      {"tcp",
       [] { return new asyn_tcp_device(); },
       {},
       {"tcp close", "tcp freed"}},
      {"limit(tls(socks(tcp)))",
       [&] {
         // The innermost device is built first, so the "make" entries run from bottom to top. On
         // destruction each level closes its socket, deletes its inner device and only then
         // releases, so the closes run limit, tls, socks, tcp and the frees run the other way
         // round.
         return new limit_asyn_socket_device(
             new asyn_ssl_socket_device(new asyn_socks_socket_device(
                 new asyn_tcp_device(), 1, "p", 1080, "u", "pw")),
             nullptr, &writes);
       },
       {"make socks over tcp 1 p:1080 u/pw", "make tls over socks",
        "make limit over tls write"},
       {"limit close", "tls close", "socks close", "tcp close", "tcp freed",
        "socks freed", "tls freed", "limit freed"}},
      {"tunnel(tcp)",
       [] {
         return new asyn_proxy_ssl_socket_device(new asyn_tcp_device(), 2, "hp",
                                                 3128, "", "");
       },
       {"make tunnel over tcp 2 hp:3128 /"},
       {"tunnel close", "tcp close", "tcp freed", "tunnel freed"}},
      {"limit(tcp)",
       [&] {
         // The same meter passed as the read limit this time, to show that the two directions are
         // not swapped.
         return new limit_asyn_socket_device(new asyn_tcp_device(), &writes,
                                             nullptr);
       },
       {"make limit over tcp read"},
       {"limit close", "tcp close", "tcp freed", "limit freed"}},
  };
  for (const row& r : rows) {
    g_log.clear();
    std::unique_ptr<asyn_socket_device> d(r.build());
    EXPECT_EQ(g_log, r.made) << r.name;
    g_log.clear();
    // Destroys the whole stack through its top device; `made` was compared before this, so each
    // list covers one phase only.
    d.reset();
    EXPECT_EQ(g_log, r.destroyed) << r.name;
  }
}

TEST_F(DeviceStacks, CallsReachTheTopSocketWithTheirRange) {
  null_handler h;
  // Never deleted by the test; h.reset() at the end releases it.
  auto* op = new asyn_io_operation(&h, 64);
  std::unique_ptr<asyn_socket_device> d(
      new asyn_ssl_socket_device(new asyn_tcp_device()));
  // Drops the "make tls over tcp" entry, so the expected list holds calls only.
  g_log.clear();
  // The one operation is started again and again without completing; each start just overwrites
  // its kind, which is what the checks in between follow.
  d->connect("host", 443, op, 50);
  EXPECT_EQ(op->kind(), operation_kind_connect);
  EXPECT_TRUE(op->is_pending());
  d->read(op, 8192, 0);
  EXPECT_EQ(op->kind(), operation_kind_read);
  d->read_fully(op, 12, 4);
  d->write(op, 10, 2);
  EXPECT_EQ(op->kind(), operation_kind_write);
  d->write_fully(op, 3, 1);
  d->handshake(op);
  EXPECT_EQ(op->kind(), operation_kind_connect);
  d->set_timeout(MAX_TIMER_MILLISECOND + 5);  // passed on unchecked
  // No "tcp" entry may appear: the top device talks to its own socket and never calls the device
  // below. The last entry is the maximum plus 5, so the maximum is 86399990.
  EXPECT_EQ(g_log,
            (std::vector<std::string>{
                "tls connect host:443 50", "tls read 0+8192",
                "tls read_all 4+12", "tls write 2+10", "tls write_all 1+3",
                "tls handshake", "tls timeout 86399995"}));
  h.reset();
}

TEST_F(DeviceStacks, FailedStartsThrowOnEveryDevice) {
  null_handler h;
  auto* op = new asyn_io_operation(&h, 8);
  // Round 0 uses a bare TCP device, round 1 TLS over TCP; the cast gives both arms of the
  // conditional one pointer type.
  for (int top = 0; top < 2; ++top) {
    std::unique_ptr<asyn_socket_device> d(
        top ? static_cast<asyn_socket_device*>(
                  new asyn_ssl_socket_device(new asyn_tcp_device()))
            : new asyn_tcp_device());
    // Set after building, so only the later starts are refused. The three calls cover the connect
    // path and both a plain and a full transfer.
    reinterpret_cast<fake_socket*>(d->socket())->fail = true;
    EXPECT_THROW(d->connect("h", 1, op, 50), socket_exception);
    EXPECT_THROW(d->read(op, 1, 0), socket_exception);
    EXPECT_THROW(d->write_fully(op, 1, 0), socket_exception);
  }
  // A SOCKS device without a SOCKS proxy type has no socket: it refuses to
  // be built instead of standing there unusable.
  g_log.clear();
  EXPECT_THROW(
      asyn_socks_socket_device(new asyn_tcp_device(), 2, "p", 1, "", ""),
      socket_exception);
  // One close and one free show that the inner device was deleted exactly once although the
  // constructor threw; no "make socks" entry shows that the frame was never asked.
  EXPECT_EQ(g_log, (std::vector<std::string>{"tcp close", "tcp freed"}));
  h.reset();
}

TEST_F(DeviceStacks, AddressesAndTimeoutBound) {
  asyn_tcp_device d;
  sockaddr_in a;
  EXPECT_FALSE(d.local_address(&a));
  reinterpret_cast<fake_socket*>(d.socket())->connected = true;
  // ASSERT and not EXPECT, since `a` would be uninitialised in the checks below if the call
  // failed.
  ASSERT_TRUE(d.local_address(&a));
  // The port has been converted to network order, while the address must come through bit for bit.
  EXPECT_EQ(a.sin_port, htons(4660));
  EXPECT_EQ(a.sin_addr.s_addr, 0x0100007Fu);
  EXPECT_EQ(d.set_timeout(MAX_TIMER_MILLISECOND), S_OK);
  // One above the bound. The death test runs the call in a child process, so the device here lives
  // on and is destroyed normally.
  EXPECT_DEATH(d.set_timeout(MAX_TIMER_MILLISECOND + 1),
               "timeout_millseconds <= MAX_TIMER_MILLISECOND not true");
}

TEST_F(DeviceStacks, AcceptedSocketIsWrappedWithOneReference) {
  IAsynTcpSocket* accepted = nullptr;
  // Leaves the test holding one reference; the device adds a second, and both must go before the
  // socket is freed.
  make_socket("accepted", &accepted);
  {
    asyn_tcp_device d(accepted);
    EXPECT_EQ(d.socket(), accepted);
    accepted->Release();  // the device's reference keeps it
    // The log would hold "accepted freed" here if the device had not taken a reference of its own.
    EXPECT_TRUE(g_log.empty());
  }
  // Checked after the scope ends: the device's destructor closes even a socket it was given, then
  // drops the last reference.
  EXPECT_EQ(g_log,
            (std::vector<std::string>{"accepted close", "accepted freed"}));
}

}  // namespace

}  // namespace frame_client
