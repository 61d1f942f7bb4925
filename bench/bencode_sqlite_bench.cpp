// Bencode encoding and decoding throughput (MB/s) of an analytics-like
// record, and key/value writes through ConfigSqlite (rows per second).
#include <stdlib.h>

#include <filesystem>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "common/sqlite/ConfigSqlite.h"
#include "common/values/bencoding.h"
#include "platform/text/utf.h"

namespace {

// A dictionary of `members` records, each with integers, texts and a list.
bencoding::var sample(int members) {
  bencoding::var root;
  for (int i = 0; i < members; ++i) {
    bencoding::var& m = root["event" + std::to_string(i)];
    m["name"] = "sync_upload_finished";
    m["size"] = int64_t{1} << 33;
    m["elapsed_ms"] = int64_t{i * 37};
    m["path"] = std::string(64, 'p');
    bencoding::var& list = m["blocks"];
    list.as_list().resize(8);
    for (int b = 0; b < 8; ++b)
      list.at(b) = std::string(20, static_cast<char>('a' + b));
  }
  root.set_text_mode(bencoding::var::mode_bencode);
  return root;
}

void BM_BencodeEncode(benchmark::State& state) {
  bencoding::var v = sample(static_cast<int>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    std::ostringstream os;
    os << v;
    bytes += os.str().size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_BencodeEncode)->Arg(16)->Arg(1024);

void BM_BencodeDecode(benchmark::State& state) {
  std::ostringstream os;
  os << sample(static_cast<int>(state.range(0)));
  const std::string text = os.str();
  for (auto _ : state) {
    std::istringstream is(text);
    bencoding::var v;
    is >> v;
    if (is.fail())
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_BencodeDecode)->Arg(16)->Arg(1024);

// set_value of distinct keys (inserts) or of one key (replacements), each
// write its own transaction, as the engine writes preferences.
void BM_ConfigSqliteWrites(benchmark::State& state) {
  namespace fs = std::filesystem;
  std::string tmpl = (fs::temp_directory_path() / "bench-kv.XXXXXX").string();
  if (!mkdtemp(tmpl.data())) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const bool distinct = state.range(0) != 0;
  ConfigSqlite store;
  store.set_path(platform::utf8_to_utf16(tmpl + "/pref.db"), false);
  if (!store.open()) {
    state.SkipWithError("open failed");
    return;
  }
  std::string value(64, 'v');
  int64_t n = 0;
  for (auto _ : state) {
    std::string key = distinct ? "key" + std::to_string(n) : "key";
    // A new value each time: SQLite skips rewriting a row left unchanged.
    std::string count = std::to_string(n);
    value.replace(0, count.size(), count);
    if (!store.set_value(key, value))
      state.SkipWithError("write failed");
    ++n;
  }
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
  store.close();
  fs::remove_all(tmpl);
}
BENCHMARK(BM_ConfigSqliteWrites)->Arg(1)->Arg(0);

}  // namespace
