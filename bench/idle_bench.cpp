// What the engine costs once a folder is up to date: the CPU it uses while
// nothing happens, how often its threads wake, and the memory it holds. The
// engine (plexa.so through the real host, tools::plexa_host) signs in to the
// test cloud on loopback and syncs a generated tree of small files (seeded:
// files of 1-8 KiB, nine to a folder, folders a hundred to a parent).
//
//   --files=N          the size of the tree (default 10000)
//   --idle-seconds=S   how long each idle window lasts (default 60)
//   --uninstalled      no install record (see below)
//
// The engine runs as an installed client does: XDG_CONFIG_HOME points to a
// folder of the benchmark's that holds the install record with a version.
// Without one (--uninstalled) the status report looks the version up again
// on each of its runs, four times a second, as the engine does wherever no
// version is found.
//
//   IdleAfterFirstSync  the first sync up to "up to date" with every file in
//                       the cloud, then an idle window.
//   IdleAfterRestart    the same engine stopped, the freed memory of this
//                       process given back (release_free_memory), the
//                       engine started again on the synced folder up to
//                       "up to date", then an idle window.
//
// Each reports "idle_core_pct" (CPU of this process during the window, in
// per cent of one core; the test cloud runs in a process of its own),
// "wakes_per_s" (context switches of every thread of the process but the
// benchmark's own, per second of the window), "rss_mib" and
// "rss_kib_per_file" (resident memory at the start of the window),
// "rss_end_mib" (the same at its end) and
// "heap_in_use_mib" (what the allocator has handed out and not got back
// then; the rest of the heap's share of the resident memory is freed memory
// the allocator keeps). The threads that woke during a window are listed on
// stderr, by name, with their wakes and CPU.
#include <benchmark/benchmark.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_engine.h"
#include "bench/bench_folder.h"
#include "bench/bench_heap.h"
#include "bench/bench_process.h"
#include "engine/database/engine_constants.h"
#include "platform/registry/registry.h"
#include "tests/cloud_server/testing/test_cloud.h"
#include "tests/e2e/cloud_control.h"
#include "tools/plexa_host/plexa_host.h"

namespace {

namespace fs = std::filesystem;

size_t g_files = 10000;
int g_idle_seconds = 60;
bool g_installed = true;
constexpr int kBoundMs = 30 * 60 * 1000;
// Time for the last answers and reports after "up to date" before a window.
constexpr auto kSettle = std::chrono::seconds(10);

const fs::path& data_dir() {
  static const bench_folder folder("zembra_idle_bench_" +
                                   std::to_string(getpid()));
  return folder.path();
}

// One account of a fresh test cloud and an engine signed in to it.
struct sync_run : bench_engine_run {
  fs::path folder;

