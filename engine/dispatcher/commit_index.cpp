/*
 * Keeps a key in at most one place, as a node or as a bare waiting key. The two ordered sets hold
 * pointers into nodes_ and sort by the node's own fields, so a node is unlinked before those
 * change or it is erased. Releases just queue up until taken.
 */
#include "engine/dispatcher/commit_index.h"

namespace engine {

void commit_index::clear() {
  walked_puts_.clear();
  removals_.clear();
  nodes_.clear();
  waiting_.clear();
  released_.clear();
  valid_ = false;
}

void commit_index::unlink(node* n) {
  if (n->what == kind::removal)
    removals_.erase(n);
  else
    walked_puts_.erase(n);
}

void commit_index::link(node* n) {
  if (n->what == kind::removal)
    removals_.insert(n);
  else
    walked_puts_.insert(n);
}

void commit_index::set(const std::string& key,
                       std::u16string path,
                       kind what,
                       bool waits_content) {
  auto it = nodes_.find(key);
  if (what == kind::put && waits_content) {
    // Found by its key while it waits.
    if (it != nodes_.end()) {
      unlink(mutable_node(*it));
      nodes_.erase(it);
    }
    waiting_.insert(key);
    return;
  }
  // A removal comes here even with waits_content true, and its key stops waiting.
  waiting_.erase(key);
  if (it == nodes_.end())
    it = nodes_.emplace(key).first;
  else
    unlink(mutable_node(*it));
  node& n = *mutable_node(*it);
  n.path = std::move(path);
  n.what = what;
  link(&n);
}

void commit_index::drop(const std::string& key) {
  // A waiting key has no node, so nothing is left to unlink.
  if (waiting_.erase(key))
    return;
  auto it = nodes_.find(key);
  if (it == nodes_.end())
    return;
  unlink(mutable_node(*it));
  nodes_.erase(it);
}

void commit_index::hold_for_content(node* n) {
  if (n->what != kind::put)
    return;
  unlink(n);
  // The key is read before the erase below destroys n.
  waiting_.insert(n->key);
  nodes_.erase(nodes_.find(std::string_view(n->key)));
}

commit_index::node* commit_index::find(std::string_view key) {
  auto it = nodes_.find(key);
  return it == nodes_.end() ? nullptr : mutable_node(*it);
}

commit_index::node* commit_index::find_walked_put(std::u16string_view path) {
  auto it = walked_puts_.find(path);
  return it == walked_puts_.end() ? nullptr : *it;
}

std::vector<server_path> commit_index::take_released() {
  std::vector<server_path> out;
  // The swap leaves released_ empty, so each release is handed out once.
  out.swap(released_);
  return out;
}

}  // namespace engine
