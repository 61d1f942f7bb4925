// A request to the LAN block server (engine/lan/lan_block_request.h):
// what reads has its required values and a range start read whole, the range
// it asks for lies within the file (and the block) it is placed in, the
// reply header announces exactly the bytes placed, and the requester's proof
// (lan_request_key.h) passes for the request signed alone: never for the
// request whose gcid and chunkcid split their joined text elsewhere.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/lan/lan_block_request.h"
#include "engine/lan/lan_request_key.h"
#include "fuzz/fuzz_input.h"

namespace {

// Whether some "bytes=" of the text is followed by the whole decimal text of
// `start` (leading zeros aside) and then "-": a start is read whole, never
// cut short.
bool start_read_whole(std::string_view text, uint64_t start) {
  const std::string want = std::to_string(start);
  for (size_t at = text.find("bytes="); at != std::string_view::npos;
       at = text.find("bytes=", at + 1)) {
    size_t from = at + 6, end = from;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9')
      ++end;
    if (end == from || end >= text.size() || text[end] != '-')
      continue;
    while (end - from > 1 && text[from] == '0')
      ++from;
    if (text.substr(from, end - from) == want)
      return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 16)
    return 0;
  uint64_t file_size = 0, chunk_pos = 0, chunk_len = 0;
  for (int i = 0; i < 8; ++i) {
    file_size = file_size << 8 | data[i];
    chunk_pos = chunk_pos << 4 | (data[8 + i] >> 4);
    chunk_len = chunk_len << 4 | (data[8 + i] & 15);
  }
  const std::string_view text(reinterpret_cast<const char*>(data + 16),
                              std::min<size_t>(size - 16, 4096));
  engine::lan_block_request r;
  if (!engine::lan_block_request::parse(text, &r))
    return 0;
  FUZZ_CHECK(!r.gcid.empty());
  FUZZ_CHECK(r.kind == engine::lan_block_request::kFile || !r.chunkcid.empty());
  FUZZ_CHECK(!r.has_range_end || r.range_end >= r.range_start);
  FUZZ_CHECK(!r.has_range || start_read_whole(text, r.range_start));
  // The requester's proof: passes only under the key it was made with, and
  // signing the request's target makes one that passes, for the same
  // request.
  FUZZ_CHECK(!engine::lan_request_signed(r, ""));
  const size_t target_end = text.find(' ', 4);
  std::string path(text.substr(4, target_end - 4));
  if (engine::sign_lan_path(&path, "key")) {
    engine::lan_block_request again;
    FUZZ_CHECK(engine::lan_block_request::parse(
        "GET " + path + " HTTP/1.1\r\n\r\n", &again));
    FUZZ_CHECK(engine::lan_request_signed(again, "key"));
    FUZZ_CHECK(!engine::lan_request_signed(again, "other key"));
    FUZZ_CHECK(again.gcid == r.gcid && again.chunkcid == r.chunkcid &&
               again.userid == r.userid && again.nsid == r.nsid &&
               again.kind == r.kind);
  }
  // The same gcid and chunkcid joined by a line end and split at another
  // line end of the joined text: a request of other values, signed apart.
  const std::string joined = r.gcid + "\n" + r.chunkcid;
  const std::string own = engine::lan_request_signature("key", r);
  int tries = 0;
  for (size_t at = joined.find('\n'); at != std::string::npos && tries < 8;
       at = joined.find('\n', at + 1)) {
    if (at == r.gcid.size())
      continue;
    ++tries;
    engine::lan_block_request moved = r;
    moved.gcid = joined.substr(0, at);
    moved.chunkcid = joined.substr(at + 1);
    FUZZ_CHECK(engine::lan_request_signature("key", moved) != own);
  }
  const byte_range chunk(chunk_pos, chunk_len);
  engine::lan_block_send s;
  if (!engine::place_lan_block_request(r, file_size, chunk, &s))
    return 0;
  FUZZ_CHECK(s.length > 0);
  FUZZ_CHECK(s.start < file_size && s.length <= file_size - s.start);
  if (r.kind == engine::lan_block_request::kChunk)
    FUZZ_CHECK(s.start >= chunk.position &&
               s.start + s.length == chunk.position + chunk.length);
  const std::string h = engine::lan_block_reply_header(r, s, file_size, chunk);
  FUZZ_CHECK(h.find("Content-Length: " + std::to_string(s.length) + "\r\n") !=
             std::string::npos);
  FUZZ_CHECK(h.size() <= 32768);
  return 0;
}
