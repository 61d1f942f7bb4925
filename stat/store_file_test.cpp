// The store file: its name, its lines (written out by hand here), texts that
// a separator-based format would lose, damaged lines, and what is written
// when.
#include "stat/store_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/fs/test_folder_test_util.h"
#include "platform/fs/whole_file.h"

namespace stat_service {

namespace {

namespace fs = std::filesystem;

// The rows cover a plain name, an extension that is cut, two extensions of which only the last is
// cut, a leading dot that is kept, and an empty path that falls back to "zembra".
TEST(StatStoreFile, IsNamedAfterTheProgram) {
  const struct {
    const char* program;
    const char* path;
  } rows[] = {
      {"/opt/zembra/bin/tavsync", "/data/tavsync.st.dat"},
      {"/opt/zembra/bin/ZembraNotify.exe", "/data/ZembraNotify.st.dat"},
      {"/opt/a.b/tool.v2.bin", "/data/tool.v2.st.dat"},
      {"/opt/.hidden", "/data/.hidden.st.dat"},
      {"", "/data/zembra.st.dat"},
  };
  for (const auto& r : rows)
    EXPECT_EQ(store_file_path("/data/", r.program), r.path) << r.program;
}

TEST(StatStoreFile, LinesAreJsonObjectsOnePerRecord) {
  // An empty userid, empty properties and a negative time are all valid in a record; only an empty
  // event is refused on reading.
  const stat_batch batch = {{"100001", "E1001", "{\"a\":\"1\"}", 1700000000123},
                            {"", "E1122", "", -5}};
  // The keys stand in alphabetical order because nlohmann::json sorts an object's members,
  // whatever order store_lines names them in. The quotes inside properties are escaped since it is
  // stored as text, not as a nested object.
  EXPECT_EQ(store_lines(batch),
            "{\"event\":\"E1001\",\"properties\":\"{\\\"a\\\":\\\"1\\\"}\","
            "\"time\":1700000000123,\"userid\":\"100001\"}\n"
            "{\"event\":\"E1122\",\"properties\":\"\",\"time\":-5,"
            "\"userid\":\"\"}\n");
}

TEST(StatStoreFile, EveryTextSurvivesTheRoundTrip) {
  const stat_batch batch = {
      {"u*1#", "E*#1", "{\"k\":\"a*b#c\"}", 1},
      {"line\nbreak", "E1002", "{\"t\":\"tab\\there\r\n\"}", 2},
      {"\xE5\x90\x8D", "E1003", "{\"name\":\"\xE4\xB8\xAD\xE6\x96\x87\"}", 3},
      {" padded ", " E1004 ", "  ", 4},
  };
  // Starting from 9 shows that the parser writes the count even when it is 0.
  size_t skipped = 9;
  EXPECT_EQ(parse_store_lines(store_lines(batch), &skipped).size(), 4u);
  const stat_batch back = parse_store_lines(store_lines(batch), &skipped);
  EXPECT_EQ(skipped, 0u);
  ASSERT_EQ(back.size(), batch.size());
  for (size_t i = 0; i < batch.size(); ++i) {
    EXPECT_EQ(back[i].userid, batch[i].userid) << i;
    EXPECT_EQ(back[i].event, batch[i].event) << i;
    EXPECT_EQ(back[i].properties, batch[i].properties) << i;
    EXPECT_EQ(back[i].time, batch[i].time) << i;
  }
  // Bytes that are not UTF-8 do not stop the file being written.
  const stat_batch odd = {{"", "E1005", "\xFF\xFE", 5}};
  // Only the event is compared below, because the two odd bytes come back as U+FFFD and not as
  // they were. The null second argument is allowed: the count is then dropped.
  const stat_batch odd_back = parse_store_lines(store_lines(odd), nullptr);
  ASSERT_EQ(odd_back.size(), 1u);
  EXPECT_EQ(odd_back[0].event, "E1005");
}

TEST(StatStoreFile, DamagedLinesAreSkipped) {
  const std::string good =
      "{\"event\":\"E1\",\"properties\":\"\",\"time\":1,\"userid\":\"\"}";
  // Between two good lines stand a cut object, plain text, an array, an empty event, numeric
  // properties, a time given as text, a missing time, a blank line and two zero bytes. All of
  // these but the blank line are counted, which makes 8. The zero bytes need an explicit length,
  // since a C string would end at the first.
  const std::string text =
      good + "\n" +
      "{\"event\":\"E2\",\"properties\":\"\",\"time\":2,\"userid\":\"\"\n" +  // cut
      "not json\n" +
      "[1,2]\n" +
      "{\"event\":\"\",\"properties\":\"\",\"time\":3,\"userid\":\"\"}\n" +
      "{\"event\":\"E4\",\"properties\":7,\"time\":4,\"userid\":\"\"}\n" +
      "{\"event\":\"E5\",\"properties\":\"\",\"time\":\"5\",\"userid\":\"\"}\n" +
      "{\"event\":\"E6\",\"properties\":\"\",\"userid\":\"\"}\n" +
      "\n" + std::string("\0\0", 2) + "\n" + good;  // no final line feed
  size_t skipped = 0;
  const stat_batch back = parse_store_lines(text, &skipped);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].event, "E1");
  EXPECT_EQ(back[1].event, "E1");
  EXPECT_EQ(skipped, 8u);
}

TEST(StatStoreFile, AppendedPrivatelyTakenOnceAndNeverWrittenEmpty) {
  const std::string path = (fresh_test_folder() / "p.st.dat").string();
  EXPECT_TRUE(append_to_store_file(path, {}));
  EXPECT_FALSE(fs::exists(path));
  stat_batch got;
  EXPECT_TRUE(take_store_file(path, &got));
  EXPECT_TRUE(got.empty());

  ASSERT_TRUE(append_to_store_file(path, {{"", "E1", "", 1}}));
  // The second append rewrites the file, so the three records read below show that it kept the
  // first one, in order, and the mode check that the replacement is private too.
  ASSERT_TRUE(append_to_store_file(path, {{"", "E2", "", 2}, {"", "E3", "", 3}}));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(take_store_file(path, &got));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].event, "E3");
  EXPECT_FALSE(fs::exists(path));

  // A store that cannot be read stays where it is.
  fs::create_directory(path);
  // A directory passes the existence check but cannot be read as a file, which stands for an
  // unreadable store.
  EXPECT_FALSE(take_store_file(path, &got));
  EXPECT_TRUE(fs::exists(path));
  // Appending reads the old text first, so it refuses here as well.
  EXPECT_FALSE(append_to_store_file(path, {{"", "E1", "", 1}}));
}

}  // namespace

}  // namespace stat_service
