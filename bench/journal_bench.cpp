// The file journal at 100,000 and 1,000,000 records: get_entry of stored
// paths (hits, drawn at random, and every record in its folder's order, as
// the first sync reads the files it walked and hashed; every record of
// 100,000 in an update's order, a lookup each or read together) and of
// paths never
// stored (misses), put_entry over stored
// records (operations per second), and the memory an open journal holds per
// record (resident set growth from before the journal is made until it is
// open and has served reads).
//
// LeveldbMemoryPerRecord is its baseline in the same run: the journal's own
// database files opened by leveldb alone, with the options the journal gives
// it (the same Bloom filter policy and block cache size), walked once whole
// as the journal's open walks them and then read at as many stored keys
// drawn at random. The two differ by what the journal keeps beside the
// store (its presence filter, its index of changed keys, its objects);
// "vs_leveldb" is the journal's bytes per record over the baseline's, in the
// journal's row when the baseline ran first. "anon_bytes_per_record" counts
// anonymous memory only (RssAnon: no mapped file pages), beside the
// resident set's "bytes_per_record".
//
// The journals are built once per size under $TMPDIR (or /tmp) and reused by
// every benchmark of that size in the run. "store_reads_per_op" counts the
// journal's reads of the store: for misses it is the presence filter's
// false-positive rate (every other miss is answered without a read).
//
// The resident set counts the pages of the journal's table files that
// leveldb maps and open() touches when it fills the presence filter: file
// pages the kernel may drop, included here so that the figure is an upper
// bound.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <leveldb/cache.h>
#include <leveldb/db.h>
#include <leveldb/filter_policy.h>

#include "engine/content_manager/comp_tree.h"
#include "engine/content_manager/journal_record.h"
#include "platform/alloc/allocator.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

namespace fs = std::filesystem;

constexpr size_t kSample = 4096;  // paths drawn from per benchmark

server_path record_path(int64_t i) {
  char text[48];
  std::snprintf(text, sizeof(text), "/folder%04lld/file%07lld.txt",
                static_cast<long long>(i % 1000), static_cast<long long>(i));
  return server_path(platform::utf8_to_utf16(text));
}

// A committed file of one block, as the journal holds most records.
file_journal_entry sample_record(int64_t i) {
  file_journal_entry e;
  e.path = record_path(i);
  e.local.state = 1;
  e.local.dir = 0;
  e.local.size = 1000000 + i;
  e.local.mtime = e.local.ctime = 132000000000000000 + i;
  e.local.ns = 0;
  e.local.fj_hash.assign(20, static_cast<char>(i & 0xFF));
  e.local.django_id = std::to_string(i);
  block_base block;
  block.set_index(0);
  block.set_hash(e.local.fj_hash);
  block.set_md5(std::string(16, '\x5a'));
  e.local.blocklist.push_back(block);
  e.local.file_md5.assign(16, '\x33');
  return e;
}

fs::path journal_folder(int64_t records) {
  const char* tmp = std::getenv("TMPDIR");
  return fs::path(tmp && *tmp ? tmp : "/tmp") /
         ("zembra_journal_bench_" + std::to_string(getpid()) + "_" +
          std::to_string(records));
}

// Builds the journal of `records` records once; the folder goes at exit.
const fs::path& built_journal(int64_t records) {
  static std::map<int64_t, fs::path> built;
  static struct cleanup {
    ~cleanup() {
      for (const auto& [n, dir] : built)
        fs::remove_all(dir);
    }
  } remove_at_exit;
  auto it = built.find(records);
  if (it != built.end())
    return it->second;
  const fs::path dir = journal_folder(records);
  fs::remove_all(dir);
  fs::create_directories(dir);
  comp_tree tree;
  if (!tree.open(platform::utf8_to_utf16(dir.string())))
    std::abort();
  for (int64_t i = 0; i < records; ++i) {
    if (!tree.put_entry(sample_record(i)))
      std::abort();
  }
  tree.close();
  // Opened once more, so that the write log is in a table before any
  // benchmark opens the store: every opening then finds the same files.
  if (!tree.open(platform::utf8_to_utf16(dir.string())))
    std::abort();
  tree.close();
  return built[records] = dir;
}

std::unique_ptr<comp_tree> open_journal(int64_t records) {
  auto tree = std::make_unique<comp_tree>();
  if (!tree->open(platform::utf8_to_utf16(built_journal(records).string())))
    std::abort();
  return tree;
}

std::vector<server_path> sample_paths(int64_t records, bool stored) {
  std::mt19937_64 random(records);
  std::vector<server_path> paths;
  for (size_t i = 0; i < kSample; ++i) {
    const int64_t n = static_cast<int64_t>(random() % records);
    paths.push_back(stored ? record_path(n) : record_path(records + n));
  }
  return paths;
}

