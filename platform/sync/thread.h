// Thread helpers: start a body on a new OS thread and keep a handle that tells
// whether it has ended, as the system's thread objects expect of a thread
// handle (a zero-time wait tells "still running" from "ended"; the handle of an
// ended thread stays valid until it is dropped).
//
// Thread-safety: a thread_handle is owned by one thread (the one that started
// the thread); ended() and its event may be waited on from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/sync/event.h"

namespace platform {

// The calling thread's identifier: the kernel's thread id, never 0.
uint32_t current_thread_id();

class thread_handle {
 public:
  // Runs body once on a new thread. Answers null, and runs nothing, when the
  // thread cannot be made. The body's own exceptions are its business: one
  // that escapes stops the process, as an unhandled exception on any thread.
  static std::unique_ptr<thread_handle> start(std::function<void()> body);

  thread_handle(const thread_handle&) = delete;
  thread_handle& operator=(const thread_handle&) = delete;
  // Dropping the handle neither stops nor waits for a running thread.
  ~thread_handle();

  // The new thread's identifier, known as soon as start() returns.
  uint32_t id() const;

  // True once the body has returned.
  bool has_ended() const { return ended().try_wait(); }

  // Waits up to timeout_ms for the body to return; true when it has.
  bool wait(uint32_t timeout_ms = infinite);

  // Manual-reset event set when the body has returned (pollable by fd()).
  event& ended() const;

 private:
  struct state;
  static void* entry(void* arg);
  explicit thread_handle(std::shared_ptr<state> s);

  std::shared_ptr<state> state_;
  bool joined_ = false;
};

}  // namespace platform
