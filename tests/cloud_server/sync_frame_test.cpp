// The test cloud's sync frame against byte strings written out by hand from
// the wire layout, its gzip member against zlib's own gzip reader, its
// ciphertext against OpenSSL's AES, and the frame fault rules.
#include "tests/cloud_server/sync_frame.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <string>

#include "tests/cloud_server/fault_rules.h"

namespace cloud {
namespace {

using namespace std::string_literals;

// Sixteen characters, the whole width of the peer field, so that every header built here is 39
// bytes: kind 1, number 1, sequence 4, release 4, account 8, peer 16, flags 1, length 4. The
// tests' fixed offsets rest on this: flags at 34, length at 35, body at 39.
const std::string kPeer = "PEERID0123456789";
const std::string kKey = "0123456789abcdef";
// The bytes of kKey spelled in hex ('0' is 30, 'a' is 61). Fault rules take the key in this form,
// while the frame functions take the raw sixteen bytes, so the two must change together.
const char kKeyHex[] = "30313233343536373839616263646566";

// Header of command `number`, sequence 01020304, release 0A0B0C0D, account
// 1122334455667788, kPeer, `flags`, `body_length`.
std::string header(uint8_t number, uint8_t flags, uint32_t body_length) {
  // The literals join before the s suffix applies, and breaking them between escapes keeps each
  // hex escape at two digits. The length is the caller's to choose and is not checked against a
  // body, which lets tests announce a wrong one.
  std::string h = "\x76"s + static_cast<char>(number) +
                  "\x01\x02\x03\x04\x0A\x0B\x0C\x0D"
                  "\x11\x22\x33\x44\x55\x66\x77\x88"s +
                  kPeer + static_cast<char>(flags);
  for (int i = 3; i >= 0; --i)
    h.push_back(static_cast<char>((body_length >> (8 * i)) & 0xFF));
  return h;
}

// Most significant byte first, as the frame's words are: be32(24) is 00 00 00 18.
std::string be32(uint32_t v) {
  std::string s;
  for (int i = 3; i >= 0; --i)
    s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

// Encrypts in place under kKey. The data must be whole blocks of 16 bytes: a shorter tail would
// stay in the cipher context and come back as plain text.
std::string aes_ecb_encrypt(std::string data) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr,
                     reinterpret_cast<const unsigned char*>(kKey.data()),
                     nullptr);
  // With padding off no extra block is due at the end, so the update alone yields the full
  // ciphertext, of the same length as the input.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  auto* p = reinterpret_cast<unsigned char*>(data.data());
  EVP_EncryptUpdate(ctx, p, &n, p, static_cast<int>(data.size()));
  EVP_CIPHER_CTX_free(ctx);
  return data;
}

// zlib's own gzip reader (it checks the trailer itself).
bool zlib_gunzip(const std::string& member, std::string* out) {
  z_stream z{};
  // 15 is the largest window and the added 16 makes zlib accept the gzip wrapping only, not a zlib
  // or raw stream.
  inflateInit2(&z, 16 + 15);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data()));
  z.avail_in = static_cast<uInt>(member.size());
  // One MiB is the most this reader can return; the largest member given to it inflates to 1000000
  // bytes. Anything longer would not reach the stream's end and would count as a failure.
  std::string buf(1 << 20, '\0');
  z.next_out = reinterpret_cast<Bytef*>(buf.data());
  z.avail_out = static_cast<uInt>(buf.size());
  int rc = inflate(&z, Z_FINISH);
  buf.resize(z.total_out);
  inflateEnd(&z);
  *out = buf;
  // The end is reported only once the trailer's CRC and length have matched. The output is handed
  // over even on failure, so callers check the result first.
  return rc == Z_STREAM_END;
}

TEST(SyncFrame, ReadsTheHeaderFieldByField) {
  const std::string bytes = header(17, 0, 3) + "abc";
  sync_frame f;
  ASSERT_EQ(parse_sync_frame(bytes, {}, f), sync_frame_error::none);
  EXPECT_EQ(f.kind, 0x76);
  EXPECT_EQ(f.number, 17);
  EXPECT_EQ(f.sequence, 0x01020304u);
  EXPECT_EQ(f.release_id, 0x0A0B0C0Du);
  EXPECT_EQ(f.account_id, 0x1122334455667788u);
  EXPECT_EQ(f.peer_id, kPeer);
  EXPECT_EQ(f.flags, 0);
  EXPECT_EQ(f.body, "abc");
  // Written back, the same bytes.
  EXPECT_EQ(write_sync_frame(f, {}), bytes);
}

