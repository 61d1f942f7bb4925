// commit_index: the journal's changed entries as the commit scan walks them,
// kept between scans so that a scan costs what changed since the last one and
// what it sends, not every entry that waits.
//
// One node per changed entry (local state 2 or 3: a put; 6: a removal),
// keyed by its journal key, holding only what orders and sorts it: the path,
// the kind and whether it waits for its own content. The rest of the record
// is read when the scan looks at the entry.
//
// Commit order: the removals, the deepest path first (paths of one length in
// key order), then the puts in path order, so that a folder goes before what
// it holds. A file put whose content is not stored yet (not hashed, no
// storage id, or the upload queue has not confirmed it) is kept apart from
// the walk: it can go only after its own journal write or the upload queue's
// report that its content is stored (release()); until then the scan counts
// it as waiting without looking at it. Such a put keeps its key only, in a
// set of keys in one array rather than a node (a first sync holds one per
// file that waits for its upload): its path and node come back with the
// journal write that ends the wait.
//
// Thread-safety: the sync thread, as the dispatcher.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/database/sync_path.h"
#include "engine/upload/content_key_set.h"

namespace engine {

class commit_index {
 public:
  enum class kind : uint8_t { put, removal };
  // The nodes of the walk and of the removals, one allocation each (the key
  // in the node itself). A put waiting for its content has none.
  struct node {
    explicit node(const std::string& k) : key(k) {}
    std::string key;
    std::u16string path;
    uint32_t sent_in = 0;  // the walk that sent it (walk())
    kind what = kind::put;
  };

  // Puts by path, removals deepest first.
  struct path_less {
    using is_transparent = void;
    bool operator()(const node* a, const node* b) const {
      return a->path < b->path;
    }
    bool operator()(const node* a, std::u16string_view b) const {
      return std::u16string_view(a->path) < b;
    }
    bool operator()(std::u16string_view a, const node* b) const {
      return a < std::u16string_view(b->path);
    }
  };
  struct removal_less {
    bool operator()(const node* a, const node* b) const {
      if (a->path.size() != b->path.size())
        return a->path.size() > b->path.size();
      return a->key < b->key;
    }
  };
  using put_set = std::set<node*, path_less>;
  using removal_set = std::set<node*, removal_less>;

  commit_index() = default;
  commit_index(const commit_index&) = delete;
  commit_index& operator=(const commit_index&) = delete;

  // Forgets every node and release; the next scan reads the journal whole.
  void clear();
  // Adds or replaces the entry of `key`: a node, or for a put that waits
  // for its content the key alone.
  void set(const std::string& key,
           std::u16string path,
           kind what,
           bool waits_content);
  void drop(const std::string& key);
  // Moves a put of the walk to the entries kept apart (its node goes, `n`
  // with it; set() brings it back).
  void hold_for_content(node* n);

  // The node of `key`, in the walk or a removal; null for a put kept apart.
  node* find(std::string_view key);
  // The put of exactly `path` in the walk, or null.
  node* find_walked_put(std::u16string_view path);
  // Whether the put of `key` is kept apart, waiting for its content.
  bool waits_for_content(std::string_view key) const {
    return waiting_.contains(key);
  }

  const removal_set& removals() const { return removals_; }
  // The puts the walk looks at: those not waiting for their content.
  const put_set& walked_puts() const { return walked_puts_; }
  size_t waiting_for_content() const { return waiting_.size(); }
  size_t size() const { return nodes_.size() + waiting_.size(); }

  // The upload queue stored the content of `path`: its node is looked at
  // again by the next scan.
  void release(const server_path& path) { released_.push_back(path); }
  std::vector<server_path> take_released();

  // A mark for the walk about to start: a node set `sent_in` to it went
  // out in this walk (a mark comes back after 2^32 walks, when no node
  // holds it any more).
  uint32_t next_walk() { return ++walks_; }

  // The journal generation the nodes stand at; valid() is false until the
  // first whole read and after clear().
  bool valid() const { return valid_; }
  uint64_t generation() const { return generation_; }
  void stand_at(uint64_t generation) {
    generation_ = generation;
    valid_ = true;
  }

 private:
  void unlink(node* n);
  void link(node* n);

  struct key_less {
    using is_transparent = void;
    bool operator()(const node& a, const node& b) const {
      return a.key < b.key;
    }
    bool operator()(const node& a, std::string_view b) const {
      return std::string_view(a.key) < b;
    }
    bool operator()(std::string_view a, const node& b) const {
      return a < std::string_view(b.key);
    }
  };
  // Set elements are read-only to the set's users; only `key` orders the
  // set, so the other fields are changed in place (mutable_node).
  static node* mutable_node(const node& n) { return const_cast<node*>(&n); }

  std::set<node, key_less> nodes_;
  put_set walked_puts_;  // the puts not waiting for their content
  removal_set removals_;
  // The journal keys of the puts kept apart (most of a first sync's keys fit
  // a slot: a few folders deep).
  small_key_set<23> waiting_;
  std::vector<server_path> released_;
  uint32_t walks_ = 0;
  uint64_t generation_ = 0;
  bool valid_ = false;
};

}  // namespace engine
