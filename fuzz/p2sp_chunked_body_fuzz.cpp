// The download pipes' chunked body reader on any body and asked range. The
// body read whole and read in the pieces the input chooses gives the same
// data and the same end; only bytes inside the asked range reach the pipe,
// in segments that follow each other.
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "p2sp/body_reader_test_util.h"

using p2sp::httpresponse_chunked_data;
using p2sp::body_test::bench;

namespace {

constexpr uint32_t kBuffer = 1 << 16;

struct outcome {
  int result;
  std::string written;
};

outcome read_body(const std::vector<std::string>& pieces,
                  const byte_range& requested) {
  bench b(kBuffer);
  auto reader =
      b.make<httpresponse_chunked_data>(pieces[0], requested.position);
  const int result =
      b.run(*reader, std::vector<std::string>(pieces.begin() + 1, pieces.end()),
            requested);
  FUZZ_CHECK(result >= 0 && result <= 3);
  uint64_t next = requested.position;
  uint64_t data_segments = 0;
  for (const byte_range& s : b.pipe.segments) {
    if (s.length == 0)
      continue;  // the last chunk's empty segment
    FUZZ_CHECK(s.position == next);
    next += s.length;
    ++data_segments;
  }
  FUZZ_CHECK(next <= requested.end());
  (void)data_segments;
  return {result, b.pipe.written};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_input in(data, size);
  const uint16_t start = in.u16();
  const uint16_t length = in.u16();
  const byte_range requested(start,
                             length == 0 ? byte_range::open_length : length);
  const uint8_t step = in.byte();
  const std::string body = in.bytes(kBuffer / 2);

  const outcome whole = read_body({body}, requested);
  std::vector<std::string> pieces;
  const size_t n = 1 + step % 16;
  pieces.push_back(std::string());
  for (size_t at = 0; at < body.size(); at += n)
    pieces.push_back(body.substr(at, n));
  const outcome split = read_body(pieces, requested);
  // Whole, the reader stops only at an end; in pieces it may still wait for
  // more once the pieces run out, with the same data so far.
  if (split.result != 0) {
    FUZZ_CHECK(split.result == whole.result);
    FUZZ_CHECK(split.written == whole.written);
  } else {
    FUZZ_CHECK(whole.written.compare(0, split.written.size(), split.written) ==
               0);
  }
  return 0;
}
