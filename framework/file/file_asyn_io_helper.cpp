/*
 * Runs file jobs on one worker thread so that the frame thread never waits for the disk. The frame
 * side builds a job and enqueue sorts it into queues_, a list of queues shared under lock_; run
 * then takes jobs from the front, and execute does the I/O and posts the operation back with its
 * error and byte count. Jobs by path stay in the front queue, and the other queues each hold jobs
 * of one file handle. Transfers and flushes carry their own duplicate descriptor, which execute
 * closes, so closing the file does not disturb them.
 */
#include "framework/file/file_asyn_io_helper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "framework/core/CAsynIoOperation.h"
#include "framework/core/asyn_io_manager.h"
#include "framework/core/asyn_io_operation.h"
#include "framework/core/frame_post.h"
#include "framework/core/frame_settings.h"
#include "platform/alloc/blockheap.h"
#include "platform/error/win32_error.h"
#include "platform/text/utf.h"

namespace framework {

namespace {

// Only sizes above this get zeros written: 524288 does not, 524289 does.
constexpr uint64_t kZeroWriteFloor = 524288;  // 512 KiB
constexpr uint32_t kZeroBlock = 1024;
constexpr uint32_t kDefaultStepMiB = 1;

// Reads errno, so it must be called right after the failed call, before anything else can change
// it. EBADF gives 6 and ENOENT gives 2.
int32_t last_error() {
  return static_cast<int32_t>(platform::win32_error_from_errno(errno));
}

bool is_path_job(int32_t kind) {
  return kind == asyn_io_kind_file_create || kind == asyn_io_kind_file_extend;
}

bool is_flush(int32_t kind) {
  return kind == asyn_io_kind_file_flush;
}

}  // namespace

file_asyn_io_helper::file_asyn_io_helper(singleton_instance* s)
    : with_singleton(s) {
  asyn_frame::setting* st = s ? s->settings : nullptr;
  int32_t step_mib = static_cast<int32_t>(
      st ? st->get_number("file_asyn_io_helper", "create_pos_offset",
                          kDefaultStepMiB)
         : kDefaultStepMiB);
  // A step of zero or below would never advance the zero-writes.
  if (step_mib <= 0)
    step_mib = kDefaultStepMiB;
  // Widened before the shift, so that a large number of MiB does not overflow 32 bits. A setting
  // of 4 gives 4194304.
  step_ = static_cast<uint64_t>(step_mib) << 20;
  pause_ms_ = st ? st->get_number("file_asyn_io_helper", "create_delay", 5) : 5;
}

// Frees the jobs the worker never took and closes their descriptors. Nothing is posted for their
// operations here.
file_asyn_io_helper::~file_asyn_io_helper() {
  mutex_scoped_lock g(lock_);
  for (job_queue& q : queues_) {
    for (file_job* j : q) {
      if (j->fd >= 0)
        close(j->fd);
      delete j;
    }
  }
  queues_.clear();
}

void file_asyn_io_helper::queue_flush(asyn_io_operation* op, int fd) {
  // The job must not depend on the caller's descriptor: once that is closed, its number may be
  // given to another file.
  int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) {
    // The caller gets no return value, so a failed duplication is reported as a completion with
    // its error.
    op->set_result(last_error(), 0);
    post_or_abandon(singleton(), op);
    return;
  }
  enqueue(new file_job{op, own, 0, 0, 0, {}});
}

void file_asyn_io_helper::queue_transfer(asyn_io_operation* op,
                                         int fd,
                                         uint32_t length,
                                         uint32_t offset) {
  int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) {
    op->set_result(last_error(), 0);
    post_or_abandon(singleton(), op);
    return;
  }
  // The offset means two things: a byte offset into the buffer for plain transfers, the first
  // segment for scatter and gather.
  enqueue(new file_job{op, own, length, offset, 0, {}});
}

// Carries no descriptor; the worker opens the file itself when the job's turn comes.
void file_asyn_io_helper::queue_path_job(asyn_io_operation* op,
                                         uint64_t size,
                                         const std::u16string& path) {
  enqueue(new file_job{op, -1, 0, 0, size, path});
}

