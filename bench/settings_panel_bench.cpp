// The size of the current sync folder as the move of the settings panel
// sums it before it asks to move (on the FILE thread, links not followed):
//
//   FolderSize        move_checks::FolderSize of a tree of 1,000 folders of
//                     100 files (100,000 files of 1 to 4,096 bytes), beside
//   FilesystemWalk    std::filesystem::recursive_directory_iterator summing
//                     the regular files' sizes (no links followed)
//
// Both walk the same tree, made once in the benchmark's scratch folder;
// the counter "files" is the number of files each pass saw.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_folder.h"
#include "client/qui/views/setup_panel/move_checks.h"
#include "platform/text/utf.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 100;

struct Tree {
  fs::path root;
  uint64_t bytes = 0;
};

const Tree& tree() {
  static const bench_folder folder("zembra_settings_panel_bench");
  static const Tree made = [] {
    Tree t;
    t.root = folder.path() / "Zembra";
    for (int d = 0; d < kFolders; ++d) {
      const fs::path sub = t.root / ("folder" + std::to_string(d));
      fs::create_directories(sub);
      for (int f = 0; f < kFilesPerFolder; ++f) {
        const size_t size = 1 + (d * kFilesPerFolder + f) % 4096;
        std::ofstream(sub / ("file" + std::to_string(f) + ".bin"),
                      std::ios::binary)
            << std::string(size, 'z');
        t.bytes += size;
      }
    }
    return t;
  }();
  return made;
}

void FolderSize(benchmark::State& state) {
  const Tree& t = tree();
  const std::u16string root = platform::utf8_to_utf16(t.root.string());
  for (auto _ : state) {
    const uint64_t bytes = move_checks::FolderSize(root);
    if (bytes != t.bytes)
      state.SkipWithError("FolderSize summed another size");
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["files"] = kFolders * kFilesPerFolder;
}
BENCHMARK(FolderSize)->Unit(benchmark::kMillisecond);

void FilesystemWalk(benchmark::State& state) {
  const Tree& t = tree();
  for (auto _ : state) {
    uint64_t bytes = 0;
    for (const fs::directory_entry& e :
         fs::recursive_directory_iterator(t.root)) {
      if (e.is_regular_file() && !e.is_symlink())
        bytes += e.file_size();
    }
    if (bytes != t.bytes)
      state.SkipWithError("the walk summed another size");
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["files"] = kFolders * kFilesPerFolder;
}
BENCHMARK(FilesystemWalk)->Unit(benchmark::kMillisecond);

}  // namespace
