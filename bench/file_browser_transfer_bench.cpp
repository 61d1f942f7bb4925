// The browser's copy and move on the disk (linked into
// file_browser_items_bench), a folder of 10,000 small files (100 folders of
// 100 files of 1 KiB):
//
//   FileOpsCopy10k        FileOps::CopyOrMoveNow copying the tree into an
//                         empty folder (exclusive creates, times kept)
//   StdFilesystemCopy10k  std::filesystem::copy of the same tree, recursive,
//                         beside it
//   FileOpsMove10k        FileOps::CopyOrMoveNow moving the tree to another
//                         folder of the same file system (one rename) and back
//
// The trees lie under the benchmark's temporary folder ($TMPDIR).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "client/finder/data/file_ops.h"
#include "platform/text/utf.h"

namespace {

namespace fs = std::filesystem;

fs::path TransferRoot() {
  static const fs::path root = [] {
    const char* tmp = std::getenv("TMPDIR");
    fs::path r = fs::path(tmp && *tmp ? tmp : "/tmp") /
                 ("zembra-transfer-bench-" + std::to_string(::getpid()));
    fs::remove_all(r);
    const std::string block(1024, 'x');
    for (int d = 0; d < 100; ++d) {
      fs::path folder = r / "tree" / "d";
      folder += std::to_string(d);
      fs::create_directories(folder);
      for (int f = 0; f < 100; ++f) {
        fs::path file = folder / "f";
        file += std::to_string(f) + ".bin";
        std::ofstream(file) << block;
      }
    }
    return r;
  }();
  // Removed when the program ends.
  static const struct Cleanup {
    fs::path path;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } cleanup{root};
  return root;
}

std::u16string U16(const fs::path& p) {
  return platform::utf8_to_utf16(p.string());
}

void FileOpsCopy10k(benchmark::State& state) {
  const fs::path root = TransferRoot();
  const fs::path target = root / "copy";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(target);
    fs::create_directories(target);
    state.ResumeTiming();
    const FileOps::TransferResult r = FileOps::CopyOrMoveNow(
        {U16(root / "tree")}, U16(target), true, false, {});
    if (!r.ok)
      state.SkipWithError("the copy failed");
  }
  fs::remove_all(target);
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(FileOpsCopy10k)->Unit(benchmark::kMillisecond);

void StdFilesystemCopy10k(benchmark::State& state) {
  const fs::path root = TransferRoot();
  const fs::path target = root / "std";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(target);
    fs::create_directories(target);
    state.ResumeTiming();
    fs::copy(root / "tree", target / "tree", fs::copy_options::recursive);
  }
  fs::remove_all(target);
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(StdFilesystemCopy10k)->Unit(benchmark::kMillisecond);

void FileOpsMove10k(benchmark::State& state) {
  const fs::path root = TransferRoot();
  const fs::path away = root / "away";
  fs::create_directories(away);
  for (auto _ : state) {
    const FileOps::TransferResult there = FileOps::CopyOrMoveNow(
        {U16(root / "tree")}, U16(away), false, false, {});
    const FileOps::TransferResult back = FileOps::CopyOrMoveNow(
        {U16(away / "tree")}, U16(root), false, false, {});
    if (!there.ok || !back.ok)
      state.SkipWithError("the move failed");
  }
  state.SetItemsProcessed(state.iterations() * 20000);
}
BENCHMARK(FileOpsMove10k)->Unit(benchmark::kMillisecond);

}  // namespace
