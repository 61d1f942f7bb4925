// Local changes while the engine runs: the folder watcher's pace, cost and
// memory. The engine (plexa.so through the real host, tools::plexa_host)
// syncs the scale benchmark's seeded tree (files of 1-8 KiB, nine to a
// folder, a hundred folders to a parent) with the test cloud on loopback,
// then:
//
//   FirstSync          the first sync up to "up to date" with every file in
//                      the cloud (the ground of the rest; files_per_s).
//   IdleWithAndWithoutWatcher
//                      the engine restarted on the synced folder with the
//                      watcher off ("plexa"/"folder_watch" 0) and on, in
//                      turn (--idle-pairs pairs), each up to "up to date",
//                      10 s to settle, then an idle window: "off_core_pct"
//                      and "on_core_pct" (CPU of this process over the
//                      window in per cent of one core, means), their ratio
//                      "on_off_ratio", "off_wakes_per_s", "on_wakes_per_s",
//                      "watches" (the inotify watches the process holds,
//                      read from /proc/self/fdinfo) and "watcher_heap_mib"
//                      (the heap in use with the watcher on less off, mean;
//                      the kernel keeps about 1 KiB more per watch).
//   EditToCloud        with the watcher on, --edits files of the tree each
//                      written anew, one every --edit-gap-ms: for each, the
//                      time from the end of its write to the engine's
//                      report that the cloud holds it (its commit done,
//                      OnFileUploadCompleted): "median_ms", "p99_ms",
//                      "mean_ms", "max_ms".
//   CreateWhileRunning --new-files files (the same generator, in new
//                      folders) written at once while the engine runs:
//                      "files_per_s" from the first write until the cloud
//                      holds them all and the engine says "up to date".
//
//   --files=N          the size of the tree (default 10000)
//   --idle-seconds=S   each idle window (default 30)
//   --idle-pairs=P     off/on windows (default 2)
//   --edits=E          (default 1000)   --edit-gap-ms=G  (default 200)
//   --new-files=F      (default 10000)
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/bench_engine.h"
#include "bench/bench_folder.h"
#include "bench/bench_heap.h"
#include "bench/bench_process.h"
#include "engine/database/engine_constants.h"
#include "platform/registry/registry.h"
#include "tests/e2e/cloud_control.h"
#include "tools/plexa_host/plexa_host.h"

namespace {

namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;

size_t g_files = 10000;
int g_idle_seconds = 30;
int g_idle_pairs = 2;
size_t g_edits = 1000;
int g_edit_gap_ms = 200;
size_t g_new_files = 10000;
constexpr int kBoundMs = 30 * 60 * 1000;
constexpr auto kSettle = std::chrono::seconds(10);

const fs::path& data_dir() {
  static const bench_folder folder("zembra_watch_bench_" +
                                   std::to_string(getpid()));
  return folder.path();
}

// The inotify watches this process holds.
size_t watch_count() {
  size_t n = 0;
  DIR* dir = opendir("/proc/self/fdinfo");
  if (!dir)
    return 0;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.')
      continue;
    std::ifstream info(std::string("/proc/self/fdinfo/") + e->d_name);
    std::string line;
    while (std::getline(info, line))
      n += line.rfind("inotify wd:", 0) == 0;
  }
  closedir(dir);
  return n;
}

double heap_in_use_mib() {
  return static_cast<double>(bench_heap_bytes()) / (1024.0 * 1024.0);
}

struct watch_run : bench_engine_run {
  fs::path folder;
  size_t expected_files = 0;
  std::mutex lock;
  // The engine's upload reports: the line and when it came.
  std::vector<std::pair<std::string, steady::time_point>> uploaded;

  bool start_watching(bool watch) {
    host.reset();
    platform::release_free_memory();
    tools::plexa_host::options o = bench_host_options(cloud, home);
    o.plexa_settings = {{"folder_watch", watch ? "1" : "0"}};
    host = std::make_unique<tools::plexa_host>(o);
    host->events().on_line = [this](const std::string& line) {
      if (line.rfind("OnFileUploadCompleted(", 0) != 0)
        return;
      std::lock_guard<std::mutex> hold(lock);
      uploaded.emplace_back(line, steady::now());
    };
    return host->start(&error) && host->sign_in(kUser, kPassword, &error);
  }
  // Starts the sync and waits for "up to date" with every file in the
  // cloud.
  bool sync_up_to_date() {
    if (!host->start_sync(folder, &error))
      return false;
    return up_to_date_from(0);
  }
  bool up_to_date_from(size_t mark) {
    const auto idle = [](const std::string& line) {
      return line.rfind("OnSyncStatusChanged(0, 0, ", 0) == 0;
    };
    for (;;) {
      if (host->events().wait_for_line(idle, mark, kBoundMs).empty()) {
        error = "no \"up to date\" within the bound";
        return false;
      }
      if (ctl.file_count() >= expected_files)
        return true;
      mark = host->events().count();
    }
  }
};

