/*
 * Checks the value tree and its conversion to and from JSON. The Values tests build small trees
 * with the factories and cover path lookup, copying, equality and pruning. The JsonValue tests
 * feed text to JsonToValue, where a null result means refusal, and check that ValueToJson can
 * refuse as well.
 */
#include "client/common/values.h"

#include <gtest/gtest.h>

#include "client/common/json_value.h"

namespace {

TEST(Values, DottedPathsNestAndReplaceWhatIsInTheWay) {
  auto root = Value::CreateDictionary();
  root->SetPath("setting.proxy_server_port", Value::CreateInteger(8080));
  root->SetPath("setting.lan_sync.enabled", Value::CreateBoolean(true));
  root->SetPath("a", Value::CreateInteger(1));
  root->SetPath("a.b", Value::CreateString("x"));  // 1 becomes an object
  const Value* v = nullptr;
  int port = 0;
  ASSERT_TRUE(root->GetPath("setting.proxy_server_port", &v));
  EXPECT_TRUE(v->GetAsInteger(&port));
  EXPECT_EQ(port, 8080);
  std::string b;
  EXPECT_TRUE(root->GetStringPath("a.b", &b));
  EXPECT_EQ(b, "x");
  // "a.b" is a string by now, so there is no dictionary to look for "c" in.
  EXPECT_FALSE(root->GetPath("a.b.c", &v));
  EXPECT_FALSE(root->GetPath("setting.missing", &v));
  // A member name holding a dot is one name without path expansion.
  root->SetWithoutPathExpansion("x.y", Value::CreateInteger(2));
  EXPECT_TRUE(root->GetWithoutPathExpansion("x.y", &v));
  // The path form splits the name and looks for a member "x", which does not exist; only "x.y"
  // does.
  EXPECT_FALSE(root->GetPath("x.y", &v));

  EXPECT_TRUE(root->RemovePath("setting.lan_sync.enabled"));
  // The second removal finds nothing, which shows that the first one really erased the member.
  EXPECT_FALSE(root->RemovePath("setting.lan_sync.enabled"));
  EXPECT_TRUE(root->GetPath("setting.lan_sync", &v));  // left empty
}

TEST(Values, DeepCopyIsIndependentAndEqualityIsDeep) {
  auto list = Value::CreateList();
  list->Append(Value::CreateString("a"));
  list->Append(Value::CreateInteger(3));
  auto copy = list->DeepCopy();
  EXPECT_TRUE(copy->Equals(list.get()));
  copy->Append(Value::CreateNull());
  EXPECT_FALSE(copy->Equals(list.get()));
  // Appending to the copy made it three items long; the source must still have two.
  EXPECT_EQ(list->size(), 2u);
  // The same number under two types is not equal.
  EXPECT_FALSE(Value::CreateInteger(1)->Equals(Value::CreateDouble(1).get()));
  EXPECT_TRUE(Value::Equals(nullptr, nullptr));
}

TEST(Values, CopyWithoutEmptyChildrenDropsEmptyObjectsAndArrays) {
  auto root = Value::CreateDictionary();
  // Pruning has to work from the inside out: "b" is empty and goes first, which empties "a" as
  // well.
  root->SetPath("a.b", Value::CreateDictionary());
  root->SetPath("c", Value::CreateList());
  // Zero is a value, not an empty container, so this branch alone must survive.
  root->SetPath("d.e", Value::CreateInteger(0));
  auto inner = Value::CreateList();
  // A list whose only item is an empty list must vanish too, although its own size is 1.
  inner->Append(Value::CreateList());
  root->SetPath("f", std::move(inner));
  auto pruned = root->DeepCopyWithoutEmptyChildren();
  ASSERT_TRUE(pruned);
  std::string json;
  ASSERT_TRUE(ValueToJson(*pruned, &json));
  // Compares the exact text, so this also pins the writer's layout: three spaces per level and a
  // final newline.
  EXPECT_EQ(json, "{\n   \"d\": {\n      \"e\": 0\n   }\n}\n");
}

TEST(JsonValue, ReadsNumbersTypesAndRefusesWhatIsNotJson) {
  struct Case {
    const char* text;
    bool ok;
    Value::Type type;
  };
  // `type` matters only in rows with ok set; for refused text there is no value to ask.
  const Case cases[] = {
      {"{}", true, Value::TYPE_DICTIONARY},
      {"[1, 2]", true, Value::TYPE_LIST},
      {"2147483647", true, Value::TYPE_INTEGER},
      {"2147483648", true, Value::TYPE_DOUBLE},  // past 32 bits: a real
      {"-2147483649", true, Value::TYPE_DOUBLE},
      {"1.5", true, Value::TYPE_DOUBLE},
      {"\"\xe4\xb8\xad\"", true, Value::TYPE_STRING},
      {"null", true, Value::TYPE_NULL},
      {"{\"a\":", false, Value::TYPE_NULL},
      {"", false, Value::TYPE_NULL},
      {"{'a': 1}", false, Value::TYPE_NULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::unique_ptr<Value> v = JsonToValue(c.text, nullptr);
    EXPECT_EQ(v != nullptr, c.ok);
    if (v) {
      EXPECT_EQ(v->GetType(), c.type);
    }
  }
  // Nesting past the limit is refused before it is parsed.
  std::string deep(kMaxJsonDepth + 1, '[');
  deep += std::string(kMaxJsonDepth + 1, ']');
  std::string error;
  // One level past the limit must fail with a message, while exactly kMaxJsonDepth levels must
  // still parse below. The pair pins the limit as inclusive.
  EXPECT_EQ(JsonToValue(deep, &error), nullptr);
  EXPECT_FALSE(error.empty());
  std::string ok_depth(kMaxJsonDepth, '[');
  ok_depth += std::string(kMaxJsonDepth, ']');
  EXPECT_NE(JsonToValue(ok_depth, nullptr), nullptr);
  // Brackets inside strings do not count.
  EXPECT_NE(JsonToValue("\"" + deep + "\"", nullptr), nullptr);
}

TEST(JsonValue, BinaryCannotBeWritten) {
  auto root = Value::CreateDictionary();
  root->SetPath("b", Value::CreateBinary("\x01\x02"));
  std::string out;
  // JSON has no form for raw bytes, so a single binary member makes the whole write fail.
  EXPECT_FALSE(ValueToJson(*root, &out));
}

}  // namespace
