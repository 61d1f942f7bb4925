// Range sets.
//
// The stored vector is sorted by position; its ranges are disjoint and never
// touch. Single-range updates start with a binary search for the first stored
// range not less than the given one: only the range just before that point
// can reach into the given range from the left, and the ranges that follow
// are consumed while they start at or before its end, so an update costs one
// search plus one erase/insert on the vector.
//
// The two-queue operations are merge walks over both sorted lists, emitting
// result ranges in order, so every result is again sorted, disjoint and
// untouching when the inputs are. Ranges without bytes (length 0, or any
// range at position 2^64 - 1, where the saturated end leaves no room) are
// left out of every computed result. Results are built in a local vector and
// moved in last, so a result may be one of the inputs.
#include "common/values/range_queue.h"

#include <algorithm>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <utility>

namespace {

typedef std::vector<byte_range> range_vector;

// Needs start <= end, otherwise the unsigned subtraction wraps. Callers compare the two bounds
// first or take them from one range.
byte_range from_bounds(uint64_t start, uint64_t end) {
  return byte_range(start, end - start);
}

// No bytes: a length of 0, or a range at the last position, whose saturated
// end is its own position.
bool is_empty(const byte_range& r) {
  // At position 2^64 - 1 a length of 5 saturates to an end equal to the position, so the test
  // holds although the length is not 0.
  return r.end() <= r.position;
}

// Index of the first range whose end lies after `pos` (ranges sorted and
// disjoint, so their ends ascend too).
size_t first_reaching(const range_vector& v, uint64_t pos) {
  // Finds the first range that starts after `pos`. Only its predecessor can still hold `pos`,
  // because the ranges are disjoint. With [0, 10) and [20, 30), pos 5 gives index 0, while pos 10
  // gives index 1 because an end is exclusive.
  auto it = std::upper_bound(
      v.begin(), v.end(), pos,
      [](uint64_t p, const byte_range& r) { return p < r.position; });
  size_t idx = static_cast<size_t>(it - v.begin());
  if (idx > 0 && v[idx - 1].end() > pos)
    return idx - 1;
  return idx;
}

// Appends ranges in ascending position order, merging overlapping and
// touching ones.
class union_builder {
 public:
  explicit union_builder(range_vector* out) : out_(out) {}
  // Keeps one pending range and writes it out only when the next one starts beyond its end, so
  // input must arrive in ascending position order. Adding [0, 10), [10, 15) and [20, 25) yields
  // [0, 15) and [20, 25).
  void add(const byte_range& r) {
    if (is_empty(r))
      return;
    uint64_t e = r.end();
    if (open_ && r.position <= end_) {
      // A range nested in the pending one may end earlier, so the end must not move back.
      end_ = std::max(end_, e);
      return;
    }
    flush();
    open_ = true;
    start_ = r.position;
    end_ = e;
  }
  void flush() {
    if (open_)
      out_->push_back(from_bounds(start_, end_));
    open_ = false;
  }

 private:
  range_vector* out_;
  // `start_` and `end_` have meaning only while this is set.
  bool open_ = false;
  uint64_t start_ = 0;
  uint64_t end_ = 0;
};

void union_walk(const range_vector& a,
                const range_vector& b,
                range_vector* out) {
  union_builder u(out);
  size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    // Takes whichever head starts first, which gives the builder the ascending order it relies on.
    // Once one list runs out, the other is drained.
    if (j >= b.size() || (i < a.size() && a[i].position <= b[j].position))
      u.add(a[i++]);
    else
      u.add(b[j++]);
  }
  // The last merged range is still pending in the builder and would be lost without this call.
  u.flush();
}

