// A response as the request handlers read it: the header block, the status
// line, header fields, the Content-Length and a chunked body. Judging a
// chunked body without copying must agree with decoding it.
#include <string>
#include <string_view>

#include "common/asyn_io_frame/http_response_parse.h"
#include "fuzz/fuzz_input.h"

using frame_client::chunked_result;
using frame_client::content_length_ok;
using frame_client::http_content_length;
using frame_client::http_decode_chunked;
using frame_client::http_header_end;
using frame_client::http_header_field;
using frame_client::http_status_code;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t end = http_header_end(text);
  std::string_view header = text.substr(0, end);
  std::string_view body =
      end == std::string_view::npos ? std::string_view() : text.substr(end);

  uint32_t code = 0;
  http_status_code(header, &code);
  std::string value;
  for (const char* name : {"Transfer-Encoding", "Server", "Location", ""})
    http_header_field(header, name, &value);
  uint32_t length = 0;
  for (uint32_t bound : {0u, 1024u, 1u << 20, 0xFFFFFFFFu}) {
    if (http_content_length(header, bound, &length) == content_length_ok)
      FUZZ_CHECK(length <= bound);
  }

  for (std::string_view b : {body, text}) {
    std::string decoded;
    chunked_result judged = http_decode_chunked(b, nullptr);
    chunked_result full = http_decode_chunked(b, &decoded);
    FUZZ_CHECK(judged == full);
    FUZZ_CHECK(decoded.size() <= b.size());
  }
  return 0;
}
