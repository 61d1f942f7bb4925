// The first sync and the restart of a large folder of small files: the
// engine (plexa.so through the real host, tools::plexa_host) signed in to the
// test cloud on loopback, on a generated tree (seeded: files of 1-8 KiB,
// nine to a folder, folders a hundred to a parent).
//
//   --files=N   the size of the tree (default 10000; 30000 and 100000 are
//               the other sizes docs/scale.md records)
//
// Each benchmark reports files per second ("files_per_s") and the CPU
// seconds of this process (the engine, the host and the benchmark's own
// waits; the test cloud runs in a process of its own) per 1,000 files
// ("cpu_s_per_1k"), of the engine's sync thread alone
// ("sync_thread_cpu_s_per_1k", where it ran), and "peak_rss_kib_per_file"
// where the engine ran (the
// phase's peak resident memory above what was resident at its start, the
// benchmark's own reading of the cloud's listing left out):
//
//   Find         `find -printf '%s %T@\n'` over the tree (its CPU is the
//                child's).
//   HashLoop     a plain loop opening and reading each file and running the
//                engine's digest passes on it, on one thread.
//   WalkAndSha1  a plain walk of the tree (std::filesystem) reading every
//                file and digesting it with SHA-1, on one thread: the
//                peer-free reference of ScanAndHash.
//   ScanAndHash  the first sync with every storage request refused, from its
//                start until every file is hashed and waits for its upload;
//                "walk_ratio" is its rate over WalkAndSha1's when that ran
//                before it.
//   RequestLoop  the requests of a first sync sent by the benchmark itself,
//                one after another, against a fresh test cloud: curl (one
//                process, one kept TLS connection to the same listener)
//                posting the tree's files as multipart batches of 50, then
//                the commits of the sync protocol, 1,000 items each
//                (folders first). What the cloud allows one request at a
//                time: the baseline of FirstSync.
//   FirstSync    the first sync from its start until the cloud holds every
//                file and the engine says "up to date"; "loop_ratio" is its
//                rate over RequestLoop's when that ran before it.
//   Restart      the engine of FirstSync stopped and started again on the
//                synced folder, from the start of the sync until "up to
//                date"; "content_requests" counts the requests that moved
//                content meanwhile (none is the expected figure), and
//                "sync_requests" those of the sync protocol (sign-in, the
//                tree's update pages, pings).
//   RestartTurn/<round>/<build>
//                with ZEMBRA_RESTART_BIN_DIRS (install folders joined by
//                ":") and --restart-rounds=R (default 1): after Restart, R
//                rounds of one more restart with each folder's modules in
//                turn, on the same synced folder and cloud, measured as
//                Restart is (without its idle span). Builds compared by
//                turns after one first sync; each restart after the first
//                finds the cloud's tree listed by the one before.
//
// RequestLoop, FirstSync and Restart print their timeline on stderr: the
// cloud's requests by second from the start, and per kind their count, span
// and gaps (the loop's beside the engine's: the client's part of a batch and
// the cloud's handling of it, each side's own).
//
// After FirstSync and Restart reach "up to date", 20 s of idling give
// "idle_core_pct" (this process's CPU over the span, as a share of one
// core) and "idle_rss_kib_per_file" (its resident memory then), outside the
// timed phase.
//
// Run from a Release tree (scripts/bench); ZEMBRA_BIN_DIR may name another
// install folder; BENCH_DIR the folder that holds the trees. A phase that
// does not finish within its bound is reported as an error, not as a figure.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include "bench/bench_engine.h"
#include "bench/bench_folder.h"
#include "bench/bench_heap.h"
#include "bench/digest_passes.h"
#include "tests/cloud_server/testing/json_fields.h"
#include "tests/cloud_server/testing/raw_client.h"
#include "tests/cloud_server/testing/test_cloud.h"
#include "tests/e2e/cloud_control.h"
#include "tools/plexa_host/plexa_host.h"

namespace {

namespace fs = std::filesystem;

size_t g_files = 10000;
// The install folders RestartTurn alternates, and how many rounds of them.
std::vector<std::string> g_turn_bin_dirs;
size_t g_turn_rounds = 1;
// The restarts still to run on the synced folder: the last one ends it.
size_t g_restarts_left = 0;
constexpr int kFilesPerFolder = 9;
constexpr int kFoldersPerParent = 100;
constexpr auto kBound = std::chrono::minutes(30);
constexpr auto kIdleSpan = std::chrono::seconds(20);
// The span after ScanAndHash's phase over which the sync thread's CPU is
// counted again ("sync_thread_cpu_s_per_1k_with_tail").
constexpr auto kScanTail = std::chrono::seconds(5);
// The storage service's routes that carry file content either way.
constexpr const char* kContentRoutes[] = {
    "/rest/1.2/file/head", "/rest/1.0/file", "/rest/1.1/file/chunk",
    "/rest/2.2/file",      "/dl/",           "/gcid2",
    "/blocklist"};

const fs::path& data_dir() {
  static const bench_folder folder("zembra_scale_bench");
  return folder.path();
}

std::string file_path(size_t i) {
  const size_t folder = i / kFilesPerFolder;
  return "/p" + std::to_string(folder / kFoldersPerParent) + "/d" +
         std::to_string(folder) + "/f" + std::to_string(i) + ".bin";
}

// The tree of `files` files under `root`, the same for every run.
void make_tree(const fs::path& root, size_t files) {
  std::mt19937_64 random(files);
  std::string bytes;
  for (size_t i = 0; i < files; ++i) {
    bytes.resize(1024 + random() % (7 * 1024 + 1));
    for (char& c : bytes)
      c = static_cast<char>(random());
    const fs::path p = root / file_path(i).substr(1);
    if (i % kFilesPerFolder == 0)
      fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(bytes.data(), bytes.size());
  }
}

double cpu_seconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of each of this process's threads named `name`, by thread id
// (/proc/self/task/*/stat: utime and stime, in clock ticks).
std::map<long, double> thread_cpu_seconds(const std::string& name) {
  std::map<long, double> out;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string task_name;
    std::getline(comm, task_name);
    if (task_name != name)
      continue;
    std::ifstream stat_file(task.path() / "stat");
    std::string stat;
    std::getline(stat_file, stat);
    // The fields after the name in parentheses: state is the 3rd field,
    // utime the 14th and stime the 15th.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
      continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14)
        utime = std::stod(field);
      if (i == 15)
        stime = std::stod(field);
    }
    out[std::stol(task.path().filename().string())] = (utime + stime) / tick;
  }
  return out;
}

