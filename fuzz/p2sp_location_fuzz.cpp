// A redirect's Location as the HTTP pipe resolves it against the URL it
// asked for. Any text resolves without a fault; a Location that is not an
// absolute URL stays on the server asked (scheme, host and port kept, no
// user added), and the path it gives never climbs above the root.
#include <string>

#include "common/values/url.h"
#include "fuzz/fuzz_input.h"
#include "p2sp/http_data_pipe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string location(reinterpret_cast<const char*>(data), size);
  url_parts base;
  parse_url("http://files.example:8080/x/y/z.zip?k=v", &base);
  url_parts out;
  p2sp::resolve_location(base, location, &out);
  url_parts absolute;
  const bool is_absolute = parse_url(location, &absolute) &&
                           get_url_scheme(absolute) != url_scheme_other;
  if (location.empty()) {
    FUZZ_CHECK(out.port == 0);
  } else if (!is_absolute) {
    FUZZ_CHECK(out.scheme == base.scheme && out.host == base.host &&
               out.port == base.port && out.user.empty());
    FUZZ_CHECK(!out.path.empty() && out.path[0] == '/');
  }
  return 0;
}
