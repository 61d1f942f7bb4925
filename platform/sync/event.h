// The layer's event: a signalled/unsignalled flag that threads wait on, backed
// by an eventfd so that it can also be watched with poll() or epoll beside
// sockets (fd() is readable exactly while the event is set).
//
// A manual-reset event stays set until reset(); every waiter is released. An
// auto-reset event releases one waiter per set() and is unsignalled again once
// that waiter has returned; setting it twice before anyone waits leaves it set
// once. Code that polls fd() of an auto-reset event itself claims the signal
// with try_wait() after the descriptor reports readable.
//
// Thread-safety: every member may be called from any thread at the same time;
// the object must outlive all waits on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform {

// A time-out that never runs out.
inline constexpr uint32_t infinite = 0xFFFFFFFF;

// wait_any()'s answers other than an index.
inline constexpr int wait_timeout = -1;
inline constexpr int wait_failed = -2;

class event {
 public:
  enum reset_mode { auto_reset, manual_reset };

  // Throws std::system_error when no eventfd can be made (descriptor limit).
  explicit event(reset_mode mode, bool initially_set = false);
  event(const event&) = delete;
  event& operator=(const event&) = delete;
  ~event();

  void set();
  void reset();

  // Waits until the event is set or timeout_ms have passed; true when set (an
  // auto-reset event is then unsignalled again). A time-out of 0 only tests.
  bool wait(uint32_t timeout_ms = infinite);
  bool try_wait() { return wait(0); }

  bool is_manual_reset() const { return mode_ == manual_reset; }

  // The descriptor to poll for POLLIN; owned by the event. Code that polls it
  // claims the signal with try_wait() before it relies on what the setter
  // did (an auto-reset event's signal is taken then; see the header note).
  int fd() const { return fd_; }

  // set() and reset() for code that was handed only an event's descriptor
  // (events cross module and interface boundaries as their descriptors).
  static void set(int fd);
  static void reset(int fd);

 private:
  friend int wait_any(std::span<event* const>, uint32_t);

  // Claims the signal of an auto-reset event; true when this caller got it.
  // For a manual-reset event, tells whether it is set.
  bool claim();

  const reset_mode mode_;
  int fd_ = -1;
};

// Waits until at least one of the events is set and answers the lowest index
// among the set ones (claiming only that one when it is auto-reset), or
// wait_timeout when timeout_ms pass first. wait_failed for an empty list or a
// failing poll. Events may repeat; a null entry is wait_failed.
int wait_any(std::span<event* const> events, uint32_t timeout_ms = infinite);

}  // namespace platform
