/*
 * Carries out asynchronous connects, accepts, reads and writes on non-blocking TCP, UDP and ICMP
 * sockets. A transfer is tried at once when nothing is queued before it; if it would block, it
 * joins a queue that on_ready serves in order when the socket becomes ready. Readiness comes from
 * the frame's epoll set or, without one, from wait threads whose interest follows the queues. The
 * shared base handles queueing, aborting and closing, while each device supplies the system calls.
 * Outcomes reach the caller as posted completions, and a transfer that fails at once is thrown
 * instead.
 */
#include "framework/sockets/asyn_socket_device.h"

#include <arpa/inet.h>
#include <netinet/ip_icmp.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "common/base/socket_exception.h"
#include "framework/core/asyn_io_operation.h"
#include "framework/core/frame_check.h"
#include "framework/core/frame_post.h"
#include "framework/core/frame_settings.h"
#include "framework/core/wait_objects_thread.h"
#include "framework/sockets/accept_manager.h"
#include "framework/sockets/connect_manager.h"
#include "platform/error/win32_error.h"

namespace framework {

namespace {

// Must run straight after the failed call, before anything else can change errno.
int32_t last_socket_error() {
  return platform::winsock_error_from_errno(errno);
}

bool would_block(int err) {
  return err == EAGAIN || err == EWOULDBLOCK;
}

// One registration covers both directions for the life of the descriptor. Being edge-triggered, it
// reports changes and not a lasting state, so a handler that stops before the socket would block
// may get no further event.
constexpr uint32_t kEdgeEvents = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;

// The fallback mode has no epoll set: the wait-objects threads poll the
// sockets that have operations waiting and report them on the frame thread.
// One set of waits per frame, made on first use.
class fallback_waits : public i_wait_objects_thread_notify {
 public:
  explicit fallback_waits(singleton_instance* s) : manager_(s, this) {}
  bool watch(int fd, short events, socket_io_device* device) {
    if (!manager_.add(wait_handle{fd, events}, 0))
      return false;
    // The map holds a plain pointer and does not own the device, so a device must unwatch before
    // it goes away.
    targets_[fd] = device;
    return true;
  }
  void unwatch(int fd) {
    manager_.remove(fd);
    targets_.erase(fd);
  }
  // Frame thread.
  void signalled(int fd) override {
    // A signal already on its way when unwatch ran finds no entry here and is dropped.
    auto it = targets_.find(fd);
    if (it != targets_.end())
      it->second->on_ready(0);
  }

 private:
  wait_objects_thread_manager manager_;
  std::map<int, socket_io_device*> targets_;  // frame thread only
};

std::mutex g_waits_lock;
std::map<singleton_instance*, std::unique_ptr<fallback_waits>> g_waits;

// The lock covers the map and not the object returned, which stays valid until
// release_fallback_waits is called for the same frame.
fallback_waits* waits_of(singleton_instance* s) {
  std::lock_guard<std::mutex> g(g_waits_lock);
  auto& w = g_waits[s];
  if (!w)
    w = std::make_unique<fallback_waits>(s);
  return w.get();
}

// Unlike waits_of this creates nothing, so a device that closes after its frame's waits were
// released does not bring them back.
fallback_waits* find_waits(singleton_instance* s) {
  std::lock_guard<std::mutex> g(g_waits_lock);
  auto it = g_waits.find(s);
  return it == g_waits.end() ? nullptr : it->second.get();
}

// Makes one non-blocking transfer `call` of `op`, again while it is
// interrupted. `call` returns the system call's result and, on success, sets
// the operation's outcome itself. True when the operation has its outcome
// (success, or the error the call failed with); false when the descriptor
// would block.
template <class Call>
bool transfer_once(asyn_io_operation* op, Call call) {
  for (;;) {
    if (call() >= 0)
      return true;
    if (errno == EINTR)
      continue;
    if (would_block(errno))
      return false;
    op->set_io_outcome(last_socket_error(), 0);
    return true;
  }
}

// Binds `fd` to the IPv4 `address` (network order) and `port`; a refusal
// throws with the system's error.
void bind_ipv4(int fd, uint32_t address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // The port arrives in host order, while the address is already in network order.
  a.sin_port = htons(port);
  a.sin_addr.s_addr = address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0)
    throw socket_exception("bind call error", last_socket_error());
}

// A remembered address, else the one the system reports through `query`
// (getsockname or getpeername).
bool known_or_queried(int handle,
                      bool known,
                      const sockaddr_in& remembered,
                      int (*query)(int, sockaddr*, socklen_t*),
                      sockaddr_in* out) {
  // A remembered address is returned even without a descriptor. Otherwise a missing descriptor
  // throws, and a failed query returns false.
  if (known) {
    *out = remembered;
    return true;
  }
  if (handle < 0)
    throw std::logic_error("_socket_handle is invalid.");
  socklen_t len = sizeof(*out);
  return query(handle, reinterpret_cast<sockaddr*>(out), &len) == 0;
}

}  // namespace

