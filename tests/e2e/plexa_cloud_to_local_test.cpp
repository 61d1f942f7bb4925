// A file in the cloud before the sync starts ends up in the sync folder,
// end to end: plexa.so loaded by the real host with the real framework, the
// test cloud on loopback holding the file's content and listing it in the
// account's tree, a password sign-in and the start of the sync through
// IPlexa2. Every wait is on an event or on the folder, with generous bounds.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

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

}  // namespace

}  // namespace engine
