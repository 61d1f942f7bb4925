#include "common/cmd/cmd_stream.h"

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include <gtest/gtest.h>

#include "common/cmd/cmd.h"
#include "common/com_utility/setting_test_util.h"
#include "common/dll_factory/setting.h"
#include "interfaces/surfload.h"

namespace {

// Takes ints so that literals such as 0x9C need no cast at the call. The result is a std::string,
// so zero bytes count towards its size, which a plain "\x03\0\0" literal would lose at the first
// zero.
std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list)
    s.push_back(static_cast<char>(b));
  return s;
}

// Gives 0xA0 to 0xB3, twenty different values, so a copy that is shifted, cut short or reordered
// cannot compare equal.
std::string cid_bytes() {
  std::string s;
  for (int i = 0; i < 20; ++i)
    s.push_back(static_cast<char>(0xA0 + i));
  return s;
}

// Each writer's bytes, written out by hand.
TEST(CmdStreamTest, WritersLayOutBytesAsHeldInMemory) {
  std::string cid = cid_bytes();
  struct Case {
    const char* name;
    std::function<void(cmd_stream&)> write;
    std::string expected;
  } cases[] = {
      {"u8", [](cmd_stream& s) { s.write_u8(0x9C); }, bytes({0x9C})},
      {"u16", [](cmd_stream& s) { s.write_u16(0x1234); }, bytes({0x34, 0x12})},
      {"u32", [](cmd_stream& s) { s.write_u32(0x89ABCDEF); },
       bytes({0xEF, 0xCD, 0xAB, 0x89})},
      {"u64", [](cmd_stream& s) { s.write_u64(0x0102030405060708ull); },
       bytes({8, 7, 6, 5, 4, 3, 2, 1})},
      {"string", [](cmd_stream& s) { s.write_string("abc"); },
       bytes({0x03, 0, 0, 0, 0x61, 0x62, 0x63})},
      {"string_net", [](cmd_stream& s) { s.write_string_net("abc"); },
       bytes({0, 0, 0, 0x03, 0x61, 0x62, 0x63})},
      {"empty string", [](cmd_stream& s) { s.write_string(""); },
       bytes({0, 0, 0, 0})},
      {"cid",
       [&](cmd_stream& s) {
         // The closure holds `cid` by reference; the string is declared before the table and
         // outlives its use in the loop.
         s.write_cid(reinterpret_cast<const uint8_t*>(cid.data()));
       },
       bytes({0x14, 0, 0, 0}) + cid},
      {"bytes", [](cmd_stream& s) { s.write_bytes("\x01\xFFz", 3); },
       bytes({0x01, 0xFF, 0x7A})},
      {"no bytes", [](cmd_stream& s) { s.write_bytes(nullptr, 0); }, ""},
  };
  for (const auto& c : cases) {
    char buf[64];
    // The fill differs from zero, so a zero byte that a writer failed to store, such as the upper
    // bytes of a length word, shows as 0x55.
    std::memset(buf, 0x55, sizeof(buf));
    // The cast picks the writing constructor by name; the const void* overload would make a
    // reading stream.
    cmd_stream s(static_cast<void*>(buf), sizeof(buf));
    c.write(s);
    // The text is cut at the stream's own count, so a wrong bytes_written() fails here even if the
    // right bytes were stored.
    EXPECT_EQ(std::string(buf, s.bytes_written()), c.expected) << c.name;
    EXPECT_EQ(s.bytes_remaining(), sizeof(buf) - c.expected.size()) << c.name;
    EXPECT_EQ(s.cursor(), reinterpret_cast<uint8_t*>(buf) + c.expected.size())
        << c.name;
    EXPECT_EQ(s.bytes_read(), 0u) << c.name;
  }
}

