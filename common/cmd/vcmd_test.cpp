#include "common/cmd/vcmd.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/cmd/json_reader.h"
#include "platform/text/codepage.h"

namespace {

// A share command: needs a path, and reads a count from the reply's data.
class share_cmd : public vcmd {
 public:
  share_cmd() : vcmd("acceptShareGroup") {}
  share_cmd(int unreadable, int unbuildable)
      : vcmd("acceptShareGroup", unreadable, unbuildable) {}
  std::string path;
  int64_t count = -1;
  int read_calls = 0;
  int clear_calls = 0;

 protected:
  int build_para(nlohmann::ordered_json& para) override {
    if (path.empty())
      return 1;
    para["path"] = path;
    return 0;
  }
  int parse_data(const nlohmann::json& data) override {
    ++read_calls;
    auto it = data.find("count");
    if (it == data.end() || !it->is_number_integer())
      return 1;
    count = it->get<int64_t>();
    return 0;
  }
  void clear_fields() override {
    ++clear_calls;
    path.clear();
    count = -1;
  }
};

TEST(VcmdTest, DecodeResultCodes) {
  struct Case {
    const char* reply;
    int result;
    int32_t out;     // the out error number afterwards (starts at 99)
    int read_calls;  // calls of the subclass's reader
    int64_t count;
  } cases[] = {
      {R"({"ERRNO":"0","DATA":{"count":3}})", 0, 0, 1, 3},
      {R"({"ERRNO":"+0","DATA":{"count":4},"X":1})", 0, 0, 1, 4},
      {R"({"ERRNO":"5","DATA":{}})", 5, 5, 0, -1},
      {R"({"ERRNO":"+7"})", 7, 7, 0, -1},
      {R"({"ERRNO":"-2147483648"})", INT32_MIN, INT32_MIN, 0, -1},
      {R"({"ERRNO":"2147483647"})", INT32_MAX, INT32_MAX, 0, -1},
      {R"({"ERRNO":"0","DATA":{}})", 11, 0, 1, -1},  // reader refuses
      // No DATA, or DATA not an object: the reader gets an empty object.
      {R"({"ERRNO":"0"})", 11, 0, 1, -1},
      {R"({"ERRNO":"0","DATA":[]})", 11, 0, 1, -1},
      {R"({"ERRNO":0,"DATA":{"count":1}})", 11, 99, 0, -1},  // not a string
      {R"({"ERRNO":" 0","DATA":{}})", 11, 99, 0, -1},
      {R"({"ERRNO":"0 ","DATA":{}})", 11, 99, 0, -1},
      {R"({"ERRNO":"2147483648"})", 11, 99, 0, -1},
      {R"({"ERRNO":"-2147483649"})", 11, 99, 0, -1},
      {R"({"ERRNO":""})", 11, 99, 0, -1},
      {R"({"ERRNO":"+"})", 11, 99, 0, -1},
      {R"({"ERRNO":"1x"})", 11, 99, 0, -1},
      {R"({"ERRNO":"0x1"})", 11, 99, 0, -1},
      {R"({"DATA":{}})", 11, 99, 0, -1},
      {R"([1,2])", 11, 99, 0, -1},
      {R"({"ERRNO":"0","DATA":{})", 11, 99, 0, -1},  // cut short
      {"", 11, 99, 0, -1},
  };
  for (const auto& c : cases) {
    share_cmd cmd;
    int32_t out = 99;
    EXPECT_EQ(cmd.decode(c.reply, out), c.result) << c.reply;
    EXPECT_EQ(out, c.out) << c.reply;
    EXPECT_EQ(cmd.read_calls, c.read_calls) << c.reply;
    EXPECT_EQ(cmd.count, c.count) << c.reply;
    EXPECT_EQ(cmd.error_number(), c.out == 99 ? 0 : c.out) << c.reply;
  }
}

// A reply nested as deep as it is long must not reach code that recurses
// over it: it is refused while parsing. Nesting within the limit is kept.
TEST(VcmdTest, DeeplyNestedReplyIsRefused) {
  auto reply = [](int depth) {
    std::string data = "{\"count\":1,\"deep\":";
    data += std::string(depth, '[') + std::string(depth, ']') + "}";
    return R"({"ERRNO":"0","DATA":)" + data + "}";
  };
  struct {
    int depth;  // of the array inside DATA
    int result;
  } cases[] = {
      {kJsonMaxDepth - 2, 0},  // with the reply and DATA: the limit itself
      {kJsonMaxDepth - 1, 11},
      {100000, 11},  // 200 KB of brackets
  };
  for (const auto& c : cases) {
    share_cmd cmd;
    int32_t out = 99;
    EXPECT_EQ(cmd.decode(reply(c.depth), out), c.result) << c.depth;
    EXPECT_EQ(cmd.count, c.result == 0 ? 1 : -1) << c.depth;
    if (c.result == 0) {
      EXPECT_TRUE(cmd.data()["deep"].is_array());
    }
  }
}

// A module that names its own failure codes gets them for every failure of
// the decoder and encoder; server numbers still come through as they are.
TEST(VcmdTest, ModuleFailureCodes) {
  struct {
    const char* reply;
    int result;
  } cases[] = {
      {R"({"ERRNO":"0","DATA":{"count":3}})", 0},
      {R"({"ERRNO":"7"})", 7},
      {R"({"ERRNO":"0","DATA":{}})", 101},  // the reader refuses
      {R"({"ERRNO":"x"})", 101},
      {"not json", 101},
  };
  for (const auto& c : cases) {
    share_cmd cmd(101, 102);
    int32_t out = 0;
    EXPECT_EQ(cmd.decode(c.reply, out), c.result) << c.reply;
  }
  share_cmd cmd(101, 102);
  std::string text;
  EXPECT_EQ(cmd.encode(text), 102);  // no path
  EXPECT_EQ(cmd.reply_unreadable_code(), 101);
  EXPECT_EQ(share_cmd().reply_unreadable_code(), 11);
}

TEST(VcmdTest, ServerErrorLeavesDataUntouched) {
  share_cmd cmd;
  int32_t out = 0;
  ASSERT_EQ(cmd.decode(R"({"ERRNO":"0","DATA":{"count":2}})", out), 0);
  EXPECT_EQ(cmd.decode(R"({"ERRNO":"9","DATA":{"count":5}})", out), 9);
  EXPECT_EQ(cmd.data(), nlohmann::json({{"count", 2}}));
  EXPECT_EQ(cmd.count, 2);
  EXPECT_EQ(cmd.error_number(), 9);
  cmd.path = "/p";
  std::string text;
  ASSERT_EQ(cmd.encode(text), 0);
  cmd.reset();
  EXPECT_EQ(cmd.error_number(), 0);
  EXPECT_TRUE(cmd.data().empty());
  EXPECT_TRUE(cmd.params().empty());
  EXPECT_EQ(cmd.clear_calls, 1);
  EXPECT_EQ(cmd.count, -1);
}

TEST(VcmdTest, EncodeWritesActionAndParameters) {
  share_cmd cmd;
  std::string text = "previous";
  EXPECT_EQ(cmd.encode(text), 12);  // no path: nothing is written
  EXPECT_EQ(text, "previous");

  cmd.path = "/a \"b\"";
  ASSERT_EQ(cmd.encode(text), 0);
  EXPECT_EQ(text,
            R"({"ACTION":"acceptShareGroup","PARA":{"path":"/a \"b\""}})");
  EXPECT_EQ(read_json(text)["PARA"]["path"], "/a \"b\"");
}

