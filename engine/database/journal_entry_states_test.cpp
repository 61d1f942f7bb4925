/*
 * Pins the stored texts of a journal entry to the byte, and the way they are read back. Details
 * and block lists are compared with literal text and parsed again, so a change of member order,
 * separator or hex case fails here. Most tests walk a table of cases under a trace that names the
 * failing one, and many seed their outputs with marker values to tell "left alone" from "written".
 * The last test derives entry states from the columns of an older row, feeding it details made by
 * the same builder the other tests check.
 */
#include "engine/database/journal_entry_states.h"

#include <gtest/gtest.h>

namespace engine {

namespace {

constexpr uint64_t MiB = 1 << 20;

// Sets just the number and the two digests, the parts the stored texts are made from. Digests are
// raw bytes, not hex, and a plain literal passed here ends at its first zero byte; a hash
// containing one needs a std::string built with an explicit length.
block_base block(int32_t index,
                 const std::string& hash,
                 const std::string& md5) {
  block_base b;
  b.set_index(index);
  b.set_hash(hash);
  b.set_md5(md5);
  return b;
}

// Twenty 0xAB bytes and their hex.
const std::string kId(20, '\xab');
const std::string kIdHex = "abababababababababababababababababababab";
// Forty characters of text, unlike the 20 raw bytes of kId: a folder's id goes into the details as
// it stands, without hex encoding.
const std::string kFolderId(40, 'f');

TEST(PendingDetails, BuiltInMemberOrder) {
  // The last block has no hash, so the joined list must end in a comma ("0102,fe,"); without it
  // the reader would count two blocks instead of three.
  const std::vector<block_base> three = {
      block(0, "\x01\x02", ""), block(1, "\xfe", ""), block(2, "", "")};
  const std::vector<block_base> none;
  // "old_blocklist" needs four things at once: an old id that is not empty, an entry that is not a
  // folder, a vector with blocks in it, and old state 1. Each case without the member lacks at
  // least one of them.
  struct {
    const char* what;
    std::string old_id;
    uint8_t is_dir;
    const std::vector<block_base>* blocks;
    uint8_t old_state;
    std::string json;
  } cases[] = {
      {"new file", "", 0, nullptr, 0, R"({"is_dir":"0","old_gcid":""})"},
      {"new file: no old version, so no old block list", "", 0, &three, 1,
       R"({"is_dir":"0","old_gcid":""})"},
      {"unset dir byte", "", 255, nullptr, 0,
       R"({"is_dir":"255","old_gcid":""})"},
      {"folder: id as given, no blocks", kFolderId, 1, &three, 1,
       R"({"is_dir":"1","old_gcid":")" + kFolderId + R"("})"},
      {"committed file with blocks", kId, 0, &three, 1,
       R"({"is_dir":"0","old_gcid":")" + kIdHex +
           R"(","old_blocklist":"0102,fe,"})"},
      {"pending file", kId, 0, &three, 2,
       R"({"is_dir":"0","old_gcid":")" + kIdHex + R"("})"},
      {"committed file, no blocks", kId, 0, &none, 1,
       R"({"is_dir":"0","old_gcid":")" + kIdHex + R"("})"},
      {"no vector", kId, 0, nullptr, 1,
       R"({"is_dir":"0","old_gcid":")" + kIdHex + R"("})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts with text in it so that a builder that appended instead of replacing would fail the
    // comparison.
    std::string out = "replaced";
    EXPECT_TRUE(
        build_pending_details(c.old_id, c.is_dir, &out, c.blocks, c.old_state));
    EXPECT_EQ(out, c.json);
  }
  EXPECT_EQ(make_empty_gcid_text(), kFolderId);
}

TEST(PendingDetails, RoundTripAndParseTable) {
  const std::vector<block_base> blocks = {
      block(0, "\x01", ""), block(1, "\x02", ""), block(2, "\x03", "")};
  std::string text;
  build_pending_details(kId, 0, &text, &blocks, 1);
  std::string id;
  // 9 is a value the details never hold here, so reading 0 afterwards proves that the parser wrote
  // the byte.
  uint8_t is_dir = 9;
  ASSERT_TRUE(parse_pending_old_gcid(text, &id, &is_dir));
  EXPECT_EQ(id, kId);
  EXPECT_EQ(is_dir, 0);
  std::vector<std::string> list;
  ASSERT_TRUE(parse_pending_old_blocklist(text, &list));
  EXPECT_EQ(list, (std::vector<std::string>{"01", "02", "03"}));
  // A block whose hash is not known yet keeps its place, the last one too.
  const std::vector<block_base> unhashed = {block(0, "\x01", ""),
                                            block(1, "", ""), block(2, "", "")};
  // `text` still holds the details of the previous step; the builder replaces it, so one string
  // serves the whole test.
  build_pending_details(kId, 0, &text, &unhashed, 1);
  ASSERT_TRUE(parse_pending_old_blocklist(text, &list));
  EXPECT_EQ(list, (std::vector<std::string>{"01", "", ""}));
  // The smallest list that could be mistaken for no list: one block without a hash joins to "",
  // and the member must still be written and read back as one empty entry.
  const std::vector<block_base> one_unhashed = {block(0, "", "")};
  build_pending_details(kId, 0, &text, &one_unhashed, 1);
  ASSERT_TRUE(parse_pending_old_blocklist(text, &list));
  EXPECT_EQ(list, (std::vector<std::string>{""}));

  // A folder id does not come back in the form it went in: the 40 letters "f" are written as
  // given, but the reader hex-decodes every id, which makes 20 bytes of 0xFF.
  build_pending_details(make_empty_gcid_text(), 1, &text, nullptr, 0);
  ASSERT_TRUE(parse_pending_old_gcid(text, &id, &is_dir));
  EXPECT_EQ(id, std::string(20, '\xff'));
  EXPECT_EQ(is_dir, 1);

  // The id is read first and the directory byte second, whatever their order in the text, so a
  // missing or numeric "is_dir" fails with the id already set and the byte still 7. "256" keeps
  // its low byte, 256 - 256 = 0, and an empty number reads as 0. Decoding stops at the first bad
  // pair of digits: "0a0bzz0c" gives two bytes, and the lone last digit of "0a0" is dropped.
  struct {
    std::string text;
    bool ok;
    std::string id;  // "-" where parsing stops before setting it
    uint8_t is_dir;
  } cases[] = {
      {R"({"is_dir":"0","old_gcid":""})", true, "", 0},
      {R"({"is_dir":"1","old_gcid":""})", true, "", 1},
      {R"({"is_dir":"256","old_gcid":""})", true, "", 0},
      {R"({"is_dir":"","old_gcid":""})", true, "", 0},
      {R"({"old_gcid":"0a0b","is_dir":"1"})", true, "\x0a\x0b", 1},
      {R"({"is_dir":"255","old_gcid":"0a0bzz0c"})", true, "\x0a\x0b", 255},
      {R"({"is_dir":"256","old_gcid":"0a0"})", true, "\x0a", 0},
      {R"({"old_gcid":"0a"})", false, "\x0a", 7},  // no "is_dir"
      {R"({"is_dir":0,"old_gcid":"0a"})", false, "\x0a", 7},
      {R"({"is_dir":"1"})", false, "-", 7},
      {R"({"is_dir":"1","old_gcid":5})", false, "-", 7},
      {R"(["old_gcid","0a"])", false, "-", 7},
      {R"({"is_dir":"1","old_gcid":"0a")", false, "-", 7},  // cut short
      // Nested past the JSON reader's depth limit.
      {R"({"is_dir":"1","old_gcid":"0a","x":)" + std::string(100, '[') +
           std::string(100, ']') + "}",
       false, "-", 7},
      {"", false, "-", 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Both markers are set anew for each case, since the previous one may have changed them.
    id = "-";
    is_dir = 7;
    EXPECT_EQ(parse_pending_old_gcid(c.text, &id, &is_dir), c.ok);
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(is_dir, c.is_dir);
  }
}

TEST(PendingDetails, OldBlockList) {
  // The number of entries is the number of commas plus one, so ",," holds three empty entries and
  // a trailing comma counts as one more block.
  struct {
    std::string text;
    bool ok;
    size_t entries;
  } cases[] = {
      {R"({"is_dir":"0","old_gcid":"","old_blocklist":"aa,bb,cc"})", true, 3},
      {R"({"old_blocklist":"aa"})", true, 1},
      {R"({"old_blocklist":"aa,bb,"})", true, 3},
      {R"({"old_blocklist":",,"})", true, 3},
      // One block whose hash is not known yet: a list of one entry (no
      // list is written without "old_blocklist").
      {R"({"old_blocklist":""})", true, 1},
      {R"({"is_dir":"0","old_gcid":""})", false, 0},
      {R"({"old_blocklist":["aa"]})", false, 0},
      {"not json", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A text that is not empty clears the stale entry even when reading then fails, hence the
    // expected size 0; the empty text below is the exception and leaves the list alone.
    std::vector<std::string> out = {"stale"};
    EXPECT_EQ(parse_pending_old_blocklist(c.text, &out), c.ok);
    EXPECT_EQ(out.size(), c.entries);
  }
  std::vector<std::string> out = {"kept"};
  EXPECT_FALSE(parse_pending_old_blocklist("", &out));
  EXPECT_EQ(out, std::vector<std::string>{"kept"});
}

// A removal's details keep the content of the change it replaced after
// the old version's members, in order; the old version still reads as
// before, and details that cannot be read stay as they are.
TEST(PendingDetails, PutIdOfAReplacedChange) {
  const std::string other(20, '\xcd');
  struct {
    const char* what;
    std::string details;
    std::string put_id;
    std::string json;  // as written
    std::string old_id;
  } cases[] = {
      {"new file", R"({"is_dir":"0","old_gcid":""})", kId,
       R"({"is_dir":"0","old_gcid":"","put_gcid":")" + kIdHex + R"("})", ""},
      {"edit of a synced file",
       R"({"is_dir":"0","old_gcid":")" + kIdHex +
           R"(","old_blocklist":"aa"})",
       other,
       R"({"is_dir":"0","old_gcid":")" + kIdHex +
           R"(","old_blocklist":"aa","put_gcid":")" +
           "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd\"}",
       kId},
      {"no content hashed", R"({"is_dir":"0","old_gcid":""})", "",
       R"({"is_dir":"0","old_gcid":""})", ""},
      {"not json", "not json", kId, "not json", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = c.details;
    add_pending_put_gcid(c.put_id, &text);
    EXPECT_EQ(text, c.json);
    std::string put = "stale";
    // Whether the details changed stands for whether an id was added: with an empty id or
    // unreadable details the text stays the same, and the reader must then find no "put_gcid".
    EXPECT_EQ(parse_pending_put_gcid(text, &put), text != c.details);
    if (text != c.details) {
      EXPECT_EQ(put, c.put_id);
    }
    std::string old_id;
    uint8_t is_dir = 9;
    // Unreadable details have no old version to read back; the other cases check that the added
    // member does not disturb it.
    if (text != "not json") {
      EXPECT_TRUE(parse_pending_old_gcid(text, &old_id, &is_dir));
      EXPECT_EQ(old_id, c.old_id);
      EXPECT_EQ(is_dir, 0);
    }
  }
}

