/*
 * Checks the request record field by field against a hand-built item, then walks the two
 * classification rules through tables that sit on their boundaries. No network, queue or journal
 * is involved.
 */
#include "engine/download/dl_task_params.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/database/path_key.h"
#include "engine/download/dl_file_item_ex.h"

namespace engine {
namespace {

TEST(DownloadTaskParams, FilledFromTheItem) {
  dl_file_item record;
  record.path_hash = make_path_hash(server_path(u"/Docs/r\u00e9sum\u00e9.txt"));
  // The explicit length 4 is needed because the bytes begin with a zero, where a plain C string
  // would end. With sixteen 'A' the hash is 20 bytes, so 40 digits come out.
  record.content_hash =
      std::string("\x00\x01\xab\xff", 4) + std::string(16, 'A');
  record.size = 123456;
  record.namespace_id = 42;
  record.storage_id = "sid";
  record.alt_destination = local_path(u"/home/u/out.txt");
  record.open_with = 0;
  dl_file_item_ex item(record, 3, server_path(u"/Docs/r\u00e9sum\u00e9.txt"));
  item.set_item_key("key");

  const dl_task_params p = build_dl_task_params(
      item, "down.example", dl_account{987654321, ""}, "lan");
  EXPECT_EQ(p.server_url, "http://down.example/rest/1.0/file?");
  EXPECT_EQ(p.item_text, record.path_hash);
  // 'A' is byte 0x41, so each of the sixteen adds "41".
  std::string hex41;
  for (int i = 0; i < 16; ++i)
    hex41 += "41";
  EXPECT_EQ(p.gcid, "0001abff" + hex41);
  EXPECT_EQ(p.file_size, 123456u);
  EXPECT_EQ(p.nsid, 42);
  EXPECT_EQ(p.item_key, "key");
  EXPECT_EQ(p.target_path, local_path(u"/home/u/out.txt"));
  EXPECT_FALSE(p.to_cache);
  EXPECT_EQ(p.file_id, "sid");
  EXPECT_EQ(p.lan_base_url, "lan");

  // A std::map iterates in byte order of its keys, upper case before lower case, which fixes the
  // order of the expected list.
  std::vector<std::pair<std::string, std::string>> query(p.query.begin(),
                                                         p.query.end());
  const std::vector<std::pair<std::string, std::string>> expected{
      {"DJANGO_ACL", "acl"},
      {"DJANGO_UID", "uid"},
      {"fn", "r\xc3\xa9sum\xc3\xa9.txt"},
      {"gcid", p.gcid},
      {"userid", "987654321"}};
  EXPECT_EQ(query, expected) << "no session in what reaches LAN peers";
}

TEST(DownloadTaskParams, WhereTheDataLies) {
  const local_path target(u"/home/u/big.bin");
  struct {
    const char* name;
    bool target;
    bool to_cache;
    // Sizes must stay 64 bits wide: 0x100000000 cut to 32 bits would be 0 and would wrongly count
    // as small.
    uint64_t size;
    bool in_cache;
  } cases[] = {
      {"sync download", false, false, 100 * 0x80000ull, true},
      {"just under 512 KiB", true, false, 0x7FFFF, true},
      {"exactly 512 KiB", true, false, 0x80000, false},
      {"above 4 GiB", true, false, 0x100000000ull, false},
      {"opened for the user", true, true, 0x100000000ull, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dl_data_in_block_cache(c.target ? target : local_path(),
                                     c.to_cache, c.size),
              c.in_cache);
  }
}

TEST(DownloadTaskParams, FailuresThatMeanNoSuchFile) {
  for (int code : {1, 3, 5, 6, 8, 9999, 10015}) {
    EXPECT_TRUE(is_server_unavailable(12, code)) << code;
    EXPECT_FALSE(is_server_unavailable(11, code)) << code;
  }
  // These codes are mostly neighbours of the accepted ones, so a range check in place of the exact
  // list would fail here.
  for (int code : {0, 2, 4, 7, 9, 15, 10003, 10014, 10016})
    EXPECT_FALSE(is_server_unavailable(12, code)) << code;
}

}  // namespace
}  // namespace engine
