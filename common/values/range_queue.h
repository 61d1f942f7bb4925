// Byte ranges of a file and ordered sets of them.
//
// Downloads, block caches and the block dispatcher track which parts of a
// file are wanted, requested, received or verified as a `range_queue`: a
// sorted vector of disjoint `byte_range`s in which no two ranges touch
// (touching or overlapping ranges are merged on insertion). A queue crosses
// component interfaces as a flat `range_array` that points into the queue's
// own storage.
//
// A length of all ones (`byte_range::open_length`) marks an open range that
// runs to the end of the file; its end is all ones too. Ends are computed
// saturating, so a range whose position plus length would pass 2^64 - 1 is
// treated as running to the end rather than wrapping around.
//
// Thread-safety: a value type with no locking; one owner at a time.
//
// Example:
//   range_queue have;
//   have.add_range(byte_range(0, 10));
//   have.add_range(byte_range(10, 10));   // one range [0, 20)
//   have.remove_range(byte_range(3, 2));  // [0, 3) and [5, 20)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct byte_range {
  static constexpr uint64_t open_length = UINT64_MAX;

  uint64_t position = 0;  // first byte of the range
  uint64_t length = 0;    // byte count; open_length runs to the end of file

  byte_range() = default;
  byte_range(uint64_t pos, uint64_t len) : position(pos), length(len) {}

  uint64_t get_position() const { return position; }
  uint64_t get_length() const { return length; }
  void set_position(uint64_t pos) { position = pos; }
  void set_length(uint64_t len) { length = len; }

  // position + length, saturating at all ones (the open range's end).
  uint64_t end() const {
    return length > UINT64_MAX - position ? UINT64_MAX : position + length;
  }
  // True when `other` starts at or after this range and ends at or before it.
  bool contains(const byte_range& other) const {
    return other.position >= position && other.end() <= end();
  }
  // Each starts before the other's end (touching is not overlapping).
  bool overlaps(const byte_range& other) const {
    return position < other.end() && other.position < end();
  }

  bool operator<(const byte_range& o) const {
    return position != o.position ? position < o.position : length < o.length;
  }
  bool operator==(const byte_range& o) const {
    return position == o.position && length == o.length;
  }
};
static_assert(sizeof(byte_range) == 16, "byte_range is a 16-byte record");

// The flat form of a queue on an interface. Owns nothing: `ranges` points at
// the storage of the queue it came from (valid until that queue changes) or
// at records the caller built.
struct range_array {
  uint32_t count = 0;
  const byte_range* ranges = nullptr;
};

class range_queue {
 public:
  range_queue() = default;
  // Holds exactly `r`, unchanged (even when its length is 0).
  explicit range_queue(const byte_range& r);
  // Sorted and merged, without the ranges that hold no bytes; each kept
  // range in the form computed results have (length = end - position, so an
  // open range gets its explicit length).
  explicit range_queue(const std::vector<byte_range>& list);
  range_queue(const range_queue&) = default;
  range_queue(range_queue&&) noexcept = default;
  range_queue& operator=(const range_queue&) = default;
  range_queue& operator=(range_queue&&) noexcept = default;
  virtual ~range_queue();

  void assign(const range_queue& other);
  // Replaces the content with `r`, unchanged.
  void assign(const byte_range& r);
  // Replaces the content with the list, as the list constructor does.
  void assign(const std::vector<byte_range>& list);
  void swap(range_queue& other) noexcept;
  void clear();
  bool operator==(const range_queue& other) const;

  const std::vector<byte_range>& ranges() const { return ranges_; }
  size_t size() const { return ranges_.size(); }
  bool empty() const { return ranges_.empty(); }

  // Set union with one range; a range without bytes (length 0, or at
  // position 2^64 - 1, where the saturated end leaves no room) is ignored.
  void add_range(const byte_range& r);
  // Set difference with one range; a range without bytes is ignored.
  void remove_range(const byte_range& r);
  void add_queue(const range_queue& other);
  void remove_queue(const range_queue& other);
  // Add to / subtract from every position. The caller keeps every range
  // inside 0 .. 2^64 - 1.
  void shift_up(uint64_t offset);
  void shift_down(uint64_t offset);

