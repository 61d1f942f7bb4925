/*
 * Looks up, removes and hands over the byte ranges credited to each source. Entries and all_ranges
 * are separate records, so each removal here updates both.
 */
#include "p2sp/source_ranges.h"

namespace p2sp {

const range_queue* source_ranges::find(const std::string& name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

void ranges_by_source::remove_everywhere(const range_queue& ranges) {
  for (auto& [name, queue] : entries_)
    queue.remove_queue(ranges);
  all_ranges.remove_queue(ranges);
}

uint64_t ranges_by_source::source_length(const std::string& name) const {
  const range_queue* q = find(name);
  return q ? q->total_length() : 0;
}

void ranges_by_source::clear() {
  entries_.clear();
  all_ranges.clear();
}

range_queue ranges_by_source::take_sources(
    const std::vector<std::string>& names) {
  range_queue taken;
  for (const std::string& name : names) {
    auto it = entries_.find(name);
    if (it == entries_.end())
      continue;
    taken.add_queue(it->second);
    entries_.erase(it);
  }
  // The whole union goes, even bytes a remaining entry also lists, so all_ranges may afterwards
  // hold less than the entries.
  if (!taken.empty())
    all_ranges.remove_queue(taken);
  return taken;
}

range_queue ranges_by_source::keep_only(const std::string& name) {
  // Names are gathered first because take_sources() erases entries, which would break an iteration
  // over the same map.
  std::vector<std::string> others;
  for (const auto& [other, queue] : entries_) {
    if (other != name)
      others.push_back(other);
  }
  return take_sources(others);
}

}  // namespace p2sp
