// The message files: the layout of "json.dat" byte for byte, the history
// list of "pmsg.dat" and its prune, the readers of the servers' replies.
#include "notifications/message_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "notifications/message_document.h"
#include "platform/config/profile_file.h"
#include "platform/fs/test_folder_test_util.h"
#include "platform/fs/whole_file.h"

namespace notifications {

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::string bytes;
  EXPECT_TRUE(platform::read_whole_file(p.string(), &bytes)) << p;
  return bytes;
}

// A document of messages with these ids (a null id: no "msgid").
document store_of(const std::vector<document>& ids) {
  document doc = {{"platform", "windows"}, {"message", document::array()}};
  for (const document& id : ids) {
    document m = document::object();
    if (!id.is_null())
      m["msgid"] = id;
    m["title"] = "t";
    doc["message"].push_back(m);
  }
  return doc;
}

std::vector<uint64_t> ids_of(document& doc) {
  std::vector<uint64_t> out;
  for (const document& m : message_array(doc))
    out.push_back(member_uint64(m, "msgid"));
  return out;
}

TEST(MessageFiles, JsonDatHoldsUserBarAndTheDocumentLaidOutWithEscapes) {
  notification_item item;
  item.id = 7;
  item.title = "say \"hi\"\n\tnow\\\b\f\r";
  item.body = "caf\xC3\xA9 \xFF raw";  // bytes pass unchanged
  item.created_at = 1700000000;
  item.sended_at = 1700000001;
  item.expired_at = 1800000000;
  item.h5_url = "https://a/b?c=d";
  item.img_url = std::string("a\x01" "b", 3);
  const fs::path dir = fresh_test_folder();
  ASSERT_TRUE(write_notify_config(dir.string() + "/", "1234",
                                  write_document(make_item_document(item))));
  EXPECT_EQ(read_file(dir / "json.dat"),
            "1234|{\n"
            "\t\"platform\" : \"windows\",\n"
            "\t\"message\" : [\n"
            "\t\t{\n"
            "\t\t\t\"ver\" : 1,\n"
            "\t\t\t\"msgid\" : 7,\n"
            "\t\t\t\"title\" : \"say \\\"hi\\\"\\n\\tnow\\\\\\b\\f\\r\",\n"
            "\t\t\t\"content\" : \"caf\xC3\xA9 \xFF raw\",\n"
            "\t\t\t\"weburl\" : \"https://a/b?c=d\",\n"
            "\t\t\t\"imgurl\" : \"a\\u0001b\",\n"
            "\t\t\t\"msgtime\" : 1700000000,\n"
            "\t\t\t\"starttime\" : 1700000001,\n"
            "\t\t\t\"endtime\" : 1800000000\n"
            "\t\t}\n"
            "\t]\n"
            "}");
  EXPECT_EQ(fs::status(dir / "json.dat").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Written anew: the old content is gone whole, no temporary file is left.
  ASSERT_TRUE(write_notify_config(dir.string(), "9", "{}"));
  EXPECT_EQ(read_file(dir / "json.dat"), "9|{}");
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find("json.dat.tmp"),
              std::string::npos);
  EXPECT_EQ(write_document(document::array()), "[]");
}

