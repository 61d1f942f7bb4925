// A reply's header area as the plugins' HTTP exchange handlers frame it
// (common/asyn_io_frame/plugin/plugin_http.h). The first byte's low bit says
// whether chunked bodies are understood, its second bit whether a 304 status
// means an empty body; the rest is what arrived. Whatever the
// bytes, the answer must describe bytes that are there: a complete body lies
// within the area and ends it, a pending body started there and is bounded,
// and the area is read on only while it can still grow.
#include <string>
#include <string_view>

#include "common/asyn_io_frame/plugin/plugin_http.h"
#include "fuzz/fuzz_input.h"

using plugin_client::frame_plugin_reply;
using plugin_client::kPluginHeaderArea;
using plugin_client::kPluginMaxContentLength;
using plugin_client::plugin_reply;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_input in(data, size);
  const uint8_t mode = in.byte();
  const bool chunked = mode & 1;
  const bool not_modified_empty = mode & 2;
  const std::string area = in.rest();
  const plugin_reply r = frame_plugin_reply(area, chunked, not_modified_empty);
  const size_t seen =
      area.size() < kPluginHeaderArea ? area.size() : kPluginHeaderArea;
  switch (r.state) {
    case plugin_reply::need_more:
      FUZZ_CHECK(seen < kPluginHeaderArea);
      break;
    case plugin_reply::bad:
      break;
    case plugin_reply::complete:
      FUZZ_CHECK(r.body_start <= seen);
      if (r.decoded) {
        FUZZ_CHECK(chunked);
        FUZZ_CHECK(r.length == r.body.size());
        FUZZ_CHECK(r.body.size() <= seen - r.body_start);
      } else {
        FUZZ_CHECK(r.body_start + r.length == seen);
      }
      break;
    case plugin_reply::body_pending:
      FUZZ_CHECK(r.body_start + r.have == seen);
      FUZZ_CHECK(r.have < r.length);
      FUZZ_CHECK(r.length <= kPluginMaxContentLength);
      break;
  }
  // The same bytes frame the same way.
  const plugin_reply again =
      frame_plugin_reply(area, chunked, not_modified_empty);
  FUZZ_CHECK(again.state == r.state && again.length == r.length &&
             again.body == r.body);
  return 0;
}
