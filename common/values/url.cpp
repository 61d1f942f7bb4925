// URL records, escaping and file-name guessing.
//
// Parsing is a plain left-to-right split: scheme up to "://", authority up to
// the next "/", user information before the authority's last "@" (split at
// its first ":"), host and port at the first ":" of the rest, path up to the
// first "#". Nothing is normalised: the scheme keeps its letter case and the
// path is kept as written, so a record writes back the text it was read from
// (less the fragment and a default port).
//
// The code-page helpers go through UTF-16 with fixed room (1024 wide
// characters in, 1024 bytes out): a text that does not fit is a failed step,
// and a failed step always leaves the input as it was.
#include "common/values/url.h"

#include <cctype>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "common/utils/charset.h"
#include "common/utils/hex_convert.h"
#include "common/utils/number_convert.h"
#include "platform/text/codepage.h"

namespace {

constexpr size_t kWideRoom = 1024;
constexpr size_t kByteRoom = 1024;
constexpr uint32_t kMaxPort = 65535;
// Names longer than this leave file_name_from_url before the code-page step and the search for a
// download name.
constexpr size_t kMaxCachedName = 1023;

// The text includes "://" because parse_url stores the scheme with its separator. Rows are
// searched by text for the id and by id for the port, so a new scheme needs one row with both, its
// text in lower case.
struct scheme_row {
  const char* text;
  int id;
  uint32_t port;
};
const scheme_row kSchemes[] = {
    {"http://", url_scheme_http, 80},   {"ftp://", url_scheme_ftp, 21},
    {"mms://", url_scheme_mms, 1755},   {"https://", url_scheme_https, 443},
    {"mmst://", url_scheme_mmst, 1755}, {"peer://", url_scheme_peer, 3077},
    {"rtsp://", url_scheme_rtsp, 554},  {"rtspt://", url_scheme_rtspt, 554},
    {"ftps://", url_scheme_ftps, 21},
};

// Lower case without dots, since has_known_tld lowers the label and compares it whole.
const char* const kKnownTlds[] = {"com",  "net", "org",    "edu",  "gov",
                                  "arpa", "int", "biz",    "coop", "info",
                                  "aero", "pro", "museum", "name"};

// In the order they are looked for.
const char* const kDownloadExtensions[] = {
    ".msi", ".asf", ".avi", ".exe",  ".iso", ".mp3", ".mpeg", ".mpg", ".mpga",
    ".ra",  ".rar", ".rm",  ".rmvb", ".tar", ".wma", ".wmp",  ".wmv", ".zip"};

// Changes ASCII letters only and ignores the locale, so bytes of multi-byte text from 0x80 up stay
// as they are.
std::string lower_az(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string upper_az(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The index must lie inside the text. Both digits have to be there: "%4" at the end is plain text,
// while "%41" with i at 0 just fits, as 2 < 3.
bool is_escape_at(const std::string& t, size_t i) {
  return t[i] == '%' && i + 2 < t.size() && is_hex_digit(t[i + 1]) &&
         is_hex_digit(t[i + 2]);
}

// Call only where is_escape_at holds, because the two digits are read without a check. "%41" gives
// 4 * 16 + 1 = 65, the letter A.
unsigned char escaped_byte(const std::string& t, size_t i) {
  return static_cast<unsigned char>(hex_digit_value(t[i + 1]) * 16 +
                                    hex_digit_value(t[i + 2]));
}

void append_escaped(std::string* out, unsigned char c) {
  *out += '%';
  *out += byte_to_hex(c);
}

// The escaping of one single-byte character at `i` of `t`. With
// `keep_escapes` a "%" that starts an escape is copied as it is; without it
// every "%" is literal text and becomes "%25".
void escape_byte_at(const std::string& t,
                    size_t i,
                    bool reserved_too,
                    std::string* out,
                    bool keep_escapes = true) {
  unsigned char c = static_cast<unsigned char>(t[i]);
  // Handled ahead of the general test, since url_needs_escape lists "%" too and would turn "%41"
  // into "%2541".
  if (c == '%') {
    // Only the "%" is copied; its two digits follow as ordinary characters on the next calls. So
    // "%41" stays "%41", while "100%" becomes "100%25".
    if (keep_escapes && is_escape_at(t, i))
      *out += '%';
    else
      *out += "%25";
  } else if (url_needs_escape(c) || (reserved_too && url_is_reserved(c))) {
    append_escaped(out, c);
  } else {
    *out += static_cast<char>(c);
  }
}

// Works byte by byte and knows nothing of multi-byte characters; url_escape_by_code_page is the
// form that keeps those together.
std::string escape(const std::string& text,
                   bool reserved_too,
                   bool keep_escapes = true) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i)
    escape_byte_at(text, i, reserved_too, &out, keep_escapes);
  return out;
}

// The record holds the user name and password unescaped, so a "%" in them is
// a literal character: were "%41" copied as an escape, it would read back as
// "A".
std::string escape_user_info(const std::string& text) {
  // Reserved characters are escaped as well, so a ":" or "@" inside a name or password cannot be
  // taken for a separator by parse_url: "p@ss" is written as "p%40ss".
  return escape(text, true, false);
}

// Makes a single pass and does not look at its own output again, so "%2541" gives "%41" and not
// "A". A "%" without two hex digits is copied as it is.
std::string unescape(const std::string& text, bool keep_reserved) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (is_escape_at(text, i)) {
      unsigned char b = escaped_byte(text, i);
      // Decoding a reserved byte would change how the address splits: an escaped "/" would become
      // a real one. The escape is then copied as written, letter case included.
      if (keep_reserved && url_is_reserved(b)) {
        out.append(text, i, 3);
      } else {
        out += static_cast<char>(b);
      }
      // The loop's own step adds the third character.
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

void trim_trailing_blanks(std::string* s) {
  // Text of blanks only has no last character to keep, and the npos case then erases it from the
  // start.
  size_t end = s->find_last_not_of(" \t");
  s->erase(end == std::string::npos ? 0 : end + 1);
}

// One conversion from `from` to `to` through UTF-16, within the fixed room.
bool convert(uint32_t from,
             uint32_t to,
             const std::string& text,
             char default_char,
             std::string* out) {
  std::u16string wide;
  if (platform::code_page_to_utf16(from, text, &wide) != 0 ||
      wide.size() > kWideRoom)
    return false;
  // Gathered in a local string, so *out changes only once both conversions have succeeded and
  // fitted; exactly 1024 units still pass.
  std::string bytes;
  if (platform::utf16_to_code_page(to, wide, &bytes, default_char) != 0 ||
      bytes.size() > kByteRoom)
    return false;
  *out = std::move(bytes);
  return true;
}

// These are the characters Windows refuses in file names, plus tab and the line ends. They act as
// delimiters: file_name_from_url cuts the name at them and does not replace them.
bool is_name_forbidden(char c) {
  switch (c) {
    case '\\':
    case '/':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
    case '\t':
    case '\r':
    case '\n':
      return true;
  }
  return false;
}

// Dot and underscore are not part of a run, so walking back from the extension stops there:
// "my_setup.exe" yields "setup.exe".
bool is_name_run_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '$' || c == '-';
}

// A known download file name ("setup.exe") inside the raw candidate, or
// empty.
std::string find_download_name(const std::string& raw) {
  for (const char* ext_text : kDownloadExtensions) {
    std::string ext = ext_text;
    // Looks for the extension in all lower case and then in all upper case; mixed case is not
    // matched. Only the first place found is examined for each extension.
    size_t at = raw.find(ext);
    if (at == std::string::npos)
      at = raw.find(upper_az(ext));
    if (at == std::string::npos)
      continue;
    size_t after = at + ext.size();
    // The extension has to end the text or be followed by white space or a comma. This is what
    // rejects ".mpg" inside "a.mpga" and lets the later ".mpga" entry match.
    if (after != raw.size() &&
        !std::isspace(static_cast<unsigned char>(raw[after])) &&
        raw[after] != ',')
      continue;
    size_t start = at;
    while (start > 0 && is_name_run_char(raw[start - 1]))
      --start;
    // Being longer than the extension means at least one name character precedes it; a bare ".exe"
    // is passed over.
    if (after - start > ext.size())
      return raw.substr(start, after - start);
  }
  return std::string();
}

}  // namespace

