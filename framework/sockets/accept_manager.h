// accept_manager: the accepts of listening sockets in the fallback mode
// (when the frame thread has no epoll set to watch them).
//
// Its own thread waits (poll) on the listening socket of every accept in
// progress, at most `limit` of them at once; further requests wait in a list
// and start when an accept ends. Arming an accept tries accept() at once, on
// the calling thread, so a connection that is already waiting completes the
// request without a wait. Each finished accept carries the new connection
// (an asyn_socket_device_imp attached to the operation) or the Winsock error,
// and reaches the frame thread through post_completion. When the thread ends
// (stopped, or its wait failed) every accept in progress or waiting
// completes with 995.
//
// The frame creates one in every mode and starts its thread only in the
// fallback mode.
//
// Thread-safety: request_accept and set_limit run on the frame thread, the
// waiting and accepting happen on the manager's thread; the lists are guarded
// by the queue lock, and the poll set is rebuilt from them after every wake.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "common/com_utility/mutex.h"
#include "common/utils/thread.h"
#include "framework/core/singleton_instance.h"
#include "platform/sync/event.h"

namespace framework {

class asyn_io_operation;

class accept_manager : public thread, public with_singleton {
 public:
  static constexpr uint32_t kMaxLimit = 62;

  accept_manager(singleton_instance* s, uint32_t limit);
  // Aborts what is left (995) when the thread did not do it.
  ~accept_manager() override;

  void set_limit(uint32_t n);
  uint32_t limit();
  // Accepts in progress.
  uint32_t active_count();

  // The operation carries the listening socket as its handle, kind 4, result
  // set and pending. Fails a check when the thread does not run.
  void request_accept(asyn_io_operation* operation);

 protected:
  void run() override;

 private:
  // Starts waiting requests while below the limit (queue lock held).
  void start_waiting();
  // One accept() for an accept in progress; false when nothing is waiting
  // on the socket yet (queue lock held).
  bool arm(asyn_io_operation* op);
  void finish(asyn_io_operation* op, int32_t error);
  void clean_up();

  mutex queue_lock_;
  uint32_t limit_;                             // guarded by queue_lock_
  std::deque<asyn_io_operation*> waiting_;     // guarded by queue_lock_
  std::vector<asyn_io_operation*> accepting_;  // guarded by queue_lock_
  platform::event wake_{platform::event::auto_reset};
};

}  // namespace framework