// The peak resident memory since the last reset_peak_rss() (VmHWM).
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0)
      return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// Starts the peak again from the memory resident now, so that a phase's
// figure is its own and not the peak of a phase before it.
void reset_peak_rss() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// What the allocator has handed out and not got back, mapped blocks
// included: the heap in use, without what it keeps for later.
long heap_in_use_kib() {
  return static_cast<long>(bench_heap_bytes() / 1024);
}

// The peak memory of one phase above what was there at its start: the
// resident memory (VmHWM, started again with the phase) and the heap in use
// (sampled by a thread of its own, so a short peak between two samples may
// be missed). Paused while the benchmark itself reads the cloud's listing:
// the JSON parsed then is not the engine's memory.
//
// The C library's figure (mallinfo2) walks every free chunk of every arena,
// each under its lock: with a heap of 100,000 files' records one call costs
// milliseconds, and sampled every 20 ms it took most of a core and held the
// engine's allocations up (the phase's CPU and time figures measured the
// sampler). The pause after a sample is kSamplerShare times what the sample
// took (at least 20 ms), so the sampler costs at most 1/kSamplerShare of a
// core.
//
// The host's record of the engine's events (every line it heard, kept for
// the waits; two icon events per file of a first sync) is the host
// program's memory, not the engine's: with `host_log` given, the phase's
// peak of the heap less that record is reported beside the whole heap's.
class memory_peak {
 public:
  static constexpr int kSamplerShare = 50;

  explicit memory_peak(const tools::host_event_sink* host_log = nullptr)
      : host_log_(host_log),
        rss_start_((reset_peak_rss(), peak_rss_kib())),
        rss_peak_(rss_start_),
        heap_start_(heap_in_use_kib()),
        heap_peak_(heap_start_),
        less_log_start_(heap_start_ - host_log_kib()),
        less_log_peak_(less_log_start_),
        sampler_([this] {
          std::unique_lock<std::mutex> hold(wake_lock_);
          while (!stop_.load()) {
            // Paused, it does not wake at all: the idle span after a phase
            // measures the engine, not the sampler's timer.
            if (paused_.load()) {
              wake_.wait(hold, [this] { return stop_.load() || !paused_.load(); });
              continue;
            }
            hold.unlock();
            const auto start = std::chrono::steady_clock::now();
            sample();
            const auto took = std::chrono::steady_clock::now() - start;
            hold.lock();
            wake_.wait_for(hold,
                           std::max<std::chrono::steady_clock::duration>(
                               std::chrono::milliseconds(20),
                               took * kSamplerShare),
                           [this] { return stop_.load(); });
          }
        }) {}
  ~memory_peak() { stop(); }
  // Ends the sampling: after it (and after report(), which calls it) the
  // host's record is not read any more.
  void stop() {
    {
      std::lock_guard<std::mutex> hold(wake_lock_);
      stop_ = true;
    }
    wake_.notify_all();
    if (sampler_.joinable())
      sampler_.join();
  }
  void pause() {
    sample();
    std::lock_guard<std::mutex> hold(wake_lock_);
    paused_ = true;
  }
  void resume() {
    reset_peak_rss();
    {
      std::lock_guard<std::mutex> hold(wake_lock_);
      paused_ = false;
    }
    wake_.notify_all();
  }
  void report(benchmark::State& state, size_t files) {
    stop();
    sample();
    state.counters["peak_rss_kib_per_file"] =
        static_cast<double>(rss_peak_ - rss_start_) / files;
    state.counters["peak_heap_kib_per_file"] =
        static_cast<double>(heap_peak_.load() - heap_start_) / files;
    if (host_log_)
      state.counters["peak_heap_less_host_log_kib_per_file"] =
          static_cast<double>(less_log_peak_.load() - less_log_start_) /
          files;
  }

 private:
  long host_log_kib() const {
    return host_log_ ? static_cast<long>(host_log_->kept_bytes() / 1024) : 0;
  }
  static void raise(std::atomic<long>* peak, long value) {
    long seen = peak->load();
    while (value > seen && !peak->compare_exchange_weak(seen, value)) {
    }
  }
  void sample() {
    if (paused_.load())
      return;
    const long heap = heap_in_use_kib();
    raise(&heap_peak_, heap);
    if (host_log_)
      raise(&less_log_peak_, heap - host_log_kib());
    std::lock_guard<std::mutex> hold(rss_lock_);
    rss_peak_ = std::max(rss_peak_, peak_rss_kib());
  }

  const tools::host_event_sink* const host_log_;
  const long rss_start_;
  std::mutex rss_lock_;
  long rss_peak_;
  const long heap_start_;
  std::atomic<long> heap_peak_;
  const long less_log_start_;
  std::atomic<long> less_log_peak_;
  std::atomic<bool> paused_{false};
  std::atomic<bool> stop_{false};
  std::mutex wake_lock_;
  std::condition_variable wake_;
  std::thread sampler_;
};

long current_rss_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// What the engine holds and burns once it says "up to date" and nothing
// happens: the resident memory per file and the share of one core over
// kIdleSpan (the engine's timers and pings only).
void report_idle(benchmark::State& state, size_t files) {
  const double cpu = cpu_seconds(RUSAGE_SELF);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(kIdleSpan);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  state.counters["idle_core_pct"] =
      100.0 * (cpu_seconds(RUSAGE_SELF) - cpu) / wall;
  state.counters["idle_rss_kib_per_file"] =
      static_cast<double>(current_rss_kib()) / files;
}

