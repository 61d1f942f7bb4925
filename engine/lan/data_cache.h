// The served caches' interfaces: what the LAN block server sees of a cache
// of one local file that another machine on the local network is fetching.
//
//   data_cache* cache = cache_manager::GetInstance()->find_by_name(gcid);
//   stream_data_reader* reader = cache->open_reader();
//   reader->add_events(this);
//   int n = reader->read(this, buf, size, offset, length, -1);
//   // n > 0: bytes in buf now; 0: queued, on_read_complete follows;
//   // -1: failed
//   reader->remove_events(this);
//   cache->close_reader();
//
// All readers of one cache share one reader interface and are told apart by
// their event sinks. A sink told on_cache_closed must remove itself and close
// its reader before it returns.
//
// Thread-safety: frame thread only; no lock.
#pragma once

#include <cstdint>

#include "common/values/range_queue.h"
#include "engine/download/storage_download_task.h"

namespace engine {

class stream_data_reader_events {
 public:
  virtual ~stream_data_reader_events() = default;
  // A queued read of this sink was served by `range`; code 0 is success.
  virtual void on_read_complete(const byte_range& range, int code) = 0;
  // Nothing calls it; kept so that sinks keep one shape.
  virtual void on_value(int) {}
  // The cache is closing: let go of it before returning.
  virtual void on_cache_closed() = 0;
};

class stream_data_reader {
 public:
  virtual ~stream_data_reader() = default;
  // Reads `length` bytes at `offset` into `buf` (room `buf_size`); `option`
  // goes to the file layer unchanged. Answers the bytes read at once, 0 when
  // the read was queued (the sink hears of it), -1 on failure.
  virtual int read(stream_data_reader_events* events,
                   uint8_t* buf,
                   uint32_t buf_size,
                   uint64_t offset,
                   uint32_t length,
                   int option) = 0;
  // How many bytes are readable from `offset` on without a gap.
  virtual uint64_t readable_length(uint64_t offset) = 0;
  virtual void range_hint(uint64_t start) = 0;
  virtual uint64_t file_size() = 0;
  virtual void add_events(stream_data_reader_events* events) = 0;
  virtual void remove_events(stream_data_reader_events* events) = 0;
};

class data_cache {
 public:
  virtual stream_data_reader* open_reader() = 0;
  virtual void close_reader() = 0;
  virtual int cache_id() = 0;
  virtual const dl_task_info& info() = 0;
  // A reader is open and the last read started at most 60000 ms ago.
  virtual bool is_in_use() = 0;
  // Tells every sink and closes the file; the cache never reopens.
  virtual void close() = 0;
  virtual ~data_cache() = default;
};

}  // namespace engine
