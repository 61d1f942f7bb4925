/*
 * Checks the DNS codec against hand-written messages: queries compared byte for byte, names and
 * records decoded from a sample answer, and malformed input that must end in -1, an invalid answer
 * or a shortened record list. Two helpers wrap the encoder, one returning the bytes and one the
 * exception text. Several tests rely on the sample answer's offsets (12, 16, 33, 45, 51) and cut
 * or extend it there, so changing its bytes means recounting them.
 */
#include "framework/dns/dns_package.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace framework {

namespace {

using bytes = std::vector<uint8_t>;

// `n` goes in as the room and comes back as the length written, so the resize leaves just the
// query.
bytes encode(const std::string& host, uint32_t id, uint32_t room = 512) {
  bytes buffer(room + 1, 0xEE);
  uint32_t n = room;
  dns_package(host, id).encode(buffer.data(), n);
  buffer.resize(n);
  return buffer;
}

// The buffer is fixed at 512 bytes and `room` may claim less to force an error; it must not claim
// more.
std::string encode_error(const std::string& host, uint32_t room) {
  bytes buffer(512);
  try {
    dns_package(host, 1).encode(buffer.data(), room);
  } catch (const format_exception& e) {
    return e.what();
  }
  return "";
}

TEST(DnsPackage, QueriesAreWrittenByteForByte) {
  struct row {
    const char* host;
    uint32_t id;
    bytes expected;
  } rows[] = {
      {"ab.cde", 0x1234, {0x12, 0x34, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00,
                          0x00, 0x00, 0x00, 0x00, 0x02, 'a',  'b',  0x03,
                          'c',  'd',  'e',  0x00, 0x00, 0x01, 0x00, 0x01}},
      // Only the low 16 bits of the id go on the wire; a final dot adds
      // nothing.
      {"ab.cde.", 0x12345678, {0x56, 0x78, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00,
                               0x00, 0x00, 0x00, 0x00, 0x02, 'a',  'b',  0x03,
                               'c',  'd',  'e',  0x00, 0x00, 0x01, 0x00, 0x01}},
      {"x",
       0,
       {0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x01, 'x', 0x00, 0x00, 0x01, 0x00, 0x01}},
  };
  for (const auto& r : rows)
    EXPECT_EQ(encode(r.host, r.id), r.expected) << r.host;
}

TEST(DnsPackage, NamesThatCannotBeWrittenRaiseTheirText) {
  // Labels of 63, 63, 63 and 61 count 64 * 3 + 62 = 254 with their length bytes, the largest total
  // accepted; a last label of 62 makes 255. A query for example.com takes 12 + 13 + 4 = 29 bytes:
  // room 1 fails on the id, room 2 on the first flag byte, and room 28 on the class.
  std::string l63(63, 'a'), l62(62, 'b'), l61(61, 'c');
  struct row {
    std::string host;
    uint32_t room;
    const char* error;  // "" for success
  } rows[] = {
      {l63 + "." + l63 + "." + l63 + "." + l61, 512, ""},  // 253 characters
      {std::string(64, 'a') + ".com", 512, "label too long."},
      {l63 + "." + l63 + "." + l63 + "." + l62, 512, "domain too long!"},
      {l63 + "." + l63 + "." + l63 + "." + l63, 512, "domain too long!"},
      {"a..b", 512, "empty label."},
      {".a", 512, "empty label."},
      {"example.com", 1, "put short error!"},
      {"example.com", 2, "put bytes error!"},
      {"example.com", 28, "put short error!"},  // no room for the class
      {"example.com", 29, ""},
  };
  for (const auto& r : rows)
    EXPECT_EQ(encode_error(r.host, r.room), r.error) << r.host.size();
  // The longest name fits the resolver's buffer with room to spare.
  EXPECT_EQ(encode(rows[0].host, 7).size(), 12u + 255u + 4u);
}

// www.example.com, answered by an alias to web.example.com and its address;
// both owners and the alias's tail are compressed.
const bytes kAnswer = {
    0xBE, 0xEF, 0x81, 0x80, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00,
    // question at 12
    0x03, 'w', 'w', 'w', 0x07, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0x03, 'c',
    'o', 'm', 0x00, 0x00, 0x01, 0x00, 0x01,
    // answer 1 at 33: CNAME, TTL 3600, data "web" + pointer to 16
    0xC0, 0x0C, 0x00, 0x05, 0x00, 0x01, 0x00, 0x00, 0x0E, 0x10, 0x00, 0x06,
    0x03, 'w', 'e', 'b', 0xC0, 0x10,
    // answer 2 at 51: owner = pointer to the alias at 45, A, TTL all ones
    0xC0, 0x2D, 0x00, 0x01, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x04,
    0x5D, 0xB8, 0xD8, 0x22};

TEST(DnsPackage, AnswerWithCompressedNamesIsRead) {
  adns_answer a(kAnswer.data(), kAnswer.size());
  ASSERT_TRUE(a.valid());
  EXPECT_EQ(a.id(), 0xBEEF);
  EXPECT_EQ(a.response_code(), 0);
  EXPECT_EQ(a.question_name(), "www.example.com");
  EXPECT_EQ(a.question_type(), 1);
  EXPECT_EQ(a.question_class(), 1);
  ASSERT_EQ(a.records().size(), 2u);
  const rrecord& alias = a.records()[0];
  EXPECT_EQ(alias.owner, "www.example.com");
  EXPECT_EQ(alias.type, 5u);
  EXPECT_EQ(alias.ttl, 3600u);
  EXPECT_EQ(alias.alias, "web.example.com");
  EXPECT_EQ(alias.address, "");
  const rrecord& address = a.records()[1];
  EXPECT_EQ(address.owner, "web.example.com");
  EXPECT_EQ(address.type, 1u);
  EXPECT_EQ(address.klass, 1u);
  EXPECT_EQ(address.ttl, 4294967295u);
  EXPECT_EQ(address.address, "93.184.216.34");
}

// The count is what the name occupies where it starts, not the length of its text: 1+3+1+7+1+3+1 =
// 17 when written out, 2 for a bare pointer, and 1+3+2 = 6 for "web" followed by a pointer.
TEST(DnsPackage, DecodeNameAnswersTheBytesTheNameTakes) {
  struct row {
    size_t position;
    int used;
    const char* name;
  } rows[] = {
      {12, 17, "www.example.com"},  // uncompressed
      {33, 2, "www.example.com"},   // a bare pointer
      {45, 6, "web.example.com"},   // a label, then a pointer
      {51, 2, "web.example.com"},   // a pointer to a name ending in one
  };
  for (const auto& r : rows) {
    std::string out;
    EXPECT_EQ(decode_name(kAnswer.data(), kAnswer.size(), r.position,
                          kAnswer.size() - r.position, out),
              r.used)
        << r.position;
    EXPECT_EQ(out, r.name);
  }
}

// The two looping rows end through the pointer limit; the others fail on a bounds or length-byte
// check. "no bytes" starts at position 1 of a one-byte message, so nothing is left to read.
TEST(DnsPackage, MalformedNamesFail) {
  struct row {
    const char* what;
    bytes message;
    size_t position;
  } rows[] = {
      {"pointer to itself", {0xC0, 0x00}, 0},
      {"two pointers to each other", {0xC0, 0x02, 0xC0, 0x00}, 0},
      {"label past the end", {0x05, 'a', 'b'}, 0},
      {"no terminator", {0x01, 'a'}, 0},
      {"length byte 64", {0x40, 'a', 0x00}, 0},
      {"pointer beyond the message", {0xC0, 0x09}, 0},
      {"half a pointer", {0x01, 'a', 0xC0}, 0},
      {"no bytes", {0x00}, 1},
  };
  for (const auto& r : rows) {
    std::string out;
    EXPECT_EQ(decode_name(r.message.data(), r.message.size(), r.position,
                          r.message.size() - r.position, out),
              -1)
        << r.what;
  }
}

TEST(DnsPackage, PointerChainsAreBounded) {
  // Name at 0: "a"; then a chain of pointers each to the one before.
  auto chain = [](int pointers) {
    bytes m = {0x01, 'a', 0x00};
    for (int i = 0; i < pointers; ++i) {
      // The size is read before the two bytes are added, so size - 2 is the start of the previous
      // pointer; the first pointer leads to the name at 0.
      size_t target = i == 0 ? 0 : m.size() - 2;
      m.push_back(static_cast<uint8_t>(0xC0 | (target >> 8)));
      m.push_back(static_cast<uint8_t>(target));
    }
    return m;
  };
  bytes ok = chain(kMaxNamePointers);
  std::string out;
  // Decoding starts at the last pointer and walks back through all 16 to the name; with 17, the
  // final jump is refused.
  EXPECT_EQ(decode_name(ok.data(), ok.size(), ok.size() - 2, 2, out), 2);
  EXPECT_EQ(out, "a");
  bytes too_long = chain(kMaxNamePointers + 1);
  out.clear();
  EXPECT_EQ(decode_name(too_long.data(), too_long.size(), too_long.size() - 2,
                        2, out),
            -1);
}

TEST(DnsPackage, PointerOffsetUsesAllFourteenBits) {
  bytes m(410, 0);
  m[0] = 0xC1;
  m[1] = 0x90;  // offset 400
  m[400] = 0x02;
  m[401] = 'h';
  m[402] = 'i';
  m[403] = 0x00;
  std::string out;
  // 0xC190 without its two top bits is 0x190 = 400. Had just the low byte counted, offset 0x90 =
  // 144 would hit a zero byte and give an empty name with the same result 2, so the name check
  // below is the one that tells.
  EXPECT_EQ(decode_name(m.data(), m.size(), 0, m.size(), out), 2);
  EXPECT_EQ(out, "hi");
  // A zero byte inside a label ends the text taken from it.
  bytes z = {0x03, 'a', 0x00, 'b', 0x00};
  out.clear();
  EXPECT_EQ(decode_name(z.data(), z.size(), 0, z.size(), out), 5);
  EXPECT_EQ(out, "a");
}

TEST(DnsPackage, ShortOrNonResponseDatagramsAreInvalid) {
  // The response bit is set, but 12 bytes is one short of the least length read. The 13-byte
  // message passes and keeps its code 3 although it has no question, and the query fails because
  // its response bit is clear.
  bytes twelve = {0, 1, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(adns_answer(twelve.data(), twelve.size()).valid());
  bytes thirteen = {0, 1, 0x80, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  adns_answer empty(thirteen.data(), thirteen.size());
  EXPECT_TRUE(empty.valid());
  EXPECT_EQ(empty.response_code(), 3);
  EXPECT_FALSE(empty.has_question());
  EXPECT_TRUE(empty.records().empty());
  bytes query = encode("example.com", 7);
  EXPECT_FALSE(adns_answer(query.data(), query.size()).valid());
}

TEST(DnsPackage, LoopingQuestionOrRecordEndsTheParse) {
  // A question name that points to itself: valid, but no name, no records.
  bytes loop = {0x00, 0x01, 0x81, 0x80, 0x00, 0x01, 0x00, 0x01, 0x00,
                0x00, 0x00, 0x00, 0xC0, 0x0C, 0x00, 0x01, 0x00, 0x01};
  adns_answer a(loop.data(), loop.size());
  EXPECT_TRUE(a.valid());
  EXPECT_FALSE(a.has_question());
  EXPECT_TRUE(a.records().empty());

  // A good first record, then one whose owner loops: the first is kept.
  bytes m(kAnswer.begin(), kAnswer.begin() + 51);
  bytes bad = {0xC0, 0x33, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00,
               0x00, 0x01, 0x00, 0x04, 1,    2,    3,    4};
  m.insert(m.end(), bad.begin(), bad.end());
  adns_answer b(m.data(), m.size());
  ASSERT_EQ(b.records().size(), 1u);
  EXPECT_EQ(b.records()[0].type, 5u);
}

TEST(DnsPackage, AddressRecordOfOddLengthHasNoAddress) {
  bytes m(kAnswer.begin(), kAnswer.begin() + 33);
  m[7] = 2;  // two answers
  // Type A with five data bytes: the record is kept, but no address text is made from it.
  bytes five = {0xC0, 0x0C, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00,
                0x3C, 0x00, 0x05, 10,   0,    0,    1,    9};
  bytes other_class = {0xC0, 0x0C, 0x00, 0x01, 0x00, 0x03, 0x00, 0x00,
                       0x00, 0x3C, 0x00, 0x04, 10,   0,    0,    2};
  m.insert(m.end(), five.begin(), five.end());
  m.insert(m.end(), other_class.begin(), other_class.end());
  adns_answer a(m.data(), m.size());
  ASSERT_EQ(a.records().size(), 1u);  // class 3 is not stored
  EXPECT_EQ(a.records()[0].type, 1u);
  EXPECT_EQ(a.records()[0].address, "");
  EXPECT_EQ(a.records()[0].ttl, 60u);
}

}  // namespace

}  // namespace framework