TEST(CmdStreamTest, ReadersTakeBackWhatWritersLaidOut) {
  // 62 bytes in the order they are read below: 15 of plain numbers, "abc" behind a memory-order
  // length (7), "xy" behind a network-order one (6), an id with its length (24), two zero lengths
  // (8), then one byte to skip and one to read. Changing a field means changing the reads in step.
  std::string in =
      bytes({0x9C, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89, 8, 7,    6,    5,
             4,    3,    2,    1,    0x03, 0,    0,    0, 0x61, 0x62, 0x63,
             0,    0,    0,    0x02, 0x78, 0x79, 0x14, 0, 0,    0}) +
      cid_bytes() + bytes({0, 0, 0, 0, 0, 0, 0, 0, 0xEE, 0x42});
  cmd_stream s(static_cast<const void*>(in.data()),
               static_cast<uint32_t>(in.size()));
  EXPECT_EQ(s.read_u8(), 0x9C);
  EXPECT_EQ(s.read_u16(), 0x1234);
  EXPECT_EQ(s.read_u32(), 0x89ABCDEFu);
  EXPECT_EQ(s.read_u64(), 0x0102030405060708ull);
  // Starts non-empty to show that a read replaces the text and does not append to it.
  std::string text = "old";
  s.read_string(text);
  EXPECT_EQ(text, "abc");
  s.read_string_net(text);
  EXPECT_EQ(text, "xy");
  uint8_t cid[20];
  s.read_cid(cid);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(cid), 20), cid_bytes());
  // A zero-length string empties the output; a zero-length id zero-fills it.
  s.read_string(text);
  EXPECT_EQ(text, "");
  // `cid` still holds the id read above, so the zeros must come from this call.
  s.read_cid(cid);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(cid), 20),
            std::string(20, '\0'));
  // 60 of the 62 bytes: length words count as read, along with the bodies.
  EXPECT_EQ(s.bytes_read(), in.size() - 2);
  // skip() moves without counting the bytes as read.
  EXPECT_EQ(s.skip(1), 1u);
  EXPECT_EQ(s.bytes_read(), in.size() - 2);
  char last;
  s.read_bytes(&last, 1);
  EXPECT_EQ(last, 0x42);
  EXPECT_EQ(s.bytes_remaining(), 0u);
  // Clears the counter only; the cursor check that follows shows the position is kept.
  s.reset_bytes_read();
  EXPECT_EQ(s.bytes_read(), 0u);
  EXPECT_EQ(s.cursor(),
            reinterpret_cast<const uint8_t*>(in.data()) + in.size());
}

// Every shortage: the exception's type and text, and how far the cursor moved.
TEST(CmdStreamTest, ShortBuffersRaiseNamedExceptionsWithoutOverrun) {
  // Declares 100 bytes but carries 10, so the message must name both numbers: the 10 is what is
  // left once the length word is taken.
  const std::string len100 = bytes({100, 0, 0, 0}) + std::string(10, 'x');
  struct Case {
    const char* name;
    std::string input;  // the whole buffer
    std::function<void(cmd_stream&)> op;
    // Selects which of the two handlers below must be the one reached.
    bool protocol_family;  // a p2p_cmd_exception, else a plain runtime_error
    std::string message;
    // 4 where the length word was read before the body was refused, otherwise 0.
    uint32_t consumed;  // bytes the cursor moved before the throw
  } cases[] = {
      {"u8", "", [](cmd_stream& s) { s.read_u8(); }, true,
       "buffer is insufficient to read!", 0},
      {"u16", "\x01", [](cmd_stream& s) { s.read_u16(); }, true,
       "buffer is insufficient to read!", 0},
      {"u32", "xyz", [](cmd_stream& s) { s.read_u32(); }, true,
       "buffer is insufficient to read!", 0},
      {"u64", std::string(7, 'x'), [](cmd_stream& s) { s.read_u64(); }, true,
       "buffer is insufficient to read!", 0},
      {"string without length word", "ab",
       [](cmd_stream& s) {
         std::string t;
         s.read_string(t);
       },
       true, "buffer is insufficient to read!", 0},
      {"string longer than the rest", len100,
       [](cmd_stream& s) {
         std::string t;
         s.read_string(t);
       },
       false,
       "string length [100] is greater than buffer size[10]! it's illegal!", 4},
      {"net string longer than the rest",
       bytes({0, 0, 0, 9}) + std::string(8, 'x'),
       [](cmd_stream& s) {
         std::string t;
         s.read_string_net(t);
       },
       false, "string length [9] is greater than buffer size[8]! it's illegal!",
       4},
      {"cid longer than the rest", bytes({20, 0, 0, 0}) + std::string(19, 'x'),
       [](cmd_stream& s) {
         uint8_t cid[20];
         s.read_cid(cid);
       },
       false, "cid length [20] is greater than buffer size[19]! it's illegal!",
       4},
      {"cid longer than an id", bytes({21, 0, 0, 0}) + std::string(21, 'x'),
       [](cmd_stream& s) {
         uint8_t cid[20];
         s.read_cid(cid);
       },
       true, "cid length [21] is not 20! it's illegal!", 4},
      {"cid shorter than an id", bytes({19, 0, 0, 0}) + std::string(19, 'x'),
       [](cmd_stream& s) {
         uint8_t cid[20];
         s.read_cid(cid);
       },
       true, "cid length [19] is not 20! it's illegal!", 4},
      {"read_bytes", "abc",
       [](cmd_stream& s) {
         char d[4];
         s.read_bytes(d, 4);
       },
       false, "copy bytes count[4] is greater than buffer size[3].", 0},
      {"skip", "abc", [](cmd_stream& s) { s.skip(5); }, false,
       "len [5] is greater than buffer size[3]", 0},
  };
  for (const auto& c : cases) {
    // A guard byte after the buffer proves nothing past it is read.
    std::string storage = c.input + "\x7F";
    // The stream is told the input's size, one less than the storage holds, so the guard byte must
    // not show up in the "buffer size" a message reports.
    cmd_stream s(static_cast<const void*>(storage.data()),
                 static_cast<uint32_t>(c.input.size()));
    // p2p_cmd_exception derives from std::exception directly, not from std::runtime_error, so the
    // handlers cannot stand in for each other and their order does not matter.
    try {
      c.op(s);
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const p2p_cmd_exception& e) {
      EXPECT_TRUE(c.protocol_family) << c.name;
      // One side is a std::string, so this compares the characters and not two pointers.
      EXPECT_EQ(e.what(), c.message) << c.name;
    } catch (const std::runtime_error& e) {
      EXPECT_FALSE(c.protocol_family) << c.name;
      EXPECT_EQ(e.what(), c.message) << c.name;
    }
    EXPECT_EQ(s.bytes_remaining(), c.input.size() - c.consumed) << c.name;
    EXPECT_EQ(s.bytes_read(), c.consumed) << c.name;
  }
}