// --- url_parts ---------------------------------------------------------------

url_parts::url_parts(const url_parts& other)
    : scheme(other.scheme),
      user(other.user),
      password(other.password),
      host(other.host),
      port(other.port),
      path(other.path) {}

url_parts& url_parts::operator=(const url_parts& other) {
  if (this != &other) {
    scheme = other.scheme;
    user = other.user;
    password = other.password;
    host = other.host;
    port = other.port;
    path = other.path;
    // The file name is not taken over by a copy, and a stale one must not survive next to the new
    // path. The self-assignment test keeps this from wiping the record's own name.
    file_name.clear();
  }
  return *this;
}

void url_parts::clear() {
  scheme.clear();
  user.clear();
  password.clear();
  host.clear();
  // Port 0 marks a record without an address; write() returns an empty text for it.
  port = 0;
  path.clear();
  file_name.clear();
}

bool url_parts::operator==(const url_parts& o) const {
  return scheme == o.scheme && user == o.user && password == o.password &&
         host == o.host && port == o.port && path == o.path;
}

uint32_t url_parts::default_port() const {
  return default_port_for_scheme(get_url_scheme(*this));
}

std::string url_parts::write(bool with_user, bool display) const {
  if (port == 0)
    return std::string();
  std::string out = scheme;
  // If either part is set, both are written with the ":" between them. A user "bob" without a
  // password gives "bob:@", which parse_url reads back as the same pair.
  if (with_user && (!user.empty() || !password.empty())) {
    out += escape_user_info(user);
    out += ':';
    out += escape_user_info(password);
    out += '@';
  }
  out += host;
  // Omitting the default port loses nothing, because parse_url fills it in again from the scheme.
  if (port != default_port()) {
    out += ':';
    out += uint_to_string(port);
  }
  if (display) {
    // Only the path is decoded for display, and escapes of reserved characters stay. A decoded
    // "%20" may leave a blank at the end, so the trimming comes afterwards.
    out += url_unescape(path);
    trim_trailing_blanks(&out);
  } else {
    out += path;
  }
  return out;
}