std::unique_ptr<watch_run> g_run;

struct idle_figures {
  double core_pct = 0;
  double wakes_per_s = 0;
  double heap_mib = 0;
  size_t watches = 0;
};

idle_figures idle_window() {
  std::this_thread::sleep_for(kSettle);
  const long self = syscall(SYS_gettid);
  idle_figures f;
  f.heap_mib = heap_in_use_mib();
  f.watches = watch_count();
  const auto before = sample_threads();
  const double cpu = process_cpu_seconds();
  const auto start = steady::now();
  std::this_thread::sleep_for(std::chrono::seconds(g_idle_seconds));
  const double wall =
      std::chrono::duration<double>(steady::now() - start).count();
  f.core_pct = (process_cpu_seconds() - cpu) * 100.0 / wall;
  long wakes = 0;
  for (const auto& [tid, s] : sample_threads()) {
    if (tid == self)
      continue;
    const auto it = before.find(tid);
    wakes += s.wakes - (it == before.end() ? 0 : it->second.wakes);
  }
  f.wakes_per_s = wakes / wall;
  return f;
}

void FirstSync(benchmark::State& state) {
  g_run = std::make_unique<watch_run>();
  watch_run& run = *g_run;
  const fs::path dir = data_dir() / "sync";
  fs::remove_all(dir);
  make_small_tree(dir / "Zembra", g_files);
  run.home = dir / "host";
  run.folder = dir / "Zembra";
  run.expected_files = g_files;
  if (!run.start_cloud())
    return state.SkipWithError(run.error.c_str());
  for (auto _ : state) {
    const auto start = steady::now();
    if (!run.start_watching(true) || !run.sync_up_to_date())
      return state.SkipWithError(run.error.c_str());
    const double s = std::chrono::duration<double>(steady::now() - start)
                         .count();
    state.SetIterationTime(s);
    state.counters["files_per_s"] = g_files / s;
  }
}

void IdleWithAndWithoutWatcher(benchmark::State& state) {
  if (!g_run || !g_run->host)
    return state.SkipWithError("FirstSync did not run");
  watch_run& run = *g_run;
  for (auto _ : state) {
    idle_figures off, on;
    double heap_diff = 0;
    double wall = 0;
    for (int pair = 0; pair < g_idle_pairs; ++pair) {
      idle_figures f[2];
      for (int watch = 0; watch < 2; ++watch) {
        const auto start = steady::now();
        if (!run.start_watching(watch == 1) || !run.sync_up_to_date())
          return state.SkipWithError(run.error.c_str());
        f[watch] = idle_window();
        wall += std::chrono::duration<double>(steady::now() - start).count();
        std::fprintf(stderr,
                     "  watcher %s: %.3f %% of a core, %.1f wakes/s, heap %.1f "
                     "MiB, %zu watches\n",
                     watch ? "on " : "off", f[watch].core_pct,
                     f[watch].wakes_per_s, f[watch].heap_mib,
                     f[watch].watches);
      }
      off.core_pct += f[0].core_pct / g_idle_pairs;
      off.wakes_per_s += f[0].wakes_per_s / g_idle_pairs;
      on.core_pct += f[1].core_pct / g_idle_pairs;
      on.wakes_per_s += f[1].wakes_per_s / g_idle_pairs;
      on.watches = f[1].watches;
      heap_diff += (f[1].heap_mib - f[0].heap_mib) / g_idle_pairs;
    }
    state.SetIterationTime(wall);
    state.counters["files"] = static_cast<double>(g_files);
    state.counters["off_core_pct"] = off.core_pct;
    state.counters["on_core_pct"] = on.core_pct;
    state.counters["on_off_ratio"] =
        off.core_pct > 0 ? on.core_pct / off.core_pct : 0;
    state.counters["off_wakes_per_s"] = off.wakes_per_s;
    state.counters["on_wakes_per_s"] = on.wakes_per_s;
    state.counters["watches"] = static_cast<double>(on.watches);
    state.counters["watcher_heap_mib"] = heap_diff;
  }
}