// The parameters keep the order in which the command adds them.
TEST(VcmdTest, ParametersKeepTheirOrder) {
  class ordered_cmd : public vcmd {
   public:
    ordered_cmd() : vcmd("move") {}

   protected:
    int build_para(nlohmann::ordered_json& para) override {
      para["uid"] = "7";
      para["sid"] = "ab";
      para["dstPath"] = "Lw==";
      para["srcList"] = nlohmann::ordered_json::array({{"Lw==", "1"}});
      return 0;
    }
    int parse_data(const nlohmann::json&) override { return 0; }
    void clear_fields() override {}
  } cmd;
  std::string text;
  ASSERT_EQ(cmd.encode(text), 0);
  EXPECT_EQ(text,
            R"({"ACTION":"move","PARA":{"uid":"7","sid":"ab","dstPath":"Lw==",)"
            R"("srcList":[["Lw==","1"]]}})");
}

TEST(VcmdTest, ParametersInTheAnsiCodePageGoOutAsUtf8) {
  struct Case {
    uint32_t code_page;
    std::string path;
    std::string expected;  // the path as it appears in the request
  } cases[] = {
      {936, "\xC4\xE3\xBA\xC3", "\xE4\xBD\xA0\xE5\xA5\xBD"},  // GBK
      {65001, "\xE4\xBD\xA0", "\xE4\xBD\xA0"},
      // Bytes that are not UTF-8 become replacement characters, not a
      // request the writer refuses.
      {65001, "a\xFF", "a\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    platform::set_ansi_code_page(c.code_page);
    share_cmd cmd;
    cmd.path = c.path;
    std::string text;
    EXPECT_EQ(cmd.encode(text), 0) << c.code_page;
    EXPECT_EQ(text, R"({"ACTION":"acceptShareGroup","PARA":{"path":")" +
                        c.expected + "\"}}")
        << c.code_page;
  }
  platform::set_ansi_code_page(platform::kCodePageUtf8);
}

}  // namespace