void release_fallback_waits(singleton_instance* s) {
  // Declared outside the locked block, so the waits are destroyed after the lock is released and
  // other frames are not held up meanwhile.
  std::unique_ptr<fallback_waits> w;
  {
    std::lock_guard<std::mutex> g(g_waits_lock);
    auto it = g_waits.find(s);
    if (it == g_waits.end())
      return;
    w = std::move(it->second);
    g_waits.erase(it);
  }
}

// ---------------------------------------------------------------------------
// socket_io_device

socket_io_device::socket_io_device(singleton_instance* s, int handle)
    : asyn_io_device(s, handle) {}

// Leaves closing to the derived destructors, each of which calls its own close().
socket_io_device::~socket_io_device() = default;

bool socket_io_device::ensure_watched() {
  asyn_io_manager* m = singleton()->io_manager;
  if (!m || handle_ < 0)
    return false;
  if (!m->has_completion_port())
    return true;  // the fallback waits follow the queues (update_waits)
  if (watched_)
    return true;
  // Data that arrived between a failed try and this call is not lost: epoll also reports readiness
  // that already exists when a descriptor is added.
  if (!m->watch(handle_, kEdgeEvents, this))
    return false;
  watched_ = true;
  return true;
}

// Makes the polled events match the queues. With a read queued the wait is for POLLIN; when a
// write joins, the wanted set becomes POLLIN and POLLOUT, so the old wait is removed and a new one
// made. With both queues empty the wait is dropped.
void socket_io_device::update_waits() {
  asyn_io_manager* m = singleton()->io_manager;
  if (!m || m->has_completion_port())
    return;
  short wanted = 0;
  if (handle_ >= 0) {
    if (!reads_.empty())
      wanted |= POLLIN;
    if (!writes_.empty())
      wanted |= POLLOUT;
  }
  if (wanted == fallback_events_)
    return;
  fallback_waits* w = waits_of(singleton());
  if (fallback_events_)
    w->unwatch(fallback_fd_);
  // Cleared before the new wait is tried, so after a failed watch the next call sees a difference
  // and tries again.
  fallback_events_ = 0;
  if (wanted && w->watch(handle_, wanted, this)) {
    fallback_events_ = wanted;
    fallback_fd_ = handle_;
  }
}

void socket_io_device::prepare(asyn_io_operation* op, bool write) {
  op->reset_overlapped();
  op->set_handle(handle_);
  op->set_kind(write ? asyn_io_kind_send : asyn_io_kind_receive);
  op->set_pending(true);
}

void socket_io_device::read(asyn_io_operation* op,
                            uint32_t length,
                            uint32_t offset) {
  start(op, length, offset, false);
}

void socket_io_device::write(asyn_io_operation* op,
                             uint32_t length,
                             uint32_t offset) {
  start(op, length, offset, true);
}

// Common path of read and write. Success at once is still posted, so the caller learns of it in
// the same way as of a later one. Failure at once clears the pending mark and throws, with no
// completion posted; a failure after queueing arrives in the completion.
void socket_io_device::start(asyn_io_operation* op,
                             uint32_t length,
                             uint32_t offset,
                             bool write) {
  const char* text =
      write ? "asyn write request error" : "asyn read request error";
  prepare(op, write);
  if (handle_ < 0) {
    op->set_pending(false);
    throw socket_exception(text, platform::kWsaEnotsock);
  }
  std::deque<transfer>& queue = write ? writes_ : reads_;
  transfer t{op, length, offset, 0};
  // Trying while others wait would let this transfer overtake them and mix up the byte order of a
  // stream.
  if (queue.empty()) {
    bool done = write ? try_write(t) : try_read(t);
    if (done) {
      int32_t error = 0;
      op->get_result(&error, nullptr);
      if (error != 0) {
        // A failure at once is a failed start.
        op->set_pending(false);
        throw socket_exception(text, error);
      }
      post(op);
      if (!write)
        after_read_start(op);
      return;
    }
  }
  // With nobody watching the socket a queued transfer would never be served, so the start fails
  // instead.
  if (!ensure_watched()) {
    op->set_pending(false);
    throw socket_exception(text, platform::kWsaEnetdown);
  }
  queue.push_back(t);
  update_waits();
  if (!write)
    after_read_start(op);
}

