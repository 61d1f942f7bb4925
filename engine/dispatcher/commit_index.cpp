#include "engine/dispatcher/commit_index.h"

namespace engine {

void commit_index::clear() {
  puts_.clear();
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
  puts_.erase(n);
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
  puts_.insert(n);
  if (n->waits_content)
    ++waiting_content_;
  else
    walked_puts_.insert(n);
}

void commit_index::set(const std::string& key,
                       std::u16string path,
                       kind what,
                       bool waits_content) {
  auto it = nodes_.find(key);
  if (it == nodes_.end()) {
    it = nodes_.emplace(key, node()).first;
    it->second.key = &it->first;
  } else {
    unlink(&it->second);
  }
  node& n = it->second;
  n.path = std::move(path);
  n.what = what;
  n.waits_content = waits_content;
  link(&n);
}

void commit_index::drop(const std::string& key) {
  auto it = nodes_.find(key);
  if (it == nodes_.end())
    return;
  unlink(&it->second);
  nodes_.erase(it);
}

void commit_index::set_waits_content(node* n, bool waits) {
  if (n->what != kind::put || n->waits_content == waits)
    return;
  unlink(n);
  n->waits_content = waits;
  link(n);
}

commit_index::node* commit_index::find(std::string_view key) {
  auto it = nodes_.find(key);
  return it == nodes_.end() ? nullptr : &it->second;
}

commit_index::node* commit_index::find_put(std::u16string_view path) {
  auto it = puts_.find(path);
  return it == puts_.end() ? nullptr : *it;
}

std::vector<server_path> commit_index::take_released() {
  std::vector<server_path> out;
  out.swap(released_);
  return out;
}

}  // namespace engine
