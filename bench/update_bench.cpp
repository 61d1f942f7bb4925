// The update service's install step on a 100 MiB package (a zip archive of
// four 25 MiB files of random bytes, deflated at level 1, so the package is
// about as large as what it holds), in the page cache:
//
//   Verify           the package's MD5 read from the open file in 1 MiB
//                    pieces and compared (verify_package)
//   Unpack           every entry streamed into files under a fresh folder
//                    (unzip_package)
//   VerifyAndUnpack  both, as the install thread runs them
//   Md5sum           coreutils' md5sum over the same file, for context
//   MinizipReadLoop  unzOpen64 and unzReadCurrentFile of every entry into
//                    one 8 KiB buffer, nothing written: the floor of the
//                    unpacking
//
// The package is written once per run in BENCH_DIR (else $TMPDIR, else
// /tmp) and removed when the program ends.
#include <benchmark/benchmark.h>
#include <unzip.h>
#include <zip.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/crypto/md5.h"
#include "common/utils/hex_convert.h"
#include "update/package_install.h"

namespace {

namespace fs = std::filesystem;

constexpr int kEntries = 4;
constexpr size_t kEntryBytes = 25u << 20;

struct package {
  package() {
    const char* bench = std::getenv("BENCH_DIR");
    const char* tmp = std::getenv("TMPDIR");
    const char* base = bench && *bench ? bench : tmp && *tmp ? tmp : "/tmp";
    dir = fs::path(base) / "zembra_update_bench";
    fs::remove_all(dir);
    fs::create_directories(dir);
    path = (dir / "zembra_upgrade.zip").string();
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    std::mt19937_64 gen(7);
    std::vector<uint64_t> data(kEntryBytes / 8);
    for (int i = 0; i < kEntries; ++i) {
      for (uint64_t& v : data)
        v = gen();
      zip_fileinfo info = {};
      const std::string name = "app/part" + std::to_string(i) + ".bin";
      zipOpenNewFileInZip64(zf, name.c_str(), &info, nullptr, 0, nullptr, 0,
                            nullptr, Z_DEFLATED, 1, 0);
      zipWriteInFileInZip(zf, data.data(), kEntryBytes);
      zipCloseFileInZip(zf);
    }
    zipClose(zf, nullptr);
    bytes = fs::file_size(path);
    // Read once: the digest to expect, and the file in the page cache.
    md5_context digest;
    std::ifstream in(path, std::ios::binary);
    std::vector<char> piece(1 << 20);
    while (in.read(piece.data(), piece.size()) || in.gcount() > 0)
      digest.update(piece.data(), static_cast<size_t>(in.gcount()));
    uint8_t out[md5_context::digest_size];
    digest.final(out);
    md5 = hex_encode_lower(out, sizeof(out));
  }
  ~package() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir;
  std::string path;
  std::string md5;
  uint64_t bytes = 0;
};

const package& the_package() {
  static const package p;
  return p;
}

void Verify(benchmark::State& state) {
  const package& p = the_package();
  for (auto _ : state) {
    zembra_update::package_file file(p.path);
    if (!zembra_update::verify_package(file, p.md5))
      state.SkipWithError("digest mismatch");
  }
  state.SetBytesProcessed(state.iterations() * p.bytes);
}
BENCHMARK(Verify)->Unit(benchmark::kMillisecond);

void unpack_once(benchmark::State& state, bool verify) {
  const package& p = the_package();
  const fs::path dest = p.dir / "dest";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(dest);
    fs::create_directories(dest);
    state.ResumeTiming();
    zembra_update::package_file file(p.path);
    std::vector<std::string> paths;
    if ((verify && !zembra_update::verify_package(file, p.md5)) ||
        !zembra_update::unzip_package(
            file, dest.string(), fs::file_size(p.path),
            zembra_update::kDefaultUnpackCeilingMib << 20, &paths))
      state.SkipWithError("install failed");
  }
  state.SetBytesProcessed(state.iterations() * p.bytes);
}

void Unpack(benchmark::State& state) {
  unpack_once(state, false);
}
BENCHMARK(Unpack)->Unit(benchmark::kMillisecond);

void VerifyAndUnpack(benchmark::State& state) {
  unpack_once(state, true);
}
BENCHMARK(VerifyAndUnpack)->Unit(benchmark::kMillisecond);

void Md5sum(benchmark::State& state) {
  const package& p = the_package();
  const std::string command = "md5sum '" + p.path + "' > /dev/null";
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0)
      state.SkipWithError("md5sum failed");
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
            .count());
  }
  state.SetBytesProcessed(state.iterations() * p.bytes);
}
BENCHMARK(Md5sum)->Unit(benchmark::kMillisecond)->UseManualTime();

void MinizipReadLoop(benchmark::State& state) {
  const package& p = the_package();
  std::vector<char> buffer(8192);
  for (auto _ : state) {
    unzFile uf = unzOpen64(p.path.c_str());
    int rc = uf ? unzGoToFirstFile(uf) : UNZ_BADZIPFILE;
    while (rc == UNZ_OK) {
      unzOpenCurrentFile(uf);
      while (unzReadCurrentFile(uf, buffer.data(),
                                static_cast<unsigned>(buffer.size())) > 0) {
      }
      unzCloseCurrentFile(uf);
      rc = unzGoToNextFile(uf);
    }
    if (uf)
      unzClose(uf);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * p.bytes);
}
BENCHMARK(MinizipReadLoop)->Unit(benchmark::kMillisecond);

}  // namespace