TEST(MessageFiles, JsonDatIsNotWrittenWithoutAFolder) {
  EXPECT_FALSE(write_notify_config("", "1", "{}"));
  const fs::path dir = fresh_test_folder();
  EXPECT_FALSE(write_notify_config((dir / "missing").string(), "1", "{}"));
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(MessageFiles, PathsJoinTheFolderWithOneSeparator) {
  EXPECT_EQ(pmsg_dat_path("/a/b//"), "/a/b/pmsg.dat");
  EXPECT_EQ(json_dat_path("/a/b"), "/a/b/json.dat");
  EXPECT_EQ(pmsg_dat_path("/"), "/pmsg.dat");
  EXPECT_EQ(pmsg_dat_path(""), "");
}

TEST(MessageFiles, HistoryListEndsAtTheFirstMissingOrZeroEntry) {
  const fs::path dir = fresh_test_folder();
  const std::string path = (dir / "pmsg.dat").string();
  ASSERT_TRUE(platform::write_file_atomic(
      path, "[msgid]\nid_no[0]=5\nid_no[1]=0\nid_no[2]=7\n"));
  handled_history h;
  h.set_path(path);
  EXPECT_EQ(h.read_history(), (std::vector<int32_t>{5}));
  // A writer adds at the list's length: index 1.
  CAtlIniExt ini(path);
  EXPECT_EQ(ini.WriteInt("msgid", history_key(h.read_history().size()), 9), 1);
  EXPECT_EQ(h.read_history(), (std::vector<int32_t>{5, 9, 7}));
  // A rewrite of the first entries leaves the ones behind them.
  h.write_history({3, 4});
  EXPECT_EQ(h.read_history(), (std::vector<int32_t>{3, 4, 7}));
  EXPECT_EQ(ini.GetInt("msgid", "id_no[9]", 42), 42);
  EXPECT_EQ(ini.GetString("msgid", "id_no[9]", "x"), "x");

  // An empty path reads 0 and writes nothing.
  CAtlIniExt none("");
  EXPECT_EQ(none.GetInt("msgid", "id_no[0]", 3), 0);
  EXPECT_EQ(none.WriteString("msgid", "id_no[0]", "3"), 0);
  EXPECT_EQ(none.GetString("msgid", "id_no[0]", "d"), "");
}

TEST(MessageFiles, DecimalTextsReadLikeTheToolkit) {
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {{"12", 12},  {"  -4x", -4}, {"+8", 8},   {"", 0},
               {"abc", 0},  {"7 9", 7},    {"4294967303", 7}};
  for (const auto& c : cases)
    EXPECT_EQ(decimal_int32(c.text), c.value) << c.text;
}

TEST(MessageFiles, FirstPruneTakesHandledOutAndCompactsTheFile) {
  const fs::path dir = fresh_test_folder();
  const std::string path = (dir / "pmsg.dat").string();
  ASSERT_TRUE(platform::write_file_atomic(
      path, "[msgid]\nid_no[0]=7\nid_no[1]=9\nid_no[2]=11\n"));
  handled_history h;
  h.set_path(path);
  document store = store_of({7, 8, 9});
  EXPECT_EQ(h.prune(store), 1u);
  EXPECT_EQ(ids_of(store), (std::vector<uint64_t>{8}));
  // Only the ids that matched stay, and nothing behind them.
  EXPECT_EQ(h.read_history(), (std::vector<int32_t>{7, 9}));
  EXPECT_EQ(platform::profile_get_string(path, "msgid", "id_no[2]"),
            std::nullopt);
  EXPECT_FALSE(h.first_prune_pending());

  // Later prunes only read: the pop-up's new entry is not touched.
  ASSERT_TRUE(platform::profile_write_string(path, "msgid", "id_no[2]", "8"));
  const std::string before = read_file(path);
  document again = store_of({8, 10});
  EXPECT_EQ(h.prune(again), 1u);
  EXPECT_EQ(ids_of(again), (std::vector<uint64_t>{10}));
  EXPECT_EQ(read_file(path), before);
}

TEST(MessageFiles, PruneMatchesLow32BitsAndNeverAMessageWithoutId) {
  const fs::path dir = fresh_test_folder();
  const std::string path = (dir / "pmsg.dat").string();
  ASSERT_TRUE(
      platform::write_file_atomic(path, "[msgid]\nid_no[0]=7\nid_no[1]=0\n"));
  handled_history h;
  h.set_path(path);
  document store = store_of({(uint64_t{1} << 32) + 7, document(), "7", 0});
  store["message"].push_back(5);  // not an object: becomes an empty one
  EXPECT_EQ(h.prune(store), 4u);
  ASSERT_EQ(message_array(store).size(), 4u);
  EXPECT_FALSE(message_array(store)[0].contains("msgid"));
  EXPECT_EQ(message_array(store)[3], document::object());
  EXPECT_EQ(h.read_history(), (std::vector<int32_t>{7}));
}

TEST(MessageFiles, MissingHistoryRemovesNothingAndTheFirstPruneMakesIt) {
  const fs::path dir = fresh_test_folder();
  handled_history h;
  h.set_path((dir / "pmsg.dat").string());
  document store = store_of({1, 2});
  EXPECT_EQ(h.prune(store), 2u);
  EXPECT_TRUE(fs::exists(dir / "pmsg.dat"));
  EXPECT_TRUE(h.read_history().empty());

  // No path (the push handler's): nothing removed, nothing written, and the
  // compaction stays due.
  handled_history none;
  document other = store_of({1});
  EXPECT_EQ(none.prune(other), 1u);
  EXPECT_TRUE(none.first_prune_pending());
}

TEST(MessageDocument, ItemRepliesAndTheirFailures) {
  const struct {
    const char* body;
    bool ok;
    uint64_t id;
    std::string title;
  } cases[] = {
      {R"({"code":0,"data":{"id":12,"title":"a","img_url":"i"}})", true, 12,
       "a"},
      {R"({"code":5,"data":{}})", false, 0, ""},
      {R"({"code":"7","data":{"id":3}})", true, 3, ""},
      {R"({"code":0})", true, 0, ""},
      {R"({"data":{"id":18446744073709551615}})", true,
       18446744073709551615ull, ""},
      {R"({"code":0.5,"data":{"id":2.9,"title":4}})", true, 2, ""},
      // Negative ids saturate at 0, as every unsigned member does.
      {R"({"data":{"id":-1}})", true, 0, ""},
      {R"({"data":{"id":-2.5}})", true, 0, ""},
      {R"({"data":{"id":-9223372036854775808}})", true, 0, ""},
      {R"({"code":0,"code":0})", false, 0, ""},
      {R"({"code":0,"data":{"id":1,"id":2}})", false, 0, ""},
      {R"({"code":0} x)", false, 0, ""},
      {R"([{"code":0}])", false, 0, ""},
      {"", false, 0, ""},
      {R"({"code":0,"data":[1]})", true, 0, ""},
  };
  for (const auto& c : cases) {
    notification_item item;
    EXPECT_EQ(read_item_reply(c.body, &item), c.ok) << c.body;
    if (c.ok) {
      EXPECT_EQ(item.id, c.id) << c.body;
      EXPECT_EQ(item.title, c.title) << c.body;
    }
  }
}

TEST(MessageDocument, DisplayWindowFilter) {
  document doc = {{"platform", "windows"},
                  {"message",
                   {{{"msgid", 1}, {"starttime", 99}, {"endtime", 200}},
                    {{"msgid", 2}, {"starttime", 100}, {"endtime", 200}},
                    {{"msgid", 3}, {"starttime", 50}, {"endtime", 100}},
                    {{"msgid", 4}}}}};
  EXPECT_EQ(filter_to_window(doc, 100), 1u);
  EXPECT_EQ(ids_of(doc), (std::vector<uint64_t>{1}));
  document other = {{"platform", "mac"},
                    {"message", {{{"starttime", 1}, {"endtime", 900}}}}};
  EXPECT_EQ(filter_to_window(other, 100), 0u);
  EXPECT_TRUE(message_array(other).empty());
}

TEST(MessageDocument, UserGroupAndIncrementalReplies) {
  int32_t error = -1;
  std::vector<std::string> attributes;
  ASSERT_TRUE(read_user_group_reply(
      R"({"ERRNO":"0","USERID":"u","ATTRIBUTE":["a",1,"c"]})", &error,
      &attributes));
  EXPECT_EQ(error, 0);
  EXPECT_EQ(attributes, (std::vector<std::string>{"a", "", "c"}));
  ASSERT_TRUE(read_user_group_reply(R"({"ERRNO":" 12x"})", &error,
                                    &attributes));
  EXPECT_EQ(error, 12);
  EXPECT_TRUE(attributes.empty());
  EXPECT_FALSE(read_user_group_reply("{", &error, &attributes));

  int32_t up = 0, down = 0;
  ASSERT_TRUE(read_incremental_reply(
      R"({"ERRNO":"0","DELTAUP":"15","DELTADL":"-3"})", &error, &up, &down));
  EXPECT_EQ(std::vector<int32_t>({error, up, down}),
            std::vector<int32_t>({0, 15, -3}));
  EXPECT_FALSE(read_incremental_reply("[]", &error, &up, &down));
}

}  // namespace

}  // namespace notifications
