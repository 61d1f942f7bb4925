// The local side's store handling on real files: a journal that cannot be
// read is deleted even though it never opened (the corrupt-database path
// relies on that to start afresh).
#include "engine/assembly/engine_local_sync.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/content_manager/comp_tree.h"
#include "platform/fs/test_folder_test_util.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

namespace fs = std::filesystem;

TEST(EngineLocalSync, DestroyJournalDeletesOneThatNeverOpened) {
  const fs::path dir = fresh_test_folder();
  const std::u16string folder = platform::utf8_to_utf16(dir.string());
  {
    comp_tree written;
    ASSERT_TRUE(written.open(folder));
    file_journal_entry e;
    ASSERT_TRUE(written.create_entry(server_path(u"/a.txt"), &e));
    written.close();
  }
  ASSERT_TRUE(fs::exists(dir / "file_journal" / "CURRENT"));
  // The engine's journal was never opened on this folder.
  engine_local_sync local;
  local.destroy_journal(folder);
  EXPECT_FALSE(fs::exists(dir / "file_journal" / "CURRENT"));
  comp_tree reopened;
  ASSERT_TRUE(reopened.open(folder));
  EXPECT_FALSE(reopened.has_entry(server_path(u"/a.txt")));
  reopened.close();
  // An empty folder deletes nothing.
  local.destroy_journal(u"");
}

}  // namespace

}  // namespace engine
