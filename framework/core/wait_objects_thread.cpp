/*
 * Adds and removals on the frame thread become commands in a worker's queue, and setting the
 * worker's break-begin event makes its poll return and apply them to the array. A ready handle
 * travels the other way: run() parks it and calls signalled(), which posts a record, and
 * on_complete() later tells the owner on the frame thread and queues the re-arm. The manager finds
 * the worker for a descriptor through by_handle_ and the posted record through in_flight_. A
 * command must be queued before the event is set, or the worker may wake to an empty queue.
 */
#include "framework/core/wait_objects_thread.h"

#include <cerrno>

#include "framework/core/asyn_io_manager.h"
#include "framework/core/asyn_io_operation.h"
#include "framework/core/frame_check.h"

namespace framework {

wait_objects_thread::wait_objects_thread(i_wait_objects_thread_notify* notify)
    : notify_(notify) {
  FRAME_CHECK(notify_ != nullptr, "notify_ptr", ".\\wait_objects_thread", 116);
  // The two own events must stay at indexes 0 and 1: run() tells cancel and break-begin apart by
  // index, and the searches for handles start at 2.
  array_.push_back({stop_event().fd(), POLLIN, 0});
  array_.push_back({break_begin_.fd(), POLLIN, 0});
}

wait_objects_thread::~wait_objects_thread() = default;

bool wait_objects_thread::queue_add(wait_handle h, int32_t priority) {
  if (is_current())
    return true;
  mutex_scoped_lock g(queue_lock_);
  queue_.push_back({0, h, priority});
  return true;
}

bool wait_objects_thread::queue_remove(int fd) {
  if (is_current())
    return true;
  mutex_scoped_lock g(queue_lock_);
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    if (it->kind == 0 && it->handle.fd == fd) {
      // The add never reached the wait: drop it and everything after it for
      // this handle; there is nothing for the worker to let go of.
      for (auto j = it; j != queue_.end();)
        j = j->handle.fd == fd ? queue_.erase(j) : std::next(j);
      return false;
    }
  }
  queue_.push_back({1, {fd, 0}, 0});
  return true;
}

bool wait_objects_thread::queue_demote(int fd) {
  if (is_current())
    return true;
  mutex_scoped_lock g(queue_lock_);
  queue_.push_back({2, {fd, 0}, 0});
  return true;
}

bool wait_objects_thread::queue_rearm(int fd) {
  if (is_current())
    return true;
  mutex_scoped_lock g(queue_lock_);
  queue_.push_back({3, {fd, 0}, 0});
  return true;
}

// The worker alone may touch array_, so this adds up array_size_, a copy kept under the lock, the
// queue, and the command being applied. Without in_process_, an add just popped but not yet in the
// array would go uncounted and the manager could overfill the worker.
size_t wait_objects_thread::load() {
  mutex_scoped_lock g(queue_lock_);
  return array_size_ + queue_.size() + in_process_;
}

size_t wait_objects_thread::queued_commands() {
  mutex_scoped_lock g(queue_lock_);
  return queue_.size() + in_process_;
}

std::vector<int> wait_objects_thread::watched() const {
  std::vector<int> out;
  // A parked entry holds ~fd, and a second ~ restores it: 5 is parked as -6, and ~-6 is 5.
  // Descriptor 0 works too, since it is parked as -1.
  for (size_t i = 2; i < array_.size(); ++i)
    out.push_back(array_[i].fd < 0 ? ~array_[i].fd : array_[i].fd);
  return out;
}

