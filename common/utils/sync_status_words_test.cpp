/*
 * Checks the trouble lines in two ways: word for word in English, and through a tagging lookup
 * that puts each id in brackets before its text, so that an expected line shows which entries it
 * is made of. The pack test reads locale files from the source tree, found through
 * ZEMBRA_SOURCE_DIR or else the current directory. The remaining tests need no files.
 */
#include "common/utils/sync_status_words.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "interfaces/plexa.h"

namespace {

namespace w = sync_status_words;

// id → text of a locale pack of the source tree.
std::map<int32_t, std::string> read_pack(const std::string& name) {
  std::map<int32_t, std::string> out;
  const char* src = std::getenv("ZEMBRA_SOURCE_DIR");
  // A file that cannot be opened leaves the map empty rather than failing here; the test's own
  // asserts then report it.
  std::ifstream in(std::string(src ? src : ".") + "/locales/" + name +
                   ".strings");
  for (std::string line; std::getline(in, line);) {
    const size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos)
      continue;
    // std::stoi throws when no number stands before the '='. Escapes in the text stay undecoded,
    // since parse_string_pack() is not used here.
    out[std::stoi(line.substr(0, eq))] = line.substr(eq + 1);
  }
  return out;
}

size_t holes(const std::string& text) {
  size_t n = 0;
  for (size_t at = text.find("%s"); at != std::string::npos;
       at = text.find("%s", at + 2))
    ++n;
  return n;
}

// The host program's English words are en-US's, and every pack has each
// word with the same one place for its path or time.
TEST(SyncStatusWords, EveryWordIsInEachLocalePackWithItsPlace) {
  const auto en = read_pack("en-US");
  ASSERT_FALSE(en.empty()) << "no locale pack under ZEMBRA_SOURCE_DIR";
  std::set<int32_t> ids;
  for (const w::word& word : w::table()) {
    SCOPED_TRACE(word.id);
    EXPECT_TRUE(ids.insert(word.id).second) << "id used twice";
    ASSERT_EQ(en.count(word.id), 1u);
    EXPECT_EQ(en.at(word.id), word.english);
    EXPECT_LE(holes(word.english), 1u);
    for (const char* pack : {"zh-CN", "zh-TW"}) {
      const auto texts = read_pack(pack);
      ASSERT_EQ(texts.count(word.id), 1u) << pack;
      // A translation without the place would lose the path or time, and one with a second place
      // would show a bare "%s", as fill() replaces just one.
      EXPECT_EQ(holes(texts.at(word.id)), holes(word.english)) << pack;
    }
  }
}

// The words come through the caller's lookup, each cause by its own id, and
// a path is put in as it is (a "%s" in it stays).
TEST(SyncStatusWords, TheLinesTakeTheirWordsFromTheLookup) {
  std::set<int32_t> asked;
  const w::lookup tagged = [&](int32_t id, const char* english) {
    asked.insert(id);
    std::string text("[");
    text += std::to_string(id);
    text += "] ";
    text += english;
    return text;
  };
  std::set<std::string> texts;
  for (int32_t cause = 1; cause <= 7; ++cause) {
    // The lookup fills this set by reference, so it is emptied to count this cause's ids alone.
    asked.clear();
    const std::string line = w::not_synced_text(cause, "/r/a%s", tagged);
    EXPECT_EQ(asked.size(), 1u) << cause;
    EXPECT_NE(line.find("/r/a%s"), std::string::npos) << line;
    // Two causes that both fell to the default id would give the same line and fail here.
    EXPECT_TRUE(texts.insert(line).second) << "said twice: " << line;
  }
  EXPECT_EQ(w::not_synced_text(99, "/x", w::english()), "cannot sync /x");
  EXPECT_EQ(w::not_synced_text(kNotSyncedLink, "/r/l", w::english()),
            "cannot sync /r/l: it is a symbolic link");

  std::string line;
  // 65 s splits into 1 min and 5 s. time_text() asks for 18254 and 18255, and the joined result
  // fills the one place of 18240.
  ASSERT_TRUE(w::unreachable_text(R"({"sync_unreachable":{"retry_in":65}})",
                                  tagged, &line));
  EXPECT_EQ(line, "[18240] cannot reach the cloud, trying again in "
                  "[18254] 1 min [18255] 5 s");
}

