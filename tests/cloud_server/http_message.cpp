/*
 * Parses HTTP request heads and chunked bodies and gathers what an answer will send. A request
 * head is read in one pass: the request line is checked and stored, its query is split into
 * parameters, then the header lines follow. Header lookup and replacement both compare names
 * through the same case-blind test. Files joined to an answer are only described, by path or
 * descriptor and a range; their bytes are not read here. The chunked decoder carries its stage and
 * counters from call to call, so a caller must present unconsumed bytes again, ahead of the new
 * ones.
 */
#include "tests/cloud_server/http_message.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace cloud {
namespace {

// Yields 0 to 15, or -1 for a character that is no hex digit; callers test the sign before using
// the value.
int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// The result is a view into the caller's bytes, so it lives no longer than they do. Text of blanks
// alone becomes empty.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

bool is_token(std::string_view s) {
  if (s.empty())
    return false;
  // Read as unsigned, bytes from 128 up fail the upper bound instead of turning negative. Blanks
  // fail too, so a header written "Host : x" is refused.
  for (unsigned char c : s) {
    if (c <= 32 || c >= 127 || c == ':')
      return false;
  }
  return true;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: "%4" at the end is copied as it stands. For "%2B" the
    // digits give 2 * 16 + 11 = 43, which is "+".
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Splitting comes before decoding, so an escaped separator stays data: "a%26b=1" is one pair with
// the key "a&b".
param_list parse_params(std::string_view raw) {
  param_list out;
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view piece = raw.substr(0, amp);
    // Each round drops a piece with its "&", and the last piece leaves an empty view, which ends
    // the loop.
    raw = amp == std::string_view::npos ? std::string_view()
                                        : raw.substr(amp + 1);
    if (piece.empty())
      continue;
    size_t eq = piece.find('=');
    if (eq == std::string_view::npos)
      out.emplace_back(percent_decode(piece), std::string());
    else
      out.emplace_back(percent_decode(piece.substr(0, eq)),
                       percent_decode(piece.substr(eq + 1)));
  }
  return out;
}

// The pointer leads into `params` and holds only while that list is left unchanged.
const std::string* find_param(const param_list& params, std::string_view key) {
  for (const auto& [k, v] : params) {
    if (k == key)
      return &v;
  }
  return nullptr;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The cast matters: tolower() is undefined for a negative char other than EOF.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

const std::string* request::header_value(std::string_view name) const {
  for (const auto& h : headers) {
    if (iequals(h.name, name))
      return &h.value;
  }
  return nullptr;
}

// A negative descriptor is skipped, so the result of a failed open() can be wrapped as well.
owned_fd::~owned_fd() {
  if (fd_ >= 0)
    ::close(fd_);
}

// The length is fixed here from stat(), while the file is opened later; a file that shrinks in
// between no longer holds the bytes promised.
bool add_file(response& resp, const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return false;
  file_slice s;
  s.path = path;
  s.length = static_cast<uint64_t>(st.st_size);
  resp.files.push_back(std::move(s));
  return true;
}

void add_file_part(response& resp,
                   const std::string& path,
                   uint64_t offset,
                   uint64_t length) {
  file_slice s;
  s.path = path;
  s.offset = offset;
  s.length = length;
  resp.files.push_back(std::move(s));
}

void add_file_slice(response& resp, int fd, uint64_t offset, uint64_t length) {
  // The shared owner lets copies of the slice use one descriptor, closed when the last of them
  // goes. The caller must not close `fd` itself.
  resp.files.push_back({std::make_shared<owned_fd>(fd), {}, offset, length});
}

// Overwrites the first header of that name, keeping its place and the spelling it was first given;
// adds a new one only when none matches.
void response::set_header(std::string name, std::string value) {
  for (auto& h : headers) {
    if (iequals(h.name, name)) {
      h.value = std::move(value);
      return;
    }
  }
  headers.push_back({std::move(name), std::move(value)});
}

// Returns string literals, which nobody frees. A code outside the list gets a generic word, so the
// result is never null.
const char* reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 411:
      return "Length Required";
    case 413:
      return "Payload Too Large";
    case 416:
      return "Range Not Satisfiable";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "Status";
  }
}

