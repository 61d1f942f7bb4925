// The journal's stored bytes: the key of a path and the encoded record.
//
// Key. The server path in UTF-8 with every "/" replaced by the byte 0x1F and
// the ASCII letters a-z upper-cased (a fixed byte rule: no locale, and every
// other byte, UTF-8 sequences included, is kept). So "/" is the single byte
// 0x1F and "/Docs/a.txt" is 1F 'D' 'O' 'C' 'S' 1F 'A' '.' 'T' 'X' 'T'. As
// 0x1F sorts below every printable byte, a folder's subtree follows the
// folder's own record in key order, ahead of any sibling whose name extends
// the folder's name ("/A", "/A/x", "/A b"). Paths that differ only in ASCII
// letter case share one key. The key 0x1E (before every path) holds the
// journal's version text as plain bytes.
//
// Record. A 4-byte little-endian payload length, then the payload: 25 items,
// each starting at a payload offset that is a multiple of 4 (the gap filled
// with zero bytes); the length counts to the end of the last item, which is
// 4 bytes long. Kinds: int32 (4 bytes LE), int64 (8 bytes LE), text (int32
// byte count, then the bytes), wide text (int32 count of UTF-16 units, then
// the units LE). Byte strings are stored as texts of their lower-case hex.
//
//   1 path (wide)       10 local django_id      19 updated size (int64)
//   2 local state       11 local block hashes   20 updated mtime (int64)
//   3 local dir         12 local block ids      21 updated ns (int64)
//   4 local url         13 local action (hex)   22 updated hash (hex)
//   5 local size        14 local pending        23 updated django_id
//   6 local mtime       15 local md5 (hex)      24 updated block hashes
//   7 local ctime       16 updated state        25 flag (int32)
//   8 local ns          17 updated dir
//   9 local hash (hex)  18 updated url
//
// Items 2-4, 16-18 and 25 are int32 holding a byte; 5-8 are int64. Block
// lists are the texts of journal_entry_states.h (";"-joined hex); a list
// whose last block has no digest ends in one more ";", so that it reads back
// with as many blocks.
//
// Decoding never fails: it starts from a reset entry and reads items while
// they fit, so a value that ends early (or holds a length or count past its
// end) leaves the remaining fields at their defaults. A hex item is taken only
// when it is entirely hex digits of even length.
//
// Thread-safety: free functions without state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/database/sync_path.h"

namespace engine {

class file_journal_entry;

// The key of the version record, and the version a new journal starts with.
inline constexpr char kJournalVersionKey[] = "\x1e";
// The key of the copy of the cloud listing's cursor (comp_tree::
// cloud_cursor): after the version record, before every path's.
inline constexpr char kJournalCursorKey[] = "\x1e" "cloud_cursor";

// The key of a server path, and of one already in UTF-8.
std::string journal_key(const server_path& path);
std::string journal_key(std::string_view utf8_path);

// The key prefix of `path`'s subtree: the key of `path` followed by 0x1F
// (not doubled when the path ends with "/", as "/" does).
std::string journal_subtree_prefix(const server_path& path);

// The server path a key stands for: each 0x1F back to "/", then UTF-16.
// ASCII letters come back upper-cased.
server_path journal_key_path(std::string_view key);

// Replaces *value with the encoded record of `entry`.
void encode_journal_entry(const file_journal_entry& entry, std::string* value);

// Replaces *entry with the record decoded from `value`; the stored path
// becomes entry->path. The state bytes are taken as stored.
void decode_journal_entry(std::string_view value, file_journal_entry* entry);

// decode_journal_entry with both block lists left empty: for walks that
// compare paths, states, sizes and times (the start's comparison of the
// folder with the journal), which need no block, and whose every record
// would otherwise have its lists parsed.
void decode_journal_entry_without_blocks(std::string_view value,
                                         file_journal_entry* entry);

// The local state byte of the record `value`, without decoding the rest
// (0 when the record ends before it).
uint8_t journal_local_state(std::string_view value);

// decode_journal_entry, then both state bytes recomputed from the other
// fields (local_state_from_row and updated_state_from_row).
void decode_journal_entry_with_states(std::string_view value,
                                      file_journal_entry* entry);

}  // namespace engine
