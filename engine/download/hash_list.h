// hash_list: the keyed queue behind the download queues (the upload queue
// keys its records by the same rule). A hash table keyed by byte strings
// that also remembers the order in which keys were first put, and that hands
// out the best k of the values matching a bit mask without sorting them all.
//
//   hash_list<dl_file_item*> queue;
//   queue.put(item->path_hash, item);
//   std::vector<dl_file_item*> next;
//   queue.select_top(&next, 2, dl_file_item::READY, hash_list_word::state,
//                    hash_list_order::size);
//
// Layout. 10001 buckets, each a list of node pointers, and one doubly linked
// list through every node in the order of first insertion. A key's bucket is
// its hash modulo 10001; the hash runs over the key's bytes taken as signed
// 8-bit numbers (h = h * 131 + byte, 32-bit wrap-around) and drops its top
// bit. Keys are raw digests, so bytes of 0x80 and above count as negative:
// stored tables are laid out by this rule, so it is fixed to the bit.
//
// Selection. The matching nodes are gathered in insertion order into a
// scratch array that is made into a binary heap whose node n has the children
// 2n and 2n + 1 (node 0 has node 1 as its only other child); the top is taken
// min(k, matches) times. Values that compare equal come out in heap order,
// which is no particular order.
//
// Values are never owned: removing a key or clearing leaves the pointed-to
// records alone. What the container reads of a value (state and flags words,
// the preference for the size order, the size, the failure count) comes from
// `Traits`, which the value type's header specialises.
//
// Thread-safety: none; each queue belongs to one thread (the download queue
// to the sync thread, the running transfers to the frame thread).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace engine {

// The word a selection tests against its mask.
enum class hash_list_word { state, flags };
// What "better" means in a selection. size: a preferred value first (one
// with an alternative destination, or a priority record), then the smaller
// size. failure: the smaller failure count first.
enum class hash_list_order { size, failure };

// Specialised for each value type:
//   static uint32_t state(V), flags(V), failures(V);
//   static bool preferred(V);
//   static uint64_t size(V);
template <class V>
struct hash_list_traits;

inline constexpr uint32_t kHashListBuckets = 10001;

// The key hash: bytes as signed 8-bit numbers, h * 131 + byte with 32-bit
// wrap-around from 0, top bit cleared.
uint32_t hash_list_hash(std::string_view key);

// `Key` holds a node's copy of its key: std::string, or any type made from
// and compared with a std::string_view (the upload queue keeps its 16- and
// 20-byte keys in the node itself).
template <class V, class Traits = hash_list_traits<V>, class Key = std::string>
class hash_list {
 public:
  struct node {
    Key key;
    V value;
    node* next = nullptr;
    node* prev = nullptr;
  };

  hash_list() : buckets_(kHashListBuckets) {}
  hash_list(const hash_list&) = delete;
  hash_list& operator=(const hash_list&) = delete;
  ~hash_list() { clear(); }

  static uint32_t hash(std::string_view key) { return hash_list_hash(key); }
  static uint32_t bucket_of(std::string_view key) {
    return hash(key) % kHashListBuckets;
  }

  // A present key gets the new value and keeps its place in the order; a new
  // key goes to the tail.
  void put(std::string_view key, V value) {
    std::vector<node*>& bucket = buckets_[bucket_of(key)];
    for (node* n : bucket) {
      if (n->key == key) {
        n->value = std::move(value);
        return;
      }
    }
    node* n = new node{Key(key), std::move(value), nullptr, tail_};
    if (tail_)
      tail_->next = n;
    else
      head_ = n;
    tail_ = n;
    bucket.push_back(n);
    ++count_;
  }

  // True and the value when the key is present; *out untouched otherwise.
  bool find(std::string_view key, V* out) const {
    const node* n = find_node(key);
    if (!n)
      return false;
    if (out)
      *out = n->value;
    return true;
  }

  bool contains(std::string_view key) const {
    return count_ != 0 && find_node(key) != nullptr;
  }

  // False when the key is absent.
  bool remove(std::string_view key) {
    node* n = find_node(key);
    if (!n)
      return false;
    remove_and_next(n);
    return true;
  }

