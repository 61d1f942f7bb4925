// The first sync of 1,000 files of 4 KiB each way (downloads also 10,000):
// the engine (plexa.so
// through the real host, tools::plexa_host) signed in to the test cloud on
// loopback, timed from the start of the sync until the other side holds
// every file. Each run makes its own cloud, account and folder (under
// BENCH_DIR, else the temporary folder) and removes them.
//
// The timeline of the last run goes to stderr: the cloud's requests in
// half-second steps from the start of the sync, counted by path, each file
// content request's start and end, and when the other side held every
// file.
//
// Run from a Release tree (scripts/bench); ZEMBRA_BIN_DIR may name another
// install folder. A sync that does not finish within ten minutes is
// reported as an error, not as a figure.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/bench_engine.h"
#include "bench/bench_folder.h"
#include "tests/cloud_server/testing/test_cloud.h"
#include "tests/e2e/cloud_control.h"
#include "tools/plexa_host/plexa_host.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kFileBytes = 4096;
constexpr auto kBound = std::chrono::minutes(10);
// How often the other side is looked at: each look is a request to the
// cloud or a walk of the folder, so not much more often than this.
constexpr auto kLookEvery = std::chrono::milliseconds(50);

std::string file_path(int i) {
  return "/d" + std::to_string(i % 10) + "/f" + std::to_string(i) + ".bin";
}

size_t local_file_count(const fs::path& root) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    n += it->is_regular_file(ec);
  return n;
}

void first_sync(benchmark::State& state, bool upload) {
  const int file_total = static_cast<int>(state.range(0));
  const fs::path dir = make_run_folder("first_sync_");
  if (dir.empty())
    return state.SkipWithError("cannot make a temporary folder");
  const fs::path root = dir / "Zembra";
  fs::create_directories(root);

  cloud_testing::test_cloud cloud;
  e2e::cloud_control ctl(&cloud);
  if (!cloud.start() || !ctl.seed_account("bench", "bench-pw-1")) {
    fs::remove_all(dir);
    return state.SkipWithError("the test cloud did not start");
  }
  std::mt19937_64 random(1);
  std::string bytes(kFileBytes, '\0');
  std::vector<std::pair<std::string, std::string>> cloud_files;
  const auto seed_begin = std::chrono::steady_clock::now();
  for (int i = 0; i < file_total; ++i) {
    for (char& c : bytes)
      c = static_cast<char>(random());
    if (upload) {
      const fs::path p = root / file_path(i).substr(1);
      fs::create_directories(p.parent_path());
      std::ofstream(p, std::ios::binary).write(bytes.data(), bytes.size());
    } else {
      cloud_files.emplace_back(file_path(i), bytes);
    }
  }
  if (!upload && !ctl.put_files(cloud_files)) {
    fs::remove_all(dir);
    return state.SkipWithError("the cloud refused a file");
  }
  std::fprintf(stderr, "%d files seeded in %.2f s\n", file_total,
               std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                             seed_begin)
                   .count());

  auto host = std::make_unique<tools::plexa_host>(
      bench_host_options(cloud, dir / "host"));
  std::string error;
  if (!host->start(&error) || !host->sign_in("bench", "bench-pw-1", &error)) {
    host.reset();
    fs::remove_all(dir);
    return state.SkipWithError(error.c_str());
  }

  int64_t begin_ms = 0, done_ms = 0;
  for (auto _ : state) {
    begin_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    if (!host->start_sync(root, &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    const auto end = std::chrono::steady_clock::now() + kBound;
    bool done = false;
    while (!done && std::chrono::steady_clock::now() < end) {
      done = (upload ? ctl.file_count() : local_file_count(root)) >=
             static_cast<size_t>(file_total);
      if (!done)
        std::this_thread::sleep_for(kLookEvery);
    }
    if (!done)
      state.SkipWithError("the first sync did not finish within the bound");
    done_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
  }
  {
    const nlohmann::json log = nlohmann::json::parse(
        cloud.control("GET", "/ctl/log").body, nullptr, false);
    std::map<int64_t, std::map<std::string, int>> steps;
    std::string content;  // each content request: start-end, ms
    std::string before;   // every request before the first content one
    for (const auto& e : log.value("entries", nlohmann::json::array())) {
      const int64_t at = e.value("time_ms", int64_t{0}) - begin_ms;
      if (at < 0)
        continue;
      std::string path = e.value("target", "");
      path = path.substr(0, path.find('?'));
      ++steps[at / 500][path];
      if (path != "/rest/1.0/file" && content.empty())
        before += " " + path + "@" + std::to_string(at) + "-" +
                  std::to_string(e.value("ended_ms", begin_ms) - begin_ms);
      if (path == "/rest/1.0/file")
        content += " " + std::to_string(at) + "-" +
                   std::to_string(e.value("ended_ms", begin_ms) - begin_ms);
    }
    std::fprintf(stderr, "%s: requests by half second from the sync's start\n",
                 upload ? "upload" : "download");
    for (const auto& [step, paths] : steps) {
      std::fprintf(stderr, "  %5.1f s", step / 2.0);
      for (const auto& [path, n] : paths)
        std::fprintf(stderr, " %s %d", path.c_str(), n);
      std::fprintf(stderr, "\n");
    }
    std::fprintf(stderr, "  before the first content request (ms):%s\n",
                 before.c_str());
    std::fprintf(stderr, "  content requests (ms):%s\n", content.c_str());
    std::fprintf(stderr, "  every file at %.2f s (the sync started at %.3f s)\n",
                 (done_ms - begin_ms) / 1e3, begin_ms / 1e3);
  }
  state.counters["files"] = file_total;
  state.counters["files_per_s"] =
      benchmark::Counter(file_total, benchmark::Counter::kIsRate);
  host.reset();
  cloud.stop();
  fs::remove_all(dir);
}

void BM_FirstSyncUpload(benchmark::State& state) {
  first_sync(state, true);
}
void BM_FirstSyncDownload(benchmark::State& state) {
  first_sync(state, false);
}
BENCHMARK(BM_FirstSyncUpload)
    ->Arg(1000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstSyncDownload)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