TEST(SyncFrame, RefusesMalformedFrames) {
  const std::string gz = sync_gzip("hello");
  std::string bad_trailer = gz;
  // The last 8 bytes are the CRC-32 and then the length, so this flips a bit of the CRC and leaves
  // the deflated data whole.
  bad_trailer[gz.size() - 8] ^= 1;
  // 3 bytes and 13 blanks make exactly one cipher block.
  const std::string sealed_abc = aes_ecb_encrypt("abc" + std::string(13, ' '));
  // Each row breaks one rule and keeps the earlier ones, so the error shows which check fired. The
  // cut gzip announces the 10 bytes it has, so its length is right. An enciphered body is 8 bytes
  // of words (plain length, CRC) and then whole blocks: 4 bytes lack a word, 12 leave a partial
  // block, and a plain length of 17 exceeds the 16 bytes that 24 leave.
  struct row {
    const char* name;
    std::string bytes;
    std::string key;
    sync_frame_error error;
  } const rows[] = {
      {"38 bytes", header(5, 0, 0).substr(0, 38), "",
       sync_frame_error::too_short},
      {"kind 0x77", "\x77" + header(5, 0, 0).substr(1), "",
       sync_frame_error::bad_kind},
      {"a byte more than announced", header(5, 0, 0) + "x", "",
       sync_frame_error::bad_length},
      {"a byte less than announced", header(5, 0, 2) + "x", "",
       sync_frame_error::bad_length},
      {"gzip cut short", header(7, 1, 10) + gz.substr(0, 10), "",
       sync_frame_error::not_inflatable},
      {"gzip with a spoilt trailer",
       header(7, 1, static_cast<uint32_t>(bad_trailer.size())) + bad_trailer,
       "", sync_frame_error::gzip_check},
      {"cipher without key", header(5, 2, 24) + std::string(24, 'x'), "",
       sync_frame_error::no_key},
      {"cipher words missing", header(5, 2, 4) + "abcd", kKey,
       sync_frame_error::bad_cipher},
      {"cipher partial block", header(5, 2, 12) + std::string(12, 'x'), kKey,
       sync_frame_error::bad_cipher},
      {"plain length past the blocks",
       header(5, 2, 24) + be32(17) + be32(0) + sealed_abc, kKey,
       sync_frame_error::bad_cipher},
      {"wrong crc",
       header(5, 2, 24) + be32(3) + be32(0x352441C2 + 1) + sealed_abc, kKey,
       sync_frame_error::bad_crc},
  };
  for (const row& r : rows) {
    sync_frame f;
    EXPECT_EQ(parse_sync_frame(r.bytes, r.key, f), r.error) << r.name;
  }
  // The CRC-32 of "abc" is 352441C2: with it the frame reads.
  sync_frame f;
  ASSERT_EQ(
      parse_sync_frame(
          header(5, 2, 24) + be32(3) + be32(0x352441C2) + sealed_abc, kKey, f),
      sync_frame_error::none);
  // The CRC covers the 3 plain bytes, yet the parsed body keeps the blanks that filled the block.
  // Code that reads such a body has to tolerate the tail.
  EXPECT_EQ(f.body, "abc" + std::string(13, ' '));
}

