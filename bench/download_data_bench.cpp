// A download's data side.
//
//   BlockIds         the download manager's block ids of a file read back
//                    block by block from the page cache (what its block id
//                    calculator does for every finished block).
//   Sha1sum          the coreutils program over the same file, for context.
//   ServiceWrites    the file-I/O service (the stashwell plugin's) taking a
//                    file in 64 KiB pieces, waiting when it refuses more as
//                    a pipe does, from the first write until the last piece
//                    is written (in the page cache, its pending count at 0).
//   PlainPwrite      the same pieces with one pwrite each: the bar the
//                    service is measured against.
//   CfgSave          saving the ".cfg" of a 10 GiB download with 1000
//                    written ranges and the ids of its 2560 blocks.
//
// Before each of the two write benchmarks a file's worth of page cache is
// written and freed, untimed: the first file benchmark of a process pays
// for fresh page-cache pages otherwise, whichever it is (docs/
// sockets_files.md, "Benchmarks"). Run them interleaved and repeated
// (--benchmark_enable_random_interleaving=true --benchmark_repetitions=5)
// and compare medians. Beside each rate: "cpu_s_per_GiB" (the process's CPU,
// every thread), "switches_per_MiB" (context switches: wake-ups and waits),
// "faults_per_MiB" (minor page faults: fresh memory touched),
// "wait_for_core_s_per_GiB" (time the process's threads were ready to run
// but had no core: on a busy machine the service's writer and its caller
// share one) and, for the service, "writes_per_MiB" (its disk write calls).
//
// Files of kFileMiB MiB are written in a folder of their own under
// BENCH_DIR (else $TMPDIR, else /tmp) and removed when the program ends.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_folder.h"
#include "p2sp/bcids_info.h"
#include "p2sp/cfgfile_manager.h"
#include "platform/text/utf.h"
#include "plugins/stashwell/file_io_service.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kFileMiB = 256;
constexpr uint64_t kFileBytes = kFileMiB << 20;
constexpr size_t kPiece = 65536;
constexpr uint32_t kBlock = 4194304;
constexpr uint64_t kLowMark = 32ull << 20;  // the service's default

const fs::path& data_dir() {
  static const bench_folder folder("zembra_download_data_bench");
  return folder.path();
}

const std::string& content() {
  static const std::string data = [] {
    std::string d(kFileBytes, '\0');
    std::mt19937_64 gen(1);
    for (size_t i = 0; i < d.size(); i += 8) {
      const uint64_t v = gen();
      std::memcpy(&d[i], &v, 8);
    }
    return d;
  }();
  return data;
}

// The content written once and read once, so it sits in the page cache.
fs::path source_file() {
  const fs::path p = data_dir() / "source.bin";
  std::error_code ec;
  if (fs::file_size(p, ec) != kFileBytes) {
    std::ofstream(p, std::ios::binary) << content();
    std::ifstream in(p, std::ios::binary);
    std::vector<char> sink(1 << 20);
    while (in.read(sink.data(), sink.size())) {
    }
  }
  return p;
}

void BlockIds(benchmark::State& state) {
  const fs::path p = source_file();
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<uint8_t> buffer(kBlock);
  for (auto _ : state) {
    p2sp::bcids_info ids(kBlock);
    for (uint64_t at = 0; at < kFileBytes; at += kBlock) {
      size_t got = 0;
      while (got < kBlock) {
        const ssize_t n = ::pread(fd, buffer.data() + got, kBlock - got,
                                  static_cast<off_t>(at + got));
        if (n <= 0)
          break;
        got += static_cast<size_t>(n);
      }
      const std::string id = p2sp::compute_bcid(buffer.data(), got, nullptr);
      ids.set_bcid(static_cast<uint32_t>(at / kBlock),
                   reinterpret_cast<const uint8_t*>(id.data()));
    }
    benchmark::DoNotOptimize(ids.size());
  }
  ::close(fd);
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(BlockIds)->Unit(benchmark::kMillisecond);

void Sha1sum(benchmark::State& state) {
  const fs::path p = source_file();
  const std::string command = "sha1sum '" + p.string() + "' > /dev/null";
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0)
      state.SkipWithError("sha1sum failed");
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
            .count());
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(Sha1sum)->Unit(benchmark::kMillisecond)->UseManualTime();

// The process's CPU, context switches, minor faults and waits for a core
// since it was made;
// report() adds them per GiB / MiB moved.
class process_counts {
 public:
  process_counts() : start_(now()) {}
  void report(benchmark::State& state, uint64_t bytes) const {
    const sample end = now();
    const double mib = static_cast<double>(bytes) / double(1 << 20);
    if (mib <= 0)
      return;
    state.counters["cpu_s_per_GiB"] = (end.cpu - start_.cpu) / (mib / 1024);
    state.counters["switches_per_MiB"] =
        static_cast<double>(end.switches - start_.switches) / mib;
    state.counters["faults_per_MiB"] =
        static_cast<double>(end.faults - start_.faults) / mib;
    state.counters["wait_for_core_s_per_GiB"] =
        (end.run_delay - start_.run_delay) / (mib / 1024);
  }

