#include "engine/upload/upload_queue_table.h"

#include <algorithm>

namespace engine {

namespace {

// The service order: a priority record first, then the smaller size.
bool serves_before(const upload_file_record* a, const upload_file_record* b) {
  if (a->priority != b->priority)
    return a->priority;
  return a->size < b->size;
}

}  // namespace

// The dispatcher asks for the best one or few records of a queue that can
// hold tens of thousands, several times per step. Gathering every match and
// making a heap of them cost more than the step's own work, so the walk
// keeps only the `n` best seen so far: a bounded heap whose top is the worst
// of them. Records equal in the service order come out in queue order.
void upload_queue_table::select(uint32_t mask,
                                int64_t n,
                                std::vector<upload_file_record*>* out) const {
  out->clear();
  if (n < 0 || table_.empty())
    return;
  const size_t most = n == 0 ? table_.count()
                             : static_cast<size_t>(std::min<int64_t>(
                                   n, static_cast<int64_t>(table_.count())));
  if (most == 1) {
    upload_file_record* best = nullptr;
    for (const node* at = table_.head(); at; at = at->next) {
      if ((at->value->state & mask) &&
          (!best || serves_before(at->value, best)))
        best = at->value;
    }
    if (best)
      out->push_back(best);
    return;
  }
  struct kept {
    upload_file_record* record;
    size_t place;  // in queue order, to keep equal records in that order
  };
  const auto before = [](const kept& a, const kept& b) {
    if (serves_before(a.record, b.record))
      return true;
    if (serves_before(b.record, a.record))
      return false;
    return a.place < b.place;
  };
  std::vector<kept> heap;
  size_t place = 0;
  for (const node* at = table_.head(); at; at = at->next, ++place) {
    upload_file_record* r = at->value;
    if (!(r->state & mask))
      continue;
    const kept k{r, place};
    if (heap.size() < most) {
      heap.push_back(k);
      std::push_heap(heap.begin(), heap.end(), before);
    } else if (before(k, heap.front())) {
      std::pop_heap(heap.begin(), heap.end(), before);
      heap.back() = k;
      std::push_heap(heap.begin(), heap.end(), before);
    }
  }
  std::sort_heap(heap.begin(), heap.end(), before);
  out->reserve(heap.size());
  for (const kept& k : heap)
    out->push_back(k.record);
}

upload_file_record* upload_queue_table::best_of(uint32_t first,
                                                uint32_t then) const {
  upload_file_record* best_first = nullptr;
  upload_file_record* best_then = nullptr;
  for (const node* at = table_.head(); at; at = at->next) {
    upload_file_record* r = at->value;
    if (r->state & first) {
      if (!best_first || serves_before(r, best_first))
        best_first = r;
    } else if ((r->state & then) && !best_first &&
               (!best_then || serves_before(r, best_then))) {
      best_then = r;
    }
  }
  return best_first ? best_first : best_then;
}

}  // namespace engine