void socket_io_device::post(asyn_io_operation* op) {
  post_or_abandon(singleton(), op);
}

// The event bits are not used: both queues are tried, and an error or hang-up shows itself as the
// result of the receive or send.
void socket_io_device::on_ready(uint32_t events) {
  (void)events;
  // Edge-triggered: serve until the socket says "not yet" or nothing waits.
  serve(reads_, false);
  serve(writes_, true);
  update_waits();
}

void socket_io_device::serve(std::deque<transfer>& queue, bool write) {
  while (!queue.empty()) {
    // A reference and not a copy, so the progress of a partial write stays in the queue. The
    // operation is copied out below because pop_front destroys the entry.
    transfer& t = queue.front();
    if (!(write ? try_write(t) : try_read(t)))
      return;
    asyn_io_operation* op = t.op;
    queue.pop_front();
    post(op);
  }
}

// The queues are moved to locals first, so the device is already empty when the completions go
// out. A write of 1000 bytes with 300 sent completes with the given error and a count of 300.
void socket_io_device::abort_all(int32_t error) {
  std::deque<transfer> reads, writes;
  reads.swap(reads_);
  writes.swap(writes_);
  for (auto* q : {&reads, &writes}) {
    for (transfer& t : *q) {
      t.op->set_io_outcome(error, t.done);
      post(t.op);
    }
  }
}

// The descriptor stays open and usable; with both queues empty, update_waits then removes the
// fallback wait.
void socket_io_device::cancel_io() {
  abort_all(kErrorOperationAborted);
  update_waits();
}

// The watches are removed before the descriptor is closed, because the system may give the same
// number to the next socket. Setting handle_ to -1 at the end makes a second call do nothing.
void socket_io_device::close_descriptor(bool shutdown_first) {
  if (handle_ < 0)
    return;
  if (watched_) {
    if (asyn_io_manager* m = singleton()->io_manager)
      m->unwatch(handle_);
    watched_ = false;
  }
  abort_all(kErrorOperationAborted);
  if (fallback_events_) {
    // The waits are gone when the frame stopped first.
    if (fallback_waits* w = find_waits(singleton()))
      w->unwatch(fallback_fd_);
    fallback_events_ = 0;
  }
  if (shutdown_first)
    ::shutdown(handle_, SHUT_RDWR);
  ::close(handle_);
  handle_ = -1;
}

// ---------------------------------------------------------------------------
// asyn_socket_device_imp

asyn_socket_device_imp::asyn_socket_device_imp(singleton_instance* s)
    : socket_io_device(s) {
  read_settings();
}

asyn_socket_device_imp::asyn_socket_device_imp(singleton_instance* s,
                                               int accepted,
                                               const sockaddr_in& local,
                                               const sockaddr_in& peer)
    : socket_io_device(s, accepted),
      has_local_(true),
      has_peer_(true),
      local_(local),
      peer_(peer) {
  read_settings();
  associate_to_manager();
}

asyn_socket_device_imp::~asyn_socket_device_imp() {
  close();
}

// Without a frame or its settings the members keep their initial values. The size is read in
// either case but takes effect only when the flag is set.
void asyn_socket_device_imp::read_settings() {
  if (asyn_frame::setting* st = singleton() ? singleton()->settings : nullptr) {
    apply_flag_ = st->get_number("socket", "set_recv_buffer", 0) != 0;
    receive_buffer_size_ = st->get_number("socket", "recv_buffer_size", 8192);
  }
}

// Works once: success clears the flag, while a refusal or a missing descriptor leaves it set for a
// later call.
void asyn_socket_device_imp::apply_receive_buffer(int fd) {
  if (!apply_flag_ || fd < 0)
    return;
  int size = static_cast<int>(receive_buffer_size_);
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size)) == 0)
    apply_flag_ = false;
}