// Appends a minus b. `b_from` lets a caller skip ranges of b known to end
// before a's first range.
void difference_walk(const range_vector& a,
                     const range_vector& b,
                     range_vector* out,
                     size_t b_from = 0) {
  // `j` only moves forward, since a range of b that ends at or before this start cannot reach a
  // later range of a either. This keeps the walk close to linear.
  size_t j = b_from;
  for (const byte_range& r : a) {
    if (is_empty(r))
      continue;
    uint64_t start = r.position;
    uint64_t end = r.end();
    while (j < b.size() && b[j].end() <= start)
      ++j;
    // Starts from `j` with a separate index because one range of b can span several ranges of a
    // and must be seen again for the next one. For a = [0, 10) and b = [3, 5), [7, 8) the loop
    // emits [0, 3) and [5, 7), and the code after it adds [8, 10).
    for (size_t k = j; k < b.size() && b[k].position < end; ++k) {
      if (is_empty(b[k]))
        continue;
      if (b[k].position > start)
        out->push_back(from_bounds(start, b[k].position));
      // `start` is the first byte not yet decided; the maximum keeps it from moving back when b's
      // range ends before it.
      start = std::max(start, b[k].end());
      if (start >= end)
        break;
    }
    if (start < end)
      out->push_back(from_bounds(start, end));
  }
}

// Appends a ∩ b, ignoring ranges of b shorter than `b_min`.
void intersection_walk(const range_vector& a,
                       const range_vector& b,
                       range_vector* out,
                       uint64_t b_min = 0) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    // The filter looks at the stored length of b's range, not at the size of the overlap, so a
    // long range may still contribute a short piece.
    if (b[j].length < b_min) {
      ++j;
      continue;
    }
    uint64_t lo = std::max(a[i].position, b[j].position);
    uint64_t ea = a[i].end(), eb = b[j].end();
    uint64_t hi = std::min(ea, eb);
    if (lo < hi)
      out->push_back(from_bounds(lo, hi));
    // Drops the range that ends first, since nothing later in the other list can meet it. The
    // longer one stays because it may overlap the next range too.
    if (ea < eb)
      ++i;
    else
      ++j;
  }
}

// `piece` receives the buffer, its size, the index and whether this is the last range. It must
// leave a terminated string, because the buffer is appended as C text.
template <typename Fmt>
std::string join_pieces(const range_vector& v, Fmt piece) {
  std::string text;
  char buf[64];
  for (size_t i = 0; i < v.size(); ++i) {
    // Each piece is formatted on its own into 64 characters, so an
    // overlong piece is cut at 63, its separator included.
    piece(buf, sizeof(buf), i, i + 1 == v.size());
    text += buf;
  }
  return text;
}

}  // namespace

range_queue::range_queue(const byte_range& r) : ranges_{r} {}

range_queue::range_queue(const std::vector<byte_range>& list) : ranges_(list) {
  normalise();
}

range_queue::~range_queue() = default;

void range_queue::assign(const range_queue& other) {
  if (this != &other)
    ranges_ = other.ranges_;
}

void range_queue::assign(const byte_range& r) {
  ranges_.assign(1, r);
}

void range_queue::assign(const std::vector<byte_range>& list) {
  ranges_ = list;
  normalise();
}

void range_queue::swap(range_queue& other) noexcept {
  ranges_.swap(other.ranges_);
}

void range_queue::clear() {
  ranges_.clear();
}

bool range_queue::operator==(const range_queue& other) const {
  return ranges_ == other.ranges_;
}

// Brings an arbitrary list into the sorted, disjoint, untouching form the searches and walks
// depend on. After sorting, one pass merges in place: (0,10), (10,5), (20,5) becomes [0, 15) and
// [20, 25).
void range_queue::normalise() {
  // Ranges without bytes go first; every kept range takes the form computed
  // results have (length = end - position), so that a list and the same
  // ranges added one by one compare equal.
  std::erase_if(ranges_, [](const byte_range& r) { return is_empty(r); });
  for (byte_range& r : ranges_)
    r = from_bounds(r.position, r.end());
  std::sort(ranges_.begin(), ranges_.end());
  // `cur` is the range being grown and `next` the one compared with it. `out` never passes `cur`,
  // so writing a final range cannot overwrite one that is still to be read.
  size_t cur = 0;
  size_t out = 0;  // ranges_[0..out) are final
  if (ranges_.empty())
    return;
  for (size_t next = 1; next < ranges_.size(); ++next) {
    byte_range& c = ranges_[cur];
    const byte_range& n = ranges_[next];
    // The strict comparison leaves touching ranges to the merge branch below.
    if (c.end() < n.position) {
      ranges_[out++] = c;
      cur = next;
      continue;
    }
    if (n.end() > c.end())
      c = from_bounds(c.position, n.end());
  }
  // The loop writes a range only when it meets a gap, so the last one is stored here.
  ranges_[out++] = ranges_[cur];
  ranges_.resize(out);
}