// `error` may be null. `out` is untouched until the request line has passed, but a bad header line
// fails after the earlier fields were stored, so use `out` only on success.
bool parse_request_head(std::string_view head,
                        request& out,
                        std::string* error) {
  auto fail = [&](const char* why) {
    if (error)
      *error = why;
    return false;
  };
  size_t eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  std::string_view rest =
      eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);

  size_t sp1 = line.find(' ');
  // Without a first space the second is missing too, so one test covers both. A third space also
  // fails, which rejects "GET  / HTTP/1.1".
  size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos ||
      line.find(' ', sp2 + 1) != std::string_view::npos)
    return fail("malformed request line");
  std::string_view method = line.substr(0, sp1);
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = line.substr(sp2 + 1);
  if (method.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") !=
      std::string_view::npos)
    return fail("malformed method");
  if (target.empty() || target.front() != '/')
    return fail("request target is not a path");
  for (unsigned char c : target) {
    if (c <= 32 || c == 127)
      return fail("control character in request target");
  }
  if (version != "HTTP/1.1" && version != "HTTP/1.0")
    return fail("unsupported HTTP version");

  out.method.assign(method);
  out.target.assign(target);
  out.version.assign(version);
  size_t q = target.find('?');
  // For "/x/y?k=a+b&n=1" the "?" is at 4: path "/x/y", query "k=a+b&n=1". Without one, the path is
  // the whole target.
  out.path.assign(target.substr(0, q));
  out.query.assign(q == std::string_view::npos ? std::string_view()
                                               : target.substr(q + 1));
  out.query_params = parse_params(out.query);
  // A request object used again must not keep the headers of its previous parse.
  out.headers.clear();

  while (!rest.empty()) {
    eol = rest.find("\r\n");
    line = rest.substr(0, eol);
    // The last header line may lack its CRLF, as when the caller cuts the head just before the
    // blank line.
    rest = eol == std::string_view::npos ? std::string_view()
                                         : rest.substr(eol + 2);
    if (line.empty())
      break;
    if (line.front() == ' ' || line.front() == '\t')
      return fail("folded header line");
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon)))
      return fail("malformed header line");
    out.headers.push_back({std::string(line.substr(0, colon)),
                           std::string(trim(line.substr(colon + 1)))});
  }
  return true;
}