void asyn_socket_device_imp::make_socket(bool apply) {
  if (handle_ >= 0)
    return;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC,
                    IPPROTO_TCP);
  if (fd < 0)
    throw socket_exception("create socket object error", last_socket_error());
  // Done before connecting, because TCP settles its window scaling in the handshake and a larger
  // buffer set later cannot be fully used.
  if (apply)
    apply_receive_buffer(fd);
  // Requests and records are handed to the socket whole, each write
  // ending where its sender has nothing more for now; held back for an ACK
  // (which the peer delays while it waits for the rest), the last small
  // segment of every upload piece stalled for tens of milliseconds.
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  handle_ = fd;
  associate_to_manager();
}

// May be called before the socket exists: the size and flag are kept, and make_socket applies
// them.
void asyn_socket_device_imp::set_receive_buffer_size(uint32_t bytes) {
  receive_buffer_size_ = bytes;
  apply_flag_ = true;
  apply_receive_buffer(handle_);
}

void asyn_socket_device_imp::connect(asyn_io_operation* op,
                                     const std::string& host,
                                     uint16_t port,
                                     int32_t priority_bonus) {
  FRAME_CHECK(op->is_pending() == false, "operation_ptr->is_pending() == false",
              ".\\asyn_socket_device_imp", 70);
  make_socket();
  op->reset_overlapped();
  op->set_result(0, 0);
  op->set_handle(handle_);
  op->set_kind(asyn_io_kind_connect);
  op->set_pending(true);
  connect_manager* cm = singleton()->connect;
  if (!cm) {
    op->set_pending(false);
    throw socket_exception("connect request error", platform::kWsaEnetdown);
  }
  // From here on the connect manager reports the outcome through the operation.
  cm->connect(op, host, port, priority_bonus);
}

// One receive completes the read, however short: a request for 4096 bytes with 100 available ends
// with 100. A count of 0 is a success too, and for a non-empty request means that the peer has
// finished sending.
bool asyn_socket_device_imp::try_read(transfer& t) {
  return transfer_once(t.op, [&] {
    ssize_t n =
        ::recv(handle_, t.op->buffer() + t.offset, t.length, MSG_DONTWAIT);
    if (n >= 0)
      t.op->set_io_outcome(0, static_cast<uint32_t>(n));
    return n;
  });
}

// Unlike a read, a write completes when its whole length is sent. If 6000 of 10000 bytes go out
// before the socket blocks, `done` keeps 6000 and the next try sends the remaining 4000. An error
// also reports the bytes already sent. MSG_NOSIGNAL makes a closed connection an error code and
// not a SIGPIPE that could end the process.
bool asyn_socket_device_imp::try_write(transfer& t) {
  while (t.done < t.length) {
    ssize_t n = ::send(handle_, t.op->buffer() + t.offset + t.done,
                       t.length - t.done, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) {
      t.done += static_cast<uint32_t>(n);
      continue;
    }
    if (errno == EINTR)
      continue;
    if (would_block(errno))
      return false;
    t.op->set_io_outcome(last_socket_error(), t.done);
    return true;
  }
  t.op->set_io_outcome(0, t.done);
  return true;
}

// A timeout of -1 means none, and without a completion port no timeout is set at all.
void asyn_socket_device_imp::after_read_start(asyn_io_operation* op) {
  asyn_io_manager* m = singleton()->io_manager;
  if (m && m->has_completion_port() && read_timeout_ != -1)
    m->set_io_timeout(op, static_cast<uint32_t>(read_timeout_));
}

// The connect manager lets go of the descriptor while its number is still valid. Queued accepts
// are aborted here because the base knows just the reads and writes, which close_descriptor
// aborts.
void asyn_socket_device_imp::close() {
  if (handle_ >= 0) {
    if (connect_manager* cm = singleton() ? singleton()->connect : nullptr)
      cm->release(handle_);
    std::deque<asyn_io_operation*> accepts;
    accepts.swap(accepts_);
    for (asyn_io_operation* op : accepts) {
      op->set_io_outcome(kErrorOperationAborted, 0);
      post(op);
    }
  }
  close_descriptor(true);
  // Forgotten so that a later address request does not return those of the closed connection.
  has_local_ = has_peer_ = false;
  bound_port_ = 0;
}

bool asyn_socket_device_imp::local_address(sockaddr_in* out) {
  return known_or_queried(handle_, has_local_, local_, ::getsockname, out);
}

bool asyn_socket_device_imp::peer_address(sockaddr_in* out) {
  return known_or_queried(handle_, has_peer_, peer_, ::getpeername, out);
}

