// The journal's store: opening, the presence filter, and single records.
// Subtree queries, batch updates and the application of cloud entries are in
// comp_tree_subtree.cpp, the migration in comp_tree_migrate.cpp.
#include "engine/content_manager/comp_tree.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <future>
#include <system_error>
#include <thread>
#include <unordered_set>

#include <leveldb/cache.h>
#include <leveldb/db.h>
#include <leveldb/filter_policy.h>
#include <leveldb/iterator.h>
#include <leveldb/options.h>
#include <leveldb/write_batch.h>

#include "engine/content_manager/journal_paths.h"
#include "engine/content_manager/journal_record.h"
#include "engine/content_manager/leveldb_owner_env.h"
#include "engine/core/engine_singleton.h"
#include "engine/database/engine_constants.h"
#include "engine/database/journal_entry_states.h"
#include "engine/database/path_filter.h"
#include "platform/fs/folders.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

constexpr char kCompTreeDatabaseName[] = "file_journal";

// Walks neither verify checksums nor fill the block cache: they read far
// more of the journal than the cache holds.
leveldb::ReadOptions read_options() {
  leveldb::ReadOptions options;
  options.verify_checksums = false;
  options.fill_cache = false;
  return options;
}

// A read by path keeps its block: the records read next by path are mostly
// its neighbours (one folder's files, in walk order).
leveldb::ReadOptions point_read_options() {
  leveldb::ReadOptions options;
  options.verify_checksums = false;
  options.fill_cache = true;
  return options;
}

// Writes do not wait for the disk.
leveldb::WriteOptions write_options() {
  return leveldb::WriteOptions();
}

// The journal with no engine around it (before the sync thread's start hook
// sets the engine's links, and in tests of the journal alone): nothing is
// excluded, no namespace is known, every notice goes nowhere.
class standalone_links final : public journal_links {
 public:
  bool is_ignored_by_selective_sync(const server_path&, bool) override {
    return false;
  }
  local_path cloud_operations_root() override { return local_path(); }
  bool find_namespace(int64_t, namespace_row*) override { return false; }
  void cancel_downloads(const server_path&) override {}
  void take_new_cloud_entries(std::vector<file_journal_entry>*) override {}
  void queue_cloud_paths(const std::vector<server_path>&) override {}
  void notify_operation_items(const std::vector<file_journal_entry>&,
                              uint32_t) override {}
  void conversion_progress(uint32_t) override {}
  void unsyncable_name(const local_path&) override {}
};

journal_links& standalone() {
  static standalone_links links;
  return links;
}

// Runs run(0) .. run(parts - 1), each part but the first on a thread of its
// own (or here, when no thread can be had), and returns when all are done.
void run_side_by_side(size_t parts, const std::function<void(size_t)>& run) {
  std::vector<std::future<void>> helpers;
  for (size_t p = 1; p < parts; ++p) {
    try {
      helpers.push_back(std::async(std::launch::async, run, p));
    } catch (const std::system_error&) {
      run(p);
    }
  }
  run(0);
  for (std::future<void>& helper : helpers)
    helper.get();
}

}  // namespace

comp_tree::comp_tree()
    : filter_(std::make_unique<path_filter>()),
      filter_policy_(leveldb::NewBloomFilterPolicy(10)),
      block_cache_(leveldb::NewLRUCache(kPointReadCacheBytes)),
      links_(nullptr),
      version_(journal_initial_version) {
  path_filter_init(filter_.get());
  add_path(server_path(u"/"));
}

comp_tree::~comp_tree() {
  close();
}

comp_tree* comp_tree::GetInstance() {
  return engine_singleton<comp_tree>::get();
}

void comp_tree::set_links(journal_links* links) {
  links_.store(links, std::memory_order_release);
}

journal_links& comp_tree::links() const {
  journal_links* links = links_.load(std::memory_order_acquire);
  return links ? *links : standalone();
}

std::string comp_tree::db_path_utf8(const std::u16string& folder) const {
  std::string path = platform::utf16_to_utf8(folder);
  if (!path.empty() && path.back() != '/')
    path += '/';
  return path + kCompTreeDatabaseName;
}

bool comp_tree::open(const std::u16string& folder) {
  std::lock_guard<std::mutex> writes(write_mutex_);
  seen_.drop();
  const std::string path = db_path_utf8(folder);
  // The journal lists every synced name: the owner's alone. leveldb would
  // create the folder with the process's umask, so it is made here first.
  platform::make_dir(path);
  leveldb::Options options;
  options.create_if_missing = true;
  options.env = leveldb_owner_env();
  options.filter_policy = filter_policy_.get();
  options.block_cache = block_cache_.get();
  // Opened with paranoid checks first: leveldb then refuses a log with a
  // damaged record instead of dropping the rest of its block quietly. Such
  // a journal is opened again without them (what can be read is kept) and
  // is not clean: records may be missing that the cursor has gone past.
  // (A log cut at its end by a kill is whole: leveldb drops a record left
  // unfinished at the end in either mode, without reporting it.)
  options.paranoid_checks = true;
  leveldb::DB* opened = nullptr;
  leveldb::Status status = leveldb::DB::Open(options, path, &opened);
  bool clean = status.ok();
  if (status.IsCorruption()) {
    options.paranoid_checks = false;
    status = leveldb::DB::Open(options, path, &opened);
  }
  if (!status.ok())
    return false;
  platform::restrict_to_owner(path);
  {
    std::unique_lock<std::shared_mutex> hold(db_mutex_);
    db_.reset(opened);
    folder_ = folder;
    version_ = journal_initial_version;
    opened_clean_ = clean;
  }

  file_journal_entry root;
  if (!create_locked(server_path(u"/"), &root))
    return false;

  std::string first_key, first_value;
  {
    read_lock hold(db_mutex_);
    std::unique_ptr<leveldb::Iterator> it(db_->NewIterator(read_options()));
    it->SeekToFirst();
    if (it->Valid()) {
      first_key = it->key().ToString();
      first_value = it->value().ToString();
    }
  }
  if (first_key == kJournalVersionKey) {
    std::unique_lock<std::shared_mutex> hold(db_mutex_);
    version_ = first_value;
  } else if (!write_value(kJournalVersionKey, journal_initial_version)) {
    return false;
  }
  fill_filter_from_store();
  return true;
}