// Replaces every stored range that overlaps or touches `r` with one range covering them all. With
// [0, 10) and [20, 30) stored, adding [10, 20) pulls in the left neighbour and then the right one,
// leaving [0, 30).
void range_queue::add_range(const byte_range& r) {
  if (is_empty(r))
    return;
  size_t lb = static_cast<size_t>(
      std::lower_bound(ranges_.begin(), ranges_.end(), r) - ranges_.begin());
  size_t first = lb;
  uint64_t start = r.position;
  uint64_t end = r.end();
  if (lb > 0) {
    const byte_range& p = ranges_[lb - 1];
    uint64_t pe = p.end();
    // Equality counts, so a left neighbour that merely touches `r` is absorbed and no two stored
    // ranges end up adjacent.
    if (pe >= r.position) {
      if (pe >= end)
        return;  // already covered
      start = p.position;
      first = lb - 1;
    }
  }
  size_t last = lb;
  // Comparing with the end of `r` is enough even after `end` has grown: `end` then belongs to a
  // stored range, and the next one never touches it.
  while (last < ranges_.size() && ranges_[last].position <= r.end()) {
    end = std::max(end, ranges_[last].end());
    ++last;
  }
  auto at = ranges_.begin() + static_cast<std::ptrdiff_t>(first);
  // An empty span [first, last) means nothing was absorbed, so the range is new. Otherwise the
  // first absorbed slot takes the result and the rest are erased.
  if (first == last) {
    ranges_.insert(at, from_bounds(start, end));
  } else {
    *at = from_bounds(start, end);
    ranges_.erase(at + 1, ranges_.begin() + static_cast<std::ptrdiff_t>(last));
  }
}

// Trims or splits the left neighbour, then drops the ranges that `r` covers and trims the last one
// it reaches. Removing [3, 5) from [0, 20) leaves [0, 3) and [5, 20).
void range_queue::remove_range(const byte_range& r) {
  if (is_empty(r))
    return;
  size_t i = static_cast<size_t>(
      std::lower_bound(ranges_.begin(), ranges_.end(), r) - ranges_.begin());
  uint64_t r_end = r.end();
  if (i > 0) {
    byte_range& p = ranges_[i - 1];
    // Taken before the length is cut below, because the right-hand remainder is built from the old
    // end.
    uint64_t old_end = p.end();
    if (r.position < old_end) {
      p.length = r.position - p.position;
      if (r_end < old_end) {
        // r lay strictly inside p: keep the right-hand remainder too.
        ranges_.insert(ranges_.begin() + static_cast<std::ptrdiff_t>(i),
                       from_bounds(r_end, old_end));
        return;
      }
      // Happens when `p` starts exactly where `r` does but is shorter, so it sorts before `r`.
      // Erasing it moves the later ranges down one slot, hence the step back of `i`.
      if (p.length == 0) {
        ranges_.erase(ranges_.begin() + static_cast<std::ptrdiff_t>(i - 1));
        --i;
      }
    }
  }
  size_t last = i;
  while (last < ranges_.size() && ranges_[last].position < r_end) {
    uint64_t q_end = ranges_[last].end();
    // This range outlives `r`, so it keeps its tail and stays out of the erase below. No later
    // range can start before `r_end`.
    if (r_end < q_end) {
      ranges_[last] = from_bounds(r_end, q_end);
      break;
    }
    ++last;
  }
  ranges_.erase(ranges_.begin() + static_cast<std::ptrdiff_t>(i),
                ranges_.begin() + static_cast<std::ptrdiff_t>(last));
}

