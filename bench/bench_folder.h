// A benchmark's scratch folder: <BENCH_DIR>/<name>.XXXXXX, else the same
// under $TMPDIR, else under /tmp, a folder of this run's own (two runs at
// once never share one: each removes its folder when it ends); made on first
// use and removed with everything in it when the program ends. Set BENCH_DIR to a folder on the disk to measure
// (a tmpfs folder measures memory).
//
//   const std::filesystem::path& dir() {
//     static const bench_folder folder("zembra_hashing_bench");
//     return folder.path();
//   }
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

class bench_folder {
 public:
  explicit bench_folder(const std::string& name) {
    const char* bench = std::getenv("BENCH_DIR");
    const char* tmp = std::getenv("TMPDIR");
    const char* base = bench && *bench ? bench : tmp && *tmp ? tmp : "/tmp";
    std::filesystem::create_directories(base);
    std::string folder =
        (std::filesystem::path(base) / (name + ".XXXXXX")).string();
    if (!mkdtemp(folder.data()))
      throw std::filesystem::filesystem_error(
          "cannot make the benchmark's folder", folder,
          std::error_code(errno, std::generic_category()));
    path_ = folder;
  }
  ~bench_folder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  bench_folder(const bench_folder&) = delete;
  bench_folder& operator=(const bench_folder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A fresh folder of its own, <BENCH_DIR>/<stem>XXXXXX (else under the
// temporary folder), for a benchmark that makes one per run; empty when it
// could not be made. The caller removes it.
inline std::filesystem::path make_run_folder(const std::string& stem) {
  const char* base = std::getenv("BENCH_DIR");
  std::string folder =
      (std::filesystem::path(base ? base
                                  : std::filesystem::temp_directory_path()
                                        .c_str()) /
       (stem + "XXXXXX"))
          .string();
  if (!mkdtemp(folder.data()))
    return {};
  return folder;
}
