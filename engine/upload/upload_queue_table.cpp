/*
 * Keeps each record in two structures at once: a hash chain by path key and a sorted set per state
 * bit. Inserting and erasing update both, while a state change, reported through the watcher
 * pointer that place() sets, moves the record between sets only. The values a record was sorted by
 * are kept in its state, so that its set entry can be rebuilt later to find and remove it.
 */
#include "engine/upload/upload_queue_table.h"

#include <algorithm>

namespace engine {

upload_file_record* upload_queue_table::find_record(
    std::string_view key) const {
  if (count_ == 0)
    return nullptr;
  upload_file_record* r = buckets_[hash_list_hash(key) % buckets_.size()];
  while (r && r->path_key.view() != key)
    r = r->state.chained_;
  return r;
}

// Returns the address of the pointer to the record, so that the caller unlinks it with one
// assignment, be it the bucket's head or further down.
upload_file_record** upload_queue_table::link_to(std::string_view key) {
  upload_file_record** link = &bucket_of(key);
  while (*link && (*link)->path_key.view() != key)
    link = &(*link)->state.chained_;
  return *link ? link : nullptr;
}

void upload_queue_table::insert(upload_file_record* record) {
  uint64_t at = next_place_++;
  const std::string_view key = record->path_key.view();
  if (upload_file_record** link = link_to(key)) {
    upload_file_record* old = *link;
    if (old == record)
      return;
    // The newcomer inherits the old place: with places 0, 1 and 2 taken, a repeat of the key at 1
    // gets 1 again, and 3 stays unused.
    at = old->state.place_;
    *link = old->state.chained_;
    old->state.chained_ = nullptr;
    --count_;
    unplace(old);
  }
  // Growth must come before the bucket is looked up: it replaces the bucket vector, into which
  // `head` refers.
  grow_if_full();
  upload_file_record*& head = bucket_of(key);
  record->state.chained_ = head;
  head = record;
  ++count_;
  place(record, at);
}

// With 10001 buckets the first growth comes once 20002 records are chained, and makes 20003
// buckets.
void upload_queue_table::grow_if_full() {
  if (count_ < 2 * buckets_.size())
    return;
  std::vector<upload_file_record*> old(2 * buckets_.size() + 1, nullptr);
  old.swap(buckets_);
  for (upload_file_record* r : old) {
    while (r) {
      upload_file_record* next = r->state.chained_;
      upload_file_record*& head = bucket_of(r->path_key.view());
      r->state.chained_ = head;
      head = r;
      r = next;
    }
  }
}

bool upload_queue_table::erase(std::string_view key) {
  upload_file_record** link = link_to(key);
  if (!link)
    return false;
  upload_file_record* record = *link;
  *link = record->state.chained_;
  record->state.chained_ = nullptr;
  --count_;
  unplace(record);
  return true;
}

void upload_queue_table::clear() {
  for (ordered& records : by_state_)
    records.clear();
  for (upload_file_record*& head : buckets_) {
    while (upload_file_record* r = head) {
      head = r->state.chained_;
      r->state.chained_ = nullptr;
      // Without a watcher, a later state change no longer calls this table, which may be gone by
      // then.
      r->state.watcher_ = nullptr;
      r->state.owner_ = nullptr;
    }
  }
  count_ = 0;
}

bool upload_queue_table::any_in(uint32_t mask) const {
  for (int bit = 0; bit < kStates; ++bit) {
    if ((mask >> bit & 1) && !by_state_[bit].empty())
      return true;
  }
  return false;
}

uint32_t upload_queue_table::count_in(uint32_t mask) const {
  size_t n = 0;
  for (int bit = 0; bit < kStates; ++bit) {
    if (mask >> bit & 1)
      n += by_state_[bit].size();
  }
  return static_cast<uint32_t>(n);
}

// The states' own orders merged: each step takes the best first record left
// among the chosen states.
void upload_queue_table::select(uint32_t mask,
                                int64_t n,
                                std::vector<upload_file_record*>* out) const {
  out->clear();
  if (n < 0)
    return;
  struct cursor {
    ordered::const_iterator at, end;
  };
  std::vector<cursor> cursors;
  for (int bit = 0; bit < kStates; ++bit) {
    if ((mask >> bit & 1) && !by_state_[bit].empty())
      cursors.push_back({by_state_[bit].begin(), by_state_[bit].end()});
  }
  const size_t most = n == 0 ? SIZE_MAX : static_cast<size_t>(n);
  // With sizes 10 and 40 in UP_READY and 20 in UP_NEW, none with priority, the steps take 10, 20,
  // 40.
  while (out->size() < most) {
    cursor* best = nullptr;
    for (cursor& c : cursors) {
      if (c.at != c.end && (!best || service_order()(*c.at, *best->at)))
        best = &c;
    }
    if (!best)
      break;
    // A record in two of the states (never made so by the dispatcher) comes
    // out once: its two entries are equal and so follow each other.
    if (out->empty() || out->back() != best->at->record)
      out->push_back(best->at->record);
    ++best->at;
  }
}

// `then` is asked only when `first` has no record, so a record without priority in `first` beats a
// priority one in `then`.
upload_file_record* upload_queue_table::best_of(uint32_t first,
                                                uint32_t then) const {
  std::vector<upload_file_record*> best;
  select(first, 1, &best);
  if (best.empty())
    select(then, 1, &best);
  return best.empty() ? nullptr : best.front();
}

void upload_queue_table::state_changed(upload_file_record* record,
                                       uint32_t before) {
  // The old entry must go first: order() overwrites the placed size and priority from which
  // unorder() rebuilds it. The record already holds its new state here, hence `before`.
  unorder(record, before);
  order(record, record->state);
}

void upload_queue_table::place(upload_file_record* record, uint64_t at) {
  record_state& s = record->state;
  s.watcher_ = this;
  s.owner_ = record;
  s.place_ = at;
  order(record, s);
}

void upload_queue_table::unplace(upload_file_record* record) {
  unorder(record, record->state);
  record->state.watcher_ = nullptr;
  record->state.owner_ = nullptr;
}

void upload_queue_table::order(upload_file_record* record, uint32_t state) {
  record_state& s = record->state;
  s.placed_size_ = record->size;
  s.placed_priority_ = record->priority;
  const order_entry entry = entry_of(record);
  for (int bit = 0; bit < kStates; ++bit) {
    if (state >> bit & 1)
      by_state_[bit].insert(entry);
  }
}

void upload_queue_table::unorder(upload_file_record* record, uint32_t state) {
  const order_entry entry = entry_of(record);
  for (int bit = 0; bit < kStates; ++bit) {
    if (state >> bit & 1)
      by_state_[bit].erase(entry);
  }
}

}  // namespace engine
