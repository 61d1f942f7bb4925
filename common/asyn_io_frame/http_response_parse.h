// Reading an HTTP/1.x response header the request handlers receive: the end
// of the header block, the status line, header fields looked up by name in
// the header block only, a strict Content-Length, and the chunked body.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace frame_client {

// Position just past "\r\n\r\n", or npos.
size_t http_header_end(std::string_view text);

// The status line's parts: false when it has fewer than three blank-separated
// parts; `code` is the number made of the second part's leading digits.
bool http_status_code(std::string_view header, uint32_t* code);

// The value of the first header field named `name` (without regard to case)
// in the header block (the lines after the status line, up to the empty
// line); false when there is none.
bool http_header_field(std::string_view header,
                       std::string_view name,
                       std::string* value);

// As http_header_field, but the value is the whole text after the colon up
// to the line's end, blanks included.
bool http_header_field_as_sent(std::string_view header,
                               std::string_view name,
                               std::string* value);

// Whether the server lets the connection carry another request after this
// reply: HTTP/1.1 unless a "Connection" field names "close", HTTP/1.0 only
// when it names "keep-alive".
bool http_keeps_connection(std::string_view header);

enum content_length_result {
  content_length_absent,
  content_length_ok,
  content_length_bad,  // not a number, above 32 bits, or above the bound
};
// Reads "Content-Length" from the header block: decimal digits only
// (surrounding blanks allowed), at most `max_length`.
content_length_result http_content_length(std::string_view header,
                                          uint32_t max_length,
                                          uint32_t* length);

enum chunked_result {
  chunked_bad = 0,
  chunked_complete = 1,
  chunked_incomplete = 2,
};
// Decodes a chunked body (hex size, CR LF, data, CR LF; the last chunk of
// size 0 followed by CR LF; no extensions or trailers) into `out`. With a
// null `out` it only judges the body: that steps from size line to size line
// without copying the data, so it is cheap to repeat as a body grows.
chunked_result http_decode_chunked(std::string_view body, std::string* out);

// The port of TLS requests: setting "https_port" of section "plexa", 443
// when it cannot be read.
uint16_t https_port_setting();

}  // namespace frame_client
