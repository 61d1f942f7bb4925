/*
 * Checks that remove_import_copy deletes a file below the import cache and refuses other paths,
 * then that a failed delete is tried once more. The first part works on real files and a link in a
 * fresh folder; the second swaps in a file system that fails deletes on demand.
 */
#include "engine/upload/import_copy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/database/engine_constants.h"
#include "platform/fs/fault_file_system.h"
#include "platform/fs/test_folder_test_util.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

namespace fs = std::filesystem;

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

TEST(ImportCopy, OnlyFilesInsideTheImportCacheAreRemoved) {
  const fs::path dir = fresh_test_folder();
  const fs::path sync = dir / "Sync";
  const fs::path ipt = sync / ".zembra.cache" / ".ipt";
  // Must come before set_sync_root_path, which sets a process-wide folder: with no root both calls
  // take their early return.
  EXPECT_EQ(import_cache_folder(), "");
  EXPECT_FALSE(remove_import_copy((ipt / "none").string()))
      << "no sync folder yet";
  ASSERT_TRUE(
      set_sync_root_path(local_path(platform::utf8_to_utf16(sync.string()))));
  EXPECT_EQ(import_cache_folder(), ipt.string());

  touch(ipt / "cam" / "img.jpg");
  touch(sync / "holiday.ipt");
  touch(sync / "photos.ipt" / "a.jpg");
  touch(dir / "outside.jpg");
  // The link sits in the cache but resolves to a file outside it, so its target decides the
  // outcome.
  fs::create_symlink(dir / "outside.jpg", ipt / "link.jpg");

  struct removal {
    fs::path path;
    bool removed;
    fs::path still_there;  // what must survive a refusal
  };
  // The first case alone is deleted; an empty still_there skips the survival check.
  const removal cases[] = {
      {ipt / "cam" / "img.jpg", true, {}},
      {sync / "holiday.ipt", false, sync / "holiday.ipt"},
      {sync / "photos.ipt" / "a.jpg", false, sync / "photos.ipt" / "a.jpg"},
      {ipt / ".." / ".." / "holiday.ipt", false, sync / "holiday.ipt"},
      {ipt / "link.jpg", false, dir / "outside.jpg"},
      {ipt, false, ipt},
      {ipt / "missing.jpg", false, {}},
  };
  for (const removal& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(remove_import_copy(c.path.string()), c.removed);
    if (c.removed) {
      EXPECT_FALSE(fs::exists(c.path));
    }
    if (!c.still_there.empty()) {
      EXPECT_TRUE(fs::exists(c.still_there));
    }
  }

  // A first failed delete is tried again; two failures give up.
  touch(ipt / "held.jpg");
  platform::fault_file_system faults;
  platform::set_file_system_for_testing(&faults);
  const std::string held = (ipt / "held.jpg").string();
  faults.fail_remove(held, platform::kErrorSharingViolation, 1);
  EXPECT_TRUE(remove_import_copy(held));
  touch(ipt / "held.jpg");
  // Two injected failures use up both tries, so the file must remain.
  faults.fail_remove(held, platform::kErrorSharingViolation, 2);
  EXPECT_FALSE(remove_import_copy(held));
  EXPECT_TRUE(fs::exists(held));
  // Puts the file system back while faults is still alive, so that no later test is left with a
  // dead object.
  platform::set_file_system_for_testing(nullptr);
}

}  // namespace

}  // namespace engine
