#include "common/values/bencoding.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using bencoding::var;

std::string bencode(const var& v) {
  var copy;
  copy = v;
  copy.set_text_mode(var::mode_bencode);
  std::ostringstream os;
  os << copy;
  return os.str();
}

std::string readable(const var& v) {
  std::ostringstream os;
  os << v;  // a new value starts in readable mode
  return os.str();
}

// Reads `text`; returns whether the stream is still usable.
bool read(const std::string& text, var& v) {
  std::istringstream is(text);
  is >> v;
  return !is.fail();
}

// Input -> does it read -> its bencode text when written back.
TEST(BencodeTest, ReadsAndWritesBackTable) {
  struct Case {
    std::string in;
    bool ok;
    std::string out;  // bencode text of what was read (also on failure)
  } cases[] = {
      {"i-12e", true, "i-12e"},
      {"i0e", true, "i0e"},
      {"i9223372036854775807e", true, "i9223372036854775807e"},
      {"3:abc", true, "3:abc"},
      {"0:", true, "0:"},
      {std::string("3:a\0c", 5), true, std::string("3:a\0c", 5)},
      {"d4:name3:abc5:counti7ee", true, "d5:counti7e4:name3:abce"},
      {"l1:a1:be", true, "l1:a1:be"},
      {"d1:ai1e1:ai2ee", true, "d1:ai1ee"},  // first of two equal keys wins
      {"lli1eee", true, "lli1eee"},
      {"de", true, "de"},
      {"i5etrailing", true, "i5e"},  // one value; the rest is left unread
      // Failures keep what was built before them.
      {"i12", false, "i0e"},                     // no closing e
      {"i12x", false, "i0e"},                    // not e
      {"ie", false, "i0e"},                      // no number
      {"i99999999999999999999e", false, "i0e"},  // beyond 64 bits
      {"5:abc", false, ""},            // declared longer than the rest
      {"-1:a", false, ""},             // negative length
      {"3abc", false, ""},             // no colon
      {"x", false, ""},                // not a value
      {"", false, ""},                 // nothing at all
      {"li1ei2e", false, "li1ei2ee"},  // list without its closing e
      {"l1:ai", false, "l1:ae"},       // element fails
      {"d4:na", false, "de"},          // cut off inside the first key
      {"d1:a", false, "de"},           // key without value
      {"d-1:ai1ee", false, "de"},      // negative key length
      {"d1:ai1e2:bbi2e", false, "d1:ai1e2:bbi2ee"},  // dictionary never closed
  };
  for (const auto& c : cases) {
    var v;
    EXPECT_EQ(read(c.in, v), c.ok) << c.in;
    EXPECT_EQ(bencode(v), c.out) << c.in;
  }
}

// The download state's form: plain digits only, never a sign or a stray
// character, and nothing past 2^63 - 1.
TEST(BencodeTest, DigitsOnlyIntegers) {
  struct Case {
    std::string in;
    bool ok;
    std::string out;
  } cases[] = {
      {"i0e", true, "i0e"},
      {"i007e", true, "i7e"},
      {"i9223372036854775807e", true, "i9223372036854775807e"},
      {"d2:fzi4096e2:szi2ee", true, "d2:fzi4096e2:szi2ee"},
      {"i1x2e", false, "i0e"},
      {"i-5e", false, "i0e"},
      {"i+5e", false, "i0e"},
      {"i 5e", false, "i0e"},
      {"ie", false, "i0e"},
      {"i5", false, "i0e"},
      {"i9223372036854775808e", false, "i0e"},   // past 2^63 - 1
      {"i00000000000000000001e", false, "i0e"},  // 20 digits
      {"li1ei-1ee", false, "li1ee"},
      {"d1:ai1x2ee", false, "de"},
  };
  for (const auto& c : cases) {
    std::istringstream is(c.in);
    var v;
    v.decode(is, var::integer_form::digits_only);
    EXPECT_EQ(!is.fail(), c.ok) << c.in;
    EXPECT_EQ(bencode(v), c.out) << c.in;
  }
}

TEST(BencodeTest, RoundTripsBuiltValues) {
  var v;
  v["name"] = "abc";
  v["count"] = int64_t{-7};
  v["big"] = int64_t{INT64_MIN};
  v["bytes"] = std::string("\0\xff:e", 4);
  var& list = v["list"];
  list.as_list().resize(2);
  list.at(0) = "x";
  list.at(1)["k"] = uint32_t{0xFFFFFFFFu};
  v["empty"].as_dict();
  std::string text = bencode(v);
  var back;
  ASSERT_TRUE(read(text, back));
  EXPECT_EQ(bencode(back), text);
  EXPECT_EQ(back["list"].at(1)["k"].as_int(), 0xFFFFFFFFll);
  EXPECT_EQ(back["big"].as_int(), INT64_MIN);
  EXPECT_EQ(back["bytes"].as_string(), std::string("\0\xff:e", 4));
}

