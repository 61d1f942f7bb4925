// data_file_handler: the block-level keeper of one download's data file.
//
// The data file manager owns one handler per open download and hands it
// every piece of received data and every decision about the file. The
// handler
//   - creates the data file at the file-I/O service (or opens an existing
//     one) through the read buffer's transfer, and binds it to its path;
//   - lets its receivers place received bytes: the direct writer writes
//     through to the file, block receivers collect one 4 MiB block in memory
//     (data_receiver.h);
//   - counts the bytes present in every block, so it knows when one is whole;
//   - credits every accepted range to the source that delivered it;
//   - has the id of every whole block computed (bcid_calculator.h), checks it
//     against the source's reference ids, accepts the block or reports it as
//     failed with the sources that delivered it, and writes a ".sig" file
//     per accepted block;
//   - watches whether the origin source delivers the same block twice the
//     same way ("origin_stable_status");
//   - keeps the ".cfg" resume file: a completed write or check marks it
//     changed, and the task controller's timer saves a changed record
//     (save_cfg_if_changed, about once a second); a flush, the end of the
//     data and the closing of the file save it at once and to disk, so a
//     stopped download resumes from everything it had, and one whose
//     process was killed asks again at most what came in its last second;
//   - tells the task controller, by frame messages to its message handler:
//
//       103 (2, 10004)   the file-I/O service failed the data file
//       103 (2, 10003)   ... because the disk is full
//       103 (0, 10012)   a block id run failed
//       103 (1, 112)     a ".sig" file could not be written: disk full
//       104 (results, 0) check results; the controller owns the list
//       105 (0, 0)       all accepted data is on disk after a flush request
//       106 (0, 0)       the download is complete
//       112 (value, 0)   the origin delivered a block a second time
//
// Blocks are B = 4 MiB (the calculator's list's block size); block n covers
// [n × B, (n + 1) × B), cut at the file size S once S is known.
//
// Thread-safety: none of its own; every entry (the data file manager's calls,
// the receivers', the operation completions and the transfer's notices)
// runs on the frame thread. The task's file information takes its own lock.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "p2sp/asyn_io_handler.h"
#include "p2sp/cfgdata_info.h"
#include "p2sp/data_io_transfer.h"
#include "p2sp/data_receiver.h"

namespace p2sp {

class asyn_message_handler;
class cfgfile_manager;
class read_buffer;
class task_file_info;

struct block_check_result {
  block_check_result(uint32_t b, bool ok) : block(b), passed(ok) {}
  block_check_result(uint32_t b, bool ok, std::vector<std::string> from)
      : block(b), passed(ok), sources(std::move(from)) {}

