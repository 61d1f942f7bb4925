// cache_manager: the process-wide table of live data caches, each reachable
// by one or more names and numeric ids (data_cache_key). It indexes caches,
// never makes, closes or deletes one; a cache whose last key is removed
// moves to the released set, which its owner takes and disposes of.
//
//   cache_manager::GetInstance()->add_key(data_cache_key::of_name(gcid), c);
//   data_cache* c = cache_manager::GetInstance()->find_by_name(gcid);
//
// Look-ups scan the entries in insertion order and take the first match; a
// cache stands in at most one entry (adding for a known cache merges keys).
//
// Thread-safety: frame thread only; no lock.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/lan/data_cache.h"

namespace engine {

class data_cache_key {
 public:
  static data_cache_key of_id(uint32_t id);
  static data_cache_key of_name(const std::string& name);

  void add_id(uint32_t id) { ids_.insert(id); }
  void add_name(const std::string& name) { names_.insert(name); }
  void merge(const data_cache_key& other);
  void remove_id(uint32_t id) { ids_.erase(id); }
  void remove_name(const std::string& name) { names_.erase(name); }
  // Removes every id and name of `other`.
  void remove_key(const data_cache_key& other);
  bool has_id(uint32_t id) const { return ids_.count(id) != 0; }
  bool has_name(const std::string& name) const {
    return names_.count(name) != 0;
  }
  bool empty() const { return ids_.empty() && names_.empty(); }
  bool operator==(const data_cache_key& o) const {
    return ids_ == o.ids_ && names_ == o.names_;
  }

 private:
  std::set<uint32_t> ids_;
  std::set<std::string> names_;
};

class cache_manager {
 public:
  static cache_manager* GetInstance();
  // Forgets every entry and the released set (the caches are untouched).
  static void Destroy();

  data_cache* find_by_name(const std::string& name) const;
  data_cache* find_by_id(uint32_t id) const;
  void add_name(const std::string& name, data_cache* cache);
  void add_id(uint32_t id, data_cache* cache);
  void add_key(const data_cache_key& key, data_cache* cache);
  // Remove the part from the first matching entry (remove_key: the first
  // entry whose key equals `key`). Null when nothing matched or when the key
  // became empty (the cache then joins the released set); otherwise the
  // cache, still registered under what is left.
  data_cache* remove_name(const std::string& name);
  data_cache* remove_id(uint32_t id);
  data_cache* remove_key(const data_cache_key& key);
  // Erases the first entry holding `name`; the caller disposes of its cache.
  void erase_name(const std::string& name);
  // `out` is emptied, then gets every registered cache.
  void get_all(std::set<data_cache*>* out) const;
  // `out` gets the released set, which is emptied.
  void take_released(std::set<data_cache*>* out);

 private:
  cache_manager() = default;
  using entry = std::pair<data_cache_key, data_cache*>;
  void add(const data_cache_key& key, data_cache* cache);
  template <class Match, class Strip>
  data_cache* remove(Match match, Strip strip);

  std::vector<entry> entries_;
  std::set<data_cache*> released_;
};

}  // namespace engine
