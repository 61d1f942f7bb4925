/*
 * Counts the uses of one shared holder and hands devices out of it. The pointer and the count
 * change together under one lock. instance() returns a bare pointer after unlocking, so a caller
 * needs a counted use for as long as it works with it.
 */
#include "p2sp/socket_manager.h"

#include <mutex>

#include "p2sp/asyn_socket_device.h"

namespace p2sp {

namespace {

std::mutex& instance_lock() {
  static std::mutex lock;
  return lock;
}

socket_manager* s_instance = nullptr;  // guarded by instance_lock()
long s_uses = 0;                       // guarded by instance_lock()

}  // namespace

void socket_manager::acquire() {
  std::lock_guard<std::mutex> guard(instance_lock());
  if (!s_instance) {
    s_instance = new socket_manager();
    s_uses = 1;
  } else {
    ++s_uses;
  }
}

void socket_manager::release_instance() {
  socket_manager* gone = nullptr;
  {
    std::lock_guard<std::mutex> guard(instance_lock());
    // A surplus release is ignored, so the count cannot drop below zero.
    if (s_uses == 0)
      return;
    if (--s_uses == 0) {
      gone = s_instance;
      s_instance = nullptr;
    }
  }
  // Deleted outside the lock: the mutex is not recursive, and teardown that called instance()
  // would otherwise deadlock.
  delete gone;
}

socket_manager* socket_manager::instance() {
  std::lock_guard<std::mutex> guard(instance_lock());
  return s_instance;
}

long socket_manager::use_count() {
  std::lock_guard<std::mutex> guard(instance_lock());
  return s_uses;
}

socket_manager::~socket_manager() {
  kill_timers();
  idle_.clear();
}

asyn_socket_device* socket_manager::find(const key& k) {
  auto it = idle_.find(k);
  if (it == idle_.end())
    return nullptr;
  // Ownership passes to the caller before the erase, which would otherwise delete the device.
  asyn_socket_device* device = it->second.release();
  idle_.erase(it);
  return device;
}

}  // namespace p2sp