void wait_objects_thread::process_commands() {
  for (;;) {
    wait_command c;
    {
      mutex_scoped_lock g(queue_lock_);
      if (queue_.empty())
        return;
      c = queue_.front();
      queue_.pop_front();
      in_process_ = 1;  // still counted until the array shows it
    }
    auto find = [&](int fd) {
      for (size_t i = 2; i < array_.size(); ++i)
        if (array_[i].fd == fd || array_[i].fd == ~fd)
          return i;
      // Index 0 can stand for "not found" because it belongs to the cancel event, so callers can
      // test the result directly as a condition.
      return size_t{0};
    };
    auto real = [](int fd) { return fd < 0 ? ~fd : fd; };
    if (c.kind == 0) {
      // The new handle goes before the first entry of strictly lower priority, so equal priorities
      // keep the order they were added in. Adding a at 5, b at 9 and c at 5 gives b, a, c.
      size_t at = array_.size();
      for (size_t i = 2; i < array_.size(); ++i) {
        if (priority_[real(array_[i].fd)] < c.priority) {
          at = i;
          break;
        }
      }
      array_.insert(array_.begin() + static_cast<long>(at),
                    {c.handle.fd, c.handle.events, 0});
      priority_[c.handle.fd] = c.priority;
    } else if (c.kind == 1) {
      if (size_t i = find(c.handle.fd)) {
        array_.erase(array_.begin() + static_cast<long>(i));
        priority_.erase(c.handle.fd);
      } else {
        mutex_scoped_lock g(queue_lock_);
        for (auto j = queue_.begin(); j != queue_.end();)
          j = j->handle.fd == c.handle.fd ? queue_.erase(j) : std::next(j);
      }
      // Set whether or not the handle was found, because remove() may be blocked on this event.
      break_end_.set();
    } else if (c.kind == 2) {
      if (size_t i = find(c.handle.fd)) {
        // The entry is copied as it stands, so a parked handle stays parked after the move. Its
        // priority becomes 0, and later adds with a positive priority go in ahead of it.
        pollfd p = array_[i];
        array_.erase(array_.begin() + static_cast<long>(i));
        array_.push_back(p);
        priority_[real(p.fd)] = 0;
      }
    } else if (c.kind == 3) {
      // If the handle was removed in the meantime, find() gives 0 and the command has no effect.
      if (size_t i = find(c.handle.fd))
        array_[i].fd = c.handle.fd;
    }
    // Both counters change under one lock, so load() cannot see the command leave in_process_
    // before array_size_ reflects it.
    mutex_scoped_lock g(queue_lock_);
    array_size_ = array_.size();
    in_process_ = 0;
  }
}

void wait_objects_thread::run() {
  for (;;) {
    for (auto& p : array_)
      p.revents = 0;
    int r = poll(array_.data(), array_.size(), -1);
    if (r < 0) {
      if (errno == EINTR)
        continue;
      return;  // the wait failed: the thread ends, as it always has
    }
    // Taking the lowest ready index lets cancel win over commands, and commands over handles. Only
    // one handle is reported per round; others still ready are found by the next poll.
    size_t index = 0;
    while (index < array_.size() && array_[index].revents == 0)
      ++index;
    FRAME_CHECK(index < array_.size(), "NULL", ".\\wait_objects_thread", 429);
    if (index == 0)
      return;  // cancelled
    if (index == 1) {
      // The event is consumed before the queue is drained. A command queued during the drain sets
      // it again and causes another pass; consuming it afterwards could lose that wake-up.
      break_begin_.try_wait();
      process_commands();
      continue;
    }
    const int fd = array_[index].fd;
    // Out of the wait until the frame thread has taken the signal: a handle
    // that stays ready would wake this thread again at once.
    array_[index].fd = ~fd;
    notify_->signalled(fd);
  }
}

wait_objects_thread_manager::wait_objects_thread_manager(
    singleton_instance* s,
    i_wait_objects_thread_notify* owner)
    : asyn_io_handler(s), owner_(owner) {}

wait_objects_thread_manager::~wait_objects_thread_manager() {
  std::vector<std::unique_ptr<wait_objects_thread>> workers;
  {
    mutex_scoped_lock g(workers_lock_);
    workers.swap(workers_);
    by_handle_.clear();
  }
  // The workers must have stopped before in_flight_ is cleared, since a running one can still add
  // a record through signalled().
  for (auto& w : workers)
    w->stop_and_wait();
  workers.clear();
  mutex_scoped_lock g(records_lock_);
  in_flight_.clear();
}

