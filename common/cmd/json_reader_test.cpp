#include "common/cmd/json_reader.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <ctime>
#include <functional>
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

// The processor time this thread spent in `work`, in seconds (not the wall
// clock: a loaded machine does not stretch it).
double cpu_seconds_of(const std::function<void()>& work) {
  timespec start{}, end{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
  work();
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
  return double(end.tv_sec - start.tv_sec) +
         double(end.tv_nsec - start.tv_nsec) / 1e9;
}

// Replies made of many small objects, in an array or as members of one
// object (600 KB each). A reader whose cost grew with the square of the
// reply (a DOM callback's parser scans the enclosing container at the end of
// every object) spent minutes on each; the linear one takes about two seconds
// of processor time in this sanitized Debug build. The bound lies far from
// both.
TEST(JsonReader, ManySmallObjectsReadInTimeLinearInTheText) {
  constexpr int kCount = 200000;
  std::string array = "[";
  std::string object = "{";
  for (int i = 0; i < kCount; ++i) {
    if (i) {
      array += ',';
      object += ',';
    }
    array += "{}";
    object += '"';
    object += std::to_string(i);
    object += "\":{}";
  }
  array += ']';
  object += '}';
  const struct {
    const char* name;
    std::function<bool()> read;
  } readers[] = {
      {"array, read_json", [&] { return read_json(array).size() == kCount; }},
      {"object, unique keys",
       [&] { return read_json_unique_keys(object).size() == kCount; }},
      {"object, ordered",
       [&] { return read_ordered_json_unique_keys(object).size() == kCount; }},
  };
  for (const auto& r : readers) {
    bool read = false;
    const double seconds = cpu_seconds_of([&] { read = r.read(); });
    EXPECT_TRUE(read) << r.name;
    EXPECT_LT(seconds, 30.0) << r.name;
  }
}

TEST(JsonReader, OrderedReaderKeepsTheTextsOrderAndTheSameRules) {
  const nlohmann::ordered_json doc =
      read_ordered_json_unique_keys(R"({"b":1,"a":{"d":[],"c":null}})");
  ASSERT_FALSE(doc.is_discarded());
  EXPECT_EQ(doc.dump(), R"({"b":1,"a":{"d":[],"c":null}})");
  EXPECT_TRUE(read_ordered_json_unique_keys(R"({"a":1,"a":2})").is_discarded());
  EXPECT_TRUE(
      read_ordered_json_unique_keys(R"({"a":{"x":1,"x":1}})").is_discarded());
  EXPECT_FALSE(
      read_ordered_json_unique_keys(R"([{"x":1},{"x":1}])").is_discarded());
  EXPECT_TRUE(read_ordered_json_unique_keys(nested("[", "]", kJsonMaxDepth + 1))
                  .is_discarded());
  EXPECT_TRUE(read_ordered_json_unique_keys("{} x").is_discarded());
}

}  // namespace