void comp_tree::close() {
  std::lock_guard<std::mutex> writes(write_mutex_);
  seen_.drop();
  std::unique_lock<std::shared_mutex> hold(db_mutex_);
  db_.reset();
  std::lock_guard<std::mutex> index(changed_mutex_);
  clear_changed_index();
  changed_generation_.fetch_add(1, std::memory_order_acq_rel);
  restart_changed_log();
}

bool comp_tree::destroy_db() {
  std::lock_guard<std::mutex> writes(write_mutex_);
  seen_.drop();
  std::unique_lock<std::shared_mutex> hold(db_mutex_);
  db_.reset();
  {
    std::lock_guard<std::mutex> index(changed_mutex_);
    clear_changed_index();
    changed_generation_.fetch_add(1, std::memory_order_acq_rel);
    restart_changed_log();
  }
  if (folder_.empty())
    return false;
  return leveldb::DestroyDB(db_path_utf8(folder_), leveldb::Options()).ok();
}

void comp_tree::destroy_db_in(const std::u16string& folder) {
  close();
  if (folder.empty())
    return;
  const std::string path = platform::utf16_to_utf8(folder) + "/" +
                           std::string(kCompTreeDatabaseName);
  leveldb::DestroyDB(path, leveldb::Options());
}

std::string comp_tree::version() const {
  read_lock hold(db_mutex_);
  return version_;
}

bool comp_tree::opened_clean() const {
  read_lock hold(db_mutex_);
  return db_ && opened_clean_;
}

bool comp_tree::cloud_cursor(int32_t* out) const {
  std::string value;
  if (!read_value(kJournalCursorKey, &value))
    return false;
  int32_t version = 0;
  const char* end = value.data() + value.size();
  auto [ptr, ec] = std::from_chars(value.data(), end, version);
  if (ec != std::errc() || ptr != end || value.empty())
    return false;
  *out = version;
  return true;
}

bool comp_tree::set_cloud_cursor(int32_t version) {
  std::lock_guard<std::mutex> writes(write_mutex_);
  return write_value(kJournalCursorKey, std::to_string(version));
}

void comp_tree::add_path(const server_path& path) {
  bloom_filter_add(filter_.get(), path);
}

std::vector<std::string> comp_tree::fill_cut_keys(leveldb::DB* db,
                                                  size_t most_ranges) {
  // The records' keys all start with the root's 0x1F. Every key between
  // the first record below the root and the last one shares their common
  // start; a cut is that start and eight bytes more, so that the search
  // tells apart keys that share a long start (every record under one top
  // folder). The sizes come from the tables' indexes, which the open has
  // just written the log into.
  const std::string first(1, '\x1f');
  const std::string past_records(1, '\x20');
  std::string low_key, high_key;
  {
    std::unique_ptr<leveldb::Iterator> it(db->NewIterator(read_options()));
    it->Seek(first);
    if (it->Valid() && it->key() == first)
      it->Next();  // the root's own record
    if (!it->Valid() || it->key().compare(past_records) >= 0)
      return {};
    low_key = it->key().ToString();
    it->Seek(past_records);
    if (it->Valid())
      it->Prev();
    else
      it->SeekToLast();
    if (!it->Valid())
      return {};
    high_key = it->key().ToString();
  }
  size_t common = 0;
  while (common < low_key.size() && common < high_key.size() &&
         low_key[common] == high_key[common])
    ++common;
  const std::string start = low_key.substr(0, common);
  auto size_below = [db, &first](const std::string& key) {
    const leveldb::Range range(first, key);
    uint64_t size = 0;
    db->GetApproximateSizes(&range, 1, &size);
    return size;
  };
  auto key_of = [&start](uint64_t n) {
    std::string key = start;
    for (int shift = 56; shift >= 0; shift -= 8)
      key.push_back(static_cast<char>((n >> shift) & 0xFF));
    return key;
  };
  const uint64_t total = size_below(past_records);
  const size_t ranges = static_cast<size_t>(
      std::min<uint64_t>(most_ranges, total / kFillBytesPerRange));
  std::vector<std::string> cuts;
  uint64_t low = 0;
  for (size_t r = 1; r < ranges; ++r) {
    const uint64_t wanted = total / ranges * r;
    // The least n whose key has at least `wanted` bytes below it.
    uint64_t lo = low, hi = UINT64_MAX;
    while (lo < hi) {
      const uint64_t mid = lo + (hi - lo) / 2;
      if (size_below(key_of(mid)) < wanted)
        lo = mid + 1;
      else
        hi = mid;
    }
    if (lo == low && !cuts.empty())
      continue;  // no key between this cut and the last
    cuts.push_back(key_of(lo));
    low = lo;
  }
  return cuts;
}

