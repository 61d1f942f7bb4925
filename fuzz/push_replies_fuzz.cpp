// The push channel's replies (engine/push/push_msg_mpp_handlers.*): the
// first byte picks the allot or the connect reader, the rest is the body.
// The cut to the last brace group lies within the body and begins with "{"
// (or is the whole body); a connect reply carries messages only as type 2;
// an allot reply is good only with code 0; the same body reads the same way
// twice.
#include <cstdint>
#include <string>

#include "engine/push/push_msg_mpp_handlers.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    engine::push_msg_mpp_allot a, b;
    const bool good = a.parse(body);
    FUZZ_CHECK(good == b.parse(body));
    FUZZ_CHECK(!good || a.code == 0);
    FUZZ_CHECK(a.code == b.code && a.host == b.host && a.token == b.token);
    return 0;
  }
  const std::string_view cut =
      engine::push_msg_mpp_connect::cut_to_last_object(body);
  FUZZ_CHECK(cut.size() <= body.size());
  FUZZ_CHECK(body.compare(body.size() - cut.size(), cut.size(), cut) == 0);
  FUZZ_CHECK(cut.size() == body.size() || cut.front() == '{');
  engine::push_msg_mpp_connect c, d;
  c.parse(body);
  d.parse(body);
  FUZZ_CHECK(c.type == d.type && c.messages.size() == d.messages.size());
  FUZZ_CHECK(c.type == 2 || c.messages.empty());
  for (size_t i = 0; i < c.messages.size(); ++i)
    FUZZ_CHECK(c.messages[i].key == d.messages[i].key &&
               c.messages[i].m_url == d.messages[i].m_url);
  return 0;
}