size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Anonymous resident memory (RssAnon), in bytes.
size_t anonymous_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("RssAnon:", 0) == 0)
      return std::strtoull(line.c_str() + 8, nullptr, 10) * 1024;
  }
  return 0;
}

struct memory_mark {
  size_t resident = resident_bytes();
  size_t anonymous = anonymous_bytes();
};

void report_memory(benchmark::State& state,
                   const memory_mark& before,
                   int64_t records) {
  const memory_mark after;
  state.counters["bytes_per_record"] =
      static_cast<double>(after.resident - before.resident) / records;
  state.counters["anon_bytes_per_record"] =
      static_cast<double>(after.anonymous - before.anonymous) / records;
}

// The baseline's bytes per record by size, for the journal's vs_leveldb.
std::map<int64_t, double>& leveldb_bytes_per_record() {
  static std::map<int64_t, double> figures;
  return figures;
}

void BM_LeveldbMemoryPerRecord(benchmark::State& state) {
  const int64_t records = state.range(0);
  const std::string db = (built_journal(records) / "file_journal").string();
  // The whole opening, walk and reads; run once before the measured one, so
  // that the code and data pages every first run maps are not counted.
  auto open_walk_and_read = [&](bool measured) {
    platform::release_free_memory();
    const memory_mark before;
    std::unique_ptr<const leveldb::FilterPolicy> filter(
        leveldb::NewBloomFilterPolicy(10));
    std::unique_ptr<leveldb::Cache> cache(
        leveldb::NewLRUCache(comp_tree::kPointReadCacheBytes));
    leveldb::Options options;
    options.filter_policy = filter.get();
    options.block_cache = cache.get();
    leveldb::DB* opened = nullptr;
    if (!leveldb::DB::Open(options, db, &opened).ok()) {
      state.SkipWithError("the journal's database does not open");
      return;
    }
    std::unique_ptr<leveldb::DB> store(opened);
    leveldb::ReadOptions walk;
    walk.verify_checksums = false;
    walk.fill_cache = false;
    std::vector<std::string> keys;
    {
      std::mt19937_64 random(records);
      std::unique_ptr<leveldb::Iterator> it(store->NewIterator(walk));
      size_t seen = 0;
      for (it->SeekToFirst(); it->Valid(); it->Next()) {
        // A uniform sample of kSample keys (reservoir sampling).
        ++seen;
        if (keys.size() < kSample)
          keys.push_back(it->key().ToString());
        else if (random() % seen < kSample)
          keys[random() % kSample] = it->key().ToString();
      }
    }
    leveldb::ReadOptions point;
    point.verify_checksums = false;
    point.fill_cache = true;
    std::string value;
    size_t found = 0;
    for (const std::string& key : keys)
      found += store->Get(point, key, &value).ok();
    if (found != keys.size())
      state.SkipWithError("a walked key was not found");
    if (measured)
      report_memory(state, before, records);
  };
  open_walk_and_read(false);
  for (auto _ : state)
    open_walk_and_read(true);
  leveldb_bytes_per_record()[records] = state.counters["bytes_per_record"];
}
BENCHMARK(BM_LeveldbMemoryPerRecord)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_JournalMemoryPerRecord(benchmark::State& state) {
  const int64_t records = state.range(0);
  built_journal(records);
  const std::vector<server_path> paths = sample_paths(records, true);
  // As the baseline: once before the measured run (see there).
  auto open_and_read = [&](bool measured) {
    platform::release_free_memory();
    const memory_mark before;
    std::unique_ptr<comp_tree> tree = open_journal(records);
    file_journal_entry e;
    for (const server_path& p : paths)
      benchmark::DoNotOptimize(tree->get_entry(p, &e));
    if (measured)
      report_memory(state, before, records);
  };
  open_and_read(false);
  for (auto _ : state)
    open_and_read(true);
  const auto base = leveldb_bytes_per_record().find(records);
  if (base != leveldb_bytes_per_record().end() && base->second > 0)
    state.counters["vs_leveldb"] =
        state.counters["bytes_per_record"] / base->second;
}
BENCHMARK(BM_JournalMemoryPerRecord)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void get_entries(benchmark::State& state, bool stored) {
  const int64_t records = state.range(0);
  std::unique_ptr<comp_tree> tree = open_journal(records);
  const std::vector<server_path> paths = sample_paths(records, stored);
  const uint64_t reads = tree->store_reads();
  size_t i = 0, found = 0;
  file_journal_entry e;
  for (auto _ : state) {
    found += tree->get_entry(paths[i++ % paths.size()], &e);
    benchmark::DoNotOptimize(e);
  }
  if (stored && found != static_cast<size_t>(state.iterations()))
    state.SkipWithError("a stored record was not found");
  if (!stored && found != 0)
    state.SkipWithError("a path never stored was found");
  state.SetItemsProcessed(state.iterations());
  // For misses: the presence filter's false-positive rate.
  state.counters["store_reads_per_op"] =
      static_cast<double>(tree->store_reads() - reads) / state.iterations();
}