// Each turn of the loop finishes one element and moves on, or returns. `consumed` stops before an
// unfinished line, which the caller has to keep and pass again.
decode_status chunked_decoder::feed(std::string_view wire,
                                    size_t& consumed,
                                    const sink& body) {
  constexpr size_t kMostSizeLine = 1024;
  constexpr uint64_t kMostTrailers = 64 * 1024;
  size_t pos = 0;
  for (;;) {
    switch (stage_) {
      case stage::size_line: {
        const size_t eol = wire.find("\r\n", pos);
        if (eol == std::string_view::npos) {
          consumed = pos;
          // Bounds what a caller must hold while no line end arrives: 1024 waiting bytes are still
          // accepted, 1025 are not.
          if (wire.size() - pos > kMostSizeLine) {
            stage_ = stage::bad;
            return decode_status::bad;
          }
          return decode_status::incomplete;
        }
        std::string_view size_line = wire.substr(pos, eol - pos);
        const size_t semi = size_line.find(';');  // extensions are ignored
        std::string_view digits = trim(size_line.substr(0, semi));
        uint64_t size = 0;
        // Fifteen hex digits make 60 bits, so an accepted size fits in 64. Sixteen are refused
        // even if the value itself would fit.
        bool ok = !digits.empty() && digits.size() <= 15;
        for (char c : digits) {
          const int v = hex_value(c);
          ok = ok && v >= 0;
          size = size * 16 + static_cast<uint64_t>(v < 0 ? 0 : v);
        }
        if (!ok) {
          consumed = pos;
          stage_ = stage::bad;
          return decode_status::bad;
        }
        pos = eol + 2;
        left_ = size;
        // A size of zero marks the last chunk; it has no data and no CRLF of its own, so trailers
        // follow directly.
        stage_ = size == 0 ? stage::trailers : stage::data;
        break;
      }
      case stage::data: {
        const size_t take =
            static_cast<size_t>(std::min<uint64_t>(left_, wire.size() - pos));
        // The sink is never called with an empty piece, even when the read ended right after the
        // size line.
        if (take > 0)
          body(wire.substr(pos, take));
        pos += take;
        left_ -= take;
        if (left_ > 0) {
          consumed = pos;
          return decode_status::incomplete;
        }
        stage_ = stage::data_end;
        break;
      }
      case stage::data_end: {
        // The CRLF after a chunk's data, possibly split between reads.
        if (wire.size() - pos < 2) {
          // A lone CR may be half of the line end, so it waits for the next read; another byte can
          // be refused at once.
          if (pos < wire.size() && wire[pos] != '\r') {
            consumed = pos;
            stage_ = stage::bad;
            return decode_status::bad;
          }
          consumed = pos;
          return decode_status::incomplete;
        }
        if (wire.substr(pos, 2) != "\r\n") {
          consumed = pos;
          stage_ = stage::bad;
          return decode_status::bad;
        }
        pos += 2;
        stage_ = stage::size_line;
        break;
      }
      case stage::trailers: {
        // Trailer lines up to an empty line.
        const size_t eol = wire.find("\r\n", pos);
        if (eol == std::string_view::npos) {
          consumed = pos;
          // The unfinished line counts too, or an endless trailer without a line end would never
          // reach the limit.
          if (trailer_bytes_ + (wire.size() - pos) > kMostTrailers) {
            stage_ = stage::bad;
            return decode_status::bad;
          }
          return decode_status::incomplete;
        }
        const bool empty = eol == pos;
        // The CRLF is counted with the line: "X-T: 1" adds 8.
        trailer_bytes_ += eol + 2 - pos;
        pos = eol + 2;
        if (empty) {
          stage_ = stage::done;
          consumed = pos;
          return decode_status::complete;
        }
        if (trailer_bytes_ > kMostTrailers) {
          consumed = pos;
          stage_ = stage::bad;
          return decode_status::bad;
        }
        break;
      }
      // Reached only by a call made after the end, so `consumed` is 0 and the bytes given stay
      // with the caller.
      case stage::done:
        consumed = pos;
        return decode_status::complete;
      case stage::bad:
        consumed = pos;
        return decode_status::bad;
    }
  }
}

// `consumed` is written only on `complete`. On the other outcomes `out` may still hold the data
// decoded before the stop.
decode_status decode_chunked(std::string_view wire,
                             std::string& out,
                             size_t& consumed) {
  out.clear();
  chunked_decoder d;
  size_t used = 0;
  const decode_status s =
      d.feed(wire, used, [&out](std::string_view piece) { out.append(piece); });
  if (s == decode_status::complete)
    consumed = used;
  return s;
}

std::string encode_chunked(std::string_view body, size_t chunk_size) {
  // A step of zero would never advance the loop below.
  if (chunk_size == 0)
    chunk_size = 1;
  std::string out;
  // "hello world" in fours gives chunks of 4, 4 and 3 bytes. An empty body skips the loop and
  // yields just the final chunk.
  for (size_t pos = 0; pos < body.size(); pos += chunk_size) {
    std::string_view piece = body.substr(pos, chunk_size);
    char size_line[32];
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
    out += size_line;
    out.append(piece);
    out += "\r\n";
  }
  out += "0\r\n\r\n";
  return out;
}

}  // namespace cloud
