#include "platform/sync/thread.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace platform {

uint32_t current_thread_id() {
  return static_cast<uint32_t>(::gettid());
}

// Shared by the handle and the running thread, so either may go first.
struct thread_handle::state {
  std::function<void()> body;
  pthread_t thread{};
  std::atomic<uint32_t> id{0};
  event id_known{event::manual_reset};
  event ended{event::manual_reset};
};

void* thread_handle::entry(void* arg) {
  // Takes over the reference start() handed to the new thread.
  std::shared_ptr<thread_handle::state>* ref =
      static_cast<std::shared_ptr<thread_handle::state>*>(arg);
  std::shared_ptr<thread_handle::state> s = std::move(*ref);
  delete ref;
  s->id = current_thread_id();
  s->id_known.set();
  s->body();
  // Whatever the body captured goes before the end is announced, so that an
  // owner that waited for the end may free what the body used.
  s->body = nullptr;
  s->ended.set();
  return nullptr;
}

std::unique_ptr<thread_handle> thread_handle::start(
    std::function<void()> body) {
  auto s = std::make_shared<state>();
  s->body = std::move(body);
  auto* ref = new std::shared_ptr<state>(s);
  if (::pthread_create(&s->thread, nullptr, entry, ref) != 0) {
    delete ref;
    return nullptr;
  }
  // The identifier is the new thread's own; it reports it before anything
  // else, so this wait is short and bounded by the thread's start-up.
  s->id_known.wait();
  return std::unique_ptr<thread_handle>(new thread_handle(std::move(s)));
}

thread_handle::thread_handle(std::shared_ptr<state> s) : state_(std::move(s)) {}

thread_handle::~thread_handle() {
  if (joined_)
    return;
  // An ended thread is only returning from its entry: reap it. A running one
  // is left to finish on its own.
  if (state_->ended.try_wait())
    ::pthread_join(state_->thread, nullptr);
  else
    ::pthread_detach(state_->thread);
}

uint32_t thread_handle::id() const {
  return state_->id;
}

bool thread_handle::wait(uint32_t timeout_ms) {
  if (!state_->ended.wait(timeout_ms))
    return false;
  if (!joined_) {
    ::pthread_join(state_->thread, nullptr);
    joined_ = true;
  }
  return true;
}

event& thread_handle::ended() const {
  return state_->ended;
}

}  // namespace platform
