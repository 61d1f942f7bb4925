/*
 * Hashes blocks on two worker threads and gives the results back on the frame thread. queue
 * numbers a job and wakes a worker; run takes it, calls work and posts it to the frame; on_message
 * holds early arrivals until their number is due, since two workers can finish out of order. lock_
 * guards only the queue and the stop flag, while the counters and the early jobs belong to the
 * frame thread.
 */
#include "p2sp/block_hasher.h"

#include <algorithm>

#include "common/base/heap.h"
#include "p2sp/plugin_services.h"

namespace p2sp {

namespace {

constexpr uint32_t kJobDone = 1;

block_hasher* s_instance = nullptr;

}  // namespace

block_hasher::job::~job() {
  if (owns_data && data)
    heap_free(const_cast<uint8_t*>(data));
}

std::shared_ptr<block_hasher::job> block_hasher::make_job(
    uint8_t* data,
    uint32_t length,
    bool want_signature,
    std::function<void(job&)> done) {
  // With `filled` equal to `length` and no reader, work goes straight to the hash.
  return make_read_job(data, length, length, want_signature, nullptr,
                       std::move(done));
}

std::shared_ptr<block_hasher::job> block_hasher::make_read_job(
    uint8_t* data,
    uint32_t length,
    uint32_t filled,
    bool want_signature,
    reader read,
    std::function<void(job&)> done) {
  auto j = std::make_shared<job>();
  j->data = data;
  j->length = length;
  // Clamped so that length - filled, the size work asks the reader for, cannot wrap.
  j->filled = filled < length ? filled : length;
  j->want_signature = want_signature;
  j->read = std::move(read);
  j->done = std::move(done);
  return j;
}

void block_hasher::cancel(job& j, bool take_data) {
  // Relaxed order is enough: the flag only asks the worker to stop early and publishes no other
  // data. A cancelled job still comes back and is counted, so those behind it get their turn.
  j.cancelled.store(true, std::memory_order_relaxed);
  j.done = nullptr;
  if (take_data)
    j.owns_data = true;
}

void block_hasher::work(job& j) {
  auto cancelled = [&j] {
    return j.cancelled.load(std::memory_order_relaxed);
  };
  // Read the rest as long as reads deliver: a block readable now never
  // waits for a notice that will not come.
  while (j.read && j.filled < j.length && !cancelled()) {
    const int64_t got =
        j.read(j.data + j.filled, j.filled, j.length - j.filled);
    if (got < 0) {
      j.read_failed = true;
      break;
    }
    if (got == 0)
      break;
    // The cap keeps `filled` within `length`: with 10 bytes left, a reported 12 adds 10.
    j.filled += static_cast<uint32_t>(
        std::min<int64_t>(got, j.length - j.filled));
  }
  if (j.read_failed || j.filled < j.length || cancelled())
    return;
  // The signature's stored form is made here, off the frame thread, without
  // keeping its tables.
  if (j.want_signature)
    j.signature = stored_block_signature(j.data, j.length, &j.id);
  else
    j.id = compute_bcid(j.data, j.length, nullptr);
  j.hashed = true;
}

block_hasher::block_hasher() {
  for (std::thread& t : workers_)
    t = std::thread([this] { run(); });
}

block_hasher::~block_hasher() {
  {
    // Setting the flag under the lock closes the gap between a worker's check and its sleep;
    // without it the wake-up could be missed and join would hang.
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  // Workers post to the sink until they exit, so they are joined before it is unregistered.
  for (std::thread& t : workers_)
    t.join();
  // Jobs on their way back are discarded (on_discard frees them).
  unregister();
}

bool block_hasher::queue(std::shared_ptr<job> j) {
  if (!j || !sink())
    return false;
  // Numbered only after the refusal check, because on_message would wait for a refused job's
  // number.
  j->sequence = queued_++;
  {
    std::lock_guard<std::mutex> hold(lock_);
    queue_.push_back(std::move(j));
  }
  wake_.notify_one();
  return true;
}

void block_hasher::run() {
  for (;;) {
    std::shared_ptr<job> j;
    {
      std::unique_lock<std::mutex> hold(lock_);
      wake_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_)
        return;
      j = std::move(queue_.front());
      queue_.pop_front();
    }
    // The lock is released by now, so queueing and the other worker go on during the hash.
    work(*j);
    IAsynFrame* frame = plugin_services::frame();
    // A message carries only integers, so a heap-held shared_ptr keeps the job alive on the way;
    // whoever receives or discards the message deletes it.
    auto* back = new std::shared_ptr<job>(std::move(j));
    if (!frame || FAILED(frame->PostMessage(sink(), kJobDone,
                                            reinterpret_cast<uintptr_t>(back),
                                            0)))
      delete back;  // no way back: the job is dropped
  }
}

void block_hasher::on_message(uint32_t id, uintptr_t first, uintptr_t) {
  if (id != kJobDone)
    return;
  std::unique_ptr<std::shared_ptr<job>> back(
      reinterpret_cast<std::shared_ptr<job>*>(first));
  early_.emplace((*back)->sequence, std::move(*back));
  // Hand back every job whose turn has come, in the order queued.
  for (auto next = early_.find(delivered_); next != early_.end();
       next = early_.find(delivered_)) {
    std::shared_ptr<job> j = std::move(next->second);
    early_.erase(next);
    ++delivered_;
    if (j->done) {
      // `done` may queue the owner's next job: it is taken out first.
      auto done = std::move(j->done);
      j->done = nullptr;
      done(*j);
    }
  }
}

void block_hasher::on_discard(uint32_t id, uintptr_t first, uintptr_t) {
  if (id == kJobDone)
    delete reinterpret_cast<std::shared_ptr<job>*>(first);
}

void block_hasher::create_instance() {
  if (!s_instance)
    s_instance = new block_hasher();
}

void block_hasher::destroy_instance() {
  // Blocks until the workers finish the jobs in hand, as the destructor joins them.
  delete s_instance;
  s_instance = nullptr;
}

block_hasher* block_hasher::instance() {
  return s_instance;
}

}  // namespace p2sp
