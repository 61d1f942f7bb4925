// bcid_calculator: computes the block ids of a download's finished blocks by
// reading them back from the data file, one block at a time, without ever
// blocking its caller.
//
// The owner (the data file block handler) queues block numbers, starts a run
// with one of its asynchronous operations and calls read_and_calculate. The
// calculator reads the front block into a 4 MiB buffer with the file-I/O
// service's immediate read, which copies whatever part is valid now, and
// again for as long as reads deliver, so a block whose data is readable
// never waits for a notice that will not come; the rest arrives with a
// "ready" notice of the service that begins at the part still missing. A
// whole block is hashed (with its signature when a signature map is set)
// and the next one read. The run ends by completing the owner's operation
// with a code:
//
//   0         every queued block was computed
//   1930      a read of the data file failed, the buffer could not be had,
//             or stop() was called
//   20070908  reset() was called
//
// The operation stays stored after it completed; the owner clears it when it
// handles the completion (forget_operation), and only then does start()
// accept a new run.
//
// With hashing off the frame (set_hash_off_frame) and the module's block
// hasher there (p2sp/block_hasher.h), both the read and the hash of a block
// run on the hasher's thread (the read through the service, which may be
// called from any thread: the id is of what the file holds when it is
// read), up to kInFlight blocks at a time, while the frame thread serves
// the connections. Blocks are handed on (their id, their signature, the
// queue) on the frame thread in queue order whatever order their jobs
// finish in. A block whose read came short waits for its notice as above;
// a notice that comes while its read is out is kept for when it is back. A
// failed read ends the run with 1930 on the "failed" notice the service
// raises for it, whether that comes before or after the job. A stop, reset
// or destruction meanwhile cancels the jobs: a job not yet read is never
// read, its buffer goes with it, and its result is dropped. Without a
// hasher, the same happens on the frame thread, one block at a time.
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
#include <string>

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
  // A block's read or hash is with the hasher.
  bool hashing() const;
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
  // A block taken from the front of the queue, until it is handed on.
  struct entry {
    uint32_t block = 0;
    byte_range range;           // the block's bytes in the file
    uint8_t* buffer = nullptr;  // block_size_ bytes; the job's while out
    uint32_t gathered = 0;      // bytes of the block in `buffer`
    std::shared_ptr<block_hasher::job> job;  // its read or hash is out
    // Notices for the part still missing that came while the job was out.
    bool ready_seen = false;
    bool failed_seen = false;
    bool hashed = false;
    std::string id;
    std::string signature;  // stored form
  };

  // The part of the block still missing (as of the job's start while one
  // is out).
  static byte_range missing(const entry& e);
  // The notice begins at the part of the block still missing.
  static bool at_missing(const entry& e, const range_queue& ranges);
  static bool touches_missing(const entry& e, const range_queue& ranges);
  void free_buffer();
  void free_spares();
  void give_back(uint8_t* buffer);
  void finish(int32_t code);
  // Hands on the blocks at the front that are hashed, takes the next
  // queued blocks (up to the window) and ends the run when all are done.
  void pump();
  // The range of the first queued block not taken yet (dropping blocks
  // that lie wholly past the end of the file); false when there is none.
  bool next_block(uint32_t* block, byte_range* range);
  // Reads the rest of the block and hashes it: on the hasher, or here.
  void issue(entry& e);
  // A job's results into its entry; false when the run ended.
  bool take_results(entry& e, block_hasher::job& j);
  // The hasher handed a job back.
  void on_job_back(block_hasher::job& j);
  // A whole block's id is known: it is kept and the queue moves on.
  void block_hashed(uint32_t block,
                    const std::string& id,
                    std::string signature);
  // A buffer for the next block, made when missing; null when none can be
  // had.
  uint8_t* take_buffer();

  std::deque<uint32_t> _need_calc_blocknos;
  uint64_t file_size_ = 0;
  bcids_info bcids_;
  uint32_t block_size_ = 0;
  asyn_io_operation* operation_ = nullptr;  // the owner's
  bool completed_ = false;                  // the run's operation was completed
  bool pumping_ = false;                    // pump() is on the stack
  data_io_transfer* transfer_ = nullptr;
  block_signature_map* signatures_ = nullptr;
  bool off_frame_ = false;
  // Buffers of blocks handed on, for the next reads.
  std::vector<uint8_t*> spare_;
  uint32_t spare_size_ = 0;  // the block size the spares were made for
  // The blocks taken from the queue, oldest first: the queue's first
  // entries.
  std::deque<entry> in_flight_;
};

}  // namespace p2sp