void asyn_socket_device_imp::listen_on(uint32_t address, uint16_t port) {
  int32_t create_error = 0;
  try {
    // The listening socket keeps the system size (its connections would
    // inherit it): the configured size goes to the first accepted one.
    make_socket(false);
  } catch (const socket_exception& e) {
    // The code is kept and thrown again below, so a failed creation reaches the caller under the
    // same text as a failed bind.
    create_error = e.code();
  }
  if (handle_ < 0)
    throw socket_exception("bind call error", create_error);
  int one = 1;
  // Has to precede bind, which is where it counts: it lets the port be bound again while old
  // connections on it linger in TIME_WAIT.
  setsockopt(handle_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  bound_port_ = port;
  bind_ipv4(handle_, address, port);
  // Port 0 lets the system choose, so the real number is read back into bound_port_.
  if (port == 0) {
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    if (getsockname(handle_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw socket_exception("getsockname call error", -1);
    bound_port_ = ntohs(a.sin_port);
  }
  if (::listen(handle_, 5) != 0)
    throw socket_exception("listen call error", last_socket_error());
}

// Without a completion port the accept manager takes over the request and its completion.
// Otherwise it is tried here, but only when no earlier accept is queued. In contrast to start(),
// an accept that fails at once is posted as a completion and not thrown.
void asyn_socket_device_imp::accept(asyn_io_operation* op) {
  FRAME_CHECK(op->is_pending() == false, "operation_ptr->is_pending() == false",
              ".\\asyn_socket_device_imp", 315);
  op->reset_overlapped();
  op->set_handle(handle_);
  op->set_kind(asyn_io_kind_accept);
  asyn_io_manager* m = singleton()->io_manager;
  if (!m->has_completion_port()) {
    // The accept manager stores the outcome in the record.
    op->set_result(0, 0);
    op->set_pending(true);
    singleton()->accept->request_accept(op);
    return;
  }
  op->clear_result();
  op->set_pending(true);
  if (accepts_.empty() && try_accept(op))
    return;
  if (!ensure_watched()) {
    op->set_pending(false);
    throw socket_exception("asyn accept request error", platform::kWsaEnetdown);
  }
  accepts_.push_back(op);
}

// Posts the operation itself whenever it returns true, so callers must not post it again. False
// leaves it without an outcome, ready for another try. A connection dropped by its peer before the
// accept is skipped and the next one tried.
bool asyn_socket_device_imp::try_accept(asyn_io_operation* op) {
  sockaddr_in peer{};
  for (;;) {
    socklen_t len = sizeof(peer);
    int fd = ::accept4(handle_, reinterpret_cast<sockaddr*>(&peer), &len,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      sockaddr_in local{};
      len = sizeof(local);
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
      auto* dev = new asyn_socket_device_imp(singleton(), fd, local, peer);
      // The listener's receive-buffer choice reaches its first connection.
      dev->apply_flag_ = false;
      if (apply_flag_) {
        int size = static_cast<int>(receive_buffer_size_);
        // A refusal leaves the listener's flag set, so the next accepted connection gets the size
        // instead.
        if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size)) == 0)
          apply_flag_ = false;
      }
      op->attach_device(dev);
      op->set_io_outcome(0, 0);
      post(op);
      return true;
    }
    if (errno == EINTR || errno == ECONNABORTED)
      continue;
    if (would_block(errno))
      return false;
    op->set_io_outcome(last_socket_error(), 0);
    post(op);
    return true;
  }
}

void asyn_socket_device_imp::serve_accepts() {
  while (!accepts_.empty()) {
    if (!try_accept(accepts_.front()))
      return;
    accepts_.pop_front();
  }
}

// Serves listening and connected sockets alike: the queues that a socket does not use are empty
// and cost nothing. The base call also refreshes the fallback waits.
void asyn_socket_device_imp::on_ready(uint32_t events) {
  serve_accepts();
  socket_io_device::on_ready(events);
}

// ---------------------------------------------------------------------------
// asyn_udp_device

asyn_udp_device::~asyn_udp_device() {
  close();
}

void asyn_udp_device::close() {
  close_descriptor(false);
  port_ = 0;
}