// Places the job by kind. It relies on no queue in the list being empty, as it looks at the front
// job of each one; take keeps that true.
void file_asyn_io_helper::enqueue(file_job* job) {
  const int32_t kind = job->op->kind();
  const int handle = job->op->handle();
  {
    mutex_scoped_lock g(lock_);
    if (is_path_job(kind)) {
      // Path jobs share the front queue in the order they came, ahead of all transfers and
      // flushes.
      if (!queues_.empty() && is_path_job(queues_.front().front()->op->kind()))
        queues_.front().push_back(job);
      else
        queues_.push_front(job_queue{job});
    } else if (is_flush(kind)) {
      size_t from =
          (!queues_.empty() && is_path_job(queues_.front().front()->op->kind()))
              ? 1
              : 0;
      bool placed = false;
      for (size_t i = from; i < queues_.size() && !placed; ++i) {
        // The flush joins the first queue of its file, so it can run before transfers waiting in a
        // later queue of the same file.
        if (queues_[i].front()->op->handle() == handle) {
          queues_[i].push_back(job);
          placed = true;
        }
      }
      if (!placed)
        queues_.push_back(job_queue{job});
    } else {
      bool placed = false;
      // Starts at 1, so a transfer never joins the front queue. With one queue for this file at
      // the front, the next transfer opens a second queue and later ones join that.
      for (size_t i = 1; i < queues_.size() && !placed; ++i) {
        job_queue& q = queues_[i];
        if (q.front()->op->handle() != handle)
          continue;
        size_t end = q.size();
        // Flushes at the tail stay last: adding a write at 100 to [write at 0, flush] gives [write
        // 0, write 100, flush].
        while (end > 0 && is_flush(q[end - 1]->op->kind()))
          --end;
        size_t at = end;
        const uint64_t position = job->op->position();
        for (size_t k = 0; k < end; ++k) {
          // Strictly greater, so equal positions keep the order they were queued in. With jobs at
          // 0 and 100, one at 50 goes between them and another at 100 goes last.
          if (!is_flush(q[k]->op->kind()) && q[k]->op->position() > position) {
            at = k;
            break;
          }
        }
        q.insert(q.begin() + static_cast<long>(at), job);
        placed = true;
      }
      if (!placed)
        queues_.push_back(job_queue{job});
    }
  }
  work_.set();
}

file_asyn_io_helper::file_job* file_asyn_io_helper::take() {
  mutex_scoped_lock g(lock_);
  while (!queues_.empty() && queues_.front().empty())
    queues_.pop_front();
  if (queues_.empty())
    return nullptr;
  file_job* job = queues_.front().front();
  queues_.front().pop_front();
  // An emptied queue is removed at once, since enqueue calls front() on each queue it looks at.
  if (queues_.front().empty())
    queues_.pop_front();
  return job;
}

void file_asyn_io_helper::run() {
  platform::event* events[] = {&stop_event(), &work_};
  for (;;) {
    int which = platform::wait_any(events);
    if (which != 1)
      return;  // stopped (or the wait failed)
    // Takes everything that is queued, because several set calls may wake the worker only once.
    while (file_job* job = take()) {
      execute(job);
      // Checked after each job: the current job is finished and posted, and the rest stay queued.
      if (stop_event().try_wait())
        return;
    }
  }
}

void file_asyn_io_helper::execute(file_job* job) {
  asyn_io_operation* op = job->op;
  uint32_t bytes = 0;
  int32_t error = 0;
  switch (op->kind()) {
    case asyn_io_kind_file_flush:
      if (fsync(job->fd) != 0)
        error = last_error();
      break;
    case asyn_io_kind_file_create:
      error = create_file(platform::utf16_to_utf8(job->path), job->size);
      break;
    case asyn_io_kind_file_extend:
      error = extend_file(platform::utf16_to_utf8(job->path), job->size);
      break;
    default:
      error = transfer(job, &bytes);
      break;
  }
  if (job->fd >= 0)
    close(job->fd);
  // The operation pointer was copied out above, so the job can go before the result is posted. The
  // operation itself is not touched after the post, as the frame thread may release it then.
  delete job;
  op->set_result(error, bytes);
  post_or_abandon(singleton(), op);
}

int32_t file_asyn_io_helper::transfer(file_job* job, uint32_t* bytes) {
  asyn_io_operation* op = job->op;
  const int32_t kind = op->kind();
  const uint64_t position = op->position();
  const bool scatter = kind == asyn_io_kind_file_scatter_read ||
                       kind == asyn_io_kind_file_gather_write;
  const bool reading =
      kind == asyn_io_kind_file_read || kind == asyn_io_kind_file_scatter_read;
  std::vector<iovec> iov;
  if (scatter) {
    const uint32_t block = platform::slip_size();
    uint32_t left = job->length;
    // With length 2 blocks and offset 1 this collects segments 1 and 2.
    for (uint32_t i = job->offset; left > 0; ++i) {
      uint32_t n = std::min(left, block);
      iov.push_back({op->segments()[i].buffer, n});
      left -= n;
    }
  } else {
    iov.push_back({op->buffer() + job->offset, job->length});
  }
  uint64_t done = 0;
  size_t first = 0;
  // One call may move less than asked, so it repeats from position + done until the length is
  // reached. A length of 0 succeeds without any call.
  while (done < job->length) {
    ssize_t n = reading ? preadv(job->fd, iov.data() + first,
                                 static_cast<int>(iov.size() - first),
                                 static_cast<off_t>(position + done))
                        : pwritev(job->fd, iov.data() + first,
                                  static_cast<int>(iov.size() - first),
                                  static_cast<off_t>(position + done));
    if (n < 0) {
      // Interrupted by a signal before anything moved, so the same call is repeated.
      if (errno == EINTR)
        continue;
      *bytes = static_cast<uint32_t>(done);
      return last_error();
    }
    if (n == 0) {
      // The end of the file: a scatter read keeps what it got; a plain read
      // wanted all of it.
      *bytes = static_cast<uint32_t>(done);
      if (kind == asyn_io_kind_file_scatter_read)
        return 0;
      return reading ? static_cast<int32_t>(platform::kErrorHandleEof)
                     : static_cast<int32_t>(platform::kErrorDiskFull);
    }
    done += static_cast<uint64_t>(n);
    // Skip what was transferred.
    size_t left = static_cast<size_t>(n);
    // Drops finished pieces and shortens the one cut in the middle. With two pieces of 4096 bytes
    // and 5000 transferred, the first is skipped and the second moves on by 904, leaving 3192.
    while (left > 0 && first < iov.size()) {
      if (left >= iov[first].iov_len) {
        left -= iov[first].iov_len;
        ++first;
      } else {
        iov[first].iov_base = static_cast<uint8_t*>(iov[first].iov_base) + left;
        iov[first].iov_len -= left;
        left = 0;
      }
    }
  }
  *bytes = static_cast<uint32_t>(done);
  return 0;
}

