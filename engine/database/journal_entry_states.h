// What the two state bytes of a journal entry mean, the texts stored with an
// entry (pending details and block lists), and how the states of an entry
// are derived from a row of the older SQLite journal table.
//
// An entry has a local half (what is on this machine) and an updated half (a
// change from the server not yet applied); each has a state byte:
//
//   local   0  nothing recorded
//           1  the local version is the committed cloud version
//           2  a local change waits to be hashed, uploaded and committed; the
//              pending details describe the version it replaces
//           3  a local change that could not be processed
//           6  deleted here; the deletion waits to be committed (the pending
//              details keep the old content id and whether it was a folder)
//   updated 0  no server change pending
//           4  a new or changed server item waits to be applied
//           5  applying it failed
//           6  a server deletion waits to be applied
//
// Pending details are a JSON object of string members, in this order:
// "is_dir" (the decimal is-directory byte: "0", "1" or "255"), "old_gcid"
// (the replaced version's content id as 40 lower-case hex digits; a folder's
// id as given; "" when there was none) and, only for a file whose earlier
// version was committed and had blocks, "old_blocklist" (the blocks' hashes
// in hex, joined by ",").
//
// Block lists are stored as the hex of each block's hash (the hash list) or
// MD5 (the id list), blocks sorted by number, joined by ";"; or raw, as
// consecutive 20-byte hashes. Parsing never fails on bad hex: such a block
// keeps its place (and its span in the file) without a hash.
//
// Thread-safety: free functions without state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/upload/block_base.h"

namespace engine {

inline constexpr uint8_t kLocalStateNone = 0;
inline constexpr uint8_t kLocalStateCommitted = 1;
inline constexpr uint8_t kLocalStatePending = 2;
inline constexpr uint8_t kLocalStateFailed = 3;
inline constexpr uint8_t kLocalStateDeleted = 6;
inline constexpr uint8_t kUpdatedStateNone = 0;
inline constexpr uint8_t kUpdatedStatePending = 4;
inline constexpr uint8_t kUpdatedStateFailed = 5;
inline constexpr uint8_t kUpdatedStateDeleted = 6;

// A local state that holds a change waiting for its commit: a file or
// folder put (new, changed or unreadable) or a removal.
inline constexpr bool is_local_change_state(uint8_t state) {
  return state == kLocalStatePending || state == kLocalStateFailed ||
         state == kLocalStateDeleted;
}
// The is-directory and URL-index bytes when not set.
inline constexpr uint8_t kDirUnset = 255;
inline constexpr uint8_t kNoUrl = 255;

// Replaces *out with the pending details of a change that replaces the
// version `old_id` (content id bytes; for a folder, is_dir not 0, the id text
// as it is). `blocks` (may be null) are the old version's blocks, written
// only when `old_state` is 1. Always true.
bool build_pending_details(const std::string& old_id,
                           uint8_t is_dir,
                           std::string* out,
                           const std::vector<block_base>* blocks,
                           uint8_t old_state);
// The pending details of a new file's change: no version replaced (what
// build_pending_details gives for an empty id, not a folder, state 0), made
// once.
const std::string& new_file_pending_details();

// Reads "old_gcid" (hex-decoded up to its first bad digit; empty stays
// empty) into *out_id, then the low byte of "is_dir" into *out_is_dir. False
// for an empty or unreadable text or a missing or non-string member; *out_id
// may then already be set.
bool parse_pending_old_gcid(const std::string& text,
                            std::string* out_id,
                            uint8_t* out_is_dir);

// Adds "put_gcid" to the pending details *details of a removal: the
// content id (bytes) of this client's change of the file that the removal
// replaced while that change waited for its commit's answer. The cloud may
// hold that version (a commit taken whose answer never came, as when the
// engine stopped with it out); a listing that names it names the version
// the removal takes away, not another client's. Nothing for an empty id or
// details that cannot be read.
void add_pending_put_gcid(const std::string& put_id, std::string* details);

// Reads "put_gcid" (hex-decoded) into *out_id; false when there is none.
bool parse_pending_put_gcid(const std::string& text, std::string* out_id);

// Replaces *out with the entries of "old_blocklist", one per block (an
// empty entry for a block without a hash: "" is one such block). False (for
// an empty text leaving *out as it was) when there is no such member.
bool parse_pending_old_blocklist(const std::string& text,
                                 std::vector<std::string>* out);

// The forty "f" of a folder's content id.
std::string make_empty_gcid_text();

// The hash list and the id list of `blocks` ("" for none).
std::string serialize_block_list(const std::vector<block_base>& blocks);
std::string serialize_block_ids(const std::vector<block_base>& blocks);

// Appends one block per part of the hash list: number i, progress 0, the
// span of block i of a file of `size` bytes (a part past the end of the file
// gets length 0), the decoded hash when the part is valid hex. False for an
// empty text or a null `out`.
bool parse_block_list(const std::string& text,
                      int64_t size,
                      std::vector<block_base>* out);
// The same over both lists at once (as many blocks as the longer list has
// parts), setting the MD5 from the id list. False when both are empty or
// `out` is null.
bool parse_block_list_with_ids(const std::string& hashes,
                               const std::string& ids,
                               int64_t size,
                               std::vector<block_base>* out);
// The same over 20-byte hashes. False for no bytes, a null `out` or a length
// that is not a multiple of 20 (nothing appended then).
bool parse_raw_block_list(const std::string& bytes,
                          int64_t size,
                          std::vector<block_base>* out);

// The states of an entry read from a row of the older journal table.
uint8_t local_state_from_row(const std::string& local_fj_hash,
                             const std::string& pending_details,
                             uint8_t local_dir);
uint8_t updated_state_from_row(const std::string& updated_fj_hash,
                               uint8_t updated_url,
                               uint8_t updated_dir);

}  // namespace engine