TEST(BlockList, SerialiseSortsByNumber) {
  EXPECT_EQ(serialize_block_list({}), "");
  EXPECT_EQ(serialize_block_ids({}), "");
  // Given in the order 2, 0, 1 to force a sort. The explicit length 2 keeps the leading zero byte
  // of block 0's hash, which must appear as "00ab". Block 1 has no hash and leaves the gap between
  // the two semicolons, so block 2 stays third.
  const std::vector<block_base> blocks = {
      block(2, "\x22", "\xc2"), block(0, std::string("\x00\xab", 2), "\xc0"),
      block(1, "", "\xc1")};
  EXPECT_EQ(serialize_block_list(blocks), "00ab;;22");
  EXPECT_EQ(serialize_block_ids(blocks), "c0;c1;c2");
  EXPECT_EQ(blocks[0].get_index(), 2);  // the caller's vector is untouched
}

// What one parsed block must hold; the digests are decoded bytes, empty where the text gave no
// valid hex.
struct span {
  int32_t index;
  uint64_t offset, length;
  std::string hash, md5;
};

void expect_blocks(const std::vector<block_base>& got,
                   const std::vector<span>& want) {
  // Checked before the loop because a mismatch returns from here, which keeps the loop from
  // indexing past the end of `got`. The calling test still goes on after such a failure.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].get_index(), want[i].index);
    EXPECT_EQ(got[i].get_range().position, want[i].offset);
    EXPECT_EQ(got[i].get_range().length, want[i].length);
    EXPECT_EQ(got[i].get_progress(), 0u);
    EXPECT_EQ(got[i].get_hash(), want[i].hash);
    EXPECT_EQ(got[i].get_md5(), want[i].md5);
  }
}

