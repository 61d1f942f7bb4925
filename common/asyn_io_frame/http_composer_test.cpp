/*
 * Checks the composers by comparing whole requests byte for byte, and also covers file-name
 * escaping, adapter listing and random bytes. The fixture points the composers at an INI file of
 * its own for each test, so settings come only from what the test writes. Multipart boundaries are
 * random, so boundary_of recovers the one used and fill puts it into an expected text written with
 * markers. The user-agent text outlives a test, and whole-request comparisons count on it being
 * the default.
 */
#include "common/asyn_io_frame/http_composer.h"
#include "common/asyn_io_frame/proxy_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

namespace frame_client {

namespace {

namespace fs = std::filesystem;

const std::string kUa = std::string("User-Agent: ") + kDefaultHttpUserAgent;

// The proxy's own host and port appear in none of the expected requests, since the text names the
// target and not the proxy.
proxy_info http_proxy(const std::string& user, const std::string& password) {
  return test_proxy(proxy_type_http, "proxy", 3128, user, password);
}

// The boundary named in the Content-Type line; checks its form.
std::string boundary_of(const std::string& request) {
  std::smatch m;
  // The CRLF pins the length: a boundary with extra or upper-case digits does not match and yields
  // an empty string.
  const std::regex re("boundary=(--------[0-9a-f]{32})\r\n");
  if (!std::regex_search(request, m, re))
    return std::string();
  return m[1];
}

// Replaces every "@B@" with the boundary and "@R@" with its 32 digits.
std::string fill(std::string text, const std::string& boundary) {
  // Both loops end because a boundary of dashes and hex digits cannot contain a marker. substr(8)
  // skips the eight dashes and throws std::out_of_range for a shorter boundary, though only when
  // the text holds "@R@".
  for (size_t at; (at = text.find("@B@")) != std::string::npos;)
    text.replace(at, 3, boundary);
  for (size_t at; (at = text.find("@R@")) != std::string::npos;)
    text.replace(at, 3, boundary.substr(8));
  return text;
}

// Names the INI file after the running test, so tests do not see each other's settings. The file
// does not exist until write_ini is called, which leaves the agent text as it is and the
// "nocontent" switch at 0.
class ComposerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ini_ =
        fs::path(std::getenv("HOME")) /
        (std::string(
             ::testing::UnitTest::GetInstance()->current_test_info()->name()) +
         ".ini");
    // A file left over from an aborted run would otherwise feed old settings to the composers.
    fs::remove(ini_);
    set_http_base_ini_path(ini_.string());
  }
  void TearDown() override {
    fs::remove(ini_);
    // Resets the path only. The agent text stays as the test left it, so a test that changes it
    // has to put the default back.
    set_http_base_ini_path(std::string());
  }
  // The temporary stream closes at the end of the statement, so the text is written out before a
  // composer reads it. Each call replaces the whole file.
  void write_ini(const std::string& text) { std::ofstream(ini_) << text; }
  fs::path ini_;
};

