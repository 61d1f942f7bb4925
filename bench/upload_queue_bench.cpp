// The upload queue's memory per waiting file: the heap in use that
// upload_dispatcher::add_files adds for N hashed files of one block each
// (the records, their block lists and keys, the queue table's and content
// set's entries, the per-state order), as a first sync of N small files
// holds it while the files wait for their upload. Also the time per file
// queued. QueueTable: the queue table alone (its keyed chains and each
// state's order), time and heap per record.
//
//   build-release/bench/upload_queue_bench
//
// The journal (a real one, under BENCH_DIR, else the temporary folder) holds
// the N records before the measure starts and has served each once, so that
// its read cache is as full before as after.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_folder.h"
#include "bench/bench_heap.h"
#include "engine/content_manager/comp_tree.h"
#include "engine/content_manager/hash_pool.h"
#include "engine/database/path_key.h"
#include "engine/upload/upload_dispatcher.h"
#include "engine/upload/upload_queue_table.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

constexpr size_t kFilesPerFolder = 9;
constexpr size_t kFoldersPerParent = 100;

// The scale benchmark's tree of small files, by path.
server_path file_path(size_t i) {
  const size_t folder = i / kFilesPerFolder;
  return server_path(platform::utf8_to_utf16(
      "/p" + std::to_string(folder / kFoldersPerParent) + "/d" +
      std::to_string(folder) + "/f" + std::to_string(i) + ".bin"));
}

// A hashed file waiting for its upload: local state 2, one block, distinct
// digests and version.
file_journal_entry hashed_file(size_t i) {
  file_journal_entry e;
  e.path = file_path(i);
  e.local.state = 2;
  e.local.dir = 0;
  e.local.size = static_cast<int64_t>(1024 + i % 7168);
  e.local.mtime = e.local.ctime = 132000000000000000 + static_cast<int64_t>(i);
  e.local.fj_hash = std::string(20, '\0');
  for (size_t b = 0; b < 8; ++b)
    e.local.fj_hash[b] = static_cast<char>(i >> (8 * b));
  e.local.action_id = e.local.fj_hash.substr(0, 16);
  e.local.action_id[15] = 'v';
  e.local.file_md5 = e.local.fj_hash.substr(0, 16);
  e.local.file_md5[15] = 'm';
  block_base block;
  block.set_index(0);
  block.set_hash(e.local.fj_hash);
  block.set_md5(e.local.file_md5);
  block.set_range(byte_range(0, static_cast<uint64_t>(e.local.size)));
  e.local.blocklist.push_back(block);
  return e;
}

size_t heap_in_use() {
  return bench_heap_bytes();
}

void QueuedFiles(benchmark::State& state) {
  const size_t files = static_cast<size_t>(state.range(0));
  const bench_folder folder("zembra_upload_queue_bench_" +
                            std::to_string(files));
  comp_tree tree;
  if (!tree.open(platform::utf8_to_utf16(folder.path().string()))) {
    state.SkipWithError("the journal did not open");
    return;
  }
  std::vector<file_journal_entry> batch;
  for (size_t i = 0; i < files; ++i) {
    batch.push_back(hashed_file(i));
    if (batch.size() == 1000 || i + 1 == files) {
      if (!tree.put_new_entries(batch)) {
        state.SkipWithError("the journal refused a write");
        return;
      }
      batch.clear();
    }
  }
  batch.shrink_to_fit();
  file_journal_entry entry;
  for (size_t i = 0; i < files; ++i)
    tree.get_entry(file_path(i), &entry);
  hash_pool hashing;

  for (auto _ : state) {
    upload_dispatcher queue(&tree, &hashing);
    const size_t before = heap_in_use();
    const auto start = std::chrono::steady_clock::now();
    {
      std::vector<server_path> paths;
      paths.reserve(files);
      for (size_t i = 0; i < files; ++i)
        paths.push_back(file_path(i));
      queue.add_files(&paths);
      if (paths.size() != files) {
        state.SkipWithError("not every file was queued");
        return;
      }
    }
    const double seconds = std::chrono::duration<double>(
                               std::chrono::steady_clock::now() - start)
                               .count();
    const size_t after = heap_in_use();
    state.SetIterationTime(seconds);
    state.counters["queued"] = static_cast<double>(queue.count_records());
    state.counters["heap_bytes_per_file"] =
        (static_cast<double>(after) - static_cast<double>(before)) /
        static_cast<double>(files);
    state.counters["us_per_file"] = seconds * 1e6 / static_cast<double>(files);
  }
  tree.close();
}

BENCHMARK(QueuedFiles)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The queue table alone, as a first scan fills it: N records of the scale
// benchmark's sizes (1 to 8 KiB, at random) queued one after another, the
// best 50 new ones asked for after each 50 queued (as the asks by hash
// take them), then every record moved on to the next state and taken out.
// Time and heap per record.
void QueueTable(benchmark::State& state) {
  const size_t files = static_cast<size_t>(state.range(0));
  std::mt19937_64 random(files);
  std::vector<upload_file_record> records(files);
  std::vector<std::string> keys;
  keys.reserve(files);
  for (size_t i = 0; i < files; ++i) {
    records[i].size = 1024 + random() % (7 * 1024 + 1);
    keys.push_back(make_path_hash(file_path(i)));
  }
  for (auto _ : state) {
    for (upload_file_record& r : records)
      r.state = upload_file_record::UP_NEW;
    std::vector<upload_file_record*> best;
    size_t picked = 0;
    size_t heap_full = 0;
    const size_t before = heap_in_use();
    const auto start = std::chrono::steady_clock::now();
    {
      upload_queue_table table;
      for (size_t i = 0; i < files; ++i) {
        records[i].path_key = keys[i];
        table.insert(&records[i]);
        if (i % 50 == 49) {
          table.select(upload_file_record::UP_NEW, 50, &best);
          picked += best.size();
        }
      }
      heap_full = heap_in_use();
      for (upload_file_record& r : records)
        r.state = upload_file_record::UP_INSTANT_ASKED;
      for (size_t i = 0; i < files; ++i)
        table.erase(keys[i]);
    }
    const double seconds = std::chrono::duration<double>(
                               std::chrono::steady_clock::now() - start)
                               .count();
    benchmark::DoNotOptimize(picked);
    state.SetIterationTime(seconds);
    state.counters["ns_per_record"] =
        seconds * 1e9 / static_cast<double>(files);
    state.counters["heap_bytes_per_record"] =
        (static_cast<double>(heap_full) - static_cast<double>(before)) /
        static_cast<double>(files);
  }
}

BENCHMARK(QueueTable)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace engine
