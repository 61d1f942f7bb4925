// The MD5s a block id is made of: one per 4 KiB piece of the block.
//
// A block's pieces do not depend on one another, so where the processor has
// AVX2 eight whole pieces are digested side by side, one in each 32-bit lane;
// the rest (fewer than eight whole pieces left, a short last piece) go
// through OpenSSL one at a time. Written for the test cloud on its own: the
// client's digests are checked against these, not made by the same code.
#pragma once

#include <string>
#include <string_view>

namespace cloud {

// How the pieces are digested: `lanes` eight at a time where the processor
// can (else as `one_by_one`), `one_by_one` through OpenSSL only.
enum class piece_digest_mode { lanes, one_by_one };

// Appends the 16-byte MD5 of each 4 KiB piece of `data` (the last one may
// be shorter) to `out`, in order. False when a digest fails (`out` is then
// left with what was appended before the failure).
bool append_sub_block_md5s(std::string_view data,
                           std::string& out,
                           piece_digest_mode mode = piece_digest_mode::lanes);

// Whether `lanes` digests eight pieces at a time on this processor.
bool sub_block_lanes_available();

}  // namespace cloud
