// The SOCKS5 proxy's reply to a request, read as the negotiation does: its
// first 5 bytes tell how many follow, then the whole reply names the bound
// address. Each part is handed over in a buffer of exactly its size.
#include <string>
#include <vector>

#include "framework/socks/socks_wrapper.h"
#include "fuzz/fuzz_input.h"

namespace socks5 = framework::socks5;
using framework::proxy_exception;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5)
    return 0;
  std::vector<uint8_t> head(data, data + 5);
  uint32_t rest = 0;
  try {
    rest = socks5::reply_rest_length(head.data());
  } catch (const proxy_exception&) {
    return 0;
  }
  FUZZ_CHECK(rest <= 257);
  if (size < 5 + rest)
    return 0;
  std::vector<uint8_t> reply(data, data + 5 + rest);
  std::string address;
  uint16_t port = 0;
  try {
    socks5::bound_address(reply.data(), "127.0.0.1", &address, &port);
  } catch (const std::exception&) {
  }
  return 0;
}