void comp_tree::fill_filter_from_store() {
  {
    std::lock_guard<std::mutex> index(changed_mutex_);
    clear_changed_index();
    changed_generation_.fetch_add(1, std::memory_order_acq_rel);
    restart_changed_log();
  }
  // Every key of the store read once, in ranges side by side (an iterator
  // and a thread each) where the store is large: the filter takes its bits
  // from any thread, and the changed keys each range found go into the
  // index afterwards in key order, as one walk would have put them. The
  // open holds the write lock throughout, so nothing is written meanwhile.
  {
    read_lock hold(db_mutex_);
    if (!db_)
      return;
    leveldb::DB* db = db_.get();
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::vector<std::string> cuts =
        fill_cut_keys(db, std::min(kMostFillRanges, cores));
    std::vector<std::vector<std::string>> changed(cuts.size() + 1);
    std::vector<size_t> read(cuts.size() + 1, 0);
    auto read_range = [this, db, &cuts, &changed, &read](size_t r) {
      std::unique_ptr<leveldb::Iterator> it(db->NewIterator(read_options()));
      // The version record sorts first; path keys start at the root's 0x1F.
      it->Seek(r == 0 ? std::string(1, '\x1f') : cuts[r - 1]);
      const bool last = r == cuts.size();
      const leveldb::Slice end = last ? leveldb::Slice() : cuts[r];
      for (; it->Valid() && (last || it->key().compare(end) < 0); it->Next()) {
        const std::string_view key(it->key().data(), it->key().size());
        ++read[r];
        add_path(journal_key_path(key));
        if (!key.empty() && key[0] == '\x1f' &&
            is_local_change_state(journal_local_state(
                std::string_view(it->value().data(), it->value().size()))))
          changed[r].emplace_back(key);
      }
    };
    run_side_by_side(changed.size(), read_range);
    last_fill_ranges_ = static_cast<size_t>(
        std::count_if(read.begin(), read.end(), [](size_t n) { return n > 0; }));
    for (const std::vector<std::string>& keys : changed)
      for (const std::string& key : keys)
        note_key(key, true);
  }
  std::lock_guard<std::mutex> index(changed_mutex_);
  restart_changed_log();
}

void comp_tree::restart_changed_log() {
  changed_log_.clear();
  changed_log_.shrink_to_fit();
  left_keys_.clear();
  for (const changed_key& k : changed_keys_)
    k.log_refs = 0;
  changed_log_floor_ = changed_generation_.load(std::memory_order_acquire);
}

void comp_tree::clear_changed_index() {
  changed_log_.clear();
  left_keys_.clear();
  changed_keys_.clear();
}

void comp_tree::drop_changed_log_before(size_t end) const {
  for (size_t i = 0; i < end; ++i) {
    const changed_key* k = changed_log_[i].second;
    if (--k->log_refs == 0 && k->left)
      left_keys_.erase(left_keys_.find(k->key.view()));
  }
  changed_log_.erase(changed_log_.begin(),
                     changed_log_.begin() + static_cast<ptrdiff_t>(end));
}

uint64_t comp_tree::note_record(std::string_view key,
                                const std::string_view* value) {
  if (key.empty() || key[0] != '\x1f')
    return 0;
  const uint8_t state = value ? journal_local_state(*value) : 0;
  return note_key(key, is_local_change_state(state));
}

uint64_t comp_tree::note_key(std::string_view key, bool changed) {
  std::lock_guard<std::mutex> index(changed_mutex_);
  const changed_key* logged = nullptr;
  auto it = changed_keys_.find(key);
  if (changed) {
    if (it == changed_keys_.end()) {
      auto left = left_keys_.find(key);
      if (left != left_keys_.end()) {
        auto moved = left_keys_.extract(left);
        moved.value().left = false;
        it = changed_keys_.insert(std::move(moved)).position;
      } else {
        it = changed_keys_.emplace(key).first;
      }
    }
    logged = &*it;
  } else {
    if (it == changed_keys_.end())
      return 0;
    // The log names it by its address: it moves to left_keys_ whole.
    auto moved = changed_keys_.extract(it);
    moved.value().left = true;
    logged = &*left_keys_.insert(std::move(moved)).position;
  }
  const uint64_t generation =
      changed_generation_.fetch_add(1, std::memory_order_acq_rel) + 1;
  logged->last_write = generation;
  ++logged->log_refs;
  changed_log_.emplace_back(generation, logged);
  constexpr size_t kLogAtLeast = 4096;
  if (changed_log_.size() > std::max(kLogAtLeast, 2 * changed_keys_.size()))
    restart_changed_log();
  return generation;
}

