/*
 * Turns the text of one block server request into the bytes to send and the header that goes
 * before them. The steps build on each other: parse fills a lan_block_request from the text alone,
 * place_lan_block_request checks it against the real file and block sizes, and
 * lan_block_reply_header words the reply from the placed result. Nothing is kept between calls,
 * and both parse and placing write their output only on success, so a refused request leaves the
 * caller's value as it was.
 */
#include "engine/lan/lan_block_request.h"

#include <algorithm>
#include <map>

namespace engine {

namespace {

constexpr std::string_view kLanBlockRequestGet = "GET /";
constexpr std::string_view kRangeTight = "Range:bytes=";
constexpr std::string_view kRangeSpaced = "Range: bytes=";
constexpr size_t kChunkStartDigits = 7;

// Spelled out by hand because std::isspace depends on the locale and is undefined for negative
// char values.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' ||
         c == '\f';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && is_space(s.back()))
    s.remove_suffix(1);
  return s;
}

// The whole text as a decimal unsigned 64-bit number.
bool read_u64(std::string_view s, uint64_t* out) {
  // Without this check an empty text would pass the loop and read as 0.
  if (s.empty())
    return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9')
      return false;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so v never wraps. With v at 1844674407370955161, a next digit of 5
    // gives exactly 2^64 - 1 and passes, while a 6 lowers the limit to 1844674407370955160 and is
    // refused.
    if (v > (UINT64_MAX - d) / 10)
      return false;
    v = v * 10 + d;
  }
  *out = v;
  return true;
}

bool read_query(std::string_view query,
                std::map<std::string, std::string>* pairs) {
  while (true) {
    const size_t amp = query.find('&');
    // For the last pair amp is npos, and substr then takes all that remains.
    std::string_view pair = query.substr(0, amp);
    if (!trim(pair).empty()) {
      const size_t eq = pair.find('=');
      if (eq == std::string_view::npos)
        return false;
      std::string_view key = trim(pair.substr(0, eq));
      // Only the first "=" splits, so later ones stay in the value. A "=" at the very end gives an
      // empty value, since substr may start at the size.
      std::string_view value = trim(pair.substr(eq + 1));
      if (key.empty() || value.empty())
        return false;
      (*pairs)[std::string(key)] = std::string(value);
    }
    if (amp == std::string_view::npos)
      return true;
    query.remove_prefix(amp + 1);
  }
}

// An empty result means the key was absent, because read_query refuses empty values.
std::string value_of(const std::map<std::string, std::string>& pairs,
                     const char* key) {
  auto it = pairs.find(key);
  return it == pairs.end() ? std::string() : it->second;
}

}  // namespace

