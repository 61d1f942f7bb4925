#include "engine/database/path_key.h"

#include <algorithm>
#include <cstddef>

#include "common/crypto/md5.h"
#include "common/utils/hex_convert.h"

namespace engine {

namespace {

// Steps 3 to 5 of the key over a path already in server form.
std::string digest_folded(std::u16string_view path) {
  std::string bytes(path.size() * 2, '\0');
  for (size_t i = 0; i < path.size(); ++i) {
    bytes[2 * i] = static_cast<char>(path[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(path[i] >> 8);
  }
  for (char& b : bytes) {
    if (b >= 'A' && b <= 'Z')
      b = static_cast<char>(b + 0x20);
  }
  // A key is made for every file the engine takes in, several times over.
  std::string digest(md5_context::digest_size, '\0');
  md5_context::digest_of(bytes.data(), bytes.size(),
                         reinterpret_cast<uint8_t*>(digest.data()));
  return digest;
}

}  // namespace

std::string make_path_hash(const server_path& path) {
  const std::u16string& text = path.str();
  if (text.empty())
    return std::string();
  if (text == u"/")
    return digest_folded(text);
  std::u16string normal = to_slash_path(text);
  if (normal.back() == u'/')
    normal.pop_back();
  if (normal.empty())
    normal.push_back(u'/');
  return digest_folded(normal);
}

std::string make_path_hash(const local_path& path) {
  server_path server;
  if (!local_to_server_path(path, &server))
    return std::string();
  return make_path_hash(server);
}

std::string path_hash_hex(const std::string& key) {
  return hex_encode_lower(key.data(), key.size());
}

std::u16string to_slash_path(std::u16string_view path) {
  std::u16string out(path);
  for (char16_t& c : out) {
    if (c == u'\\')
      c = u'/';
  }
  return out;
}

block_span block_range(int64_t size, uint32_t n) {
  block_span span;
  span.offset = static_cast<int64_t>(n) * kBlockSize;
  // A block at or past the end (a stored block list longer than its file, or
  // a damaged negative size) holds nothing; subtracting from such a size
  // could overflow.
  if (size <= span.offset)
    span.length = 0;
  else
    span.length = std::min<int64_t>(size - span.offset, kBlockSize);
  return span;
}

}  // namespace engine
