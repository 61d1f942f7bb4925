// Block hashing on files in the page cache.
//
//   Reference       the digest passes a file's hashing needs, and nothing
//                   else, straight on libcrypto from one buffer with no I/O:
//                   the whole-file MD5, each 4 MiB chunk's MD5, each 4 KiB
//                   sub-block's MD5 and weak checksum, and each block's SHA-1
//                   over its sub-block MD5s. The limit of this work on this
//                   machine for one thread.
//   OneWorker       FileHashingThread on one file, on the benchmark thread.
//   Pool            hash_pool with its three workers on kPoolFiles files at
//                   once (each on a worker of its own).
//   BlockSignature  the part of a block's cost the reference leaves out: its
//                   signature table (1024 sub-blocks) and the gzip of it.
//   ReapLatency     from the worker's last look at an empty file (its final
//                   stat, the last thing it does before it signals) to the
//                   owner holding the finished job.
//   Sha1sum/Md5sum  the coreutils programs over the same file, for context.
//
// Files of kFileMiB MiB are written once per run in a folder of their own
// under BENCH_DIR (else $TMPDIR, else /tmp), read once before timing so they
// sit in the page cache, and removed when the program ends.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_folder.h"
#include "bench/digest_passes.h"
#include "common/crypto/checksum.h"
#include "common/dll_factory/dll_utility.h"
#include "engine/content_manager/FileHashingThread.h"
#include "engine/content_manager/hash_pool.h"
#include "platform/base/task_thread.h"
#include "platform/base/waitable_task.h"
#include "platform/fs/file_system.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kFileMiB = 256;
constexpr uint64_t kFileBytes = kFileMiB << 20;
constexpr int kPoolFiles = 3;

const fs::path& data_dir() {
  static const bench_folder folder("zembra_hashing_bench");
  return folder.path();
}

// File `i` of the run, written once and read once.
fs::path data_file(int i) {
  const fs::path p = data_dir() / ("file" + std::to_string(i) + ".bin");
  std::error_code ec;
  if (fs::file_size(p, ec) == kFileBytes)
    return p;
  fs::create_directories(data_dir());
  std::mt19937_64 gen(static_cast<uint64_t>(i) + 1);
  std::vector<uint64_t> chunk((1 << 20) / 8);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  for (uint64_t mib = 0; mib < kFileMiB; ++mib) {
    for (uint64_t& v : chunk)
      v = gen();
    out.write(reinterpret_cast<const char*>(chunk.data()), 1 << 20);
  }
  out.close();
  std::ifstream in(p, std::ios::binary);
  std::vector<char> sink(1 << 20);
  while (in.read(sink.data(), sink.size())) {
  }
  return p;
}

local_path wide(const fs::path& p) {
  return local_path(platform::utf8_to_utf16(p.string()));
}

// The reference loop over one buffer.
using reference_hasher = bench::digest_passes;