  uint64_t total_length() const;
  // From the first position to the last range's end; {0, 0} when empty.
  byte_range bounds() const;
  // First of the longest; {0, 0} when empty.
  byte_range longest_range() const;
  // First of the shortest; {0, open_length} when empty.
  byte_range shortest_range() const;
  bool intersects(const byte_range& r) const;
  // True when one stored range contains `r`.
  bool covers(const byte_range& r) const;
  // The overlapping part of the first stored range that overlaps `r`.
  bool first_overlap(const byte_range& r, byte_range* out) const;
  bool intersects_queue(const range_queue& other) const;
  // True when every range of `other` lies inside one stored range (true for
  // an empty other). The second form also reports the first longest range of
  // `other` ({0, 0} when it is empty).
  bool contains_queue(const range_queue& other) const;
  bool contains_queue(const range_queue& other, byte_range* longest) const;

  // Set algebra. The *_into forms append to `result` without clearing it
  // (pass an empty one); the others clear their results first. Any result
  // may be this queue or `other`.
  void union_into(const range_queue& other, range_queue* result) const;
  void unite(const range_queue& other);
  void difference_into(const range_queue& other, range_queue* result) const;
  void subtract(const range_queue& other);
  void intersection(const range_queue& other, range_queue* result) const;
  void intersection(const range_queue& other);  // keeps the result in this
  // Ranges of `other` shorter than `min_length` take no part.
  void intersection_min_length(const range_queue& other,
                               uint32_t min_length,
                               range_queue* result) const;
  void intersection_with_range(const byte_range& r, range_queue* result) const;
  void intersection_with_range(const byte_range& r);  // keeps it in this
  // outside = this - other, inside = this ∩ other, in one walk.
  void split_by(const range_queue& other,
                range_queue* outside,
                range_queue* inside) const;
  // merged = this ∪ other, missing = other - this, in one walk.
  void merge_and_complement(const range_queue& other,
                            range_queue* merged,
                            range_queue* missing) const;
  // The parts of `r` that no stored range covers.
  void gaps_in(const byte_range& r, range_queue* result) const;

  // Debugging texts; each range's piece is cut at 63 characters.
  // "(1)[0, 10, 10)\r\n(2)[20, 5, 25)"
  std::string to_string() const;
  // "(1)[0, 10, 10) (2)[20, 5, 25) "
  std::string to_single_line_string() const;
  // "[0,10],[20,5]"
  std::string to_short_string() const;

 private:
  friend void range_array_to_range_queue(const range_array& array,
                                         range_queue* queue);
  friend void byte_range_subtract(const byte_range& a,
                                  const byte_range& b,
                                  range_queue* out);
  friend void range_list_subtract(const range_queue& queue,
                                  const byte_range& b,
                                  range_queue* out);

  void normalise();

  std::vector<byte_range> ranges_;  // sorted by position
};

// Count and a pointer to the queue's own storage; {0, null} when empty.
range_array range_queue_to_array(const range_queue& queue);
// The queue becomes a copy of the records, taken as they are (not sorted or
// merged: the sender passes a proper set).
void range_array_to_range_queue(const range_array& array, range_queue* queue);

// False when the ranges do not overlap (touching is not overlapping).
bool byte_range_intersect(const byte_range& a,
                          const byte_range& b,
                          byte_range* out);
// The intersection, or {0, 0} when there is none.
byte_range byte_range_intersect(const byte_range& a, const byte_range& b);
// Empties `out`, then appends what is left of `a` once `b` is removed, in
// ascending order and unmerged.
void byte_range_subtract(const byte_range& a,
                         const byte_range& b,
                         range_queue* out);
// Empties `out`, then appends the pieces byte_range_subtract leaves of each
// range of `queue`, in order (`out` may be `queue`).
void range_list_subtract(const range_queue& queue,
                         const byte_range& b,
                         range_queue* out);
