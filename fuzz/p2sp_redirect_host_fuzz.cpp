// A redirect target's host text as the server pipe judges it (loopback,
// private, link-local, unspecified or "localhost"). Any text is answered
// without a fault, and the bracketed form of a text answers as the text.
#include <string>

#include "fuzz/fuzz_input.h"
#include "p2sp/server_data_pipe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string host(reinterpret_cast<const char*>(data), size);
  const bool local = p2sp::is_local_network_host(host);
  if (host.find_first_of("[]") == std::string::npos)
    FUZZ_CHECK(p2sp::is_local_network_host("[" + host + "]") == local);
  return 0;
}