void range_queue::add_queue(const range_queue& other) {
  // Adding a queue to itself changes nothing, and returning early avoids looping over a vector
  // while add_range may modify it.
  if (this == &other)
    return;
  for (const byte_range& r : other.ranges_)
    add_range(r);
}

void range_queue::remove_queue(const range_queue& other) {
  // The loop below would erase from the vector it is iterating, so removing a queue from itself is
  // handled as a clear.
  if (this == &other) {
    clear();
    return;
  }
  for (const byte_range& r : other.ranges_)
    remove_range(r);
}

// Moving every position by the same amount preserves order and gaps, so no new sort or merge is
// needed.
void range_queue::shift_up(uint64_t offset) {
  for (byte_range& r : ranges_)
    r.position += offset;
}

void range_queue::shift_down(uint64_t offset) {
  for (byte_range& r : ranges_)
    r.position -= offset;
}

uint64_t range_queue::total_length() const {
  uint64_t sum = 0;
  for (const byte_range& r : ranges_)
    sum += r.length;
  return sum;
}

byte_range range_queue::bounds() const {
  if (ranges_.empty())
    return byte_range(0, 0);
  return from_bounds(ranges_.front().position, ranges_.back().end());
}

byte_range range_queue::longest_range() const {
  byte_range best(0, 0);
  for (const byte_range& r : ranges_) {
    if (r.length > best.length)
      best = r;
  }
  // Reached when no stored range has a length above 0, for example after construction from one
  // zero-length range. Returning that range preserves its position.
  if (!ranges_.empty() && best.length == 0)
    best = ranges_.front();
  return best;
}

byte_range range_queue::shortest_range() const {
  if (ranges_.empty())
    return byte_range(0, byte_range::open_length);
  byte_range best = ranges_.front();
  for (const byte_range& r : ranges_) {
    if (r.length < best.length)
      best = r;
  }
  return best;
}

// Checking one candidate is enough: earlier ranges end at or before the start of `r`, and later
// ones start further right than the candidate.
bool range_queue::intersects(const byte_range& r) const {
  size_t i = first_reaching(ranges_, r.position);
  return i < ranges_.size() && ranges_[i].overlaps(r);
}

// Only the last range starting at or before `r` can contain it. Since stored ranges never touch,
// no run of bytes is ever split between two of them, and one containment test settles the answer.
bool range_queue::covers(const byte_range& r) const {
  auto it = std::upper_bound(
      ranges_.begin(), ranges_.end(), r.position,
      [](uint64_t p, const byte_range& s) { return p < s.position; });
  return it != ranges_.begin() && (it - 1)->contains(r);
}

bool range_queue::first_overlap(const byte_range& r, byte_range* out) const {
  size_t i = first_reaching(ranges_, r.position);
  if (i >= ranges_.size() || !ranges_[i].overlaps(r))
    return false;
  const byte_range& s = ranges_[i];
  *out =
      from_bounds(std::max(s.position, r.position), std::min(s.end(), r.end()));
  return true;
}

bool range_queue::intersects_queue(const range_queue& other) const {
  const range_vector& a = ranges_;
  const range_vector& b = other.ranges_;
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i].overlaps(b[j]))
      return true;
    // The range that ends first cannot overlap anything further along in the other list, so it is
    // the one to leave behind.
    if (a[i].end() < b[j].end())
      ++i;
    else
      ++j;
  }
  return false;
}

bool range_queue::contains_queue(const range_queue& other) const {
  for (const byte_range& r : other.ranges_) {
    if (!covers(r))
      return false;
  }
  return true;
}

bool range_queue::contains_queue(const range_queue& other,
                                 byte_range* longest) const {
  *longest = byte_range(0, 0);
  bool all = true;
  bool first = true;
  for (const byte_range& r : other.ranges_) {
    // Taking the first range unconditionally means that a lone zero-length range is reported with
    // its own position.
    if (first || r.length > longest->length)
      *longest = r;
    first = false;
    // A miss does not end the loop, because the longest range must still be found among the rest.
    // It only stops further coverage checks.
    if (all && !covers(r))
      all = false;
  }
  return all;
}

