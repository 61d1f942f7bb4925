/*
 * Picks an HTTP/1.x reply apart by plain text search, keeping no state between calls. A caller
 * finds the end of the header block first, then passes that block, closing empty line included, to
 * the readers of status, fields, length and keep-alive. The field lookups share one line scanner,
 * while the chunked decoder works on the body alone.
 */
#include "common/asyn_io_frame/http_response_parse.h"

#include <cctype>

#include "common/com_utility/setting_view.h"
#include "common/dll_factory/setting.h"
#include "common/utils/hex_convert.h"
#include "common/utils/string_convert.h"

namespace frame_client {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

size_t http_header_end(std::string_view text) {
  size_t at = text.find("\r\n\r\n");
  return at == std::string_view::npos ? at : at + 4;
}

// "HTTP/1.1 200 OK" gives 200; "HTTP/1.1 200" has only two parts, so it returns false with the
// code left at 0. A second part without leading digits still returns true, with code 0.
bool http_status_code(std::string_view header, uint32_t* code) {
  *code = 0;
  size_t eol = header.find("\r\n");
  std::string_view line = header.substr(0, eol);
  std::string_view parts[3];
  int count = 0;
  size_t i = 0;
  while (i < line.size() && count < 3) {
    while (i < line.size() && line[i] == ' ')
      ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ')
      ++i;
    if (i > start)
      parts[count++] = line.substr(start, i - start);
  }
  if (count < 3)
    return false;
  uint32_t value = 0;
  for (char c : parts[1]) {
    // Testing the value before each step keeps it at 999999 or less, so a long run of digits
    // cannot wrap it.
    if (c < '0' || c > '9' || value > 99999)
      break;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  *code = value;
  return true;
}

// Each round starts at the CR LF ending the previous line, so the status line is never taken for a
// field. *value is written only on a match.
bool http_header_field_as_sent(std::string_view header,
                               std::string_view name,
                               std::string* value) {
  size_t pos = header.find("\r\n");
  while (pos != std::string_view::npos) {
    pos += 2;
    size_t eol = header.find("\r\n", pos);
    if (eol == std::string_view::npos || eol == pos)
      return false;  // the empty line ends the block
    std::string_view line = header.substr(pos, eol - pos);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos &&
        string_iequals(std::string(trim(line.substr(0, colon))),
                       std::string(name))) {
      *value = std::string(line.substr(colon + 1));
      return true;
    }
    pos = eol;
  }
  return false;
}

bool http_header_field(std::string_view header,
                       std::string_view name,
                       std::string* value) {
  std::string raw;
  if (!http_header_field_as_sent(header, name, &raw))
    return false;
  *value = std::string(trim(raw));
  return true;
}

content_length_result http_content_length(std::string_view header,
                                          uint32_t max_length,
                                          uint32_t* length) {
  *length = 0;
  std::string text;
  if (!http_header_field(header, "Content-Length", &text))
    return content_length_absent;
  if (text.empty())
    return content_length_bad;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return content_length_bad;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // The bound is tested after every digit, so the 64-bit value cannot overflow however long the
    // text is.
    if (value > max_length)
      return content_length_bad;
  }
  *length = static_cast<uint32_t>(value);
  return content_length_ok;
}

chunked_result http_decode_chunked(std::string_view body, std::string* out) {
  if (out)
    out->clear();
  size_t pos = 0;
  for (;;) {
    size_t eol = body.find("\r\n", pos);
    // An unfinished size line holds at most 8 hex digits and a CR, 9 bytes; more than that can
    // never become valid.
    if (eol == std::string_view::npos)
      return body.size() - pos > 9 ? chunked_bad : chunked_incomplete;
    if (eol == pos || eol - pos > 8)
      return chunked_bad;
    uint64_t size = 0;
    for (size_t i = pos; i < eol; ++i) {
      if (!is_hex_digit(body[i]))
        return chunked_bad;
      size = size * 16 + static_cast<uint64_t>(hex_digit_value(body[i]));
    }
    pos = eol + 2;
    // For "5\r\nhello\r\n0\r\n\r\n" pos is 3 here and 7 bytes are needed; the next size line
    // starts at 10. Eight hex digits at most keep size + 2 from wrapping.
    if (body.size() - pos < size + 2)
      return chunked_incomplete;
    if (body.substr(pos + size, 2) != "\r\n")
      return chunked_bad;
    if (size == 0)
      return chunked_complete;
    if (out)
      out->append(body.data() + pos, static_cast<size_t>(size));
    pos += static_cast<size_t>(size) + 2;
  }
}

uint16_t https_port_setting() {
  dll_factory::setting* s = dll_factory::setting::GetInstance();
  uint32_t port =
      s ? s->GetNumber(setting_name::kPlexa, "https_port", 443) : 443;
  // Zero or a number above 65535 also falls back to 443, so the narrowing cast loses nothing.
  return port && port <= 65535 ? static_cast<uint16_t>(port) : 443;
}

bool http_keeps_connection(std::string_view header) {
  const bool http11 = header.substr(0, 9) == "HTTP/1.1 ";
  if (!http11 && header.substr(0, 9) != "HTTP/1.0 ")
    return false;
  std::string value;
  // Without the field the version decides: 1.1 stays open, 1.0 closes.
  if (!http_header_field(header, "Connection", &value))
    return http11;
  for (char& c : value)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (value.find("close") != std::string::npos)
    return false;
  return http11 || value.find("keep-alive") != std::string::npos;
}

}  // namespace frame_client
