// record_block_list: an upload record's block list. Nearly every file of a
// first sync of small files has one block, the first of its file (number 0,
// progress 0, starting at byte 0), and a first sync holds a record per
// waiting file; such a list keeps that block's length and two digests in the
// record itself. Any other list (none, several blocks, a block that does not
// start the file) is a std::vector<block_base> on the heap, as before.
//
//   record_block_list blocks;
//   blocks = entry.local.blocklist;          // one first block: kept in place
//   std::vector<block_base> all = blocks.get();
//   block_base first = blocks[0];            // made from what is kept
//
// Whatever the form, what comes out is what went in, field by field and in
// order. Copies are deep; a moved-from list is empty.
//
// A value type; no locking (the record's owner serialises access).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "common/values/range_queue.h"
#include "engine/upload/block_base.h"
#include "engine/upload/small_bytes.h"

namespace engine {

class record_block_list {
 public:
  record_block_list() = default;
  record_block_list(const record_block_list& other) { *this = other; }
  record_block_list(record_block_list&& other) noexcept {
    *this = std::move(other);
  }
  record_block_list& operator=(const record_block_list& other) {
    if (this == &other)
      return *this;
    many_ = other.many_ ? std::make_unique<std::vector<block_base>>(
                              *other.many_)
                        : nullptr;
    one_ = other.one_;
    length_ = other.length_;
    hash_ = other.hash_;
    md5_ = other.md5_;
    return *this;
  }
  record_block_list& operator=(record_block_list&& other) noexcept {
    if (this == &other)
      return *this;
    many_ = std::move(other.many_);
    one_ = other.one_;
    length_ = other.length_;
    hash_ = std::move(other.hash_);
    md5_ = std::move(other.md5_);
    other.one_ = false;
    return *this;
  }
  record_block_list& operator=(const std::vector<block_base>& blocks) {
    clear();
    if (blocks.size() == 1 && kept_in_place(blocks.front())) {
      keep(blocks.front());
    } else if (!blocks.empty()) {
      many_ = std::make_unique<std::vector<block_base>>(blocks);
    }
    return *this;
  }

  size_t size() const { return many_ ? many_->size() : (one_ ? 1 : 0); }
  bool empty() const { return size() == 0; }
  // Block `i` (i < size()), by value.
  block_base operator[](size_t i) const {
    return many_ ? (*many_)[i] : kept_block();
  }
  std::vector<block_base> get() const {
    if (many_)
      return *many_;
    std::vector<block_base> blocks;
    if (one_)
      blocks.push_back(kept_block());
    return blocks;
  }
  operator std::vector<block_base>() const { return get(); }  // NOLINT

  void push_back(const block_base& block) {
    if (!many_ && !one_ && kept_in_place(block)) {
      keep(block);
      return;
    }
    if (!many_) {
      many_ = std::make_unique<std::vector<block_base>>();
      if (one_)
        many_->push_back(kept_block());
      one_ = false;
    }
    many_->push_back(block);
  }
  void clear() {
    many_.reset();
    one_ = false;
    hash_.clear();
    md5_.clear();
    length_ = 0;
  }

 private:
  // What a kept block does not store is what every first block of a file
  // has: number 0, progress 0, its range starting at byte 0.
  static bool kept_in_place(const block_base& block) {
    return block.get_index() == 0 && block.get_progress() == 0 &&
           block.get_range().position == 0;
  }
  void keep(const block_base& block) {
    one_ = true;
    length_ = block.get_range().length;
    hash_ = block.get_hash();
    md5_ = block.get_md5();
  }
  block_base kept_block() const {
    block_base block;
    block.set_index(0);
    block.set_progress(0);
    block.set_range(byte_range(0, length_));
    block.set_hash(hash_.view());
    block.set_md5(md5_.view());
    return block;
  }

  std::unique_ptr<std::vector<block_base>> many_;  // any list not kept
  uint64_t length_ = 0;                            // the kept block's
  small_bytes<20> hash_;
  small_bytes<16> md5_;
  bool one_ = false;  // one block, kept in the fields above
};

}  // namespace engine
