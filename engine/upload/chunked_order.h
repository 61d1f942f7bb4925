// chunked_order: an ordered set of small values kept as a list of sorted
// chunks (up to kChunk values each, in one array apiece), for sets of tens
// of thousands of values that are mostly added and walked from the front.
//
//   chunked_order<entry, entry_less> set;
//   set.insert(e);            // false when an equal value is there already
//   set.erase(e);             // false when absent
//   for (const entry& x : set) ...   // ascending
//
// A value is found by a binary search over the chunks' last values and then
// one within its chunk, both over contiguous memory: a tree of one node per
// value (std::set) follows a pointer to a node of its own at every level,
// a cache miss each once the set is large, and asks the allocator for every
// value added. A chunk that fills up is split in two halves; one that falls
// below a quarter is joined with a neighbour when the two fit in one.
//
// Values compare with `Less` alone (two values neither less than the other
// are equal: the set holds one of them). Inserting or erasing a value
// invalidates every iterator.
//
// Thread-safety: none.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <vector>

namespace engine {

template <typename T, typename Less, size_t kChunk = 128>
class chunked_order {
  static_assert(kChunk >= 4, "a chunk holds at least four values");
  using chunk = std::vector<T>;

 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    const_iterator() = default;
    const T& operator*() const { return (*owner_->chunks_[chunk_])[at_]; }
    const T* operator->() const { return &**this; }
    const_iterator& operator++() {
      if (++at_ == owner_->chunks_[chunk_]->size()) {
        ++chunk_;
        at_ = 0;
      }
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const const_iterator& other) const {
      return chunk_ == other.chunk_ && at_ == other.at_;
    }
    bool operator!=(const const_iterator& other) const {
      return !(*this == other);
    }

   private:
    friend class chunked_order;
    const_iterator(const chunked_order* owner, size_t chunk, size_t at)
        : owner_(owner), chunk_(chunk), at_(at) {}
    const chunked_order* owner_ = nullptr;
    size_t chunk_ = 0;
    size_t at_ = 0;
  };

  chunked_order() = default;
  chunked_order(const chunked_order&) = delete;
  chunked_order& operator=(const chunked_order&) = delete;

  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  const_iterator begin() const { return const_iterator(this, 0, 0); }
  const_iterator end() const {
    return const_iterator(this, chunks_.size(), 0);
  }

  bool insert(const T& value) {
    if (chunks_.empty()) {
      chunks_.push_back(new_chunk());
      chunks_.back()->push_back(value);
      ++size_;
      return true;
    }
    // The first chunk whose last value is not below `value`, else the last
    // one (the value goes at the very end).
    size_t c = chunk_for(value);
    if (c == chunks_.size())
      c = chunks_.size() - 1;
    chunk& in = *chunks_[c];
    const auto at = std::lower_bound(in.begin(), in.end(), value, Less());
    if (at != in.end() && !Less()(value, *at))
      return false;
    in.insert(at, value);
    ++size_;
    if (in.size() > kChunk) {
      // Split: the upper half goes to a new chunk right after.
      std::unique_ptr<chunk> upper = new_chunk();
      const auto half = in.begin() + static_cast<std::ptrdiff_t>(in.size() / 2);
      upper->assign(half, in.end());
      in.erase(half, in.end());
      chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(c + 1),
                     std::move(upper));
    }
    return true;
  }

  bool erase(const T& value) {
    const size_t c = chunk_for(value);
    if (c == chunks_.size())
      return false;
    chunk& in = *chunks_[c];
    const auto at = std::lower_bound(in.begin(), in.end(), value, Less());
    if (at == in.end() || Less()(value, *at))
      return false;
    in.erase(at);
    --size_;
    if (in.empty()) {
      chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(c));
    } else if (in.size() < kChunk / 4) {
      // Joined with a neighbour when both fit in one chunk, so that a set
      // emptied at random keeps its chunks at least a quarter full or so.
      if (c + 1 < chunks_.size() &&
          in.size() + chunks_[c + 1]->size() <= kChunk) {
        join(c);
      } else if (c > 0 && chunks_[c - 1]->size() + in.size() <= kChunk) {
        join(c - 1);
      }
    }
    return true;
  }

  void clear() {
    chunks_.clear();
    size_ = 0;
  }

  // How many chunks hold the values (for tests).
  size_t chunk_count() const { return chunks_.size(); }

 private:
  static std::unique_ptr<chunk> new_chunk() {
    auto c = std::make_unique<chunk>();
    c->reserve(kChunk + 1);
    return c;
  }

  // The index of the first chunk whose last value is not below `value`
  // (chunks_.size() when every chunk's last value is below it).
  size_t chunk_for(const T& value) const {
    size_t low = 0;
    size_t high = chunks_.size();
    while (low < high) {
      const size_t mid = low + (high - low) / 2;
      if (Less()(chunks_[mid]->back(), value))
        low = mid + 1;
      else
        high = mid;
    }
    return low;
  }

  // Moves chunk c + 1's values to the end of chunk c and drops c + 1.
  void join(size_t c) {
    chunk& to = *chunks_[c];
    chunk& from = *chunks_[c + 1];
    to.insert(to.end(), from.begin(), from.end());
    chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(c + 1));
  }

  std::vector<std::unique_ptr<chunk>> chunks_;  // each one non-empty
  size_t size_ = 0;
};

}  // namespace engine
