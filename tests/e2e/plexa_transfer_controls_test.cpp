// The client's controls of the transfers, end to end: plexa.so loaded by
// the real host with the real framework, the test cloud on loopback, a
// password sign-in and the sync of a folder through IPlexa2.
//
// - The upload limit (SetUploadSpeedLimit) holds a file's block to the
//   limit's pace, and HaveUploadTask answers as the upload queue stands.
// - The download limit (SetDownloadSpeedLimit) holds a file's download to
//   the limit's pace, through the download manager and through the
//   engine's own small-file download alike.
// - Cancelling a download the queue holds (CancelDownloadFiles) leaves no
//   file, and the engine does not fetch it again.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/plexa_fixture.h"
#include "tests/kit/eventually.h"

namespace engine {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr int kTransferWaitMs = 240000;
constexpr uint32_t kControlsMiB = 1024 * 1024;

using PlexaTransferControlsTest = e2e::plexa_fixture;

std::string read_controlled_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::u16string text_of(const fs::path& p) {
  const std::string s = p.string();
  return std::u16string(s.begin(), s.end());  // the test folders are ASCII
}

// The test cloud's request log, one record per request.
std::vector<json> log_entries(cloud_testing::test_cloud& cloud) {
  const json j = json::parse(cloud.control("GET", "/ctl/log?since=0").body,
                             nullptr, false);
  std::vector<json> out;
  if (j.is_object() && j.contains("entries"))
    for (const json& e : j["entries"])
      out.push_back(e);
  return out;
}

std::string path_of(const json& e) {
  const std::string target = e.value("target", std::string());
  return target.substr(0, target.find('?'));
}

TEST_F(PlexaTransferControlsTest, UploadLimitHoldsABlockToItsPace) {
  // 256 KiB/s. The engine-wide limit grants, each quarter second, a
  // quarter of the limit plus a quarter of what the last measured speed
  // fell short of it: never more than half the limit per quarter second.
  // So 4 MiB cross the limited socket in no fewer than 32 quarter-second
  // windows of the limit's own clock, which lie more than 31 quarters
  // apart. Without a limit the block crosses loopback in far less.
  constexpr int32_t kLimitKiB = 256;
  constexpr uint64_t kMostPerWindow = kLimitKiB * 1024 / 2;
  const std::string data = random_bytes(4 * kControlsMiB, 11);
  const uint64_t windows = (data.size() + kMostPerWindow - 1) / kMostPerWindow;
  const int64_t least_ms = static_cast<int64_t>(windows - 1) * 250;

  ASSERT_NO_FATAL_FAILURE(start_engine());
  ASSERT_EQ(engine()->SetUploadSpeedLimit(kLimitKiB), S_OK);
  EXPECT_EQ(engine()->HaveUploadTask(), E_FAIL) << "nothing is queued yet";

  std::ofstream(root() / "big.bin", std::ios::binary) << data;
  ASSERT_NO_FATAL_FAILURE(start_sync());

  // The block is on its way: an upload task runs for as long as it takes.
  EXPECT_TRUE(test_kit::eventually(
      [&] { return engine()->HaveUploadTask() == S_OK; }, kTransferWaitMs))
      << event_dump() << "\n"
      << request_dump();

  const bool stored = test_kit::eventually(
      [&] { return cloud_ctl_.tree().count("/big.bin") == 1; },
      kTransferWaitMs);
  ASSERT_TRUE(stored) << event_dump() << "\n" << request_dump();
  EXPECT_EQ(cloud_ctl_.content("/big.bin"), data);
  EXPECT_TRUE(test_kit::eventually(
      [&] { return engine()->HaveUploadTask() == E_FAIL; }, kWaitMs))
      << "no upload task runs once the file is stored";

  // The block's request began after the cloud had answered the file id
  // (its log record is written before the answer goes out), and its record
  // is written once the whole body was read_controlled_file.
  const std::vector<json> log = log_entries(cloud_);
  int64_t id_answered = -1;
  int64_t block_read = -1;
  uint64_t block_size = 0;
  for (const json& e : log) {
    const std::string method = e.value("method", std::string());
    if (method == "GET" && path_of(e) == "/rest/1.0/file/transaction")
      id_answered = e.value("time_ms", int64_t{-1});
    if (method == "POST" && path_of(e) == "/rest/1.0/file/chunk") {
      block_read = e.value("time_ms", int64_t{-1});
      block_size = e.value("body_size", uint64_t{0});
    }
  }
  ASSERT_GE(id_answered, 0) << request_dump();
  ASSERT_GE(block_read, 0) << request_dump();
  EXPECT_GE(block_size, data.size()) << "the block and its form fields";
  EXPECT_GE(block_read - id_answered, least_ms)
      << "4 MiB went faster than the limit lets them";
}

// A file of `size` bytes downloaded under a limit of `limit_kib` KiB/s:
// from 512 KiB on through the download manager's pipes, below that through
// the engine's own small-file download.
struct download_limit_case {
  const char* name;
  size_t size;
  int32_t limit_kib;
};

void PrintTo(const download_limit_case& c, std::ostream* os) {
  *os << c.name;
}

class PlexaDownloadLimitTest
    : public e2e::plexa_fixture,
      public ::testing::WithParamInterface<download_limit_case> {};

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST_P(PlexaDownloadLimitTest, DownloadLimitHoldsAFileToItsPace) {
  // Every download connection draws on the host's global download limit,
  // which grants, each quarter second, at most half the limit (see the
  // upload case). So the file's bytes are read in no fewer than
  // size / (limit / 2) quarter-second windows. The first download request's
  // record (written before the cloud answers; the cloud's clock is this
  // machine's) starts the span, the moment the whole file is seen in the
  // folder ends it. Half the bound the limit sets is asked for: grants a
  // connection took before the cloud logged its request and the polling
  // cannot make up that much, while loopback without a limit brings the
  // file in a small part of it.
  const download_limit_case& c = GetParam();
  const uint64_t most_per_window = uint64_t{1024} * c.limit_kib / 2;
  const uint64_t windows = (c.size + most_per_window - 1) / most_per_window;
  const int64_t least_ms = static_cast<int64_t>(windows) * 250 / 2;
  const std::string data = random_bytes(c.size, 31);
  ASSERT_TRUE(cloud_ctl_.put_file("/paced.bin", data));

  ASSERT_NO_FATAL_FAILURE(start_engine());
  ASSERT_EQ(engine()->SetDownloadSpeedLimit(c.limit_kib), S_OK);
  ASSERT_NO_FATAL_FAILURE(start_sync());
  int64_t seen_ms = -1;
  ASSERT_TRUE(test_kit::eventually(
      [&] {
        if (read_controlled_file(root() / "paced.bin") != data)
          return false;
        seen_ms = now_ms();
        return true;
      },
      kTransferWaitMs))
      << event_dump() << "\n"
      << request_dump();

  int64_t first_request = -1;
  for (const json& e : log_entries(cloud_)) {
    if (e.value("method", std::string()) == "GET" &&
        path_of(e) == "/rest/1.0/file") {
      first_request = e.value("time_ms", int64_t{-1});
      break;
    }
  }
  ASSERT_GE(first_request, 0) << request_dump();
  EXPECT_GE(seen_ms - first_request, least_ms)
      << c.size << " bytes came faster than " << c.limit_kib
      << " KiB/s lets them\n"
      << request_dump();
}

INSTANTIATE_TEST_SUITE_P(
    Paths,
    PlexaDownloadLimitTest,
    ::testing::Values(
        download_limit_case{"DownloadManager", 2 * kControlsMiB, 128},
        download_limit_case{"SmallFile", 400 * 1024, 32}),
    [](const ::testing::TestParamInfo<download_limit_case>& info) {
      return std::string(info.param.name);
    });

TEST_F(PlexaTransferControlsTest, CancelledDownloadLeavesNoFileAndNoRetry) {
  const std::string data = random_bytes(40000, 21);
  ASSERT_TRUE(cloud_ctl_.put_file("/held.bin", data));
  // The storage service sends the head of every file download and then
  // nothing: the download stays in the queue until it is cancelled.
  ASSERT_GT(
      cloud_.add_rule(
          R"({"match":{"method":"GET","path_regex":"^/rest/1\\.0/file$"},)"
          R"("action":"stall","times":0})"),
      0)
      << cloud_.last_error();

  ASSERT_NO_FATAL_FAILURE(start_engine());
  ASSERT_NO_FATAL_FAILURE(start_sync());
  // The downloads of the file: requests whose storage ids name it.
  std::string held_ids;
  const auto downloads = [&] {
    size_t n = 0;
    for (const json& e : log_entries(cloud_)) {
      if (e.value("method", std::string()) != "GET" ||
          path_of(e) != "/rest/1.0/file")
        continue;
      const std::string target = e.value("target", std::string());
      if (held_ids.empty()) {
        const size_t at = target.find("fileIds=");
        if (at == std::string::npos)
          continue;
        held_ids = target.substr(at, target.find('&', at) - at);
      }
      if (target.find(held_ids) != std::string::npos)
        ++n;
    }
    return n;
  };
  ASSERT_TRUE(
      test_kit::eventually([&] { return downloads() >= 1; }, kTransferWaitMs))
      << event_dump() << "\n"
      << request_dump();

  const fs::path held = root() / "held.bin";
  ASSERT_EQ(engine()->CancelDownloadFiles(text_of(held).c_str()), S_OK);
  // The cancel runs on the sync thread; a waitable task queued behind it
  // returns once it has run.
  engine()->HaveUploadTask();
  // A stalled request the engine gave up on and sent again before the
  // cancel counts as before it.
  const size_t before_cancel = downloads();
  ASSERT_TRUE(cloud_.clear_rules());

  // A change made by another client meanwhile, then a new start of the
  // engine: it fetches the new file, and the cancelled one stays where it
  // was (a download still pending would be taken up again by the start).
  const std::string later = random_bytes(3000, 22);
  ASSERT_TRUE(cloud_ctl_.put_file("/later.bin", later));
  stop_engine();
  ASSERT_NO_FATAL_FAILURE(start_engine());
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(test_kit::eventually(
      [&] { return read_controlled_file(root() / "later.bin") == later; },
      kTransferWaitMs))
      << event_dump() << "\n"
      << request_dump();

  EXPECT_FALSE(fs::exists(held));
  EXPECT_EQ(downloads(), before_cancel)
      << "the cancelled file was fetched again\n"
      << request_dump();
  // Nothing else of it is left in the folder (no partial data beside it).
  for (const fs::directory_entry& e : fs::directory_iterator(root())) {
    const std::string name = e.path().filename().string();
    EXPECT_EQ(name.find("held"), std::string::npos) << name;
  }
}

}  // namespace

}  // namespace engine
