// part_file_writer: writes a downloaded file's body to its partial file and
// computes its content id on threads of its own, so the frame thread only
// copies each piece off the connection's buffer and reads on. One thread
// ("PartFileWriter") writes the pieces in the order they were added; each of
// `digesters` more ("PartFileDigest", one unless start() is told otherwise)
// digests every digesters-th 4 MiB block of the same pieces (a block's id
// and signature depend on that block alone). The content id is
// content_id_of_blocks over the block ids in order; each block's signature
// is handed on, on the thread that digested it, as soon as the block is
// whole (with several digest threads the callback must allow calls from
// two threads at once, for different blocks). The threads are woken each
// time kWakeBytes more were added and by finish(), so a failed write may be
// noticed only then.
//
// Memory stays bounded: once full() (kQueueBytes or more added and not yet
// passed by every thread) the caller stops adding (a connection holds its
// reads) until the listener hears that the queue has drained to
// kRoomBytes. The listener is told, on the frame thread through a frame
// message, whenever something it may wait for happened: room after full()
// answered true, a failed write, the content id ready after finish(). It may
// then find nothing new; it asks error(), full() and done().
//
//   auto w = part_file_writer::start(fd, on_block, this);
//   w->add(data, n);  if (w->full()) hold();
//   ... on_part_file_news(): if (w->error()) fail(); else if (w->done(&id)) ...
//
// A failed write (errno kept in error()) ends the work: later pieces are
// dropped and done() brings no id. Destruction stops the threads after the
// piece each is on (the caller waits for those only) and drops the rest; the
// file descriptor stays the caller's, who closes it once the writer is gone
// or done.
//
// Thread-safety: start, add, finish, the queries and destruction belong to
// the frame thread; the listener is called there, never from inside those
// calls.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/asyn_io_frame/asyn_message_handler.h"
#include "common/crypto/block_signature.h"

namespace engine {

// Writes all `length` bytes to `fd`: 0, or the errno of the failure (ENOSPC
// for a write that took nothing).
int write_whole(int fd, const void* data, size_t length);

class part_file_writer : private frame_client::asyn_message_handler {
 public:
  // The digest threads unless start() is told otherwise. One is enough
  // since content_id_builder digests eight segments at once; more threads
  // only wait for processors on a busy machine.
  static constexpr size_t kDigesters = 1;
  // Room for each digester's block and the next pieces behind them.
  static constexpr size_t kQueueBytes = 16u << 20;
  static constexpr size_t kRoomBytes = 12u << 20;
  // The threads are woken each time this much more was added (and by
  // finish() for the rest), not for every piece: on a busy machine every
  // wake-up waits for a processor.
  static constexpr size_t kWakeBytes = 1u << 20;

  class listener {
   public:
    virtual void on_part_file_news() = 0;

   protected:
    ~listener() = default;
  };

  // A writer on `fd` whose threads run; null when they cannot be made (the
  // caller then writes and digests by itself).
  static std::unique_ptr<part_file_writer> start(
      int fd,
      content_id_builder::block_done on_block,
      listener* to,
      size_t digesters = kDigesters);
  ~part_file_writer() override;

  // Copies `length` bytes into the queue; ignored after a failed write.
  void add(const void* data, size_t length);
  // Whether kQueueBytes or more wait; true also asks for a word once the
  // queue has drained to kRoomBytes.
  bool full();
  // No more pieces: the content id is computed once the queue is through.
  void finish();
  // The errno of the first failed write, or 0.
  int error() const;
  // True once, after finish(), everything was written and the content id
  // (20 raw bytes, empty for no data or after a failed write) is known.
  bool done(std::string* content_id) const;

 private:
  static constexpr size_t kWriter = 0;  // the thread slots: writer first

  struct piece {
    std::vector<uint8_t> data;
    uint64_t offset = 0;  // in the file
    size_t pending = 0;   // threads that have not passed it yet
  };

  part_file_writer(int fd,
                   content_id_builder::block_done on_block,
                   listener* to,
                   size_t digesters);
  void write_pieces();
  void digest_pieces(size_t digester);
  // Thread `slot`'s next piece, waited for; null when the thread is to end
  // (stopped, or finished with every piece passed).
  piece* next_piece(std::unique_lock<std::mutex>& g, size_t slot);
  // Thread `slot` is past its piece: pieces every thread passed are
  // recycled, and a caller waiting for room hears of it.
  void passed(std::unique_lock<std::mutex>& g, size_t slot);
  // Thread `slot` has passed every piece after finish(); the last one
  // computes the content id.
  void thread_done(std::unique_lock<std::mutex>& g);
  // Posts a word to the frame thread, outside the lock.
  void tell(std::unique_lock<std::mutex>& g);
  void handle_message(uint32_t, uintptr_t, uintptr_t) override;
  void discard_message(uint32_t, uintptr_t, uintptr_t) override {}

  const int fd_;
  const size_t digesters_;
  listener* const listener_;
  const content_id_builder::block_done on_block_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  // Guarded by lock_:
  std::deque<piece> queue_;     // references stay valid while pieces are added
  uint64_t first_ = 0;          // the sequence number of queue_.front()
  std::vector<uint64_t> next_;  // per thread slot
  std::vector<std::vector<uint8_t>> spare_;  // buffers for reuse
  uint64_t added_ = 0;
  uint64_t woken_at_ = 0;  // added_ when the threads were last woken
  size_t queued_ = 0;
  size_t running_;
  std::vector<std::string> block_ids_;  // by block index
  bool wants_room_ = false;
  bool finishing_ = false;
  bool stop_ = false;
  bool done_ = false;
  int error_ = 0;
  std::string content_id_;
  std::vector<std::thread> threads_;
};

}  // namespace engine
