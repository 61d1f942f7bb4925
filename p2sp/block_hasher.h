// block_hasher: works out the block ids (and block signatures) of a
// download's finished blocks on a thread of its own, so that the frame
// thread, which serves every connection's sockets, TLS records and writes,
// does not also spend its time in MD5 and SHA-1 over every byte.
//
// A job names a buffer and a length; the worker computes the block's id
// (compute_bcid, common/crypto/block_signature.h) and, when asked, its
// signature, then hands the job back to the frame thread by a frame message:
// its `done` runs there. Jobs are computed and handed back in the order they
// were queued. The caller keeps the buffer alive until `done` ran; a caller
// that goes away before that cancels the job (`cancel`), which may also give
// the job the buffer to free once the worker is done with it.
//
// A job made with a reader (make_read_job) has the worker fill the buffer
// first: it reads the part not in hand yet, again for as long as reads
// deliver, and hashes only a buffer filled to its length. A job whose read
// fails or comes short goes back unhashed (`filled`, `read_failed` say how
// far it got); a cancelled job is neither read nor hashed once the worker
// sees the cancel.
//
//   auto j = block_hasher::make_job(buffer, length, true,
//                                   [this](block_hasher::job& j) { ... });
//   hasher->queue(j);
//
// The module makes one in its Init and drops it in its Uninit
// (create_instance / destroy_instance); a job still queued or on its way
// back then is dropped without its `done`.
//
// Thread-safety: made, used and destroyed on the frame thread; the worker
// touches only the job's data, length, reader and results (and reads
// `cancelled`), the frame thread reads the results only once the job is
// back, and a job's buffer is freed by whichever side lets go of the job
// last.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "p2sp/asyn_message_handler.h"
#include "p2sp/bcids_info.h"

namespace p2sp {

class block_hasher : private asyn_message_handler {
 public:
  // Copies up to `length` bytes of the block, from `offset` into it, to
  // `into`: the bytes copied (0 when none is readable yet), or -1 when the
  // read failed. Called on a worker thread.
  using reader = std::function<int64_t(uint8_t* into,
                                       uint32_t offset,
                                       uint32_t length)>;

  struct job {
    ~job();
    uint8_t* data = nullptr;
    uint32_t length = 0;
    bool want_signature = false;
    // Fills data[filled, length) before the hash (on the worker).
    reader read;
    // Results, written by the worker before the job comes back.
    uint32_t filled = 0;  // bytes of the block in `data`
    bool read_failed = false;
    bool hashed = false;  // `id` (and `signature`) are the block's
    std::string id;
    std::string signature;  // its stored form (block_signature::stored)
    // Set by cancel: the worker leaves the job alone once it sees it.
    std::atomic<bool> cancelled{false};
    // Runs on the frame thread when the job is back; cleared by cancel.
    std::function<void(job&)> done;
    // The job frees `data` with heap_free when it goes (set by cancel).
    bool owns_data = false;
    uint64_t sequence = 0;  // the order it was queued in
  };
  static constexpr int kThreads = 2;

  // A job whose buffer holds the whole block.
  static std::shared_ptr<job> make_job(uint8_t* data,
                                       uint32_t length,
                                       bool want_signature,
                                       std::function<void(job&)> done);
  // A job whose buffer holds the block's first `filled` bytes; `read`
  // brings the rest on the worker.
  static std::shared_ptr<job> make_read_job(uint8_t* data,
                                            uint32_t length,
                                            uint32_t filled,
                                            bool want_signature,
                                            reader read,
                                            std::function<void(job&)> done);
  // The worker's part of a job (reads, then the hash), on the caller's
  // thread: for a caller whose job the hasher refused.
  static void work(job& j);
  // The job's `done` will not run; with `take_data` the job frees its
  // buffer (from heap_alloc) once nobody uses it.
  static void cancel(job& j, bool take_data);

  block_hasher();
  ~block_hasher() override;
  block_hasher(const block_hasher&) = delete;
  block_hasher& operator=(const block_hasher&) = delete;

  // False (nothing queued) when the hasher cannot hand results back: no
  // frame, or its message sink was refused. The caller then hashes itself.
  bool queue(std::shared_ptr<job> j);
  // Jobs handed back so far (tests).
  uint64_t delivered() const { return delivered_; }

  static void create_instance();
  static void destroy_instance();
  // Null before create_instance and after destroy_instance.
  static block_hasher* instance();

 private:
  void on_message(uint32_t id, uintptr_t first, uintptr_t second) override;
  void on_discard(uint32_t id, uintptr_t first, uintptr_t second) override;
  void run();

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<job>> queue_;  // guarded by lock_
  bool stopping_ = false;                   // guarded by lock_
  uint64_t queued_ = 0;                     // frame thread
  uint64_t delivered_ = 0;                  // frame thread
  // Jobs back before an earlier one, by sequence (frame thread).
  std::map<uint64_t, std::shared_ptr<job>> early_;
  std::thread workers_[kThreads];
};

}  // namespace p2sp