bool comp_tree::last_write_is(std::string_view key, uint64_t generation) const {
  if (generation == 0)
    return false;
  std::lock_guard<std::mutex> index(changed_mutex_);
  const auto it = changed_keys_.find(key);
  return it != changed_keys_.end() && it->last_write == generation;
}

bool comp_tree::holds_write(const server_path& path,
                            uint64_t generation) const {
  return generation != 0 && last_write_is(journal_key(path), generation);
}

bool comp_tree::read_value(const std::string& key, std::string* value) const {
  read_lock hold(db_mutex_);
  if (!db_)
    return false;
  store_reads_.fetch_add(1, std::memory_order_relaxed);
  return db_->Get(point_read_options(), key, value).ok();
}

namespace {

// Two keys of records in one folder: the same bytes up to and including the
// last 0x1F of each. Such keys lie close together in the store (a folder's
// records follow one another, its subfolders' subtrees between).
bool in_one_folder(std::string_view a, std::string_view b) {
  const size_t cut = a.rfind('\x1F');
  return cut != std::string_view::npos && cut < b.size() &&
         b[cut] == '\x1F' && b.rfind('\x1F') == cut &&
         a.compare(0, cut, b, 0, cut) == 0;
}

}  // namespace

bool comp_tree::read_values(const std::string* keys,
                            size_t count,
                            std::vector<std::string>* values,
                            std::vector<char>* found,
                            uint64_t* generation) const {
  // Past this many steps to the next key a lookup costs less.
  constexpr int kMostSteps = 8;
  values->resize(count);
  found->assign(count, 0);
  read_lock hold(db_mutex_);
  if (!db_)
    return false;
  *generation = changed_generation_.load(std::memory_order_acquire);
  // Every read sees the store as it stood here, lookups and the iterator
  // alike.
  struct snapshot {
    leveldb::DB* db;
    const leveldb::Snapshot* taken;
    ~snapshot() { db->ReleaseSnapshot(taken); }
  } at{db_.get(), db_->GetSnapshot()};
  leveldb::ReadOptions options = point_read_options();
  options.snapshot = at.taken;
  // A seek of an iterator places it in every sorted run of the store (each
  // table of level 0 and one of every level below), reading and unpacking a
  // block of each; a lookup skips the tables whose filter turns the key away
  // and reads one block. So a key far from the one before is looked up, and
  // a key of the same folder as the one before (a neighbour, as a rule) is
  // reached with the iterator, whose steps to the next keys cost little.
  std::unique_ptr<leveldb::Iterator> it;
  bool placed = false;  // the iterator stands where the last key left it
  // Takes the iterator's record when it stands on key i.
  auto take = [&](size_t i, const leveldb::Slice& want) {
    if (!it->Valid() || it->key() != want)
      return false;
    (*values)[i].assign(it->value().data(), it->value().size());
    (*found)[i] = 1;
    return true;
  };
  for (size_t i = 0; i < count; ++i) {
    const leveldb::Slice want(keys[i]);
    if (placed) {
      for (int steps = 0; steps < kMostSteps && it->Valid() &&
                          it->key().compare(want) < 0;
           ++steps)
        it->Next();
      if (take(i, want))
        continue;
    }
    if (i > 0 && in_one_folder(keys[i - 1], keys[i])) {
      if (!it)
        it.reset(db_->NewIterator(options));
      it->Seek(want);
      placed = true;
      take(i, want);
      continue;
    }
    placed = false;
    if (db_->Get(options, want, &(*values)[i]).ok())
      (*found)[i] = 1;
  }
  return true;
}

uint64_t comp_tree::begin_seen_records() {
  // Under the write lock: a write under way ends before the watch starts,
  // and every later one is noted before the store holds it.
  std::lock_guard<std::mutex> writes(write_mutex_);
  return seen_.begin();
}

void comp_tree::complete_seen_records(
    uint64_t round,
    std::vector<seen_records::record> records) {
  seen_.complete(round, std::move(records));
}

bool comp_tree::write_value(const std::string& key, const std::string& value) {
  read_lock hold(db_mutex_);
  if (db_)
    seen_.written(key);  // before the store holds it
  if (!db_ || !db_->Put(write_options(), key, value).ok())
    return false;
  const std::string_view written(value);
  note_record(key, &written);
  return true;
}

bool comp_tree::write_batch(leveldb::WriteBatch* batch,
                            std::vector<uint64_t>* generations) {
  read_lock hold(db_mutex_);
  if (db_ && seen_.watching()) {
    // Before the store holds them.
    struct seen_update : leveldb::WriteBatch::Handler {
      explicit seen_update(seen_records* seen) : seen(seen) {}
      void Put(const leveldb::Slice& key, const leveldb::Slice&) override {
        seen->written(std::string_view(key.data(), key.size()));
      }
      void Delete(const leveldb::Slice& key) override {
        seen->written(std::string_view(key.data(), key.size()));
      }
      seen_records* seen;
    } noted(&seen_);
    batch->Iterate(&noted);
  }
  if (!db_ || !db_->Write(write_options(), batch).ok())
    return false;
  // The index follows what the batch wrote, in its order.
  struct index_update : leveldb::WriteBatch::Handler {
    index_update(comp_tree* tree, std::vector<uint64_t>* generations)
        : tree(tree), generations(generations) {}
    void Put(const leveldb::Slice& key, const leveldb::Slice& value) override {
      const std::string_view v(value.data(), value.size());
      noted(tree->note_record(std::string_view(key.data(), key.size()), &v));
    }
    void Delete(const leveldb::Slice& key) override {
      noted(
          tree->note_record(std::string_view(key.data(), key.size()), nullptr));
    }
    void noted(uint64_t generation) {
      if (generations)
        generations->push_back(generation);
    }
    comp_tree* tree;
    std::vector<uint64_t>* generations;
  } update(this, generations);
  batch->Iterate(&update);
  return true;
}