// Writes a block of zeros at each step and one at the very end. For 10 MiB and a step of 1 MiB
// that is 1 to 9 MiB, then 10 MiB - 1024. The size must be at least one block, or the subtraction
// would wrap; create_file calls it only above the floor.
int32_t file_asyn_io_helper::zero_writes(int fd, uint64_t size) {
  const uint8_t zeros[kZeroBlock] = {};
  auto write_at = [&](uint64_t position) -> int32_t {
    size_t done = 0;
    while (done < kZeroBlock) {
      ssize_t n = pwrite(fd, zeros + done, kZeroBlock - done,
                         static_cast<off_t>(position + done));
      if (n < 0) {
        if (errno == EINTR)
          continue;
        return last_error();
      }
      done += static_cast<size_t>(n);
    }
    return 0;
  };
  for (uint64_t position = step_; position < size - kZeroBlock;
       position += step_) {
    if (int32_t e = write_at(position))
      return e;
    // Sleeps on the worker thread, so other queued jobs wait as well.
    if (pause_ms_)
      std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms_));
  }
  return write_at(size - kZeroBlock);
}

int32_t file_asyn_io_helper::create_file(const std::string& path,
                                         uint64_t size) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0)
    return last_error();
  int32_t error = 0;
  // The fast way: the space is taken at once, no zeros written.
  if (!fast_way_ || fallocate(fd, 0, 0, static_cast<off_t>(size)) != 0) {
    // Sets the length without writing data; the zeros follow only for sizes above the floor.
    if (ftruncate(fd, static_cast<off_t>(size)) != 0)
      error = last_error();
    else if (size > kZeroWriteFloor)
      error = zero_writes(fd, size);
  }
  close(fd);
  return error;
}

int32_t file_asyn_io_helper::extend_file(const std::string& path,
                                         uint64_t size) {
  // Opened without O_CREAT, so a missing file is an error and is not created.
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0)
    return last_error();
  int32_t error = 0;
  struct stat st {};
  // The largest value marks an unknown old size and so turns off the zero write below.
  uint64_t old_size =
      fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : UINT64_MAX;
  // The length is set also when it is smaller (the file shrinks).
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    error = last_error();
  } else if (!fast_way_ || fallocate(fd, 0, 0, static_cast<off_t>(size)) != 0) {
    // Only a file that really grew gets its last block written. Growing from 524288 to 2097152
    // writes 1024 zeros at 2096128.
    if (old_size != UINT64_MAX && size > old_size && size > kZeroWriteFloor) {
      const uint8_t zeros[kZeroBlock] = {};
      if (pwrite(fd, zeros, kZeroBlock,
                 static_cast<off_t>(size - kZeroBlock)) !=
          static_cast<ssize_t>(kZeroBlock))
        error = last_error();
    }
  }
  close(fd);
  return error;
}

// Checks the arguments on the frame thread and queues the job. S_OK means only that it was queued;
// a failure to open or size the file arrives with the completion.
HRESULT queue_file_by_path(singleton_instance* s,
                           IAsynIoOperation* operation,
                           uint64_t size,
                           uint32_t path_length,
                           const char16_t* path,
                           bool extend) {
  if (!is_frame_thread(s))
    return E_ACCESSDENIED;
  CAsynIoOperation* op = CAsynIoOperation::resolve_idle(operation);
  if (size == 0 || path_length == 0 || !path || !op)
    return E_INVALIDARG;
  if (!s->file_helper)
    return E_UNEXPECTED;
  op->AddRef();  // dropped once the completion has been delivered
  asyn_io_operation* rec = op->record();
  rec->set_kind(extend ? asyn_io_kind_file_extend : asyn_io_kind_file_create);
  // No open file belongs to this job, so it must not match the handle of one.
  rec->set_handle(-1);
  rec->set_result(0, 0);
  rec->set_pending(true);
  // The path is copied, so the caller's buffer is no longer needed after the return.
  s->file_helper->queue_path_job(rec, size, std::u16string(path, path_length));
  return S_OK;
}

}  // namespace framework
