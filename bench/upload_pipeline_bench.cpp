// The upload pipeline against the test cloud on loopback: the dispatcher on
// the sync thread, driven by a pump in place of its timers, the task
// managers on the frame thread.
//
// BM_SmallFiles: 10,000 files of 4 KiB from queueing until every one is
//   stored; "files_per_second". Each file is first asked by hash, one file
//   per request and one request at a time, as the dispatcher does, so the
//   figure is bound by that request's round trip. /0 over TLS, /1 over plain
//   HTTP (the asks, file ids and commits each on a kept connection; the
//   batches connect anew). The dispatcher itself
//   runs the step an answer lets go on the next turn of the sync thread (as
//   in the engine); the pump's rounds add the ask step every millisecond
//   and scheduling, retries and the count of stored files every fifth round
//   (about 5 ms: the engine's 5 s scheduling timer scaled down).
// BM_LargeFile: one 1 GiB file from queueing until it is committed, MB/s;
//   /0 over TLS (the client's transport for requests that carry the storage
//   token), /1 over plain HTTP (allowed by a setting), each with content of
//   its own. BM_CurlLargeFile sends a 1 GiB file to the same server with
//   curl (one plain-HTTP POST streaming the whole body to the control
//   listener, which stores it and computes its gcid and MD5): /1 is the like
//   for like comparison; the test cloud has no route that takes a whole
//   body over TLS. Curl's file is made like the others with content of its
//   own: the cloud keeps each block once, so bytes it already holds would
//   not be written again.
// BM_LargeFileHashed: the same 1 GiB upload over TLS counted from before the
//   file is hashed: the engine's hashing job (FileHashingThread) makes its
//   content id, MD5 and blocks, the journal takes them and the file is queued
//   as the change manager queues it. Counters: hash_s (the job), upload_s
//   (queueing until stored), MB_per_second over both, read_MiB (bytes this
//   process read with read calls, /proc/self/io "rchar": the hashing's and
//   the upload's reads of the file, and the few KiB of replies),
//   disk_read_MiB (of those, what the disk brought in: the page cache had
//   lost that much of the file written just before; hash_disk_read_MiB
//   the hashing's share), cpu_s (this
//   process: hashing, the engine's threads), split into hash_cpu_s (until
//   the hashing ended) and upload_cpu_s (after), and cloud_cpu_s (the test
//   cloud's process over the same span; BM_CurlLargeFile gives its own for
//   curl's post, beside curl's cpu_s). The cloud's request log gives the
//   timeline on stderr: the ask by hash, the file id, the first and last
//   chunk, the commit. BENCH_COLD_UPLOAD=1 drops the file from the page
//   cache between its hashing and its upload (outside the time), as a busy
//   machine's page cache does, so that the upload reads it from the disk.
//
// Run from the bench folder of a Release build; it sets HOME and
// ZEMBRA_BIN_DIR itself when they are not given.
#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench/bench_process.h"
#include "engine/content_manager/FileHashingThread.h"
#include "engine/upload/upload_cloud_test_util.h"
#include "engine/web/web_transport.h"