void BM_JournalGetEntryHit(benchmark::State& state) {
  get_entries(state, true);
}
BENCHMARK(BM_JournalGetEntryHit)->Arg(100000)->Arg(1000000);

// Every record once, folder by folder and in each folder in name order.
void BM_JournalGetEntryInFolderOrder(benchmark::State& state) {
  const int64_t records = state.range(0);
  std::unique_ptr<comp_tree> tree = open_journal(records);
  std::vector<server_path> paths;
  for (int64_t folder = 0; folder < 1000; ++folder)
    for (int64_t i = folder; i < records; i += 1000)
      paths.push_back(record_path(i));
  size_t i = 0, found = 0;
  file_journal_entry e;
  for (auto _ : state) {
    found += tree->get_entry(paths[i++ % paths.size()], &e);
    benchmark::DoNotOptimize(e);
  }
  if (found != static_cast<size_t>(state.iterations()))
    state.SkipWithError("a stored record was not found");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JournalGetEntryInFolderOrder)->Arg(100000)->Arg(1000000);

// Every record once in an update's order (the longest path first, then
// the greater text), as the hand-over of a restart's update holds each
// listed file against its record: a lookup each (with the block lists
// decoded), against the records read together in the journal's key order
// and decoded without their block lists (comp_tree::read_stored_entries).
std::vector<server_path> listing_order(int64_t records) {
  std::vector<server_path> paths;
  for (int64_t i = 0; i < records; ++i)
    paths.push_back(record_path(i));
  std::sort(paths.begin(), paths.end(),
            [](const server_path& a, const server_path& b) {
              if (a.str().size() != b.str().size())
                return a.str().size() > b.str().size();
              return a.str() > b.str();
            });
  return paths;
}

void BM_JournalListingEachAlone(benchmark::State& state) {
  const int64_t records = state.range(0);
  std::unique_ptr<comp_tree> tree = open_journal(records);
  const std::vector<server_path> paths = listing_order(records);
  size_t found = 0;
  for (auto _ : state) {
    file_journal_entry e;
    for (const server_path& p : paths) {
      found += tree->get_entry(p, &e);
      benchmark::DoNotOptimize(e);
    }
  }
  if (found != paths.size() * state.iterations())
    state.SkipWithError("a stored record was not found");
  state.SetItemsProcessed(state.iterations() * records);
}
BENCHMARK(BM_JournalListingEachAlone)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

void BM_JournalListingReadTogether(benchmark::State& state) {
  const int64_t records = state.range(0);
  std::unique_ptr<comp_tree> tree = open_journal(records);
  const std::vector<server_path> paths = listing_order(records);
  size_t found = 0;
  for (auto _ : state) {
    std::vector<std::string> stored;
    tree->read_stored_entries(paths, &stored);
    file_journal_entry e;
    for (const std::string& value : stored) {
      if (value.empty())
        continue;
      decode_journal_entry_without_blocks(value, &e);
      ++found;
      benchmark::DoNotOptimize(e);
    }
  }
  if (found != paths.size() * state.iterations())
    state.SkipWithError("a stored record was not found");
  state.SetItemsProcessed(state.iterations() * records);
}
BENCHMARK(BM_JournalListingReadTogether)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

void BM_JournalGetEntryMiss(benchmark::State& state) {
  get_entries(state, false);
}
BENCHMARK(BM_JournalGetEntryMiss)->Arg(100000)->Arg(1000000);

void BM_JournalPutEntry(benchmark::State& state) {
  const int64_t records = state.range(0);
  std::unique_ptr<comp_tree> tree = open_journal(records);
  std::vector<file_journal_entry> entries;
  for (const server_path& p : sample_paths(records, true)) {
    file_journal_entry e = sample_record(0);
    e.path = p;
    entries.push_back(std::move(e));
  }
  size_t i = 0;
  for (auto _ : state) {
    if (!tree->put_entry(entries[i++ % entries.size()]))
      state.SkipWithError("put_entry failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JournalPutEntry)->Arg(100000)->Arg(1000000);

}  // namespace

}  // namespace engine