TEST(SyncFrame, GzipMemberAsTheClientWritesIt) {
  // 100000 is 0x000186A0, which gives the closing bytes A0 86 01 00 below.
  const std::string data(100000, 'q');
  const std::string gz = sync_gzip(data);
  EXPECT_EQ(gz.substr(0, 10), "\x1F\x8B\x08\x00\x00\x00\x00\x00\x02\xFF"s);
  std::string out;
  ASSERT_TRUE(zlib_gunzip(gz, &out));
  EXPECT_EQ(out, data);
  // ISIZE, little-endian, closes the member.
  EXPECT_EQ(gz.substr(gz.size() - 4), "\xA0\x86\x01\x00"s);
  bool trailer_ok = false;
  // The cap is inclusive: exactly the data's size passes, and one byte less fails.
  ASSERT_TRUE(sync_gunzip(gz, data.size(), &out, &trailer_ok));
  EXPECT_TRUE(trailer_ok);
  EXPECT_FALSE(sync_gunzip(gz, data.size() - 1, &out, &trailer_ok))
      << "inflating is capped";
}

// A reply's member (the fastest level) is the same member to a reader as
// the client's: the fixed header, the same bytes inflated, the trailer; and
// still deflated, not stored. The data: an update page's kind of records,
// names and content ids in version order.
TEST(SyncFrame, ReplyMembersInflateToTheSameBytesAtEitherEffort) {
  std::string page;
  uint32_t id = 0x9E3779B9;
  for (int i = 0; i < 3000; ++i) {
    page += "\x01\x00/p" + std::to_string(i / 900) + "/d" +
            std::to_string(i / 9) + "/f" + std::to_string(i) + ".bin";
    for (int b = 0; b < 20; ++b) {
      // A fixed seed gives the same bytes on every run. The top byte is taken because the low bits
      // of such a generator repeat after short cycles.
      id = id * 1664525u + 1013904223u;
      page.push_back(static_cast<char>(id >> 24));
    }
  }
  for (const gzip_effort effort : {gzip_effort::client, gzip_effort::fastest}) {
    SCOPED_TRACE(effort == gzip_effort::client ? "client" : "fastest");
    const std::string gz = sync_gzip(page, effort);
    EXPECT_EQ(gz.substr(0, 10),
              "\x1F\x8B\x08\x00\x00\x00\x00\x00\x02\xFF"s);
    // The 20 pseudo-random bytes of each record hardly shrink, so the saving has to come from the
    // repetitive names; a stored member would be larger than the page.
    EXPECT_LT(gz.size(), page.size() * 3 / 4) << "deflated, not stored";
    std::string out;
    ASSERT_TRUE(zlib_gunzip(gz, &out));
    EXPECT_EQ(out, page);
    bool trailer_ok = false;
    ASSERT_TRUE(sync_gunzip(gz, page.size(), &out, &trailer_ok));
    EXPECT_TRUE(trailer_ok);
    EXPECT_EQ(out, page);
    // A whole frame written with the effort reads back to the same body.
    sync_frame f;
    f.number = 106;
    f.flags = kSyncGzip;
    f.peer_id = kPeer;
    // The body is set plain: the writer deflates it because of the flag, and the parser hands it
    // back inflated.
    f.body = page;
    sync_frame back;
    ASSERT_EQ(parse_sync_frame(write_sync_frame(f, {}, effort), {}, back),
              sync_frame_error::none);
    EXPECT_EQ(back.body, page);
  }
}

// A reply body deflated in pieces side by side is one member whatever its
// size: around the pieces' bounds, and with matches that reach back across
// a bound (a block of random bytes repeated: a piece not primed with the
// bytes before it would hold the block again, deflated no smaller).
TEST(SyncFrame, ReplyMembersInPiecesInflateToTheSameBytes) {
  // The block is 16 KiB, shorter than deflate's 32 KiB window, so each repeat can be matched
  // against the one before it, also across a bound between pieces.
  std::string block;
  uint32_t seed = 0x2545F491;
  for (int i = 0; i < 16 * 1024; ++i) {
    seed = seed * 1664525u + 1013904223u;
    block.push_back(static_cast<char>(seed >> 24));
  }
  struct body_case {
    const char* what;
    size_t size;
    size_t most_deflated;  // 0: no bound checked
  };
  // The random block costs about 16 KiB once and its repeats almost nothing. Two pieces that each
  // held it again would need about 32 KiB, over the 24 KiB allowed. The odd sizes leave a short
  // last piece, and one byte under 128 KiB tests the near side of the bound.
  const body_case cases[] = {
      {"empty", 0, 0},
      {"under two pieces", 128 * 1024 - 1, 0},
      {"two pieces", 128 * 1024, 24 * 1024},
      {"three and a bit", 3 * 64 * 1024 + 7, 24 * 1024},
      {"more than four pieces", 5 * 64 * 1024 + 3, 28 * 1024},
  };
  for (const body_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string body;
    while (body.size() < c.size)
      body += block;
    body.resize(c.size);
    const std::string gz = sync_gzip(body, gzip_effort::fastest);
    // A 10-byte header and an 8-byte trailer are present even when the body is empty.
    ASSERT_GE(gz.size(), 18u);
    EXPECT_EQ(gz.substr(0, 10), "\x1F\x8B\x08\x00\x00\x00\x00\x00\x02\xFF"s);
    if (c.most_deflated != 0) {
      EXPECT_LT(gz.size(), c.most_deflated);
    }
    std::string out;
    ASSERT_TRUE(zlib_gunzip(gz, &out));
    EXPECT_EQ(out, body);
    bool trailer_ok = false;
    ASSERT_TRUE(sync_gunzip(gz, body.size(), &out, &trailer_ok));
    EXPECT_TRUE(trailer_ok);
    EXPECT_EQ(out, body);
  }
}

