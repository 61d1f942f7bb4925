// The download pipes' HTTP header parser on any header block: every question
// either answers or throws its format_exception, a Content-Range it accepts
// lies inside its total, and an offered file name never names a folder
// nor holds a NUL or another control byte.
#include <string>

#include "fuzz/fuzz_input.h"
#include "p2sp/httpresponse_header.h"

using p2sp::format_exception;
using p2sp::httpresponse_header;

namespace {

template <class Fn>
void ask(Fn fn) {
  try {
    fn();
  } catch (const format_exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string block(reinterpret_cast<const char*>(data), size);
  try {
    httpresponse_header h(block);
    ask([&] { FUZZ_CHECK(h.status_code() >= 0 && h.status_code() <= 999); });
    h.is_keep_alive();
    ask([&] { h.content_length(); });
    ask([&] { h.content_range_total(); });
    ask([&] { h.content_range_start(); });
    byte_range r(7, 7);
    const uint64_t total = h.get_content_range(&r);
    if (total != 0)
      FUZZ_CHECK(r.length > 0 && r.position < total &&
                 r.length <= total - r.position);
    else if (!h.has_content_range())
      FUZZ_CHECK(r == byte_range(7, 7));
    ask([&] {
      const std::string name = h.disposition_file_name();
      FUZZ_CHECK(name != "." && name != "..");
      FUZZ_CHECK(name.find('/') == std::string::npos);
      for (const char c : name)
        FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
    });
    h.content_type();
    h.content_type_is_not_html();
    h.content_type_extension();
    h.is_chunked();
    h.location();
    h.last_modified();
    for (const std::string& c : h.set_cookies())
      FUZZ_CHECK(!c.empty());
    // A question that failed left the header as it was.
    FUZZ_CHECK(httpresponse_header(block).fields() == h.fields());
  } catch (const format_exception&) {
  }
  return 0;
}
