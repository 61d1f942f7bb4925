/*
 * Exercises the process-wide values, the ids declared for new cloud files and the copying and
 * deletion of import records. The sync folder, the server root and the cached cipher key outlive a
 * single test, so the order of the steps matters. The sync folder test expects a process where no
 * path was set yet, and both cipher key tests expect one where the key was not read yet.
 */
#include "engine/database/engine_constants.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>

#include "engine/database/import_file_item.h"
#include "platform/config/service_ini.h"
#include "platform/fs/test_folder_test_util.h"

namespace engine {

namespace {

TEST(EngineValues, SyncFolderAndServerRoot) {
  EXPECT_TRUE(sync_root_path().empty());
  EXPECT_FALSE(set_sync_root_path(local_path()));
  EXPECT_TRUE(sync_root_path().empty());
  // The trailing slash is dropped because the text is longer than one character. The empty path
  // tried next is refused and must leave this value in place.
  ASSERT_TRUE(set_sync_root_path(local_path(u"/home/u/Sync/")));
  EXPECT_EQ(sync_root_path(), local_path(u"/home/u/Sync"));
  EXPECT_FALSE(set_sync_root_path(local_path()));
  EXPECT_EQ(sync_root_path(), local_path(u"/home/u/Sync"));
  // A lone slash has length 1, so the trimming skips it and the root does not turn into an empty
  // path.
  ASSERT_TRUE(set_sync_root_path(local_path(u"/")));
  EXPECT_EQ(sync_root_path(), local_path(u"/"));

  EXPECT_EQ(server_root_path(), server_path(u"/"));
  set_server_root_path(server_path());
  EXPECT_TRUE(server_root_path().empty());
  // Puts the starting value back, since the root is shared by whatever runs later in the same
  // process.
  set_server_root_path(server_path(u"/"));
  EXPECT_EQ(server_root_path(), server_path(u"/"));
}

TEST(EngineValues, NewCloudFileIds) {
  struct {
    uint32_t kind;
    int64_t size;
    // Raw bytes, not hex text: 40 hex digits decode to 20 bytes, so the id written as forty "f"
    // becomes twenty 0xff bytes.
    std::string gcid, md5;
  } cases[] = {
      {3, 6324,
       "\xc7\x9b\xd3\x66\x44\xe3\xc8\xe1\xdb\xae\xfb\x85\xf1\x16\xed\x34\x19"
       "\x93\x5f\xe0",
       "\x3a\x55\x46\x5b\x95\x3b\x2b\x5b\xec\xc5\x42\x86\x69\xf9\x7c\xe0"},
      {0, 0, std::string(20, '\xff'), ""},
      {1, 0, std::string(20, '\xff'), ""},
      {2, 0, std::string(20, '\xff'), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    new_cloud_file_ids ids = declare_new_cloud_file(c.kind);
    EXPECT_EQ(ids.size, c.size);
    EXPECT_EQ(ids.gcid, c.gcid);
    EXPECT_EQ(ids.md5, c.md5);
  }
}

TEST(EngineValues, FrameCipherKeyComesFromServiceIni) {
  const auto dir = fresh_test_folder();
  const std::string ini = (dir / "service.ini").string();
  // The same key stands first in another section, so a lookup that ignored section names would
  // return "wrong".
  std::ofstream(ini) << "[other]\nframe_cipher_key=wrong\n"
                        "[plexa]\nframe_cipher_key=k3y\n";
  platform::set_service_ini_path(ini);
  EXPECT_EQ(frame_cipher_key(), "k3y");
  // Read once: a later change of the file is not seen.
  std::ofstream(ini) << "[plexa]\nframe_cipher_key=changed\n";
  EXPECT_EQ(frame_cipher_key(), "k3y");
}

TEST(EngineValues, FrameCipherKeyDefaultsToEmpty) {
  platform::set_service_ini_path(fresh_test_folder() / "missing.ini");
  EXPECT_EQ(frame_cipher_key(), "");
}

TEST(ImportFileItem, CopiesEveryFieldAndDeletesThroughItsBase) {
  import_file_item item;
  item.type = 1;
  item.name = "svrhash";
  item.is_uploaded = 0;
  item.size = 1024;
  item.tar_size_mtime = make_tar_size_mtime(1024, 13000000000000000);
  item.device_hash = "dev";
  item.local_path = local_path(u"/home/u/Sync/Import/a.jpg");
  // Size and time are joined as decimal digits with no separator: 4 digits of 1024 and 17 of the
  // time give 21.
  EXPECT_EQ(item.tar_size_mtime, "102413000000000000000");
  EXPECT_EQ(item.tar_size_mtime.size(), 21u);

  std::map<std::string, import_file_item> by_hash;
  by_hash[item.name] = item;
  import_file_item copy;
  copy = by_hash.at("svrhash");
  EXPECT_EQ(copy.type, 1);
  EXPECT_EQ(copy.name, "svrhash");
  EXPECT_EQ(copy.is_uploaded, 0);
  EXPECT_EQ(copy.size, 1024);
  EXPECT_EQ(copy.tar_size_mtime, item.tar_size_mtime);
  EXPECT_EQ(copy.device_hash, "dev");
  EXPECT_EQ(copy.local_path, item.local_path);

  // Deleting through the base runs the record's own destructor (the
  // sanitizer reports a mismatched delete otherwise).
  std::unique_ptr<svr_file_item> base =
      std::make_unique<import_file_item>(item);
  base.reset();
}

}  // namespace

}  // namespace engine