// Wall and CPU time of one phase, reported as the benchmark's figures.
class phase {
 public:
  explicit phase(int who = RUSAGE_SELF)
      : who_(who),
        start_(std::chrono::steady_clock::now()),
        cpu_(cpu_seconds(who)),
        sync_cpu_(thread_cpu_seconds("sync_thread")) {}
  // Ends the phase now; report() gives the figures up to the last stop()
  // (up to the report itself when there was none).
  void stop() {
    end_ = std::chrono::steady_clock::now();
    end_cpu_ = cpu_seconds(who_);
    end_sync_cpu_ = thread_cpu_seconds("sync_thread");
    stopped_ = true;
  }
  // CPU seconds of the benchmark's own checks within the phase, left out
  // of its CPU figure.
  void exclude_cpu(double seconds) { excluded_cpu_ += seconds; }
  void report(benchmark::State& state, size_t files) const {
    const auto end = stopped_ ? end_ : std::chrono::steady_clock::now();
    const double wall = std::chrono::duration<double>(end - start_).count();
    const double cpu =
        (stopped_ ? end_cpu_ : cpu_seconds(who_)) - cpu_ - excluded_cpu_;
    state.SetIterationTime(wall);
    state.counters["files"] = static_cast<double>(files);
    state.counters["files_per_s"] = files / wall;
    state.counters["cpu_s_per_1k"] = cpu * 1000.0 / files;
    // The engine's sync thread, which the first scan's hand-over runs on.
    const double sync_cpu = sync_cpu_since_start(
        stopped_ ? end_sync_cpu_ : thread_cpu_seconds("sync_thread"));
    if (sync_cpu > 0)
      state.counters["sync_thread_cpu_s_per_1k"] = sync_cpu * 1000.0 / files;
  }
  // The sync thread's CPU seconds from the phase's start until now (the
  // busiest thread of that name, as report() counts it).
  double sync_cpu_until_now() const {
    return sync_cpu_since_start(thread_cpu_seconds("sync_thread"));
  }

 private:
  // The CPU seconds since the phase's start of the busiest thread named
  // "sync_thread" (threads the sync thread starts inherit its name), from
  // those threads' seconds at a later time.
  double sync_cpu_since_start(const std::map<long, double>& now) const {
    double sync_cpu = 0;
    for (const auto& [tid, seconds] : now) {
      const auto before = sync_cpu_.find(tid);
      sync_cpu = std::max(
          sync_cpu,
          seconds - (before == sync_cpu_.end() ? 0.0 : before->second));
    }
    return sync_cpu;
  }

  int who_;
  std::chrono::steady_clock::time_point start_;
  double cpu_;
  std::map<long, double> sync_cpu_;
  bool stopped_ = false;
  std::chrono::steady_clock::time_point end_;
  double end_cpu_ = 0;
  std::map<long, double> end_sync_cpu_;
  double excluded_cpu_ = 0;
};

