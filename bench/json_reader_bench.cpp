// The project's JSON reader (read_json, read_json_unique_keys,
// read_ordered_json_unique_keys) beside nlohmann's plain parse of the same
// bytes in the same run, on three shapes of reply: an update version list
// (an array of small records), a push reply of many empty objects (the shape
// that cost the square of its size through a parser callback) and one
// object of many members. Each shape is about 1.2 MB. The reader checks the
// depth (and the member names) as it builds the value; "bytes_per_second"
// shows what that costs against the plain parse (goal: at least 0.8 of it).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "common/cmd/json_reader.h"

namespace {

constexpr size_t kSize = 1200 * 1000;

std::string version_list() {
  std::string out = "{\"code\":0,\"list\":[";
  char item[256];
  for (unsigned i = 0; out.size() < kSize; ++i) {
    std::snprintf(item, sizeof(item),
                  "%s{\"version\":\"1.%u.%u\",\"url\":\"https://u.example/p/"
                  "%u.zip\",\"file_length\":%u,\"md5\":\"%032x\",\"force\":%s}",
                  i ? "," : "", i / 100, i % 100, i, 1000000 + i * 37, i,
                  i % 2 ? "true" : "false");
    out += item;
  }
  return out + "]}";
}

std::string empty_objects() {
  std::string out = "[";
  while (out.size() < kSize)
    out += out.size() > 1 ? ",{}" : "{}";
  return out + "]";
}

std::string many_members() {
  std::string out = "{";
  for (unsigned i = 0; out.size() < kSize; ++i)
    out += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":{\"n\":" +
           std::to_string(i) + "}";
  return out + "}";
}

const std::string& text(int shape) {
  static const std::string texts[] = {version_list(), empty_objects(),
                                      many_members()};
  return texts[shape];
}

const char* const kShapes[] = {"version_list", "empty_objects",
                               "many_members"};

template <class Read>
void run(benchmark::State& state, Read read) {
  const std::string& t = text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto value = read(t);
    if (value.is_discarded())
      state.SkipWithError("not read");
    benchmark::DoNotOptimize(value);
  }
  state.SetLabel(kShapes[state.range(0)]);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(t.size()));
}

void BM_PlainParse(benchmark::State& state) {
  run(state, [](const std::string& t) {
    return nlohmann::json::parse(t, nullptr, false);
  });
}
void BM_ReadJson(benchmark::State& state) {
  run(state, [](const std::string& t) { return read_json(t); });
}
void BM_ReadJsonUniqueKeys(benchmark::State& state) {
  run(state, [](const std::string& t) { return read_json_unique_keys(t); });
}
void BM_PlainParseOrdered(benchmark::State& state) {
  run(state, [](const std::string& t) {
    return nlohmann::ordered_json::parse(t, nullptr, false);
  });
}
void BM_ReadOrderedJsonUniqueKeys(benchmark::State& state) {
  run(state,
      [](const std::string& t) { return read_ordered_json_unique_keys(t); });
}

BENCHMARK(BM_PlainParse)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadJson)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadJsonUniqueKeys)
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond);
// The ordered object looks names up by walking its members: its plain parse
// of one object of many members costs the square of their count, so only the
// two array shapes are measured for it.
BENCHMARK(BM_PlainParseOrdered)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadOrderedJsonUniqueKeys)
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond);

}  // namespace
