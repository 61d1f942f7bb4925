// The path key: the 16-byte digest that keys every database row, journal
// record and cache file of a synced item, and the block helpers.
//
// Keys already stored are matched against freshly computed ones, so the key
// is fixed to the byte:
//   1. the empty path has the empty key (no digest at all);
//   2. the path is normalised to its server form: one trailing "/" dropped,
//      every backslash made "/", the root staying "/" (a local path is first
//      turned into its server path; one outside the sync folder has none);
//   3. its UTF-16 code units are taken as little-endian bytes, no terminator;
//   4. every byte 0x41..0x5A ("A".."Z") becomes that byte + 0x20, on both
//      bytes of every code unit. So ASCII letters fold and so does any code
//      unit with such a byte (U+0141 becomes U+0161), while letters outside
//      ASCII do not (U+00C4 stays apart from U+00E4). No locale is involved:
//      the fold is a fixed byte rule, whatever the process locale is;
//   5. the key is the MD5 digest of those bytes.
// Where a text is needed (cache file names, maps keyed by text) the key is
// written as 32 lower-case hexadecimal digits.
//
// Blocks are 4 MiB; block n of a file starts at n * 4 MiB and runs 4 MiB or
// to the end of the file.
//
// Thread-safety: free functions without state, callable from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "engine/database/sync_path.h"

namespace engine {

inline constexpr int64_t kBlockSize = 4194304;

// The key of a server path: 16 raw bytes, or empty for the empty path.
std::string make_path_hash(const server_path& path);
// The key of a local path's server path; empty for the empty path and for a
// path that has no server path (local_to_server_path).
std::string make_path_hash(const local_path& path);

// The 32-digit lower-case hexadecimal text of a key (empty for empty).
std::string path_hash_hex(const std::string& key);

// A copy with every backslash replaced by "/"; nothing else changes.
std::u16string to_slash_path(std::u16string_view path);

struct block_span {
  int64_t offset = 0;
  int64_t length = 0;
};

// The span of block `n` of a file of `size` bytes; length 0 for a block
// that begins at or past the end of the file (or when `size` is negative).
block_span block_range(int64_t size, uint32_t n);

}  // namespace engine
