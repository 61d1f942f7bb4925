// The download pipes' plain body reader on any body and asked range, read
// whole and in pieces: the data is the body's first bytes up to the range's
// end, and what lies past it stays unconsumed.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "p2sp/body_reader_test_util.h"

using p2sp::httpresponse_stream_data;
using p2sp::body_test::bench;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_input in(data, size);
  const uint16_t start = in.u16();
  const uint16_t length = in.u16();
  const uint8_t step = in.byte();
  const bool stall = in.flag();
  const std::string body = in.bytes(1 << 15);
  const byte_range requested(start, length);

  std::vector<std::string> pieces;
  const size_t n = 1 + step % 64;
  for (size_t at = 0; at < body.size(); at += n)
    pieces.push_back(body.substr(at, n));
  if (pieces.empty())
    pieces.push_back(std::string());

  bench b(1 << 16);
  b.pipe.writable = !stall;
  auto reader = b.make<httpresponse_stream_data>(pieces[0], start);
  int result =
      b.run(*reader, std::vector<std::string>(pieces.begin() + 1, pieces.end()),
            requested);
  while (result == 0 && reader->paused()) {
    reader->clear_paused();
    b.pipe.writable = true;
    result = b.run(*reader, {}, requested);
  }
  FUZZ_CHECK(result == 0 || result == 1);
  const size_t wanted = std::min<size_t>(body.size(), length);
  if (result == 1) {
    FUZZ_CHECK(b.pipe.written == body.substr(0, length));
    FUZZ_CHECK(reader->position() == requested.end());
  } else {
    FUZZ_CHECK(b.pipe.written.size() <= wanted);
    FUZZ_CHECK(b.pipe.written == body.substr(0, b.pipe.written.size()));
  }
  return 0;
}
