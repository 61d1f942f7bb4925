// The body readers of an HTTP answer to a download pipe: they take the bytes
// that arrive in the pipe's receive buffer, cut them to the byte range the
// pipe asked for, hand each segment to the pipe to write, keep the pipe's
// counters and outstanding ranges current, and ask the socket for more.
// httpresponse_stream_data reads a plain body, httpresponse_chunked_data a
// "chunked" one.
//
// One segment, in order: the controller hears of its length (the pipe's
// count_received, frame message 17), the pipe's byte counter grows, the
// outstanding range shrinks, the beyond-range event tells of received bytes
// past the asked range (the chunked reader raises it first, and counts its
// framing among those bytes), the data-received event, the pipe writes the
// bytes, then the position, the progress counter and the ranges still to be
// received move on. When the output cannot take more, the pipe waits for it
// and the reader pauses.
//
// consume() answers
//   0  a read was started, or the reader paused for the output;
//   1  the position reached the end of the asked range (bytes past it stay
//      unconsumed in the buffer);
//   2  the chunked body is malformed: a size line that does not fit the
//      buffer, is not a hexadecimal number (blanks and a ";" extension
//      allowed) or passes 64 bits; chunk data not followed by CR LF; or the
//      body's last chunk while the asked range is not complete. Nothing of
//      the framing ever reaches the file;
//   3  the last chunk arrived for a request that runs to the end (after an
//      empty segment at the base offset was handed to the pipe).
// It hands the pipe only bytes inside the asked range, starts at most one
// read per call and only when it has nothing left to process, and throws
// nothing of its own.
//
// Body bytes are not copied: each segment is a pointer into the receive
// buffer; only unconsumed bytes move to the buffer's start before a read,
// which always asks for all the free space.
//
// Thread-safety: frame thread only, like the pipe that owns the reader.
#pragma once

#include <cstdint>
#include <string>

#include "common/values/range_queue.h"

namespace p2sp {

class asyn_io_operation;
class asyn_socket_device;

// What a body reader needs of its pipe.
class httpresponse_pipe {
 public:
  virtual ~httpresponse_pipe() = default;
  // Frame message 17 to the task controller, sent and handled before it
  // returns, with the pipe and the segment's length.
  virtual void count_received(uint32_t length) = 0;
  // The pipe's events: received bytes past the asked range, and data
  // received (file offsets).
  virtual void raise_beyond_range(const byte_range& file_range) = 0;
  virtual void raise_data_received(const byte_range& file_range) = 0;
  // Writes one segment (at its position in the answer) to the data output.
  virtual void write_data(const byte_range& segment,
                          const uint8_t* data,
                          const std::string& source_id) = 0;
  // The data output's can-write question, and joining its waiting sinks.
  virtual bool output_can_write() = 0;
  virtual void wait_for_output() = 0;
};

// The pipe's transfer state the readers keep current.
struct httpresponse_transfer {
  uint64_t base_offset = 0;        // added to positions to form file offsets
  uint64_t progress = UINT64_MAX;  // grows by every segment
  range_queue to_receive;          // file ranges still to be received
  byte_range outstanding;          // what is still expected of this answer
  uint64_t byte_count = 0;         // grows by every segment
  uint8_t read_pending = 0;        // set when a read is started
};

class httpresponse_data {
 public:
  // `initial` body bytes already sit at the start of the buffer.
  httpresponse_data(asyn_io_operation* buffer,
                    asyn_socket_device* device,
                    httpresponse_pipe* pipe,
                    httpresponse_transfer* transfer,
                    const std::string& source_id,
                    uint64_t position,
                    uint32_t initial);
  httpresponse_data(const httpresponse_data&) = delete;
  httpresponse_data& operator=(const httpresponse_data&) = delete;
  virtual ~httpresponse_data() = default;

  virtual int consume(const byte_range& requested) = 0;

  // `n` more bytes arrived at the fill end.
  void append_received(uint32_t n);
  // Moves what is unconsumed to the buffer's start and reads into the rest.
  void read_more();

  uint64_t position() const { return position_; }
  // For an answer that ignored the asked range: the body starts at 0.
  void set_position(uint64_t position) { position_ = position; }
  bool paused() const { return paused_ != 0; }
  void clear_paused() { paused_ = 0; }
  uint32_t unconsumed() const { return fill_end_ - read_pos_; }

 protected:
  // One segment of at most `limit` bytes at the read position, cut to the
  // asked range. 1: the end was reached; 0: paused; -1: go on. `*taken` is
  // the segment's length.
  int accept(uint64_t limit,
             const byte_range& requested,
             bool beyond_first,
             uint64_t* taken);
  uint8_t* data();
  uint32_t usable() const { return capacity_ == 0 ? 0 : capacity_ - 1; }

  asyn_io_operation* buffer_;
  asyn_socket_device* device_;
  httpresponse_pipe* pipe_;
  httpresponse_transfer* transfer_;
  std::string source_id_;
  uint32_t capacity_;
  uint32_t read_pos_ = 0;
  uint32_t fill_end_ = 0;
  uint64_t position_;
  uint8_t paused_ = 0;
};

class httpresponse_stream_data : public httpresponse_data {
 public:
  using httpresponse_data::httpresponse_data;
  int consume(const byte_range& requested) override;
};

class httpresponse_chunked_data : public httpresponse_data {
 public:
  using httpresponse_data::httpresponse_data;
  int consume(const byte_range& requested) override;

 private:
  // The size of a chunk-size line; false when it is malformed.
  static bool chunk_size(const uint8_t* line, size_t length, uint64_t* size);

  uint64_t chunk_remaining_ = 0;
  int chunk_state_ = 0;  // 0 size line, 1 data, 2 the CR LF after data
};

}  // namespace p2sp
