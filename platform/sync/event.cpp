#include "platform/sync/event.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <system_error>
#include <vector>

#include "platform/sync/tsan.h"

namespace platform {

namespace {

using clock = std::chrono::steady_clock;

// The eventfd counter only ever means "set" (non-zero) or "unset" (zero):
// set() adds 1 and a claim reads, and so zeroes, the whole counter.
//
// What a thread wrote before set() is visible to every thread whose wait then
// succeeds: the kernel orders the write before the read or poll that sees it.
// A successful claim therefore always reads the descriptor, as far as
// ThreadSanitizer can tell (see tsan.h), also a manual-reset one that polls.

// Remaining milliseconds for poll(): -1 for no limit.
int remaining_ms(uint32_t timeout_ms, clock::time_point start) {
  if (timeout_ms == infinite)
    return -1;
  auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                   clock::now() - start)
                   .count();
  if (spent >= timeout_ms)
    return 0;
  auto left = timeout_ms - spent;
  // poll() takes an int; very long waits are split into rounds.
  return left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left);
}

bool fd_readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, 0);
  } while (r < 0 && errno == EINTR);
  return r > 0 && (p.revents & POLLIN);
}

// Zeroes the counter (nothing happens when it is zero already).
void drain(int fd) {
  uint64_t value;
  ssize_t r;
  do {
    r = ::read(fd, &value, sizeof(value));
  } while (r < 0 && errno == EINTR);
}

}  // namespace

event::event(reset_mode mode, bool initially_set) : mode_(mode) {
  fd_ = ::eventfd(initially_set ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd_ < 0)
    throw std::system_error(errno, std::generic_category(), "eventfd");
}

event::~event() {
  ::close(fd_);
}

void event::set() {
  set(fd_);
}

void event::reset() {
  drain(fd_);
}

void event::set(int fd) {
  uint64_t one = 1;
  // Only EAGAIN (counter at its maximum, i.e. set anyway) can fail here.
  ssize_t r;
  do {
    r = ::write(fd, &one, sizeof(one));
  } while (r < 0 && errno == EINTR);
}

void event::reset(int fd) {
  // A descriptor from elsewhere may have been opened blocking.
  if (fd_readable(fd))
    drain(fd);
}

bool event::claim() {
  if (mode_ == manual_reset) {
    if (!fd_readable(fd_))
      return false;
    tsan_observe(fd_);
    return true;
  }
  uint64_t value;
  ssize_t r;
  do {
    r = ::read(fd_, &value, sizeof(value));
  } while (r < 0 && errno == EINTR);
  // EAGAIN: another waiter took the signal first.
  return r == sizeof(value);
}

bool event::wait(uint32_t timeout_ms) {
  event* self = this;
  return wait_any(std::span<event* const>(&self, 1), timeout_ms) == 0;
}

int wait_any(std::span<event* const> events, uint32_t timeout_ms) {
  if (events.empty())
    return wait_failed;
  std::vector<pollfd> fds(events.size());
  for (size_t i = 0; i < events.size(); ++i) {
    if (!events[i])
      return wait_failed;
    fds[i] = pollfd{events[i]->fd(), POLLIN, 0};
  }
  const auto start = clock::now();
  for (;;) {
    // Claim in index order first, so a zero time-out and a ready event at a
    // low index both answer without sleeping.
    for (size_t i = 0; i < events.size(); ++i) {
      if (events[i]->claim())
        return static_cast<int>(i);
    }
    int left = remaining_ms(timeout_ms, start);
    if (left == 0)
      return wait_timeout;
    for (auto& p : fds)
      p.revents = 0;
    int r = ::poll(fds.data(), fds.size(), left);
    if (r < 0 && errno != EINTR)
      return wait_failed;
    // Readiness (or a lost race for an auto-reset signal) is settled by the
    // claims at the top of the loop; a time-out is settled by remaining_ms.
  }
}

}  // namespace platform
