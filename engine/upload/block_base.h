// block_base: one 4 MiB block of a file as journal block lists, the upload
// pipeline and the download tasks keep it: its number in the file, its two
// digests and its byte range. A new block has number -1, progress 0, empty
// digests and an open-ended range at 0.
//
// A value type (polymorphic only so that it can be a base); no locking: a
// block list has one owner at a time. The digests are kept in the block
// itself (small_bytes): a journal entry or an upload record of a small file
// holds its block list without an allocation per digest.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/values/range_queue.h"
#include "engine/upload/small_bytes.h"

namespace engine {

class block_base {
 public:
  block_base() = default;
  block_base(const block_base&) = default;
  block_base& operator=(const block_base&) = default;
  virtual ~block_base();

  void set_index(int32_t index) { index_ = index; }
  int32_t get_index() const { return index_; }
  void set_progress(uint64_t progress) { progress_ = progress; }
  uint64_t get_progress() const { return progress_; }
  // The block's content id, 20 bytes.
  void set_hash(std::string_view hash) { hash_ = hash; }
  std::string get_hash() const { return hash_.str(); }
  std::string_view hash_view() const { return hash_.view(); }
  // The block's MD5, 16 bytes.
  void set_md5(std::string_view md5) { md5_ = md5; }
  std::string get_md5() const { return md5_.str(); }
  std::string_view md5_view() const { return md5_.view(); }
  void set_range(const byte_range& range) { range_ = range; }
  byte_range get_range() const { return range_; }

 private:
  uint64_t progress_ = 0;  // carried unchanged by the pipelines
  byte_range range_{0, byte_range::open_length};
  int32_t index_ = -1;  // number of the block in its file
  small_bytes<20> hash_;
  small_bytes<16> md5_;
};

}  // namespace engine