// One account of a fresh test cloud and an engine signed in to it.
struct sync_run : bench_engine_run {
  // The benchmark reads back only the sync's status, the update counts and
  // the walk's end: the host keeps no line of the two icon events each file
  // raises (its record of them was the host's largest part of the peak).
  sync_run() {
    keep_line = [](const std::string& line) {
      return line.rfind("OnIconChanged(", 0) != 0;
    };
  }
  bool wait(const std::function<bool(const std::string&)>& match, size_t from) {
    const int ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(kBound).count());
    return !host->events().wait_for_line(match, from, ms).empty();
  }
  size_t content_requests(uint64_t since) {
    const auto reply =
        cloud.control("GET", "/ctl/log?since=" + std::to_string(since), {});
    const auto log = nlohmann::json::parse(reply.body, nullptr, false);
    size_t n = 0;
    for (const auto& e : log.value("entries", nlohmann::json::array())) {
      const std::string target = e.value("target", std::string());
      for (const char* route : kContentRoutes)
        n += target.rfind(route, 0) == 0;
    }
    return n;
  }
  // Requests of the sync protocol since the log's entry `since` (sign-in,
  // the tree's update pages, commits, pings).
  size_t sync_requests(uint64_t since) {
    const auto reply =
        cloud.control("GET", "/ctl/log?since=" + std::to_string(since), {});
    const auto log = nlohmann::json::parse(reply.body, nullptr, false);
    size_t n = 0;
    for (const auto& e : log.value("entries", nlohmann::json::array()))
      n += e.value("target", std::string()).rfind("/?protocoltype=", 0) == 0;
    return n;
  }
  // The timeline of a first sync or a restart to stderr: the cloud's
  // requests from `begin_ms` on, counted by path in steps of `step_ms`, and
  // per path the count, the first and last start, and the time the cloud
  // spent on them.
  void print_timeline(int64_t begin_ms, int64_t step_ms) {
    const auto reply = cloud.control("GET", "/ctl/log?since=0", {});
    const auto log = nlohmann::json::parse(reply.body, nullptr, false);
    struct kind {
      size_t n = 0;
      int64_t first = -1, last = 0, busy = 0;
      std::vector<std::pair<int64_t, int64_t>> spans;  // start, end
      // Per request: read whole, handled (ms from the sync's start).
      std::vector<std::pair<int64_t, int64_t>> handled;
      // The connections that carried them, and the requests that came on
      // a TLS connection whose handshake resumed an earlier session.
      std::set<uint64_t> connections;
      size_t resumed = 0;
    };
    std::map<int64_t, std::map<std::string, int>> steps;
    std::map<std::string, kind> kinds;
    constexpr size_t kSyncLines = 60;
    size_t steps_of_sync = 0;
    for (const auto& e : log.value("entries", nlohmann::json::array())) {
      const int64_t at = e.value("time_ms", int64_t{0}) - begin_ms;
      if (at < 0)
        continue;
      std::string path = e.value("target", std::string());
      path = path.substr(0, path.find('?'));
      ++steps[at / step_ms][path];
      kind& k = kinds[path];
      ++k.n;
      if (k.first < 0)
        k.first = at;
      k.last = std::max(k.last, at);
      const int64_t end = e.value("ended_ms", begin_ms + at) - begin_ms;
      // The sync protocol's requests one by one (sign-in, pings, update
      // pages, commits): read whole, handled, answered, and the size of
      // the request.
      if (path == "/" && steps_of_sync < kSyncLines) {
        ++steps_of_sync;
        std::fprintf(stderr,
                     "  sync request %zu: read %.2f s, handled %.2f s, "
                     "answered %.2f s, %llu bytes\n",
                     steps_of_sync,
                     (e.value("read_ms", int64_t{0}) - begin_ms) / 1e3,
                     at / 1e3, end / 1e3,
                     static_cast<unsigned long long>(
                         e.value("body_size", uint64_t{0})));
      }
      k.connections.insert(e.value("connection", uint64_t{0}));
      k.resumed += e.value("tls_resumed", false) ? 1 : 0;
      k.busy += end - at;
      k.spans.emplace_back(at, end);
      if (const int64_t read = e.value("read_ms", int64_t{0}); read != 0)
        k.handled.emplace_back(read - begin_ms, at);
    }
    std::fprintf(stderr, "requests by %lld ms from the sync's start\n",
                 static_cast<long long>(step_ms));
    for (const auto& [step, paths] : steps) {
      std::fprintf(stderr, "  %7.1f s", step * step_ms / 1e3);
      for (const auto& [path, n] : paths)
        std::fprintf(stderr, " %s %d", path.c_str(), n);
      std::fprintf(stderr, "\n");
    }
    for (auto& [path, k] : kinds) {
      // From one request's end to the next one's start: the engine's part
      // of a round trip where one request of the kind is out at a time.
      std::sort(k.spans.begin(), k.spans.end());
      std::vector<int64_t> gaps;
      for (size_t i = 1; i < k.spans.size(); ++i)
        gaps.push_back(k.spans[i].first - k.spans[i - 1].second);
      std::sort(gaps.begin(), gaps.end());
      std::fprintf(stderr,
                   "  %s: %zu requests, %.2f-%.2f s, the cloud busy %.2f s, "
                   "end to next start median %lld ms (p90 %lld), %zu "
                   "connections (%zu requests on a resumed TLS session)\n",
                   path.c_str(), k.n, k.first / 1e3, k.last / 1e3,
                   k.busy / 1e3,
                   static_cast<long long>(gaps.empty() ? 0 : gaps[gaps.size() / 2]),
                   static_cast<long long>(
                       gaps.empty() ? 0 : gaps[gaps.size() * 9 / 10]),
                   k.connections.size(), k.resumed);
      // The same gap split where the cloud logged when it had read each
      // request: from one answer's end to the next request read whole
      // (the client's turn, its sending and the cloud's reading), and the
      // cloud's handling of each request once read.
      std::sort(k.handled.begin(), k.handled.end());
      if (k.handled.size() == k.spans.size() && k.handled.size() > 1) {
        std::vector<int64_t> to_read, handling;
        for (size_t i = 0; i < k.handled.size(); ++i) {
          handling.push_back(k.handled[i].second - k.handled[i].first);
          if (i > 0)
            to_read.push_back(k.handled[i].first - k.spans[i - 1].second);
        }
        // The batches of small files by step: whether the client's part or
        // the cloud's grows as the sync goes on.
        if (path == "/rest/2.2/file") {
          std::map<int64_t, std::pair<std::vector<int64_t>,
                                      std::vector<int64_t>>> by_step;
          for (size_t i = 1; i < k.handled.size(); ++i) {
            auto& [client, cloud] = by_step[k.handled[i].first / step_ms];
            client.push_back(to_read[i - 1]);
            cloud.push_back(handling[i]);
          }
          for (auto& [step, parts] : by_step) {
            auto& [client, cloud] = parts;
            std::sort(client.begin(), client.end());
            std::sort(cloud.begin(), cloud.end());
            std::fprintf(stderr,
                         "    from %.1f s: %zu, the client median %lld ms "
                         "(p90 %lld), the cloud median %lld ms\n",
                         step * step_ms / 1e3, client.size(),
                         static_cast<long long>(client[client.size() / 2]),
                         static_cast<long long>(client[client.size() * 9 / 10]),
                         static_cast<long long>(cloud[cloud.size() / 2]));
          }
        }
        std::sort(to_read.begin(), to_read.end());
        std::sort(handling.begin(), handling.end());
        // The sums too: with one request out at a time, the client's parts,
        // the cloud's handling and the answers' sending (read whole to
        // answered) make up the span, and a long tail weighs there more
        // than the medians show.
        int64_t client_sum = 0, handling_sum = 0, answering_sum = 0;
        for (int64_t v : to_read)
          client_sum += v;
        for (int64_t v : handling)
          handling_sum += v;
        for (size_t i = 0; i < k.handled.size(); ++i)
          answering_sum += k.spans[i].second - k.spans[i].first;
        std::fprintf(stderr,
                     "    end to next read whole median %lld ms (p90 %lld), "
                     "the cloud handling median %lld ms (p90 %lld); in all "
                     "the client %.2f s, the cloud handling %.2f s, "
                     "handled to answered %.2f s\n",
                     static_cast<long long>(to_read[to_read.size() / 2]),
                     static_cast<long long>(to_read[to_read.size() * 9 / 10]),
                     static_cast<long long>(handling[handling.size() / 2]),
                     static_cast<long long>(
                         handling[handling.size() * 9 / 10]),
                     client_sum / 1e3, handling_sum / 1e3,
                     answering_sum / 1e3);
      }
    }
  }
  uint64_t log_last() {
    const auto reply = cloud.control("GET", "/ctl/log?since=0", {});
    return nlohmann::json::parse(reply.body, nullptr, false)
        .value("last", uint64_t{0});
  }
};

// The count of a status object in an OnUpdateInfoChanged line (0 when the
// line does not name it).
uint64_t status_count(const std::string& line, const char* key) {
  const std::regex count(std::string("\\\"") + key +
                         "\\\":\\{\\\"count\\\":([0-9]+)");
  std::smatch m;
  return std::regex_search(line, m, count) ? std::stoull(m[1].str()) : 0;
}

