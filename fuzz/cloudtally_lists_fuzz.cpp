// The cloud statistics plugin's two server lists (cloudtally/): the upload
// server list through its web command, the ping task list through its own
// reader. The first byte picks the list; the rest is the reply body. Results
// stay within their documented sets, a refusal is never read as success, and
// the same body reads the same way twice.
#include <string>

#include "cloudtally/ping_list_command.h"
#include "cloudtally/up_list_command.h"
#include "fuzz/fuzz_input.h"

using cloudtally::vcmd_get_ping_list;
using cloudtally::vcmd_get_up_list;

namespace {

void up_list(const std::string& body) {
  vcmd_get_up_list a, b;
  int32_t error_a = 0, error_b = 0;
  const int r = a.decode(body, error_a);
  FUZZ_CHECK(r == b.decode(body, error_b) && error_a == error_b);
  FUZZ_CHECK(a.up_list.size() == b.up_list.size() &&
             a.if_switch == b.if_switch);
  if (r == 0) {
    FUZZ_CHECK(error_a == 0);
    for (const auto& [host, entry] : a.up_list)
      FUZZ_CHECK(entry.host == host);
  } else if (r != cloudtally::kReplyUndecodable) {
    FUZZ_CHECK(r == error_a);  // the server's own number
  }
}

void ping_list(const std::string& body) {
  vcmd_get_ping_list a, b;
  int32_t error_a = 7, error_b = 7;
  const int r = a.decode(body, error_a);
  FUZZ_CHECK(r == b.decode(body, error_b) && error_a == error_b);
  FUZZ_CHECK(r == 0 || r == cloudtally::kReplyUndecodable);
  FUZZ_CHECK(error_a == (r == 0 ? 0 : 1));
  FUZZ_CHECK(a.not_modified == body.empty());
  FUZZ_CHECK(a.tasks.size() == b.tasks.size());
  if (body.empty())
    FUZZ_CHECK(a.tasks.empty());
  for (const cloudtally::ping_task& t : a.tasks) {
    FUZZ_CHECK(t.addresses.empty());
    for (const std::string& entry : t.ip_list)
      FUZZ_CHECK(!entry.empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_input in(data, size);
  const bool ping = in.flag();
  const std::string body = in.rest();
  if (ping)
    ping_list(body);
  else
    up_list(body);
  return 0;
}
