// The track reporter's reading of a reply body (stat/http_report_handler.h):
// any bytes give one of its four outcomes, and a body that is a JSON object
// with a decimal "code" text is read by its code.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "stat/http_report_handler.h"

using namespace stat_service;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  const int32_t outcome = track_reply_outcome(body);
  FUZZ_CHECK(outcome == 0 || outcome == 101 || outcome == kReplyUnreadable ||
             outcome == kLeftInFlight);
  // The same code wrapped as the service writes it.
  const std::string code = body.substr(0, 12);
  const int32_t wrapped =
      track_reply_outcome("{\"msg\":\"x\",\"code\":\"" + code + "\"}");
  if (code == "0" || code == "101")
    FUZZ_CHECK(wrapped == std::stoi(code));
  return 0;
}
