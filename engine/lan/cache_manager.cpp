/*
 * Keeps a list of (key set, cache pointer) entries and a separate set of caches whose last key was
 * removed. Additions are matched by cache pointer, look-ups by a name or id in the key set. The
 * remove_* methods share one template that strips keys and moves an emptied entry's cache to
 * released_, where take_released collects it.
 */
#include "engine/lan/cache_manager.h"

#include <algorithm>

#include "common/base/vexal_assert.h"

namespace engine {

namespace {
cache_manager* s_instance = nullptr;
}  // namespace

data_cache_key data_cache_key::of_id(uint32_t id) {
  data_cache_key k;
  k.add_id(id);
  return k;
}

data_cache_key data_cache_key::of_name(const std::string& name) {
  data_cache_key k;
  k.add_name(name);
  return k;
}

void data_cache_key::merge(const data_cache_key& other) {
  ids_.insert(other.ids_.begin(), other.ids_.end());
  names_.insert(other.names_.begin(), other.names_.end());
}

void data_cache_key::remove_key(const data_cache_key& other) {
  for (uint32_t id : other.ids_)
    ids_.erase(id);
  for (const std::string& n : other.names_)
    names_.erase(n);
}

cache_manager* cache_manager::GetInstance() {
  // Built on first use, and again after Destroy(), so a pointer obtained before Destroy() must not
  // be kept.
  if (!s_instance)
    s_instance = new cache_manager();
  VEXAL_ASSERT(NULL != s_instance);
  return s_instance;
}

void cache_manager::Destroy() {
  delete s_instance;
  s_instance = nullptr;
}

data_cache* cache_manager::find_by_name(const std::string& name) const {
  for (const entry& e : entries_)
    if (e.first.has_name(name))
      return e.second;
  return nullptr;
}

data_cache* cache_manager::find_by_id(uint32_t id) const {
  for (const entry& e : entries_)
    if (e.first.has_id(id))
      return e.second;
  return nullptr;
}

void cache_manager::add(const data_cache_key& key, data_cache* cache) {
  // The match is on the cache, not the key, so two caches may hold the same name. After "x" is
  // added for one cache and then another, both entries exist and find_by_name("x") gives the
  // earlier one.
  for (entry& e : entries_) {
    if (e.second == cache) {
      e.first.merge(key);
      return;
    }
  }
  entries_.emplace_back(key, cache);
}

void cache_manager::add_name(const std::string& name, data_cache* cache) {
  add(data_cache_key::of_name(name), cache);
}

void cache_manager::add_id(uint32_t id, data_cache* cache) {
  add(data_cache_key::of_id(id), cache);
}

void cache_manager::add_key(const data_cache_key& key, data_cache* cache) {
  add(key, cache);
}

template <class Match, class Strip>
data_cache* cache_manager::remove(Match match, Strip strip) {
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const entry& e) { return match(e.first); });
  if (it == entries_.end())
    return nullptr;
  // With names {a, b}, removing a returns the cache; removing b then empties the key, releases the
  // cache and returns null.
  strip(&it->first);
  if (!it->first.empty())
    return it->second;
  // Must come before the erase, which invalidates the iterator.
  released_.insert(it->second);
  entries_.erase(it);
  return nullptr;
}

data_cache* cache_manager::remove_name(const std::string& name) {
  return remove([&](const data_cache_key& k) { return k.has_name(name); },
                [&](data_cache_key* k) { k->remove_name(name); });
}

data_cache* cache_manager::remove_id(uint32_t id) {
  return remove([&](const data_cache_key& k) { return k.has_id(id); },
                [&](data_cache_key* k) { k->remove_id(id); });
}

data_cache* cache_manager::remove_key(const data_cache_key& key) {
  // An equal key is stripped completely, so this returns null whether or not an entry matched; the
  // released set tells the two apart.
  return remove([&](const data_cache_key& k) { return k == key; },
                [&](data_cache_key* k) { k->remove_key(key); });
}

void cache_manager::erase_name(const std::string& name) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const entry& e) {
    return e.first.has_name(name);
  });
  if (it != entries_.end())
    entries_.erase(it);
}

void cache_manager::get_all(std::set<data_cache*>* data_caches) const {
  VEXAL_ASSERT(NULL != data_caches);
  data_caches->clear();
  for (const entry& e : entries_)
    data_caches->insert(e.second);
}

void cache_manager::take_released(std::set<data_cache*>* data_caches) {
  VEXAL_ASSERT(NULL != data_caches);
  // Unlike get_all, this adds to whatever the set already holds.
  data_caches->insert(released_.begin(), released_.end());
  released_.clear();
}

}  // namespace engine
