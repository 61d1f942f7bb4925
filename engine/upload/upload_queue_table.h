// upload_queue_table: the upload dispatcher's keyed table of records, in
// insertion order, that answers the one question the dispatcher's logic is
// built on: the N best records whose state lies in a set of states.
//
//   upload_queue_table queue;
//   queue.insert(record->path_key, record);
//   std::vector<upload_file_record*> best;
//   queue.select(upload_file_record::UP_READY, 1, &best);
//
// It is the download queue's hash_list (same bucket rule: 10001 buckets, the
// key's bytes as signed 8-bit numbers, h = byte + 131 * h, top bit dropped)
// over record pointers, with the service order: a record with the priority
// flag before one without, then the smaller size (unsigned 64-bit). Records
// equal in both come out in the order they were queued.
//
// The dispatcher asks for the best record of some states after every answer
// from the storage service, with tens of thousands of records queued: beside
// the keyed list the table keeps each state's records in service order, and
// each record tells the table when its state changes (record_state). A
// record's size and priority are read when it is queued and again at each
// change of its state.
//
// The table never owns its values: the dispatcher destroys a record after
// erasing its key.
//
// Thread-safety: none; the dispatcher's tables live on the sync thread.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/download/hash_list.h"
#include "engine/upload/small_bytes.h"
#include "engine/upload/upload_file_record.h"

namespace engine {

template <>
struct hash_list_traits<upload_file_record*> {
  static uint32_t state(const upload_file_record* v) { return v->state; }
  static uint32_t flags(const upload_file_record*) { return 0; }
  static uint32_t failures(const upload_file_record* v) {
    return v->failure_count;
  }
  static bool preferred(const upload_file_record* v) { return v->priority; }
  static uint64_t size(const upload_file_record* v) { return v->size; }
};

class upload_queue_table : public record_state_watcher {
 public:
  // The keys (path keys of 16 bytes, gcids of 20) stay in the nodes.
  using table = hash_list<upload_file_record*,
                          hash_list_traits<upload_file_record*>,
                          small_bytes<20>>;
  using node = table::node;

  upload_queue_table() = default;
  upload_queue_table(const upload_queue_table&) = delete;
  upload_queue_table& operator=(const upload_queue_table&) = delete;
  ~upload_queue_table() { clear(); }

  // An equal key gets the new value and keeps its place in the order; a new
  // key is appended. From here on the record reports its state changes to
  // the table; it must stay alive until it is erased or the table cleared.
  void insert(std::string_view key, upload_file_record* value);
  bool find(std::string_view key, upload_file_record** value) const {
    return table_.find(key, value);
  }
  bool contains(std::string_view key) const { return table_.contains(key); }
  // Unlinks and destroys the entry (not the value); false when absent.
  bool erase(std::string_view key);
  uint32_t size() const { return table_.count(); }
  bool empty() const { return table_.empty(); }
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
  // Forgets every entry; the records stay as they are (and stop reporting).
  void clear();

  // The first entry in insertion order (walk on with node::next), so that the
  // dispatcher can go through its records without touching the buckets.
  node* head() const { return table_.head(); }

 private:
  // The service order of one state: the priority flag first, then the
  // smaller size, then the earlier queued, as the record's state kept them
  // when the record was ordered (record_state's placed fields), so that an
  // entry of the ordered sets is the record's pointer alone.
  struct service_order {
    bool operator()(const upload_file_record* a,
                    const upload_file_record* b) const {
      const record_state& x = a->state;
      const record_state& y = b->state;
      if (x.placed_priority_ != y.placed_priority_)
        return x.placed_priority_;
      if (x.placed_size_ != y.placed_size_)
        return x.placed_size_ < y.placed_size_;
      return x.place_ < y.place_;
    }
  };
  using ordered = std::set<upload_file_record*, service_order>;
  static constexpr int kStates = 32;  // one ordered set per state bit

  void state_changed(upload_file_record* record, uint32_t before) override;
  void place(upload_file_record* record, uint64_t place);
  void unplace(upload_file_record* record);
  void order(upload_file_record* record, uint32_t state);
  void unorder(upload_file_record* record, uint32_t state);

  table table_;
  ordered by_state_[kStates];
  uint64_t next_place_ = 0;
};

}  // namespace engine
