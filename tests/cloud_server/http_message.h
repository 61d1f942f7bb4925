// HTTP/1.1 messages as the test cloud reads and writes them.
//
// The client sends tokens, e-mail addresses and base-64 values in query
// strings and form bodies without escaping them, so parameters are parsed raw:
// split at "&" and at the first "=", decode "%XX" and nothing else. A "+"
// stays a "+" (general-purpose decoders would turn it into a space and break
// every such value).
//
// Plain data and free functions; no threads involved.

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cloud {

struct header {
  std::string name;
  std::string value;
};

using param_list = std::vector<std::pair<std::string, std::string>>;

// Decodes "%XX" escapes only. A "%" not followed by two hex digits is kept as
// it stands; "+" is never touched.
std::string percent_decode(std::string_view text);

// Splits "a=1&b=2" into decoded pairs in their order. A piece without "=" is a
// key with an empty value; empty pieces are skipped.
param_list parse_params(std::string_view raw);

// The value of the first pair named `key`, or null.
const std::string* find_param(const param_list& params, std::string_view key);

bool iequals(std::string_view a, std::string_view b);

struct request {
  std::string method;
  std::string target;  // as on the request line
  std::string path;    // target before "?", not decoded
  std::string query;   // target after "?", not decoded
  std::string version;
  std::vector<header> headers;
  std::string body;
  // A body too large to hold in memory is kept in this file instead (and
  // `body` stays empty); it is removed when the connection ends, so a
  // handler that keeps it renames it away.
  std::string body_file;
  uint64_t body_file_size = 0;
  param_list query_params;  // parse_params(query)
  // A push_type fault rule that applies to this request: the reply type the
  // push connection must answer with (0: none).
  int push_type = 0;
  // The port of the listener that read this request.
  uint16_t local_port = 0;
  // Whether that listener speaks TLS.
  bool tls = false;
  // Writes a complete 200 answer with `body` (JSON) on the connection and
  // keeps it open, before the handler's own answer; false when the peer is
  // gone. Set by the listener for every request it dispatches.
  std::function<bool(const std::string& body)> send_interim;

  // First header of that name (case-insensitive), or null.
  const std::string* header_value(std::string_view name) const;
};

// An open file descriptor, closed with its last owner.
class owned_fd {
 public:
  explicit owned_fd(int fd) : fd_(fd) {}
  ~owned_fd();
  owned_fd(const owned_fd&) = delete;
  owned_fd& operator=(const owned_fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Bytes of a body read from a file while they are sent: from `file`, or when
// it is null from the file at `path`, opened only when its turn comes (an
// answer may name more files than may be open at once).
struct file_slice {
  std::shared_ptr<const owned_fd> file;
  std::string path;
  uint64_t offset = 0;
  uint64_t length = 0;
};

struct response {
  int status = 200;
  std::string reason;  // empty: the standard phrase for `status`
  // Extra headers. The writer adds the framing (Content-Length or
  // Transfer-Encoding) and "Connection: close" itself.
  std::vector<header> headers;
  std::string body;
  // Sent after `body`, read from their files piece by piece, so that a large
  // answer never sits in memory.
  std::vector<file_slice> files;
  // Where the body starts in the file it is taken from (a download, whole or
  // one range); -1 when the body is not a file's bytes.
  int64_t file_offset = -1;

  void set_header(std::string name, std::string value);
};

const char* reason_phrase(int status);

// Adds the whole regular file at `path` to the answer's files; false when it
// is not one.
bool add_file(response& resp, const std::string& path);
// Adds `length` bytes from `offset` of the regular file at `path`, opened
// when they are sent.
void add_file_part(response& resp,
                   const std::string& path,
                   uint64_t offset,
                   uint64_t length);
// Adds `length` bytes of the open file `fd` from `offset` (the answer takes
// the descriptor over).
void add_file_slice(response& resp, int fd, uint64_t offset, uint64_t length);

// Parses the head of a request (request line and header lines, without the
// blank line that ends it). Returns false with a reason when it is malformed.
bool parse_request_head(std::string_view head,
                        request& out,
                        std::string* error);

enum class decode_status { complete, incomplete, bad };

// Decodes a chunked body as its bytes arrive, so that a body of any size
// passes through without being held: each call takes what it can from the
// bytes given (the data of a chunk as far as it has come, never more than a
// partial size or trailer line) and hands the body bytes to `sink`. A size
// line over 1 KiB or trailers over 64 KiB are malformed.
class chunked_decoder {
 public:
  using sink = std::function<void(std::string_view)>;

  // Reads from the start of `wire`; `consumed` is set to the bytes used.
  // `incomplete` asks for more bytes (after the unused rest of `wire`);
  // after `complete` or `bad` the decoder takes nothing more.
  decode_status feed(std::string_view wire, size_t& consumed, const sink& body);

 private:
  enum class stage { size_line, data, data_end, trailers, done, bad };
  stage stage_ = stage::size_line;
  uint64_t left_ = 0;           // data bytes left in the current chunk
  uint64_t trailer_bytes_ = 0;  // trailer bytes read so far
};

// Decodes a chunked body from the start of `wire`. On `complete`, `out` holds
// the body and `consumed` the bytes used, trailers included.
decode_status decode_chunked(std::string_view wire,
                             std::string& out,
                             size_t& consumed);

// Encodes `body` as chunks of at most `chunk_size` bytes, ending with the
// zero-size chunk.
std::string encode_chunked(std::string_view body, size_t chunk_size);

}  // namespace cloud