void range_queue::union_into(const range_queue& other,
                             range_queue* result) const {
  range_vector v;
  union_walk(ranges_, other.ranges_, &v);
  // Appends without merging across the old and new content, so a result that already holds ranges
  // may lose the sorted, disjoint form.
  result->ranges_.insert(result->ranges_.end(), v.begin(), v.end());
}

void range_queue::unite(const range_queue& other) {
  range_vector v;
  union_walk(ranges_, other.ranges_, &v);
  ranges_.swap(v);
}

void range_queue::difference_into(const range_queue& other,
                                  range_queue* result) const {
  range_vector v;
  difference_walk(ranges_, other.ranges_, &v);
  result->ranges_.insert(result->ranges_.end(), v.begin(), v.end());
}

void range_queue::subtract(const range_queue& other) {
  range_vector v;
  difference_walk(ranges_, other.ranges_, &v);
  ranges_.swap(v);
}

void range_queue::intersection(const range_queue& other,
                               range_queue* result) const {
  range_vector v;
  intersection_walk(ranges_, other.ranges_, &v);
  result->ranges_.swap(v);
}

void range_queue::intersection(const range_queue& other) {
  intersection(other, this);
}

void range_queue::intersection_min_length(const range_queue& other,
                                          uint32_t min_length,
                                          range_queue* result) const {
  range_vector v;
  intersection_walk(ranges_, other.ranges_, &v, min_length);
  result->ranges_.swap(v);
}

void range_queue::intersection_with_range(const byte_range& r,
                                          range_queue* result) const {
  range_vector v;
  uint64_t r_end = r.end();
  // Skips the ranges that end at or before the start of `r`, then stops at the first one starting
  // at or after its end. For stored [0, 10), [20, 30) and r = [5, 25) the result is [5, 10) and
  // [20, 25).
  for (size_t i = first_reaching(ranges_, r.position);
       i < ranges_.size() && ranges_[i].position < r_end; ++i) {
    uint64_t lo = std::max(ranges_[i].position, r.position);
    uint64_t hi = std::min(ranges_[i].end(), r_end);
    if (lo < hi)
      v.push_back(from_bounds(lo, hi));
  }
  result->ranges_.swap(v);
}

void range_queue::intersection_with_range(const byte_range& r) {
  intersection_with_range(r, this);
}

void range_queue::split_by(const range_queue& other,
                           range_queue* outside,
                           range_queue* inside) const {
  range_vector out_v, in_v;
  difference_walk(ranges_, other.ranges_, &out_v);
  intersection_walk(ranges_, other.ranges_, &in_v);
  outside->ranges_.swap(out_v);
  inside->ranges_.swap(in_v);
}

void range_queue::merge_and_complement(const range_queue& other,
                                       range_queue* merged,
                                       range_queue* missing) const {
  range_vector merged_v, missing_v;
  union_walk(ranges_, other.ranges_, &merged_v);
  // The operands are swapped on purpose: `missing` is what `other` has and this queue lacks.
  difference_walk(other.ranges_, ranges_, &missing_v);
  merged->ranges_.swap(merged_v);
  missing->ranges_.swap(missing_v);
}

void range_queue::gaps_in(const byte_range& r, range_queue* result) const {
  range_vector v;
  // Treats `r` as a one-range set and subtracts the stored ranges, starting at the first that
  // reaches past its start. With [5, 10) and [12, 20) stored, r = [0, 15) gives [0, 5) and [10,
  // 12).
  difference_walk(range_vector{r}, ranges_, &v,
                  first_reaching(ranges_, r.position));
  result->ranges_.swap(v);
}