TEST_F(ComposerTest, GetAndConnectByteForByte) {
  struct row {
    const char* name;
    std::string request;
    std::string expected;
  };
  const proxy_info none;
  const proxy_info socks = test_proxy(proxy_type_socks5, "s", 1080, "u", "p");
  // The requests are composed while the table is built; the loop below only compares.
  // "dXNlcjpwYXNz" is "user:pass" in Base64. In the last row the text after each dropped line
  // break joins the line before it, so no new header appears.
  const row rows[] = {
      {"direct", compose_http_get("/x", "h", 8080, none, false),
       "GET /x HTTP/1.1\r\nHost: h\r\n" + kUa +
           "\r\nConnection: Keep-Alive\r\nAccept: */*\r\n"
           "Accept-Language: zh-CN,zh\r\n\r\n"},
      {"http proxy with credentials",
       compose_http_get("/x", "h", 8080, http_proxy("user", "pass"), true),
       "GET http://h:8080/x HTTP/1.1\r\nHost: h:8080\r\n" + kUa +
           "\r\nProxy-Connection: Keep-Alive\r\n"
           "Proxy-Authorization: Basic dXNlcjpwYXNz\r\n"
           "Accept: */*\r\nAccept-Encoding: gzip,deflate\r\n"
           "Accept-Language: zh-CN,zh\r\n\r\n"},
      {"empty user suppresses credentials",
       compose_http_get("/x", "h", 80, http_proxy("", "secret"), false),
       "GET http://h:80/x HTTP/1.1\r\nHost: h:80\r\n" + kUa +
           "\r\nProxy-Connection: Keep-Alive\r\nAccept: */*\r\n"
           "Accept-Language: zh-CN,zh\r\n\r\n"},
      {"socks proxy sends no credentials",
       compose_http_get("/x", "h", 80, socks, false),
       "GET /x HTTP/1.1\r\nHost: h\r\n" + kUa +
           "\r\nConnection: Keep-Alive\r\nAccept: */*\r\n"
           "Accept-Language: zh-CN,zh\r\n\r\n"},
      {"connect",
       compose_http_connect("", "h", 443, http_proxy("a", "b"), false),
       "CONNECT h:443 HTTP/1.1\r\nHost: h:443\r\n" + kUa +
           "\r\nProxy-Connection: Keep-Alive\r\n"
           "Proxy-Authorization: Basic YTpi\r\nAccept: */*\r\n"
           "Accept-Language: zh-CN,zh\r\n\r\n"},
      {"CR LF dropped from the request line and headers",
       compose_http_get("/a\r\nX-Evil: 1", "h\r\nY: 2", 80, none, false),
       "GET /aX-Evil: 1 HTTP/1.1\r\nHost: hY: 2\r\n" + kUa +
           "\r\nConnection: Keep-Alive\r\nAccept: */*\r\n"
           "Accept-Language: zh-CN,zh\r\n\r\n"},
  };
  for (const row& r : rows)
    EXPECT_EQ(r.request, r.expected) << r.name;
}

TEST_F(ComposerTest, PostsByteForByte) {
  const proxy_info none;
  EXPECT_EQ(compose_http_post("/p?q=1", "h", 80, none),
            "POST /p?q=1 HTTP/1.1\r\nHost: h\r\n" + kUa +
                "\r\nConnection: Keep-Alive\r\n"
                "Content-Type: application/x-www-form-urlencoded\r\n"
                "Accept: */*\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(compose_http_post_form("/f", "h", 80, "a=1&b", 5, none),
            "POST /f HTTP/1.1\r\nHost: h\r\n" + kUa +
                "\r\nConnection: Keep-Alive\r\n"
                "Content-Type: application/x-www-form-urlencoded\r\n"
                "Accept: */*\r\nContent-Length: 5\r\n\r\na=1&b");
  // NUL and CRLF inside the body show that the length decides where it ends, not the content. The
  // expected text needs std::string(raw, 5) for the same reason.
  const char raw[] = {'a', '\0', 'b', '\r', '\n'};
  EXPECT_EQ(compose_http_post_buffer("/r", "h", 80, raw, 5, none),
            "POST /r HTTP/1.1\r\nHost: h\r\n" + kUa +
                "\r\nConnection: Keep-Alive\r\nAccept: */*\r\n"
                "Content-Length: 5\r\n\r\n" +
                std::string(raw, 5));
  // A missing body gives no request at all, be it through length 0 or through a null pointer with
  // length 3.
  EXPECT_EQ(compose_http_post_buffer("/r", "h", 80, raw, 0, none), "");
  EXPECT_EQ(compose_http_post_buffer("/r", "h", 80, nullptr, 3, none), "");
  EXPECT_EQ(compose_http_post_form("/r", "h", 80, raw, 0, none), "");
}

