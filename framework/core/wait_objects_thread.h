// Wait-objects threads: watch more descriptors than one wait can hold and
// turn each readiness into a completion on the frame thread.
//
// A watched handle is a descriptor with the poll events that signal it (a
// connecting socket: POLLOUT, its result then read with SO_ERROR). Each worker
// polls its own cancel and break events plus at most 61 handles; the manager
// spreads handles over workers, making a new worker when all are full.
// Changes reach a worker through its command queue and its break-begin event;
// a remove waits for the worker's break-end, so the caller knows the worker
// has let go of the handle.
//
// Higher priorities sit earlier in a worker's array, and a wait reports the
// lowest ready index, so they are served first. A handle that signalled is
// left out of the wait until the frame thread has handled its completion
// (the manager then re-arms it): a socket or event that stays ready would
// otherwise wake the worker over and over, and hide the handles behind it,
// while the frame thread gets round to it. Each handle has at most one
// completion in flight; its owner removes or demotes it.
//
// Thread-safety: add, remove, demote and on_complete run on the frame thread;
// signalled runs on the workers. The manager's worker map and its record map
// have a lock each; each worker's queue has its own lock; a worker's array is
// touched only by the worker.
#pragma once

#include <poll.h>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "common/com_utility/mutex.h"
#include "common/utils/thread.h"
#include "framework/core/asyn_io_handler.h"
#include "platform/sync/event.h"

namespace framework {

class i_wait_objects_thread_notify {
 public:
  virtual void signalled(int handle) = 0;

 protected:
  ~i_wait_objects_thread_notify() = default;
};

// A watched handle: the descriptor and the poll events that signal it.
struct wait_handle {
  int fd;
  short events;
};

struct wait_command {
  int kind;  // 0 add, 1 remove, 2 demote, 3 re-arm
  wait_handle handle;
  int32_t priority;  // add only
};

class wait_objects_thread : public thread {
 public:
  // At most this many entries in the wait array, the two own events included.
  static constexpr size_t kMaxWait = 64;

  explicit wait_objects_thread(i_wait_objects_thread_notify* notify);
  ~wait_objects_thread() override;

  // Queueing (any thread but the worker's own, where they do nothing and
  // answer true). queue_remove answers false when it cancelled a queued add
  // instead: the caller then need not wait for break-end.
  bool queue_add(wait_handle h, int32_t priority);
  bool queue_remove(int fd);
  bool queue_demote(int fd);
  // Watches a handle that signalled again.
  bool queue_rearm(int fd);

  platform::event& break_begin() { return break_begin_; }
  platform::event& break_end() { return break_end_; }

  // Entries in the wait array plus queued commands (for the manager's
  // room test).
  size_t load();
  // Commands not yet taken by the worker.
  size_t queued_commands();
  // The watched descriptors in wait order, those waiting for their re-arm
  // included (worker thread, or while stopped).
  std::vector<int> watched() const;
  // Applies every queued command (the worker does this on break-begin).
  void process_commands();

 protected:
  void run() override;

 private:
  i_wait_objects_thread_notify* notify_;
  platform::event break_begin_{platform::event::auto_reset};
  platform::event break_end_{platform::event::auto_reset};

  mutex queue_lock_;
  std::list<wait_command> queue_;  // guarded by queue_lock_
  size_t array_size_ = 2;          // guarded by queue_lock_ (for load())
  size_t in_process_ = 0;          // guarded by queue_lock_

  // worker thread only
  // [0] cancel, [1] break-begin, then handles; a handle waiting for its
  // re-arm holds ~fd, which poll passes over.
  std::vector<pollfd> array_;
  std::map<int, int32_t> priority_;
};

class wait_objects_thread_manager : public asyn_io_handler,
                                    public i_wait_objects_thread_notify {
 public:
  // owner: told of signalled handles on the frame thread.
  wait_objects_thread_manager(singleton_instance* s,
                              i_wait_objects_thread_notify* owner);
  // Stops and deletes every worker; the handler part releases its records.
  ~wait_objects_thread_manager() override;

  bool add(wait_handle h, int32_t priority);
  bool remove(int fd);
  bool demote(int fd);
  size_t worker_count();
  // The worker that watches the handle, or null (frame thread).
  wait_objects_thread* worker_of(int fd);

  // i_wait_objects_thread_notify (worker threads)
  void signalled(int fd) override;
  // asyn_io_handler (frame thread)
  void on_complete(asyn_io_operation* operation) override;
  void on_stop_request() override {}

 private:
  i_wait_objects_thread_notify* owner_;
  mutex workers_lock_;
  std::vector<std::unique_ptr<wait_objects_thread>> workers_;  // guarded
  std::map<int, wait_objects_thread*> by_handle_;  // guarded by workers_lock_
  mutex records_lock_;
  std::map<int, asyn_io_operation*> in_flight_;  // guarded by records_lock_
};

}  // namespace framework