TEST(SyncStatusWords, TheStatusObjectSaysWhatHoldsTheSync) {
  struct row {
    const char* json;
    bool unreachable;
    const char* line;  // the unreachable line, else the blocked one
  };
  // Where unreachable_text() says no, the same JSON goes to blocked_text(). A retry_in of "4" is a
  // string, not an integer, so it is refused, and without sync_blocked the line falls to the one
  // naming both causes.
  const row rows[] = {
      {R"({"sync_unreachable":{"retry_in":4}})", true,
       "cannot reach the cloud, trying again in 4 s"},
      {R"({"sync_unreachable":{"retry_in":0}})", true,
       "cannot reach the cloud, trying again now"},
      {R"({"sync_unreachable":{"retry_in":"4"}})", false,
       "cannot sync: the cloud space or the disk is full"},
      {R"({"sync_unreachable":{}})", false,
       "cannot sync: the cloud space or the disk is full"},
      {"not json", false, "cannot sync: the cloud space or the disk is full"},
      {R"({"sync_blocked":"disk"})", false, "cannot sync: the disk is full"},
      {R"({"sync_blocked":"cloud_space"})", false,
       "cannot sync: the cloud space is full"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.json);
    std::string line;
    EXPECT_EQ(w::unreachable_text(r.json, w::english(), &line), r.unreachable);
    if (!r.unreachable)
      line = w::blocked_text(r.json, w::english());
    EXPECT_EQ(line, r.line);
  }
  EXPECT_TRUE(w::names_block(R"({"sync_blocked":"disk"})"));
  EXPECT_FALSE(w::names_block(R"({"sync_uploading":{"count":1}})"));
  EXPECT_EQ(w::time_text(7380, w::english()), "2 h 3 min");
  EXPECT_EQ(w::time_text(0, w::english()), "0 s");
}

// A download without room: its figures cross in the notice's message and
// come back as numbers; the line takes each word from the lookup.
TEST(SyncStatusWords, ADownloadWithoutRoomIsSaidWithItsFigures) {
  uint64_t size = 0, free = 0, needed = 0;
  // These are 20, 24 and 28 times 1048576 bytes, which the tagged line further down says as 20.0,
  // 24.0 and 28.0 MB.
  EXPECT_EQ(w::room_figures(20971520, 25165824, 29360128),
            "20971520 25165824 29360128");
  // Unknown free space leaves as "-" and must come back as UINT64_MAX, not as 0.
  ASSERT_TRUE(w::read_room_figures(w::room_figures(1, UINT64_MAX, 3), &size,
                                   &free, &needed));
  EXPECT_EQ(free, UINT64_MAX);
  // The twenty nines have a permitted length but overflow uint64_t, and "1  3" splits into three
  // parts with an empty middle one.
  for (const char* bad : {"", "1 2", "1 2 3 4", "1 x 3", "-1 2 3",
                          "99999999999999999999 2 3", "1  3"})
    EXPECT_FALSE(w::read_room_figures(bad, &size, &free, &needed)) << bad;
  const w::lookup tagged = [](int32_t id, const char* english) {
    std::string text("[");
    text += std::to_string(id);
    text += "] ";
    text += english;
    return text;
  };
  EXPECT_EQ(w::not_synced_text(kNotSyncedDiskFull, "/r/big",
                               "20971520 25165824 29360128", tagged),
            "[18256] not enough room for /r/big (20.0 MB; [18257] 24.0 MB "
            "free, [18258] 28.0 MB needed)");
  // Another cause, or no figures: the words of the cause.
  EXPECT_EQ(w::not_synced_text(kNotSyncedLink, "/r/l", "1 2 3", w::english()),
            "cannot sync /r/l: it is a symbolic link");
  EXPECT_EQ(w::not_synced_text(kNotSyncedDiskFull, "/r/big", "", w::english()),
            "cannot download /r/big: the disk is full");
  EXPECT_EQ(w::folders_text(1, w::english()), "1 folder cannot be synced");
  EXPECT_EQ(w::folders_text(3, w::english()), "3 folders cannot be synced");
  // The two sides of the first unit's limit: 1023 stays in bytes, while 1024 / 1024 gives 1.0.
  EXPECT_EQ(w::size_text(1023), "1023 bytes");
  EXPECT_EQ(w::size_text(1024), "1.0 KB");
}

}  // namespace
