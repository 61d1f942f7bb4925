// The fuzz targets the test build's replay program holds (its table is
// written by fuzz/CMakeLists.txt): each target's name, its entry point and
// its optional initializer (null when the target has none).
#pragma once

#include <cstddef>
#include <cstdint>

struct fuzz_replay_target {
  const char* name;
  int (*one_input)(const uint8_t* data, size_t size);
  int (*initialize)(int* argc, char*** argv);
};

extern const fuzz_replay_target kFuzzReplayTargets[];
extern const size_t kFuzzReplayTargetCount;
