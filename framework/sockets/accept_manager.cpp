/*
 * Completes accepts on listening sockets by polling them on a thread of its own. A request goes
 * into waiting_, moves to accepting_ when the limit allows, and is tried at once; if no connection
 * is there, the thread's poll loop tries it again later. Ending one request starts the next from
 * inside the same call. The helpers between request and completion expect the queue lock to be
 * held already and do not take it.
 */
#include "framework/sockets/accept_manager.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "framework/core/asyn_io_manager.h"
#include "framework/core/asyn_io_operation.h"
#include "framework/core/frame_check.h"
#include "framework/core/frame_post.h"
#include "framework/sockets/asyn_socket_device.h"
#include "platform/error/win32_error.h"

namespace framework {

namespace {
constexpr const char* kSource = ".\\accept_manager";
}

accept_manager::accept_manager(singleton_instance* s, uint32_t limit)
    : with_singleton(s), limit_(std::min(limit, kMaxLimit)) {}

accept_manager::~accept_manager() {
  clean_up();
}

// Lowering the limit aborts nothing: accepting_ may stay above it until enough accepts end.
// Raising it does not start held requests by itself; that happens at the next request or finish.
void accept_manager::set_limit(uint32_t n) {
  mutex_scoped_lock g(queue_lock_);
  limit_ = std::min(n, kMaxLimit);
}

uint32_t accept_manager::limit() {
  mutex_scoped_lock g(queue_lock_);
  return limit_;
}

uint32_t accept_manager::active_count() {
  mutex_scoped_lock g(queue_lock_);
  return static_cast<uint32_t>(accepting_.size());
}

void accept_manager::request_accept(asyn_io_operation* op) {
  FRAME_CHECK(op, "operation_ptr", kSource, 98);
  FRAME_CHECK(handle() && !is_stopped(), "_thread_handle", kSource, 99);
  {
    mutex_scoped_lock g(queue_lock_);
    waiting_.push_back(op);
    if (accepting_.size() >= limit_)
      return;  // starts when an accept in progress ends
    start_waiting();
  }
  wake_.set();  // the thread rebuilds its wait set
}

// The request must be in accepting_ before arm runs, because finish looks it up there. arm can
// finish it and so re-enter this function, which is why the loop reads both lists afresh on each
// pass.
void accept_manager::start_waiting() {
  while (!waiting_.empty() && accepting_.size() < limit_) {
    asyn_io_operation* op = waiting_.front();
    waiting_.pop_front();
    accepting_.push_back(op);
    arm(op);
  }
}

bool accept_manager::arm(asyn_io_operation* op) {
  FRAME_CHECK(op->handle() >= 0, "socket_handle", kSource, 288);
  sockaddr_in peer{};
  for (;;) {
    socklen_t len = sizeof(peer);
    int fd = ::accept4(op->handle(), reinterpret_cast<sockaddr*>(&peer), &len,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      sockaddr_in local{};
      len = sizeof(local);
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
      op->attach_device(
          new asyn_socket_device_imp(singleton(), fd, local, peer));
      finish(op, 0);
      return true;
    }
    if (errno == EINTR || errno == ECONNABORTED)
      continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK)
      return false;
    finish(op, platform::winsock_error_from_errno(errno));
    return true;
  }
}

void accept_manager::finish(asyn_io_operation* op, int32_t error) {
  auto it = std::find(accepting_.begin(), accepting_.end(), op);
  FRAME_CHECK(it != accepting_.end(), "_accepting_infos.count(event_handle)",
              kSource, 411);
  // With limit 1 and requests a and b, erasing a lets start_waiting arm b before a is posted; if
  // b's connection is already there, b completes first.
  accepting_.erase(it);
  // A slot is free now.
  start_waiting();
  op->set_result(error, 0);
  post_or_abandon(singleton(), op);
}

void accept_manager::run() {
  std::vector<pollfd> fds;
  std::vector<asyn_io_operation*> ops;
  for (;;) {
    fds.assign({{stop_event().fd(), POLLIN, 0}, {wake_.fd(), POLLIN, 0}});
    // Two null entries stand for the stop and wake events, so ops[i] belongs to fds[i] from index
    // 2 on.
    ops.assign(2, nullptr);
    {
      mutex_scoped_lock g(queue_lock_);
      for (asyn_io_operation* op : accepting_) {
        fds.push_back({op->handle(), POLLIN, 0});
        ops.push_back(op);
      }
    }
    int n = poll(fds.data(), fds.size(), -1);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      break;  // the wait failed: every accept is aborted below
    }
    if (fds[0].revents)
      break;
    // Consumes the wake, else the next poll would return at once. A set() that comes after this
    // stays signalled for the next round.
    if (fds[1].revents)
      wake_.try_wait();
    mutex_scoped_lock g(queue_lock_);
    for (size_t i = 2; i < fds.size(); ++i) {
      if (!fds[i].revents)
        continue;
      // Still in progress? (An earlier finish in this round may have
      // started others, never removed this one.)
      if (std::find(accepting_.begin(), accepting_.end(), ops[i]) ==
          accepting_.end())
        continue;
      // accept() gets the first word, so its own error wins. An error flag with nothing to accept
      // ends the request here, since poll would report the same flag again at once.
      if (!arm(ops[i]) && (fds[i].revents & (POLLERR | POLLNVAL)))
        finish(ops[i], (fds[i].revents & POLLNVAL) ? platform::kWsaEnotsock
                                                   : platform::kWsaEinval);
    }
  }
  clean_up();
}

void accept_manager::clean_up() {
  std::vector<asyn_io_operation*> aborted;
  {
    mutex_scoped_lock g(queue_lock_);
    // Emptying both lists under the lock means that a second call, from the destructor after
    // run(), finds nothing and completes no operation twice.
    aborted.swap(accepting_);
    aborted.insert(aborted.end(), waiting_.begin(), waiting_.end());
    waiting_.clear();
  }
  for (asyn_io_operation* op : aborted) {
    op->set_result(kErrorOperationAborted, 0);
    post_or_abandon(singleton(), op);
  }
}

}  // namespace framework