TEST(BlockList, ParseHashAndIdLists) {
  std::vector<block_base> out;
  EXPECT_FALSE(parse_block_list("", 1, &out));
  EXPECT_FALSE(parse_block_list("aa", 1, nullptr));

  // Bad hex keeps its place: block 1 has no hash and still spans 4-8 MiB.
  ASSERT_TRUE(parse_block_list("0A0b;xyz1;ff", 9 * MiB, &out));
  expect_blocks(out, {{0, 0, 4 * MiB, "\x0a\x0b", ""},
                      {1, 4 * MiB, 4 * MiB, "", ""},
                      {2, 8 * MiB, 1 * MiB, "\xff", ""}});
  // Appends; an odd digit count is not hex either.
  ASSERT_TRUE(parse_block_list("abc", 5, &out));
  EXPECT_EQ(out.size(), 4u);
  EXPECT_EQ(out[3].get_hash(), "");
  EXPECT_EQ(out[3].get_range().length, 5u);

  // A list longer than the file: the extra block is empty, not negative.
  out.clear();
  ASSERT_TRUE(parse_block_list("aa;bb", 10, &out));
  expect_blocks(out, {{0, 0, 10, "\xaa", ""}, {1, 4 * MiB, 0, "\xbb", ""}});

  out.clear();
  EXPECT_FALSE(parse_block_list_with_ids("", "", 1, &out));
  EXPECT_FALSE(parse_block_list_with_ids("aa", "", 1, nullptr));
  // The longer list sets the number of blocks: two hashes and three ids give three. The last has
  // no hash and an id that is not hex, yet it still covers the 3 bytes left after 8 MiB.
  ASSERT_TRUE(
      parse_block_list_with_ids("aa;bb", "c1;c2;zz", 8 * MiB + 3, &out));
  expect_blocks(out, {{0, 0, 4 * MiB, "\xaa", "\xc1"},
                      {1, 4 * MiB, 4 * MiB, "\xbb", "\xc2"},
                      {2, 8 * MiB, 3, "", ""}});

  // Serialising what was parsed gives the text back, in lower case.
  out.clear();
  ASSERT_TRUE(parse_block_list_with_ids("AA;bb", "C1;c2", 5 * MiB, &out));
  EXPECT_EQ(serialize_block_list(out), "aa;bb");
  EXPECT_EQ(serialize_block_ids(out), "c1;c2");
}

