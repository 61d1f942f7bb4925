// The engine's SQLite stores: history inserts (one row per transaction, as
// single events arrive, and whole batches) and newest-first reads from a
// table of 100,000 rows, and file-cache reads over 100,000 cloud_info rows
// (the whole-table loads of opening and single lookups). Rates in rows per
// second.
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/database/filecache.h"
#include "engine/database/history.h"
#include "engine/database/path_key.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

namespace fs = std::filesystem;

// Also the modulus BM_FileCacheHasCachePath applies to its lookup keys, so each key it asks for
// names a row that filled_file_cache inserted.
constexpr int kTableRows = 100000;

// A temporary folder removed with the object.
class temp_folder {
 public:
  temp_folder() {
    // mkdtemp overwrites the six X's in place, so the template has to end in them and sit in a
    // writable buffer. path_ is set only on success; an empty path_ marks failure.
    std::string tmpl =
        (fs::temp_directory_path() / "bench-stores.XXXXXX").string();
    if (mkdtemp(tmpl.data()))
      path_ = tmpl;
  }
  // Locals are destroyed in reverse order, so a store declared after its folder is gone before the
  // files under it are deleted. Keep the folder declared first.
  ~temp_folder() {
    if (!path_.empty())
      fs::remove_all(path_);
  }
  bool ok() const { return !path_.empty(); }
  // Without a folder this yields a path in the root directory, such as "/historys.db", so callers
  // test ok() before they open the store.
  std::u16string file(const char* name) const {
    return platform::utf8_to_utf16(path_ + "/" + name);
  }

 private:
  std::string path_;
};

// Both path and op_time depend on n: row 5 is IMG_5.jpg at 13350000000000005. A larger n is
// therefore a later event, which gives newest-first reads a definite order.
OperatrionHistory history_row(int64_t n) {
  OperatrionHistory r;
  r.server_path = u"/photos/2024/holiday/IMG_" +
                  platform::utf8_to_utf16(std::to_string(n)) + u".jpg";
  r.op_type = 4;
  r.op_time = 13350000000000000 + n;
  r.fj_hash = std::string(40, 'a');
  r.nsid = 1;
  r.file_size = 3 * 1024 * 1024;
  r.mtime = r.op_time;
  r.ctime = r.op_time;
  return r;
}