bool lan_block_request::parse(std::string_view text, lan_block_request* out) {
  if (text.substr(0, kLanBlockRequestGet.size()) != kLanBlockRequestGet)
    return false;
  // The search starts behind the prefix, as "GET /" holds a space itself.
  const size_t space = text.find(' ', kLanBlockRequestGet.size());
  if (space == std::string_view::npos)
    return false;
  std::string_view target = text.substr(kLanBlockRequestGet.size(),
                                        space - kLanBlockRequestGet.size());
  const size_t mark = target.find('?');
  if (mark == std::string_view::npos)
    return false;
  // Filled locally and moved to *out at the end, so each early return leaves *out untouched.
  lan_block_request r;
  const std::string_view name = target.substr(0, mark);
  if (name == "chunkcid")
    r.kind = kChunk;
  else if (name == "gcid2")
    r.kind = kFile;
  else
    return false;
  std::map<std::string, std::string> pairs;
  if (!read_query(target.substr(mark + 1), &pairs))
    return false;

  size_t at = text.find(kRangeTight, space);
  size_t skip = kRangeTight.size();
  if (at == std::string_view::npos) {
    at = text.find(kRangeSpaced);
    skip = kRangeSpaced.size();
  }
  if (at != std::string_view::npos) {
    r.has_range = true;
    std::string_view rest = text.substr(at + skip);
    // This may find a "-" in a later header line. The text before it then holds CR LF, which
    // read_u64 refuses, so "500" without its own dash still fails. A range such as "-500" fails
    // too, its start being empty.
    const size_t dash = rest.find('-');
    if (r.kind == kFile) {
      if (dash == std::string_view::npos ||
          !read_u64(rest.substr(0, dash), &r.range_start))
        return false;
      std::string_view end = rest.substr(dash + 1);
      // Without CR LF, find gives npos and the end runs to the end of the text.
      end = end.substr(0, end.find("\r\n"));
      if (!end.empty()) {
        if (!read_u64(end, &r.range_end) || r.range_end < r.range_start)
          return false;
        r.has_range_end = true;
      }
    } else {
      // Within a 4 MiB block the start has at most 7 digits; a longer one
      // (or one without its "-") is refused whole, never cut to 7 digits,
      // which would serve bytes from another place than was asked.
      if (dash == std::string_view::npos || dash > kChunkStartDigits ||
          !read_u64(rest.substr(0, dash), &r.range_start))
        return false;
    }
  }

  r.gcid = value_of(pairs, "gcid");
  r.sessionid = value_of(pairs, "sessionid");
  r.signature = value_of(pairs, "lansign");
  if (r.gcid.empty())
    return false;
  if (!read_u64(value_of(pairs, "userid"), &r.userid) ||
      !read_u64(value_of(pairs, "nsid"), &r.nsid))
    return false;
  if (r.kind == kChunk) {
    r.chunkcid = value_of(pairs, "chunkcid");
    if (r.chunkcid.empty())
      return false;
  }
  *out = std::move(r);
  return true;
}

bool place_lan_block_request(const lan_block_request& request,
                             uint64_t file_size,
                             const byte_range& chunk,
                             lan_block_send* out) {
  lan_block_send s;
  if (request.kind == lan_block_request::kFile) {
    s.start = request.range_start;
    s.range_start = request.range_start;
    // Also refuses an empty file, which keeps file_size - 1 below from wrapping.
    if (s.start >= file_size)
      return false;
    const uint64_t last = request.has_range_end
                              ? std::min(request.range_end, file_size - 1)
                              : file_size - 1;
    if (last < s.start)
      return false;
    // Both ends are included: 100-5000 in a file of 1000 bytes gives last = 999 and a length of
    // 900.
    s.length = last - s.start + 1;
  } else {
    // The order matters: position is checked against file_size first, so the subtraction cannot
    // wrap, and comparing by subtraction avoids an overflowing position + length.
    if (chunk.length == 0 || request.range_start >= chunk.length ||
        chunk.position >= file_size ||
        chunk.length > file_size - chunk.position)
      return false;
    s.start = chunk.position + request.range_start;
    s.length = chunk.length - request.range_start;
    s.range_start = request.range_start;
  }
  *out = s;
  return true;
}

std::string lan_block_reply_header(const lan_block_request& request,
                                   const lan_block_send& send,
                                   uint64_t file_size,
                                   const byte_range& chunk) {
  // Goes by the start alone, so a range of 0-99 is answered with 200 and a Content-Length of 100.
  const bool partial = send.range_start != 0;
  std::string h =
      partial ? "HTTP/1.1 206 Partial content\r\n" : "HTTP/1.1 200 OK\r\n";
  h += "Server: DevUzid/1.0\r\nContent-Type: application/octet-stream\r\n"
       "Accept-Ranges: bytes\r\nContent-Length: ";
  h += std::to_string(send.length);
  h += "\r\n";
  if (partial) {
    uint64_t first = send.start;
    uint64_t total = file_size;
    if (request.kind == lan_block_request::kChunk) {
      // send.start is an offset in the file, but a block's range counts from the block's start:
      // 1024 into a block at 4194304 is written as 1024, not 4195328.
      first = send.range_start;
      total = chunk.length;
    }
    h += "Content-Range: bytes " + std::to_string(first) + "-" +
         std::to_string(first + send.length - 1) + "/" + std::to_string(total) +
         "\r\n";
  }
  h += "Connection: Keep-Alive\r\n\r\n";
  return h;
}

}  // namespace engine
