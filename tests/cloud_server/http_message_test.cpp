/*
 * Checks the message parser and the chunked codec against literal bytes with expected results
 * written by hand. Parameters and request heads are tried with good and malformed input. Chunked
 * bodies are first encoded and decoded whole, then fed to the streaming decoder in reads of
 * several sizes. That last test plays the caller's part: it keeps the unused bytes and puts the
 * next read behind them.
 */
#include "tests/cloud_server/http_message.h"

#include <gtest/gtest.h>

namespace cloud {
namespace {

// The cases cover plus signs, both cases of hex digits, extra "=" signs, empty pieces and broken
// escapes. Pairs are compared in order.
TEST(CloudHttpMessage, ParamsAreSplitRawAndNeverTurnPlusIntoSpace) {
  struct {
    const char* raw;
    param_list want;
  } cases[] = {
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"token=ab+cd/ef==", {{"token", "ab+cd/ef=="}}},
      {"e=a+b%40c.com", {{"e", "a+b@c.com"}}},
      {"%2B=%2b%20", {{"+", "+ "}}},
      {"v=a=b=c", {{"v", "a=b=c"}}},
      {"k&&x=", {{"k", ""}, {"x", ""}}},
      {"bad=%zz%4", {{"bad", "%zz%4"}}},
      {"", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_params(c.raw), c.want) << c.raw;
}

TEST(CloudHttpMessage, RequestHeadIsParsed) {
  request r;
  std::string error;
  ASSERT_TRUE(parse_request_head(
      "POST /x/y?k=a+b&n=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A:  v 1 \r\n", r,
      &error))
      << error;
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/x/y");
  EXPECT_EQ(r.query, "k=a+b&n=1");
  ASSERT_NE(find_param(r.query_params, "k"), nullptr);
  EXPECT_EQ(*find_param(r.query_params, "k"), "a+b");
  ASSERT_NE(r.header_value("x-a"), nullptr);
  EXPECT_EQ(*r.header_value("x-a"), "v 1");
  EXPECT_EQ(r.header_value("Cookie"), nullptr);

  // Heads that must each be refused: a missing version, a doubled space, an absolute URL, an
  // unknown version, a header without a colon, a folded line and a method with a symbol.
  const char* bad[] = {
      "GET /\r\n",
      "GET  / HTTP/1.1",
      "GET http://h/x HTTP/1.1",
      "GET / HTTP/2.0",
      "GET / HTTP/1.1\r\nno colon here",
      "GET / HTTP/1.1\r\n folded: x",
      "G(T / HTTP/1.1",
  };
  for (const char* head : bad)
    EXPECT_FALSE(parse_request_head(head, r, &error)) << head;
}

TEST(CloudHttpMessage, ChunkedBodiesRoundTripAgainstHandWrittenBytes) {
  const std::string wire = "4\r\nhell\r\n4\r\no wo\r\n3\r\nrld\r\n0\r\n\r\n";
  EXPECT_EQ(encode_chunked("hello world", 4), wire);
  EXPECT_EQ(encode_chunked("", 4), "0\r\n\r\n");

  std::string body;
  size_t used = 0;
  // The bytes after the body belong to whatever follows it, so `used` must stop right before
  // "next".
  ASSERT_EQ(decode_chunked(wire + "next", body, used), decode_status::complete);
  EXPECT_EQ(body, "hello world");
  EXPECT_EQ(used, wire.size());

  // "A" is hex for ten data bytes; neither the extension nor the trailer may show up in the body.
  ASSERT_EQ(decode_chunked("A;ext=1\r\n0123456789\r\n0\r\nX-T: 1\r\n\r\n", body,
                           used),
            decode_status::complete);
  EXPECT_EQ(body, "0123456789");

  EXPECT_EQ(decode_chunked("4\r\nhel", body, used), decode_status::incomplete);
  // The zero chunk alone does not finish a body: the blank line after it is still due.
  EXPECT_EQ(decode_chunked("4\r\nhell\r\n0\r\n", body, used),
            decode_status::incomplete);
  EXPECT_EQ(decode_chunked("4\r\nhellX\r\n", body, used), decode_status::bad);
  EXPECT_EQ(decode_chunked("z\r\n", body, used), decode_status::bad);
}

// The streaming decoder gives the same outcome and body however the wire is
// cut into reads, and never keeps back data bytes it was given (so a body
// passes through it without being held).
TEST(CloudHttpMessage, ChunkedDecoderIsIndifferentToWhereReadsEnd) {
  struct Case {
    std::string wire;
    decode_status end;
    std::string body;
  } cases[] = {
      {"4\r\nhell\r\n4\r\no wo\r\n3\r\nrld\r\n0\r\n\r\n",
       decode_status::complete, "hello world"},
      {"A;ext=1\r\n0123456789\r\n0\r\nX-T: 1\r\nY: 2\r\n\r\n",
       decode_status::complete, "0123456789"},
      {"0\r\n\r\n", decode_status::complete, ""},
      {"4\r\nhell\r\n0\r\n", decode_status::incomplete, "hell"},
      {"4\r\nhellX\r\n", decode_status::bad, "hell"},
      {"4\r\nhell\rX", decode_status::bad, "hell"},
      {"z\r\n", decode_status::bad, ""},
      {"1000000000000000\r\n", decode_status::bad, ""},  // 16 digits
      {std::string(1100, '1'), decode_status::bad, ""},  // no line end
      {"0\r\n" + std::string(70000, 'h'), decode_status::bad, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wire.substr(0, 40));
    // Single-byte reads split every CRLF; the last step passes the whole wire in one call.
    for (size_t step :
         {size_t{1}, size_t{2}, size_t{3}, size_t{7}, c.wire.size()}) {
      SCOPED_TRACE(step);
      chunked_decoder d;
      std::string pending, body;
      decode_status s = decode_status::incomplete;
      for (size_t at = 0; at < c.wire.size() && s == decode_status::incomplete;
           at += step) {
        // Unused bytes stay in front of the new ones, as the decoder needs to see an unfinished
        // line from its start.
        pending += c.wire.substr(at, step);
        size_t used = 0;
        s = d.feed(pending, used,
                   [&body](std::string_view p) { body.append(p); });
        ASSERT_LE(used, pending.size());
        pending.erase(0, used);
        // While more is asked for, at most an unfinished size or trailer line may be waiting; 64
        // KiB is the larger of those limits.
        if (s == decode_status::incomplete) {
          EXPECT_LE(pending.size(), (64u << 10) + step) << "a line waits";
        }
      }
      EXPECT_EQ(s, c.end);
      // Checked for failed and unfinished wires as well: data decoded before the stop has already
      // been handed on.
      EXPECT_EQ(body, c.body);
    }
  }

  // The data of a chunk is handed on as far as it came, not held back until
  // the chunk is whole.
  chunked_decoder d;
  std::string body;
  size_t used = 0;
  EXPECT_EQ(
      d.feed("8\r\nhel", used, [&body](std::string_view p) { body.append(p); }),
      decode_status::incomplete);
  EXPECT_EQ(body, "hel");
  // Three bytes of size line and three of data; the other five of the chunk are still to come.
  EXPECT_EQ(used, 6u);
}

}  // namespace
}  // namespace cloud