// Three 20-digit numbers already use 60 of the 63 characters available, so very large ranges lose
// the end of their piece, line break included.
std::string range_queue::to_string() const {
  return join_pieces(ranges_, [this](char* buf, size_t n, size_t i, bool last) {
    const byte_range& r = ranges_[i];
    snprintf(buf, n, "(%lu)[%" PRIu64 ", %" PRIu64 ", %" PRIu64 ")%s",
             static_cast<unsigned long>(i + 1), r.position, r.length, r.end(),
             last ? "" : "\r\n");
  });
}

std::string range_queue::to_single_line_string() const {
  return join_pieces(ranges_, [this](char* buf, size_t n, size_t i, bool) {
    const byte_range& r = ranges_[i];
    snprintf(buf, n, "(%lu)[%" PRIu64 ", %" PRIu64 ", %" PRIu64 ") ",
             static_cast<unsigned long>(i + 1), r.position, r.length, r.end());
  });
}

std::string range_queue::to_short_string() const {
  return join_pieces(ranges_, [this](char* buf, size_t n, size_t i, bool last) {
    const byte_range& r = ranges_[i];
    // The longest piece is 44 characters, two 20-digit numbers and four signs, so this form is
    // never cut.
    snprintf(buf, n, "[%" PRIu64 ",%" PRIu64 "]%s", r.position, r.length,
             last ? "" : ",");
  });
}

range_array range_queue_to_array(const range_queue& queue) {
  range_array a;
  if (!queue.empty()) {
    a.count = static_cast<uint32_t>(queue.size());
    a.ranges = queue.ranges().data();
  }
  return a;
}

// The records must not lie in the queue's own vector, since assigning a vector from its own
// elements is not allowed.
void range_array_to_range_queue(const range_array& array, range_queue* queue) {
  if (array.count == 0 || array.ranges == nullptr) {
    queue->ranges_.clear();
    return;
  }
  queue->ranges_.assign(array.ranges, array.ranges + array.count);
}

bool byte_range_intersect(const byte_range& a,
                          const byte_range& b,
                          byte_range* out) {
  if (b.end() <= a.position || a.end() <= b.position)
    return false;
  const byte_range& later = b.position > a.position ? b : a;
  const byte_range& other = b.position > a.position ? a : b;
  out->position = later.position;
  // An overlap begins at the later start and ends at the nearer end. For (0,10) and (5,20) that is
  // position 5 with length min(20, 10 - 5) = 5.
  out->length = std::min(later.length, other.end() - later.position);
  return true;
}

byte_range byte_range_intersect(const byte_range& a, const byte_range& b) {
  byte_range out(0, 0);
  if (!byte_range_intersect(a, b, &out))
    return byte_range(0, 0);
  return out;
}

void byte_range_subtract(const byte_range& a_in,
                         const byte_range& b_in,
                         range_queue* out) {
  // Copies first: either range may live in `out`.
  const byte_range a = a_in, b = b_in;
  out->ranges_.clear();
  if (!a.overlaps(b)) {
    out->ranges_.push_back(a);
    return;
  }
  // Each side is kept only if it holds bytes, so the result has zero, one or two ranges: [0, 10)
  // minus [3, 5) leaves [0, 3) and [5, 10), while a fully covered `a` leaves none.
  if (b.position > a.position)
    out->ranges_.push_back(from_bounds(a.position, b.position));
  if (b.end() < a.end())
    out->ranges_.push_back(from_bounds(b.end(), a.end()));
}

void range_list_subtract(const range_queue& queue,
                         const byte_range& b_in,
                         range_queue* out) {
  // The range may be an element of `out`, which is cleared before the loop uses it.
  const byte_range b = b_in;
  const range_vector source = queue.ranges_;  // `out` may be `queue`
  out->ranges_.clear();
  range_queue pieces;
  for (const byte_range& r : source) {
    // `pieces` is emptied by each call, so one queue serves the whole loop without carrying over
    // earlier pieces.
    byte_range_subtract(r, b, &pieces);
    out->ranges_.insert(out->ranges_.end(), pieces.ranges_.begin(),
                        pieces.ranges_.end());
  }
}
