// file_asyn_io_helper: the worker thread that runs the frame's file jobs
// (reads, writes, scatter reads, gather writes, flushes, and the creation and
// extension of files by path) off the frame thread, and posts each finished
// operation back to it.
//
// Scheduling. The jobs wait in a list of queues; the worker always takes the
// first job of the first queue (a queue that empties is dropped):
// - a creation or extension joins the first queue when that queue starts with
//   one, else a new queue in front of all others, so it runs before waiting
//   transfers;
// - a flush joins the first queue that starts with a job of the same file
//   (searching from the second queue when the first starts with a creation
//   or extension), else a new queue at the back;
// - a transfer joins the first queue from the second on that starts with a
//   job of the same file, among the jobs before that queue's trailing
//   flushes, in front of the first job with a higher file position; jobs at
//   the same position keep the order they were queued in, so a later write
//   wins and a read sees what was written before it. Without such a queue it
//   starts a new one at the back. The first queue, which the worker may be
//   running, never takes new transfers.
//
// Creating a file of a size first tries to allocate it at once (fallocate);
// otherwise the length is set and, for files above 512 KiB, 1024 zero bytes
// are written every "create_pos_offset" MiB (a value of 0 or below counts as
// the default 1) and at the end, pausing "create_delay" ms after each, so
// that the disk space is taken step by step without starving other I/O.
// Extending does the same for the new end only.
//
// Every job works on its own duplicate of the file's descriptor, so closing
// the file while its jobs wait cannot redirect them to another file that
// reuses the descriptor number.
//
// Thread-safety: the queue calls run on the frame thread, the jobs on the
// worker; only the queues are shared, under the mutex. The worker never
// touches an operation after posting it.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "common/com_utility/mutex.h"
#include "common/utils/thread.h"
#include "framework/core/singleton_instance.h"
#include "interfaces/framework.h"
#include "platform/sync/event.h"

namespace framework {

class asyn_io_operation;

class file_asyn_io_helper : public thread, public with_singleton {
 public:
  // Reads section "file_asyn_io_helper" through the registry's settings.
  explicit file_asyn_io_helper(singleton_instance* s);
  // Jobs still queued are dropped without running.
  ~file_asyn_io_helper() override;

  // The operation is prepared (kind, handle, file position, result set,
  // pending). `fd` is the file's descriptor; the job keeps a duplicate.
  void queue_flush(asyn_io_operation* operation, int fd);
  void queue_transfer(asyn_io_operation* operation,
                      int fd,
                      uint32_t length,
                      uint32_t offset);
  void queue_path_job(asyn_io_operation* operation,
                      uint64_t size,
                      const std::u16string& path);

  uint64_t zero_step() const { return step_; }
  uint32_t zero_pause() const { return pause_ms_; }
  // Tests: without the fast way every creation takes the zero-writing way.
  void set_fast_way(bool on) { fast_way_ = on; }

 protected:
  void run() override;

 private:
  struct file_job {
    asyn_io_operation* op;
    int fd;  // own duplicate, -1 for path jobs
    uint32_t length;
    uint32_t offset;
    uint64_t size;
    std::u16string path;
  };
  using job_queue = std::deque<file_job*>;

  void enqueue(file_job* job);
  file_job* take();
  void execute(file_job* job);
  // Job bodies: 0 or a Win32 error; `bytes` as far as the job got.
  int32_t transfer(file_job* job, uint32_t* bytes);
  int32_t create_file(const std::string& path, uint64_t size);
  int32_t extend_file(const std::string& path, uint64_t size);
  int32_t zero_writes(int fd, uint64_t size);

  mutex lock_;
  std::deque<job_queue> queues_;  // guarded by lock_
  platform::event work_{platform::event::auto_reset};
  uint64_t step_;
  uint32_t pause_ms_;
  bool fast_way_ = true;
};

// Creation (kind 101) and extension (kind 105) of a file by path, as the
// frame's CreateFileByPath and ExtendFileByPath slots start them: E_INVALIDARG
// for size 0, an empty path, or a foreign or busy operation; else the job is
// queued and the operation completes with 0 or the Win32 error of the first
// failing step.
HRESULT queue_file_by_path(singleton_instance* s,
                           IAsynIoOperation* operation,
                           uint64_t size,
                           uint32_t path_length,
                           const char16_t* path,
                           bool extend);

}  // namespace framework