TEST(CmdStreamTest, WritesThatDoNotFitChangeNothing) {
  struct Case {
    const char* name;
    // One byte short of the need in each row: "abc" takes 4 + 3 = 7 and gets 6, an id takes 24 and
    // gets 23. The id row expects 0 written because its length and body are checked together.
    uint32_t room;
    std::function<void(cmd_stream&)> op;
    uint32_t written;  // before the throw
  } cases[] = {
      {"u32 with 3 left", 3, [](cmd_stream& s) { s.write_u32(1); }, 0},
      {"u64 with 7 left", 7, [](cmd_stream& s) { s.write_u64(1); }, 0},
      {"u16 with 1 left", 1, [](cmd_stream& s) { s.write_u16(1); }, 0},
      {"u8 with none left", 0, [](cmd_stream& s) { s.write_u8(1); }, 0},
      // A string's length word goes out before its body is found too long.
      {"string body", 6, [](cmd_stream& s) { s.write_string("abc"); }, 4},
      {"net string body", 5, [](cmd_stream& s) { s.write_string_net("ab"); },
       4},
      {"cid", 23,
       [](cmd_stream& s) {
         uint8_t cid[20] = {};
         s.write_cid(cid);
       },
       0},
      {"bytes", 2, [](cmd_stream& s) { s.write_bytes("abc", 3); }, 0},
  };
  for (const auto& c : cases) {
    char buf[32];
    std::memset(buf, 0x55, sizeof(buf));
    // The stream is given `room`, not the size of `buf`, so an overrun lands in the 0x55 bytes
    // behind it, where the comparison below sees it.
    cmd_stream s(static_cast<void*>(buf), c.room);
    EXPECT_THROW(c.op(s), p2p_cmd_exception_insufficient_write) << c.name;
    EXPECT_EQ(s.bytes_written(), c.written) << c.name;
    EXPECT_EQ(s.bytes_remaining(), c.room - c.written) << c.name;
    // Covers the unused part of the room as well as the bytes past it: for the "abc" row, the 28
    // bytes after the length word.
    EXPECT_EQ(std::string(buf + c.written, sizeof(buf) - c.written),
              std::string(sizeof(buf) - c.written, 0x55))
        << c.name;
  }
  // Exactly enough room is enough, and leaves nothing.
  char buf[4];
  cmd_stream s(static_cast<void*>(buf), 4);
  s.write_u32(7);
  EXPECT_EQ(s.bytes_remaining(), 0u);
  try {
    s.write_u8(1);
    ADD_FAILURE() << "no exception";
  } catch (const p2p_cmd_exception& e) {
    EXPECT_STREQ(e.what(), "buffer is insufficient to write!");
  }
}

