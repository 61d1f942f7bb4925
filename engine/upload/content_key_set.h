// small_key_set<N>: a set of byte strings in one array, for sets that hold one
// key per waiting file of a first sync. content_key_set is the upload
// dispatcher's set of content ids (gcids) that a queued record uploads, so
// that a second file of the same content waits for the first one instead of
// uploading it again; the commit scan keeps the journal keys of the puts that
// wait for their content in another (commit_index.h).
//
//   content_key_set set;
//   set.insert(gcid);
//   if (set.contains(other_gcid)) ...
//   set.erase(gcid);
//
// The keys sit in one array (open addressing, linear probing, removal by
// shifting the run after the removed key back: no marks of removed keys): a
// key of up to N bytes costs its slot of N + 2 bytes and the free slots beside
// it (the table is kept at most four fifths full, growing by half), not a node
// of its own. Keys of any length are kept exactly (a longer one on the heap,
// as small_bytes does).
//
// Thread-safety: none; its owners keep it on one thread.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "engine/upload/small_bytes.h"

namespace engine {

template <size_t N>
class small_key_set {
 public:
  bool contains(std::string_view key) const;
  // Adds `key`; false when it was there already.
  bool insert(std::string_view key);
  // Takes `key` out; false when it was not there.
  bool erase(std::string_view key);
  // Forgets every key and gives the array back.
  void clear();
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  size_t capacity() const { return slots_.size(); }

 private:
  struct slot {
    small_bytes<N> key;
    bool used = false;
  };

  size_t home(std::string_view key) const;
  // The slot of `key`, or the free slot where the probe for it ended.
  size_t probe(std::string_view key) const;
  void grow();

  std::vector<slot> slots_;
  size_t count_ = 0;
};

// A gcid is 20 raw bytes.
using content_key_set = small_key_set<20>;

extern template class small_key_set<20>;
extern template class small_key_set<23>;

}  // namespace engine
