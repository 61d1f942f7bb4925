// The hidden window's datagrams (client/app/shell_message.h) on any bytes:
// what is taken is one of the four outside numbers, its length matches its
// number, and it writes back to the same bytes.
#include <string>

#include "client/app/shell_message.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  shell_message::Message m;
  if (!shell_message::Decode(data, size, &m))
    return 0;
  FUZZ_CHECK(m.message == shell_message::kActivate ||
             m.message == shell_message::kWatchUpdater ||
             m.message == shell_message::kQuit ||
             m.message == shell_message::kCloudOperation);
  FUZZ_CHECK(m.path.size() <= shell_message::kMaxPathBytes);
  FUZZ_CHECK(m.path.find('\0') == std::string::npos);
  const std::string again = shell_message::Encode(m);
  FUZZ_CHECK(again == std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