// A command family's encode_to_string() is filled by its encode_string().
class ping_cmd : public cmd {
 public:
  // The 4 is the outer length word that encode() puts before the body.
  uint32_t cmd_size() override { return 4 + body_length(); }
  // `length` is the room on entry and the bytes used on return. "hi" gives a body of 6 (inner
  // length word plus two letters) and 10 in all.
  bool encode(char* buffer, uint32_t& length) override {
    cmd_stream s(static_cast<void*>(buffer), length);
    s.write_u32(body_length());
    // Goes in as the room left after the length word and comes back as the body's real size.
    // encode_body() works on a stream of its own, so `s` never learns of those bytes and the total
    // is computed from `body`.
    uint32_t body = s.bytes_remaining();
    encode_body(buffer + 4, body);
    length = 4 + body;
    return true;
  }
  bool decode(const char* buffer, uint32_t length) override {
    cmd_stream s(static_cast<const void*>(buffer), length);
    uint32_t body = s.read_u32();
    // The declared length must equal the rest exactly, so both a cut message and trailing bytes
    // are refused. The 9-byte cut of "hi" declares 6 with 5 left and throws here.
    if (body != s.bytes_remaining())
      throw p2p_cmd_exception_protocol_err("bad body length");
    return decode_body(buffer + 4, body);
  }
  void encode_string(std::string& out) override {
    // encode() writes straight into the string's storage, so it must have its full size first.
    // body_length() has to agree with what encode_body() writes: too small and the stream throws,
    // too large and unused bytes stay at the end.
    out.resize(cmd_size());
    uint32_t length = cmd_size();
    encode(out.data(), length);
  }
  bool encode_body(char* buffer, uint32_t& length) override {
    cmd_stream s(static_cast<void*>(buffer), length);
    s.write_string_net(text);
    length = s.bytes_written();
    return true;
  }
  bool decode_body(const char* buffer, uint32_t length) override {
    cmd_stream s(static_cast<const void*>(buffer), length);
    s.read_string_net(text);
    return true;
  }
  // Must match write_string_net(): a 4-byte length word, then the text.
  uint32_t body_length() override {
    return 4 + static_cast<uint32_t>(text.size());
  }
  std::string text;
};

TEST(CmdTest, EncodeToStringAndBaseHooks) {
  ping_cmd c;
  c.text = "hi";
  std::string wire = c.encode_to_string();
  // The two length words differ in byte order: the outer 6 is as held in memory, the inner 2 is in
  // network order.
  EXPECT_EQ(wire, bytes({6, 0, 0, 0, 0, 0, 0, 2, 'h', 'i'}));
  ping_cmd d;
  EXPECT_TRUE(d.decode(wire.data(), static_cast<uint32_t>(wire.size())));
  EXPECT_EQ(d.text, "hi");
  // ping_cmd overrides neither check() nor create_reply(), so these are the base class's answers.
  EXPECT_TRUE(d.check());
  EXPECT_EQ(d.create_reply(), nullptr);
  // A cut message is rejected by the stream's exception.
  EXPECT_THROW(d.decode(wire.data(), 9), std::exception);
}

// A settings service holding one flag, "system"/"wrap_with_http". The other
// reads fail as for a value never stored.
class flag_setting : public setting_test::setting_stub<ISetting> {
 public:
  HRESULT result = E_FAIL;  // E_FAIL: the flag is not set
  int32_t flag = 0;
  std::string last_section, last_key;

  HRESULT QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Counts only and never deletes, because the test keeps the service on its stack.
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT GetInt64(uint32_t,
                   const char*,
                   uint32_t,
                   const char*,
                   int64_t*) override {
    return E_FAIL;
  }
  HRESULT GetInt(uint32_t section_length,
                 const char* section,
                 uint32_t key_length,
                 const char* key,
                 int32_t* value) override {
    // Built from pointer and length, so the names need no terminating zero.
    std::string s(section, section_length), k(key, key_length);
    if (s != "system" || k != "wrap_with_http")
      return E_FAIL;
    last_section = s;
    last_key = k;
    // `*value` is left untouched on failure, so the caller cannot pick the flag up by accident.
    if (SUCCEEDED(result))
      *value = flag;
    return result;
  }
  HRESULT GetString(uint32_t,
                    const char*,
                    uint32_t,
                    const char*,
                    IStringSetter*) override {
    return E_FAIL;
  }
  // Starts at 1 for the test's own hold; the check after Destroy() expects exactly that one to
  // remain.
  ULONG refs = 1;
};

TEST(CmdTest, WrapWithHttpFollowsTheSystemSetting) {
  ping_cmd c;
  // Has to run before Create(), while there is no service to ask.
  EXPECT_TRUE(c.wrap_with_http());  // no settings reader in this module
  flag_setting service;
  dll_factory::setting::Create(&service);
  struct Case {
    HRESULT result;
    int32_t flag;
    bool wrap;
  } cases[] = {
      {E_FAIL, 0, true},  // not set: the default
      {S_OK, 1, true},
      {S_OK, 0, false},
  };
  for (const auto& k : cases) {
    // The installed service is changed in place and the same command is asked again, so the last
    // row passes only if the setting is looked up anew and not remembered from an earlier call.
    service.result = k.result;
    service.flag = k.flag;
    EXPECT_EQ(c.wrap_with_http(), k.wrap) << k.result << " " << k.flag;
    EXPECT_EQ(service.last_key, "wrap_with_http");
  }
  // `service` is a local, so the module must let go of it before the test returns; a count back at
  // 1 shows that any reference taken was given back.
  dll_factory::setting::Destroy();
  EXPECT_EQ(service.refs, 1u);
}

}  // namespace
