#include "engine/dispatcher/own_commits.h"

#include <functional>

#include "common/utils/hex_convert.h"

namespace engine {

namespace {

// 40 hex digits as their 20 bytes; anything else as it is.
std::string raw_content_id(std::string_view id) {
  if (id.size() != 40)
    return std::string(id);
  std::string out(20, '\0');
  if (!hex_to_bytes_checked(reinterpret_cast<uint8_t*>(out.data()), out.size(),
                            std::string(id)))
    return std::string(id);
  return out;
}

uint64_t path_digest(std::u16string_view path) {
  return std::hash<std::u16string_view>{}(path);
}

// FNV-1a over what was committed: independent of the path's digest, so an
// entry matches only when both do.
uint64_t commit_digest(std::u16string_view path,
                       bool is_dir,
                       uint64_t size,
                       std::string_view content_id,
                       int64_t namespace_id) {
  uint64_t h = 14695981039346656037ull;
  auto byte = [&h](uint8_t b) {
    h ^= b;
    h *= 1099511628211ull;
  };
  auto number = [&byte](uint64_t v) {
    for (int i = 0; i < 8; ++i, v >>= 8)
      byte(static_cast<uint8_t>(v));
  };
  number(path.size());
  for (char16_t c : path) {
    byte(static_cast<uint8_t>(c));
    byte(static_cast<uint8_t>(c >> 8));
  }
  byte(is_dir ? 1 : 0);
  number(is_dir ? 0 : size);
  number(static_cast<uint64_t>(namespace_id > 0 ? namespace_id : 0));
  // A folder and an empty file have no content to tell apart.
  const std::string id =
      is_dir || size == 0 ? std::string() : raw_content_id(content_id);
  number(id.size());
  for (char c : id)
    byte(static_cast<uint8_t>(c));
  return h;
}

}  // namespace

void own_commits::committed(std::u16string_view path,
                            bool is_dir,
                            uint64_t size,
                            std::string_view content_id,
                            int64_t namespace_id) {
  // A file with content but no content id cannot be told from another
  // version of it: not recorded, the journal decides.
  if (!is_dir && size != 0 && content_id.empty()) {
    entries_.erase(path_digest(path));
    return;
  }
  entries_[path_digest(path)] = entry{
      commit_digest(path, is_dir, size, content_id, namespace_id), ++seq_};
}

bool own_commits::take_listed(std::u16string_view path,
                              bool is_dir,
                              uint64_t size,
                              std::string_view content_id,
                              int64_t namespace_id) {
  if (entries_.empty())
    return false;
  const auto it = entries_.find(path_digest(path));
  if (it == entries_.end())
    return false;
  const bool same =
      it->second.digest ==
      commit_digest(path, is_dir, size, content_id, namespace_id);
  entries_.erase(it);
  return same;
}

void own_commits::drop_since(uint64_t mark) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.seq > mark)
      it = entries_.erase(it);
    else
      ++it;
  }
  if (entries_.empty())
    entries_ = {};
}

void own_commits::update_requested() {
  covered_ = seq_;
}

void own_commits::update_applied() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.seq <= covered_)
      it = entries_.erase(it);
    else
      ++it;
  }
  if (entries_.empty())
    entries_ = {};  // gives the buckets back
}

void own_commits::clear() {
  entries_ = {};
  covered_ = seq_;
}

}  // namespace engine
