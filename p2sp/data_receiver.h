// Data receivers: where the bytes that arrive for a download go.
//
// The data file block handler offers every piece of received data to its
// receivers in turn, with the ranges it covers; each takes what it keeps
// and leaves the rest in the offered set for the next:
//
//   mixed_data_receiver (the direct writer, always the first): writes
//     straight through to the file the parts the task has not received yet,
//     except the ranges it was told to leave out (its excluded set), which
//     it leaves for the block receivers. Parts received already are dropped.
//   simple_data_receiver (a block receiver): collects exactly one block of
//     the file in memory, from one source only, and hands the whole block to
//     its owner, which checks it before anything is written.
//
// Both claim ranges in the task's file information (task_file_info), whose
// received ranges say which data has been taken for the file.
//
// Thread-safety: receivers run on their owner's thread (the frame thread);
// the file information takes its own lock for every access.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/values/range_queue.h"

namespace p2sp {

class data_io_transfer;
class data_receiver;
class task_file_info;

// What a block receiver asks of its owner (the data file block handler).
class receiver_owner {
 public:
  virtual ~receiver_owner() = default;
  // A whole block: its bytes, its range and the source that delivered it.
  virtual void on_block_complete(const uint8_t* data,
                                 const byte_range& range,
                                 const std::string& source) = 0;
  // Destroys the receiver (which touches nothing of itself afterwards).
  virtual void remove_receiver(data_receiver* receiver) = 0;
  // The source delivered these ranges, which the owner accepts.
  virtual void credit_source(const std::string& source,
                             const range_queue& ranges) = 0;
  virtual data_io_transfer* transfer() = 0;
};

class data_receiver {
 public:
  virtual ~data_receiver() = default;

  // Offered data: `ranges` holds the offered ranges and, on return, what is
  // left for the next receiver; the first byte of `data` is at file position
  // `base`. Answers the bytes taken. The mixed kind puts what it wrote into
  // `written`.
  virtual uint32_t receive(range_queue& ranges,
                           uint64_t base,
                           const uint8_t* data,
                           uint32_t length,
                           const std::string& source,
                           range_queue& written) = 0;
  // The excluded set; only the direct writer has one (the base's checks
  // fail).
  virtual void add_excluded(const byte_range& range);
  virtual void clear_excluded();
  virtual void remove_excluded(const byte_range& range);
  virtual const range_queue& get_excluded_set();
  virtual const std::vector<byte_range>& get_excluded_list();
  // Gives up collecting and puts what was collected in place.
  virtual bool flush() = 0;
};

class simple_data_receiver : public data_receiver {
 public:
  simple_data_receiver(receiver_owner* owner,
                       task_file_info* file_info,
                       uint32_t block_size);
  // Gives the buffer back.
  ~simple_data_receiver() override;

  // The block to collect; a shorter block (the file's last) lowers the
  // expected length.
  void set_block(const byte_range& block);
  const byte_range& block() const { return _block; }
  const range_queue& received() const { return _received; }
  const std::string& source() const { return _source; }

  uint32_t receive(range_queue& ranges,
                   uint64_t base,
                   const uint8_t* data,
                   uint32_t length,
                   const std::string& source,
                   range_queue& written) override;
  bool flush() override;

 private:
  // The block's buffer, taken on first use; null when memory runs out.
  uint8_t* buffer();

  byte_range _block{0, byte_range::open_length};
  uint32_t _block_size;
  receiver_owner* owner_;
  range_queue _received;
  std::string _source;
  task_file_info* file_info_;
  uint8_t* _buffer = nullptr;
};

class mixed_data_receiver : public data_receiver {
 public:
  mixed_data_receiver(data_io_transfer* transfer, task_file_info* file_info);

  uint32_t receive(range_queue& ranges,
                   uint64_t base,
                   const uint8_t* data,
                   uint32_t length,
                   const std::string& source,
                   range_queue& written) override;
  void add_excluded(const byte_range& range) override;
  void clear_excluded() override;
  void remove_excluded(const byte_range& range) override;
  const range_queue& get_excluded_set() override { return _excluded; }
  const std::vector<byte_range>& get_excluded_list() override {
    return _excluded_list;
  }
  bool flush() override { return false; }

 private:
  data_io_transfer* transfer_;
  task_file_info* file_info_;
  range_queue _excluded;
  std::vector<byte_range> _excluded_list;  // in insertion order
};

// A task's small statistics record: byte totals per source and a few
// counters, which start at 0.
class hub_statistic {
 public:
  hub_statistic() { reset(); }
  // The source's new total.
  uint64_t add(const std::string& source_key, uint64_t bytes);
  void reset();
  uint64_t total(const std::string& source_key) const;

  uint64_t counter = 0;
  uint32_t counters[20] = {};
  uint32_t start_tick = 0;
  uint32_t value = 0;

 private:
  std::map<std::string, uint64_t> by_source_;
};

}  // namespace p2sp
