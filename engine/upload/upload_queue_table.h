// upload_queue_table: the upload dispatcher's keyed table of records that
// answers the one question the dispatcher's logic is built on: the N best
// records whose state lies in a set of states.
//
//   upload_queue table;
//   table.insert(record);              // keyed by record->path_key
//   std::vector<upload_file_record*> best;
//   table.select(upload_file_record::UP_READY, 1, &best);
//
// Keyed as the download queue's hash_list is (same hash: the key's bytes as
// signed 8-bit numbers, h = byte + 131 * h, top bit dropped; 10001 buckets
// to start with), with the service order: a record with the priority flag
// before one without, then the smaller size (unsigned 64-bit). Records equal
// in both come out in the order they were queued. A first sync queues a
// record per file, so the buckets grow (twice as many, plus one) whenever
// the records pass twice their number: a lookup walks a chain of about two
// records at any size, not one that grows with the folder.
//
// A first sync holds a record per waiting file, so the table keeps no entry
// of its own: a record is keyed by its own path key and chained in its
// bucket through a link in its state (record_state), and each state's order
// holds the record's pointer with its order fields (24 bytes), in sorted
// chunks of up to 128 entries (chunked_order.h) rather than a tree node
// apiece.
//
// The dispatcher asks for the best record of some states after every answer
// from the storage service, with tens of thousands of records queued: beside
// the keyed chains the table keeps each state's records in service order,
// and each record tells the table when its state changes (record_state). A
// record's size and priority are read when it is queued and again at each
// change of its state.
//
// The table never owns its records: the dispatcher destroys a record after
// erasing it, and a record's path key does not change while it is queued.
//
// Thread-safety: none; the dispatcher's tables live on the sync thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/download/hash_list.h"
#include "engine/upload/chunked_order.h"
#include "engine/upload/small_bytes.h"
#include "engine/upload/upload_file_record.h"

namespace engine {

class upload_queue_table : public record_state_watcher {
 public:
  upload_queue_table() : buckets_(kHashListBuckets, nullptr) {}
  upload_queue_table(const upload_queue_table&) = delete;
  upload_queue_table& operator=(const upload_queue_table&) = delete;
  ~upload_queue_table() { clear(); }

  // Queues `record` under its path key. A record queued under an equal key
  // leaves the table (it is not destroyed) and the new one takes its place
  // in the order. From here on the record reports its state changes to the
  // table; it must stay alive until it is erased or the table cleared.
  void insert(upload_file_record* record);
  bool find(std::string_view key, upload_file_record** value) const {
    upload_file_record* r = find_record(key);
    if (r && value)
      *value = r;
    return r != nullptr;
  }
  bool contains(std::string_view key) const {
    return find_record(key) != nullptr;
  }
  // Takes the record of `key` out of the table (it is not destroyed); false
  // when absent.
  bool erase(std::string_view key);
  uint32_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // Whether some record's state shares a bit with `mask`.
  bool any_in(uint32_t mask) const;
  // How many records are in the states of `mask`.
  uint32_t count_in(uint32_t mask) const;
  // Replaces *out with the `n` best records whose state shares a bit with
  // `mask`, best first; n = 0 means all of them.
  void select(uint32_t mask,
              int64_t n,
              std::vector<upload_file_record*>* out) const;
  // The best record in `first` or, when none is there, the best in `then`
  // (null when neither has one).
  upload_file_record* best_of(uint32_t first, uint32_t then) const;
  // Forgets every record; the records stay as they are (and stop reporting).
  void clear();

  // Calls f(record) for every record, in no given order; f must not change
  // the table.
  template <typename F>
  void for_each(F&& f) const {
    for (upload_file_record* r : buckets_) {
      for (; r; r = r->state.chained_)
        f(r);
    }
  }

 private:
  // One entry of a state's order: the service order's fields as the
  // record's state kept them when the record was ordered (record_state's
  // placed fields), so that comparing two entries reads neither record.
  // `rank` is the queue place, its top bit set for a record without the
  // priority flag: the priority flag first, then the smaller size, then
  // the earlier queued.
  struct order_entry {
    uint64_t rank;
    uint64_t size;
    upload_file_record* record;
  };
  struct service_order {
    bool operator()(const order_entry& a, const order_entry& b) const {
      if ((a.rank ^ b.rank) >> 63)
        return a.rank < b.rank;
      if (a.size != b.size)
        return a.size < b.size;
      return a.rank < b.rank;
    }
  };
  static order_entry entry_of(upload_file_record* record) {
    const record_state& s = record->state;
    return {(s.placed_priority_ ? 0 : uint64_t{1} << 63) |
                (s.place_ & ~(uint64_t{1} << 63)),
            s.placed_size_, record};
  }
  // A state's records in service order, in sorted chunks: a first sync
  // queues a record per file in the order of their paths, each one landing
  // at a place of the order its size picks.
  using ordered = chunked_order<order_entry, service_order>;
  static constexpr int kStates = 32;  // one ordered set per state bit

  void state_changed(upload_file_record* record, uint32_t before) override;
  void place(upload_file_record* record, uint64_t place);
  void unplace(upload_file_record* record);
  void order(upload_file_record* record, uint32_t state);
  void unorder(upload_file_record* record, uint32_t state);

  upload_file_record* find_record(std::string_view key) const;
  upload_file_record*& bucket_of(std::string_view key) {
    return buckets_[hash_list_hash(key) % buckets_.size()];
  }
  // More buckets once the records pass twice their number.
  void grow_if_full();
  // The link that points at the record of `key` (a bucket's head or the
  // chain link of the record before it), null when absent.
  upload_file_record** link_to(std::string_view key);

  std::vector<upload_file_record*> buckets_;  // chains' heads
  uint32_t count_ = 0;
  ordered by_state_[kStates];
  uint64_t next_place_ = 0;
};

}  // namespace engine