TEST(SyncFrame, WritesEveryFlagCombinationReadably) {
  for (uint8_t flags : {0, 1, 2, 3}) {
    sync_frame f;
    f.number = 113;
    f.flags = flags;
    f.peer_id = kPeer;
    f.body = std::string(33, 'b');
    const std::string bytes = write_sync_frame(f, kKey);
    sync_frame back;
    ASSERT_EQ(parse_sync_frame(bytes, kKey, back), sync_frame_error::none)
        << int(flags);
    // Only the first 33 bytes are compared, since enciphering without gzip leaves padding blanks
    // after them.
    EXPECT_EQ(back.body.substr(0, 33), f.body) << int(flags);
    // Only here is the size known beforehand; with gzip it would depend on how well zlib deflates.
    // The blocks start at 47, after the 39-byte header and two words; the CRC word at 43 is
    // covered by the parse above.
    if (flags == 2) {
      // 8 bytes of words, 33 bytes padded to 48 with blanks.
      EXPECT_EQ(bytes.size(), 39u + 8 + 48);
      EXPECT_EQ(bytes.substr(39, 4), be32(33));
      EXPECT_EQ(bytes.substr(47),
                aes_ecb_encrypt(f.body + std::string(15, ' ')));
    }
  }
}

// Builds a fault from a rule text the way the server reads rules.
fault rule_fault(const std::string& text) {
  // A fresh rule set for each call, so no earlier rule can match first.
  fault_rules rules;
  std::string error;
  EXPECT_NE(rules.add(text, &error), 0) << text << ": " << error;
  request req;
  req.method = "POST";
  req.path = "/";
  req.query = "protocoltype=0&type=1";
  req.query_params = parse_params(req.query);
  req.body = header(5, 0, 0);
  auto f = rules.on_request("http", req);
  EXPECT_TRUE(f.has_value()) << text;
  // The expectation above does not stop the helper, so a missing fault becomes a default one
  // instead of an access to an empty optional.
  return f.value_or(fault());
}