void comp_tree::list_changed_entries(
    std::vector<file_journal_entry>* out) const {
  for_each_changed_entry([out](const file_journal_entry& e) {
    out->push_back(e);
  });
}

void comp_tree::for_each_changed_entry(
    const std::function<void(const file_journal_entry&)>& visit,
    bool with_blocks) const {
  // The keys are taken a slice at a time, and no lock is held while `visit`
  // runs (it may read the journal itself): a record written meanwhile is
  // read as it stands when its turn comes.
  constexpr size_t kSlice = 512;
  std::vector<std::string> keys;
  std::vector<std::string> values;
  std::vector<char> found;
  std::string value;
  file_journal_entry e;
  for (;;) {
    {
      std::lock_guard<std::mutex> index(changed_mutex_);
      auto it = keys.empty() ? changed_keys_.begin()
                             : changed_keys_.upper_bound(keys.back());
      keys.clear();
      for (; it != changed_keys_.end() && keys.size() < kSlice; ++it)
        keys.push_back(it->key.str());
    }
    if (keys.empty())
      return;
    // The slice is read in one pass; once a changed record is written (by
    // the visitor or anyone), the rest of it is read again one at a time.
    uint64_t read_at = 0;
    if (!read_values(keys.data(), keys.size(), &values, &found, &read_at))
      return;
    for (size_t i = 0; i < keys.size(); ++i) {
      const std::string* stored = found[i] ? &values[i] : nullptr;
      if (changed_generation() != read_at) {
        read_lock hold(db_mutex_);
        if (!db_)
          return;
        stored = db_->Get(point_read_options(), keys[i], &value).ok()
                     ? &value
                     : nullptr;
      }
      if (!stored)
        continue;
      if (with_blocks)
        decode_journal_entry(*stored, &e);
      else
        decode_journal_entry_without_blocks(*stored, &e);
      if (is_local_change_state(e.local.state))
        visit(e);
    }
  }
}

bool comp_tree::changed_entries_since(uint64_t since,
                                      uint64_t* generation,
                                      const changed_visit& visit,
                                      bool with_blocks,
                                      const changed_held* held) const {
  {
    read_lock hold(db_mutex_);
    if (!db_)
      return false;
  }
  // Each logged key with the generation of its write.
  std::vector<std::pair<std::string, uint64_t>> logged;
  {
    std::lock_guard<std::mutex> index(changed_mutex_);
    *generation = changed_generation_.load(std::memory_order_acquire);
    if (since < changed_log_floor_ || since > *generation)
      return false;
    const auto first = std::upper_bound(
        changed_log_.begin(), changed_log_.end(), since,
        [](uint64_t g, const std::pair<uint64_t, const changed_key*>& e) {
          return g < e.first;
        });
    logged.reserve(static_cast<size_t>(changed_log_.end() - first));
    for (auto it = first; it != changed_log_.end(); ++it)
      logged.emplace_back(it->second->key.str(), it->first);
    // The reader stands at `since` or later from now on.
    drop_changed_log_before(static_cast<size_t>(first - changed_log_.begin()));
    changed_log_floor_ = since;
  }
  // Each key once, with its last write; the writes the reader holds are not
  // read again.
  std::sort(logged.begin(), logged.end(), [](const auto& a, const auto& b) {
    const int order = a.first.compare(b.first);
    return order != 0 ? order < 0 : a.second > b.second;
  });
  std::vector<std::string> keys;
  keys.reserve(logged.size());
  for (size_t i = 0; i < logged.size(); ++i) {
    if (i != 0 && logged[i].first == logged[i - 1].first)
      continue;
    if (!held || !(*held)(logged[i].first, logged[i].second))
      keys.push_back(logged[i].first);
  }
  logged = {};
  // Read in one pass, in slices; a key written after its slice was read is
  // read again as it stands.
  constexpr size_t kSlice = 512;
  std::vector<std::string> values;
  std::vector<char> found;
  std::string value;
  file_journal_entry e;
  for (size_t from = 0; from < keys.size(); from += kSlice) {
    const std::string* slice = keys.data() + from;
    const size_t count = std::min(kSlice, keys.size() - from);
    uint64_t read_at = 0;
    if (!read_values(slice, count, &values, &found, &read_at))
      found.assign(count, 0);  // closed meanwhile: nothing stored
    for (size_t i = 0; i < count; ++i) {
      const std::string* stored = found[i] ? &values[i] : nullptr;
      if (changed_generation() != read_at) {
        read_lock hold(db_mutex_);
        stored = db_ && db_->Get(point_read_options(), slice[i], &value).ok()
                     ? &value
                     : nullptr;
      }
      e.reset();
      if (stored && with_blocks)
        decode_journal_entry(*stored, &e);
      else if (stored)
        decode_journal_entry_without_blocks(*stored, &e);
      // Read as it stands now: written again since the key was logged.
      visit(slice[i], is_local_change_state(e.local.state) ? &e : nullptr);
    }
  }
  return true;
}