bool wait_objects_thread_manager::add(wait_handle h, int32_t priority) {
  mutex_scoped_lock g(workers_lock_);
  if (by_handle_.count(h.fd))
    return false;
  wait_objects_thread* worker = nullptr;
  for (auto& w : workers_) {
    // A new worker has a load of 2 for its own events. With 60 handles the test is 62 + 1 < 64 and
    // one more fits; with 61 it is 63 + 1 < 64, which fails, so the next worker is tried.
    if (w->load() + 1 < wait_objects_thread::kMaxWait) {
      worker = w.get();
      break;
    }
  }
  if (!worker) {
    workers_.push_back(std::make_unique<wait_objects_thread>(this));
    worker = workers_.back().get();
    worker->start();
  }
  worker->queue_add(h, priority);
  worker->break_begin().set();
  by_handle_[h.fd] = worker;
  return true;
}

bool wait_objects_thread_manager::remove(int fd) {
  {
    mutex_scoped_lock g(workers_lock_);
    auto it = by_handle_.find(fd);
    if (it == by_handle_.end())
      return false;
    wait_objects_thread* worker = it->second;
    // workers_lock_ stays held during the wait, so two removals cannot compete for one break-end
    // signal. The worker can still get there, because process_commands() and signalled() do not
    // take that lock.
    if (worker->queue_remove(fd)) {
      worker->break_begin().set();
      // A worker whose wait failed has ended and lets go of nothing more:
      // do not wait for it for ever.
      platform::event* waits[] = {&worker->break_end(),
                                  &worker->handle()->ended()};
      platform::wait_any(waits);
    }
    by_handle_.erase(it);
  }
  // Looked up only after the worker has let go of the handle, so signalled() cannot enter a new
  // record for it afterwards.
  asyn_io_operation* record = nullptr;
  {
    mutex_scoped_lock g(records_lock_);
    auto it = in_flight_.find(fd);
    if (it != in_flight_.end()) {
      record = it->second;
      in_flight_.erase(it);
    }
  }
  if (record)
    release_operation(record);  // a pending one dies with its completion
  return true;
}

bool wait_objects_thread_manager::demote(int fd) {
  mutex_scoped_lock g(workers_lock_);
  auto it = by_handle_.find(fd);
  if (it == by_handle_.end())
    return false;
  it->second->queue_demote(fd);
  it->second->break_begin().set();
  return true;
}

wait_objects_thread* wait_objects_thread_manager::worker_of(int fd) {
  mutex_scoped_lock g(workers_lock_);
  auto it = by_handle_.find(fd);
  return it == by_handle_.end() ? nullptr : it->second;
}

size_t wait_objects_thread_manager::worker_count() {
  mutex_scoped_lock g(workers_lock_);
  return workers_.size();
}

void wait_objects_thread_manager::signalled(int fd) {
  mutex_scoped_lock g(records_lock_);
  if (in_flight_.count(fd))
    return;  // one completion in flight per handle
  asyn_io_operation* record = new_operation(0);
  record->set_handle(fd);
  // Entered before posting, so that on_complete() finds the record.
  in_flight_[fd] = record;
  singleton()->io_manager->post_completion(record);
}

void wait_objects_thread_manager::on_complete(asyn_io_operation* operation) {
  // Copied out first, because the record is released before the descriptor is used again.
  int fd = operation->handle();
  {
    mutex_scoped_lock g(records_lock_);
    auto it = in_flight_.find(fd);
    if (it != in_flight_.end() && it->second == operation)
      in_flight_.erase(it);
  }
  release_operation(operation);
  // No lock is held during this call, since the owner may call remove(), which takes both.
  if (owner_)
    owner_->signalled(fd);
  // Still watched (the owner did not remove it): back into the wait, where
  // it signals again if it is still, or once more, ready.
  mutex_scoped_lock g(workers_lock_);
  auto it = by_handle_.find(fd);
  if (it != by_handle_.end()) {
    it->second->queue_rearm(fd);
    it->second->break_begin().set();
  }
}

}  // namespace framework
