/*
 * Checks the request composer through its public calls, comparing whole wire texts so that field
 * order, line ends and the blank line are covered together. A table of builder functions covers
 * accepted input; the other tests cover refused text and the listing of fields.
 */
#include "p2sp/CRequestMessage.h"

#include <gtest/gtest.h>

#include <functional>

namespace p2sp {

namespace {

// Each message against its text, written out by hand.
TEST(CRequestMessage, Text) {
  struct row {
    const char* name;
    std::function<void(CRequestMessage&)> build;
    std::string text;
  } rows[] = {
      {"request line, method upper-cased",
       [](CRequestMessage& m) { m.set_request_line("get", "/a", "HTTP/1.1"); },
       "GET /a HTTP/1.1\r\n\r\n"},
      {"fields sorted by lower-cased name",
       [](CRequestMessage& m) {
         // The lower-case name shows which order is used: by raw bytes 'c' (0x63) sorts after 'U'
         // (0x55), so cache-control would come last instead of second.
         m.set_request_line("GET", "/f", "HTTP/1.1");
         m.set_header("User-Agent", "ua");
         m.set_header("Host", "h:80");
         m.set_header("cache-control", "no-cache");
         m.set_header("Accept", "*/*");
       },
       "GET /f HTTP/1.1\r\nAccept: */*\r\ncache-control: no-cache\r\n"
       "Host: h:80\r\nUser-Agent: ua\r\n\r\n"},
      {"same name in another case replaces name and value",
       [](CRequestMessage& m) {
         m.set_request_line("GET", "/", "HTTP/1.1");
         m.set_header("Range", "bytes=0-99");
         m.set_header("range", "bytes=5-");
       },
       "GET / HTTP/1.1\r\nrange: bytes=5-\r\n\r\n"},
      {"an empty value removes",
       [](CRequestMessage& m) {
         m.set_request_line("GET", "/", "HTTP/1.1");
         m.set_header("Referer", "http://r/");
         m.set_header("Pragma", "no-cache");
         m.set_header("referer", "");
         // The empty name must change nothing, so "ignored" may not appear in the text.
         m.set_header("", "ignored");
       },
       "GET / HTTP/1.1\r\nPragma: no-cache\r\n\r\n"},
      {"a body adds its length in sorted place",
       [](CRequestMessage& m) {
         m.set_request_line("post", "/u", "HTTP/1.1");
         m.set_header("Host", "h");
         m.set_header("Accept", "*/*");
         // The body holds a NUL, so the expected text needs an explicit size: 18 for the request
         // line, 13, 19 and 9 for the fields, 2 for the blank line and 3 for the body make 64.
         m.set_body(3, "a\0c");
       },
       std::string("POST /u HTTP/1.1\r\nAccept: */*\r\nContent-Length: 3\r\n"
                   "Host: h\r\n\r\na\0c",
                   64)},
      {"a set length follows the body, also 0",
       [](CRequestMessage& m) {
         m.set_request_line("POST", "/u", "HTTP/1.1");
         // With no body set, the stored 99 has to become 0 while the name keeps its lower case.
         m.set_header("content-length", "99");
       },
       "POST /u HTTP/1.1\r\ncontent-length: 0\r\n\r\n"},
      {"no body, no length",
       [](CRequestMessage& m) {
         m.set_request_line("GET", "/", "HTTP/1.0");
         m.set_body(2, "xy");
         m.clear_body();
       },
       "GET / HTTP/1.0\r\n\r\n"},
      {"removed field",
       [](CRequestMessage& m) {
         m.set_request_line("GET", "/", "HTTP/1.1");
         m.set_headers({{"A", "1"}, {"B", "2"}});
         m.remove_header("a");
       },
       "GET / HTTP/1.1\r\nB: 2\r\n\r\n"},
  };
  for (const row& r : rows) {
    CRequestMessage m;
    r.build(m);
    // The old content proves that to_text clears its output before appending.
    std::string text = "old";
    m.to_text(&text);
    EXPECT_EQ(text, r.text) << r.name;
    // In the row with a body, the first call stored Content-Length, so this call takes the other
    // branch and updates that field instead of adding it.
    m.to_text(&text);  // a second time gives the same
    EXPECT_EQ(text, r.text) << r.name;
  }
}

// A text with CR, LF or NUL would end a line early: it never gets in.
TEST(CRequestMessage, RefusesLineBreaksAndNul) {
  // The last entry gives its size because a plain literal would stop at the NUL and leave "a",
  // which is accepted.
  const std::string bad[] = {"a\r\nX-Injected: 1", "a\nb", "a\rb",
                             std::string("a\0b", 3)};
  for (const std::string& b : bad) {
    CRequestMessage m;
    m.set_request_line("GET", "/", "HTTP/1.1");
    m.set_header("Host", "h");
    EXPECT_FALSE(m.set_header("Referer", b));
    EXPECT_FALSE(m.set_header(b, "v"));
    // The pair before the refused one stays stored, which is why "A: 1" is in the text expected
    // below.
    EXPECT_FALSE(m.set_headers({{"A", "1"}, {"B", b}}));
    // Only one part is bad in each of these two calls, yet the line set at first must survive
    // unchanged.
    EXPECT_FALSE(m.set_request_line("GET", "/" + b, "HTTP/1.1"));
    EXPECT_FALSE(m.set_request_line(b, "/", "HTTP/1.1"));
    std::string text;
    m.to_text(&text);
    EXPECT_EQ(text, "GET / HTTP/1.1\r\nA: 1\r\nHost: h\r\n\r\n");
  }
}

TEST(CRequestMessage, GetHeadersInWrittenOrder) {
  CRequestMessage m;
  m.set_header("b", "2");
  m.set_header("A", "1");
  // The stale pair must be gone afterwards, as get_headers replaces the list's content.
  CRequestMessage::header_list list = {{"stale", "x"}};
  m.get_headers(&list);
  EXPECT_EQ(list, (CRequestMessage::header_list{{"A", "1"}, {"b", "2"}}));
  // A negative length is refused before the pointer is used, so null is fine here.
  EXPECT_FALSE(m.set_body(-1, nullptr));
}

}  // namespace

}  // namespace p2sp