bool comp_tree::read_records(
    const std::string& from_key,
    size_t max,
    std::vector<std::pair<std::string, std::string>>* out) const {
  out->clear();
  read_lock hold(db_mutex_);
  if (!db_)
    return false;
  std::unique_ptr<leveldb::Iterator> it(db_->NewIterator(read_options()));
  for (it->Seek(from_key); it->Valid() && out->size() < max; it->Next())
    out->emplace_back(it->key().ToString(), it->value().ToString());
  return !out->empty();
}

void comp_tree::walk_all(
    const std::function<void(std::string_view, std::string_view)>& visit)
    const {
  read_lock hold(db_mutex_);
  if (!db_)
    return;
  std::unique_ptr<leveldb::Iterator> it(db_->NewIterator(read_options()));
  // The version record sorts first; path keys start at the root's 0x1F.
  for (it->Seek(std::string(1, '\x1f')); it->Valid(); it->Next())
    visit(std::string_view(it->key().data(), it->key().size()),
          std::string_view(it->value().data(), it->value().size()));
}

void comp_tree::walk_subtree(
    const server_path& path,
    bool with_own,
    const std::function<bool(std::string_view, std::string_view)>& visit)
    const {
  const std::string own = journal_key(path);
  const std::string prefix = journal_subtree_prefix(path);
  read_lock hold(db_mutex_);
  if (!db_)
    return;
  std::unique_ptr<leveldb::Iterator> it(db_->NewIterator(read_options()));
  // The own record sorts just before the subtree; for the root the two
  // coincide (its key is the prefix itself) and the walk steps over it.
  it->Seek(own);
  if (with_own && it->Valid() && it->key() == own &&
      !visit(std::string_view(it->key().data(), it->key().size()),
             std::string_view(it->value().data(), it->value().size()))) {
    return;
  }
  for (it->Seek(prefix); it->Valid(); it->Next()) {
    const std::string_view key(it->key().data(), it->key().size());
    if (key == own)
      continue;
    if (key.substr(0, prefix.size()) != prefix)
      return;
    if (!visit(key, std::string_view(it->value().data(), it->value().size())))
      return;
  }
}

bool comp_tree::lookup(const server_path& path,
                       file_journal_entry* entry,
                       bool with_blocks) const {
  entry->reset();
  if (!is_valid_server_path(path.str()))
    return false;
  if (!path_filter_test(*filter_, path))
    return false;
  std::string value;
  if (!read_value(journal_key(path), &value))
    return false;
  if (with_blocks)
    decode_journal_entry(value, entry);
  else
    decode_journal_entry_without_blocks(value, entry);
  return true;
}

namespace {

// A UTF-16 unit of a surrogate pair without its partner.
bool has_lone_surrogate(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c < 0xD800 || c > 0xDFFF)
      continue;
    if (c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      ++i;
      continue;
    }
    return true;
  }
  return false;
}

// The journal's form of a path: the root as it is, any other normalized.
server_path journal_path(const server_path& path) {
  return path.str() == u"/" ? path : normalize_server_path(path);
}

}  // namespace

bool comp_tree::get_entry(const server_path& path,
                          file_journal_entry* entry) const {
  return lookup(journal_path(path), entry);
}

bool comp_tree::get_entry_without_blocks(const server_path& path,
                                         file_journal_entry* entry) const {
  return lookup(journal_path(path), entry, false);
}

void comp_tree::read_stored_entries(const std::vector<server_path>& paths,
                                    std::vector<std::string>* out) const {
  out->assign(paths.size(), std::string());
  // One pass of an iterator, stepping over the records between two wanted
  // ones while they are few and seeking past a longer gap: for a listing
  // that names most of the journal a step a record, for a sparse one a
  // seek each (as costly as a lookup). A long list is cut into ranges of
  // keys read side by side, each by an iterator of its own on a thread of
  // its own (each range writes only its own records' places in `out`).
  // The keys are made the same way before: each part of the list on a
  // thread of its own (a path's normal form, its checks, the presence
  // filter's test and the key), each into its own places of one array,
  // which is then closed up and sorted (one array of them, as one thread
  // would make it).
  constexpr int kStepsBeforeSeek = 16;
  constexpr size_t kKeysPerReader = 4096;
  constexpr size_t kMostReaders = 4;
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  using keyed = std::pair<std::string, size_t>;
  // A place left with an empty key is a path not wanted (every record key
  // begins with 0x1F).
  std::vector<keyed> keys(paths.size());
  const size_t parts = std::clamp<size_t>(paths.size() / kKeysPerReader, 1,
                                          std::min(kMostReaders, cores));
  run_side_by_side(parts, [&](size_t part) {
    const size_t begin = paths.size() * part / parts;
    const size_t end = paths.size() * (part + 1) / parts;
    for (size_t i = begin; i < end; ++i) {
      const server_path path = journal_path(paths[i]);
      if (!is_valid_server_path(path.str()) ||
          !path_filter_test(*filter_, path))
        continue;
      keys[i] = keyed(journal_key(path), i);
    }
  });
  size_t kept = 0;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i].first.empty())
      continue;
    if (kept != i)
      keys[kept] = std::move(keys[i]);
    ++kept;
  }
  keys.resize(kept);
  std::sort(keys.begin(), keys.end());
  if (keys.empty())
    return;
  read_lock hold(db_mutex_);
  if (!db_)
    return;
  store_reads_.fetch_add(1, std::memory_order_relaxed);
  leveldb::DB* db = db_.get();
  const size_t readers = std::clamp<size_t>(keys.size() / kKeysPerReader, 1,
                                            std::min(kMostReaders, cores));
  run_side_by_side(readers, [db, &keys, out, readers](size_t r) {
    const size_t begin = keys.size() * r / readers;
    const size_t end = keys.size() * (r + 1) / readers;
    std::unique_ptr<leveldb::Iterator> it(db->NewIterator(read_options()));
    it->Seek(keys[begin].first);
    for (size_t k = begin; k < end; ++k) {
      const leveldb::Slice wanted(keys[k].first);
      for (int step = 0; it->Valid() && it->key().compare(wanted) < 0 &&
                         step < kStepsBeforeSeek;
           ++step)
        it->Next();
      if (it->Valid() && it->key().compare(wanted) < 0)
        it->Seek(wanted);
      if (it->Valid() && it->key().compare(wanted) == 0)
        (*out)[keys[k].second].assign(it->value().data(), it->value().size());
    }
  });
}

