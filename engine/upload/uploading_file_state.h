// uploading_file_state: the upload task of one file. The upload dispatcher
// makes it as a copy of the file's queue record; the upload task manager runs
// it on the frame thread. While the file is sent its blocks move through
// three lists:
//
//   blocks to read (descriptors: the record's list, or every block of the
//                   record when it was marked all_blocks_to_read)
//     -> read_next_block -> ready (items holding the bytes)
//     -> take_ready      -> in flight (a request sends the item)
//     -> drop_in_flight  (stored), or finish_block:
//          keep / resend: back to the front of ready, bytes kept;
//          give-back:     the block and every ready block go back to the
//                         front of blocks to read, the failed block first.
//
// A failed read puts the descriptor at the end of blocks to read, so one bad
// block does not stall the rest of the file.
//
// Thread-safety: the lists and the read operations belong to the frame
// thread; retry_due works on a record of the sync thread. The progress figures
// (bytes done, bytes sent, the speed), the request state and the cancelled flag
// are also read or set from the sync thread: they are guarded by the task's own
// lock or atomic. Reach bytes done and bytes sent through progress() /
// add_sent() / finish_block() once the task is shared, never through the record
// fields.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "engine/upload/block_item.h"
#include "engine/upload/upload_file_record.h"

class speed_calculator;

namespace engine {

struct file_journal_entry;
class uploading_file_state;

// Who starts the first ready block of a task once it is read (the upload
// task manager's start_next_block).
class upload_block_starter {
 public:
  virtual void start_next_block(uploading_file_state* task) = 0;

 protected:
  ~upload_block_starter() = default;
};

class uploading_file_state : public upload_file_record {
 public:
  // Request states.
  static constexpr int32_t REQ_RUNNING = 0;
  static constexpr int32_t REQ_INTERRUPTED = 1;
  static constexpr int32_t REQ_CANCELLED = 2;
  static constexpr int32_t REQ_NEW = 4;

  // Error codes of read_next_block.
  static constexpr int32_t READ_OTHER = -1;
  static constexpr int32_t READ_IN_USE = -2;
  static constexpr int32_t READ_NOT_FOUND = -4;
  static constexpr int32_t READ_ACCESS_DENIED = -5;

  // finish_block's "sent" value that leaves bytes done alone.
  static constexpr uint64_t kNoChange = INT64_MAX;

  // Retry waits after failures: 10 s doubling per failure that was not a
  // re-hash request, at most 90 s.
  static constexpr uint32_t kRetryBaseMs = 10000;
  static constexpr uint32_t kRetryMaxMs = 90000;

  explicit uploading_file_state(const upload_file_record& record);
  uploading_file_state(const uploading_file_state&) = delete;
  uploading_file_state& operator=(const uploading_file_state&) = delete;
  ~uploading_file_state() override;

  // Reads the first block to read from `local_path` into a new ready item.
  // True when a block was read, or when there was none to read. False when
  // opening or reading failed: the block goes to the end of blocks to read,
  // *error holds one of the READ_ codes and *locked is set for
  // READ_ACCESS_DENIED and READ_IN_USE. With `starter` set, a block read
  // while none is in flight is started at once. After a read the next
  // kReadAheadBlocks blocks to read are named to the system as read soon
  // (readable_file::read_ahead): the reads run on the frame thread, and the
  // file, read once already for its hashing, may have left the page cache
  // since, so that each read would otherwise wait for the disk while every
  // connection of the thread waits with it.
  static constexpr size_t kReadAheadBlocks = 2;
  bool read_next_block(bool* locked,
                       const std::string& local_path,
                       int32_t* error,
                       upload_block_starter* starter);
  // The same with the block's bytes read before (the upload task manager's
  // read ahead): taken when the first block to read starts at byte 0, is as
  // long as *bytes and has `md5` (theirs, raw) as its MD5, so that they are
  // the bytes as hashed; false, with nothing changed, otherwise.
  bool take_next_block(const std::string& md5, std::string* bytes);
  // Moves the first ready item whose bytes are complete to the end of in
  // flight and answers it (still owned by the task); null when there is none.
  block_item* take_ready();
  // Stored: removes and destroys the in-flight item `index`. When there is
  // none, the failure count is cleared and the answer is false.
  bool drop_in_flight(int32_t index);
  // Takes the in-flight item `index` out of flight (see the top of the
  // file); with neither keep nor resend the mode is give-back. `sent`, unless
  // kNoChange, is taken off bytes done. Answers the give-back flag as it
  // ended up (the caller's flag when the block was not in flight).
  bool finish_block(int32_t index,
                    uint64_t sent,
                    bool give_back,
                    bool resend,
                    bool keep);
  // Destroys every ready item; their descriptors are not kept (the task is
  // being cancelled or shut down).
  void clear_ready();

  // Counts transferred bytes in bytes sent and bytes done and, unless
  // `skip_meter`, in the speed meter.
  void add_sent(uint32_t bytes, bool skip_meter);
  uint64_t current_speed();

  struct progress_figures {
    uint64_t bytes_done = 0;
    uint32_t bytes_sent = 0;
  };
  progress_figures progress() const;

  // The retry pass's test of a failed record (no task runs for it): is a
  // new attempt due now? `entry` is the file's journal entry, null when the
  // journal has none (then never due). Gives the file up (state read error,
  // failure count 0) when the failures exceed 50 and twice the block count
  // of the entry's local block list, whatever the answer.
  static bool retry_due(upload_file_record& record,
                        const file_journal_entry* entry);

  void mark_cancelled();
  bool is_cancelled() const { return cancelled_.load() != 0; }

  const std::string& task_key() const { return task_key_; }
  bool read_error() const { return read_error_; }
  void set_read_error(bool value) { read_error_ = value; }
  int32_t request_state() const { return request_state_.load(); }
  void set_request_state(int32_t state) { request_state_.store(state); }
  int32_t in_flight_count() const { return in_flight_count_; }
  void set_in_flight_count(int32_t count) { in_flight_count_ = count; }
  int32_t block_count() const { return block_count_; }
  void set_block_count(int32_t count) { block_count_ = count; }
  const std::string& local_path() const { return local_path_; }
  void set_local_path(const std::string& path) { local_path_ = path; }

  // The lists, front first (for the manager and for tests).
  const std::list<std::unique_ptr<block_item>>& ready() const { return ready_; }
  const std::list<std::unique_ptr<block_item>>& in_flight() const {
    return in_flight_;
  }

 private:
  // A failed read: the descriptor goes to the end of blocks to read.
  void give_back_after_read(const block_item& item);
  static block_base descriptor_of(const block_item& item);
  // The item for the first block to read, taken off blocks to read.
  std::unique_ptr<block_item> next_item();
  void add_ready(std::unique_ptr<block_item> item,
                 std::string bytes,
                 upload_block_starter* starter);

  std::string task_key_;
  std::list<std::unique_ptr<block_item>> ready_;
  std::list<std::unique_ptr<block_item>> in_flight_;
  bool read_error_ = false;
  std::atomic<int32_t> cancelled_{0};
  std::atomic<int32_t> request_state_{REQ_NEW};
  int32_t in_flight_count_ = 0;
  int32_t block_count_ = 0;
  std::string local_path_;

  mutable std::mutex figures_lock_;  // bytes done, bytes sent, the meter
  std::unique_ptr<speed_calculator> meter_;
};

}  // namespace engine