TEST(SyncFrame, FaultsRewriteTheReplyFrame) {
  sync_frame reply;
  reply.number = 105;
  reply.peer_id = kPeer;
  reply.body = "\x00\x01"s;
  const std::string clean = write_sync_frame(reply, {});
  // Each fault is applied to a new copy of the clean frame, so faults do not pile up.
  auto apply = [&](const std::string& rule) {
    response resp;
    resp.body = clean;
    apply_sync_frame_fault(rule_fault(rule), resp);
    return resp.body;
  };
  // 0x6A is 106, one more than the reply's 105.
  EXPECT_EQ(apply(R"({"action":"sync_bad_number"})")[1], '\x6A');
  // The announced length drops from 2 to 1 while both body bytes stay.
  EXPECT_EQ(apply(R"({"action":"sync_bad_length","delta":-1})").substr(35),
            be32(1) + "\x00\x01"s);
  const std::string flagged = apply(R"({"action":"sync_encrypt_flag"})");
  EXPECT_EQ(flagged[34], 2);
  // 24 is 8 bytes of words and one block: the 2-byte body is padded to 16.
  EXPECT_EQ(flagged.substr(35, 4), be32(24));
  const std::string keyed =
      apply(std::string(R"({"action":"wrong_crc","key":")") + kKeyHex + "\"}");
  sync_frame back;
  EXPECT_EQ(parse_sync_frame(keyed, kKey, back), sync_frame_error::bad_crc);
  const std::string sealed =
      apply(std::string(R"({"action":"sync_encrypt_flag","key":")") + kKeyHex +
            "\"}");
  ASSERT_EQ(parse_sync_frame(sealed, kKey, back), sync_frame_error::none);
  EXPECT_EQ(back.body.substr(0, 2), "\x00\x01"s);
  const std::string spoilt = apply(R"({"action":"sync_bad_gzip_crc"})");
  EXPECT_EQ(spoilt[34], 1);
  EXPECT_EQ(parse_sync_frame(spoilt, {}, back), sync_frame_error::gzip_check);
  const std::string bomb =
      apply(R"({"action":"sync_oversized_gzip","inflated_bytes":1000000})");
  std::string inflated;
  // The frame's body starts at 39. It must inflate to the full size asked for, with the original
  // reply in front, although the frame itself stays under 10000 bytes.
  ASSERT_TRUE(zlib_gunzip(bomb.substr(39), &inflated));
  EXPECT_EQ(inflated.size(), 1000000u);
  EXPECT_EQ(inflated.substr(0, 2), "\x00\x01"s);
  EXPECT_LT(bomb.size(), 10000u);
  // A response that holds no frame is left alone.
  response page;
  page.body = "<html>";
  apply_sync_frame_fault(rule_fault(R"({"action":"sync_bad_number"})"), page);
  EXPECT_EQ(page.body, "<html>");
}

TEST(SyncFrame, FrameRulesMatchOnlyFramesOfTheirNumber) {
  fault_rules rules;
  std::string error;
  ASSERT_NE(rules.add(R"({"match":{"sync_cmd":17},"action":"sync_bad_number"})",
                      &error),
            0)
      << error;
  ASSERT_NE(rules.add(R"({"action":"wrong_crc","key":")" +
                          std::string(kKeyHex) + "\",\"times\":0}",
                      &error),
            0)
      << error;
  request get;
  get.method = "GET";
  get.path = "/";
  // The second rule names no command, yet a GET passes it too: frame actions apply to frame
  // requests alone.
  EXPECT_FALSE(rules.on_request("http", get)) << "not a frame request";
  request post = get;
  post.method = "POST";
  post.query = "protocoltype=0&type=1";
  post.query_params = parse_params(post.query);
  post.body = header(5, 0, 0);
  auto f = rules.on_request("http", post);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->action, fault_action::wrong_crc) << "number 5 passes rule 1";
  // Only the body changes, so the command number is read from the frame itself. Both rules could
  // take number 17, and the one added first wins.
  post.body = header(17, 0, 0);
  f = rules.on_request("http", post);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->action, fault_action::sync_bad_number);

  // The command must be a number that fits one byte, so "17" and 256 fail. A length fault needs a
  // delta other than zero, wrong_crc needs a key, and a key is 32 hex digits: "0011" is too short,
  // and the one starting with zz has the right length but wrong digits.
  const char* refused[] = {
      R"({"match":{"sync_cmd":"17"},"action":"sync_bad_number"})",
      R"({"match":{"sync_cmd":256},"action":"sync_bad_number"})",
      R"({"action":"sync_bad_length"})",
      R"({"action":"sync_bad_length","delta":0})",
      R"({"action":"wrong_crc"})",
      R"({"action":"wrong_crc","key":"0011"})",
      R"({"action":"sync_encrypt_flag","key":"zz112233445566778899aabbccddeeff"})",
      R"({"action":"sync_oversized_gzip"})",
      R"({"action":"sync_bad_number","key":"00"})",
  };
  for (const char* text : refused)
    EXPECT_EQ(rules.add(text, &error), 0) << text;
}

}  // namespace
}  // namespace cloud