// Reuses an open socket. False means that the broadcast option was refused; a failed creation or
// bind throws. After a failed bind the socket stays open until close().
bool asyn_udp_device::bind(uint32_t address, uint16_t port) {
  int one = 1;
  if (handle_ < 0) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
      throw socket_exception("create socket object error", last_socket_error());
    handle_ = fd;
    associate_to_manager();
    if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof(one)) != 0)
      throw socket_exception("setsockopt error", last_socket_error());
  }
  if (setsockopt(handle_, SOL_SOCKET, SO_BROADCAST, &one, sizeof(one)) != 0)
    return false;
  // This is the port asked for, so it stays 0 when the system chooses; local_address reports the
  // real one.
  port_ = port;
  bind_ipv4(handle_, address, port);
  return true;
}

// Either pointer may be null. The address is given in network order and the port in host order.
bool asyn_udp_device::local_address(uint32_t* address, uint16_t* port) {
  if (handle_ < 0)
    throw std::logic_error("_socket_handle is invalid.");
  sockaddr_in a{};
  socklen_t len = sizeof(a);
  if (getsockname(handle_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw socket_exception("getsockname call error", last_socket_error());
  if (address)
    *address = a.sin_addr.s_addr;
  if (port)
    *port = ntohs(a.sin_port);
  return true;
}

namespace {

// One datagram in or out of a record: the peer lives in the record's
// address area.
bool datagram_read(int fd,
                   asyn_io_operation* op,
                   uint32_t length,
                   uint32_t offset) {
  return transfer_once(op, [&] {
    std::memset(op->address(), 0, sizeof(sockaddr_in));
    iovec iov{op->buffer() + offset, length};
    msghdr msg{};
    msg.msg_name = op->address();
    msg.msg_namelen = sizeof(sockaddr_in);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // recvmsg is used because its flags tell whether the datagram was cut. A 1500-byte datagram
    // read into 1000 bytes gives a count of 1000 with the error, and the remaining 500 bytes are
    // lost.
    ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
    if (n >= 0) {
      op->set_address_length(sizeof(sockaddr_in));
      // A datagram larger than the range is cut, and says so (WSAEMSGSIZE).
      op->set_io_outcome(
          (msg.msg_flags & MSG_TRUNC) ? platform::kWsaEmsgsize : 0,
          static_cast<uint32_t>(n));
    }
    return n;
  });
}

bool datagram_write(int fd,
                    asyn_io_operation* op,
                    uint32_t length,
                    uint32_t offset) {
  // The destination must already be in the record's address area. A datagram goes out whole or
  // fails, so there is no partial progress to keep.
  return transfer_once(op, [&] {
    ssize_t n = ::sendto(
        fd, op->buffer() + offset, length, MSG_DONTWAIT | MSG_NOSIGNAL,
        reinterpret_cast<sockaddr*>(op->address()), sizeof(sockaddr_in));
    if (n >= 0)
      op->set_io_outcome(0, static_cast<uint32_t>(n));
    return n;
  });
}

}  // namespace

bool asyn_udp_device::try_read(transfer& t) {
  return datagram_read(handle_, t.op, t.length, t.offset);
}

bool asyn_udp_device::try_write(transfer& t) {
  return datagram_write(handle_, t.op, t.length, t.offset);
}

// ---------------------------------------------------------------------------
// asyn_icmp_device

asyn_icmp_device::~asyn_icmp_device() {
  close();
}

void asyn_icmp_device::close() {
  close_descriptor(false);
}

// Tries the datagram kind first, which Linux can allow to unprivileged users, and falls back to a
// raw socket, which needs extra rights. Reads differ between them: a raw IPv4 socket delivers the
// IP header before the ICMP message. If both fail, the error thrown is that of the raw attempt.
void asyn_icmp_device::open() {
  if (handle_ >= 0)
    return;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC,
                    IPPROTO_ICMP);
  datagram_ = fd >= 0;
  if (fd < 0)
    fd = ::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC,
                  IPPROTO_ICMP);
  if (fd < 0)
    throw socket_exception("create socket object error", last_socket_error());
  handle_ = fd;
  associate_to_manager();
}

void asyn_icmp_device::set_ttl(uint32_t ttl) {
  // Only the low byte counts, as a one-byte option would pass it.
  int value = static_cast<int>(ttl & 0xFF);
  if (setsockopt(handle_, IPPROTO_IP, IP_TTL, &value, sizeof(value)) != 0)
    throw socket_exception("setsockopt call error", last_socket_error());
}

bool asyn_icmp_device::try_read(transfer& t) {
  return datagram_read(handle_, t.op, t.length, t.offset);
}

bool asyn_icmp_device::try_write(transfer& t) {
  return datagram_write(handle_, t.op, t.length, t.offset);
}

}  // namespace framework
