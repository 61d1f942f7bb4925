// bcid_calculator: computes the block ids of a download's finished blocks by
// reading them back from the data file, one block at a time, without ever
// blocking its caller.
//
// The owner (the data file block handler) queues block numbers, starts a run
// with one of its asynchronous operations and calls read_and_calculate. The
// calculator reads the front block into its one 4 MiB buffer with the
// transfer's immediate read, which copies whatever part is readable now;
// the rest arrives with a "ready" notice of the file-I/O service that begins
// at the part still missing. A whole block is hashed (with its signature when
// a signature map is set) and the next one read into the same buffer. The
// run ends by completing the owner's operation with a code:
//
//   0         every queued block was computed
//   1930      a read of the data file failed, the buffer could not be had,
//             or stop() was called
//   20070908  reset() was called
//
// The operation stays stored after it completed; the owner clears it when it
// handles the completion (forget_operation), and only then does start()
// accept a new run. A read that delivers part of a block is followed at once
// by another read of the rest, as long as reads deliver, so a block whose
// data is already readable never waits for a notice that will not come.
//
// With hashing off the frame (set_hash_off_frame) and the module's block
// hasher there (p2sp/block_hasher.h), a whole block's
// id and signature are worked out on the hasher's thread while the frame
// thread serves the connections; the block's id, its signature, the queue
// and the next read follow on the frame thread when the hasher hands the
// block back, in the same order as without one. Notices that come while a
// block is with the hasher change nothing (its bytes are in hand); a stop,
// reset or destruction meanwhile lets the hasher's job keep the buffer and
// free it, and its result is dropped.
//
//   calc.add_blocks({0, 1});
//   if (calc.start(size, op)) calc.read_and_calculate();
//   ... on_operation_complete(op): calc.forget_operation(); read the code
//
// Thread-safety: none; the owner's calls and the transfer's notices come on
// the frame thread.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include <memory>

#include "p2sp/bcids_info.h"
#include "p2sp/block_hasher.h"
#include "p2sp/data_io_transfer.h"

namespace p2sp {

class asyn_io_operation;

class bcid_calculator : public file_io_read_complete_callback {
 public:
  static constexpr int32_t kReadFailed = 1930;
  static constexpr int32_t kReset = 20070908;

  bcid_calculator() = default;
  bcid_calculator(const bcid_calculator&) = delete;
  bcid_calculator& operator=(const bcid_calculator&) = delete;
  // Frees the buffer and forgets the operation without completing it.
  ~bcid_calculator() override;

  void set_transfer(data_io_transfer* transfer) { transfer_ = transfer; }
  // Whole blocks are hashed on the module's block hasher's thread while
  // there is one (else here, at once).
  void set_hash_off_frame(bool on) { off_frame_ = on; }
  // Blocks with the hasher at once, at most.
  static constexpr size_t kInFlight = 3;
  // A block is with the hasher.
  bool hashing() const { return !in_flight_.empty(); }
  // The block signatures go to `map` (not owned) when set.
  void set_signatures(block_signature_map* map) { signatures_ = map; }
  bcids_info& get_bcids() { return bcids_; }
  const bcids_info& get_bcids() const { return bcids_; }

  void add_blocks(const std::vector<uint32_t>& blocks);
  // `complete` lists the blocks complete in the data file: calculated ids of
  // other blocks are dropped, and the complete blocks without one are
  // queued.
  void sync_blocks(std::vector<uint32_t> complete);
  uint32_t pending_count() const {
    return static_cast<uint32_t>(_need_calc_blocknos.size());
  }
  // Begins a run; false, changing nothing, while a run's operation is still
  // stored, with nothing queued, or without a transfer.
  bool start(uint64_t file_size, asyn_io_operation* operation);
  void read_and_calculate();
  bool is_running() const { return operation_ != nullptr; }
  // The owner handled the run's completion.
  void forget_operation() { operation_ = nullptr; }
  // Ends the run (code 1930) and forgets every block and id.
  void stop();
  // Ends the run (code 20070908) and forgets the queue, the ids and the block
  // under way; the file size and block size stay.
  void reset();

  // file_io_read_complete_callback.
  void on_ranges_ready(const range_queue& ranges) override;
  void on_ranges_failed(const range_queue& ranges, int32_t code) override;
  void on_file_event(int32_t) override {}

 private:
  // The notice begins at the part of the block still missing.
  bool at_request(const range_queue& ranges) const;
  void free_buffer();
  void free_spares();
  void finish(int32_t code);
  // The request becomes the range of the first queued block not with the
  // hasher (dropping blocks that lie wholly past the end of the file);
  // false when there is none.
  bool next_request();
  // A whole block's id is known: it is kept and the queue moves on.
  void block_hashed(uint32_t block,
                    const std::string& id,
                    block_signature signature);
  // The hasher handed back the oldest block given to it.
  void on_hashed(uint32_t block, block_hasher::job& j);
  // The request buffer, made when missing; false when none can be had.
  bool have_buffer();

  std::deque<uint32_t> _need_calc_blocknos;
  uint64_t file_size_ = 0;
  bcids_info bcids_;
  byte_range request_;
  uint32_t block_size_ = 0;
  uint8_t* buffer_ = nullptr;  // block_size_ bytes from heap_alloc
  uint32_t gathered_ = 0;
  asyn_io_operation* operation_ = nullptr;  // the owner's
  bool completed_ = false;                  // the run's operation was completed
  data_io_transfer* transfer_ = nullptr;
  block_signature_map* signatures_ = nullptr;
  bool off_frame_ = false;
  // Buffers of blocks the hasher handed back, for the next reads.
  std::vector<uint8_t*> spare_;
  uint32_t spare_size_ = 0;  // the block size the spares were made for
  // The blocks with the hasher, oldest first: the queue's first entries.
  std::deque<std::shared_ptr<block_hasher::job>> in_flight_;
};

}  // namespace p2sp
