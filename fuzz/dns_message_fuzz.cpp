// DNS answers as the resolver reads them from its socket, names at any
// position of a message, and the query writer on any host name. A query
// written for a plain name, read back as a response, names that host.
#include <cstdint>
#include <string>
#include <vector>

#include "framework/dns/dns_package.h"
#include "fuzz/fuzz_input.h"

using framework::adns_answer;
using framework::decode_name;
using framework::dns_package;
using framework::format_exception;
using framework::rrecord;

namespace {

bool plain_name(const std::string& host) {
  if (host.empty() || host.back() == '.')
    return false;
  for (char c : host)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '.'))
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    adns_answer answer(data, size);
    if (answer.valid()) {
      for (const rrecord& r : answer.records()) {
        FUZZ_CHECK(r.klass == 1);
        FUZZ_CHECK(r.address.empty() || r.type == 1);
        FUZZ_CHECK(r.alias.empty() || r.type == 5);
      }
    }
  }
  fuzz_input in(data, size);
  std::vector<uint8_t> message(data, data + size);
  for (int i = 0; i < 4 && !message.empty(); ++i) {
    size_t position = in.u16() % message.size();
    std::string name;
    int used = decode_name(message.data(), message.size(), position,
                           message.size() - position, name);
    FUZZ_CHECK(used < 0 || static_cast<size_t>(used) <= size - position);
  }

  std::string host = fuzz_input(data, size).text();
  uint8_t buffer[512];
  uint32_t room = sizeof(buffer);
  try {
    dns_package(host, 0x1234).encode(buffer, room);
  } catch (const format_exception&) {
    return 0;
  }
  FUZZ_CHECK(room <= sizeof(buffer));
  if (plain_name(host)) {
    buffer[2] |= 0x80;  // as the server's response
    adns_answer echo(buffer, room);
    FUZZ_CHECK(echo.valid() && echo.has_question());
    FUZZ_CHECK(echo.question_name() == host);
    FUZZ_CHECK(echo.id() == 0x1234);
  }
  return 0;
}