TEST_F(ComposerTest, MultipartUploadByteForByte) {
  const proxy_info none;
  const std::string data("\x01\x00\x02", 3);
  std::string text = compose_http_multipart_upload(
      "/?protocoltype=0&type=1", "h", 80, data.data(), 3, u"a b+c.txt", none);
  const std::string b = boundary_of(text);
  ASSERT_FALSE(b.empty()) << text;
  // Filled before its size is taken: a marker has 3 characters and a boundary 40, so counting the
  // unfilled text would put Content-Length 37 too low for each marker.
  const std::string body = fill(
      "--@B@\r\nContent-Disposition: form-data; name=\"upload\"; "
      "filename=\"a%20b%2bc.txt\"\r\nContent-Type: application/octet-stream"
      "\r\nContent-Transfer-Encoding: binary\r\n\r\n" +
          data + "\r\n--@B@--\r\n",
      b);
  EXPECT_EQ(text,
            fill("POST /?protocoltype=0&type=1 HTTP/1.1\r\nHost: h\r\n" + kUa +
                     "\r\nConnection: Keep-Alive\r\nContent-Type: "
                     "multipart/form-data; boundary=@B@\r\nAccept: "
                     "*/*\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n" + body,
                 b));

  // Without a name the random digits stand in; a Chinese name is its UTF-8
  // bytes escaped.
  text = compose_http_multipart_upload("/u", "h", 80, "x", 1, u"", none);
  // The name is checked against this request's own boundary, because both come from the same
  // random bytes.
  EXPECT_NE(text.find(fill("filename=\"@R@\"", boundary_of(text))),
            std::string::npos);
  text = compose_http_multipart_upload("/u", "h", 80, "x", 1, u"\u4e2d", none);
  EXPECT_NE(text.find("filename=\"%e4%b8%ad\""), std::string::npos);
  EXPECT_EQ(compose_http_multipart_upload("/u", "h", 80, "x", 0, u"", none),
            "");
}

TEST_F(ComposerTest, NoContentSwitchTurnsUploadsIntoRawPosts) {
  // The other section comes first with 0: a reader that ignored section names would take that
  // value and send multipart.
  write_ini("[other]\nnocontent=0\n[http]\nnocontent=1\n");
  const proxy_info none;
  // A raw post holds no random boundary, so two separately composed requests can be compared
  // directly.
  EXPECT_EQ(compose_http_multipart_upload("/u", "h", 80, "abc", 3, u"f", none),
            compose_http_post_buffer("/u", "h", 80, "abc", 3, none));
}

TEST_F(ComposerTest, UserAgentFromBaseIni) {
  write_ini("[http]\nUserAgent=zembra/1.0\n");
  // There is no load_user_agent call before this, as the composer has to pick up the file by
  // itself.
  std::string text = compose_http_get("/", "h", 80, proxy_info(), false);
  EXPECT_NE(text.find("\r\nUser-Agent: zembra/1.0\r\n"), std::string::npos);
  // An empty value keeps the current text.
  write_ini("[http]\nUserAgent=\n");
  load_user_agent();
  EXPECT_EQ(http_user_agent(), "zembra/1.0");
  // Puts the default back by way of the file, since later tests in the same process compare
  // against kUa.
  write_ini(std::string("[http]\nUserAgent=") + kDefaultHttpUserAgent + "\n");
  load_user_agent();
  EXPECT_EQ(http_user_agent(), kDefaultHttpUserAgent);
}

