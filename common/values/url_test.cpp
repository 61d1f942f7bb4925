#include "common/values/url.h"

#include <gtest/gtest.h>

#include <string>

#include "common/utils/charset.h"
#include "platform/text/codepage.h"

namespace {

TEST(Url, ParseAndWrite) {
  struct {
    const char* text;
    bool ok;
    const char* scheme = "";
    int scheme_id = 0;
    const char* user = "";
    const char* password = "";
    const char* host = "";
    uint32_t port = 0;
    const char* path = "";
    const char* written = "";  // to_string()
  } cases[] = {
      {"HTTP://us%65r:p%40ss@Example.com:8080/dir/f.zip?a=1&b=2#frag", true,
       "HTTP://", 0, "user", "p@ss", "Example.com", 8080, "/dir/f.zip?a=1&b=2",
       "HTTP://user:p%40ss@Example.com:8080/dir/f.zip?a=1&b=2"},
      {"http://host", true, "http://", 0, "", "", "host", 80, "/",
       "http://host/"},
      {" \thttps://h.example.org:443/p", true, "https://", 3, "", "",
       "h.example.org", 443, "/p", "https://h.example.org/p"},
      {"https://h:8443/", true, "https://", 3, "", "", "h", 8443, "/",
       "https://h:8443/"},
      {"ftp://u@h/x", true, "ftp://", 1, "u", "", "h", 21, "/x",
       "ftp://u:@h/x"},
      {"http://a@b:c@h/", true, "http://", 0, "a@b", "c", "h", 80, "/",
       "http://a%40b:c@h/"},
      {"http://h/a#b/c", true, "http://", 0, "", "", "h", 80, "/a",
       "http://h/a"},
      {"http://h:0000080/", true, "http://", 0, "", "", "h", 80, "/",
       "http://h/"},
      {"http://h:65535/", true, "http://", 0, "", "", "h", 65535, "/",
       "http://h:65535/"},
      {"peer://h", true, "peer://", 5, "", "", "h", 3077, "/", "peer://h/"},
      {"MMST://h/", true, "MMST://", 4, "", "", "h", 1755, "/", "MMST://h/"},
      {"rtspt://h/", true, "rtspt://", 7, "", "", "h", 554, "/", "rtspt://h/"},
      {"ftps://h/", true, "ftps://", 8, "", "", "h", 21, "/", "ftps://h/"},
      {"gopher://h/", true, "gopher://", 10, "", "", "h", 80, "/",
       "gopher://h/"},
      // A "%" in the user information is literal once unescaped: it is
      // written as "%25", so the record reads back unchanged.
      {"a://%2541@h/", true, "a://", 10, "%41", "", "h", 80, "/",
       "a://%2541:@h/"},
      {"http://u:%25%2525zz@h/", true, "http://", 0, "u", "%%25zz", "h", 80,
       "/", "http://u:%25%2525zz@h/"},
      {"", true, "", 0, "", "", "", 0, "", ""},
      // No port after the colon, and no host.
      {"http://host:/x", false},
      {"a://@", false},
      {"http://:80/", false},
      {"http://u@/p", false},
      {"http://u:p@:81/p", false},
      {"http://host:8a/x", false},
      {"http://host:-1/x", false},
      {"http://h:65536/", false},
      {"http://h:99999999999999999999/", false},
      {"://host/", false},
      {"host/path", false},
      {"http:///path", false},
      {"http://", false},
  };
  for (const auto& c : cases) {
    url_parts u;
    ASSERT_EQ(parse_url(c.text, &u), c.ok) << c.text;
    if (!c.ok)
      continue;
    EXPECT_EQ(u.scheme, c.scheme) << c.text;
    if (*c.text) {
      EXPECT_EQ(get_url_scheme(u), c.scheme_id) << c.text;
    }
    EXPECT_EQ(u.user, c.user) << c.text;
    EXPECT_EQ(u.password, c.password) << c.text;
    EXPECT_EQ(u.host, c.host) << c.text;
    EXPECT_EQ(u.port, c.port) << c.text;
    EXPECT_EQ(u.path, c.path) << c.text;
    EXPECT_EQ(u.to_string(), c.written) << c.text;
    // What was written reads back as the same record.
    if (*c.written) {
      url_parts again;
      ASSERT_TRUE(parse_url(c.written, &again));
      EXPECT_TRUE(again == u) << c.written;
    }
  }
}

TEST(Url, RecordFormsAndCopies) {
  url_parts u;
  ASSERT_TRUE(parse_url("http://me:pw@h:81/a/b%20c%2Fd%41.zip?x=1/2 \t", &u));
  EXPECT_EQ(u.to_string_without_user(),
            "http://h:81/a/b%20c%2Fd%41.zip?x=1/2 \t");
  EXPECT_EQ(u.to_display_string(), "http://me:pw@h:81/a/b c%2FdA.zip?x=1/2");
  EXPECT_EQ(u.to_display_string_without_user(),
            "http://h:81/a/b c%2FdA.zip?x=1/2");
  EXPECT_EQ(u.directory(), "/a");
  EXPECT_EQ(u.file_part(), "b%20c%2Fd%41.zip?x=1/2 \t");
  url_parts dir = u.without_file_name();
  EXPECT_EQ(dir.path, "/a");
  EXPECT_EQ(dir.to_string(), "http://me:pw@h:81/a");

  u.file_name = "cached";
  url_parts copy(u);
  EXPECT_TRUE(copy.file_name.empty());
  EXPECT_TRUE(copy == u);  // the cache is not compared
  url_parts assigned;
  assigned.file_name = "old";
  assigned = u;
  EXPECT_TRUE(assigned.file_name.empty());
  EXPECT_EQ(assigned.to_string(), u.to_string());
  assigned.port = 82;
  EXPECT_FALSE(assigned == u);
  assigned.clear();
  EXPECT_EQ(assigned.port, 0u);
  EXPECT_EQ(assigned.to_string(), "");
  EXPECT_EQ(default_port_for_scheme(url_scheme_other), 80u);
  EXPECT_EQ(default_port_for_scheme(url_scheme_mms), 1755u);

  EXPECT_EQ(trim_leading_blanks(" \t x "), "x ");
  EXPECT_EQ(trim_leading_blanks(" \t "), "");

  struct {
    const char* text;
    size_t want;
  } slashes[] = {
      {"a/b?c/d", 1},
      {"a\\b/c", 3},
      {"abc", std::string::npos},
      {"?x/y", std::string::npos},
      {"x?url=http://a/b", 14},
  };
  for (const auto& s : slashes)
    EXPECT_EQ(last_slash_before_query(s.text), s.want) << s.text;
}

TEST(Url, Escaping) {
  struct {
    std::string in;
    std::string escaped;    // url_escape
    std::string component;  // url_escape_component
  } esc[] = {
      {"a b", "a%20b", "a%20b"},
      {"%", "%25", "%25"},
      {"%41", "%41", "%41"},
      {"%4", "%254", "%254"},
      {"%zz", "%25zz", "%25zz"},
      {"\x80\xff", "\x80\xff", "\x80\xff"},
      {"a/b?c=d&e", "a/b?c=d&e", "a%2Fb%3Fc%3Dd%26e"},
      {"u@h:p;$,+", "u@h:p;$,+", "u%40h%3Ap%3B%24%2C%2B"},
      {"\"#<>[\\]^`{|}~", "%22%23%3C%3E%5B%5C%5D%5E%60%7B%7C%7D%7E",
       "%22%23%3C%3E%5B%5C%5D%5E%60%7B%7C%7D%7E"},
      {std::string("\x01\x1f\x7f\0", 4), "%01%1F%7F%00", "%01%1F%7F%00"},
      {"plain-text_.!*'()", "plain-text_.!*'()", "plain-text_.!*'()"},
  };
  for (const auto& c : esc) {
    EXPECT_EQ(url_escape(c.in), c.escaped) << c.in;
    EXPECT_EQ(url_escape_component(c.in), c.component) << c.in;
  }

  struct {
    const char* in;
    const char* unescaped;  // url_unescape
    const char* all;        // url_unescape_all
  } unesc[] = {
      {"%2F", "%2F", "/"},
      {"%2f%3a", "%2f%3a", "/:"},
      {"%41%62", "Ab", "Ab"},
      {"%4", "%4", "%4"},
      {"%", "%", "%"},
      {"a+b", "a+b", "a+b"},
      {"%20x%zz", " x%zz", " x%zz"},
      {"%25", "%", "%"},
  };
  for (const auto& c : unesc) {
    EXPECT_EQ(url_unescape(c.in), c.unescaped) << c.in;
    EXPECT_EQ(url_unescape_all(c.in), c.all) << c.in;
  }
}

TEST(Url, RegistrableDomain) {
  struct {
    const char* host;
    const char* domain;
  } cases[] = {
      {"localhost", "localhost"},
      {".com", ".com"},
      {"a.", "a."},
      {"example.com", "example.com"},
      {"www.example.com", "example.com"},
      {"a.b.example.org", "example.org"},
      {"WWW.EXAMPLE.COM", "EXAMPLE.COM"},
      {"www.sina.com.cn", "sina.com.cn"},
      {"sina.com.cn", "sina.com.cn"},
      {"com.cn", "com.cn"},
      {".com.cn", ".com.cn"},
      {"www.example.cn", "example.cn"},
      {"x.y.z.de", "z.de"},
      {"10.0.0.1", "0.1"},
  };
  for (const auto& c : cases) {
    url_parts u;
    u.host = c.host;
    EXPECT_EQ(u.domain(), c.domain) << c.host;
  }
  EXPECT_TRUE(has_known_tld("MuSeUm"));
  EXPECT_FALSE(has_known_tld("cn"));
  EXPECT_FALSE(has_known_tld("comm"));
}

TEST(Url, FileNameGuess) {
  struct {
    const char* url;
    const char* name;
  } cases[] = {
      {"http://h/download/setup.exe", "setup.exe"},
      {"http://h/dl?file=a.zip&y=2", "a.zip"},
      {"http://h/dir/", "index.html"},
      {"http://h/a/b%20c.txt", "b c.txt"},
      {"http://h/x/a%2Fb.txt", "a%2Fb.txt"},
      {"http://h/get.php?url=http://m/x/file.rar", "file.rar"},
      {"http://h/x/*:name.txt", "name.txt"},
      {"http://h/x/ab|cd.txt", "ab"},
      {"http://h/x/file.zip  \t", "file.zip"},
      {"setup.exe", "setup.exe"},
      {"", "index.html"},
      {"http://h/x/***", "index.html"},
      {"http://h/dl?x=FILE.ZIP", "FILE.ZIP"},
      {"http://h/dl?f=a.zipx", "dl"},
      {"http://h/dl?f=.zip", "dl"},
      {"http://h/dl?f=my-app$1.exe,v2", "my-app$1.exe"},
      {"http://h/dl?f=a.rm b", "a.rm"},
      {"http://h/dl?f=x.mpga", "x.mpga"},
      // Names that would point at the folder itself or its parent.
      {"http://h/x/..", "index.html"},
      {"http://h/x/.", "index.html"},
      {"http://h/x/%2E%2E", "index.html"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(file_name_from_url(c.url), c.name) << c.url;
  std::string long_name(1100, 'n');
  EXPECT_EQ(file_name_from_url("http://h/" + long_name), long_name);
}

// A detection object with a fixed answer.
class fixed_detector final : public IMultiLanguage2 {
 public:
  explicit fixed_detector(uint32_t code_page) : code_page_(code_page) {}
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT DetectInputCodepage(DWORD,
                              DWORD,
                              const char*,
                              int32_t*,
                              DetectEncodingInfo* encodings,
                              int32_t* scores) override {
    encodings[0] = {0, code_page_, 100, 100};
    *scores = 1;
    return S_OK;
  }

 private:
  uint32_t code_page_;
};

// Pins the ANSI code page and the detector's answer for one test.
class UrlCodePageTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (attached_)
      charset_analyser::detach();
    platform::set_ansi_code_page(platform::kCodePageUtf8);
  }
  void detect_as(fixed_detector* d) {
    charset_analyser::attach(d);
    attached_ = true;
  }

 private:
  bool attached_ = false;
};

const char kGbkMiddle[] = "\xD6\xD0";       // U+4E2D in code page 936
const char kUtf8Middle[] = "\xE4\xB8\xAD";  // U+4E2D in UTF-8

TEST_F(UrlCodePageTest, EscapeByCodePage) {
  struct {
    std::string text;
    uint32_t code_page;
    std::string want;
  } cases[] = {
      {"\xC3\xA9 a%", 65001, "%C3%A9%20a%25"},
      {"a%41" + std::string(kUtf8Middle), 65001, "a%41%E4%B8%AD"},
      {"\xC3(", 65001, "\xC3("},  // not UTF-8: unchanged
      {std::string(kGbkMiddle) + " x", 936, "%D6%D0%20x"},
      {"\xE9t\xE9", 1252, "\xE9t\xE9"},  // single-byte characters stay
      {"", 65001, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(url_escape_by_code_page(c.text, c.code_page), c.want) << c.text;
}

TEST_F(UrlCodePageTest, ConversionsFollowDetectionAndAnsi) {
  platform::set_ansi_code_page(936);
  // Nothing detected: UTF-8 comes from the ANSI code page, ANSI stays.
  EXPECT_EQ(text_to_utf8(kGbkMiddle), kUtf8Middle);
  EXPECT_EQ(text_to_ansi(kUtf8Middle), kUtf8Middle);
  EXPECT_EQ(url_escape_utf8(kGbkMiddle), "%E4%B8%AD");
  EXPECT_EQ(url_escape_ansi(kGbkMiddle), "%D6%D0");

  std::string s = std::string(kUtf8Middle) + "a";
  utf8_to_ansi_in_place(s);
  EXPECT_EQ(s, std::string(kGbkMiddle) + "a");
  platform::set_ansi_code_page(1252);
  s = std::string(kUtf8Middle) + "\xC3\xA9";
  utf8_to_ansi_in_place(s);
  EXPECT_EQ(s, "_\xE9");

  // Texts beyond the conversion room are left as they were.
  std::string big(1025, 'a');
  big += kGbkMiddle;
  platform::set_ansi_code_page(936);
  EXPECT_EQ(text_to_utf8(big), big);
}

TEST_F(UrlCodePageTest, DetectedCodePageDrivesEscapingAndNames) {
  platform::set_ansi_code_page(936);
  fixed_detector utf8(65001);
  detect_as(&utf8);
  EXPECT_EQ(url_escape_auto(std::string(kUtf8Middle) + " "), "%E4%B8%AD%20");
  EXPECT_EQ(text_to_utf8(kUtf8Middle), kUtf8Middle);
  EXPECT_EQ(text_to_ansi(kUtf8Middle), kGbkMiddle);
  // A UTF-8 file name is turned into the ANSI code page.
  EXPECT_EQ(file_name_from_url("http://h/%E4%B8%AD.zip"),
            std::string(kGbkMiddle) + ".zip");
}

}  // namespace
