// lan_block_request: one request of the LAN block server, read from the text
// of one receive (at most 4096 bytes), and the bytes it asks for.
//
//   GET /gcid2?gcid=<id>&userid=<u>&nsid=<n> HTTP/1.1
//   Range: bytes=100-199
//
//   GET /chunkcid?gcid=<id>&chunkcid=<block id>&userid=...
//       &nsid=... HTTP/1.1            (one 4 MiB block of the file)
//
// Reading (parse): the text begins with "GET /"; the target runs to the
// first space and holds "?"; the name before it is "gcid2" (a file) or
// "chunkcid" (a block). The query splits at "&" and "=", white space around
// keys and values dropped, empty pairs skipped, a pair without key or value
// refused, the last of repeated keys counting. "gcid", "userid" and "nsid"
// must be non-empty ("chunkcid" too for a block), userid and nsid decimal
// unsigned 64-bit numbers. "sessionid" may come and is never used: this
// engine's own requests leave the session out, so it cannot be required.
// "lansign" (the requester's proof, lan_request_key.h) is kept as given. The
// range is looked for as "Range:bytes=" after the target, else "Range: bytes="
// anywhere. A file range reads start "-" [end] up to CR LF or the end of the
// text (no "-", or an end before the start: refused); a block range reads only
// the start, at most 7 characters before the "-" (more, or no "-": refused,
// as a block holds 4 MiB). Numbers are whole
// decimal texts; an empty or signed number, or one beyond 2^64 - 1, is refused.
//
// Placing (place): the bytes to send within a file of `file_size` bytes,
// and for a block within `chunk` (the block's place in the file). A start
// at or beyond the end of the file or block is refused; a file range's end
// beyond the file is cut to the file's last byte.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/values/range_queue.h"

namespace engine {

struct lan_block_request {
  static constexpr int kChunk = 0;
  static constexpr int kFile = 1;

  int kind = kFile;
  std::string gcid;
  std::string sessionid;
  std::string chunkcid;
  std::string signature;  // "lansign"
  uint64_t userid = 0;
  uint64_t nsid = 0;
  bool has_range = false;
  uint64_t range_start = 0;
  bool has_range_end = false;
  uint64_t range_end = 0;

  // False when the text is not a request the server answers.
  static bool parse(std::string_view text, lan_block_request* out);
};

// What an accepted request sends.
struct lan_block_send {
  uint64_t start = 0;        // file offset of the first byte
  uint64_t length = 0;       // bytes to send (> 0)
  uint64_t range_start = 0;  // the start the status line looks at
};

// False when the request asks for nothing that lies in the file.
bool place_lan_block_request(const lan_block_request& request,
                             uint64_t file_size,
                             const byte_range& chunk,
                             lan_block_send* out);

// The reply header: 200 without a range start, else 206 with a
// Content-Range line. `total` is the size the line names: the file's, or the
// block's for a block request (whose range counts from the block's start).
std::string lan_block_reply_header(const lan_block_request& request,
                                   const lan_block_send& send,
                                   uint64_t file_size,
                                   const byte_range& chunk);

}  // namespace engine