TEST_F(ComposerTest, MultipartFieldsAndFilesByteForByte) {
  const proxy_info none;
  // The second name tries to close the quoted value and start a header line. Field names escape
  // just the quote, CR, LF and '%', so its colon and space stay, while the file name further down
  // gets "%3a" and "%20" for them.
  const http_form_fields fields = {{"a", "1"}, {"b\"\r\nX: y", "2"}};
  std::string text =
      compose_http_multipart_file("/m", "h", 80, fields, "DATA", 4, none);
  std::string b = boundary_of(text);
  ASSERT_FALSE(b.empty());
  std::string body = fill(
      "--@B@\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n"
      "--@B@\r\nContent-Disposition: form-data; name=\"b%22%0d%0aX: y\"\r\n"
      "\r\n2\r\n"
      "--@B@\r\nContent-Disposition: form-data; name=\"file\"; "
      "filename=\"@R@\"\r\nContent-Type: application/octet-stream\r\n"
      "Content-Transfer-Encoding: binary\r\n\r\nDATA\r\n--@B@--\r\n",
      b);
  // The first empty line ends the header block; adding 4 skips both CRLFs to reach the body.
  EXPECT_EQ(text.substr(text.find("\r\n\r\n") + 4), body);
  EXPECT_NE(text.find("\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\n\r\n"),
            std::string::npos);

  // With neither fields nor data the body is the closing delimiter alone.
  text = compose_http_multipart_file("/m", "h", 80, {}, nullptr, 0, none);
  b = boundary_of(text);
  EXPECT_EQ(text.substr(text.find("\r\n\r\n") + 4), fill("--@B@--\r\n", b));

  // The empty middle entry writes no part but still counts, so the third entry is expected as
  // file2.
  const http_files files = {
      {"one.txt", "1"}, {"skipped", ""}, {"x\"\r\nEvil: 1", "3"}};
  text = compose_http_multipart_files("/m", "h", 80, {{"k", "v"}}, files, none);
  b = boundary_of(text);
  body = fill(
      "--@B@\r\nContent-Disposition: form-data; name=\"k\"\r\n\r\nv\r\n"
      "--@B@\r\nContent-Disposition: form-data; name=\"file0\";"
      "filename=\"one.txt\"\r\nContent-Transfer-Encoding: binary\r\n\r\n1\r\n"
      "--@B@\r\nContent-Disposition: form-data; name=\"file2\";"
      "filename=\"x%22%0d%0aEvil%3a%201\"\r\n"
      "Content-Transfer-Encoding: binary\r\n\r\n3\r\n--@B@--\r\n",
      b);
  EXPECT_EQ(text.substr(text.find("\r\n\r\n") + 4), body);
  EXPECT_NE(
      text.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"),
      std::string::npos);
}

TEST(UploadFileNameEscape, KeepsOnlyTheListedBytes) {
  struct row {
    std::string in;
    std::string out;
  };
  // The last input needs an explicit length because it starts with NUL. Its bytes 0x80 and 0xff
  // check that high values are treated as unsigned when the digits are looked up.
  const row rows[] = {
      {"Az09$-_.!*'(),/", "Az09$-_.!*'(),/"},
      {"a b+c&d=e:f%g~h", "a%20b%2bc%26d%3de%3af%25g%7eh"},
      {std::string("\0\x7f\x80\xff", 4), "%00%7f%80%ff"},
  };
  for (const row& r : rows)
    EXPECT_EQ(escape_upload_file_name(r.in), r.out);
}

TEST(Adapters, LoopbackIsNotPhysical) {
  EXPECT_FALSE(is_physical_adapter("lo"));
  // Refused for its slash, before the file system is asked.
  EXPECT_FALSE(is_physical_adapter("../lo"));
  std::vector<std::string> addresses;
  ASSERT_TRUE(get_adapters_info(&addresses));
  // The list may be empty on a machine without a physical adapter; that passes too, as only the
  // listing itself has to succeed.
  for (const auto& a : addresses)
    EXPECT_NE(a, "127.0.0.1");
}

TEST(RandomBytes, SixteenAndFresh) {
  std::string a, b;
  // Two draws are compared to show that the bytes are made anew at each call and not kept.
  make_random_16(&a);
  make_random_16(&b);
  EXPECT_EQ(a.size(), 16u);
  EXPECT_NE(a, b);
}

}  // namespace

}  // namespace frame_client