TEST(BencodeTest, ReadableForm) {
  var dict;
  dict["a"] = int32_t{1};
  EXPECT_EQ(readable(dict), "{\r\na=1}\r\n");
  var list;
  list.as_list().resize(2);
  list.at(0) = "x";
  list.at(1) = int64_t{2};
  EXPECT_EQ(readable(list), "\r\n['x', 2]");
  var two;
  two["b"] = "y";
  two["a"] = list;
  EXPECT_EQ(readable(two), "{\r\na=\r\n['x', 2]\r\nb='y'}\r\n");
  // Writing hands the parent's mode down: the nested list is bencode now.
  two.set_text_mode(var::mode_bencode);
  std::ostringstream os;
  os << two;
  EXPECT_EQ(os.str(), "d1:al1:xi2ee1:b1:ye");
  EXPECT_EQ(readable(var()), "");
  var bad_mode;
  bad_mode = "x";
  bad_mode.set_text_mode(7);
  std::ostringstream none;
  none << bad_mode;
  EXPECT_EQ(none.str(), "");
}

TEST(BencodeTest, AccessorsConvertAndCopiesAreDeep) {
  var v;
  v = int64_t{5};
  EXPECT_EQ(v.type(), var::type_int);
  EXPECT_EQ(v.as_string(), "");  // the integer is gone
  EXPECT_EQ(v.type(), var::type_string);
  EXPECT_EQ(v.size(), 0u);
  EXPECT_EQ(v.count("k"), 0);
  EXPECT_EQ(v.type(), var::type_dict);
  v = int32_t{-1};
  EXPECT_EQ(v.as_int(), -1);
  v = uint32_t{0xFFFFFFFFu};
  EXPECT_EQ(v.as_int(), 4294967295ll);

  var source;
  source["inner"]["x"] = int64_t{1};
  source.set_text_mode(var::mode_bencode).set_read_skip(1);
  var copy(source);
  EXPECT_EQ(copy.text_mode(), var::mode_readable);  // flags are not copied
  EXPECT_EQ(copy.read_skip(), 0);
  copy["inner"]["x"] = int64_t{2};
  copy["inner"]["y"] = "new";
  EXPECT_EQ(source["inner"]["x"].as_int(), 1);
  EXPECT_EQ(source["inner"].size(), 1u);
  copy = copy;  // self-assignment keeps the value
  EXPECT_EQ(copy["inner"].size(), 2u);
  copy.clear();
  EXPECT_EQ(copy.type(), var::type_none);
}

TEST(BencodeTest, ReadSkipOnlyClears) {
  var v;
  v = "old";
  v.set_read_skip(1);
  std::istringstream is("i5e");
  is >> v;
  EXPECT_EQ(v.type(), var::type_none);
  EXPECT_FALSE(is.fail());
  EXPECT_EQ(is.tellg(), 0);  // nothing consumed
}

TEST(BencodeTest, NestingIsCapped) {
  std::string ok(var::kMaxDepth, 'l');
  ok += std::string(var::kMaxDepth, 'e');
  var v;
  EXPECT_TRUE(read(ok, v));
  // Far deeper input fails cleanly instead of running out of stack.
  std::string deep(1000000, 'l');
  EXPECT_FALSE(read(deep, v));
  std::string just_over = std::string(var::kMaxDepth + 1, 'd');
  EXPECT_FALSE(read("d1:a" + std::string(var::kMaxDepth, 'l'), v));
  EXPECT_FALSE(read(just_over, v));
}

TEST(BencodeTest, HugeDeclaredLengthFailsWithoutAllocatingIt) {
  var v;
  EXPECT_FALSE(read("9000000000000000000:abc", v));
  EXPECT_EQ(v.type(), var::type_none);
  EXPECT_FALSE(read("d9000000000000000000:ai1ee", v));
}

// Crafted input: every truncation and many byte changes of a valid text read
// without crashing, and whatever reads whole writes back as it was read.
TEST(BencodeTest, MangledInputNeverBreaksTheReader) {
  const std::string valid =
      "d4:listl1:ai-7ed1:kleee3:numi12e3:str5:hello2:zzdee";
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  std::vector<std::string> inputs;
  for (size_t n = 0; n <= valid.size(); ++n)
    inputs.push_back(valid.substr(0, n));
  const char alphabet[] = "dlie:-0123456789x";
  for (int i = 0; i < 3000; ++i) {
    std::string s = valid;
    for (int k = 1 + next() % 3; k > 0; --k)
      s[next() % s.size()] = alphabet[next() % (sizeof(alphabet) - 1)];
    inputs.push_back(s);
  }
  for (const auto& in : inputs) {
    var v;
    if (!read(in, v))
      continue;
    std::string out = bencode(v);
    var again;
    ASSERT_TRUE(read(out, again)) << in;
    EXPECT_EQ(bencode(again), out) << in;
  }
}

}  // namespace