 private:
  struct sample {
    double cpu;
    long switches;
    long faults;
    double run_delay;  // s ready to run without a core, every thread
  };
  static double run_delay() {
    double sum = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
      std::ifstream in(task.path() / "schedstat");
      uint64_t on_cpu = 0, waited = 0;
      if (in >> on_cpu >> waited)
        sum += static_cast<double>(waited) / 1e9;
    }
    return sum;
  }
  static sample now() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return {static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9,
            u.ru_nvcsw + u.ru_nivcsw, u.ru_minflt, run_delay()};
  }
  sample start_;
};

// The real disk, counting the service's write calls.
class counting_disk : public stashwell::file_io_disk {
 public:
  uint32_t open(const std::string& path, int* fd) override {
    return stashwell::posix_disk().open(path, fd);
  }
  uint32_t write(int fd,
                 const struct iovec* pieces,
                 int count,
                 uint64_t position) override {
    writes.fetch_add(1, std::memory_order_relaxed);
    return stashwell::posix_disk().write(fd, pieces, count, position);
  }
  uint32_t read(int fd,
                void* buffer,
                uint64_t length,
                uint64_t position,
                uint64_t* got) override {
    return stashwell::posix_disk().read(fd, buffer, length, position, got);
  }
  uint32_t sync(int fd) override { return stashwell::posix_disk().sync(fd); }
  void close(int fd) override { stashwell::posix_disk().close(fd); }

  std::atomic<uint64_t> writes{0};
};

// A file's worth of page cache written into a scratch file and freed again,
// untimed, so that the measured writes use pages the kernel has had before.
void warm_page_cache() {
  const fs::path p = data_dir() / "warm.bin";
  const int fd =
      ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    return;
  std::vector<char> block(kBlock, 'w');
  for (uint64_t at = 0; at < kFileBytes; at += kBlock)
    if (::pwrite(fd, block.data(), kBlock, static_cast<off_t>(at)) != kBlock)
      break;
  ::close(fd);
  std::error_code ec;
  fs::remove(p, ec);
}

// A fresh target of the file's size for each iteration.
fs::path target() {
  const fs::path p = data_dir() / "target.bin";
  std::ofstream(p, std::ios::binary | std::ios::trunc).close();
  fs::resize_file(p, kFileBytes);
  return p;
}

void ServiceWrites(benchmark::State& state) {
  const std::string& data = content();
  // No frame: the service posts no notices, only its pending count tells.
  counting_disk disk;
  stashwell::file_io_service::options o;
  o.disk = &disk;
  auto service =
      platform::make_com_object<stashwell::file_io_service>(nullptr, o);
  warm_page_cache();
  const process_counts counts;
  for (auto _ : state) {
    state.PauseTiming();
    const std::u16string path = platform::utf8_to_utf16(target().string());
    int32_t handle = -1;
    service->OpenFile(nullptr, kFileBytes, static_cast<uint32_t>(path.size()),
                      path.data(), 0, nullptr, 1, 0, &handle);
    state.ResumeTiming();
    for (uint64_t at = 0; at < kFileBytes; at += kPiece) {
      // As a pipe does: when refused, wait until the service takes data.
      if (!service->CanTakeData())
        service->wait_pending_at_most(kLowMark);
      service->WriteFile(handle, data.data() + at, at, kPiece);
    }
    service->wait_pending_at_most(0);
    state.PauseTiming();
    service->CloseFile(handle);
    state.ResumeTiming();
  }
  const uint64_t bytes = state.iterations() * kFileBytes;
  counts.report(state, bytes);
  service->shutdown();
  state.counters["writes_per_MiB"] =
      static_cast<double>(disk.writes.load()) / static_cast<double>(bytes >> 20);
  state.SetBytesProcessed(bytes);
}
BENCHMARK(ServiceWrites)->Unit(benchmark::kMillisecond)->UseRealTime();

void PlainPwrite(benchmark::State& state) {
  const std::string& data = content();
  warm_page_cache();
  const process_counts counts;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path p = target();
    const int fd = ::open(p.c_str(), O_RDWR | O_CLOEXEC);
    state.ResumeTiming();
    for (uint64_t at = 0; at < kFileBytes; at += kPiece) {
      if (::pwrite(fd, data.data() + at, kPiece, static_cast<off_t>(at)) !=
          static_cast<ssize_t>(kPiece))
        state.SkipWithError("pwrite failed");
    }
    state.PauseTiming();
    ::close(fd);
    state.ResumeTiming();
  }
  counts.report(state, state.iterations() * kFileBytes);
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(PlainPwrite)->Unit(benchmark::kMillisecond)->UseRealTime();

void CfgSave(benchmark::State& state) {
  p2sp::cfgdata_info record;
  record.file_size = 10ull << 30;
  record.gcid = std::string(20, 'G');
  record.accepted_bcids.set_block_size(kBlock);
  const uint64_t step = record.file_size / 1000;
  for (uint64_t i = 0; i < 1000; ++i)
    record.written_ranges.all_ranges.add_range(byte_range(i * step, step / 2));
  std::mt19937 gen(3);
  for (uint32_t b = 0; b < record.file_size / kBlock; ++b) {
    uint8_t id[20];
    for (uint8_t& c : id)
      c = static_cast<uint8_t>(gen());
    record.accepted_bcids.set_bcid(b, id);
  }
  p2sp::cfgfile_manager cfg(
      platform::utf8_to_utf16((data_dir() / "big.cfg").string()));
  for (auto _ : state) {
    if (!cfg.save(record))
      state.SkipWithError("save failed");
  }
}
BENCHMARK(CfgSave)->Unit(benchmark::kMillisecond);

}  // namespace
