// A file in the cloud before the sync starts ends up in the sync folder,
// end to end: plexa.so loaded by the real host with the real framework, the
// test cloud on loopback holding the file's content and listing it in the
// account's tree, a password sign-in and the start of the sync through
// IPlexa2. Every wait is on an event or on the folder, with generous bounds.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/e2e/plexa_fixture.h"
#include "tests/kit/eventually.h"

namespace engine {

namespace {

namespace fs = std::filesystem;

using PlexaCloudToLocalTest = e2e::plexa_fixture;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(PlexaCloudToLocalTest, AFileInTheCloudReachesTheSyncFolder) {
  const std::string data = random_bytes(40000, 7);
  ASSERT_TRUE(cloud_ctl_.put_file("/docs/report.bin", data));

  ASSERT_NO_FATAL_FAILURE(start_engine());
  const size_t mark = events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  // The first scan of the folder ends; the tree request waits for it.
  ASSERT_FALSE(wait_for("OnIsSelSync(1)", mark).empty()) << event_dump();

  const fs::path placed = root() / "docs" / "report.bin";
  EXPECT_TRUE(
      test_kit::eventually([&] { return read(placed) == data; }, kWaitMs))
      << event_dump() << "\n"
      << request_dump();
}

// Below 512 KiB the engine fetches a file itself: batched with other small
// files below 16 KiB, otherwise from the storage service in pieces of
// 256 KiB. The sizes around each bound arrive whole.
TEST_F(PlexaCloudToLocalTest, FilesBelowHalfAMebibyteReachTheSyncFolder) {
  const struct {
    const char* name;
    size_t size;
  } cases[] = {
      {"batched.bin", 16383},    {"single.bin", 16384},
      {"one_piece.bin", 262144}, {"two_pieces.bin", 262145},
      {"largest.bin", 524287},
  };
  std::vector<std::string> contents;
  uint32_t seed = 40;
  for (const auto& c : cases) {
    contents.push_back(random_bytes(c.size, ++seed));
    ASSERT_TRUE(
        cloud_ctl_.put_file(std::string("/sizes/") + c.name, contents.back()));
  }

  ASSERT_NO_FATAL_FAILURE(start_engine());
  ASSERT_NO_FATAL_FAILURE(start_sync());

  for (size_t i = 0; i < std::size(cases); ++i) {
    const fs::path placed = root() / "sizes" / cases[i].name;
    EXPECT_TRUE(test_kit::eventually(
        [&] { return read(placed) == contents[i]; }, kWaitMs))
        << cases[i].name << "\n"
        << event_dump() << "\n"
        << request_dump();
  }
}

// The notice after a folder came down counts its files: four small files of
// one folder are "4 ..." (kind 3), the folder itself is no file.
TEST_F(PlexaCloudToLocalTest, TheDownloadNoticeCountsTheFilesNotTheirFolder) {
  std::vector<std::string> contents;
  for (int i = 1; i <= 4; ++i) {
    contents.push_back(random_bytes(2000 + i, 60 + i));
    ASSERT_TRUE(cloud_ctl_.put_file("/four/a" + std::to_string(i) + ".txt",
                                    contents.back()));
  }
  ASSERT_NO_FATAL_FAILURE(start_engine());
  const size_t mark = events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  for (int i = 1; i <= 4; ++i) {
    const fs::path placed = root() / "four" / ("a" + std::to_string(i) + ".txt");
    ASSERT_TRUE(test_kit::eventually(
        [&] { return read(placed) == contents[i - 1]; }, kWaitMs))
        << event_dump();
  }
  const std::string notice =
      wait_for("OnUserDirectoryTreeChanged(3, 0, ", mark);
  ASSERT_FALSE(notice.empty()) << event_dump();
  const std::string head = "OnUserDirectoryTreeChanged(3, 0, ";
  const std::string count =
      notice.substr(head.size(), notice.find(' ', head.size()) - head.size());
  EXPECT_EQ(count, "4") << notice << "\n" << event_dump();
}

}  // namespace

}  // namespace engine