TEST(BlockList, ParseRawList) {
  const std::string two = std::string(20, '\x11') + std::string(20, '\x22');
  std::vector<block_base> out;
  // Lengths 0, 41 and 19: none is a positive multiple of 20. The emptiness check after the loop
  // shows that even the 41 bytes, which hold two whole hashes, append nothing.
  for (const std::string& refused :
       {std::string(), two + "x", std::string(19, 'a')}) {
    EXPECT_FALSE(parse_raw_block_list(refused, 8 * MiB, &out));
  }
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(parse_raw_block_list(two, 8 * MiB, nullptr));
  // Forty bytes make two blocks; in a 6 MiB file the second one gets the remaining 2 MiB.
  ASSERT_TRUE(parse_raw_block_list(two, 6 * MiB, &out));
  expect_blocks(out, {{0, 0, 4 * MiB, std::string(20, '\x11'), ""},
                      {1, 4 * MiB, 2 * MiB, std::string(20, '\x22'), ""}});
}

TEST(EntryStates, FromOlderTableRows) {
  std::string deleted, added;
  build_pending_details(kId, 0, &deleted, nullptr, 1);  // old id set
  build_pending_details("", 0, &added, nullptr, 0);     // no old id
  const std::string hash(20, '\x01');
  // The order of the checks matters. An unset directory byte means deleted even with a hash
  // present. For a folder, or a file with a hash, the details decide between committed and
  // pending. A file without a hash depends on the old id inside its details: set means deleted,
  // empty means pending, and missing or unreadable details mean nothing is recorded.
  struct {
    const char* what;
    std::string hash, pending;
    uint8_t dir;
    uint8_t state;
  } local[] = {
      {"dir byte unset", hash, "", 255, kLocalStateDeleted},
      {"folder", "", "", 1, kLocalStateCommitted},
      {"folder with details", "", added, 1, kLocalStatePending},
      {"file with hash", hash, "", 0, kLocalStateCommitted},
      {"file with hash and details", hash, deleted, 0, kLocalStatePending},
      {"no hash, no details", "", "", 0, kLocalStateNone},
      {"no hash, unreadable details", "", "{", 0, kLocalStateNone},
      {"no hash, old id", "", deleted, 0, kLocalStateDeleted},
      {"no hash, no old id", "", added, 0, kLocalStatePending},
  };
  for (const auto& c : local) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(local_state_from_row(c.hash, c.pending, c.dir), c.state);
  }
  // For a folder the hash alone decides, so a URL byte of 255 still gives pending. For the rest,
  // no hash means no change, and a hash with URL byte 255 means a deletion. URL byte 0 is a real
  // index, as the last case shows.
  struct {
    const char* what;
    std::string hash;
    uint8_t url, dir;
    uint8_t state;
  } updated[] = {
      {"folder", hash, 255, 1, kUpdatedStatePending},
      {"folder without hash", "", 0, 1, kUpdatedStateDeleted},
      {"nothing", "", 0, 0, kUpdatedStateNone},
      {"nothing, dir unset", "", 0, 255, kUpdatedStateNone},
      {"file without url", hash, 255, 0, kUpdatedStateDeleted},
      {"file with url", hash, 3, 0, kUpdatedStatePending},
      {"dir byte unset with url", hash, 0, 255, kUpdatedStatePending},
  };
  for (const auto& c : updated) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(updated_state_from_row(c.hash, c.url, c.dir), c.state);
  }
}

}  // namespace

}  // namespace engine
