// Reading the block server's requests and placing what they ask for.
#include "engine/lan/lan_block_request.h"

#include <gtest/gtest.h>

#include <string>

namespace engine {
namespace {

const std::string kGcid = "0123456789abcdef0123456789abcdef01234567";
// Built from kGcid at start-up, so it must stay below it: constants in one file are initialized in
// the order they are written.
const std::string kQuery = "gcid=" + kGcid + "&sessionid=s1&userid=77&nsid=0";

// The headers passed in must bring their own CR LF; the last one added here is the empty line that
// ends the request.
std::string file_get(const std::string& query, const std::string& headers) {
  return "GET /gcid2?" + query + " HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n";
}

// Runs parse over a table of accepted and refused texts, then checks separately the fields the
// table has no columns for.
TEST(LanBlockRequest, ReadsTheRequestTable) {
  // The columns after ok have defaults, so a refused row can stop at false. A kind of 1 is kFile
  // and 0 is kChunk.
  struct row {
    const char* what;
    std::string text;
    bool ok;
    int kind = 1;
    bool has_range = false;
    uint64_t start = 0;
    bool has_end = false;
    uint64_t end = 0;
  };
  // Most refused rows differ from an accepted one in a single detail, so a failure points at one
  // rule. The number rows sit on both sides of a limit: 18446744073709551615 is read and one more
  // is refused, and 4194303 is the last byte of a 4 MiB block.
  const row rows[] = {
      {"whole file", file_get(kQuery, ""), true, 1, false, 0, false, 0},
      {"spaced range open end", file_get(kQuery, "Range: bytes=100-\r\n"), true,
       1, true, 100, false, 0},
      {"tight range", file_get(kQuery, "Range:bytes=0-99\r\n"), true, 1, true,
       0, true, 99},
      {"range at the very end",
       "GET /gcid2?" + kQuery + " HTTP/1.1\r\nRange: bytes=5-9", true, 1, true,
       5, true, 9},
      {"end before start", file_get(kQuery, "Range: bytes=500-100\r\n"), false},
      {"range without dash", file_get(kQuery, "Range: bytes=500\r\n"), false},
      {"signed start", file_get(kQuery, "Range: bytes=+5-9\r\n"), false},
      {"start beyond 64 bits",
       file_get(kQuery, "Range: bytes=18446744073709551616-\r\n"), false},
      {"largest start",
       file_get(kQuery, "Range: bytes=18446744073709551615-\r\n"), true, 1,
       true, UINT64_MAX, false, 0},
      // A block is 4 MiB: a start of more than 7 digits lies beyond it, and
      // is refused rather than read as its first 7 digits.
      {"chunk, 7 digits",
       "GET /chunkcid?" + kQuery + "&chunkcid=" + kGcid +
           " HTTP/1.1\r\nRange: bytes=4194303-\r\n\r\n",
       true, 0, true, 4194303, false, 0},
      {"chunk, 8 digits",
       "GET /chunkcid?" + kQuery + "&chunkcid=" + kGcid +
           " HTTP/1.1\r\nRange: bytes=12345678-\r\n\r\n",
       false},
      {"chunk, the largest number",
       "GET /chunkcid?" + kQuery + "&chunkcid=" + kGcid +
           " HTTP/1.1\r\nRange: bytes=18446744073709551615-\r\n\r\n",
       false},
      {"chunk, no dash",
       "GET /chunkcid?" + kQuery + "&chunkcid=" + kGcid +
           " HTTP/1.1\r\nRange: bytes=1024\r\n\r\n",
       false},
      {"chunk 1024-",
       "GET /chunkcid?" + kQuery + "&chunkcid=" + kGcid +
           " HTTP/1.1\r\nRange: bytes=1024-\r\n\r\n",
       true, 0, true, 1024, false, 0},
      {"chunk without chunkcid",
       "GET /chunkcid?" + kQuery + " HTTP/1.1\r\n\r\n", false},
      {"white space and repeated key",
       file_get(
           "\tgcid\t=\tx\t&gcid=" + kGcid + "&&sessionid=s&userid=1&nsid=2",
           ""),
       true, 1, false, 0, false, 0},
      {"no sessionid", file_get("gcid=" + kGcid + "&userid=77&nsid=0", ""),
       true, 1, false, 0, false, 0},
      {"missing gcid", file_get("sessionid=s&userid=77&nsid=0", ""), false},
      {"missing nsid", file_get("gcid=" + kGcid + "&userid=77", ""), false},
      {"userid not a number",
       file_get("gcid=" + kGcid + "&sessionid=s&userid=7x&nsid=0", ""), false},
      {"pair without value", file_get(kQuery + "&extra=", ""), false},
      {"pair without key", file_get(kQuery + "&=v", ""), false},
      {"pair without =", file_get(kQuery + "&flag", ""), false},
      {"other name", "GET /gcid?" + kQuery + " HTTP/1.1\r\n\r\n", false},
      {"no query", "GET /gcid2 HTTP/1.1\r\n\r\n", false},
      {"no space after target", "GET /gcid2?" + kQuery, false},
      {"POST", "POST /gcid2?" + kQuery + " HTTP/1.1\r\n\r\n", false},
      {"lower-case get", "get /gcid2?" + kQuery + " HTTP/1.1\r\n\r\n", false},
  };
  for (const row& r : rows) {
    // Adds the row's name to failure messages, which would otherwise show only the shared line of
    // the loop.
    SCOPED_TRACE(r.what);
    // A new request for each row, so no field can carry over from the row before.
    lan_block_request q;
    // ASSERT ends the test here, because the field checks below mean nothing once the outcome is
    // wrong.
    ASSERT_EQ(lan_block_request::parse(r.text, &q), r.ok);
    if (!r.ok)
      continue;
    EXPECT_EQ(q.kind, r.kind);
    EXPECT_EQ(q.has_range, r.has_range);
    EXPECT_EQ(q.range_start, r.start);
    EXPECT_EQ(q.has_range_end, r.has_end);
    EXPECT_EQ(q.range_end, r.end);
    // Holds for every accepted row. In the repeated key row it shows that the tabs are trimmed and
    // that the later gcid replaces the earlier "x".
    EXPECT_EQ(q.gcid, kGcid);
  }
  lan_block_request q;
  ASSERT_TRUE(lan_block_request::parse(file_get(kQuery, ""), &q));
  EXPECT_EQ(q.sessionid, "s1");
  EXPECT_EQ(q.userid, 77u);
  EXPECT_EQ(q.nsid, 0u);
  // A missing lansign does not refuse the request; it reads as an empty signature.
  EXPECT_EQ(q.signature, "");
  ASSERT_TRUE(
      lan_block_request::parse(file_get(kQuery + "&lansign=ab12", ""), &q));
  EXPECT_EQ(q.signature, "ab12");
}

// Takes each request through all three steps, parse, placing and header, as the later steps need
// the results of the earlier ones.
TEST(LanBlockRequest, PlacesTheBytesAndWritesTheHeader) {
  // For file requests chunk stays {}, as neither placing nor the header reads it for that kind.
  // Refused rows leave out start, length and header.
  struct row {
    const char* what;
    std::string text;
    uint64_t file_size;
    byte_range chunk;
    bool ok;
    uint64_t start = 0, length = 0;
    std::string header = "";
  };
  // Stops right after "Content-Length: ", so each row goes on with its own number and the lines
  // behind it.
  const std::string tail =
      "Server: DevUzid/1.0\r\nContent-Type: application/octet-stream\r\n"
      "Accept-Ranges: bytes\r\nContent-Length: ";
  // Ends after the request line without the closing empty line; each row adds either a range and
  // "\r\n\r\n" or just "\r\n".
  const std::string chunk_get =
      "GET /chunkcid?" + kQuery + "&chunkcid=" + kGcid + " HTTP/1.1\r\n";
  // The block rows each fail for a different reason: a length of 0, a start equal to the block's
  // length, and a position past the end of the file. In the second, 8388608 + 2097152 is exactly
  // the file's 10485760 bytes, so the block itself fits and only the start is refused. The
  // accepted block row sends 4194304 - 1024 = 4193280 bytes from file offset 4195328.
  const row rows[] = {
      {"whole",
       file_get(kQuery, ""),
       1000,
       {},
       true,
       0,
       1000,
       "HTTP/1.1 200 OK\r\n" + tail + "1000\r\nConnection: Keep-Alive\r\n\r\n"},
      {"100-",
       file_get(kQuery, "Range: bytes=100-\r\n"),
       1000,
       {},
       true,
       100,
       900,
       "HTTP/1.1 206 Partial content\r\n" + tail +
           "900\r\nContent-Range: bytes 100-999/1000\r\n"
           "Connection: Keep-Alive\r\n\r\n"},
      {"0-99 is a 200",
       file_get(kQuery, "Range:bytes=0-99\r\n"),
       1000,
       {},
       true,
       0,
       100,
       "HTTP/1.1 200 OK\r\n" + tail + "100\r\nConnection: Keep-Alive\r\n\r\n"},
      {"end cut to the file",
       file_get(kQuery, "Range: bytes=100-5000\r\n"),
       1000,
       {},
       true,
       100,
       900,
       "HTTP/1.1 206 Partial content\r\n" + tail +
           "900\r\nContent-Range: bytes 100-999/1000\r\n"
           "Connection: Keep-Alive\r\n\r\n"},
      {"start at the size",
       file_get(kQuery, "Range: bytes=1000-\r\n"),
       1000,
       {},
       false},
      {"second block from 1024", chunk_get + "Range: bytes=1024-\r\n\r\n",
       10485760, byte_range(4194304, 4194304), true, 4194304 + 1024,
       4194304 - 1024,
       "HTTP/1.1 206 Partial content\r\n" + tail +
           "4193280\r\nContent-Range: bytes 1024-4194303/4194304\r\n"
           "Connection: Keep-Alive\r\n\r\n"},
      {"unknown block", chunk_get + "\r\n", 10485760, byte_range(0, 0), false},
      {"start beyond the block", chunk_get + "Range: bytes=2097152-\r\n\r\n",
       10485760, byte_range(8388608, 2097152), false},
      {"block outside the file", chunk_get + "\r\n", 100,
       byte_range(4194304, 4194304), false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    lan_block_request q;
    // Every text here must parse, even in the refused rows, so that a false ok can only come from
    // placing.
    ASSERT_TRUE(lan_block_request::parse(r.text, &q));
    lan_block_send s;
    ASSERT_EQ(place_lan_block_request(q, r.file_size, r.chunk, &s), r.ok);
    if (!r.ok)
      continue;
    EXPECT_EQ(s.start, r.start);
    EXPECT_EQ(s.length, r.length);
    // Compares the whole header text, so the order of the lines and each CR LF count as well as
    // the numbers.
    EXPECT_EQ(lan_block_reply_header(q, s, r.file_size, r.chunk), r.header);
  }
}

}  // namespace
}  // namespace engine
