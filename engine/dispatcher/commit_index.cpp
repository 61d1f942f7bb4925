#include "engine/dispatcher/commit_index.h"

namespace engine {

void commit_index::clear() {
  walked_puts_.clear();
  removals_.clear();
  nodes_.clear();
  released_.clear();
  waiting_content_ = 0;
  valid_ = false;
}

void commit_index::unlink(node* n) {
  if (n->what == kind::removal) {
    removals_.erase(n);
    return;
  }
  if (n->waits_content)
    --waiting_content_;
  else
    walked_puts_.erase(n);
}

void commit_index::link(node* n) {
  if (n->what == kind::removal) {
    n->waits_content = false;
    removals_.insert(n);
    return;
  }
  if (n->waits_content) {
    ++waiting_content_;
    std::u16string().swap(n->path);  // found by key while it waits
  } else {
    walked_puts_.insert(n);
  }
}

void commit_index::set(const std::string& key,
                       std::u16string path,
                       kind what,
                       bool waits_content) {
  auto it = nodes_.find(key);
  if (it == nodes_.end())
    it = nodes_.emplace(key).first;
  else
    unlink(mutable_node(*it));
  node& n = *mutable_node(*it);
  n.path = std::move(path);
  n.what = what;
  n.waits_content = waits_content;
  link(&n);
}

void commit_index::drop(const std::string& key) {
  auto it = nodes_.find(key);
  if (it == nodes_.end())
    return;
  unlink(mutable_node(*it));
  nodes_.erase(it);
}

void commit_index::hold_for_content(node* n) {
  if (n->what != kind::put || n->waits_content)
    return;
  unlink(n);
  n->waits_content = true;
  link(n);
}

commit_index::node* commit_index::find(std::string_view key) {
  auto it = nodes_.find(key);
  return it == nodes_.end() ? nullptr : mutable_node(*it);
}

commit_index::node* commit_index::find_put(std::u16string_view path,
                                           std::string_view key) {
  auto it = walked_puts_.find(path);
  if (it != walked_puts_.end())
    return *it;
  node* n = find(key);
  return n && n->what == kind::put && n->waits_content ? n : nullptr;
}

std::vector<server_path> commit_index::take_released() {
  std::vector<server_path> out;
  out.swap(released_);
  return out;
}

}  // namespace engine
