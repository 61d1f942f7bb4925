// Which bytes of a download came from which source.
//
// A download receives data from several sources at once, each known by a
// source name (a byte string the delivering pipe chooses). When a block
// fails its check, or one source turns out to be the only one to trust, the
// download must know who delivered what:
//
//   source_ranges accepted;                 // what the handler accepted
//   accepted.ranges_for("mirror-a").add_range(byte_range(0, 4096));
//
//   ranges_by_source written;               // what reached the data file
//   written.ranges_for("mirror-a").add_range(byte_range(0, 4096));
//   written.all_ranges.add_range(byte_range(0, 4096));
//   range_queue dropped = written.keep_only("mirror-a");
//
// `all_ranges` of a ranges_by_source holds every range credited and not
// taken away since; the entries need not cover it (a download loaded from
// its state file may know its written ranges but no source names).
//
// Thread-safety: plain values with no lock; one owner at a time (the
// download's frame thread).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/values/range_queue.h"

namespace p2sp {

class source_ranges {
 public:
  using map_type = std::map<std::string, range_queue>;

  // The entry of `name`, made empty when the name is new.
  range_queue& ranges_for(const std::string& name) { return entries_[name]; }
  // The entry of `name`, or null; makes nothing.
  const range_queue* find(const std::string& name) const;

  // In ascending name order (bytewise).
  map_type::const_iterator begin() const { return entries_.begin(); }
  map_type::const_iterator end() const { return entries_.end(); }
  map_type::iterator begin() { return entries_.begin(); }
  map_type::iterator end() { return entries_.end(); }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  void erase(const std::string& name) { entries_.erase(name); }
  // Erases every entry (a ranges_by_source keeps its all_ranges).
  void erase_all() { entries_.clear(); }

 protected:
  map_type entries_;
};

class ranges_by_source : public source_ranges {
 public:
  // Removes the ranges from every entry (emptied entries stay), then from
  // all_ranges.
  void remove_everywhere(const range_queue& ranges);
  // Total length of the source's ranges; 0 for an unknown name (which is
  // not made).
  uint64_t source_length(const std::string& name) const;
  // Erases every entry and empties all_ranges.
  void clear();
  // The union of the entries of the names listed that have one, which are
  // erased; names without an entry are skipped. What is returned leaves
  // all_ranges too.
  range_queue take_sources(const std::vector<std::string>& names);
  // take_sources of every name but `name`, which keeps its entry.
  range_queue keep_only(const std::string& name);

  range_queue all_ranges;
};

}  // namespace p2sp