std::string url_parts::to_string() const {
  return write(true, false);
}

std::string url_parts::to_string_without_user() const {
  return write(false, false);
}

std::string url_parts::to_display_string() const {
  return write(true, true);
}

std::string url_parts::to_display_string_without_user() const {
  return write(false, true);
}

// The result has no slash at its end: "/a/b/c.txt" gives "/a/b", and "/c.txt" gives an empty text.
std::string url_parts::directory() const {
  size_t slash = last_slash_before_query(path);
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The query stays attached: "/a/f.php?id=1" gives "f.php?id=1". A path without a slash is returned
// whole.
std::string url_parts::file_part() const {
  size_t slash = last_slash_before_query(path);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

url_parts url_parts::without_file_name() const {
  url_parts copy(*this);
  copy.path = directory();
  return copy;
}

std::string url_parts::domain() const {
  const std::string& h = host;
  size_t d1 = h.rfind('.');
  // Without a dot, or with the last one at either end, there are no two labels to part. This also
  // guarantees that d1 - 1 below does not wrap.
  if (d1 == std::string::npos || d1 == 0 || d1 + 1 == h.size())
    return h;
  size_t d2 = h.rfind('.', d1 - 1);
  if (has_known_tld(h.substr(d1 + 1)))
    return d2 == std::string::npos ? h : h.substr(d2 + 1);
  // A country label: a known domain before it makes a third level part of
  // the registrable name.
  if (d2 == std::string::npos)
    return h;
  if (has_known_tld(h.substr(d2 + 1, d1 - d2 - 1))) {
    // A leading dot would make d2 - 1 wrap around and the search start from the end again.
    if (d2 == 0)
      return h;
    size_t d3 = h.rfind('.', d2 - 1);
    return d3 == std::string::npos ? h : h.substr(d3 + 1);
  }
  return h.substr(d2 + 1);
}

// --- schemes -----------------------------------------------------------------

int get_url_scheme(const url_parts& url) {
  std::string s = lower_az(url.scheme);
  for (const scheme_row& row : kSchemes)
    if (s == row.text)
      return row.id;
  return url_scheme_other;
}

// An id that is not in the table, url_scheme_other among them, gets 80.
uint32_t default_port_for_scheme(int scheme) {
  for (const scheme_row& row : kSchemes)
    if (row.id == scheme)
      return row.port;
  return 80;
}

// --- parsing -----------------------------------------------------------------

std::string trim_leading_blanks(const std::string& text) {
  size_t first = text.find_first_not_of(" \t");
  return first == std::string::npos ? std::string() : text.substr(first);
}

bool parse_url(const std::string& text, url_parts* out) {
  out->clear();
  // Empty text counts as success and leaves a cleared record with port 0. Text made only of blanks
  // fails instead, as it has no "://". After other failures the record may be partly filled, so
  // callers must go by the result.
  if (text.empty())
    return true;
  std::string t = trim_leading_blanks(text);
  size_t sep = t.find("://");
  if (sep == std::string::npos || sep == 0)
    return false;
  // The separator is kept as part of the scheme; write() and the scheme table rely on it.
  out->scheme = t.substr(0, sep + 3);

  size_t auth_begin = sep + 3;
  size_t auth_end = t.find('/', auth_begin);
  if (auth_end == std::string::npos)
    auth_end = t.size();
  if (auth_end == auth_begin)
    return false;
  std::string auth = t.substr(auth_begin, auth_end - auth_begin);

  // Taking the last "@" lets a password contain one unescaped: "u:p@x@host" gives user "u",
  // password "p@x" and host "host".
  size_t at = auth.rfind('@');
  if (at != std::string::npos) {
    std::string info = auth.substr(0, at);
    // Split before unescaping, so that an escaped ":" in the user name does not end it.
    size_t colon = info.find(':');
    if (colon == std::string::npos) {
      out->user = url_unescape_all(info);
    } else {
      out->user = url_unescape_all(info.substr(0, colon));
      out->password = url_unescape_all(info.substr(colon + 1));
    }
    auth.erase(0, at + 1);
  }

  size_t colon = auth.find(':');
  if (colon != std::string::npos) {
    out->host = auth.substr(0, colon);
    std::string port_text = auth.substr(colon + 1);
    // "host:" names no port; port 0 would be a record that writes nothing.
    if (port_text.empty() ||
        port_text.find_first_not_of("0123456789") != std::string::npos)
      return false;
    // Ports are 16-bit: a longer number is refused before it is converted,
    // so it can neither overflow nor wrap into a different port.
    size_t first = port_text.find_first_not_of('0');
    if (first != std::string::npos && port_text.size() - first > 5)
      return false;
    int32_t port = string_to_long(port_text);
    // At most five significant digits arrive here, so the value fits 32 bits, and numbers such as
    // 70000 are refused by this limit.
    if (port < 0 || static_cast<uint32_t>(port) > kMaxPort)
      return false;
    out->port = static_cast<uint32_t>(port);
  } else {
    out->host = auth;
    // Reads the scheme, which therefore has to be stored before this point.
    out->port = out->default_port();
  }
  if (out->host.empty())
    return false;

  if (auth_end < t.size()) {
    size_t hash = t.find('#', auth_end);
    out->path = t.substr(auth_end, hash == std::string::npos ? std::string::npos
                                                             : hash - auth_end);
  } else {
    out->path.assign(1, '/');
  }
  return true;
}

size_t last_slash_before_query(const std::string& text) {
  // An address carried in a "url=" parameter has the file name in its own last part, so slashes
  // after the "?" count as well. Otherwise "/a/b?x=/c" gives 2, the slash before "b".
  if (text.find("url=") != std::string::npos)
    return text.find_last_of("\\/");
  size_t q = text.find('?');
  // Without a "?" the limit is npos and the whole text is searched. A backslash counts as a slash.
  return text.find_last_of("\\/", q);
}

bool has_known_tld(const std::string& label) {
  std::string l = lower_az(label);
  for (const char* tld : kKnownTlds)
    if (l == tld)
      return true;
  return false;
}

// --- escaping ----------------------------------------------------------------

bool url_needs_escape(unsigned char c) {
  // Bytes from 0x80 up are not in the set, so url_escape copies them unchanged.
  if (c <= 0x1F || c == 0x7F)
    return true;
  switch (c) {
    case ' ':
    case '"':
    case '#':
    case '%':
    case '<':
    case '>':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
    case '~':
      return true;
  }
  return false;
}

// Decides in both directions: which characters only a component escape touches, and which escapes
// url_unescape leaves closed.
bool url_is_reserved(unsigned char c) {
  switch (c) {
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      return true;
  }
  return false;
}

std::string url_unescape_all(const std::string& text) {
  return unescape(text, false);
}

std::string url_unescape(const std::string& text) {
  return unescape(text, true);
}

std::string url_escape(const std::string& text) {
  // Reserved characters pass, so the separators of a whole address survive.
  return escape(text, false);
}

std::string url_escape_component(const std::string& text) {
  // For a single value: "a&b" becomes "a%26b" and cannot start a new parameter.
  return escape(text, true);
}

std::string url_escape_by_code_page(const std::string& text,
                                    uint32_t code_page) {
  if (text.empty())
    return text;
  std::string out;
  try {
    std::unique_ptr<character_iterator> it;
    if (code_page == platform::kCodePageUtf8)
      it = std::make_unique<utf_8_decoder>(text.data(), text.size());
    else
      it = std::make_unique<common_char_iterator>(code_page, text.data(),
                                                  text.size());
    // The iterator has to be rewound before at_end() and next() are asked. It reports only lengths
    // here; the bytes themselves are read from text at pos, which moves in step with it.
    it->restart();
    size_t pos = 0;
    while (!it->at_end() && pos < text.size()) {
      size_t n = it->next();
      // A length of 0 would leave pos where it is and the loop might not end.
      if (n == 0)
        break;
      // A code page's byte form of a character may differ in length from
      // the bytes it was read from; never step past the text.
      if (n > text.size() - pos)
        n = text.size() - pos;
      // Each byte of a multi-byte character is escaped, even one that looks like a plain ASCII
      // character; a two-byte character becomes six characters. Single bytes follow the usual
      // rules and keep existing escapes.
      if (n >= 2) {
        for (size_t k = 0; k < n; ++k)
          append_escaped(&out, static_cast<unsigned char>(text[pos + k]));
      } else {
        escape_byte_at(text, pos, false, &out);
      }
      pos += n;
    }
  } catch (const std::exception&) {
    // Returns the input whole, not the part escaped up to then.
    return text;
  }
  return out;
}

std::string url_escape_auto(const std::string& text) {
  return url_escape_by_code_page(text, charset_analyser::detect(text));
}

std::string url_escape_utf8(const std::string& text) {
  // The text is converted first so that the bytes being escaped match the code page they are read
  // with.
  return url_escape_by_code_page(text_to_utf8(text), platform::kCodePageUtf8);
}

std::string url_escape_ansi(const std::string& text) {
  return url_escape_by_code_page(text_to_ansi(text), platform::kCodePageAnsi);
}

// --- code pages --------------------------------------------------------------

std::string text_to_utf8(const std::string& text) {
  uint32_t cp = charset_analyser::detect(text);
  // Text already in the target form is returned at once, so the size limit of convert() does not
  // apply to it.
  if (cp == platform::kCodePageUtf8)
    return text;
  std::string out;
  if (!convert(cp, platform::kCodePageUtf8, text, '?', &out))
    return text;
  return out;
}

std::string text_to_ansi(const std::string& text) {
  uint32_t cp = charset_analyser::detect(text);
  if (cp == platform::kCodePageAnsi)
    return text;
  std::string out;
  if (!convert(cp, platform::kCodePageAnsi, text, '?', &out))
    return text;
  return out;
}

void utf8_to_ansi_in_place(std::string& text) {
  std::string out;
  if (convert(platform::kCodePageUtf8, platform::kCodePageAnsi, text, '_',
              &out))
    text = std::move(out);
}

// --- file names --------------------------------------------------------------

std::string file_name_from_url(const std::string& url) {
  // Unescaping comes before the split, so decoded blanks and forbidden characters are seen by the
  // steps below. An escaped "/" stays closed and makes no new path level.
  std::string u = url_unescape(url);
  trim_trailing_blanks(&u);

  std::string candidate;
  size_t g = last_slash_before_query(u);
  if (g == std::string::npos) {
    candidate = u;
  } else {
    size_t end = std::string::npos;
    // "&" ends the name only when the address has a query; in "/a&b.zip" it belongs to the name.
    if (u.find('?') != std::string::npos)
      end = u.find('&', g + 1);
    candidate = u.substr(g + 1, end == std::string::npos ? end : end - g - 1);
  }
  // Keeps the full candidate for the search at the end, before the default name and the cut hide
  // what it held.
  const std::string raw = candidate;
  if (candidate.empty())
    candidate = "index.html";

  // Leading forbidden characters are skipped and the name runs to the next one, so "?id=5" gives
  // "id=5".
  size_t first = 0;
  while (first < candidate.size() && is_name_forbidden(candidate[first]))
    ++first;
  size_t last = first;
  while (last < candidate.size() && !is_name_forbidden(candidate[last]))
    ++last;
  std::string name = candidate.substr(first, last - first);

  // "." and ".." would name the download folder or its parent.
  if (name.empty() || name.find_first_not_of('.') == std::string::npos)
    name = "index.html";
  if (name.size() > kMaxCachedName)
    return name;
  // The code page is judged from the whole address, which gives the detector more text than the
  // name alone.
  if (charset_analyser::detect(u) == platform::kCodePageUtf8)
    utf8_to_ansi_in_place(name);

  // Example: ".../get?file=setup.exe" is cut at the "?" to "get", which has no dot. The search in
  // raw then finds ".exe", walks back to the "=" and returns "setup.exe". If nothing is found,
  // "get" stays.
  if (name.find('.') == std::string::npos) {
    std::string found = find_download_name(raw);
    if (!found.empty())
      name = found;
  }
  return name;
}
