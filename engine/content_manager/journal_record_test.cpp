#include "engine/content_manager/journal_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/database/file_journal_entry.h"

namespace engine {

namespace {

using namespace std::string_literals;

TEST(JournalKey, BytesOfPaths) {
  struct {
    std::u16string path;
    std::string key;
  } cases[] = {
      {u"/", "\x1f"},
      {u"/Docs/a.txt", "\x1f"s + "DOCS" + "\x1f" + "A.TXT"},
      {u"/docs/A.TXT", "\x1f"s + "DOCS" + "\x1f" + "A.TXT"},
      {u"/a b", "\x1f"s + "A B"},
      // Letters outside ASCII keep their UTF-8 bytes: U+00E4, U+00C4, U+00DF.
      {u"/\u00e4/\u00c4\u00df", "\x1f\xc3\xa4\x1f\xc3\x84\xc3\x9f"},
      {u"/\u6587\u6863", "\x1f\xe6\x96\x87\xe6\xa1\xa3"},
      {u"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(journal_key(server_path(c.path)), c.key) << c.key;
  }
  EXPECT_EQ(journal_key(std::string_view("/x/y")), "\x1fX\x1fY");
  EXPECT_EQ(journal_subtree_prefix(server_path(u"/")), "\x1f");
  EXPECT_EQ(journal_subtree_prefix(server_path(u"/A")), "\x1f"s + "A\x1f");
  EXPECT_EQ(journal_key_path("\x1f"s + "DOCS\x1f\xc3\xa4"),
            server_path(u"/DOCS/\u00e4"));

  // A folder's subtree directly follows the folder, ahead of a sibling whose
  // name extends the folder's; the version record comes first.
  std::vector<std::string> keys = {
      journal_key(server_path(u"/A b")), journal_key(server_path(u"/A/x")),
      kJournalVersionKey, journal_key(server_path(u"/A")),
      journal_key(server_path(u"/"))};
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{kJournalVersionKey, "\x1f",
                                            "\x1f"
                                            "A",
                                            "\x1f"
                                            "A\x1fX",
                                            "\x1f"
                                            "A B"}));
}

// The record below, written out by hand from the layout: offsets are those of
// the payload (after the 4-byte length).
file_journal_entry golden_entry() {
  file_journal_entry e;
  e.path = server_path(u"/a");
  e.local.state = 1;
  e.local.dir = 0;
  e.local.url = 255;
  e.local.size = 5;
  e.local.mtime = 0x0102030405060708;
  e.local.ctime = -1;
  e.local.ns = 7;
  e.local.fj_hash = "\xab\x01";
  e.local.django_id = "d";
  block_base block;
  block.set_index(0);
  block.set_hash("\x0f");
  block.set_md5("\x10");
  e.local.blocklist.push_back(block);
  e.local.file_md5 = "\xff";
  e.updated.state = 4;
  e.updated.dir = 1;
  e.updated.url = 3;
  e.updated.size = 0;
  e.updated.mtime = 9;
  e.updated.ns = -1;
  e.flag = 2;
  return e;
}

const std::string kGolden =
    "\x98\x00\x00\x00"s  // payload length 152
    "\x02\x00\x00\x00"
    "/\x00"
    "a\x00"s                             // 0: path, 2 UTF-16 units
    "\x01\x00\x00\x00"s                  // 8: local state
    "\x00\x00\x00\x00"s                  // 12: local dir
    "\xff\x00\x00\x00"s                  // 16: local url
    "\x05\x00\x00\x00\x00\x00\x00\x00"s  // 20: local size
    "\x08\x07\x06\x05\x04\x03\x02\x01"s  // 28: local mtime
    "\xff\xff\xff\xff\xff\xff\xff\xff"s  // 36: local ctime
    "\x07\x00\x00\x00\x00\x00\x00\x00"s  // 44: local ns
    "\x04\x00\x00\x00"
    "ab01"s  // 52: local hash (hex)
    "\x01\x00\x00\x00"
    "d"
    "\x00\x00\x00"s  // 60: storage id, 3 zeros
    "\x02\x00\x00\x00"
    "0f"
    "\x00\x00"s  // 68: block hashes, 2 zeros
    "\x02\x00\x00\x00"
    "10"
    "\x00\x00"s          // 76: block ids, 2 zeros
    "\x00\x00\x00\x00"s  // 84: action (none)
    "\x00\x00\x00\x00"s  // 88: pending (none)
    "\x02\x00\x00\x00"
    "ff"
    "\x00\x00"s                          // 92: md5 (hex), 2 zeros
    "\x04\x00\x00\x00"s                  // 100: updated state
    "\x01\x00\x00\x00"s                  // 104: updated dir
    "\x03\x00\x00\x00"s                  // 108: updated url
    "\x00\x00\x00\x00\x00\x00\x00\x00"s  // 112: updated size
    "\x09\x00\x00\x00\x00\x00\x00\x00"s  // 120: updated mtime
    "\xff\xff\xff\xff\xff\xff\xff\xff"s  // 128: updated ns
    "\x00\x00\x00\x00"s                  // 136: updated hash (none)
    "\x00\x00\x00\x00"s                  // 140: updated storage id
    "\x00\x00\x00\x00"s                  // 144: updated block hashes
    "\x02\x00\x00\x00"s;                 // 148: flag

void expect_same(const file_journal_side& a, const file_journal_side& b) {
  EXPECT_EQ(a.state, b.state);
  EXPECT_EQ(a.dir, b.dir);
  EXPECT_EQ(a.url, b.url);
  EXPECT_EQ(a.size, b.size);
  EXPECT_EQ(a.mtime, b.mtime);
  EXPECT_EQ(a.ctime, b.ctime);
  EXPECT_EQ(a.ns, b.ns);
  EXPECT_EQ(a.fj_hash, b.fj_hash);
  EXPECT_EQ(a.django_id, b.django_id);
  EXPECT_EQ(a.pending_details, b.pending_details);
  EXPECT_EQ(a.action_id, b.action_id);
  EXPECT_EQ(a.file_md5, b.file_md5);
  ASSERT_EQ(a.blocklist.size(), b.blocklist.size());
  for (size_t i = 0; i < a.blocklist.size(); ++i) {
    EXPECT_EQ(a.blocklist[i].get_index(), b.blocklist[i].get_index());
    EXPECT_EQ(a.blocklist[i].get_hash(), b.blocklist[i].get_hash());
    EXPECT_EQ(a.blocklist[i].get_md5(), b.blocklist[i].get_md5());
  }
}

TEST(JournalRecord, GoldenBytesBothWays) {
  std::string value = "stale bytes";
  encode_journal_entry(golden_entry(), &value);
  EXPECT_EQ(value, kGolden);

  file_journal_entry decoded;
  decoded.flag = 9;  // decoding starts from a reset entry
  decode_journal_entry(kGolden, &decoded);
  const file_journal_entry want = golden_entry();
  EXPECT_EQ(decoded.path, want.path);
  EXPECT_EQ(decoded.flag, 2);
  expect_same(decoded.local, want.local);
  expect_same(decoded.updated, want.updated);
  // The block's span comes from the local size: block 0 of a 5-byte file.
  ASSERT_EQ(decoded.local.blocklist.size(), 1u);
  EXPECT_EQ(decoded.local.blocklist[0].get_range().get_position(), 0u);
  EXPECT_EQ(decoded.local.blocklist[0].get_range().get_length(), 5u);

  // Without its blocks: every other field as decoded in full.
  file_journal_entry bare;
  decode_journal_entry_without_blocks(kGolden, &bare);
  EXPECT_EQ(bare.path, want.path);
  EXPECT_EQ(bare.flag, 2);
  file_journal_entry want_bare = want;
  want_bare.local.blocklist.clear();
  want_bare.updated.blocklist.clear();
  expect_same(bare.local, want_bare.local);
  expect_same(bare.updated, want_bare.updated);

  // An empty hash stays empty (no zero byte); a hex item that is not hex
  // leaves its field empty and the items after it are still read.
  std::string bad = kGolden;
  bad.replace(4 + 56, 4, "ab0z");
  decode_journal_entry(bad, &decoded);
  EXPECT_EQ(decoded.local.fj_hash, "");
  EXPECT_EQ(decoded.local.django_id, "d");
  EXPECT_EQ(decoded.updated.fj_hash, "");
  EXPECT_EQ(decoded.flag, 2);
}

TEST(JournalRecord, ValuesThatEndEarlyKeepDefaults) {
  file_journal_entry reset;
  // Cut after item 8 (payload offset 52): the path and the local numbers.
  file_journal_entry e;
  decode_journal_entry(kGolden.substr(0, 4 + 52), &e);
  EXPECT_EQ(e.path, server_path(u"/a"));
  EXPECT_EQ(e.local.state, 1);
  EXPECT_EQ(e.local.dir, 0);
  EXPECT_EQ(e.local.url, 255);
  EXPECT_EQ(e.local.size, 5);
  EXPECT_EQ(e.local.mtime, 0x0102030405060708);
  EXPECT_EQ(e.local.ctime, -1);
  EXPECT_EQ(e.local.ns, 7);
  EXPECT_EQ(e.local.fj_hash, "");
  EXPECT_TRUE(e.local.blocklist.empty());
  EXPECT_EQ(e.local.file_md5, "");
  expect_same(e.updated, reset.updated);
  EXPECT_EQ(e.flag, 0);

  // A length or count past the end stops the decode at that item.
  struct {
    const char* name;
    std::string value;
    std::u16string path;
    uint8_t local_state;
  } cases[] = {
      {"empty", "", u"", 0},
      {"length only", "\x98\x00\x00\x00"s, u"", 0},
      {"path count too big", "\x08\x00\x00\x00\xff\xff\xff\x7f/\x00a\x00"s, u"",
       0},
      // The payload length cuts the value before the state.
      {"short length", "\x08\x00\x00\x00"s + kGolden.substr(4), u"/a", 0},
      {"cut inside a number", kGolden.substr(0, 4 + 30), u"/a", 1},
  };
  for (const auto& c : cases) {
    decode_journal_entry(c.value, &e);
    EXPECT_EQ(e.path.str(), c.path) << c.name;
    EXPECT_EQ(e.local.state, c.local_state) << c.name;
    EXPECT_EQ(e.local.size, c.local_state ? 5 : -1) << c.name;
    EXPECT_EQ(e.updated.dir, 255) << c.name;
  }
}

TEST(JournalRecord, StatesRecomputedFromFields) {
  const std::string kFilePending = R"({"is_dir":"0","old_gcid":"0102"})";
  const std::string kNewFilePending = R"({"is_dir":"0","old_gcid":""})";
  struct {
    const char* name;
    uint8_t local_dir;
    std::string local_hash;
    std::string pending;
    uint8_t updated_dir;
    std::string updated_hash;
    uint8_t updated_url;
    uint8_t local_state;
    uint8_t updated_state;
  } cases[] = {
      {"removed here", 255, "", kFilePending, 255, "", 255, 6, 0},
      {"folder", 1, "", "", 1, "", 0, 1, 6},
      {"file with hash", 0, "h", "", 0, "h", 0, 1, 4},
      {"file with pending change", 0, "h", kFilePending, 1, "h", 0, 2, 4},
      {"cloud file without url", 0, "", "", 0, "h", 255, 0, 6},
      {"no hash, old id in pending", 0, "", kFilePending, 0, "", 0, 6, 0},
      {"no hash, new file pending", 0, "", kNewFilePending, 0, "", 0, 2, 0},
      {"no hash, unreadable pending", 0, "", "{", 0, "", 0, 0, 0},
  };
  for (const auto& c : cases) {
    file_journal_entry e;
    e.path = server_path(u"/x");
    e.local.state = 3;  // stored states are replaced
    e.updated.state = 5;
    e.local.dir = c.local_dir;
    e.local.fj_hash = c.local_hash;
    e.local.pending_details = c.pending;
    e.updated.dir = c.updated_dir;
    e.updated.fj_hash = c.updated_hash;
    e.updated.url = c.updated_url;
    std::string value;
    encode_journal_entry(e, &value);
    file_journal_entry plain, recomputed;
    decode_journal_entry(value, &plain);
    decode_journal_entry_with_states(value, &recomputed);
    EXPECT_EQ(plain.local.state, 3) << c.name;
    EXPECT_EQ(recomputed.local.state, c.local_state) << c.name;
    EXPECT_EQ(recomputed.updated.state, c.updated_state) << c.name;
  }
}

// Blocks without a digest (a damaged or half-hashed list) keep their number
// through a write and a read, wherever they stand in the list.
TEST(JournalRecord, BlocksWithoutDigestKeepTheirPlaces) {
  struct {
    const char* name;
    std::vector<std::string> hashes;  // "" for a block without one
    std::vector<std::string> md5s;
    std::string hash_text;  // as stored
  } cases[] = {
      {"complete", {"\x0a", "\x0b"}, {"\x01", "\x02"}, "0a;0b"},
      {"no ids", {"\x0a", "\x0b"}, {"", ""}, "0a;0b"},
      {"last without hash", {"\x0a", ""}, {"\x01", "\x02"}, "0a;;"},
      {"one without either", {""}, {""}, ";"},
      {"first without hash", {"", "\x0b"}, {"", ""}, ";0b"},
  };
  for (const auto& c : cases) {
    file_journal_entry e;
    e.path = server_path(u"/f");
    e.local.size = 3 * 4194304;
    for (size_t i = 0; i < c.hashes.size(); ++i) {
      block_base b;
      b.set_index(static_cast<int32_t>(i));
      b.set_hash(c.hashes[i]);
      b.set_md5(c.md5s[i]);
      e.local.blocklist.push_back(b);
    }
    e.updated.blocklist = e.local.blocklist;
    e.updated.size = e.local.size;
    std::string value, again;
    encode_journal_entry(e, &value);
    EXPECT_NE(value.find(c.hash_text), std::string::npos) << c.name;
    file_journal_entry decoded;
    decode_journal_entry(value, &decoded);
    expect_same(decoded.local, e.local);
    EXPECT_EQ(decoded.updated.blocklist.size(), c.hashes.size()) << c.name;
    encode_journal_entry(decoded, &again);
    EXPECT_EQ(again, value) << c.name;
  }
}

}  // namespace

}  // namespace engine
