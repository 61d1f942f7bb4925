// The notifier's inputs and its history as pure functions and real files:
// the command line, "json.dat", the message document and "pmsg.dat".
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "platform/fs/whole_file.h"
#include "platform/text/utf.h"
#include "tools/notify/atl_ini_ext.h"
#include "tools/notify/notify_config.h"
#include "tools/notify/notify_messages.h"

namespace notify {
namespace {

namespace fs = std::filesystem;

fs::path Fresh(const std::string& name) {
  const fs::path dir = fs::path(std::getenv("HOME")) / "files" / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

void Write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string Read(const fs::path& path) {
  std::string s;
  platform::read_whole_file(path.string(), &s);
  return s;
}

TEST(NotifyCommandLine, Table) {
  struct Case {
    const char* line;
    bool ok;
    const char* picture;
    const char* config;
  } cases[] = {
      {"|pic_path = C:\\Skin\\a.png|config_path = D:\\Cfg", true,
       "C:\\Skin\\a.png", "D:\\Cfg"},
      {"|pic_path = /opt/z/ZembraNotify.png|config_path = /home/a b/cfg/", true,
       "/opt/z/ZembraNotify.png", "/home/a b/cfg/"},
      // Nothing trimmed; the config folder runs to the end.
      {"x |pic_path =  p |config_path = c |pic_path = q", true, " p ",
       "c |pic_path = q"},
      {"|pic_path=C:\\Skin\\a.png|config_path=D:\\Cfg", false, "", ""},
      {"|pic_path = a.png", false, "", ""},
      {"|config_path = /cfg", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    std::string picture, config;
    EXPECT_EQ(ParseNotifyCommandLine(c.line, &picture, &config), c.ok)
        << c.line;
    if (c.ok) {
      EXPECT_EQ(picture, c.picture) << c.line;
      EXPECT_EQ(config, c.config) << c.line;
    }
  }
  EXPECT_EQ(JoinCommandLine({"|pic_path", "=", "a|config_path", "=", "b"}),
            "|pic_path = a|config_path = b");
}

// "json.dat" read and removed whether usable or not; the folder may end in
// a separator.
TEST(NotifyConfigFile, ReadsSplitsAndAlwaysRemoves) {
  struct Case {
    const char* name;
    std::string bytes;  // empty name of bytes: no file at all
    bool present;
    bool ok;
    const char* user;
    const char* json;
    bool trailing_slash;
  } cases[] = {
      {"uid", "42|{\"platform\": \"windows\"}", true, true, "42",
       "{\"platform\": \"windows\"}", false},
      {"leading_bar", "|{}", true, true, "", "{}", false},
      {"two_bars", "7|a|b", true, true, "7", "a|b", true},
      {"no_bar", "42{}", true, false, "", "", false},
      {"empty", "", true, false, "", "", false},
      {"missing", "", false, false, "", "", false},
      {"too_big", "1|" + std::string(kMaxMessageFileSize, ' '), true, false, "",
       "", false},
  };
  for (const Case& c : cases) {
    const fs::path dir = Fresh(std::string("config_") + c.name);
    if (c.present)
      Write(dir / "json.dat", c.bytes);
    std::string user = "unchanged", json = "unchanged";
    std::string folder = dir.string() + (c.trailing_slash ? "/" : "");
    EXPECT_EQ(LoadNotifyConfig(folder, &user, &json), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(user, c.user) << c.name;
      EXPECT_EQ(json, c.json) << c.name;
    }
    EXPECT_FALSE(fs::exists(dir / "json.dat")) << c.name;
  }
  // Exactly at the cap is still read.
  const fs::path dir = Fresh("config_at_cap");
  Write(dir / "json.dat", "1|" + std::string(kMaxMessageFileSize - 2, ' '));
  std::string user, json;
  EXPECT_TRUE(LoadNotifyConfig(dir.string(), &user, &json));
}

// A link planted as json.dat is removed without its target being read.
TEST(NotifyConfigFile, LinkIsRemovedNotFollowed) {
  const fs::path dir = Fresh("config_link");
  Write(dir / "target", "42|{}");
  fs::create_symlink(dir / "target", dir / "json.dat");
  std::string user, json;
  EXPECT_FALSE(LoadNotifyConfig(dir.string(), &user, &json));
  EXPECT_FALSE(fs::is_symlink(dir / "json.dat"));
  EXPECT_EQ(Read(dir / "target"), "42|{}");
}

// Only a file of this user that no one else may write is read: another
// user's (or a group's) messages are refused, and the file is removed all
// the same.
TEST(NotifyConfigFile, OnlyTheUsersOwnPrivateFileIsRead) {
  struct Case {
    const char* name;
    bool other_owner;
    fs::perms mode;
    bool ok;
  } cases[] = {
      {"own, 0600", false, fs::perms::owner_read | fs::perms::owner_write,
       true},
      {"own, 0644", false,
       fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
           fs::perms::others_read,
       true},
      {"own, group writable", false,
       fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write,
       false},
      {"own, others writable", false,
       fs::perms::owner_read | fs::perms::owner_write |
           fs::perms::others_write,
       false},
      {"another user's", true, fs::perms::owner_read | fs::perms::owner_write,
       false},
  };
  for (const Case& c : cases) {
    const fs::path dir = Fresh("config_owner");
    Write(dir / "json.dat", "7|{}");
    fs::permissions(dir / "json.dat", c.mode);
    if (c.other_owner) {
      // Run as root a file can be given away; as anyone else it cannot.
      if (::geteuid() != 0) {
        fs::remove(dir / "json.dat");
        continue;
      }
      ASSERT_EQ(::chown((dir / "json.dat").c_str(), 4242, 4242), 0);
    }
    std::string user, json;
    EXPECT_EQ(LoadNotifyConfig(dir.string(), &user, &json), c.ok) << c.name;
    EXPECT_FALSE(fs::exists(dir / "json.dat")) << c.name;
  }
}

std::string Doc(const std::string& messages,
                const std::string& platform = "windows") {
  return "{\n\t\"platform\" : \"" + platform + "\",\n\t\"message\" : [" +
         messages + "]\n}";
}

std::string Msg(const std::string& id,
                const std::string& start,
                const std::string& title = "t",
                const std::string& url = "https://a/") {
  return "{\"ver\" : 1, \"msgid\" : " + id + ", \"title\" : \"" + title +
         "\", \"content\" : \"c\", \"weburl\" : \"" + url +
         "\", \"imgurl\" : \"i\", \"msgtime\" : 1, \"starttime\" : " + start +
         ", \"endtime\" : 9}";
}

TEST(NotifyMessages, Table) {
  struct Case {
    const char* name;
    std::string json;
    std::vector<int32_t> shown;
    bool ok;
    std::vector<int32_t> ids;  // in the order shown
  } cases[] = {
      {"start_time_order",
       Doc(Msg("3", "300") + "," + Msg("1", "100") + "," + Msg("2", "200")),
       {},
       true,
       {1, 2, 3}},
      {"other_platform", Doc(Msg("1", "1"), "mac"), {}, true, {}},
      {"no_message", "{\"platform\": \"windows\"}", {}, false, {}},
      {"no_platform", "{\"message\": []}", {}, false, {}},
      {"message_not_array",
       "{\"platform\":\"windows\",\"message\":{}}",
       {},
       false,
       {}},
      // A shown id is skipped before its other members are looked at.
      {"shown_without_title",
       Doc("{\"msgid\": 5}," + Msg("6", "1")),
       {5},
       true,
       {6}},
      {"missing_title_not_shown",
       Doc("{\"ver\": 1, \"msgid\": 5, \"content\": \"c\", \"weburl\": \"u\","
           " \"msgtime\": 1, \"starttime\": 1, \"endtime\": 1}"),
       {},
       false,
       {}},
      {"title_not_string",
       Doc(Msg("1", "1", "\" , \"title\": 3, \"x\": \"")),
       {},
       false,
       {}},
      {"low_32_bits", Doc(Msg("4294967301", "1")), {}, true, {5}},
      {"low_32_bits_shown", Doc(Msg("4294967301", "1")), {5}, true, {}},
      {"negative_id", Doc(Msg("-7", "1")), {}, true, {-7}},
      {"real_id_truncated", Doc(Msg("7.9", "1")), {}, true, {7}},
      {"id_beyond_64_bits", Doc(Msg("1e20", "1")), {}, false, {}},
      // The service keeps ids as unsigned 64-bit numbers: its whole range is
      // read (the history takes the low 32 bits, as the service's prune).
      {"unsigned_beyond_int64",
       Doc(Msg("18446744073709551615", "1")),
       {},
       true,
       {-1}},
      {"unsigned_beyond_int64_low_bits",
       Doc(Msg("9223372036854775813", "1")),
       {},
       true,
       {5}},
      {"unsigned_time_beyond_int64",
       Doc("{\"ver\" : 1, \"msgid\" : 1, \"title\" : \"t\", \"content\" : "
           "\"c\", \"weburl\" : \"u\", \"msgtime\" : 1, \"starttime\" : "
           "18446744073709551615, \"endtime\" : 9}"),
       {},
       false,
       {}},
      // Times keep 64 bits: a start past 2038 still sorts last.
      {"time_past_2038",
       Doc(Msg("1", "4294967396") + "," + Msg("2", "100")),
       {},
       true,
       {2, 1}},
      {"trailing_text", Doc(Msg("1", "1")) + " x", {}, false, {}},
      {"not_json", "windows", {}, false, {}},
      {"deep", std::string(200, '[') + std::string(200, ']'), {}, false, {}},
  };
  for (const Case& c : cases) {
    std::vector<NotifyMessage> messages;
    EXPECT_EQ(ParseNotifyMessages(c.json, c.shown, &messages), c.ok) << c.name;
    std::vector<int32_t> ids;
    for (const NotifyMessage& m : messages)
      ids.push_back(m.msgid);
    if (c.ok) {
      EXPECT_EQ(ids, c.ids) << c.name;
    }
  }
}

TEST(NotifyMessages, TextsAreUtf8AndKeptWhole) {
  std::vector<NotifyMessage> messages;
  ASSERT_TRUE(ParseNotifyMessages(
      Doc(Msg("1", "1", "新消息 \\\"q\\\"", "https://e.x/a b?q=\\\"1\\\"")), {},
      &messages));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].title, u"新消息 \"q\"");
  EXPECT_EQ(messages[0].weburl, u"https://e.x/a b?q=\"1\"");
  EXPECT_EQ(messages[0].content, u"c");
  EXPECT_EQ(messages[0].msgtime, 1);
  EXPECT_EQ(messages[0].endtime, 9);
}

TEST(NotifyHistory, ReadsNumbersAsTheCLibraryWithOverflowCheck) {
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {
      {"5", 5},
      {"  -12x", -12},
      {"+7", 7},
      {"abc", 0},
      {"", 0},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", 0},
      {"99999999999999999999", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReadHistoryNumber(c.text), c.value) << c.text;
}

// The list ends at the first missing or 0 entry; a new id goes to the
// list's length; the file is written whole, owner-only.
TEST(NotifyHistory, ListEndsAtTheFirstGapAndAppendsThere) {
  const fs::path dir = Fresh("history_gap");
  Write(dir / "pmsg.dat", "[msgid]\nid_no[0]=5\nid_no[1]=0\nid_no[2]=7\n");
  const std::u16string path = HistoryPath(dir.string());
  EXPECT_EQ(LoadShownIds(path), std::vector<int32_t>{5});
  ASSERT_TRUE(MarkMessageShown(path, 7));
  EXPECT_EQ(LoadShownIds(path), (std::vector<int32_t>{5, 7, 7}));
  EXPECT_EQ(Read(dir / "pmsg.dat"),
            "[msgid]\nid_no[0]=5\nid_no[1]=7\nid_no[2]=7\n");
  struct stat st;
  ASSERT_EQ(::stat((dir / "pmsg.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A missing file is an empty history; the first id makes it.
  const fs::path fresh = Fresh("history_new");
  const std::u16string p2 = HistoryPath(fresh.string() + "/");
  EXPECT_TRUE(LoadShownIds(p2).empty());
  ASSERT_TRUE(MarkMessageShown(p2, -3));
  EXPECT_EQ(Read(fresh / "pmsg.dat"), "[msgid]\nid_no[0]=-3\n");
  // An empty path reads nothing and writes nothing.
  EXPECT_TRUE(LoadShownIds(u"").empty());
  EXPECT_FALSE(MarkMessageShown(u"", 1));
}

// Appends from several writers at once (the pop-up and the service share the
// file): counting the list and adding to it happen under one lock, so no id
// is lost or written twice at one index.
TEST(NotifyHistory, ConcurrentAppendsLoseNothing) {
  const fs::path dir = Fresh("history_concurrent");
  const std::u16string path = HistoryPath(dir.string());
  constexpr int kThreads = 4, kEach = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&path, t] {
      for (int i = 1; i <= kEach; ++i)
        EXPECT_TRUE(MarkMessageShown(path, t * 100 + i));
    });
  }
  for (std::thread& t : threads)
    t.join();
  const std::vector<int32_t> ids = LoadShownIds(path);
  EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(std::set<int32_t>(ids.begin(), ids.end()).size(), ids.size());
}

TEST(NotifyHistory, IniAccessClass) {
  const fs::path dir = Fresh("history_ini");
  CAtlIniExt ini(platform::utf8_to_utf16((dir / "a.ini").string()));
  EXPECT_EQ(ini.GetString(u"s", u"k", u"def"), u"def");
  EXPECT_EQ(ini.GetInt(u"s", u"k", -4), -4);
  ASSERT_TRUE(ini.WriteString(u"s", u"k", std::u16string(400, u'x')));
  EXPECT_EQ(ini.GetString(u"s", u"k", u"").size(), 299u);
  ASSERT_TRUE(ini.WriteInt(u"s", u"n", -17));
  EXPECT_EQ(ini.GetInt(u"s", u"n", 0), -17);
  CAtlIniExt none(u"");
  EXPECT_EQ(none.GetString(u"s", u"k", u"def"), u"");
  EXPECT_EQ(none.GetInt(u"s", u"n", 3), 0);
  EXPECT_FALSE(none.WriteInt(u"s", u"n", 3));
}

}  // namespace
}  // namespace notify