bool comp_tree::get_entry(const local_path& path,
                          file_journal_entry* entry) const {
  server_path server;
  if (!local_to_server_path(path, &server)) {
    entry->reset();
    return false;
  }
  return lookup(server, entry);
}

bool comp_tree::put_entry(const file_journal_entry& entry) {
  if (!is_valid_server_path(entry.path.str()))
    return false;
  std::string value;
  encode_journal_entry(entry, &value);
  std::lock_guard<std::mutex> writes(write_mutex_);
  // Into the filter before the store, so that no reader finds the record
  // in the store while the filter still turns its path away.
  add_path(entry.path);
  return write_value(journal_key(entry.path), value);
}

bool comp_tree::create_locked(const server_path& path,
                              file_journal_entry* entry) {
  entry->reset();
  entry->path = path;
  if (!is_valid_server_path(path.str()))
    return false;
  std::string value;
  encode_journal_entry(*entry, &value);
  add_path(path);
  return write_value(journal_key(path), value);
}

bool comp_tree::create_entry(const server_path& path,
                             file_journal_entry* entry) {
  std::lock_guard<std::mutex> writes(write_mutex_);
  return create_locked(path, entry);
}

bool comp_tree::get_or_create_entry(const server_path& path,
                                    file_journal_entry* entry) {
  std::lock_guard<std::mutex> writes(write_mutex_);
  std::string value;
  if (read_value(journal_key(path), &value)) {
    decode_journal_entry(value, entry);
    return true;
  }
  return create_locked(path, entry);
}

bool comp_tree::has_entry(const server_path& path) const {
  if (path.empty())
    return false;
  const std::string key = journal_key(path);
  // A valid path without lone surrogates has the key of exactly the paths
  // that differ from it in ASCII letter case, whose filter hashes are its
  // own: a filter miss is a certain miss (the filter holds every stored
  // path, from the open on).
  if (is_valid_server_path(path.str()) && !has_lone_surrogate(path.str()) &&
      !path_filter_test(*filter_, path))
    return false;
  // The index of changed records follows every write and removal: a key in
  // it is a record the journal holds (a queued upload's, mostly), known
  // without a store read.
  {
    std::lock_guard<std::mutex> index(changed_mutex_);
    if (changed_keys_.find(std::string_view(key)) != changed_keys_.end())
      return true;
  }
  std::string value;
  return read_value(key, &value);
}

bool comp_tree::has_children(const file_journal_entry& entry) const {
  bool found = false;
  walk_subtree(entry.path, /*with_own=*/false,
               [&](std::string_view, std::string_view) {
                 found = true;
                 return false;
               });
  return found;
}

bool comp_tree::update_locked(const server_path& path,
                              const record_change& change,
                              file_journal_entry* out) {
  file_journal_entry entry;
  if (!is_valid_server_path(path.str())) {
    if (out)
      out->reset();
    return false;
  }
  const std::string key = journal_key(path);
  std::string value;
  const bool found = read_value(key, &value);
  if (found) {
    decode_journal_entry(value, &entry);
  } else {
    entry.path = path;
  }
  bool written = false;
  if (change(entry, found) && is_valid_server_path(entry.path.str()) &&
      journal_key(entry.path) == key) {
    encode_journal_entry(entry, &value);
    add_path(entry.path);
    written = write_value(key, value);
  }
  if (out)
    *out = std::move(entry);
  return written;
}

bool comp_tree::update_entry(const server_path& path,
                             const record_change& change,
                             file_journal_entry* out) {
  std::lock_guard<std::mutex> writes(write_mutex_);
  return update_locked(path, change, out);
}