namespace engine {
namespace upload_cloud {
namespace {

uint64_t bytes_read_so_far(const char* key = "rchar:");

// Writes the file's pages out and drops them from the page cache, as a busy
// machine does between a file's hashing and its upload: its next reads come
// from the disk.
void drop_from_page_cache(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

class bench_env : public UploadPipelineCloudTest {
 public:
  void TestBody() override {}
  void SetUp() override {
    UploadPipelineCloudTest::SetUp();
    if (::testing::Test::HasFatalFailure())
      return;
    // Scheduling every 5 ms: the engine's 5 s timer scaled like the others.
    walk_every_ = 5;
  }
  using UploadPipelineCloudTest::TearDown;

  // Writes and queues `files`, each of `size` bytes; returns the seconds
  // from queueing until all are stored.
  double upload(const std::string& prefix,
                size_t files,
                size_t size,
                uint32_t seed = 1) {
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
        run_until_all_in(upload_file_record::UP_STORED, 7, 30 * 60 * 1000);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begun)
            .count();
    on_sync([&] {
      for (const server_path& p : queued_)
        d_->remove_path(p, false);
    });
    return ok ? seconds : -1;
  }
  void write_sync_file(const std::string& name, size_t size, uint32_t seed) {
    std::ofstream(dir_ / "Sync" / name, std::ios::binary)
        << random_bytes(size, seed);
  }
  // Hashes the sync folder's `name` of `size` bytes with the engine's
  // hashing job, writes the outcome to the journal and queues it. False
  // when the job failed or the file was not stored within the bound.
  bool hash_and_upload(const std::string& name,
                       size_t size,
                       int64_t* begin_ms,
                       double* hash_seconds,
                       double* upload_seconds) {
    std::u16string text(u"/");
    text += platform::utf8_to_utf16(name);
    const server_path path(text);
    HashInfo job;
    job.path = path;
    job.size = size;
    *begin_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
    const auto begun = std::chrono::steady_clock::now();
    WaitableEvent done;
    FileHashingThread worker(
        &done, &job,
        local_path(platform::utf8_to_utf16((dir_ / "Sync" / name).string())),
        nullptr);
    worker.Run();
    const auto hashed_at = std::chrono::steady_clock::now();
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    cpu_at_hashed_ = u.ru_utime.tv_sec + u.ru_stime.tv_sec +
                     (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    disk_at_hashed_ = bytes_read_so_far("read_bytes:");
    *hash_seconds = std::chrono::duration<double>(hashed_at - begun).count();
    if (const char* cold = std::getenv("BENCH_COLD_UPLOAD");
        cold && *cold == '1') {
      drop_from_page_cache(dir_ / "Sync" / name);
      // The timeline leaves the drop out, as the times do.
      *begin_ms += std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - hashed_at)
                       .count();
    }
    const auto hashed = std::chrono::steady_clock::now();
    if (job.result != kHashDone)
      return false;
    file_journal_entry e;
    e.path = path;
    e.local.state = 2;
    e.local.dir = 0;
    e.local.size = static_cast<int64_t>(size);
    e.local.action_id = "v1";
    e.local.file_md5 = job.file_md5;
    e.local.fj_hash = job.gcid;
    e.local.blocklist = block_list_from_hash_info(job);
    if (!tree_.put_entry(e))
      return false;
    queued_ = {path};
    queue(queued_);
    const bool ok =
        run_until_all_in(upload_file_record::UP_STORED, 7, 30 * 60 * 1000);
    *upload_seconds = std::chrono::duration<double>(
                          std::chrono::steady_clock::now() - hashed)
                          .count();
    on_sync([&] { d_->remove_path(path, false); });
    return ok;
  }
  // The process's CPU seconds when the last hash_and_upload's hashing
  // ended.
  double cpu_at_hashed() const { return cpu_at_hashed_; }
  // The disk's bytes read (/proc/self/io "read_bytes") at the same point.
  uint64_t disk_at_hashed() const { return disk_at_hashed_; }
  cloud_testing::test_cloud& cloud() { return cloud_; }
  uint16_t control_port() { return cloud_.control_port(); }
  std::filesystem::path folder() const { return dir_; }

 private:
  double cpu_at_hashed_ = 0;
  uint64_t disk_at_hashed_ = 0;
};

bench_env* g_env = nullptr;

void set_plain_http(bool plain) {
  ISetting* s = dll_factory::BaseComFactory::GetInstance()->GetSetting();
  setting_view::set_int64(s, setting_name::kPlexa, kAllowPlainHttpKey,
                          plain ? 1 : 0);
}

void BM_SmallFiles(benchmark::State& state) {
  const size_t files = static_cast<size_t>(state.range(0));
  const bool plain = state.range(1) == 1;
  set_plain_http(plain);
  double seconds = 0;
  for (auto _ : state) {
    // Content of its own for each run: the cloud would find the files of an
    // earlier run by hash and take none of them.
    seconds = g_env->upload(std::string(plain ? "small_plain" : "small_tls") +
                                std::to_string(state.iterations()) + "_",
                            files, 4096, plain ? 100000 : 1);
    if (seconds < 0) {
      state.SkipWithError("not every file was stored");
      return;
    }
    state.SetIterationTime(seconds);
  }
  state.counters["files_per_second"] = static_cast<double>(files) / seconds;
  state.SetItemsProcessed(state.iterations() * files);
}
BENCHMARK(BM_SmallFiles)
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

constexpr size_t kLarge = 1024ull * 1024 * 1024;

void BM_LargeFile(benchmark::State& state) {
  const bool plain = state.range(0) == 1;
  set_plain_http(plain);
  double seconds = 0;
  for (auto _ : state) {
    seconds = g_env->upload(plain ? "large_plain" : "large_tls", 1, kLarge,
                            plain ? 1000 : 2000);
    if (seconds < 0) {
      state.SkipWithError("the file was not stored");
      return;
    }
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(state.iterations() * kLarge);
  state.counters["MB_per_second"] = kLarge / 1e6 / seconds;
}
BENCHMARK(BM_LargeFile)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// Bytes this process has read so far: `key` "rchar:" counts read calls (the
// page cache's bytes too), "read_bytes:" what the disk had to bring in.
uint64_t bytes_read_so_far(const char* key) {
  std::ifstream io("/proc/self/io");
  std::string name;
  uint64_t value = 0;
  while (io >> name >> value)
    if (name == key)
      return value;
  return 0;
}

double cpu_seconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}


// The storage requests the cloud logged since `begin_ms`: the first start
// and the last end of each, in ms from `begin_ms`.
void print_upload_timeline(int64_t begin_ms, double hash_seconds) {
  const nlohmann::json log = nlohmann::json::parse(
      g_env->cloud().control("GET", "/ctl/log").body, nullptr, false);
  struct span {
    int64_t first = -1, last = -1;
    int count = 0;
    std::set<int64_t> connections;
    // The cloud's handling (request read until answered) and, on the same
    // connection, the time from the answer before it until this request
    // was read whole (the client's turn and the request's bytes).
    std::vector<int64_t> handling, since_previous;
    // The first request read on each connection, ms.
    std::map<int64_t, int64_t> first_read;
  };
  std::map<std::string, span> spans;
  std::map<int64_t, int64_t> last_end;  // by connection
  for (const auto& e : log.value("entries", nlohmann::json::array())) {
    const int64_t at = e.value("time_ms", int64_t{0}) - begin_ms;
    if (at < 0)
      continue;
    std::string path = e.value("target", "");
    path = e.value("method", "") + " " + path.substr(0, path.find('?'));
    span& s = spans[path];
    if (s.first < 0)
      s.first = at;
    const int64_t ended = e.value("ended_ms", begin_ms) - begin_ms;
    s.last = std::max(s.last, ended);
    ++s.count;
    const int64_t read = e.value("read_ms", int64_t{0}) - begin_ms;
    if (read >= 0)
      s.handling.push_back(ended - read);
    if (e.contains("connection")) {
      const int64_t c = e.value("connection", int64_t{0});
      s.connections.insert(c);
      if (read >= 0 && !s.first_read.count(c))
        s.first_read[c] = read;
      if (auto it = last_end.find(c); it != last_end.end() && read >= 0)
        s.since_previous.push_back(read - it->second);
      last_end[c] = ended;
    }
  }
  auto median = [](std::vector<int64_t> v) -> long long {
    if (v.empty())
      return -1;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  };
  std::fprintf(stderr, "large file timeline (ms from the start of hashing):\n");
  std::fprintf(stderr, "  hashing 0-%.0f\n", hash_seconds * 1000);
  for (const auto& [path, s] : spans)
    std::fprintf(stderr,
                 "  %s x%d on %zu connections: first at %lld, last ended "
                 "%lld; median ms: cloud's handling %lld, since the answer "
                 "before on its connection %lld\n",
                 path.c_str(), s.count, s.connections.size(),
                 static_cast<long long>(s.first),
                 static_cast<long long>(s.last), median(s.handling),
                 median(s.since_previous));
  // Whether the chunks go four at a time from the first: when each
  // connection's first chunk was read whole.
  if (auto it = spans.find("POST /rest/1.0/file/chunk"); it != spans.end()) {
    std::vector<int64_t> firsts;
    for (const auto& [c, at] : it->second.first_read)
      firsts.push_back(at);
    std::sort(firsts.begin(), firsts.end());
    std::fprintf(stderr, "  each connection's first chunk read whole at:");
    for (int64_t at : firsts)
      std::fprintf(stderr, " %lld", static_cast<long long>(at));
    std::fprintf(stderr, "\n");
  }
}

void BM_LargeFileHashed(benchmark::State& state) {
  set_plain_http(false);
  double hash_seconds = 0, upload_seconds = 0, read_mib = 0, disk_mib = 0,
         hash_disk_mib = 0, cpu = 0,
         hash_cpu = 0, cloud_cpu = 0;
  for (auto _ : state) {
    g_env->write_sync_file("large_hashed.bin", kLarge, 4000);
    int64_t begin_ms = 0;
    const uint64_t read_before = bytes_read_so_far();
    const uint64_t disk_before = bytes_read_so_far("read_bytes:");
    const double cpu_before = cpu_seconds(RUSAGE_SELF);
    const double cloud_before = process_cpu_seconds_of(g_env->cloud().pid());
    if (!g_env->hash_and_upload("large_hashed.bin", kLarge, &begin_ms,
                                &hash_seconds, &upload_seconds)) {
      state.SkipWithError("the file was not hashed or not stored");
      return;
    }
    cpu = cpu_seconds(RUSAGE_SELF) - cpu_before;
    hash_cpu = g_env->cpu_at_hashed() - cpu_before;
    cloud_cpu = process_cpu_seconds_of(g_env->cloud().pid()) - cloud_before;
    read_mib = (bytes_read_so_far() - read_before) / 1048576.0;
    disk_mib = (bytes_read_so_far("read_bytes:") - disk_before) / 1048576.0;
    hash_disk_mib = (g_env->disk_at_hashed() - disk_before) / 1048576.0;
    state.SetIterationTime(hash_seconds + upload_seconds);
    print_upload_timeline(begin_ms, hash_seconds);
  }
  state.SetBytesProcessed(state.iterations() * kLarge);
  state.counters["MB_per_second"] =
      kLarge / 1e6 / (hash_seconds + upload_seconds);
  state.counters["hash_s"] = hash_seconds;
  state.counters["upload_s"] = upload_seconds;
  state.counters["read_MiB"] = read_mib;
  state.counters["disk_read_MiB"] = disk_mib;
  state.counters["hash_disk_read_MiB"] = hash_disk_mib;
  state.counters["cpu_s"] = cpu;
  state.counters["hash_cpu_s"] = hash_cpu;
  state.counters["upload_cpu_s"] = cpu - hash_cpu;
  state.counters["cloud_cpu_s"] = cloud_cpu;
}
BENCHMARK(BM_LargeFileHashed)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

void BM_CurlLargeFile(benchmark::State& state) {
  const std::filesystem::path file = g_env->folder() / "curl_large.bin";
  std::ofstream(file, std::ios::binary) << random_bytes(kLarge, 3000);
  const std::string command =
      "curl -sS -o /dev/null --noproxy '*' -X POST -H 'Expect:' -T '" +
      file.string() +
      "' 'http://127.0.0.1:" + std::to_string(g_env->control_port()) +
      "/ctl/storage/put?name=curl.bin'";
  double seconds = 0, cpu = 0, cloud_cpu = 0;
  for (auto _ : state) {
    const double cpu_before = cpu_seconds(RUSAGE_CHILDREN);
    const double cloud_before = process_cpu_seconds_of(g_env->cloud().pid());
    const auto begun = std::chrono::steady_clock::now();
    const int rc = std::system(command.c_str());
    cpu = cpu_seconds(RUSAGE_CHILDREN) - cpu_before;
    cloud_cpu = process_cpu_seconds_of(g_env->cloud().pid()) - cloud_before;
    seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begun)
            .count();
    if (rc != 0) {
      state.SkipWithError("curl failed");
      return;
    }
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(state.iterations() * kLarge);
  state.counters["MB_per_second"] = kLarge / 1e6 / seconds;
  state.counters["cpu_s"] = cpu;
  state.counters["cloud_cpu_s"] = cloud_cpu;
}
BENCHMARK(BM_CurlLargeFile)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// The benchmarks run inside one test, so that the fixtures find a running
// test (their folder is named after it).
TEST(UploadPipelineBench, Run) {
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
      std::filesystem::temp_directory_path() / "upload_pipeline_bench";
  // A run leaves gigabytes of files and cloud data behind: start from an
  // empty folder (a killed run's leftovers too) and remove it at the end.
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
