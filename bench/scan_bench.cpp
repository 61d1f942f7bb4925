// The start-up comparison of the sync folder with the journal in the common
// restart case: 100,000 files in 10,000 folders, every one already
// journalled with its size and time. Side by side in the same run, `find`
// walks the same tree printing each entry's size and time, which is the
// least any scan must do (list every folder, stat every entry).
//
// Items are files and folders: 110,100 per pass. Both run in real time
// (find's work is a child process's, invisible to this one's CPU time). The
// tree and its journal are built once per run, in a child process, under
// $TMPDIR (or /tmp), so that building leaves nothing in this process's memory.
//
// "peak_bytes_per_entry": the growth of the resident set, from before the
// journal is opened to the peak during the comparison (the kernel's
// high-water mark, reset first), over the journal's entries. It includes
// the journal's presence filter (1 MiB, fixed), leveldb's caches and the
// mapped table pages that opening and the pass touch.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/content_manager/cloud_dbclick_info.h"
#include "engine/content_manager/comp_tree.h"
#include "engine/scan/scan_links.h"
#include "engine/scan/tree_comparison.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 10000;
constexpr int kFilesPerFolder = 10;
constexpr int kTopFolders = 100;
constexpr int64_t kItems =
    kTopFolders + kFolders + int64_t{kFolders} * kFilesPerFolder;

fs::path base_folder() {
  const char* tmp = std::getenv("TMPDIR");
  return fs::path(tmp && *tmp ? tmp : "/tmp") /
         ("zembra_scan_bench_" + std::to_string(getpid()));
}

std::u16string wide(const fs::path& p) {
  return platform::utf8_to_utf16(p.string());
}

int64_t us_since_1601(const fs::path& p) {
  struct stat st;
  ::stat(p.c_str(), &st);
  return journal_time_from_unix_ns(static_cast<int64_t>(st.st_mtim.tv_sec) *
                                       1000000000 +
                                   st.st_mtim.tv_nsec);
}

void build(const fs::path& base) {
  const fs::path sync = base / "Sync";
  comp_tree tree;
  fs::create_directories(base / "config");
  if (!tree.open(wide(base / "config")))
    std::_Exit(1);
  for (int d = 0; d < kFolders; ++d) {
    char folder[32];
    std::snprintf(folder, sizeof(folder), "/d%02d/f%05d", d % kTopFolders, d);
    fs::create_directories(sync / (folder + 1));
    file_journal_entry dir;
    dir.path = server_path(platform::utf8_to_utf16(folder));
    dir.local.state = 1;
    dir.local.dir = 1;
    tree.put_entry(dir);
    if (d < kTopFolders) {
      file_journal_entry top;
      top.path = server_path(
          platform::utf8_to_utf16(std::string(folder).substr(0, 4)));
      top.local.state = 1;
      top.local.dir = 1;
      tree.put_entry(top);
    }
    for (int f = 0; f < kFilesPerFolder; ++f) {
      const std::string name =
          std::string(folder) + "/file" + std::to_string(f) + ".txt";
      const fs::path file = sync.string() + name;
      std::ofstream(file) << name;
      file_journal_entry e;
      e.path = server_path(platform::utf8_to_utf16(name));
      e.local.state = 1;
      e.local.dir = 0;
      e.local.size = static_cast<int64_t>(name.size());
      e.local.mtime = us_since_1601(file);
      e.local.fj_hash.assign(20, static_cast<char>(f));
      e.local.file_md5.assign(16, '\x33');
      tree.put_entry(e);
    }
  }
  tree.close();
}

const fs::path& built_tree() {
  static fs::path base;
  static struct cleanup {
    ~cleanup() {
      if (!base.empty())
        fs::remove_all(base);
    }
  } at_exit;
  if (base.empty()) {
    base = base_folder();
    const pid_t child = fork();
    if (child == 0) {
      build(base);
      std::_Exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
  }
  return base;
}

int64_t status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0)
      return std::atoll(line.c_str() + std::string(field).size());
  }
  return 0;
}

void BM_StartupComparison(benchmark::State& state) {
  const fs::path& base = built_tree();
  const int64_t before_kb = status_kb("VmRSS:");
  {
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak
  }
  comp_tree tree;
  tree.open(wide(base / "config"));
  CloudDbclickInfo dbclick;
  dbclick.set_folder(wide(base / "config"));
  size_t cloud = 0;
  for (auto _ : state) {
    // No links: the comparison stands alone (an open, empty database).
    tree_comparison comparison(&tree, nullptr, &dbclick, nullptr);
    std::vector<server_path> filtered, cloud_paths;
    std::vector<local_path> stray;
    comparison.tree_detect_file(local_path(wide(base / "Sync")), &filtered,
                                &stray, &cloud_paths);
    cloud = cloud_paths.size();
  }
  const int64_t peak_kb = status_kb("VmHWM:");
  state.SetItemsProcessed(state.iterations() * kItems);
  state.counters["peak_bytes_per_entry"] =
      static_cast<double>(peak_kb - before_kb) * 1024 / kItems;
  state.counters["cloud_paths"] = static_cast<double>(cloud);
}
BENCHMARK(BM_StartupComparison)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Find(benchmark::State& state) {
  const fs::path& base = built_tree();
  const std::string command =
      "find '" + (base / "Sync").string() + "' -printf '%s %T@\\n' > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0)
      state.SkipWithError("find failed");
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_Find)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace engine
