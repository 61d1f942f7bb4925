// Accepting a segment keeps four views of the same bytes in step: the
// answer's position (where the reader is in the asked range), the file
// offsets (base offset + position) of the events and of the ranges still to
// be received, the outstanding range of this answer, and the buffer's read
// position. Each segment moves all four by its length, so a reader paused
// half-way resumes exactly where it stopped.
#include "p2sp/httpresponse_data.h"

#include <algorithm>
#include <cstring>

#include "p2sp/asyn_io_handler.h"
#include "p2sp/asyn_socket_device.h"

namespace p2sp {

namespace {

// Cuts `b` from `a`: a range starting inside `b` keeps only what lies past
// `b`'s end; one starting before `b` is cut back to `b`'s start. A range
// that `b` does not reach stays as it is.
void cut(byte_range* a, const byte_range& b) {
  if (b.length == 0 || a->length == 0)
    return;
  const uint64_t a_end = a->end(), b_end = b.end();
  if (a->position >= b.position) {
    if (a->position >= b_end)
      return;
    // With a at 0+5 and b at 0+3, a becomes 3+2; when b reaches a's end or beyond, a keeps its
    // position with length 0.
    if (a_end <= b_end)
      *a = byte_range(a->position, 0);
    else
      *a = byte_range(b_end, a_end - b_end);
  } else if (a_end > b.position) {
    // The result must stay one range, so whatever a had past b's end goes too: 0+10 cut by 4+2
    // leaves 0+4.
    a->length = b.position - a->position;
  }
}

bool is_hex(uint8_t c, uint64_t* value) {
  if (c >= '0' && c <= '9')
    *value = c - '0';
  else if (c >= 'a' && c <= 'f')
    *value = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    *value = c - 'A' + 10;
  else
    return false;
  return true;
}

}  // namespace

httpresponse_data::httpresponse_data(asyn_io_operation* buffer,
                                     asyn_socket_device* device,
                                     httpresponse_pipe* pipe,
                                     httpresponse_transfer* transfer,
                                     const std::string& source_id,
                                     uint64_t position,
                                     uint32_t initial)
    : buffer_(buffer),
      device_(device),
      pipe_(pipe),
      transfer_(transfer),
      source_id_(source_id),
      capacity_(buffer->buffer() ? buffer->buffer_size() : 0),
      position_(position) {
  append_received(initial);
}

uint8_t* httpresponse_data::data() {
  return buffer_->buffer();
}

void httpresponse_data::append_received(uint32_t n) {
  // The sum is taken in 64 bits so it cannot wrap, and the cap at usable() keeps one byte free for
  // the zero written below.
  fill_end_ = static_cast<uint32_t>(
      std::min<uint64_t>(uint64_t(fill_end_) + n, usable()));
  if (capacity_ != 0)
    data()[fill_end_] = 0;
}

void httpresponse_data::read_more() {
  if (read_pos_ > 0) {
    // The two regions may overlap, hence memmove. With 8 of 9 bytes consumed in a 100-byte buffer,
    // the last byte moves to offset 0 and the read asks for 98 bytes at offset 1.
    std::memmove(data(), data() + read_pos_, fill_end_ - read_pos_);
    fill_end_ -= read_pos_;
    read_pos_ = 0;
  }
  const uint32_t room = usable() - fill_end_;
  if (room == 0)
    return;
  // Raised before the call, so anything that runs inside read() already sees it; a failure code
  // takes it back.
  transfer_->read_pending = 1;
  if (FAILED(device_->read(buffer_, room, fill_end_)))
    transfer_->read_pending = 0;
}

int httpresponse_data::accept(uint64_t limit,
                              const byte_range& requested,
                              bool beyond_first,
                              uint64_t* taken) {
  const uint64_t end = requested.end();
  const uint64_t available = fill_end_ - read_pos_;
  // A position at or past the end gives no room instead of wrapping around.
  const uint64_t room = end > position_ ? end - position_ : 0;
  const uint64_t segment = std::min(limit, room);
  // This compares everything in the buffer, not just `limit`. With 12 bytes left, a chunk of 5 and
  // an asked range of 0+3, the segment is 3 and the excess is 3+9.
  const bool beyond = available > room;
  const byte_range excess(end, available - std::min(available, room));
  const uint64_t base = transfer_->base_offset;
  *taken = segment;

  if (beyond && beyond_first)
    pipe_->raise_beyond_range(
        byte_range(base + excess.position, excess.length));
  if (segment > 0) {
    pipe_->count_received(static_cast<uint32_t>(segment));
    transfer_->byte_count += segment;
  }
  if (beyond && !beyond_first)
    pipe_->raise_beyond_range(
        byte_range(base + excess.position, excess.length));
  // The outstanding range counts in positions of the answer, so no base offset is added here,
  // unlike the ranges still to be received below.
  cut(&transfer_->outstanding, byte_range(position_, segment));
  if (beyond)
    cut(&transfer_->outstanding, excess);
  if (segment > 0) {
    pipe_->raise_data_received(byte_range(base + position_, segment));
    pipe_->write_data(byte_range(position_, segment), data() + read_pos_,
                      source_id_);
    transfer_->to_receive.remove_range(byte_range(base + position_, segment));
    // The position and the read position move only now, because the calls above use them as the
    // segment's start.
    position_ += segment;
    transfer_->progress += segment;
    read_pos_ += static_cast<uint32_t>(segment);
  }
  // The end is tested before the output, so a finished range returns 1 even when the output is
  // full.
  if (position_ >= end)
    return 1;
  if (!pipe_->output_can_write()) {
    pipe_->wait_for_output();
    paused_ = 1;
    return 0;
  }
  return -1;
}

int httpresponse_stream_data::consume(const byte_range& requested) {
  for (;;) {
    const uint32_t available = fill_end_ - read_pos_;
    if (available == 0) {
      read_more();
      return 0;
    }
    uint64_t taken = 0;
    const int r = accept(available, requested, false, &taken);
    // After -1 the position is still short of the end, so the segment took all available bytes and
    // the next pass starts a read.
    if (r >= 0)
      return r;
  }
}

bool httpresponse_chunked_data::chunk_size(const uint8_t* line,
                                           size_t length,
                                           uint64_t* size) {
  size_t i = 0;
  while (i < length && (line[i] == ' ' || line[i] == '\t'))
    ++i;
  uint64_t value = 0, digit = 0;
  size_t digits = 0;
  for (; i < length && is_hex(line[i], &digit); ++i, ++digits) {
    // Another digit would push set bits out of the top. A 1 followed by sixteen zeros is refused
    // at its 17th digit, while leading zeros do no harm.
    if (value > (UINT64_MAX >> 4))
      return false;
    value = (value << 4) | digit;
  }
  while (i < length && (line[i] == ' ' || line[i] == '\t'))
    ++i;
  if (digits == 0 || (i < length && line[i] != ';'))
    return false;
  *size = value;
  return true;
}

int httpresponse_chunked_data::consume(const byte_range& requested) {
  for (;;) {
    const uint32_t available = fill_end_ - read_pos_;
    switch (chunk_state_) {
      case 0: {
        const uint8_t* begin = data() + read_pos_;
        const uint8_t* crlf = nullptr;
        // Written as i + 1 so that an empty buffer does not wrap; a CR in the last byte stays
        // unmatched until its LF arrives.
        for (uint32_t i = 0; i + 1 < available; ++i)
          if (begin[i] == '\r' && begin[i + 1] == '\n') {
            crlf = begin + i;
            break;
          }
        if (!crlf) {
          // A full buffer without CR LF can never complete the line, as read_more() would find no
          // room and start no read.
          if (available >= usable())
            return 2;
          read_more();
          return 0;
        }
        uint64_t size = 0;
        if (!chunk_size(begin, static_cast<size_t>(crlf - begin), &size))
          return 2;
        read_pos_ += static_cast<uint32_t>(crlf - begin) + 2;
        if (size > 0) {
          chunk_remaining_ = size;
          chunk_state_ = 1;
          break;
        }
        // The last chunk: the body ends here.
        if (requested.length != byte_range::open_length)
          return 2;
        pipe_->write_data(byte_range(transfer_->base_offset, 0),
                          data() + read_pos_, source_id_);
        return 3;
      }
      case 1: {
        if (available == 0) {
          read_more();
          return 0;
        }
        uint64_t taken = 0;
        const int r = accept(std::min<uint64_t>(available, chunk_remaining_),
                             requested, true, &taken);
        // Chunk progress is recorded before `r` is looked at, so a reader that pauses exactly at a
        // chunk's end resumes at the CR LF.
        chunk_remaining_ -= taken;
        if (chunk_remaining_ == 0)
          chunk_state_ = 2;
        if (r >= 0)
          return r;
        break;
      }
      default: {
        // Both bytes are judged together; a lone CR stays in the buffer and is looked at again
        // after the next read.
        if (available < 2) {
          read_more();
          return 0;
        }
        if (data()[read_pos_] != '\r' || data()[read_pos_ + 1] != '\n')
          return 2;
        read_pos_ += 2;
        chunk_state_ = 0;
        break;
      }
    }
  }
}

}  // namespace p2sp
