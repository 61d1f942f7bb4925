#include "engine/database/path_key.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cwctype>

#include "common/utils/hex_convert.h"
#include "engine/database/engine_constants.h"

namespace engine {

namespace {

std::string hex(const std::string& bytes) {
  return hex_encode_lower(bytes.data(), bytes.size());
}

std::string server_key(const char16_t* path) {
  return hex(make_path_hash(server_path(path)));
}

// Digests worked out apart from this code: MD5 over the UTF-16LE bytes after
// the fold, e.g. "/" is MD5 of the two bytes 2F 00.
TEST(PathKey, HandWorkedVectors) {
  struct {
    const char16_t* path;
    const char* key;  // "" for the empty key
  } cases[] = {
      {u"", ""},
      {u"/", "6b92bb2c65a19276df9388e936ccd25c"},
      {u"/docs", "ee5dab62470329823c1e8598fe884d63"},
      {u"/DOCS", "ee5dab62470329823c1e8598fe884d63"},
      {u"/docs/", "ee5dab62470329823c1e8598fe884d63"},
      {u"\\Docs\\", "ee5dab62470329823c1e8598fe884d63"},
      {u"/docs/report.txt", "e8d427da7cd76856368f0a3c5c2a95b4"},
      {u"/Docs/Report.TXT", "e8d427da7cd76856368f0a3c5c2a95b4"},
      {u"/Docs\\Report.TXT", "e8d427da7cd76856368f0a3c5c2a95b4"},
      // U+0161 and U+0141: the low byte 0x41 of U+0141 folds to 0x61.
      {u"/\u0161", "509cd5c2e2f72c14f1f072d331403d2e"},
      {u"/\u0141", "509cd5c2e2f72c14f1f072d331403d2e"},
      // U+00E4 and U+00C4: no byte of either is an ASCII capital.
      {u"/\u00e4", "eaa13d24732085a11d568bca8c509dc4"},
      {u"/\u00c4", "9ffec0e7ae81559fba7f08076844f867"},
      // The high byte 0x4E of U+4E41 folds too: U+6E61.
      {u"/\u4e41", "a3801cb32f6a2082aa9f2d9ed30a7ea6"},
      {u"/\u6e61", "a3801cb32f6a2082aa9f2d9ed30a7ea6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::u16string(c.path).size());
    EXPECT_EQ(server_key(c.path), c.key);
    EXPECT_EQ(path_hash_hex(make_path_hash(server_path(c.path))), c.key);
  }
}

TEST(PathKey, FoldIgnoresTheProcessLocale) {
  if (!std::setlocale(LC_ALL, "C.UTF-8"))
    GTEST_SKIP() << "no C.UTF-8 locale";
  // In this locale the C library would fold U+00C4 to U+00E4; the key
  // must not.
  ASSERT_EQ(std::towlower(0xC4), 0xE4);
  EXPECT_NE(server_key(u"/\u00c4"), server_key(u"/\u00e4"));
  EXPECT_EQ(server_key(u"/\u00c4"), "9ffec0e7ae81559fba7f08076844f867");
  std::setlocale(LC_ALL, "C");
}

TEST(PathKey, LocalPathsKeyAsTheirServerPaths) {
  ASSERT_TRUE(set_sync_root_path(local_path(u"/home/u/Sync/")));
  struct {
    const char16_t* local;
    const char16_t* server;  // null: no key
  } cases[] = {
      {u"/home/u/Sync", u"/"},
      {u"/home/u/Sync/", u"/"},
      {u"/home/u/Sync/Docs/Report.TXT", u"/docs/report.txt"},
      {u"/home/u/Sync/docs/", u"/Docs"},
      {u"/home/u/SYNC/docs", nullptr},   // another folder here
      {u"/home/u/Sync2/docs", nullptr},  // not a component boundary
      {u"/home/u/other", nullptr},       // outside the sync folder
      {u"/docs", nullptr},               // a server-looking local path
      {u"/home/u/Sync/a\\b", nullptr},   // no cloud name for it
      {u"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::u16string(c.local).size());
    std::string key = make_path_hash(local_path(c.local));
    if (c.server)
      EXPECT_EQ(key, make_path_hash(server_path(c.server)));
    else
      EXPECT_EQ(key, "");
  }
}

TEST(PathKey, LocalToServerPath) {
  server_path out(u"stale");
  EXPECT_FALSE(local_to_server_path(local_path(u"/x"), &out));  // no root
  EXPECT_TRUE(out.empty());

  ASSERT_TRUE(set_sync_root_path(local_path(u"/home/u/Sync")));
  struct {
    const char16_t* local;
    const char16_t* server;  // null: false
  } cases[] = {
      {u"/home/u/Sync", u"/"},     {u"/home/u/Sync/a/b.txt", u"/a/b.txt"},
      {u"/home/u/Sync/a/", u"/a"}, {u"/home/u/Sync/a\\b", nullptr},
      {u"/home/u/Syncx", nullptr}, {u"/home/u", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::u16string(c.local).size());
    EXPECT_EQ(local_to_server_path(local_path(c.local), &out),
              c.server != nullptr);
    EXPECT_EQ(out, server_path(c.server ? c.server : u""));
  }

  // The sync folder "/" holds every path.
  ASSERT_TRUE(set_sync_root_path(local_path(u"/")));
  EXPECT_TRUE(local_to_server_path(local_path(u"/a/"), &out));
  EXPECT_EQ(out, server_path(u"/a"));
}

TEST(PathKey, ToSlashPath) {
  EXPECT_EQ(to_slash_path(u"a\\b/c\\\\d"), u"a/b/c//d");
  EXPECT_EQ(to_slash_path(u""), u"");
}

TEST(PathKey, BlockRange) {
  constexpr int64_t MiB = 1 << 20;
  struct {
    int64_t size;
    uint32_t n;
    int64_t offset, length;
  } cases[] = {
      {10 * MiB, 0, 0, 4 * MiB},
      {10 * MiB, 1, 4 * MiB, 4 * MiB},
      {10 * MiB, 2, 8 * MiB, 2 * MiB},
      {8 * MiB, 0, 0, 4 * MiB},
      {8 * MiB, 1, 4 * MiB, 4 * MiB},
      {4 * MiB + 1, 1, 4 * MiB, 1},
      {5, 0, 0, 5},
      // Block numbers past 2^31 are computed in 64 bits.
      {(int64_t{1} << 53) + 4 * MiB, 0x80000000u, int64_t{1} << 53, 4 * MiB},
      // At or past the end, or a damaged negative size: nothing, with no
      // overflow on the way.
      {8 * MiB, 2, 8 * MiB, 0},
      {5, 3, 12 * MiB, 0},
      {-1, 0, 0, 0},
      {INT64_MIN + 1, 2, 8 * MiB, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + "/" + std::to_string(c.n));
    block_span span = block_range(c.size, c.n);
    EXPECT_EQ(span.offset, c.offset);
    EXPECT_EQ(span.length, c.length);
  }
}

}  // namespace

}  // namespace engine
