// The local side's store and hashing control on real files and threads: a
// journal that cannot be read is deleted even though it never opened (the
// corrupt-database path relies on that to start afresh), and a pause of the
// sync holds the hashing without losing a queued file.
#include "engine/assembly/engine_local_sync.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/content_manager/comp_tree.h"
#include "engine/content_manager/hash_pool.h"
#include "engine/content_manager/hashing_test_util.h"
#include "platform/fs/test_folder_test_util.h"
#include "platform/text/utf.h"
#include "tests/kit/eventually.h"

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

TEST(EngineLocalSync, APauseHoldsQueuedHashingAndResumeHashesIt) {
  const fs::path dir = fresh_test_folder();
  std::ofstream(dir / "f.bin", std::ios::binary) << std::string(100, 'x');
  const std::u16string root = platform::utf8_to_utf16(dir.string());
  hashing_test::pool_thread thread;
  engine_local_sync local;
  hash_pool* pool = nullptr;
  thread.run([&] {
    pool = hash_pool::GetInstance();
    local.resume_hashing();  // before the start of the sync: no folder yet
    EXPECT_FALSE(pool->started());
    local.prepare_sync_root(root);
    local.resume_hashing();
    EXPECT_TRUE(pool->started());
    HashInfo job;
    job.path = server_path(u"/f.bin");
    job.second_path = job.path.str();
    job.base_folder = root;
    job.kind = kHashLocalChange;
    EXPECT_TRUE(pool->add(job));
    // The sync pauses before the next tick could start the job.
    local.cancel_hashing();
  });
  // Ticks fall due while paused: the file waits in the queue, neither
  // started nor dropped.
  for (int i = 0; i < 5; ++i)
    thread.advance(hash_pool::kTickMs);
  uint32_t queued = 0;
  size_t running = 1;
  thread.run([&] {
    queued = local.hash_queued_count();
    running = pool->running_count();
  });
  EXPECT_EQ(queued, 1u);
  EXPECT_EQ(running, 0u);
  // Resumed, the file is hashed and leaves the count.
  thread.run([&] { local.resume_hashing(); });
  EXPECT_TRUE(test_kit::eventually([&] {
    thread.advance(hash_pool::kTickMs);
    thread.run([&] { queued = local.hash_queued_count(); });
    return queued == 0;
  }));
  thread.run([&] { local.leave(); });
  EXPECT_FALSE(pool->started());
}

}  // namespace

}  // namespace engine
