// URL records, escaping and file-name guessing on any text. A URL that parses
// to a usable record must write back as text that parses to the same record.
#include <string>

#include "common/values/url.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  url_parts u;
  if (parse_url(text, &u) && u.port != 0) {
    FUZZ_CHECK(!u.host.empty());
    std::string written = u.to_string();
    url_parts again;
    FUZZ_CHECK(parse_url(written, &again));
    FUZZ_CHECK(again == u);
    FUZZ_CHECK(again.to_string() == written);
    u.to_display_string();
    u.to_string_without_user();
    u.domain();
    u.without_file_name().to_string();
    u.file_part();
  }
  std::string name = file_name_from_url(text);
  FUZZ_CHECK(!name.empty() && name != "." && name != "..");
  // Unescaping what url_escape_component wrote gives the text back when it
  // held no "%" (escapes are copied, so "%" texts are not round trips).
  if (text.find('%') == std::string::npos)
    FUZZ_CHECK(url_unescape_all(url_escape_component(text)) == text);
  url_escape(text);
  url_unescape(text);
  url_escape_auto(text);
  url_escape_utf8(text);
  url_escape_ansi(text);
  return 0;
}