void Reference(benchmark::State& state) {
  std::vector<unsigned char> buffer(kFileBytes);
  std::ifstream(data_file(0), std::ios::binary)
      .read(reinterpret_cast<char*>(buffer.data()), buffer.size());
  reference_hasher h;
  for (auto _ : state)
    benchmark::DoNotOptimize(h.run(buffer.data(), buffer.size()));
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(Reference)->Unit(benchmark::kMillisecond)->UseRealTime();

void BlockSignature(benchmark::State& state) {
  std::mt19937 gen(5);
  std::vector<sub_block_record> subs(kHashSubBlocksPerBlock);
  for (size_t i = 0; i < subs.size(); ++i) {
    for (uint8_t& b : subs[i].md5)
      b = static_cast<uint8_t>(gen());
    subs[i].checksum = gen();
    subs[i].offset = static_cast<uint32_t>(i * kHashSubBlockSize);
    subs[i].length = kHashSubBlockSize;
  }
  std::string packed;
  dll_factory::gzip_packer packer;
  for (auto _ : state) {
    const std::string table = hashing_signature_table(subs);
    packer.pack(table.data(), table.size(), &packed);
    benchmark::DoNotOptimize(packed.data());
  }
  state.counters["packed_bytes"] = static_cast<double>(packed.size());
}
BENCHMARK(BlockSignature)->Unit(benchmark::kMicrosecond);

HashInfo job_for(const fs::path& p) {
  HashInfo job;
  std::string name = p.filename().string();
  name.insert(name.begin(), '/');
  job.path = server_path(platform::utf8_to_utf16(name));
  job.second_path = job.path.str();
  job.base_folder = wide(p.parent_path()).str();
  job.size = fs::file_size(p);
  return job;
}

void OneWorker(benchmark::State& state) {
  const fs::path p = data_file(0);
  for (auto _ : state) {
    HashInfo job = job_for(p);
    WaitableEvent done;
    FileHashingThread worker(&done, &job, wide(p), nullptr);
    worker.Run();
    if (job.result != kHashDone)
      state.SkipWithError("hashing failed");
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(OneWorker)->Unit(benchmark::kMillisecond)->UseRealTime();

// Records finished jobs and lets the benchmark wait for a count of them.
class counting_owner : public hash_job_owner {
 public:
  void on_hash_done(const HashInfo& job) override {
    std::lock_guard<std::mutex> l(lock_);
    reaped_at_ = std::chrono::steady_clock::now();
    failed_ |= job.result != kHashDone;
    ++done_;
    changed_.notify_all();
  }
  bool wait_for(int count) {
    std::unique_lock<std::mutex> l(lock_);
    changed_.wait(l, [&] { return done_ >= count; });
    return !failed_;
  }
  void reset() {
    std::lock_guard<std::mutex> l(lock_);
    done_ = 0;
    failed_ = false;
  }
  std::chrono::steady_clock::time_point reaped_at() {
    std::lock_guard<std::mutex> l(lock_);
    return reaped_at_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int done_ = 0;
  bool failed_ = false;
  std::chrono::steady_clock::time_point reaped_at_;
};

// A pool on a thread of its own, as on the sync thread.
class pool_host {
 public:
  pool_host() : thread_("bench_pool") {
    thread_.start();
    run([this] {
      pool_ = std::make_unique<hash_pool>();
      pool_->set_local_owner(&owner_);
      pool_->start(wide(data_dir()));
    });
  }
  ~pool_host() {
    run([this] { pool_.reset(); });
    thread_.stop();
  }
  void run(std::function<void()> fn) {
    struct call : platform::waitable_task {
      explicit call(std::function<void()> f) : fn(std::move(f)) {}
      void Run() override { fn(); }
      std::function<void()> fn;
    };
    platform::run_waitable_task(*thread_.task_runner(), FROM_HERE,
                                std::make_unique<call>(std::move(fn)));
  }
  hash_pool& pool() { return *pool_; }
  counting_owner& owner() { return owner_; }

 private:
  counting_owner owner_;
  platform::task_thread thread_;
  std::unique_ptr<hash_pool> pool_;
};

void Pool(benchmark::State& state) {
  std::vector<fs::path> files;
  for (int i = 0; i < kPoolFiles; ++i)
    files.push_back(data_file(i));
  pool_host host;
  for (auto _ : state) {
    host.owner().reset();
    host.run([&] {
      for (const fs::path& p : files)
        host.pool().add(job_for(p));
      host.pool().on_tick();
    });
    if (!host.owner().wait_for(kPoolFiles))
      state.SkipWithError("hashing failed");
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes * kPoolFiles);
}
BENCHMARK(Pool)->Unit(benchmark::kMillisecond)->UseRealTime();

// The real file system, noting when one path was last looked at.
class stat_clock_fs : public platform::file_system {
 public:
  explicit stat_clock_fs(std::string watched) : watched_(std::move(watched)) {}
  uint32_t open_for_read(
      const std::string& path,
      std::unique_ptr<platform::readable_file>* out) override {
    return platform::posix_file_system().open_for_read(path, out);
  }
  uint32_t stat(const std::string& path, platform::file_stat* out) override {
    const uint32_t error = platform::posix_file_system().stat(path, out);
    if (path == watched_) {
      std::lock_guard<std::mutex> l(lock_);
      last_ = std::chrono::steady_clock::now();
    }
    return error;
  }
  uint32_t list(const std::string& folder,
                std::vector<platform::fs_entry>* out) override {
    return platform::posix_file_system().list(folder, out);
  }
  uint32_t rename(const std::string& from, const std::string& to) override {
    return platform::posix_file_system().rename(from, to);
  }
  uint32_t remove_file(const std::string& path) override {
    return platform::posix_file_system().remove_file(path);
  }
  uint32_t create_new_file(const std::string& path,
                           const std::string& bytes) override {
    return platform::posix_file_system().create_new_file(path, bytes);
  }
  std::chrono::steady_clock::time_point last() {
    std::lock_guard<std::mutex> l(lock_);
    return last_;
  }

 private:
  const std::string watched_;
  std::mutex lock_;
  std::chrono::steady_clock::time_point last_;
};

void ReapLatency(benchmark::State& state) {
  const fs::path empty = data_dir() / "empty.bin";
  fs::create_directories(data_dir());
  std::ofstream(empty, std::ios::trunc).close();
  stat_clock_fs clocked(empty.string());
  platform::set_file_system_for_testing(&clocked);
  {
    pool_host host;
    for (auto _ : state) {
      host.owner().reset();
      host.run([&] {
        host.pool().add(job_for(empty));
        host.pool().on_tick();
      });
      host.owner().wait_for(1);
      const double seconds = std::chrono::duration<double>(
                                 host.owner().reaped_at() - clocked.last())
                                 .count();
      state.SetIterationTime(seconds);
    }
  }
  platform::set_file_system_for_testing(nullptr);
}
BENCHMARK(ReapLatency)->Unit(benchmark::kMicrosecond)->UseManualTime();

void coreutil(benchmark::State& state, const char* program) {
  const fs::path p = data_file(0);
  std::string command = program;
  command.append(" '").append(p.string()).append("' > /dev/null");
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0)
      state.SkipWithError("program failed");
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
            .count());
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}
void Sha1sum(benchmark::State& state) {
  coreutil(state, "sha1sum");
}
void Md5sum(benchmark::State& state) {
  coreutil(state, "md5sum");
}
BENCHMARK(Sha1sum)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(Md5sum)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

}  // namespace engine