void EditToCloud(benchmark::State& state) {
  if (!g_run || !g_run->host)
    return state.SkipWithError("FirstSync did not run");
  watch_run& run = *g_run;
  // The last run of the idle pairs left the watcher on; otherwise start it.
  if (watch_count() == 0 &&
      (!run.start_watching(true) || !run.sync_up_to_date()))
    return state.SkipWithError(run.error.c_str());
  for (auto _ : state) {
    std::mt19937_64 random(42);
    std::vector<size_t> picks(g_files);
    for (size_t i = 0; i < g_files; ++i)
      picks[i] = i;
    std::shuffle(picks.begin(), picks.end(), random);
    const size_t edits = std::min(g_edits, g_files);
    {
      std::lock_guard<std::mutex> hold(run.lock);
      run.uploaded.clear();
    }
    struct edit {
      std::string name;
      steady::time_point written;
    };
    std::vector<edit> done;
    std::string bytes;
    const auto start = steady::now();
    for (size_t k = 0; k < edits; ++k) {
      const size_t i = picks[k];
      const size_t in_folder = i / 9;
      const fs::path file = run.folder /
                            ("p" + std::to_string(in_folder / 100)) /
                            ("d" + std::to_string(in_folder)) /
                            ("f" + std::to_string(i) + ".bin");
      bytes.resize(1024 + random() % (7 * 1024 + 1));
      for (char& c : bytes)
        c = static_cast<char>(random());
      std::ofstream(file, std::ios::binary | std::ios::trunc)
          .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      done.push_back({"/f" + std::to_string(i) + ".bin", steady::now()});
      std::this_thread::sleep_until(start + std::chrono::milliseconds(
                                                (k + 1) * g_edit_gap_ms));
    }
    // Every edit's report, bounded.
    std::vector<double> ms;
    const auto bound = steady::now() + std::chrono::milliseconds(kBoundMs);
    for (const edit& e : done) {
      for (;;) {
        bool found = false;
        {
          std::lock_guard<std::mutex> hold(run.lock);
          for (const auto& [line, at] : run.uploaded) {
            const size_t p = line.find(e.name);
            if (at >= e.written && p != std::string::npos &&
                (line[p + e.name.size()] == ',' ||
                 line[p + e.name.size()] == ']')) {
              ms.push_back(
                  std::chrono::duration<double, std::milli>(at - e.written)
                      .count());
              found = true;
              break;
            }
          }
        }
        if (found)
          break;
        if (steady::now() > bound)
          return state.SkipWithError("an edit never reached the cloud");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double v : ms)
      sum += v;
    state.SetIterationTime(
        std::chrono::duration<double>(steady::now() - start).count());
    state.counters["edits"] = static_cast<double>(ms.size());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] =
        ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    state.counters["mean_ms"] = sum / static_cast<double>(ms.size());
    state.counters["max_ms"] = ms.back();
  }
}

void CreateWhileRunning(benchmark::State& state) {
  if (!g_run || !g_run->host)
    return state.SkipWithError("FirstSync did not run");
  watch_run& run = *g_run;
  for (auto _ : state) {
    run.expected_files = g_files + g_new_files;
    const size_t mark = run.host->events().count();
    const auto start = steady::now();
    make_small_tree(run.folder / "new", g_new_files);
    const double written =
        std::chrono::duration<double>(steady::now() - start).count();
    if (!run.up_to_date_from(mark))
      return state.SkipWithError(run.error.c_str());
    const double s =
        std::chrono::duration<double>(steady::now() - start).count();
    state.SetIterationTime(s);
    state.counters["files"] = static_cast<double>(g_new_files);
    state.counters["files_per_s"] = g_new_files / s;
    state.counters["written_s"] = written;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    const auto number = [&](const char* name, auto* out) {
      const size_t n = std::strlen(name);
      if (std::strncmp(argv[i], name, n) != 0)
        return false;
      *out = static_cast<std::remove_pointer_t<decltype(out)>>(
          std::strtoull(argv[i] + n, nullptr, 10));
      return true;
    };
    if (number("--files=", &g_files) ||
        number("--idle-seconds=", &g_idle_seconds) ||
        number("--idle-pairs=", &g_idle_pairs) ||
        number("--edits=", &g_edits) ||
        number("--edit-gap-ms=", &g_edit_gap_ms) ||
        number("--new-files=", &g_new_files))
      continue;
    args.push_back(argv[i]);
  }
  if (g_files == 0 || g_idle_seconds <= 0 || g_idle_pairs <= 0 ||
      g_edits == 0 || g_edit_gap_ms < 0 || g_new_files == 0) {
    std::fprintf(stderr, "every figure must be above 0\n");
    return 2;
  }
  // As an installed client: the version is looked up once (docs/scale.md).
  const fs::path config = data_dir() / "config";
  fs::create_directories(config);
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  if (!platform::registry_set_string(platform::registry_hive::local_machine,
                                     engine::channel_registry_key, "Version",
                                     "1.0.0.1")) {
    std::fprintf(stderr, "the install record could not be written\n");
    return 1;
  }
  int count = static_cast<int>(args.size());
  for (auto* b :
       {benchmark::RegisterBenchmark("FirstSync", FirstSync),
        benchmark::RegisterBenchmark("IdleWithAndWithoutWatcher",
                                     IdleWithAndWithoutWatcher),
        benchmark::RegisterBenchmark("EditToCloud", EditToCloud),
        benchmark::RegisterBenchmark("CreateWhileRunning", CreateWhileRunning)})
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