  // Starts the sync and waits until the engine says "up to date" with every
  // file of the tree in the cloud.
  bool sync_up_to_date() {
    const auto up_to_date = [](const std::string& line) {
      return line.rfind("OnSyncStatusChanged(0, 0, ", 0) == 0;
    };
    size_t mark = host->events().count();
    if (!host->start_sync(folder, &error))
      return false;
    for (;;) {
      if (host->events().wait_for_line(up_to_date, mark, kBoundMs).empty()) {
        error = "no \"up to date\" within the bound";
        return false;
      }
      if (ctl.file_count() >= g_files)
        return true;
      mark = host->events().count();
    }
  }
};

// Lets the engine settle, then measures one idle window.
void measure_idle(benchmark::State& state) {
  std::this_thread::sleep_for(kSettle);
  const long self = syscall(SYS_gettid);
  const long rss = rss_kib();
  const double heap_in_use = static_cast<double>(bench_heap_bytes());
  const auto before = sample_threads();
  const double cpu = process_cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  std::fprintf(stderr, "idle window of %d s (pid %d)\n", g_idle_seconds,
               static_cast<int>(getpid()));
  std::this_thread::sleep_for(std::chrono::seconds(g_idle_seconds));
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  const double used = process_cpu_seconds() - cpu;
  const long rss_end = rss_kib();
  const auto after = sample_threads();
  const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
  long wakes = 0;
  for (const auto& [tid, s] : after) {
    if (tid == self)
      continue;
    const auto it = before.find(tid);
    const long w = s.wakes - (it == before.end() ? 0 : it->second.wakes);
    const long t = s.ticks - (it == before.end() ? 0 : it->second.ticks);
    wakes += w;
    if (w > 0)
      std::fprintf(stderr, "  %-16s tid %ld: %.2f wakes/s, %.3f CPU s\n",
                   s.name.c_str(), tid, w / wall, t / hz);
  }
  state.SetIterationTime(wall);
  state.counters["files"] = static_cast<double>(g_files);
  state.counters["idle_core_pct"] = used * 100.0 / wall;
  state.counters["wakes_per_s"] = wakes / wall;
  state.counters["rss_mib"] = rss / 1024.0;
  state.counters["rss_kib_per_file"] = static_cast<double>(rss) / g_files;
  state.counters["rss_end_mib"] = rss_end / 1024.0;
  state.counters["heap_in_use_mib"] = heap_in_use / (1024.0 * 1024.0);
}

std::unique_ptr<sync_run> g_run;

void IdleAfterFirstSync(benchmark::State& state) {
  g_run.reset();
  g_run = std::make_unique<sync_run>();
  sync_run& run = *g_run;
  const fs::path dir = data_dir() / "sync";
  fs::remove_all(dir);
  make_small_tree(dir / "Zembra", g_files);
  run.home = dir / "host";
  run.folder = dir / "Zembra";
  if (!run.start_cloud())
    return state.SkipWithError(run.error.c_str());
  if (!run.start_engine() || !run.sync_up_to_date())
    return state.SkipWithError(run.error.c_str());
  for (auto _ : state)
    measure_idle(state);
}

void IdleAfterRestart(benchmark::State& state) {
  if (!g_run || !g_run->host)
    return state.SkipWithError("no synced folder: IdleAfterFirstSync did not run");
  sync_run& run = *g_run;
  run.host.reset();
  platform::release_free_memory();
  if (!run.start_engine() || !run.sync_up_to_date())
    return state.SkipWithError(run.error.c_str());
  for (auto _ : state)
    measure_idle(state);
  g_run.reset();
}

}  // namespace

// --files=N, --idle-seconds=S and --uninstalled are taken out before the
// benchmark library reads the rest of the command line.
int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--files=", 8) == 0) {
      g_files = std::strtoull(argv[i] + 8, nullptr, 10);
      continue;
    }
    if (std::strcmp(argv[i], "--uninstalled") == 0) {
      g_installed = false;
      continue;
    }
    if (std::strncmp(argv[i], "--idle-seconds=", 15) == 0) {
      g_idle_seconds = std::atoi(argv[i] + 15);
      continue;
    }
    args.push_back(argv[i]);
  }
  if (g_files == 0)
    g_files = 10000;
  if (g_idle_seconds <= 0)
    g_idle_seconds = 60;
  if (g_installed) {
    const fs::path config = data_dir() / "config";
    fs::create_directories(config);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    if (!platform::registry_set_string(platform::registry_hive::local_machine,
                                       engine::channel_registry_key, "Version",
                                       "1.0.0.1")) {
      std::fprintf(stderr, "the install record could not be written\n");
      return 1;
    }
  }
  int count = static_cast<int>(args.size());
  for (auto* b :
       {benchmark::RegisterBenchmark("IdleAfterFirstSync", IdleAfterFirstSync),
        benchmark::RegisterBenchmark("IdleAfterRestart", IdleAfterRestart)})
    b->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data()))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  // The engine stops before its folders go.
  g_run.reset();
  benchmark::Shutdown();
  return 0;
}
