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

}  // namespace
