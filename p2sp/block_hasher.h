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
//   auto j = block_hasher::make_job(buffer, length, true,
//                                   [this](block_hasher::job& j) { ... });
//   hasher->queue(j);
//
// The module makes one in its Init and drops it in its Uninit
// (create_instance / destroy_instance); a job still queued or on its way
// back then is dropped without its `done`.
//
// Thread-safety: made, used and destroyed on the frame thread; the worker
// touches only the job's data, length, id and signature, and a job's
// buffer is freed by whichever side lets go of the job last.
#pragma once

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
  struct job {
    ~job();
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    bool want_signature = false;
    // Results, written by the worker before the job comes back.
    std::string id;
    block_signature signature;
    // Runs on the frame thread when the job is back; cleared by cancel.
    std::function<void(job&)> done;
    // The job frees `data` with heap_free when it goes (set by cancel).
    bool owns_data = false;
    uint64_t sequence = 0;  // the order it was queued in
  };
  static constexpr int kThreads = 2;

  static std::shared_ptr<job> make_job(const uint8_t* data,
                                       uint32_t length,
                                       bool want_signature,
                                       std::function<void(job&)> done);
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
