#include "common/cmd/json_reader.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace {

std::string nested(const char* open, const char* close, int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i)
    text += open;
  text += "1";
  for (int i = 0; i < depth; ++i)
    text += close;
  return text;
}

TEST(JsonReader, RefusesTextNestedPastTheLimit) {
  struct {
    std::string text;
    bool ok;
  } cases[] = {
      {nested("[", "]", kJsonMaxDepth), true},
      {nested("[", "]", kJsonMaxDepth + 1), false},
      {nested("{\"a\":", "}", kJsonMaxDepth), true},
      {nested("{\"a\":", "}", kJsonMaxDepth + 1), false},
      {nested("[{\"a\":", "}]", kJsonMaxDepth / 2), true},
      {nested("[{\"a\":", "}]", kJsonMaxDepth / 2 + 1), false},
      // Deep text far past the limit: refused without building anything.
      {nested("[", "]", 100000), false},
      {"{\"a\":[1,2,{\"b\":null}],\"c\":\"x\"}", true},
      {"17", true},
      {"", false},
      {"{\"a\":1", false},
      {"{\"a\":1}x", false},
      {"[1,]", false},
      {"\"\xff\"", false},  // not UTF-8
  };
  for (const auto& c : cases) {
    nlohmann::json v = read_json(c.text);
    EXPECT_EQ(!v.is_discarded(), c.ok) << c.text.substr(0, 80);
    if (c.ok) {
      EXPECT_EQ(v.dump(), c.text);  // the texts are written compactly
    }
  }
}

TEST(JsonReader, LimitIsTheCallersChoice) {
  EXPECT_FALSE(read_json("[[1]]", 2).is_discarded());
  EXPECT_TRUE(read_json("[[[1]]]", 2).is_discarded());
  EXPECT_FALSE(read_json("1", 0).is_discarded());
  EXPECT_TRUE(read_json("[]", 0).is_discarded());
}

TEST(JsonReader, UniqueKeysRefusesAMemberNamedTwice) {
  struct {
    const char* text;
    bool ok;  // with unique keys
  } cases[] = {
      {R"({"a":1,"b":2})", true},
      {R"({"a":1,"a":2})", false},
      {R"({"a":{"x":1},"b":{"x":2}})", true},  // same name, other objects
      {R"({"a":[{"x":1,"x":1}]})", false},     // inside an array, deeper
      {R"([{"x":1},{"x":2}])", true},
      {R"({"a":{"b":1},"a":2})", false},  // the second after a nested object
      {R"({"a":{"a":1}})", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(!read_json_unique_keys(c.text).is_discarded(), c.ok) << c.text;
    // The plain reader keeps one of the values.
    EXPECT_FALSE(read_json(c.text).is_discarded()) << c.text;
  }
  EXPECT_TRUE(read_json_unique_keys("[[1]]", 1).is_discarded());
}

}  // namespace