// Puts n into the first four bytes, lowest byte first, and leaves the other twelve zero: 258
// becomes 02 01 00 00 and then zeros. Different n give different keys.
std::string key_of(int n) {
  std::string key(16, '\0');
  for (int i = 0; i < 4; ++i)
    key[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  return key;
}

// Arg: rows per transaction (1 for single events).
void BM_HistoryInsert(benchmark::State& state) {
  temp_folder dir;
  HistorySqlite store;
  store.set_path(dir.file("historys.db"), false);
  if (!dir.ok() || !store.open()) {
    state.SkipWithError("open failed");
    return;
  }
  const int batch = static_cast<int>(state.range(0));
  // Runs on across iterations, so no row repeats an earlier path or time, and ends as the row
  // total for the rate.
  int64_t n = 0;
  for (auto _ : state) {
    // Rows are built inside the timed loop, so the rate includes making their strings as well as
    // the insert.
    std::vector<OperatrionHistory> rows;
    for (int i = 0; i < batch; ++i)
      rows.push_back(history_row(n++));
    bool ok =
        batch == 1 ? store.add_history(rows[0]) : store.add_history_list(rows);
    if (!ok)
      state.SkipWithError("insert failed");
  }
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HistoryInsert)->Arg(1)->Arg(1000);

// Arg: rows per read (10 for the tray's list, 5000 for the full history).
void BM_HistoryRead(benchmark::State& state) {
  temp_folder dir;
  HistorySqlite store;
  store.set_path(dir.file("historys.db"), false);
  if (!dir.ok() || !store.open()) {
    state.SkipWithError("open failed");
    return;
  }
  // Filling happens before the loop and stays out of the measured time.
  std::vector<OperatrionHistory> rows;
  for (int i = 0; i < kTableRows; ++i)
    rows.push_back(history_row(i));
  if (!store.add_history_list(rows)) {
    state.SkipWithError("fill failed");
    return;
  }
  const uint32_t capacity = static_cast<uint32_t>(state.range(0));
  // One buffer is reused by all reads; its size must match the capacity handed over in the set.
  std::vector<tagOPERATRION_HISTORY> items(capacity);
  int64_t read = 0;
  for (auto _ : state) {
    tagOPERATRION_HISTORY_SET set;
    set.capacity = capacity;
    set.items = items.data();
    if (!store.read_history(set, u"/home/user/Sync"))
      state.SkipWithError("read failed");
    // Adds the count reported by the read, not the capacity asked for.
    read += set.count;
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(read),
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HistoryRead)->Arg(10)->Arg(5000);

// A file cache whose cloud_info holds kTableRows rows.
std::unique_ptr<FileCacheSqlite> filled_file_cache(const temp_folder& dir) {
  auto store = std::make_unique<FileCacheSqlite>();
  store->set_path(dir.file("filecache.db"), false);
  if (!dir.ok() || !store->open())
    return nullptr;
  // One transaction spans all the inserts, sparing a commit per row. It is declared after the
  // store, so on an early return it is destroyed while the store still exists.
  sqlite_transaction tx(store.get());
  if (!tx.begin())
    return nullptr;
  for (int i = 0; i < kTableRows; ++i) {
    cloud_info_record r;
    r.server_path = "/docs/file" + std::to_string(i) + ".txt";
    r.path_hash = key_of(i);
    r.cathe_path = "/home/user/.cache/zembra/" + std::to_string(i);
    // Every fourth row gets an upload path, 25,000 of the 100,000; the rest leave it empty.
    r.up_path = i % 4 == 0 ? "/home/user/Sync/docs/file" + std::to_string(i)
                           : std::string();
    if (!store->put_cloud_info(r, true))
      return nullptr;
  }
  // The commit runs before the move. Moving hands over ownership without relocating the store, so
  // the pointer given to tx stays valid until tx is destroyed.
  return tx.commit() ? std::move(store) : nullptr;
}

void BM_FileCacheLoadCloudInfo(benchmark::State& state) {
  temp_folder dir;
  auto store = filled_file_cache(dir);
  if (!store) {
    state.SkipWithError("fill failed");
    return;
  }
  int64_t read = 0;
  for (auto _ : state) {
    // A new vector each time, so its growth and release are part of the measured load.
    std::vector<cloud_info_record> rows;
    if (!store->load_cloud_info(rows))
      state.SkipWithError("read failed");
    read += static_cast<int64_t>(rows.size());
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(read),
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FileCacheLoadCloudInfo)->Unit(benchmark::kMillisecond);

void BM_FileCacheLoadUploadPaths(benchmark::State& state) {
  temp_folder dir;
  auto store = filled_file_cache(dir);
  if (!store) {
    state.SkipWithError("fill failed");
    return;
  }
  int64_t read = 0;
  for (auto _ : state) {
    std::map<std::string, std::u16string> paths;
    if (!store->load_upload_paths(paths))
      state.SkipWithError("read failed");
    // Counts the map's entries, so the rate covers distinct keys returned, not table rows scanned.
    read += static_cast<int64_t>(paths.size());
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(read),
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FileCacheLoadUploadPaths)->Unit(benchmark::kMillisecond);

void BM_FileCacheHasCachePath(benchmark::State& state) {
  temp_folder dir;
  auto store = filled_file_cache(dir);
  if (!store) {
    state.SkipWithError("fill failed");
    return;
  }
  // The hex keys are made ahead, leaving only lookups in the loop. 7919 shares no factor with
  // 100,000, so the 1024 keys name different, scattered rows: i = 13 gives 102947 % 100000 = 2947.
  std::vector<std::string> keys;
  for (int i = 0; i < 1024; ++i)
    keys.push_back(path_hash_hex(key_of((i * 7919) % kTableRows)));
  int64_t n = 0;
  for (auto _ : state) {
    // Wraps round to the first key after 1024 lookups. Each key was inserted, so a false result
    // counts as an error.
    if (!store->has_cache_path(keys[n % keys.size()]))
      state.SkipWithError("lookup failed");
    ++n;
  }
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FileCacheHasCachePath);

}  // namespace

}  // namespace engine