bool is_up_to_date(const std::string& line) {
  return line.rfind("OnSyncStatusChanged(0, 0, ", 0) == 0;
}

// The tree for the phases that run the engine, made once per size: the
// engine's runs copy nothing, each works in a folder of its own.
fs::path fresh_tree(const std::string& name) {
  const fs::path dir = data_dir() / name;
  fs::remove_all(dir);
  make_tree(dir / "Zembra", g_files);
  return dir;
}

void Find(benchmark::State& state) {
  const fs::path dir = fresh_tree("find");
  for (auto _ : state) {
    phase p(RUSAGE_CHILDREN);
    const std::string command = "find '" + (dir / "Zembra").string() +
                                "' -printf '%s %T@\\n' > /dev/null";
    if (std::system(command.c_str()) != 0)
      state.SkipWithError("find failed");
    p.report(state, g_files);
  }
  fs::remove_all(dir);
}

void HashLoop(benchmark::State& state) {
  const fs::path dir = fresh_tree("hash");
  std::vector<fs::path> files;
  for (size_t i = 0; i < g_files; ++i)
    files.push_back(dir / "Zembra" / file_path(i).substr(1));
  bench::digest_passes passes;
  std::vector<unsigned char> buffer(64 * 1024);
  for (auto _ : state) {
    phase p;
    uint64_t sum = 0;
    for (const fs::path& f : files) {
      std::ifstream in(f, std::ios::binary);
      in.read(reinterpret_cast<char*>(buffer.data()),
              static_cast<std::streamsize>(buffer.size()));
      sum += passes.run(buffer.data(), static_cast<size_t>(in.gcount()));
    }
    benchmark::DoNotOptimize(sum);
    p.report(state, g_files);
  }
  fs::remove_all(dir);
}

// WalkAndSha1's rate, for ScanAndHash's ratio to it (0 while it has not run).
double g_walk_files_per_s = 0;

// A plain walk of the tree and a SHA-1 of every file on one thread: what a
// program that only finds and digests the files does, with no record kept.
void WalkAndSha1(benchmark::State& state) {
  const fs::path dir = fresh_tree("walk");
  std::vector<unsigned char> buffer(64 * 1024);
  EVP_MD_CTX* digest = EVP_MD_CTX_new();
  for (auto _ : state) {
    phase p;
    size_t files = 0;
    uint64_t sum = 0;
    for (const auto& item : fs::recursive_directory_iterator(dir / "Zembra")) {
      if (!item.is_regular_file())
        continue;
      const int fd = ::open(item.path().c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0)
        continue;
      EVP_DigestInit_ex(digest, EVP_sha1(), nullptr);
      ssize_t n;
      while ((n = ::read(fd, buffer.data(), buffer.size())) > 0)
        EVP_DigestUpdate(digest, buffer.data(), static_cast<size_t>(n));
      ::close(fd);
      unsigned char out[EVP_MAX_MD_SIZE];
      unsigned int size = 0;
      EVP_DigestFinal_ex(digest, out, &size);
      sum += out[0];
      ++files;
    }
    benchmark::DoNotOptimize(sum);
    p.report(state, g_files);
    g_walk_files_per_s = state.counters["files_per_s"].value;
    if (files != g_files)
      state.SkipWithError("the walk did not find every file");
  }
  EVP_MD_CTX_free(digest);
  fs::remove_all(dir);
}

void ScanAndHash(benchmark::State& state) {
  const fs::path dir = fresh_tree("scan");
  sync_run run;
  run.home = dir / "host";
  if (!run.start_cloud() || !run.start_engine()) {
    fs::remove_all(dir);
    return state.SkipWithError(run.error.c_str());
  }
  // Every storage request is refused: files are hashed and then wait.
  if (run.cloud.add_rule(
          R"({"match":{"path":"/rest/"},"action":"status","http":503,"times":0})") ==
      0) {
    fs::remove_all(dir);
    return state.SkipWithError("the test cloud refused the rule");
  }
  memory_peak memory(&run.host->events());
  for (auto _ : state) {
    const size_t mark = run.host->events().count();
    phase p;
    if (!run.host->start_sync(dir / "Zembra", &run.error)) {
      state.SkipWithError(run.error.c_str());
      break;
    }
    const size_t n = g_files;
    const bool hashed = run.wait(
        [n](const std::string& line) {
          return line.rfind("OnUpdateInfoChanged(", 0) == 0 &&
                 status_count(line, "sync_indexing_file") == 0 &&
                 status_count(line, "sync_uploading") +
                         status_count(line, "sync_cannot_sync") >=
                     n;
        },
        mark);
    p.report(state, g_files);
    if (g_walk_files_per_s > 0)
      state.counters["walk_ratio"] =
          state.counters["files_per_s"].value / g_walk_files_per_s;
    if (!hashed)
      state.SkipWithError("hashing did not finish within the bound");
    // What the scan leaves to the commit scans after its end (the folders'
    // and empty files' commits, the index of what waits): at 10,000 files
    // the phase ends before the first of them, at 100,000 they fall within
    // it. Counted over a span after the phase, outside its figures (the
    // memory's peaks are the phase's).
    memory.pause();
    std::this_thread::sleep_for(kScanTail);
    state.counters["sync_thread_cpu_s_per_1k_with_tail"] =
        p.sync_cpu_until_now() * 1000.0 / g_files;
  }
  memory.report(state, g_files);
  run.host.reset();
  run.cloud.stop();
  fs::remove_all(dir);
}

// RequestLoop's rate, for FirstSync's ratio to it (0 while it has not run).
double g_loop_files_per_s = 0;