bool comp_tree::update_entries(const std::vector<server_path>& paths,
                               const indexed_record_change& change,
                               std::vector<bool>* written,
                               std::vector<file_journal_entry>* records,
                               std::vector<uint64_t>* generations,
                               const std::vector<held_record>* held) {
  const size_t count = paths.size();
  written->assign(count, false);
  if (generations)
    generations->assign(count, 0);
  if (records) {
    records->clear();
    records->resize(count);
  }
  // The keys of the list; a key that comes again is read from the store
  // after the writes before it, every other one as the pass below read it.
  std::vector<std::string> keys(count);
  std::vector<char> valid(count, 0);
  for (size_t i = 0; i < count; ++i) {
    if (!is_valid_server_path(paths[i].str()))
      continue;
    valid[i] = 1;
    keys[i] = journal_key(paths[i]);
  }
  std::vector<char> again(count, 0);
  {
    std::vector<size_t> by_key;
    by_key.reserve(count);
    for (size_t i = 0; i < count; ++i) {
      if (valid[i])
        by_key.push_back(i);
    }
    std::sort(by_key.begin(), by_key.end(), [&](size_t a, size_t b) {
      const int order = keys[a].compare(keys[b]);
      return order != 0 ? order < 0 : a < b;
    });
    for (size_t k = 1; k < by_key.size(); ++k) {
      if (keys[by_key[k]] == keys[by_key[k - 1]])
        again[by_key[k]] = 1;
    }
  }

  std::lock_guard<std::mutex> writes(write_mutex_);
  // A record the caller holds as written is taken while that write is the
  // key's last; the write lock keeps every other writer out from this check
  // until the list is written. A key that comes again is read as stored.
  std::vector<char> from_held(count, 0);
  size_t to_read = 0;
  for (size_t i = 0; i < count; ++i) {
    if (!valid[i] || again[i])
      continue;
    if (held && i < held->size() && (*held)[i].entry &&
        last_write_is(keys[i], (*held)[i].generation)) {
      from_held[i] = 1;
      continue;
    }
    ++to_read;
  }
  // Every other record of the list in one pass of a store iterator (the
  // list comes in path order as a rule, so the pass steps from one to the
  // next) rather than a lookup each. The keys to read are lent to the pass
  // and taken back after it.
  std::vector<std::string> read_ahead;
  std::vector<char> found_ahead;
  std::vector<size_t> ahead_at(count, 0);  // index in the pass, per path
  bool ahead = false;
  if (to_read > 1) {
    std::vector<std::string> read_keys;
    read_keys.reserve(to_read);
    for (size_t i = 0; i < count; ++i) {
      if (valid[i] && !again[i] && !from_held[i]) {
        ahead_at[i] = read_keys.size();
        read_keys.push_back(std::move(keys[i]));
      }
    }
    uint64_t generation = 0;
    ahead = read_values(read_keys.data(), read_keys.size(), &read_ahead,
                        &found_ahead, &generation);
    for (size_t i = 0; i < count; ++i) {
      if (valid[i] && !again[i] && !from_held[i])
        keys[i] = std::move(read_keys[ahead_at[i]]);
    }
  }
  if (ahead)
    store_reads_.fetch_add(1, std::memory_order_relaxed);
  leveldb::WriteBatch batch;
  // The indexes of the paths in the batch.
  std::vector<size_t> in_batch;
  bool stored = true;
  std::vector<uint64_t> noted;
  auto write_out = [&] {
    if (in_batch.empty())
      return;
    noted.clear();
    const bool ok = write_batch(&batch, generations ? &noted : nullptr);
    for (size_t i : in_batch)
      (*written)[i] = ok;
    if (generations && noted.size() == in_batch.size()) {
      for (size_t k = 0; k < in_batch.size(); ++k)
        (*generations)[in_batch[k]] = noted[k];
    }
    stored = stored && ok;
    batch.Clear();
    in_batch.clear();
  };
  std::string value;  // one buffer for every write of the list
  for (size_t i = 0; i < count; ++i) {
    if (!valid[i])
      continue;
    const server_path& path = paths[i];
    const std::string& key = keys[i];
    bool found;
    file_journal_entry entry;
    if (from_held[i]) {
      found = true;
      entry = std::move(*(*held)[i].entry);
    } else {
      if (again[i]) {
        // A second write of one key reads the first one from the store.
        write_out();
        found = read_value(key, &value);
      } else if (ahead) {
        found = found_ahead[ahead_at[i]] != 0;
        value.swap(read_ahead[ahead_at[i]]);
      } else {
        found = read_value(key, &value);
      }
      if (found)
        decode_journal_entry(value, &entry);
      else
        entry.path = path;
    }
    // The record stays under its key: a path the change left as asked for
    // has that key.
    if (!change(i, entry, found) || !is_valid_server_path(entry.path.str()) ||
        (entry.path.str() != path.str() && journal_key(entry.path) != key))
      continue;
    encode_journal_entry(entry, &value);
    // A stored key's path is in the filter already (it is filled from the
    // store at open, and every new key goes in before its write), and the
    // record keeps its key: only a new record adds its path.
    if (!found)
      add_path(entry.path);
    batch.Put(key, value);
    in_batch.push_back(i);
    if (records)
      (*records)[i] = std::move(entry);
  }
  write_out();
  return stored;
}

}  // namespace engine
