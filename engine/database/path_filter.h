// The path presence filter: an in-memory probabilistic set of the server
// paths the journal holds, so that most lookups of unknown paths are
// answered "not found" without a database read.
//
// Three bits per path in a bit array of 1 MiB (8,388,608 bits). The bits are
// chosen by the one-way string hash of the MPQ archive format (hash types 0,
// 1 and 2 over its 1,280-word table), run over the UTF-16LE bytes of the path
// with ASCII letters upper-cased byte by byte: paths that differ only in
// ASCII case share their bits, and no locale is involved. Bits are only ever
// set, never cleared: a path once added always tests true, and a path that
// was never added tests true only by a rare false positive.
//
// Thread-safety: bits are set with an atomic or per byte, so concurrent adds
// lose nothing and a test that runs during an add answers correctly for
// every path added before it started. path_filter_init must finish before the
// filter is shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/database/sync_path.h"

namespace engine {

inline constexpr size_t path_filter_size = 0x100000;  // bytes of bits
inline constexpr size_t kPathFilterTableSize = 1280;  // 5 rows of 256

struct path_filter {
  uint8_t bits[path_filter_size];
  uint32_t table[kPathFilterTableSize];
};

// Zeroes the bits and fills the table.
void path_filter_init(path_filter* filter);

// The hash of type `row` (0, 1 or 2) of the path; 0 for the empty path.
uint32_t path_filter_hash(const path_filter& filter,
                          std::u16string_view path,
                          uint32_t row);

// Sets the path's three bits.
void bloom_filter_add(path_filter* filter, const server_path& path);

// True when all three of the path's bits are set.
bool path_filter_test(const path_filter& filter, const server_path& path);

}  // namespace engine
