// The engine-wide upload limit held against the upload pipeline and the test
// cloud on loopback: the rate at which files reach the cloud beside the
// limit set. Each run uploads about 30 s worth of the limit (60 MiB at
// 2000 KiB/s): one file (15 blocks sent as chunks) or 60 files of 1 MiB
// (whole-file uploads), over TLS (/0) and over plain HTTP (/1).
//
// Counters: set_KiB_per_second, the limit; measured_KiB_per_second, the
// files' bytes over the seconds from queueing until every file is stored;
// ratio, the one over the other. The requests' own bytes (headers, the
// multipart framing, the asks by hash, file ids and commits) draw on the
// limit too, so the files alone come a little under it.
//
// Run from the bench folder of a Release build; it sets HOME and
// ZEMBRA_BIN_DIR itself when they are not given.
#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/asyn_io_frame/asyn_socket_device.h"
#include "engine/upload/upload_cloud_test_util.h"
#include "engine/web/web_transport.h"

namespace engine {
namespace upload_cloud {
namespace {

constexpr uint32_t kLimitKiB = 2000;

class bench_env : public UploadPipelineCloudTest {
 public:
  void TestBody() override {}
  void SetUp() override {
    UploadPipelineCloudTest::SetUp();
    if (::testing::Test::HasFatalFailure())
      return;
    walk_every_ = 5;
    // The engine-wide limit every request's upload meter chains to, as the
    // engine's assembly makes it at start.
    on_frame([&] {
      ISpeedLimit* limit = nullptr;
      if (SUCCEEDED(frame_client::client_frame()->CreateSpeedLimit(&limit)) &&
          limit) {
        limit->SetLimit(kLimitKiB * 1024);
        frame_client::set_process_upload_speed_limit(limit);
        limit->Release();
      }
    });
  }
  void TearDown() override {
    frame_client::set_process_upload_speed_limit(nullptr);
    UploadPipelineCloudTest::TearDown();
  }
  bool limited() const {
    return frame_client::process_upload_speed_limit() != nullptr;
  }

  // Writes and queues `files`, each of `size` bytes; returns the seconds
  // from queueing until all are stored, -1 when they were not.
  double upload(const std::string& prefix,
                size_t files,
                size_t size,
                uint32_t seed) {
    queued_.clear();
    for (size_t i = 0; i < files; ++i) {
      const std::string name = prefix + std::to_string(i) + ".bin";
      hashed_file(name, random_bytes(size, static_cast<uint32_t>(i + seed)));
      std::u16string path(u"/");
      path += platform::utf8_to_utf16(name);
      queued_.push_back(server_path(path));
    }
    const auto begun = std::chrono::steady_clock::now();
    queue(queued_);
    const bool ok =
        run_until_all_in(upload_file_record::UP_STORED, 7, 10 * 60 * 1000);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begun)
            .count();
    on_sync([&] {
      for (const server_path& p : queued_)
        d_->remove_path(p, false);
    });
    return ok ? seconds : -1;
  }
};

bench_env* g_env = nullptr;

void set_plain_http(bool plain) {
  ISetting* s = dll_factory::BaseComFactory::GetInstance()->GetSetting();
  setting_view::set_int64(s, setting_name::kPlexa, kAllowPlainHttpKey,
                          plain ? 1 : 0);
}

void run(benchmark::State& state, size_t files, size_t size, uint32_t seed) {
  const bool plain = state.range(0) == 1;
  set_plain_http(plain);
  if (!g_env->limited()) {
    state.SkipWithError("no upload limit could be made");
    return;
  }
  double seconds = 0;
  for (auto _ : state) {
    // Content of its own for each case: the cloud finds what it holds by
    // hash and would take none of it.
    seconds = g_env->upload(std::string("limit_") +
                                std::to_string(files) + (plain ? "p" : "t") +
                                std::to_string(state.iterations()) + "_",
                            files, size, seed + (plain ? 500000 : 0));
    if (seconds < 0) {
      state.SkipWithError("not every file was stored");
      return;
    }
    state.SetIterationTime(seconds);
  }
  const double measured = files * size / 1024.0 / seconds;
  state.counters["set_KiB_per_second"] = kLimitKiB;
  state.counters["measured_KiB_per_second"] = measured;
  state.counters["ratio"] = measured / kLimitKiB;
  state.counters["seconds"] = seconds;
}

constexpr size_t kMiB = 1024 * 1024;

void BM_UploadLimitOneFile(benchmark::State& state) {
  run(state, 1, 60 * kMiB, 7000);
}
BENCHMARK(BM_UploadLimitOneFile)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

void BM_UploadLimitManyFiles(benchmark::State& state) {
  run(state, 60, kMiB, 8000);
}
BENCHMARK(BM_UploadLimitManyFiles)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// The benchmarks run inside one test, so that the fixtures find a running
// test (their folder is named after it).
TEST(UploadLimitBench, Run) {
  bench_env env;
  env.SetUp();
  if (::testing::Test::HasFatalFailure())
    return;
  g_env = &env;
  benchmark::RunSpecifiedBenchmarks();
  g_env = nullptr;
  env.TearDown();
}

}  // namespace
}  // namespace upload_cloud
}  // namespace engine

int main(int argc, char** argv) {
  if (!std::getenv("ZEMBRA_BIN_DIR"))
    setenv("ZEMBRA_BIN_DIR", ZEMBRA_BIN_DIR_DEFAULT, 1);
  const std::string home =
      std::filesystem::temp_directory_path() / "upload_limit_bench";
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  std::filesystem::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  benchmark::Initialize(&argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  std::filesystem::remove_all(home, ec);
  return rc;
}
