/*
 * Passes one queue of pieces through a writer thread and the digest threads, each with its own
 * slot and its own pace. A thread loops over next_piece(), works on the piece with lock_ released,
 * then calls passed(), which recycles a piece once no thread needs it. Pieces carry running
 * sequence numbers, so a slot's position survives the removal of older ones. The last thread to
 * end joins the block ids in thread_done(). News goes out through tell() as a message, which
 * handle_message() turns into the listener's call on the frame thread.
 */
#include "engine/download/part_file_writer.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

namespace engine {

namespace {

// Buffers kept for reuse: a queue's worth of the usual pieces, so that a
// steady download allocates nothing per piece.
constexpr size_t kSpareBuffers = 64;
constexpr uint64_t kBlock = content_id_builder::kBlockSize;

}  // namespace

int write_whole(int fd, const void* data, size_t length) {
  const char* at = static_cast<const char*>(data);
  while (length) {
    const ssize_t n = ::write(fd, at, length);
    if (n < 0 && errno == EINTR)
      continue;
    // A write that returns 0 sets no errno and would loop forever if retried, hence the substitute
    // code.
    if (n <= 0)
      return n < 0 ? errno : ENOSPC;
    // A write may take only part: if 60 of 100 bytes went out, the next round asks for the other
    // 40.
    at += n;
    length -= static_cast<size_t>(n);
  }
  return 0;
}

// At least one digester, or no block would get an id. next_ and running_ use the raised member,
// not the parameter, which works because digesters_ is declared before them.
part_file_writer::part_file_writer(int fd,
                                   content_id_builder::block_done on_block,
                                   listener* to,
                                   size_t digesters)
    : fd_(fd),
      digesters_(std::max<size_t>(digesters, 1)),
      listener_(to),
      on_block_(std::move(on_block)),
      next_(1 + digesters_, 0),
      running_(1 + digesters_) {}

std::unique_ptr<part_file_writer> part_file_writer::start(
    int fd,
    content_id_builder::block_done on_block,
    listener* to,
    size_t digesters) {
  std::unique_ptr<part_file_writer> w(
      new part_file_writer(fd, std::move(on_block), to, digesters));
  try {
    w->threads_.emplace_back([p = w.get()] { p->write_pieces(); });
    for (size_t d = 0; d < w->digesters_; ++d)
      w->threads_.emplace_back([p = w.get(), d] { p->digest_pieces(d); });
  } catch (const std::system_error&) {
    return nullptr;  // the destructor stops the threads that did start
  }
  return w;
}

part_file_writer::~part_file_writer() {
  {
    // Set under the lock, so that a thread between its check and its sleep cannot miss the change.
    std::lock_guard<std::mutex> g(lock_);
    stop_ = true;
  }
  changed_.notify_all();
  // Joined before unregister(), since a running thread could still post, and before the members
  // they use go away.
  for (std::thread& t : threads_)
    t.join();
  // No word reaches a listener that may be gone; the queued ones are
  // dropped.
  unregister();
}

void part_file_writer::add(const void* data, size_t length) {
  if (!length)
    return;
  std::vector<uint8_t> buffer;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (error_ || finishing_)
      return;
    if (!spare_.empty()) {
      buffer = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  // The copy is made outside the lock, into a buffer no other thread sees
  // yet.
  const auto* bytes = static_cast<const uint8_t*>(data);
  buffer.assign(bytes, bytes + length);
  bool wake = false;
  {
    std::lock_guard<std::mutex> g(lock_);
    // Only the frame thread adds, so added_ has not moved since the first lock and is this piece's
    // offset in the file.
    queue_.push_back(piece{std::move(buffer), added_, 1 + digesters_});
    added_ += length;
    queued_ += length;
    // With 256 KiB pieces every fourth one wakes the threads. A thread that is already busy goes
    // on to the next piece without a wake-up.
    wake = added_ - woken_at_ >= kWakeBytes;
    if (wake)
      woken_at_ = added_;
  }
  if (wake)
    changed_.notify_all();
}

bool part_file_writer::full() {
  std::lock_guard<std::mutex> g(lock_);
  if (queued_ < kQueueBytes)
    return false;
  // Set under the same lock as the check, so the queue cannot drain in between without a word.
  wants_room_ = true;
  return true;
}

void part_file_writer::finish() {
  {
    std::lock_guard<std::mutex> g(lock_);
    finishing_ = true;
  }
  changed_.notify_all();
}

int part_file_writer::error() const {
  std::lock_guard<std::mutex> g(lock_);
  return error_;
}

bool part_file_writer::done(std::string* content_id) const {
  std::lock_guard<std::mutex> g(lock_);
  if (done_ && content_id)
    *content_id = content_id_;
  return done_;
}

void part_file_writer::handle_message(uint32_t, uintptr_t, uintptr_t) {
  if (listener_)
    listener_->on_part_file_news();
}

// Callers must have their state settled first, since other threads may change what lock_ guards
// while it is released.
void part_file_writer::tell(std::unique_lock<std::mutex>& g) {
  // The frame only queues the word; the lock is not held meanwhile all the
  // same, so no frame lock is ever taken inside ours.
  g.unlock();
  post_message(0, 0, 0);
  g.lock();
}

part_file_writer::piece* part_file_writer::next_piece(
    std::unique_lock<std::mutex>& g,
    size_t slot) {
  // Sequence numbers decide: with first_ 10 and three pieces queued, a slot at 12 gets index 2,
  // while a slot at 13 waits.
  changed_.wait(g, [&] {
    return stop_ || finishing_ || next_[slot] < first_ + queue_.size();
  });
  // finish() alone does not end a thread before it has passed what is queued; stop_ does.
  if (stop_ || next_[slot] == first_ + queue_.size())
    return nullptr;
  // The caller may use the piece without the lock: it cannot leave the queue while this slot's
  // share of `pending` is open.
  return &queue_[next_[slot] - first_];
}

void part_file_writer::passed(std::unique_lock<std::mutex>& g, size_t slot) {
  --queue_[next_[slot] - first_].pending;
  ++next_[slot];
  // Each slot passes pieces in order, so none reaches 0 before those ahead of it. first_ moves
  // with each removal to keep the indexes right.
  while (!queue_.empty() && queue_.front().pending == 0) {
    queued_ -= queue_.front().data.size();
    if (spare_.size() < kSpareBuffers)
      spare_.push_back(std::move(queue_.front().data));
    queue_.pop_front();
    ++first_;
  }
  if (wants_room_ && queued_ <= kRoomBytes) {
    // Cleared before tell() releases the lock, or another thread could send the same word again.
    wants_room_ = false;
    tell(g);
  }
}

void part_file_writer::thread_done(std::unique_lock<std::mutex>& g) {
  // Only the last thread goes on, when each digester has stored its block ids.
  if (--running_ != 0)
    return;
  std::string ids;
  if (!error_) {
    for (const std::string& id : block_ids_)
      ids += id;
  }
  g.unlock();
  // A failed write, or no data at all, names no content.
  std::string id = ids.empty() ? std::string() : content_id_of_blocks(ids);
  g.lock();
  content_id_ = std::move(id);
  done_ = true;
  tell(g);
}

void part_file_writer::write_pieces() {
  pthread_setname_np(pthread_self(), "PartFileWriter");
  std::unique_lock<std::mutex> g(lock_);
  while (piece* p = next_piece(g, kWriter)) {
    const bool failed = error_ != 0;
    g.unlock();
    // After a failure pieces are still passed, just not written, so the queue drains and the
    // threads can reach their end.
    const int e = failed ? 0 : write_whole(fd_, p->data.data(), p->data.size());
    g.lock();
    if (e && !error_) {
      error_ = e;
      tell(g);
    }
    passed(g, kWriter);
  }
  if (!stop_)
    thread_done(g);
}

void part_file_writer::digest_pieces(size_t digester) {
  pthread_setname_np(pthread_self(), "PartFileDigest");
  const size_t slot = kWriter + 1 + digester;
  // The block this thread digests now, and its index.
  std::unique_ptr<content_id_builder> block;
  uint64_t index = 0;
  // Entered and left with lock_ released; it is taken only to store the id.
  auto end_block = [&](std::unique_lock<std::mutex>& g) {
    // A one-block builder's id is that block's id.
    std::string id = block->finish();
    block.reset();
    g.lock();
    // Digesters may finish out of order: if block 3 comes before block 2, the list grows to four
    // and entry 2 stays empty until its own thread fills it.
    if (block_ids_.size() <= index)
      block_ids_.resize(index + 1);
    block_ids_[index] = std::move(id);
    g.unlock();
  };
  std::unique_lock<std::mutex> g(lock_);
  while (piece* p = next_piece(g, slot)) {
    const bool failed = error_ != 0;
    g.unlock();
    const uint8_t* at = p->data.data();
    uint64_t offset = p->offset;
    size_t left = failed ? 0 : p->data.size();
    while (left) {
      // Cuts the piece at block ends: with 10 bytes left and 3 to go in the block, the rounds take
      // 3 and then 7.
      const uint64_t b = offset / kBlock;
      const size_t n = static_cast<size_t>(
          std::min<uint64_t>(left, (b + 1) * kBlock - offset));
      // With two digesters, one takes blocks 0, 2, 4 and the other 1, 3, 5; foreign blocks are
      // only stepped over.
      if (b % digesters_ == digester) {
        if (!block) {
          index = b;
          block = std::make_unique<content_id_builder>(
              on_block_ ? content_id_builder::block_done(
                              [this, b](size_t, const block_signature& s) {
                                // The builder sees a single block, so its own index is ignored in
                                // favour of b, the block's place in the file.
                                on_block_(static_cast<size_t>(b), s);
                              })
                        : content_id_builder::block_done());
        }
        block->add(at, n);
        if ((offset + n) % kBlock == 0)
          end_block(g);
      }
      at += n;
      offset += n;
      left -= n;
    }
    g.lock();
    passed(g, slot);
  }
  if (stop_)
    return;
  // Nothing is open here when the data ended exactly on a block's end.
  if (block) {
    // The last block, shorter than the others.
    g.unlock();
    end_block(g);
    g.lock();
  }
  thread_done(g);
}

}  // namespace engine
