/*
 * Cuts a raw response header into a status line and an ordered field list once, in the
 * constructor, and works out each answer from those stored strings when asked. A question looks up
 * its raw value through field() or walks the list, then trims, cuts or converts it, so nothing is
 * cached and the order of the questions does not matter. Some readers report bad input by throwing
 * format_exception, others by returning an empty, false or zero value. Numbers go through
 * to_uint64, which lets both kinds share one conversion. The file name takes the longest path:
 * unquoting, unescaping, code page changes, then replacement of characters.
 */
#include "p2sp/httpresponse_header.h"

#include <algorithm>
#include <string_view>

#include "common/utils/charset.h"
#include "common/utils/number_convert.h"
#include "common/utils/string_convert.h"
#include "common/values/url.h"
#include "p2sp/mime_types.h"
#include "platform/text/codepage.h"

namespace p2sp {

namespace {

// The two limits count different units: UTF-16 code units here, ANSI bytes for kByteRoom. A text
// of exactly 1024 still passes; 1025 leaves the name unconverted.
constexpr size_t kWideRoom = 1024;
constexpr size_t kByteRoom = 1024;

std::string trim_blanks(const std::string& s) {
  const size_t first = s.find_first_not_of(" \t");
  if (first == std::string::npos)
    return std::string();
  const size_t last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

std::string trim_leading(const std::string& s) {
  const size_t first = s.find_first_not_of(" \t");
  return first == std::string::npos ? std::string() : s.substr(first);
}

std::string trim_trailing(const std::string& s) {
  const size_t last = s.find_last_not_of(" \t");
  return last == std::string::npos ? std::string() : s.substr(0, last + 1);
}

// Removes a single carriage return, so "x\r\r" keeps one. The pointer must not be null.
void drop_one_cr(std::string* line) {
  if (!line->empty() && line->back() == '\r')
    line->pop_back();
}

// checked_string_to_uint64, false instead of a throw.
bool to_uint64(const std::string& text, uint64_t* out) {
  // The assignment happens after the conversion returns, so a failed call leaves *out as it was.
  try {
    *out = checked_string_to_uint64(text);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Through UTF-16 and back in the ANSI code page, "_" for what it cannot
// hold; unchanged when a step fails or runs out of room.
void ansi_round_trip(std::string* text) {
  // Both conversions write to locals, and *text is replaced after the second one has succeeded, so
  // a failure cannot leave a half-converted name.
  std::u16string wide;
  if (platform::code_page_to_utf16(platform::kCodePageAnsi, *text, &wide) !=
          0 ||
      wide.size() > kWideRoom)
    return;
  std::string bytes;
  if (platform::utf16_to_code_page(platform::kCodePageAnsi, wide, &bytes,
                                   '_') != 0 ||
      bytes.size() > kByteRoom)
    return;
  *text = std::move(bytes);
}

// The cookies of one "Set-Cookie" value joined by "; ", or empty when the
// value is malformed (an empty token, a token without "=" that is no flag,
// an attribute before any cookie).
std::string parse_set_cookie(const std::string& value) {
  // Compared with the lower-cased name, so "Max-Age" and "max-age" are the same attribute. A
  // name=value token whose name is not listed here counts as a cookie.
  static const char* const kAttributes[] = {"comment", "domain",  "path",
                                            "max-age", "secure",  "version",
                                            "expires", "httponly"};
  // Flags are compared as written, before lower-casing. A spelling outside this list, such as
  // "SECURE", falls through to the search for "=" and makes the whole value malformed.
  static const char* const kFlags[] = {"secure", "httponly", "Secure",
                                       "HttpOnly", "Httponly"};
  std::vector<std::string> cookies;
  size_t pos = 0;
  while (pos < value.size()) {
    // A comma ends a token just as a semicolon does, so several cookies folded into one field come
    // apart: "domain=x.com, b=2" gives an attribute and a cookie.
    size_t end = value.find_first_of(",;", pos);
    if (end == std::string::npos)
      end = value.size();
    // When just blanks are left, start becomes end and the token is empty. That has no "=", so
    // "a=1; " is malformed, while "a=1;" ends the loop first and is accepted. The clamp also keeps
    // start within the value, which compare and substr require.
    size_t start = value.find_first_not_of(' ', pos);
    if (start == std::string::npos || start > end)
      start = end;
    if (value.compare(start, 8, "expires=") == 0 ||
        value.compare(start, 8, "Expires=") == 0) {
      // The date contains a comma, as in "expires=Wed, 09 Jun 2021 10:18:14 GMT; HttpOnly". The
      // first separator found is that comma, so a second search moves end on to the semicolon;
      // otherwise " 09 Jun 2021 10:18:14 GMT" would be a token without "=".
      if (end < value.size()) {
        end = value.find_first_of(",;", end + 1);
        if (end == std::string::npos)
          end = value.size();
      }
    }
    const std::string token = value.substr(start, end - start);
    pos = end + 1;

    std::string name;
    bool flag = false;
    for (const char* f : kFlags)
      if (token == f)
        flag = true;
    if (flag) {
      name = to_lower_ascii(token);
    } else {
      const size_t eq = token.find('=');
      if (eq == std::string::npos)
        return std::string();
      name = to_lower_ascii(token.substr(0, eq));
    }
    bool attribute = false;
    for (const char* a : kAttributes)
      if (name == a)
        attribute = true;
    // Attributes are dropped from the result, but one that comes before the first cookie has
    // nothing to belong to and rejects the value.
    if (attribute) {
      if (cookies.empty())
        return std::string();
    } else {
      cookies.push_back(token);
    }
  }
  std::string joined;
  for (const std::string& c : cookies) {
    if (!joined.empty())
      joined += "; ";
    joined += c;
  }
  return joined;
}

}  // namespace

httpresponse_header::httpresponse_header(const std::string& block) {
  const std::string text = block.substr(0, block.find('\0'));
  std::vector<std::string> lines;
  size_t start = 0;
  // Runs one step past the last character so that a final line without a line feed is stored too.
  // Empty text therefore still yields one empty line, which ends in the "null status line"
  // exception.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size()) {
      if (text[i] != '\n')
        continue;
      if (i + 1 < text.size() && (text[i + 1] == ' ' || text[i + 1] == '\t'))
        continue;  // folded: the line goes on
    }
    lines.push_back(text.substr(start, i - start));
    start = i + 1;
  }
  status_line_ = lines.empty() ? std::string() : lines[0];
  drop_one_cr(&status_line_);
  if (status_line_.empty())
    throw format_exception("null status line");
  for (size_t n = 1; n < lines.size(); ++n) {
    std::string line = lines[n];
    // The carriage return must go before the colon tests: "B:\r" then becomes "B:" and is skipped
    // as having no value, instead of being stored with "\r".
    drop_one_cr(&line);
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == line.size())
      continue;
    fields_.emplace_back(line.substr(0, colon), line.substr(colon + 1));
  }
}

// The result points into fields_ and lives as long as the header does; null means absent. The
// stored name is not trimmed, so "Content-Length " with a blank before the colon does not match.
const std::string* httpresponse_header::field(const char* name) const {
  const std::string wanted = to_lower_ascii(name);
  for (const auto& [n, v] : fields_)
    if (to_lower_ascii(n) == wanted)
      return &v;
  return nullptr;
}

int httpresponse_header::status_code() const {
  const size_t blank = status_line_.find(' ');
  if (blank == std::string::npos)
    throw format_exception("status_line not have space,can't get status code");
  if (blank + 1 == status_line_.size())
    throw format_exception(
        "status_line first space at line end, can't get status code");
  size_t end = status_line_.find(' ', blank + 1);
  if (end == std::string::npos)
    end = status_line_.size();
  // Cutting at three characters turns "2000" into 200 and keeps the sum below far from
  // overflowing. Two blanks in a row put end at blank + 1 and give an empty code. Fewer than three
  // digits are accepted.
  const std::string code =
      status_line_.substr(blank + 1, std::min<size_t>(end - blank - 1, 3));
  if (code.empty())
    throw format_exception("status_line code value is null string.");
  int value = 0;
  for (char c : code) {
    if (c < '0' || c > '9')
      throw format_exception("status_line code value is not digital.");
    value = value * 10 + (c - '0');
  }
  return value;
}

bool httpresponse_header::is_keep_alive() const {
  // If the field is present it decides alone, and the version is not consulted. The whole value is
  // compared, so "keep-alive, Upgrade" answers false.
  if (const std::string* v = field("Connection")) {
    const std::string lower = to_lower_ascii(*v);
    return lower == " keep-alive" || lower == "keep-alive";
  }
  return status_line_.find("HTTP/1.1") != std::string::npos;
}

bool httpresponse_header::has_content_length() const {
  return field("Content-Length") != nullptr;
}

uint64_t httpresponse_header::content_length() const {
  const std::string* v = field("Content-Length");
  if (!v)
    throw format_exception(
        "httpresponse_header don't have field: Content-Length");
  uint64_t n = 0;
  // The stored value normally still has the blank after the colon, and perhaps more at its end;
  // "\t42 " is read as 42.
  if (!to_uint64(trim_blanks(*v), &n))
    throw format_exception("Content-Length field is not valid");
  return n;
}

bool httpresponse_header::has_content_range() const {
  return field("Content-Range") != nullptr;
}

uint64_t httpresponse_header::content_range_total() const {
  const std::string* v = field("Content-Range");
  if (!v)
    throw format_exception(
        "httpresponse_header don't have field: Content-Range");
  const size_t slash = v->find('/');
  if (slash == std::string::npos)
    throw format_exception("Content-Range field is not valid");
  const std::string total = v->substr(slash + 1);
  if (total.empty())
    throw format_exception("Content-Range field is not valid!");
  uint64_t n = 0;
  if (!to_uint64(total, &n))
    throw format_exception("Content-Range field is not valid!!");
  return n;
}

uint64_t httpresponse_header::content_range_start() const {
  const std::string* v = field("Content-Range");
  if (!v)
    throw format_exception(
        "httpresponse header don't have field: Content-Range");
  const size_t dash = v->find('-');
  if (dash == std::string::npos)
    throw format_exception("Content Range field is not valid");
  // Takes what lies between the last blank and the first "-": " bytes 250-299/1000" is cut to "
  // bytes 250" and then to "250". The blank is required, so "0-99/1000" directly after the colon
  // throws.
  const std::string before = v->substr(0, dash);
  const size_t blank = before.rfind(' ');
  if (blank == std::string::npos)
    throw format_exception("Content Range field is not valid!");
  const std::string start = before.substr(blank + 1);
  if (start.empty())
    throw format_exception("Content Range field is not valid!!");
  uint64_t n = 0;
  if (!to_uint64(start, &n))
    throw format_exception("Content Range field is not valid!!!");
  return n;
}

// A return of 0 means that no complete range was read: success requires total > end >= start, so a
// valid total is at least 1.
uint64_t httpresponse_header::get_content_range(byte_range* range) const {
  const std::string* field_value = field("Content-Range");
  if (!field_value)
    return 0;
  const std::string& v = *field_value;
  *range = byte_range(0, 0);
  // Each search starts at the previous mark, so the "-" found lies after "bytes" and its blank.
  // One missing mark carries npos through to the single test below.
  const size_t bytes = v.find("bytes");
  const size_t blank =
      bytes == std::string::npos ? std::string::npos : v.find(' ', bytes);
  const size_t dash =
      blank == std::string::npos ? std::string::npos : v.find('-', blank);
  if (dash == std::string::npos)
    return 0;
  uint64_t start = 0, end = 0, total = 0;
  if (!to_uint64(v.substr(blank + 1, dash - blank - 1), &start))
    return 0;
  const size_t slash = v.find('/', dash);
  if (slash == std::string::npos) {
    range->position = start;
    return 0;
  }
  // A folded value keeps its line break, so the total ends there: "0-9/100\r\n x" converts "100",
  // not the continuation.
  const size_t stop = v.find_first_of("\r\n", slash);
  // Both bounds are checked before the length is computed. With end >= start the subtraction
  // cannot wrap, and with end < total the added 1 cannot overflow. "0-99/1000" gives (0, 100).
  if (!to_uint64(v.substr(dash + 1, slash - dash - 1), &end) ||
      !to_uint64(
          v.substr(slash + 1, stop == std::string::npos ? std::string::npos
                                                        : stop - slash - 1),
          &total) ||
      end < start || end >= total)
    return 0;
  *range = byte_range(start, end - start + 1);
  return total;
}

bool httpresponse_header::has_content_disposition() const {
  return field("Content-Disposition") != nullptr;
}

std::string httpresponse_header::disposition_file_name() const {
  const std::string* v = field("Content-Disposition");
  if (!v)
    throw format_exception(
        "httpresponse_header don't have field: Content-Disposition");
  // The search runs on a lower-cased copy of equal length, so the position fits the original, from
  // which the name is cut with its case kept. The 9 is the length of "filename=".
  const size_t at = to_lower_ascii(*v).find("filename=");
  if (at == std::string::npos)
    return std::string();
  std::string candidate = trim_leading(v->substr(at + 9));
  if (candidate.empty())
    return std::string();
  std::string name;
  bool quoted = false;
  // A quoted name reaches to its closing quote and may hold semicolons. An opening quote without a
  // partner is removed below, and the text is then read as unquoted, up to the first semicolon.
  const size_t close =
      candidate[0] == '"' ? candidate.find('"', 1) : std::string::npos;
  if (close != std::string::npos) {
    quoted = true;
    name = trim_blanks(candidate.substr(1, close - 1));
  } else {
    if (candidate[0] == '"')
      candidate.erase(0, 1);
    name = trim_leading(candidate);
    name = trim_trailing(name.substr(0, name.find(';')));
  }
  // Unescaping comes before the detection because UTF-8 bytes written as %XX become visible to it
  // only afterwards.
  name = url_unescape(name);
  if (charset_analyser::detect(name) == platform::kCodePageUtf8)
    utf8_to_ansi_in_place(name);
  if (!quoted)
    ansi_round_trip(&name);
  // After the unescaping and the code-page changes, so that no escaped
  // byte slips through: a NUL would end the name early for every path
  // function ("..%00" is ".." to them), and control bytes name nothing.
  for (char& c : name)
    if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos ||
        static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      c = '_';
  // "." and ".." would name the download folder or its parent.
  if (name == "." || name == "..")
    return std::string();
  return name;
}

bool httpresponse_header::has_content_type() const {
  return field("Content-Type") != nullptr;
}

std::string httpresponse_header::content_type() const {
  const std::string* v = field("Content-Type");
  return v ? trim_blanks(v->substr(0, v->find(';'))) : std::string();
}

bool httpresponse_header::content_type_is_not_html() const {
  // An absent or empty type answers false here, so false does not prove that the type is HTML.
  const std::string type = content_type();
  return !type.empty() && to_lower_ascii(type) != "text/html";
}

std::string httpresponse_header::content_type_extension() const {
  return mime_type_to_extension(to_lower_ascii(content_type()));
}

bool httpresponse_header::is_chunked() const {
  const std::string* v = field("Transfer-Encoding");
  // Compares everything after the leading blanks, so a list such as "chunked, gzip" is not taken
  // as chunked.
  return v && to_lower_ascii(trim_leading(*v)) == "chunked";
}

std::string httpresponse_header::location() const {
  const std::string* v = field("Location");
  return v ? trim_blanks(*v) : std::string();
}

std::string httpresponse_header::last_modified() const {
  const std::string* v = field("Last-Modified");
  return v ? trim_blanks(*v) : std::string();
}

std::vector<std::string> httpresponse_header::set_cookies() const {
  std::vector<std::string> out;
  const std::string wanted = "set-cookie";
  // Walks the list itself because field() would stop at the first match, while a header may repeat
  // this name. A malformed value is left out without affecting the others.
  for (const auto& [n, v] : fields_) {
    if (to_lower_ascii(n) != wanted)
      continue;
    std::string cookies = parse_set_cookie(v);
    if (!cookies.empty())
      out.push_back(std::move(cookies));
  }
  return out;
}

}  // namespace p2sp
