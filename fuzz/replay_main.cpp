// The main of the fuzz targets in the test build: `fuzz_replay TARGET
// PATH...` runs the target named first once on each file of the folders (or
// each file) named after it, in name order, so that every input of a seed
// corpus, crashes found and fixed included, is replayed by the normal
// sanitizer build. A finding aborts the program as it would the fuzzer. An
// unknown target or an empty corpus is an error: a replay that ran nothing
// must not pass.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/replay_targets.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  const fuzz_replay_target* target = nullptr;
  for (size_t i = 0; argc >= 2 && i < kFuzzReplayTargetCount; ++i)
    if (std::strcmp(kFuzzReplayTargets[i].name, argv[1]) == 0)
      target = &kFuzzReplayTargets[i];
  if (!target) {
    std::fprintf(stderr, "usage: fuzz_replay TARGET PATH...; no target %s\n",
                 argc >= 2 ? argv[1] : "named");
    return 2;
  }
  // The target sees its paths as a fuzzer's would: the program's name, then
  // the paths.
  argv[1] = argv[0];
  --argc;
  ++argv;
  if (target->initialize)
    target->initialize(&argc, &argv);
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    fs::path p = argv[i];
    if (fs::is_directory(p)) {
      for (const auto& e : fs::directory_iterator(p))
        if (e.is_regular_file())
          files.push_back(e.path());
    } else if (fs::is_regular_file(p)) {
      files.push_back(p);
    } else {
      std::fprintf(stderr, "no such file or folder: %s\n", argv[i]);
      return 2;
    }
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "no input to replay\n");
    return 2;
  }
  for (const fs::path& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)),
                      std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
      std::fprintf(stderr, "cannot read %s\n", f.c_str());
      return 2;
    }
    // A copy of its own, so that a read past the end is caught.
    std::vector<uint8_t> data(bytes.begin(), bytes.end());
    target->one_input(data.data(), data.size());
  }
  std::printf("replayed %zu inputs\n", files.size());
  return 0;
}
