// The statistics frame against bytes written by hand from its layout: the
// clear header, the enciphered part (opened again with OpenSSL directly), the
// padding, the key, the sequence counter, the report's body, the replies the
// codec reads and the texts of its failures.
#include "stat/stat_command.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "common/base/io_exception.h"
#include "common/dll_factory/setting.h"
#include "stat/fixed_body_command_test_util.h"
#include "stat/stat_test_util.h"
#include "tests/kit/fake_settings.h"

namespace stat_service {

namespace {

using stat_test::bytes;
using stat_test::cat;
using stat_test::hex;
using stat_test::lstr;

// A command whose body is the given bytes, not compressed.
auto fixed(const bytes& body) {
  // The command id is 1, so the enciphered header ends in the bytes 01 00.
  return own(new fixed_body_command(std::string(body.begin(), body.end()), 1,
                                    /*compress=*/false));
}

// `length` goes in as the room offered and comes back as the frame's size, to which the vector is
// then cut. An io_exception from Encode passes through to the caller.
bytes encode(stat_command& c, uint32_t capacity) {
  bytes out(capacity);
  uint32_t length = capacity;
  c.Encode(out.data(), &length);
  out.resize(length);
  return out;
}

class StatFrame : public ::testing::Test {
 protected:
  // The key constant has to be readable before a frame is sealed or opened, because
  // stat_frame_constant() answers 0 while the ini value is missing.
  stat_test::test_service_ini ini_;
};

// Both rows end in a 32-byte ciphertext: 8 + 20 bytes of text take 4 of padding, and 8 + 8 take a
// whole block of 16. With the 12 clear bytes each frame is 44 bytes long.
TEST_F(StatFrame, PaddingOfTheEncipheredPart) {
  struct row {
    const char* name;
    size_t body;
    bytes pad;
  };
  const row rows[] = {
      // 8 header bytes and 20 of body: two blocks, four bytes of padding.
      {"20-byte body", 20, hex("04 04 04 04")},
      // 8 + 8 bytes fill one block: a whole block of padding follows.
      {"whole block", 8, hex("10101010 10101010 10101010 10101010")},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    bytes body(r.body);
    for (size_t i = 0; i < body.size(); ++i)
      body[i] = static_cast<uint8_t>(i);
    // Set before the command is made, because the constructor draws the number: 0x41 here gives
    // 0x42 in the header.
    set_last_sequence_for_testing(0x41);
    auto c = fixed(body);
    const bytes frame = encode(*c, c->EncodeRoom());
    ASSERT_EQ(frame.size(), 44u);
    // Version 101 is 0x65, and the length field holds the ciphertext's 32 bytes, not the body's
    // own 20 or 8.
    EXPECT_EQ(bytes(frame.begin(), frame.begin() + 12),
              hex("00000065 00000042 00000020"));
    EXPECT_EQ(stat_test::open(frame),
              cat({hex("00000000 0000 0100"), body, r.pad}));
    // Encode leaves the enciphered length in the command's own field too, padding included.
    EXPECT_EQ(c->_body_len, 32u);
  }
}

TEST_F(StatFrame, KeyIsTheDigestOfVersionSequenceAndConstant) {
  uint8_t key[16];
  stat_frame_key(101, 1, key);
  // 101 + 1 + 0x12345678 = 0x123456DE, its bytes little-endian.
  EXPECT_EQ(bytes(key, key + 16), stat_test::md5(hex("DE 56 34 12")));
  // The sum wraps at 32 bits.
  stat_frame_key(0xFFFFFFFF, 0x80000000, key);
  EXPECT_EQ(bytes(key, key + 16), stat_test::md5(hex("77 56 34 92")));
  EXPECT_EQ(stat_frame_constant(), stat_test::kTestConstant);
}

TEST_F(StatFrame, SequenceCountsFromOneAndWrapsToZero) {
  set_last_sequence_for_testing(0);
  EXPECT_EQ(NextSequence(), 1u);
  // The largest value, 2147483647, is still handed out; the call after it answers 0 and counting
  // goes on from there.
  set_last_sequence_for_testing(2147483646u);
  EXPECT_EQ(NextSequence(), 2147483647u);
  EXPECT_EQ(NextSequence(), 0u);
  EXPECT_EQ(NextSequence(), 1u);
  // Reply objects take a number too.
  auto report = own(new cmd_report_statistic());
  auto reply = own(new cmd_report_statistic_resp());
  EXPECT_EQ(report->sequence, 2u);
  EXPECT_EQ(reply->sequence, 3u);
}

// Fixes the order of the fields on the wire: six length-prefixed strings with product_flag as a
// bare little-endian word after the first. Reordering EncodeBody breaks this test.
TEST_F(StatFrame, ReportBodyAsWrittenByHand) {
  set_last_sequence_for_testing(6);
  auto c = own(new cmd_report_statistic());
  c->peer_id = "PEER";
  c->product_flag = 7;
  c->partner_id = "partner";
  c->vexal_version = "1.2";
  c->module_name = "mod";
  c->stat_data_name = "rec";
  c->stat_data = "d3:abci1ee";
  const bytes body =
      cat({lstr("PEER"), hex("07000000"), lstr("partner"), lstr("1.2"),
           lstr("mod"), lstr("rec"), lstr("d3:abci1ee")});
  // Size() counts the uncompressed frame: 20 of header, 28 for six string lengths and
  // product_flag, then 30 characters, 78 in all.
  EXPECT_EQ(c->Size(), 20u + 28u + 4 + 7 + 3 + 3 + 3 + 10);
  const bytes frame = encode(*c, c->EncodeRoom());
  ASSERT_GE(frame.size(), 12u + 16u);
  EXPECT_EQ(bytes(frame.begin(), frame.begin() + 8), hex("00000065 00000007"));
  // The length field is big-endian, unlike the fields behind it, so it is put together by hand
  // from the highest byte down.
  const uint32_t n = static_cast<uint32_t>(frame[8]) << 24 | frame[9] << 16 |
                     frame[10] << 8 | frame[11];
  EXPECT_EQ(n, frame.size() - 12);
  EXPECT_EQ(n % 16, 0u);
  bytes plain = stat_test::open(frame);
  // The last plaintext byte says how many padding bytes there are; they must go before the rest
  // can be read as a zlib stream.
  plain.resize(plain.size() - plain.back());  // the padding
  // Client version 0, need_compress 256 as the bytes 00 01, command id 1 as 01 00.
  EXPECT_EQ(bytes(plain.begin(), plain.begin() + 8), hex("00000000 0001 0100"));
  // The body is compared after inflating, since the deflated bytes may differ between zlib builds.
  EXPECT_EQ(stat_test::inflate(bytes(plain.begin() + 8, plain.end()), 4096),
            body);
}

TEST_F(StatFrame, EncodeNeverWritesPastItsRoom) {
  // Random bytes do not compress: the deflated body is longer than the raw
  // one, and the room the command asks for must cover that and the padding.
  std::mt19937 random(7);
  // The generator's seed is fixed, so every run gets the same noise and the same compressed
  // length.
  std::string noise(65536, '\0');
  for (char& ch : noise)
    ch = static_cast<char>(random());
  auto c = own(new cmd_report_statistic());
  c->stat_data = noise;
  const uint32_t room = c->EncodeRoom();
  const bytes frame = encode(*c, room);
  ASSERT_GT(frame.size(), 20u);
  // The compressed body's length, from the frame just made.
  bytes plain = stat_test::open(frame);
  plain.resize(plain.size() - plain.back());
  // Takes off the 8 enciphered header bytes: client version, need_compress and command id.
  const uint32_t packed = static_cast<uint32_t>(plain.size() - 8);
  // The rows below rest on this. As the raw body is shorter than `packed`, it still fits in 20 +
  // packed - 1 bytes, so that row fails in compression and not earlier while the body is written.
  ASSERT_GT(packed, c->Size() - 20);

  struct row {
    const char* name;
    uint32_t capacity;
    const char* text;
  };
  // Each capacity stops Encode at a later step. With 20 + packed the compressed body just fits,
  // but the padding always needs at least one byte more.
  const row rows[] = {
      {"body does not fit", 1000, "buffer is insufficient to write!"},
      {"compressed body does not fit", 20 + packed - 1,
       "no enough space to compress.."},
      {"padding does not fit", 20 + packed, "buffer is insufficient to write!"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // The 64 extra bytes are a guard zone behind the capacity that Encode is told; a changed 0xCC
    // there means it wrote too far.
    bytes buffer(r.capacity + 64, 0xCC);
    uint32_t length = r.capacity;
    try {
      // The cast picks the stat_command overload, which throws; the ICommand one further down
      // turns the same failure into E_FAIL.
      static_cast<stat_command&>(*c).Encode(buffer.data(), &length);
      ADD_FAILURE() << "encoded";
    } catch (const io_exception& e) {
      EXPECT_STREQ(e.what(), r.text);
    }
    // A failed Encode leaves the caller's length as it was, so it can't be mistaken for the size
    // of a frame.
    EXPECT_EQ(length, r.capacity);
    for (size_t i = r.capacity; i < buffer.size(); ++i)
      ASSERT_EQ(buffer[i], 0xCC) << "written past the room at " << i;
    // Through the channel's face: E_FAIL, the length as it was.
    int32_t in_out = static_cast<int32_t>(r.capacity);
    EXPECT_EQ(static_cast<ICommand*>(c.get())->Encode(buffer.data(), &in_out),
              E_FAIL);
    EXPECT_EQ(in_out, static_cast<int32_t>(r.capacity));
  }
  int32_t size = 0;
  EXPECT_EQ(static_cast<ICommand*>(c.get())->GetSize(&size), S_OK);
  EXPECT_EQ(static_cast<uint32_t>(size), room);
}

// A buffer one byte short of the 20-byte header trips an assertion instead of throwing, so the
// call runs in a death test's child process and the text is matched against its stderr.
TEST_F(StatFrame, EncodeIntoLessThanAHeaderStopsTheProcess) {
  auto c = fixed(bytes(4));
  EXPECT_DEATH(encode(*c, 19),
               "0 not true, detail: vexal_assert file: stat_command line: 73");
}

TEST_F(StatFrame, DecodeTable) {
  const bytes reply_head = hex("00000000 0000 0200");
  const bytes packed_head = hex("00000000 0001 0200");
  // A reply whose padding byte is 0: the whole 32 bytes stay.
  bytes zero_padded = cat({reply_head, lstr("hello")});
  // 8 + 4 + 5 = 17 bytes are filled with zeros to two blocks. The final 0 is no valid padding
  // count, so Decipher leaves the length alone, and the string's own length keeps the zeros out of
  // the result.
  zero_padded.resize(32, 0);
  const bytes zero_padded_frame = cat(
      {hex("00000065 00000009 00000020"),
       stat_test::aes_ecb(stat_test::frame_key(101, 9), zero_padded, true)});
  struct row {
    const char* name;
    bytes frame;
    const char* error;  // null: decodes
    std::string result;
    uint16_t command_id;
  };
  // The two cap rows differ by one character: lstr adds a 4-byte length, so kMaxInflatedBody - 4
  // characters inflate to exactly the cap and one more goes over it. In rows with an error text,
  // the result and command id are not looked at.
  const row rows[] = {
      {"reply", stat_test::seal(101, 9, cat({reply_head, lstr("de")})), nullptr,
       "de", 2},
      {"empty result", stat_test::seal(101, 9, cat({reply_head, lstr("")})),
       nullptr, "", 2},
      {"command id 1",
       stat_test::seal(101, 9, cat({hex("00000000 0000 0100"), lstr("x")})),
       nullptr, "x", 1},
      {"compressed",
       stat_test::seal(
           101, 9, cat({packed_head, stat_test::deflate(lstr("d1:ai1ee"))})),
       nullptr, "d1:ai1ee", 2},
      {"padding byte 0 keeps the length", zero_padded_frame, nullptr, "hello",
       2},
      // 14 bytes after the clear part are no whole block: read as they came.
      {"not whole blocks",
       cat({hex("00000065 00000009 0000000e"), reply_head, lstr("ab")}),
       nullptr, "ab", 2},
      {"twelve bytes", hex("00000065 00000009 00000000"),
       "buffer is insufficient to read!", "", 0},
      {"header cut short", stat_test::seal(101, 9, hex("00000000")),
       "buffer is insufficient to read!", "", 0},
      {"string longer than the body",
       stat_test::seal(101, 9, cat({reply_head, hex("64000000 6162")})),
       "string length [100] is greater than buffer size[2]! it's illegal!", "",
       0},
      // A well-formed reply may inflate to any size up to the cap.
      {"inflates a thousand times",
       stat_test::seal(101, 9,
                       cat({packed_head,
                            stat_test::deflate(lstr(std::string(100000, 'a')))})),
       nullptr, std::string(100000, 'a'), 2},
      {"inflates to the cap",
       stat_test::seal(
           101, 9,
           cat({packed_head,
                stat_test::deflate(lstr(std::string(
                    stat_command::kMaxInflatedBody - 4, 'b')))})),
       nullptr, std::string(stat_command::kMaxInflatedBody - 4, 'b'), 2},
      {"inflates past the cap",
       stat_test::seal(
           101, 9,
           cat({packed_head,
                stat_test::deflate(lstr(std::string(
                    stat_command::kMaxInflatedBody - 3, 'b')))})),
       " uncompress error! ", "", 0},
      {"not zlib", stat_test::seal(101, 9, cat({packed_head, hex("78 01 02")})),
       " uncompress error! ", "", 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    auto c = own(new cmd_report_statistic_resp());
    try {
      static_cast<stat_command&>(*c).Decode(
          r.frame.data(), static_cast<uint32_t>(r.frame.size()));
      EXPECT_EQ(r.error, nullptr) << "decoded";
      EXPECT_EQ(c->result_data, r.result);
      EXPECT_EQ(c->command_id, r.command_id);
      // The number drawn at construction is replaced by the one in the frame's clear header.
      EXPECT_EQ(c->sequence, 9u);
    } catch (const io_exception& e) {
      ASSERT_NE(r.error, nullptr) << e.what();
      EXPECT_STREQ(e.what(), r.error);
    }
    // A fresh object, so nothing left by the first Decode can affect the outcome through ICommand.
    auto again = own(new cmd_report_statistic_resp());
    EXPECT_EQ(
        static_cast<ICommand*>(again.get())
            ->Decode(r.frame.data(), static_cast<int32_t>(r.frame.size())),
        r.error ? E_FAIL : S_OK);
  }
}

TEST_F(StatFrame, DumpTexts) {
  auto settings = platform::make_com_object<test_kit::fake_settings>();
  settings->set_number("env", "product_release_id", 0x00020003);
  // The constructor reads the client version, so the settings must exist before the command is
  // made. They can go right afterwards, because Dump uses the stored field.
  dll_factory::setting::Create(settings.get());
  set_last_sequence_for_testing(4);
  auto c = own(new cmd_report_statistic());
  dll_factory::setting::Destroy();
  c->peer_id = "P";
  c->product_flag = 4294967295u;
  c->module_name = "m";
  EXPECT_EQ(c->client_version, 0x00020003u);
  // 131075 is 0x00020003, shown again as its high and low 16-bit halves (2,3). _body_len is still
  // 0 because nothing has been encoded.
  EXPECT_EQ(c->Dump(),
            "Version: 101\r\nSequence: 5\r\n_body_len: 0\r\n"
            "Client Version:131075(2,3)\r\nneed compress: 256\r\n"
            "Commands: 1[cmd_report_statistic]\r\nParameters: \n"
            "peer_id: P\r\nproduct_flag: 4294967295\r\npartner_id: \r\n"
            "vexal_version: \r\nmodule_name: m\r\nstat_data_name: \r\n"
            "stat_data: \r\n\r\n");
  auto reply = own(new cmd_report_statistic_resp());
  reply->result_data = "de";
  const std::string text = reply->Dump();
  // Only the end of the reply's text is checked, from the command line on.
  EXPECT_NE(text.find("Commands: 2[cmd_report_statistic_resp]\r\n"
                      "Parameters: \nresult_data: de\r\n\r\n"),
            std::string::npos)
      << text;
}

}  // namespace

}  // namespace stat_service
