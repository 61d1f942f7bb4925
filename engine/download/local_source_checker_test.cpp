#include "engine/download/local_source_checker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/crypto/block_signature.h"
#include "engine/content_manager/journal_paths.h"
#include "engine/content_manager/journal_test_util.h"
#include "engine/database/path_key.h"
#include "engine/download/download_files.h"
#include "engine/download/download_queue_links.h"
#include "engine/download/download_task_manager.h"
#include "engine/test/neutral_download_queue_links.h"
#include "platform/text/utf.h"
#include "tests/kit/fake_clock.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using journal_test::sp;

std::string content_id(const std::string& data) {
  return compute_block_signature(data.data(), data.size(), nullptr);
}

fs::path native(const local_path& p) {
  return fs::path(platform::utf16_to_utf8(p.str()));
}

void write(const local_path& p, const std::string& data) {
  fs::create_directories(native(p).parent_path());
  std::ofstream(native(p), std::ios::binary) << data;
}

std::string hex(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back("0123456789abcdef"[c >> 4]);
    out.push_back("0123456789abcdef"[c & 15]);
  }
  return out;
}

std::string read(const local_path& p) {
  std::ifstream in(native(p), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The caches hold what the test puts in `deleted`; the hash pool takes jobs
// only when told to.
class checking_links : public engine_test::neutral_download_queue_links {
 public:
  local_path find_deleted_cached_file(const std::string& content) override {
    auto it = deleted.find(content);
    return it == deleted.end() ? local_path() : it->second;
  }
  bool add_check_job(const local_check_job& job) override {
    jobs.push_back(job);
    return pool_takes;
  }
  void record_history_entries(const std::vector<file_journal_entry>& e,
                              uint32_t,
                              const std::vector<local_path>& created) override {
    history += e.size();
    folders.insert(folders.end(), created.begin(), created.end());
  }
  void drop_adopted_upload(const server_path& path,
                           const std::string& content) override {
    adopted_uploads.emplace_back(path, content);
  }
  void drop_pending_path(const server_path& path) override {
    dropped.push_back(path);
  }

  std::map<std::string, local_path> deleted;
  bool pool_takes = false;
  std::vector<local_check_job> jobs;
  size_t history = 0;
  std::vector<local_path> folders;
  std::vector<std::pair<server_path, std::string>> adopted_uploads;
  std::vector<server_path> dropped;
};

class LocalSources : public journal_test::JournalFixture {
 protected:
  void SetUp() override {
    JournalFixture::SetUp();
    queue_.set_links(&links_);
    queue_.set_journal(&tree_);
    queue_.set_sync_root(local(""));
  }

  // Queues a file of `size` bytes whose cloud content id is `content`.
  dl_file_item* queued(const char16_t* path,
                       uint64_t size,
                       const std::string& content,
                       uint8_t updated_dir = 0) {
    file_journal_entry e = record(path, 0, 4, 0);
    e.updated.dir = updated_dir;
    e.updated.size = static_cast<int64_t>(size);
    e.updated.fj_hash = content;
    e.updated.url = 0;
    e.updated.mtime = 13300000000000000;
    put(e);
    std::vector<server_path> paths{sp(path)};
    queue_.add_downloads(&paths, nullptr, true);
    return queue_.find_item(make_path_hash(sp(path)));
  }

  local_path target(const char16_t* path) {
    local_path out;
    EXPECT_TRUE(server_to_local_path(sp(path), &out));
    return out;
  }

  // A file in the deleted-files cache.
  local_path cached(const std::string& name, const std::string& data) {
    const local_path p(local(".zembra.cache/.delete/" + name));
    write(p, data);
    return p;
  }

  test_kit::fake_clock clock_{100000};
  checking_links links_;
  download_task_manager queue_;
};

TEST_F(LocalSources, WhichFilesAreLookedFor) {
  // Candidates of the right size, but the content differs unless `same`.
  struct {
    const char* name;
    uint64_t size;
    bool same;
    uint32_t local_failures;
    uint32_t state;
    size_t jobs;
  } cases[] = {
      {"1024 bytes: fetched", 1024, true, 0, dl_file_item::READY, 0},
      {"1025 bytes: found", 1025, true, 0, dl_file_item::COPY_PENDING, 0},
      {"ten failures: fetched", 1025, true, 10, dl_file_item::READY, 0},
      {"same size, other content", 1025, false, 0, dl_file_item::READY, 0},
      {"0x40000: hashed here", 0x40000, true, 0, dl_file_item::COPY_PENDING, 0},
      {"0x40000, other content", 0x40000, false, 0, dl_file_item::READY, 0},
      {"0x40001: the hash pool", 0x40001, true, 0, dl_file_item::READY, 1},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data(c.size, static_cast<char>('a' + n));
    std::string candidate = data;
    if (!c.same)
      candidate.back() = '#';
    const std::string id = content_id(data);
    const std::u16string path =
        u"/f" + platform::utf8_to_utf16(std::to_string(n++));
    links_.deleted[id] = cached(std::to_string(n), candidate);
    links_.jobs.clear();
    dl_file_item* it = queued(path.c_str(), c.size, id);
    ASSERT_NE(it, nullptr);
    it->local_failures = c.local_failures;
    queue_.timer_check_local();
    EXPECT_EQ(it->state, c.state);
    EXPECT_EQ(links_.jobs.size(), c.jobs);
    if (c.state == dl_file_item::COPY_PENDING) {
      EXPECT_EQ(it->data_file, links_.deleted[id]);
    }
    // A candidate that was not used is left where it is.
    EXPECT_EQ(read(links_.deleted[id]), candidate);
    queue_.cancel_path(sp(path.c_str()));
  }
}

TEST_F(LocalSources, TheHashPoolVerifiesLargeCandidates) {
  const std::string id(20, 'L');
  links_.pool_takes = true;
  const local_path candidate = cached("big", std::string(0x40001, 'x'));
  links_.deleted[id] = candidate;
  dl_file_item* it = queued(u"/big", 0x40001, id);
  queue_.timer_check_local();
  ASSERT_EQ(it->state, dl_file_item::LOCAL_HASHING);
  ASSERT_EQ(links_.jobs.size(), 1u);
  EXPECT_EQ(links_.jobs[0].candidate, candidate);
  EXPECT_EQ(links_.jobs[0].path_hash, it->path_hash);

  // Failed hashing is tried again, then given up.
  local_check_result failed;
  failed.candidate = candidate;
  failed.code = 4;
  failed.path_hash = it->path_hash;
  queue_.checker().on_hash_results({failed});
  EXPECT_EQ(it->local_failures, 1u);
  EXPECT_EQ(links_.jobs.size(), 2u);
  it->local_failures = 10;
  queue_.checker().on_hash_results({failed});
  EXPECT_EQ(it->state, dl_file_item::CHECK_LOCAL);
  EXPECT_EQ(it->local_failures, 0u);

  // Another content: the cache file leaves the lookup's way (kept in the
  // cache's own folder), the item looks again.
  local_check_result other = failed;
  other.code = local_check_result::kHashed;
  other.computed.gcid = std::string(20, 'O');
  it->state = dl_file_item::LOCAL_HASHING;
  queue_.checker().on_hash_results({other});
  EXPECT_EQ(it->state, dl_file_item::CHECK_LOCAL);
  EXPECT_FALSE(file_exists(candidate));
  EXPECT_TRUE(read(local(".zembra.cache/.delete/big (1)")) ==
              std::string(0x40001, 'x'))
      << "kept in the cache";

  // The right content: the cache file is copied to the target.
  write(candidate, std::string(0x40001, 'x'));
  local_check_result match = other;
  match.computed.gcid = id;
  match.computed.blocks.resize(1);
  match.computed.blocks[0].set_hash(id);
  it->state = dl_file_item::LOCAL_HASHING;
  queue_.checker().on_hash_results({match});
  EXPECT_EQ(it->state, dl_file_item::COPY_PENDING);
  EXPECT_EQ(it->data_file, candidate);
  EXPECT_EQ(it->hash.gcid, id);
  file_journal_entry e;
  ASSERT_TRUE(tree_.get_entry(sp(u"/big"), &e));
  ASSERT_EQ(e.updated.blocklist.size(), 1u);
  EXPECT_EQ(e.updated.blocklist[0].get_hash(), id);
}

// A candidate the hash pool found to hold another content: a file of the
// deleted-files cache was filed under the content id the journal knew of
// its path, and an edit the engine had not seen makes it another; it is the
// user's and stays in the cache, where the lookup no longer finds it.
// Block-cache data is the engine's own and dropped.
TEST_F(LocalSources, ACandidateOfAnotherContentIsDroppedOnlyFromTheBlockCache) {
  const std::string id(20, 'C');
  const std::string key = hex(id);
  const struct {
    const char* name;
    std::string at;       // below the sync folder
    std::string kept_at;  // where its bytes are afterwards; "" dropped
  } cases[] = {
      {"deleted-files cache",
       ".zembra.cache/.delete/20240301/43/43/" + key + "_a.bin",
       ".zembra.cache/.delete/" + key + "_a.bin"},
      {"block cache", ".zembra.cache/l/" + key, ""},
  };
  links_.pool_takes = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string edited(0x40001, 'e');
    const local_path candidate = local(c.at);
    write(candidate, edited);
    links_.deleted[id] = candidate;
    dl_file_item* it = queued(u"/a.bin", 0x40001, id);
    ASSERT_NE(it, nullptr);
    it->state = dl_file_item::LOCAL_HASHING;
    local_check_result other;
    other.candidate = candidate;
    other.code = local_check_result::kHashed;
    other.path_hash = it->path_hash;
    other.computed.gcid = content_id("an edit");
    queue_.checker().on_hash_results({other});
    EXPECT_EQ(it->state, dl_file_item::CHECK_LOCAL);
    EXPECT_FALSE(file_exists(candidate));
    if (!c.kept_at.empty()) {
      EXPECT_TRUE(read(local(c.kept_at)) == edited) << "kept at " << c.kept_at;
    }
    queue_.cancel_path(sp(u"/a.bin"));
  }
}

TEST_F(LocalSources, OtherSyncedFilesAreHashedAndNeverDeleted) {
  const std::string id(20, 'S');
  // Another synced file that the journal says has the content; sparse.
  file_journal_entry source = record(u"/copy.bin", 1, 0, 0);
  source.local.fj_hash = id;
  source.updated.dir = 255;
  put(source);
  for (const uint64_t size : {uint64_t{16777216}, uint64_t{16777217}}) {
    SCOPED_TRACE(size);
    write(target(u"/copy.bin"), "");
    fs::resize_file(native(target(u"/copy.bin")), size);
    links_.jobs.clear();
    links_.pool_takes = true;
    dl_file_item* it = queued(u"/want.bin", size, id);
    queue_.timer_check_local();
    if (size == 16777216) {
      EXPECT_TRUE(links_.jobs.empty());
      EXPECT_EQ(it->state, dl_file_item::READY);
      queue_.cancel_path(sp(u"/want.bin"));
      continue;
    }
    ASSERT_EQ(links_.jobs.size(), 1u);
    EXPECT_EQ(links_.jobs[0].candidate, target(u"/copy.bin"));
    ASSERT_EQ(it->state, dl_file_item::LOCAL_HASHING);
    // It turned out to hold something else: it stays as it is.
    local_check_result other;
    other.candidate = target(u"/copy.bin");
    other.code = local_check_result::kHashed;
    other.path_hash = it->path_hash;
    other.computed.gcid = std::string(20, 'X');
    queue_.checker().on_hash_results({other});
    EXPECT_EQ(it->state, dl_file_item::CHECK_LOCAL);
    EXPECT_TRUE(file_exists(target(u"/copy.bin")));
    // Its content verified, it is copied, never moved.
    local_check_result match = other;
    match.computed.gcid = id;
    it->state = dl_file_item::LOCAL_HASHING;
    queue_.checker().on_hash_results({match});
    EXPECT_EQ(it->state, dl_file_item::COPY_PENDING);
    EXPECT_EQ(it->data_file, target(u"/copy.bin"));
  }
}

TEST_F(LocalSources, BlockCacheDataIsMovedWhenItIsRight) {
  const std::string data(3000, 'b');
  const std::string id = content_id(data);
  dl_file_item* it = queued(u"/blk", data.size(), id);
  // A failed transfer, due again: the dispatch looks into the block cache.
  it->state = dl_file_item::RETRY_WAIT;
  it->download_failures = 1;
  it->last_failure_tick = 0;
  queue_.add_queued_bytes(it->size);
  const local_path in_cache = queue_.checker().block_cache_path(id);
  EXPECT_EQ(in_cache.str(),
            local(".zembra.cache/l/").str() + platform::utf8_to_utf16(hex(id)));
  // Right size, other content: not taken.
  write(in_cache, std::string(3000, 'c'));
  queue_.timer_dispatch();
  EXPECT_EQ(it->state, dl_file_item::RETRY_WAIT);
  write(in_cache, data);
  queue_.timer_dispatch();
  EXPECT_EQ(it->state, dl_file_item::DOWNLOADED);
  EXPECT_EQ(queue_.queued_bytes(), 0u);
  EXPECT_EQ(it->data_file, in_cache);
  queue_.place_downloaded();
  EXPECT_EQ(read(target(u"/blk")), data);
  EXPECT_FALSE(file_exists(in_cache));
}

TEST_F(LocalSources, FoldersAndEmptyFilesNeedNoTransfer) {
  // An existing folder is done as it is; a missing one is made.
  fs::create_directories(native(local("there")));
  queued(u"/there", 0, folder_content_id(), 1);
  queued(u"/new", 0, folder_content_id(), 1);
  // An empty file that is there already is not touched.
  write(target(u"/empty"), "");
  struct stat before;
  ASSERT_EQ(::stat(native(target(u"/empty")).c_str(), &before), 0);
  queued(u"/empty", 0, folder_content_id());
  // A local file with data of the user's is renamed aside first.
  write(target(u"/emptied"), "user data");
  queued(u"/emptied", 0, folder_content_id());
  queue_.timer_check_local();

  EXPECT_EQ(queue_.total_size(), 0u);
  EXPECT_TRUE(fs::is_directory(native(local("new"))));
  EXPECT_EQ(links_.folders, std::vector<local_path>{local("new")});
  EXPECT_EQ(links_.history, 1u);
  struct stat after;
  ASSERT_EQ(::stat(native(target(u"/empty")).c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(read(target(u"/emptied")), "");
  size_t aside = 0;
  for (const auto& f : fs::directory_iterator(native(local(""))))
    aside += f.path().filename().string().rfind("emptied", 0) == 0 ? 1 : 0;
  EXPECT_EQ(aside, 2u);
  // The upload of what was at the path went with it: the copy of the same
  // content is queued under its own name, never behind it.
  EXPECT_EQ(links_.dropped, std::vector<server_path>{sp(u"/emptied")});
  for (const char16_t* p : {u"/there", u"/new", u"/empty", u"/emptied"}) {
    file_journal_entry e;
    ASSERT_TRUE(tree_.get_entry(sp(p), &e));
    EXPECT_EQ(e.local.state, 1);
    EXPECT_EQ(e.updated.state, 0);
  }
}

TEST_F(LocalSources, ACurrentLocalFileIsSyncedAtOnce) {
  const std::string data = "already here";
  write(target(u"/cur"), data);
  file_journal_entry e = record(u"/cur", 2, 4, 0);
  e.local.fj_hash = content_id(data);
  e.updated.fj_hash = content_id(data);
  e.updated.size = static_cast<int64_t>(data.size());
  e.updated.url = 0;
  e.updated.mtime = 13300000000000000;
  put(e);
  std::vector<server_path> paths{sp(u"/cur")};
  queue_.add_downloads(&paths, nullptr, true);
  queue_.timer_check_local();
  EXPECT_EQ(queue_.total_size(), 0u);
  ASSERT_TRUE(tree_.get_entry(sp(u"/cur"), &e));
  EXPECT_EQ(e.local.state, 1);
  EXPECT_EQ(e.updated.state, 0);
  int64_t mtime = 0, ctime = 0;
  ASSERT_TRUE(read_file_times(target(u"/cur"), &mtime, &ctime));
  EXPECT_EQ(mtime, 13300000000000000);
  EXPECT_EQ(read(target(u"/cur")), data);
  // No commit follows: the upload of that content the scan queued is done.
  using adopted = std::vector<std::pair<server_path, std::string>>;
  EXPECT_EQ(links_.adopted_uploads, (adopted{{sp(u"/cur"), content_id(data)}}));
}

}  // namespace
}  // namespace engine

namespace engine {
namespace {

TEST_F(LocalSources, ASecondPathAlreadyCurrentIsNotQueued) {
  const std::string data = "same content twice";
  const std::string id = content_id(data);
  queued(u"/first", data.size(), id);
  // The second path's local file already holds the content.
  write(target(u"/second"), data);
  file_journal_entry e = record(u"/second", 2, 4, 0);
  e.local.fj_hash = id;
  e.updated.fj_hash = id;
  e.updated.size = static_cast<int64_t>(data.size());
  e.updated.url = 0;
  put(e);
  std::vector<server_path> paths{sp(u"/second")};
  queue_.add_downloads(&paths, nullptr, true);
  EXPECT_EQ(queue_.find_item(make_path_hash(sp(u"/second"))), nullptr);
  EXPECT_EQ(queue_.files_finished(), 1u);
  ASSERT_EQ(links_.adopted_uploads.size(), 1u);
  EXPECT_EQ(links_.adopted_uploads[0].first, sp(u"/second"));
  EXPECT_EQ(links_.adopted_uploads[0].second, id);
  ASSERT_TRUE(tree_.get_entry(sp(u"/second"), &e));
  EXPECT_EQ(e.local.state, 1);
  EXPECT_EQ(e.updated.state, 0);
  // Without the local file it waits for the first as usual.
  fs::remove(native(target(u"/second")));
  e.updated.state = 4;
  e.updated.dir = 0;
  e.updated.url = 0;
  e.updated.fj_hash = id;
  e.updated.size = static_cast<int64_t>(data.size());
  e.local.fj_hash = id;
  put(e);
  queue_.add_downloads(&paths, nullptr, true);
  ASSERT_NE(queue_.find_item(make_path_hash(sp(u"/second"))), nullptr);
  EXPECT_EQ(queue_.find_item(make_path_hash(sp(u"/second")))->state,
            dl_file_item::SAME_CONTENT);
}

}  // namespace
}  // namespace engine