  byte_range range{0, byte_range::open_length};  // not used
  uint32_t block;
  bool passed;
  std::vector<std::string> sources;  // of a failed block
};
using block_check_results = std::vector<block_check_result>;

// The messages to the task controller.
enum data_file_message : uint32_t {
  kFileMessage = 103,
  kCheckResultsMessage = 104,
  kFlushedMessage = 105,
  kCompleteMessage = 106,
  kOriginStabilityMessage = 112,
};

class data_file_handler : public asyn_io_handler,
                          public file_io_write_complete_callback,
                          public receiver_owner {
 public:
  // The kind of the file creation operation the data file manager starts.
  static constexpr int32_t create_file = 1;

  // A download without a data file yet: creates the service's file of the
  // task's size. `task` receives the messages (not owned; may be null).
  data_file_handler(asyn_message_handler* task,
                    task_file_info* file_info,
                    cfgdata_info& record,
                    read_buffer* buffer);
  // A download whose data file exists at `path`, with the state `record`
  // was loaded with; read open_failed() afterwards.
  data_file_handler(asyn_message_handler* task,
                    task_file_info* file_info,
                    cfgdata_info& record,
                    read_buffer* buffer,
                    const std::u16string& path,
                    cfgfile_manager* cfg);
  ~data_file_handler() override;

  void on_operation_complete(asyn_io_operation* operation) override;
  virtual void bind(const std::u16string& path,
                    cfgfile_manager* cfg,
                    bool rebind);
  // A block receiver (true) or the direct writer; the caller owns it.
  virtual data_receiver* create_receiver(bool block_receiver);
  virtual void forget_received(const range_queue& ranges);
  virtual void create_data_file(uint64_t size);
  virtual void write(const byte_range& range,
                     const uint8_t* data,
                     uint32_t length,
                     const std::string& source);
  virtual void check_calculated(block_check_results& results);
  virtual bool is_complete();
  virtual void set_origin_name(const std::string& name) { origin_name_ = name; }
  virtual std::string get_origin_name() const { return origin_name_; }
  virtual bool has_source_data() const;
  // Asks the service to write out the file; written notices follow.
  virtual void commit();
  virtual void flush();
  virtual void discard(const range_queue& ranges);
  virtual void keep_only_source(const std::string& source);
  virtual void on_size_known();
  virtual void withdraw_reference();
  virtual void get_verified_ranges(range_queue& out) const {
    out = verified_ranges_;
  }
  virtual void request_flush();
  virtual asyn_io_operation* create_check_operation();
  virtual void release();

  // file_io_write_complete_callback.
  void on_ranges_written(const range_queue& written) override;
  void on_file_event(int32_t code) override;

  // receiver_owner.
  void on_block_complete(const uint8_t* data,
                         const byte_range& range,
                         const std::string& source) override;
  void remove_receiver(data_receiver* receiver) override;
  void credit_source(const std::string& source,
                     const range_queue& ranges) override;
  data_io_transfer* transfer() override { return transfer_; }

  bool open_failed() const { return open_failed_; }
  // Writes the ".cfg" now, to disk.
  void save_cfg();
  // The record changed since the ".cfg" was written last.
  void note_cfg_changed() { cfg_changed_ = true; }
  bool cfg_changed() const { return cfg_changed_; }
  // Writes the ".cfg" when the record changed since the last save;
  // `durable`: flushed to disk before it replaces the old file.
  void save_cfg_if_changed(bool durable);
  // The ".cfg" manager goes (its file is made afresh): nothing is saved
  // through it any more.
  void forget_cfg() {
    cfg_ = nullptr;
    cfg_changed_ = false;
    saved_written_.clear();
  }
  void set_origin_status(uint32_t status);
  void set_origin_status(uint32_t status,
                         const std::string& a,
                         const std::string& b);
  void compute_gcid(uint8_t* out);
  data_receiver* default_receiver();
  data_receiver* new_block_receiver();
  void receivers(bool skip_direct, std::vector<data_receiver*>& out);
  void count_ranges(const range_queue& ranges,
                    uint32_t block_size,
                    uint64_t file_size,
                    std::vector<uint32_t>& completed);
  void uncount_ranges(const range_queue& ranges);

  // Blocks under correction. A pending block is left out by the direct
  // writer: what each source delivers for it is collected by a receiver of
  // that source's own (a block receiver) and checked whole before it is
  // written.
  struct block_writer {
    range_queue ranges;  // what the source delivered of the block
    std::string source;
  };
  // The direct writer leaves `block` to the block receivers.
  void add_pending_block(const byte_range& block);
  // Every receiver collecting exactly `block` goes (what it held is not
  // written); the direct writer writes the block again.
  void drop_receivers_of(const byte_range& block);
  // The receivers collecting exactly `block`, in the order they were made.
  std::vector<block_writer> receivers_of(const byte_range& block);
  // For every pending block, the receiver that holds the most of it (the
  // earlier on a tie) writes what it holds; the others go.
  void commit_receivers();
  // `all`: every block receiver goes. Then no block is pending.
  void drop_receivers(bool all);
  // The receivers of every source but `source` go, and what they held
  // leaves the received ranges.
  void drop_receivers_except(const std::string& source);
  bool has_block_receivers() const { return _data_receiver_list.size() > 1; }
  // Asks for the file to be written out once every byte is there (the
  // completion notice follows).
  void check_complete();

  // For tests and the data file manager.
  const std::set<uint32_t>& verified_blocks() const { return verified_blocks_; }
  const source_ranges& accepted_by_source() const {
    return accepted_by_source_;
  }
  struct fill {
    uint32_t present = 0;
    uint32_t length = 0;
  };
  const std::vector<fill>& block_fill() const { return block_fill_; }

 private:
  uint32_t block_size() const;
  uint64_t file_size() const;
  // Starts a block id run when none is going on and blocks wait.
  void start_run();
  void post(uint32_t message, uintptr_t first, uintptr_t second);
  // Writes the block's ".sig" file; false when the disk is full.
  bool write_signature(uint32_t block);
  // The ".sig" files of verified blocks whose bytes the saved ".cfg" lists
  // as written.
  void write_written_signatures();
  // Saves the record; on success the ".sig" files it backs follow.
  void write_cfg(bool durable);
  std::string signature_folder() const;
  // Adds the block to the verified blocks and its range to the verified
  // ranges.
  void verify(uint32_t block);
  void unverify(uint32_t block);

  asyn_message_handler* task_;
  bool open_failed_ = false;
  bool opening_ = false;  // inside the second constructor
  bool completion_deferred_ = false;
  std::map<uint32_t, std::string> origin_bcids_;
  std::string origin_name_;
  bool flush_pending_ = false;
  cfgfile_manager* cfg_ = nullptr;
  bool cfg_changed_ = false;
  // The written ranges as the ".cfg" on disk holds them.
  range_queue saved_written_;
  cfgdata_info& _cfgdata_info;
  asyn_io_operation* check_operation_ = nullptr;
  data_io_transfer* transfer_;
  task_file_info* file_info_;
  read_buffer* read_buffer_;
  std::vector<data_receiver*> _data_receiver_list;  // [0] the direct writer
  source_ranges accepted_by_source_;
  std::set<uint32_t> verified_blocks_;
  range_queue verified_ranges_;
  std::vector<fill> block_fill_;
  bool completion_waits_for_check_ = false;
};

}  // namespace p2sp