  // Removes a node met while walking the ordered list (from head() through
  // node::next) and answers the node that followed it, null at the tail.
  node* remove_and_next(node* n) {
    node* next = n->next;
    std::vector<node*>& bucket = buckets_[bucket_of(n->key)];
    for (auto it = bucket.begin(); it != bucket.end(); ++it) {
      if (*it == n) {
        bucket.erase(it);
        break;
      }
    }
    unlink(n);
    delete n;
    --count_;
    return next;
  }

  uint32_t count() const { return count_; }
  bool empty() const { return count_ == 0; }

  // The first node in insertion order (null when empty); walk on with
  // node::next.
  node* head() const { return head_; }
  node* tail() const { return tail_; }

  // Whether some value's state word shares a bit with `mask`.
  bool any_state(uint32_t mask) const {
    for (const node* n = head_; n; n = n->next) {
      if (Traits::state(n->value) & mask)
        return true;
    }
    return false;
  }

  // Appends to *out, best first, the best `k` values whose chosen word
  // shares a bit with `mask` (all of them when fewer match). Nothing for a
  // k below 1 or an empty container.
  void select_top(std::vector<V>* out,
                  int64_t k,
                  uint32_t mask,
                  hash_list_word which,
                  hash_list_order order) const {
    if (k < 1 || count_ == 0)
      return;
    std::vector<const node*> heap;
    for (const node* n = head_; n; n = n->next) {
      const uint32_t word = which == hash_list_word::state
                                ? Traits::state(n->value)
                                : Traits::flags(n->value);
      if (word & mask)
        heap.push_back(n);
    }
    if (heap.empty())
      return;
    const auto better = [order](const node* a, const node* b) {
      return is_better(a->value, b->value, order);
    };
    size_t m = heap.size();
    for (size_t n = m / 2 + 1; n-- > 0;)
      sift_down(&heap, m, n, better);
    const uint64_t take = std::min<uint64_t>(m, static_cast<uint64_t>(k));
    for (uint64_t i = 0; i < take; ++i) {
      out->push_back(heap[0]->value);
      heap[0] = heap[m - 1];
      --m;
      sift_down(&heap, m, 0, better);
    }
  }

  // Empties every bucket and frees every node; values untouched.
  void clear() {
    node* n = head_;
    while (n) {
      node* next = n->next;
      delete n;
      n = next;
    }
    head_ = tail_ = nullptr;
    for (std::vector<node*>& bucket : buckets_)
      bucket.clear();
    count_ = 0;
  }

 private:
  static bool is_better(const V& a, const V& b, hash_list_order order) {
    if (order == hash_list_order::failure)
      return Traits::failures(a) < Traits::failures(b);
    const bool pa = Traits::preferred(a);
    const bool pb = Traits::preferred(b);
    if (pa != pb)
      return pa;
    return Traits::size(a) < Traits::size(b);
  }

  // Children of position n are 2n and 2n + 1; the node moves down while a
  // child is strictly better.
  template <class Better>
  static void sift_down(std::vector<const node*>* heap,
                        size_t m,
                        size_t n,
                        const Better& better) {
    std::vector<const node*>& h = *heap;
    while (true) {
      size_t best = n;
      const size_t left = 2 * n;
      const size_t right = 2 * n + 1;
      if (left < m && better(h[left], h[best]))
        best = left;
      if (right < m && better(h[right], h[best]))
        best = right;
      if (best == n)
        return;
      std::swap(h[n], h[best]);
      n = best;
    }
  }

  node* find_node(std::string_view key) const {
    for (node* n : buckets_[bucket_of(key)]) {
      if (n->key == key)
        return n;
    }
    return nullptr;
  }

  void unlink(node* n) {
    if (n->prev)
      n->prev->next = n->next;
    else
      head_ = n->next;
    if (n->next)
      n->next->prev = n->prev;
    else
      tail_ = n->prev;
  }

  std::vector<std::vector<node*>> buckets_;
  uint32_t count_ = 0;
  node* head_ = nullptr;
  node* tail_ = nullptr;
};

}  // namespace engine
