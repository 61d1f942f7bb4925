#include "p2sp/httpresponse_data.h"

#include <gtest/gtest.h>

#include "p2sp/body_reader_test_util.h"
#include "p2sp/http_response.h"

namespace p2sp {

namespace {

using body_test::bench;
using strings = std::vector<std::string>;

const byte_range kToTheEnd(0, byte_range::open_length);

// The segments, the data and the result of one chunked body.
TEST(HttpResponseChunked, Bodies) {
  struct row {
    const char* name;
    std::string body;
    byte_range requested;
    int result;
    std::string written;
  } rows[] = {
      {"to the end", "5\r\nhello\r\n0\r\n\r\n", kToTheEnd, 3, "hello"},
      {"two chunks and an extension",
       "5;x=1\r\nhello\r\n3 \r\nabc\r\n0\r\n\r\n", kToTheEnd, 3, "helloabc"},
      {"upper-case hex", "A\r\n0123456789\r\n0\r\n\r\n", kToTheEnd, 3,
       "0123456789"},
      {"range ends inside a chunk",
       "5\r\nhello\r\n0\r\n\r\n",
       {0, 3},
       1,
       "hel"},
      {"range ends with the data",
       "5\r\nhello\r\n0\r\n\r\n",
       {0, 5},
       1,
       "hello"},
      {"64-bit chunk size", "100000000\r\nabc", {0, 3}, 1, "abc"},
      {"body ends before the range",
       "5\r\nhello\r\n0\r\n\r\n",
       {0, 10},
       2,
       "hello"},
      {"no CR LF after the data", "5\r\nhelloXX3\r\nabc\r\n0\r\n\r\n",
       kToTheEnd, 2, "hello"},
      {"size line not a number", "zz5\r\nhello\r\n", kToTheEnd, 2, ""},
      {"size with trailing junk", "5x\r\nhello\r\n", kToTheEnd, 2, ""},
      {"empty size line", "\r\n5\r\nhello\r\n", kToTheEnd, 2, ""},
      {"size past 64 bits", "10000000000000000\r\nabc", kToTheEnd, 2, ""},
  };
  for (const row& r : rows) {
    bench b(4096);
    auto reader =
        b.make<httpresponse_chunked_data>(r.body, r.requested.position);
    EXPECT_EQ(b.run(*reader, {}, r.requested), r.result) << r.name;
    EXPECT_EQ(b.pipe.written, r.written) << r.name;
  }
}

// Split at any byte (and byte by byte), a body gives the same data, in
// segments that follow each other, and the same end.
TEST(HttpResponseChunked, SplitAtEveryByte) {
  const std::string body = "5\r\nhello\r\n3\r\nabc\r\n0\r\n\r\n";
  std::vector<std::vector<std::string>> splits;
  for (size_t k = 0; k <= body.size(); ++k)
    splits.push_back({body.substr(0, k), body.substr(k)});
  std::vector<std::string> bytes;
  for (char c : body)
    bytes.push_back(std::string(1, c));
  splits.push_back(bytes);
  for (const auto& pieces : splits) {
    bench b(64);
    b.transfer.base_offset = 1000;
    auto reader = b.make<httpresponse_chunked_data>(pieces[0], 0);
    const int result = b.run(
        *reader, std::vector<std::string>(pieces.begin() + 1, pieces.end()),
        kToTheEnd);
    const std::string where = "first piece " + std::to_string(pieces[0].size());
    EXPECT_EQ(result, 3) << where;
    EXPECT_EQ(b.pipe.written, "helloabc") << where;
    uint64_t next = 0;
    for (size_t i = 0; i + 1 < b.pipe.segments.size(); ++i) {
      EXPECT_EQ(b.pipe.segments[i].position, next) << where;
      next += b.pipe.segments[i].length;
    }
    // The last chunk hands an empty segment at the base offset.
    EXPECT_EQ(b.pipe.segments.back(), byte_range(1000, 0)) << where;
  }
}

TEST(HttpResponseChunked, SizeLineLongerThanTheBufferIsRefused) {
  bench b(64);
  auto reader = b.make<httpresponse_chunked_data>(std::string(40, '0'), 0);
  EXPECT_EQ(b.run(*reader, {std::string(40, '0')}, kToTheEnd), 2);
  EXPECT_TRUE(b.pipe.written.empty());
}

// One segment's calls in order, with the file offsets of a pipe whose range
// starts at 100; the excess past the range raises the beyond-range event and
// stays in the buffer.
TEST(HttpResponseStream, ExcessPastTheRangeStaysUnconsumed) {
  bench b(4096);
  b.transfer.base_offset = 100;
  b.transfer.progress = 0;
  b.transfer.to_receive.add_range({100, 5});
  b.transfer.to_receive.add_range({200, 1});
  b.transfer.outstanding = byte_range(0, 5);
  auto reader = b.make<httpresponse_stream_data>("helloWORLD", 0);
  EXPECT_EQ(b.run(*reader, {}, {0, 5}), 1);
  EXPECT_EQ(b.pipe.log, (strings{"count 5", "beyond 105+5", "received 100+5",
                                 "write 0+5 src"}));
  EXPECT_EQ(b.pipe.written, "hello");
  EXPECT_EQ(reader->unconsumed(), 5u);
  EXPECT_EQ(reader->position(), 5u);
  EXPECT_EQ(b.transfer.progress, 5u);
  EXPECT_EQ(b.transfer.byte_count, 5u);
  EXPECT_EQ(b.transfer.outstanding.length, 0u);
  EXPECT_EQ(b.transfer.to_receive.ranges(),
            (std::vector<byte_range>{{200, 1}}));
  EXPECT_TRUE(b.device.reads.empty());
}

// The chunked reader raises the beyond-range event first and counts the
// framing among the bytes past the range.
TEST(HttpResponseChunked, BeyondRangeComesFirst) {
  bench b(4096);
  auto reader = b.make<httpresponse_chunked_data>("5\r\nhello\r\n0\r\n\r\n", 0);
  EXPECT_EQ(b.run(*reader, {}, {0, 3}), 1);
  EXPECT_EQ(b.pipe.log, (strings{"beyond 3+9", "count 3", "received 0+3",
                                 "write 0+3 src"}));
}

TEST(HttpResponseStream, ReadsIntoAllFreeSpace) {
  bench b(100);
  auto reader = b.make<httpresponse_stream_data>("", 0);
  EXPECT_EQ(b.run(*reader, {"abc", "de"}, {0, 10}), 0);
  EXPECT_EQ(b.pipe.written, "abcde");
  ASSERT_EQ(b.device.reads.size(), 3u);
  // Everything was consumed before each read: the whole usable buffer.
  EXPECT_EQ(b.device.reads[2].length, 99u);
  EXPECT_EQ(b.device.reads[2].offset, 0u);
  EXPECT_EQ(b.transfer.read_pending, 1);

  // Unconsumed chunk framing moves to the front before a read.
  bench c(100);
  auto chunked = c.make<httpresponse_chunked_data>("5\r\nhello\r", 0);
  EXPECT_EQ(c.run(*chunked, {}, kToTheEnd), 0);
  ASSERT_EQ(c.device.reads.size(), 1u);
  EXPECT_EQ(c.device.reads[0].offset, 1u);
  EXPECT_EQ(c.device.reads[0].length, 98u);
}

// A refused write pauses the reader until the pipe wakes it.
TEST(HttpResponseStream, ARefusedWritePauses) {
  bench b(4096);
  b.pipe.writable = false;
  auto reader = b.make<httpresponse_stream_data>("abc", 0);
  EXPECT_EQ(b.run(*reader, {"def"}, {0, 6}), 0);
  EXPECT_TRUE(reader->paused());
  EXPECT_EQ(b.pipe.log.back(), "wait");
  EXPECT_EQ(b.pipe.written, "abc");
  EXPECT_TRUE(b.device.reads.empty());
  reader->clear_paused();
  b.pipe.writable = true;
  EXPECT_EQ(b.run(*reader, {}, {0, 6}), 1);  // "def" still queued
  EXPECT_EQ(b.pipe.written, "abcdef");
}

// An answer that ignored the asked range starts its body at 0.
TEST(HttpResponse, OwnsHeaderAndReader) {
  bench b(4096);
  auto reader = b.make<httpresponse_stream_data>("xyz", 500);
  reader->set_position(0);
  http_response response(
      std::make_unique<httpresponse_header>("HTTP/1.1 200 OK"),
      std::move(reader), 500);
  EXPECT_EQ(response.requested_start(), 500u);
  EXPECT_EQ(response.data()->consume({0, 3}), 1);
  EXPECT_EQ(b.pipe.segments, (std::vector<byte_range>{{0, 3}}));
  response.drop_data();
  EXPECT_EQ(response.data(), nullptr);
  EXPECT_EQ(response.header()->status_code(), 200);
}

}  // namespace

}  // namespace p2sp
