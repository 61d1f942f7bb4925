// Local files into the cloud, end to end: plexa.so loaded by the real host
// with the real framework, the test cloud on loopback with a fresh data
// folder, a password sign-in through IPlexa2, and files put into the sync
// folder before the sync starts. The first scan finds them, the hashing
// hands them to the upload dispatcher, the storage service receives their
// content and the commit puts them into the cloud tree, where the control
// API lists them with their size and content. Every wait is on an event or
// on the cloud's state, with generous bounds.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/text/utf.h"
#include "tests/e2e/plexa_fixture.h"
#include "tests/kit/eventually.h"

namespace engine {

namespace {

namespace fs = std::filesystem;

constexpr int kUploadWaitMs = 180000;

using PlexaUploadTest = e2e::plexa_fixture;

TEST_F(PlexaUploadTest, FilesInTheFolderBeforeTheStartReachTheCloudTree) {
  ASSERT_NO_FATAL_FAILURE(start_engine());
  ASSERT_FALSE(wait_for("OnLoginStatusChanged(4, ", 0).empty()) << event_dump();

  // A small file (a multipart batch), a larger one in a folder (chunks), an
  // empty one (nothing to store), and a second copy of the larger content
  // (held by the cloud by then, or waiting for the first).
  const struct {
    std::string path;
    std::string data;
  } files[] = {
      {"/notes.txt", random_bytes(3000, 1)},
      {"/docs/report.bin", random_bytes(200 * 1024 + 5, 2)},
      {"/docs/empty.txt", std::string()},
      {"/copy.bin", random_bytes(200 * 1024 + 5, 2)},
  };
  for (const auto& f : files) {
    const fs::path p = root() / f.path.substr(1);
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << f.data;
  }

  ASSERT_NO_FATAL_FAILURE(start_sync());

  e2e::tree_map tree;
  const bool listed = test_kit::eventually(
      [&] {
        tree = cloud_ctl_.tree();
        for (const auto& f : files)
          if (!tree.count(f.path))
            return false;
        return tree.count("/docs") == 1;
      },
      kUploadWaitMs);
  ASSERT_TRUE(listed) << event_dump() << "\n" << request_dump();
  EXPECT_TRUE(tree["/docs"].is_dir);
  for (const auto& f : files) {
    const e2e::tree_item& e = tree[f.path];
    EXPECT_FALSE(e.is_dir) << f.path;
    EXPECT_EQ(f.data.size(), e.size) << f.path;
    const std::optional<std::string> content = cloud_ctl_.content(f.path);
    EXPECT_TRUE(content.has_value()) << f.path;
    EXPECT_TRUE(content && *content == f.data) << f.path;
  }
}

// A pause from the client holds the sync, and the resume lets go of what
// came meanwhile: a file written while paused, the same file written again
// after the resume and a new file after it all reach the cloud with their
// last content.
TEST_F(PlexaUploadTest, FilesWrittenWhilePausedReachTheCloudAfterTheResume) {
  ASSERT_NO_FATAL_FAILURE(start_engine());
  ASSERT_FALSE(wait_for("OnLoginStatusChanged(4, ", 0).empty()) << event_dump();
  const auto write = [&](const std::string& path, const std::string& data) {
    std::ofstream(root() / path.substr(1), std::ios::binary) << data;
  };
  // Whether the cloud holds `path` with `data`.
  const auto in_cloud = [&](const std::string& path, const std::string& data) {
    const std::optional<std::string> content = cloud_ctl_.content(path);
    return content && *content == data;
  };

  const std::string before = random_bytes(2000, 11);
  write("/before.txt", before);
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(test_kit::eventually(
      [&] { return in_cloud("/before.txt", before); }, kUploadWaitMs))
      << event_dump() << "\n"
      << request_dump();

  // The status says "paused" (3) once the pause has reached the engine.
  size_t mark = events().count();
  ASSERT_EQ(S_OK, engine()->PauseSync());
  ASSERT_FALSE(wait_for("OnSyncStatusChanged(0, 3, ", mark).empty())
      << event_dump();
  const std::string paused = random_bytes(3000, 12);
  write("/paused.txt", paused);
  // The engine hears of the change while paused: the folder watcher hands
  // it to the journal.
  const std::u16string paused_file =
      platform::utf8_to_utf16((root() / "paused.txt").string());
  ASSERT_TRUE(test_kit::eventually(
      [&] {
        int32_t state = 0;
        return engine()->GetPathSyncState(paused_file.c_str(), &state) == S_OK;
      },
      kWaitMs))
      << event_dump();
  ASSERT_EQ(S_OK, engine()->ResumeSync());
  ASSERT_TRUE(test_kit::eventually(
      [&] { return in_cloud("/paused.txt", paused); }, kUploadWaitMs))
      << event_dump() << "\n"
      << request_dump();

  const std::string again = random_bytes(4000, 13);
  const std::string after = random_bytes(5000, 14);
  write("/paused.txt", again);
  write("/after.txt", after);
  ASSERT_TRUE(test_kit::eventually(
      [&] {
        return in_cloud("/paused.txt", again) && in_cloud("/after.txt", after);
      },
      kUploadWaitMs))
      << event_dump() << "\n"
      << request_dump();
}

}  // namespace

}  // namespace engine
