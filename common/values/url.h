// URLs as a split record, and the escaping, code-page and file-name helpers
// the download code uses with them.
//
// `url_parts` holds the scheme (with "://", as written), the unescaped user
// name and password, the host, the port and the path (with its query, without
// a "#" fragment). Port 0 marks a record that holds no usable URL. All texts
// are narrow byte strings; nothing here throws to its caller.
//
// Thread-safety: the functions keep no state of their own; the code-page
// ones read the module's charset analyser, which any thread may call.
//
// Example:
//   url_parts u;
//   if (parse_url("HTTP://me:p%40ss@example.com:8080/a/b.zip?x=1#top", &u))
//     u.to_string();  // "HTTP://me:p%40ss@example.com:8080/a/b.zip?x=1"
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Scheme identifiers of get_url_scheme().
enum url_scheme : int {
  url_scheme_http = 0,
  url_scheme_ftp = 1,
  url_scheme_mms = 2,
  url_scheme_https = 3,
  url_scheme_mmst = 4,
  url_scheme_peer = 5,
  url_scheme_rtsp = 6,
  url_scheme_rtspt = 7,
  url_scheme_ftps = 8,
  url_scheme_other = 10,
};

struct url_parts {
  std::string scheme;    // "http://", as written
  std::string user;      // unescaped
  std::string password;  // unescaped
  std::string host;
  uint32_t port = 0;  // 0: no usable URL
  std::string path;   // "/..." with the query, without the fragment
  // Empty until a user of the record stores the file name of the path here.
  // Copies leave it empty.
  std::string file_name;

  url_parts() = default;
  url_parts(const url_parts& other);
  url_parts& operator=(const url_parts& other);

  void clear();
  // Every field but the file-name cache.
  bool operator==(const url_parts& other) const;

  uint32_t default_port() const;

  // Empty when the port is 0. The user information (reserved characters
  // escaped too, and every "%" as "%25", since the record holds it
  // unescaped) is written when either of its texts is not empty; the port
  // when it differs from the scheme's default.
  std::string to_string() const;
  std::string to_string_without_user() const;
  // As to_string(), with the path unescaped (reserved escapes kept) and
  // blanks and tabs at the end of the text removed.
  std::string to_display_string() const;
  std::string to_display_string_without_user() const;

  // The path before / after its last separator (see last_slash_before_query).
  std::string directory() const;
  std::string file_part() const;
  // A copy whose path is directory().
  url_parts without_file_name() const;

  // The registrable domain of the host: the last two labels, or the last
  // three when the host ends in a known top-level domain used as a second
  // level under a country label ("a.b.com.cn" gives "b.com.cn").
  std::string domain() const;

 private:
  std::string write(bool with_user, bool display) const;
};

// The identifier of the record's scheme (A-Z lower-cased, compared exactly).
int get_url_scheme(const url_parts& url);
uint32_t default_port_for_scheme(int scheme);

// Splits `text` into `*out`. An empty text gives a cleared record and true.
// False for text with no "://" after its first character, an empty
// authority or host, or a port that is empty, not decimal digits or above
// 65535; the record is then partly filled and not to be used.
bool parse_url(const std::string& text, url_parts* out);

// Without its leading blanks and tabs.
std::string trim_leading_blanks(const std::string& text);

// With "url=" in the text, its last "\" or "/"; otherwise the last one at or
// before the first "?". npos when there is none.
size_t last_slash_before_query(const std::string& text);

// One of com, net, org, edu, gov, arpa, int, biz, coop, info, aero, pro,
// museum, name (ASCII case ignored).
bool has_known_tld(const std::string& label);

// Control bytes, 0x7F, the blank and " # % < > [ \ ] ^ ` { | } ~.
bool url_needs_escape(unsigned char c);
// $ & + , / : ; = ? @
bool url_is_reserved(unsigned char c);

// Every "%" and two hex digits becomes its byte; other text is copied.
std::string url_unescape_all(const std::string& text);
// As url_unescape_all, but escapes of reserved bytes stay as written.
std::string url_unescape(const std::string& text);
// Escapes are copied, any other "%" becomes "%25", bytes that need it are
// escaped ("%" and two upper-case digits); bytes 0x80-0xFF stay as they are.
std::string url_escape(const std::string& text);
// As url_escape, reserved bytes escaped too (user names and passwords).
std::string url_escape_component(const std::string& text);
// As url_escape, walking the text character by character in `code_page`
// (0: the ANSI code page); every byte of a character of two or more bytes is
// escaped. Text the code page cannot decode is returned unchanged.
std::string url_escape_by_code_page(const std::string& text,
                                    uint32_t code_page);
// In the code page the charset analyser detects for the text.
std::string url_escape_auto(const std::string& text);
// Converted to UTF-8 first (text_to_utf8), then escaped as UTF-8.
std::string url_escape_utf8(const std::string& text);
// Converted to the ANSI code page first (text_to_ansi), then escaped in it.
std::string url_escape_ansi(const std::string& text);

// Conversions through UTF-16 with room for 1024 wide characters and 1024
// output bytes; any failing step (a longer text included) gives the input
// unchanged.
// From the detected code page (ANSI when nothing is detected) to UTF-8.
std::string text_to_utf8(const std::string& text);
// From the detected code page to ANSI; unchanged when nothing is detected.
std::string text_to_ansi(const std::string& text);
// UTF-8 to ANSI, "_" for characters ANSI has no form for.
void utf8_to_ansi_in_place(std::string& text);

// The file name a download of this URL (or path) should get: the last path
// piece (or a known download file name found in the query), cut at the
// first character a file name cannot hold; "index.html" when nothing usable
// is left. Never "." or "..".
std::string file_name_from_url(const std::string& url);
