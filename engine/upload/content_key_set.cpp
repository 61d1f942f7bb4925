#include "engine/upload/content_key_set.h"

#include <functional>
#include <utility>

namespace engine {

namespace {

constexpr size_t kFirstCapacity = 16;

}  // namespace

template <size_t N>
size_t small_key_set<N>::home(std::string_view key) const {
  return std::hash<std::string_view>()(key) % slots_.size();
}

template <size_t N>
size_t small_key_set<N>::probe(std::string_view key) const {
  size_t i = home(key);
  while (slots_[i].used && slots_[i].key.view() != key)
    i = i + 1 == slots_.size() ? 0 : i + 1;
  return i;
}

template <size_t N>
bool small_key_set<N>::contains(std::string_view key) const {
  return count_ != 0 && slots_[probe(key)].used;
}

template <size_t N>
bool small_key_set<N>::insert(std::string_view key) {
  // At most four fifths full, so that a probe ends soon on a free slot.
  if ((count_ + 1) * 5 > slots_.size() * 4)
    grow();
  slot& s = slots_[probe(key)];
  if (s.used)
    return false;
  s.key = key;
  s.used = true;
  ++count_;
  return true;
}

template <size_t N>
bool small_key_set<N>::erase(std::string_view key) {
  if (count_ == 0)
    return false;
  size_t hole = probe(key);
  if (!slots_[hole].used)
    return false;
  // Each key after the hole, up to the next free slot, moves into the hole
  // when its probe passes the hole on its way from its home slot: every key
  // stays reachable from its home without a mark left behind.
  const size_t n = slots_.size();
  for (size_t j = hole + 1 == n ? 0 : hole + 1; slots_[j].used;
       j = j + 1 == n ? 0 : j + 1) {
    const size_t h = home(slots_[j].key.view());
    // Whether h lies cyclically in (hole, j]: then the key stays.
    const bool stays = hole < j ? (hole < h && h <= j) : (hole < h || h <= j);
    if (stays)
      continue;
    slots_[hole].key = std::move(slots_[j].key);
    hole = j;
  }
  slots_[hole].key = small_bytes<N>();
  slots_[hole].used = false;
  --count_;
  return true;
}

template <size_t N>
void small_key_set<N>::clear() {
  std::vector<slot>().swap(slots_);
  count_ = 0;
}

template <size_t N>
void small_key_set<N>::grow() {
  std::vector<slot> old;
  old.swap(slots_);
  slots_.resize(old.empty() ? kFirstCapacity : old.size() + old.size() / 2);
  for (slot& s : old) {
    if (!s.used)
      continue;
    slot& to = slots_[probe(s.key.view())];
    to.key = std::move(s.key);
    to.used = true;
  }
}

template class small_key_set<20>;
// The journal keys the commit scan keeps for the puts that wait for their
// content (commit_index.h): most of them fit a slot.
template class small_key_set<23>;

}  // namespace engine