std::string be(uint64_t v, int width) {
  std::string s;
  for (int i = width - 1; i >= 0; --i)
    s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

std::string be_str(const std::string& s) {
  return be(s.size(), 4) + s;
}

// The big-endian number at `at`; nothing when the bytes end before it.
std::optional<uint64_t> read_be(const std::string& s, size_t at, int width) {
  if (at + width > s.size())
    return std::nullopt;
  uint64_t v = 0;
  for (int i = 0; i < width; ++i)
    v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// A request frame of the sync protocol, neither gzipped nor enciphered.
std::string sync_request(uint8_t number,
                         uint64_t account,
                         const std::string& body) {
  return std::string("\x76") + static_cast<char>(number) + be(1, 4) + be(0, 4) +
         be(account, 8) + std::string(16, '0') + '\0' + be(body.size(), 4) +
         body;
}

// The body of a reply frame as the cloud sent it; nothing for a reply that
// is not a plain frame (a gzipped one is not read here).
std::optional<std::string> sync_reply_body(const std::string& frame) {
  if (frame.size() < 39 || frame[0] != '\x76' || (frame[34] & 1) != 0)
    return std::nullopt;
  return frame.substr(39);
}

// A small file's content id in hex: its one block's id, the SHA-1 of the
// MD5s of its 4 KiB pieces end to end.
std::string small_content_id_hex(const std::string& bytes) {
  std::string md5s;
  for (size_t at = 0; at < bytes.size(); at += 4096) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    const std::string_view piece = std::string_view(bytes).substr(at, 4096);
    EVP_Digest(piece.data(), piece.size(), out, &n, EVP_md5(), nullptr);
    md5s.append(reinterpret_cast<const char*>(out), n);
  }
  unsigned char id[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(md5s.data(), md5s.size(), id, &n, EVP_sha1(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < n; ++i) {
    hex.push_back(kHex[id[i] >> 4]);
    hex.push_back(kHex[id[i] & 15]);
  }
  return hex;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The requests of a first sync of the tree, sent by the benchmark one after
// another: the files as multipart batches of 50 (the engine's batch size),
// then commits of 1,000 items (the engine's most), the folders first so
// that each file's folder is there. curl sends them all from one process on
// one kept TLS connection to the cloud's https listener, reading the files
// as it sends them; the commit frames and the curl configuration are made
// before the clock starts (the engine hashes the files before it sends
// them too). Every answer is checked afterwards: each batch stored its 50
// files, each commit item answered 0, and the cloud lists every file.
void RequestLoop(benchmark::State& state) {
  constexpr size_t kBatchFiles = 50;
  constexpr size_t kCommitItems = 1000;
  const fs::path dir = fresh_tree("loop");
  const fs::path root = dir / "Zembra";
  const fs::path out = dir / "out";
  fs::create_directories(out);
  sync_run run;  // no engine: the cloud and its timeline
  auto fail = [&](const std::string& why) {
    state.SkipWithError(why.c_str());
    run.cloud.stop();
    fs::remove_all(dir);
  };
  if (!run.start_cloud())
    return fail(run.error);
  const std::string user = std::to_string(run.ctl.user_id());
  const std::string storage_token = cloud_testing::json_text(
      run.cloud
          .control("POST", "/ctl/storage_token", "{\"user_id\":" + user + "}")
          .body,
      "token");
  const std::string access_token = cloud_testing::json_text(
      run.cloud
          .control("POST", "/ctl/access_token", "{\"user_id\":" + user + "}")
          .body,
      "token");
  // The session of a log-in by token, as the engine's sign-in gets one.
  cloud_testing::http_reply login;
  cloud_testing::http_exchange(
      run.cloud.http_port(), "POST", "/?protocoltype=0&type=1", login,
      sync_request(17, 0, be_str(access_token) + be(0, 4) + be_str("10001")));
  const auto login_body = sync_reply_body(login.body);
  const auto session_size =
      login_body ? read_be(*login_body, 10, 4) : std::nullopt;
  if (storage_token.empty() || !session_size ||
      read_be(*login_body, 0, 2) != 0u ||
      login_body->size() < 14 + *session_size)
    return fail("no storage token or session from the test cloud");
  const std::string session = login_body->substr(14, *session_size);

  // The commit items: every folder (parents first), then every file.
  std::vector<std::string> items;
  auto item = [](const std::string& path, bool is_dir, const std::string& hash,
                 uint64_t size) {
    const std::string name = path.substr(path.rfind('/') + 1);
    return be_str(path) + '\x01' + static_cast<char>(is_dir ? 1 : 0) +
           be_str(name) + be_str("") + be_str(is_dir ? "" : "bin") +
           be_str(hash) + be(size, 8) + be(0, 8) + be(0, 8) + be(0, 4) + '\0' +
           be_str("") + be_str("");
  };
  std::vector<std::string> folders;
  for (size_t i = 0; i < g_files; i += kFilesPerFolder) {
    const std::string path = file_path(i);
    const std::string folder = path.substr(0, path.rfind('/'));
    const std::string parent = folder.substr(0, folder.rfind('/'));
    if (folders.empty() || folders.back().rfind(parent + "/", 0) != 0)
      folders.push_back(parent);
    folders.push_back(folder);
  }
  for (const std::string& f : folders)
    items.push_back(item(f, true, "", 0));
  for (size_t i = 0; i < g_files; ++i) {
    const std::string bytes = read_file(root / file_path(i).substr(1));
    items.push_back(
        item(file_path(i), false, small_content_id_hex(bytes), bytes.size()));
  }

  const std::string base =
      "https://127.0.0.1:" + std::to_string(run.cloud.https_port());
  std::string config;
  auto section = [&](const std::string& target, const fs::path& answer) {
    config += "url = \"" + base + target + "\"\ncacert = \"" +
              run.cloud.ca_file() + "\"\noutput = \"" + answer.string() +
              "\"\nnoproxy = \"*\"\nsilent\nshow-error\n"
              "header = \"Expect:\"\nheader = \"Connection: keep-alive\"\n"
              "write-out = \"%{time_total} %{num_connects}\\n\"\n";
  };
  size_t batches = 0;
  for (size_t first = 0; first < g_files; first += kBatchFiles, ++batches) {
    if (!config.empty())
      config += "next\n";
    section("/rest/2.2/file?token=" + storage_token,
            out / ("b" + std::to_string(batches)));
    for (size_t i = first; i < std::min(g_files, first + kBatchFiles); ++i) {
      config += "form = \"file" + std::to_string(i - first) + "=@" +
                (root / file_path(i).substr(1)).string() + "\"\n";
    }
  }
  size_t commits = 0;
  for (size_t first = 0; first < items.size();
       first += kCommitItems, ++commits) {
    const size_t n = std::min(items.size() - first, kCommitItems);
    std::string body = be_str(session) + be_str("") + be(n, 4);
    for (size_t i = first; i < first + n; ++i)
      body += items[i];
    const fs::path frame = out / ("c" + std::to_string(commits) + ".frame");
    std::ofstream(frame, std::ios::binary)
        << sync_request(7, run.ctl.user_id(), body);
    config += "next\n";
    section("/?protocoltype=0&type=1", out / ("c" + std::to_string(commits)));
    config +=
        "header = \"Content-Type: application/octet-stream\"\n"
        "data-binary = \"@" +
        frame.string() + "\"\n";
  }
  const fs::path config_file = dir / "loop.curl";
  std::ofstream(config_file) << config;

  int64_t begin_ms = 0;
  for (auto _ : state) {
    begin_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    phase p(RUSAGE_CHILDREN);
    const std::string command = "curl --config '" + config_file.string() +
                                "' > '" + (dir / "times").string() + "'";
    const int status = std::system(command.c_str());
    p.report(state, g_files);
    if (status != 0)
      return fail("curl failed");
  }
  // Every answer as the engine would take it.
  for (size_t b = 0; b < batches; ++b) {
    const auto answer = nlohmann::json::parse(
        read_file(out / ("b" + std::to_string(b))), nullptr, false);
    const size_t expected = std::min(kBatchFiles, g_files - b * kBatchFiles);
    if (!answer.is_object() || answer.value("code", -1) != 0 ||
        !answer["data"].is_array() || answer["data"].size() != expected)
      return fail("batch " + std::to_string(b) + " was not stored whole");
  }
  for (size_t c = 0; c < commits; ++c) {
    const auto body =
        sync_reply_body(read_file(out / ("c" + std::to_string(c))));
    const auto count = body ? read_be(*body, 18, 4) : std::nullopt;
    bool whole = count && read_be(*body, 0, 2) == 0u;
    size_t at = 22;
    for (uint64_t n = whole ? *count : 0; whole && n > 0; --n) {
      const auto length = read_be(*body, at, 4);
      whole = length && read_be(*body, at + 4 + *length, 2) == 0u;
      at += whole ? 4 + *length + 2 : 0;
    }
    if (!whole)
      return fail("commit " + std::to_string(c) + " was not taken whole");
  }
  if (run.ctl.file_count() != g_files)
    return fail("the cloud does not list every file");
  // Each request's time as curl saw it (sent, answered), by kind, and the
  // connections it opened.
  {
    std::ifstream times(dir / "times");
    double seconds = 0, batch_s = 0, commit_s = 0, slowest_commit = 0;
    size_t connects = 0, at = 0;
    std::vector<double> batch_times;
    for (size_t opened = 0; times >> seconds >> opened; ++at) {
      connects += opened;
      if (at < batches) {
        batch_s += seconds;
        batch_times.push_back(seconds);
      } else {
        commit_s += seconds;
        slowest_commit = std::max(slowest_commit, seconds);
      }
    }
    std::sort(batch_times.begin(), batch_times.end());
    std::fprintf(
        stderr,
        "request loop: %zu batches %.2f s (median %.1f ms), %zu "
        "commits %.2f s (slowest %.0f ms), %zu connections\n",
        batches, batch_s,
        batch_times.empty() ? 0.0 : batch_times[batch_times.size() / 2] * 1e3,
        commits, commit_s, slowest_commit * 1e3, connects);
  }
  // The cloud's side of the same requests, as FirstSync prints its own.
  run.print_timeline(begin_ms, g_files > 30000 ? 5000 : 1000);
  g_loop_files_per_s = state.counters["files_per_s"];
  state.counters["batches"] = static_cast<double>(batches);
  state.counters["commits"] = static_cast<double>(commits);
  run.cloud.stop();
  fs::remove_all(dir);
}

// The synced folder FirstSync leaves for Restart. Ended before main returns
// (by Restart, or by main when Restart did not run): a static destroyed at
// exit would stop the engine after its module was gone.
std::unique_ptr<sync_run> synced;
fs::path synced_dir;

void end_synced_run() {
  synced.reset();
  if (!synced_dir.empty())
    fs::remove_all(synced_dir);
  synced_dir.clear();
}

// The whole first sync, then the restart of its engine on the synced folder
// (with the modules of `bin_dir` where it is given; a turn has no idle span).
void FirstSyncAndRestart(benchmark::State& state,
                         bool restart,
                         const std::string& bin_dir = {},
                         bool turn = false) {
  fs::path& dir = synced_dir;
  if (!restart) {
    end_synced_run();
    dir = fresh_tree("sync");
    synced = std::make_unique<sync_run>();
    synced->home = dir / "host";
    if (!synced->start_cloud() || !synced->start_engine())
      return state.SkipWithError(synced->error.c_str());
  } else if (!synced || !synced->host) {
    return state.SkipWithError("no synced folder: FirstSync did not run");
  }
  sync_run& run = *synced;
  std::unique_ptr<memory_peak> memory;
  for (auto _ : state) {
    uint64_t since = 0;
    if (restart) {
      run.host.reset();
      run.bin_dir = bin_dir;
      if (!bin_dir.empty())
        std::fprintf(stderr, "restart with the modules of %s\n",
                     bin_dir.c_str());
      if (!run.start_engine()) {
        state.SkipWithError(run.error.c_str());
        break;
      }
      since = run.log_last();
    }
    // From here: the restart's own memory, without the engine it replaced
    // or the benchmark's reading of the request log.
    memory = std::make_unique<memory_peak>(&run.host->events());
    const size_t mark = run.host->events().count();
    const int64_t begin_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::system_clock::now().time_since_epoch())
            .count();
    phase p;
    if (!run.host->start_sync(dir / "Zembra", &run.error)) {
      state.SkipWithError(run.error.c_str());
      break;
    }
    // The engine's own timeline: when its sync status changed (the first
    // two numbers of each status event), seen as the events arrive, from
    // the return of the start (itself given on the cloud's clock).
    const auto started = std::chrono::steady_clock::now();
    const double start_returned =
        (std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
             .count() -
         begin_ms) /
        1e3;
    std::vector<std::pair<double, std::string>> statuses;
    // Every pair's time (the client is handed at most one each 500 ms): a
    // status held by that gap shows as "up to date" 500 ms after the pair
    // before it.
    std::vector<double> pairs;
    double walk_end = -1;  // the first local walk's end (OnIsSelSync)
    auto note_status = [&](const std::string& line) {
      if (walk_end < 0 && line.rfind("OnIsSelSync(", 0) == 0)
        walk_end = std::chrono::duration<double>(
                       std::chrono::steady_clock::now() - started)
                       .count();
      if (line.rfind("OnSyncStatusChanged(", 0) == 0) {
        const size_t second = line.find(',', line.find(',') + 1);
        std::string what = line.substr(20, second - 20);
        pairs.push_back(std::chrono::duration<double>(
                            std::chrono::steady_clock::now() - started)
                            .count());
        if (statuses.empty() || statuses.back().second != what)
          statuses.emplace_back(
              std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                            started)
                  .count(),
              std::move(what));
      }
      return is_up_to_date(line);
    };
    bool done = run.wait(note_status, mark);
    p.stop();
    // Up to date with every file in the cloud (a status between the scan
    // and the first upload may read "up to date" too). The phase ends with
    // the "up to date" that finds them all: the check itself (the cloud's
    // whole listing, read and parsed here, some seconds at 100,000 files)
    // is the benchmark's, left out of the phase's time and CPU.
    auto cloud_files = [&] {
      memory->pause();
      const double cpu = cpu_seconds(RUSAGE_SELF);
      const size_t n = run.ctl.file_count();
      p.exclude_cpu(cpu_seconds(RUSAGE_SELF) - cpu);
      memory->resume();
      return n;
    };
    while (done && !restart) {
      const size_t from = run.host->events().count();
      if (cloud_files() >= g_files)
        break;
      done = run.wait(is_up_to_date, from);
      p.stop();
    }
    memory->pause();
    p.report(state, g_files);
    if (!restart && g_loop_files_per_s > 0)
      state.counters["loop_ratio"] =
          state.counters["files_per_s"] / g_loop_files_per_s;
    if (!done)
      state.SkipWithError("no \"up to date\" within the bound");
    if (restart) {
      state.counters["content_requests"] =
          static_cast<double>(run.content_requests(since));
      state.counters["sync_requests"] =
          static_cast<double>(run.sync_requests(since));
    }
    run.print_timeline(begin_ms, g_files > 30000 ? 5000 : 1000);
    std::fprintf(stderr,
                 "the start returned %.2f s after the sync's start (the "
                 "requests' clock); the engine's status from its return:",
                 start_returned);
    for (const auto& [at, what] : statuses)
      std::fprintf(stderr, " %.2f s (%s)", at, what.c_str());
    std::fprintf(stderr, "; the first walk ended at %.2f s\n", walk_end);
    std::fprintf(stderr, "the status pairs from the start's return:");
    for (const double at : pairs)
      std::fprintf(stderr, " %.2f", at);
    std::fprintf(stderr, " s\n");
    if (done && !turn)
      report_idle(state, g_files);
  }
  if (memory)
    memory->report(state, g_files);
  if (restart && --g_restarts_left == 0)
    end_synced_run();
}

void FirstSync(benchmark::State& state) {
  FirstSyncAndRestart(state, false);
}
void Restart(benchmark::State& state) {
  FirstSyncAndRestart(state, true);
}

}  // namespace

// The size comes from --files=N, taken out before the benchmark library
// reads the rest of the command line.
int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--files=", 8) == 0) {
      g_files = std::strtoull(argv[i] + 8, nullptr, 10);
      continue;
    }
    if (std::strncmp(argv[i], "--restart-rounds=", 17) == 0) {
      g_turn_rounds = std::strtoull(argv[i] + 17, nullptr, 10);
      continue;
    }
    args.push_back(argv[i]);
  }
  if (g_files == 0)
    g_files = 10000;
  int count = static_cast<int>(args.size());
  for (auto* b : {benchmark::RegisterBenchmark("Find", Find),
                  benchmark::RegisterBenchmark("HashLoop", HashLoop),
                  benchmark::RegisterBenchmark("WalkAndSha1", WalkAndSha1),
                  benchmark::RegisterBenchmark("ScanAndHash", ScanAndHash),
                  benchmark::RegisterBenchmark("RequestLoop", RequestLoop),
                  benchmark::RegisterBenchmark("FirstSync", FirstSync),
                  benchmark::RegisterBenchmark("Restart", Restart)})
    b->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  if (const char* dirs = std::getenv("ZEMBRA_RESTART_BIN_DIRS")) {
    std::string list = dirs;
    for (size_t at = 0; at <= list.size();) {
      const size_t end = std::min(list.find(':', at), list.size());
      if (end > at)
        g_turn_bin_dirs.push_back(list.substr(at, end - at));
      at = end + 1;
    }
  }
  for (size_t round = 1; round <= g_turn_rounds && !g_turn_bin_dirs.empty();
       ++round) {
    for (size_t i = 0; i < g_turn_bin_dirs.size(); ++i) {
      const std::string dir = g_turn_bin_dirs[i];
      const std::string name = "RestartTurn/" + std::to_string(round) + "/" +
                               fs::path(dir).parent_path().filename().string() +
                               "-" + fs::path(dir).filename().string();
      benchmark::RegisterBenchmark(name.c_str(),
                                   [dir](benchmark::State& state) {
                                     FirstSyncAndRestart(state, true, dir,
                                                         true);
                                   })
          ->Iterations(1)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  // Restart and each turn; what the filter leaves out is ended by main.
  g_restarts_left = 1 + g_turn_rounds * g_turn_bin_dirs.size();
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data()))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  end_synced_run();
  benchmark::Shutdown();
  return 0;
}
