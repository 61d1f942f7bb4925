// The binary sync frame as the test cloud reads and writes it, written from
// the wire layout alone (it shares no code with the client):
//
//   off size field            (integers big-endian)
//     0    1 kind             0x76
//     1    1 number           a reply's is the request's plus 100
//     2    4 sequence
//     6    4 release id
//    10    8 account id
//    18   16 peer id
//    34    1 flags            bit 0: gzip member; bit 1: AES-128-ECB
//    35    4 body length      exactly the bytes after the header
//
// Bit 1 bodies are a 4-byte plain length, a 4-byte CRC-32 of the plain
// payload and the payload padded with 0x20 to 16-byte blocks and enciphered;
// bit 0 payloads are one gzip member (fixed header 1F 8B 08 00 00 00 00 00 02
// FF, raw deflate, CRC-32 and length little-endian).
//
// The sync service answers POST "/?protocoltype=0&type=1" with one reply frame
// per request frame; see sync_frame.cpp for its rules. Its frame-level fault
// actions (fault_rules.h) rewrite a reply frame after the service made it.
//
// Thread-safety: plain functions and data; the service keeps no state of its
// own beyond what it is given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tests/cloud_server/http_message.h"

namespace cloud {

struct fault;

constexpr size_t kSyncHeaderSize = 39;
constexpr uint8_t kSyncKind = 0x76;
constexpr uint8_t kSyncGzip = 1;
constexpr uint8_t kSyncCipher = 2;
// The most a request body may inflate to.
constexpr size_t kSyncMaxInflated = 64u << 20;
// Reply bodies larger than this go out gzipped.
constexpr size_t kSyncGzipAbove = 64u << 10;

struct sync_frame {
  uint8_t kind = kSyncKind;
  uint8_t number = 0;
  uint32_t sequence = 0;
  uint32_t release_id = 0;
  uint64_t account_id = 0;
  std::string peer_id = std::string(16, '\0');  // exactly 16 bytes
  uint8_t flags = 0;
  std::string body;  // the body fields: inflated and deciphered
};

enum class sync_frame_error {
  none,
  too_short,       // under 39 bytes
  bad_kind,        // kind is not 0x76
  bad_length,      // body length is not the bytes after the header
  no_key,          // bit 1 without a frame key
  bad_cipher,      // bit 1 body malformed (words missing, partial block,
                   // plain length beyond the deciphered bytes)
  bad_crc,         // bit 1 payload failed its CRC-32
  not_inflatable,  // bit 0 payload is no complete gzip member, or too large
  gzip_check,      // the gzip member inflated but its CRC-32 or length differ
};

const char* sync_frame_error_text(sync_frame_error error);

// Reads one whole frame. On `gzip_check` the header fields are filled.
sync_frame_error parse_sync_frame(std::string_view bytes,
                                  std::string_view key,
                                  sync_frame& out);

// How hard a gzip member's deflate works: zlib's default level, as the
// client deflates its requests, or the fastest level, which the server's
// replies take (a reply of an update page, about 200 KiB, took 11 ms at the
// default level, most of the page's handling; a body of 128 KiB or more is
// deflated at that level in up to four pieces side by side, joined into one
// stream). Both inflate to the same bytes and carry the same fixed header.
enum class gzip_effort { client, fastest };

// Writes `frame`: its body gzipped (with `effort`) when flags bit 0 is set
// and enciphered under `key` (16 bytes) when bit 1 is set; the body length
// is computed.
std::string write_sync_frame(const sync_frame& frame,
                             std::string_view key,
                             gzip_effort effort = gzip_effort::client);

// One gzip member of `data` (by default as the client writes it), and its
// reading: false when it is no complete member or inflates past `max`
// bytes; `*trailer_ok` tells whether its CRC-32 and length matched.
std::string sync_gzip(std::string_view data,
                      gzip_effort effort = gzip_effort::client);
bool sync_gunzip(std::string_view member,
                 size_t max,
                 std::string* out,
                 bool* trailer_ok);

// The frame a request carries: the "upload" part of a multipart body, or the
// whole body when it is not multipart. Null when the request is not a POST to
// "/" with protocoltype=0 and type=1.
std::optional<std::string> sync_request_frame(const request& req);
// The command number of that frame, when it has a header.
std::optional<uint8_t> sync_request_number(const request& req);

// True for the actions that rewrite a reply frame.
bool is_sync_frame_fault(const fault& f);
// Rewrites the reply frame in `resp` as `f` asks; a response that holds no
// reply frame is left alone.
void apply_sync_frame_fault(const fault& f, response& resp);

}  // namespace cloud
