// Served caches: readable lengths, block places, queued reads and their
// completions, the in-use rule, closing; and the block cache manager's
// making, checking and ending of them.
#include "engine/lan/local_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "engine/block_cache/local_cache_manager.h"
#include "engine/lan/cache_manager.h"
#include "engine/test/frame_env.h"
#include "platform/fs/test_folder_test_util.h"

namespace engine {
namespace {

constexpr uint64_t kTenMiB = 10485760;
constexpr uint64_t kLocalCacheBlock = 4194304;

// The file object: every read answers `answer`; the test plays the file
// layer's completions through events.
struct scripted_file : served_file {
  explicit scripted_file(served_file_events* e) : events(e) {}
  bool open(const std::string& p, uint64_t) override {
    path = p;
    return true;
  }
  // Leaves the buffer untouched; the tests look only at the answer and at the recorded arguments.
  int read(uint8_t*, uint32_t, const byte_range& r, int option) override {
    reads.push_back(r);
    options.push_back(option);
    return answer;
  }
  void detach() override { detached = true; }
  served_file_events* events;
  std::string path;
  // Starts as 0, so reads count as queued until a test sets something else.
  int answer = 0;
  std::vector<byte_range> reads;
  std::vector<int> options;
  bool detached = false;
};

// A sink that records completions and, when told the cache closes, lets go.
struct sink : stream_data_reader_events {
  void on_read_complete(const byte_range& r, int code) override {
    done.push_back({r.position, r.length, code});
  }
  void on_cache_closed() override {
    ++closed;
    // Both steps are needed: close() asserts that the sink has left the set, and the cache's
    // destructor asserts that no reader is open.
    reader->remove_events(this);
    cache->close_reader();
  }
  struct hit {
    uint64_t pos, len;
    int code;
    bool operator==(const hit& o) const {
      return pos == o.pos && len == o.len && code == o.code;
    }
  };
  std::vector<hit> done;
  int closed = 0;
  data_cache* cache = nullptr;
  stream_data_reader* reader = nullptr;
};

// Splits 10 MiB into 4, 4 and 2 MiB. The hash of block i is 20 bytes of 0xa0 + i, so its id is
// "a0", "a1" or "a2" repeated 20 times.
std::vector<block_base> three_blocks() {
  std::vector<block_base> list;
  for (int i = 0; i < 3; ++i) {
    block_base b;
    b.set_index(i);
    b.set_hash(std::string(20, static_cast<char>(0xa0 + i)));
    b.set_range(
        byte_range(i * kLocalCacheBlock,
                   i < 2 ? kLocalCacheBlock : kTenMiB - 2 * kLocalCacheBlock));
    list.push_back(b);
  }
  return list;
}

class LocalCacheTest : public ::testing::Test {
 protected:
  local_cache* make(uint64_t size = kTenMiB) {
    cache_ = std::make_unique<local_cache>(
        "gcid", u"/data/dir", u"File.bin", size, 5,
        local_cache::make_block_map(three_blocks()),
        [this](served_file_events* e) {
          auto f = std::make_unique<scripted_file>(e);
          // Kept as a plain pointer for the test; the cache owns the object, so it is valid only
          // as long as cache_ is.
          file_ = f.get();
          return f;
        });
    return cache_.get();
  }
  // Declared first, so it exists before the cache reads the clock and outlives it at teardown.
  engine_test::frame_env env;
  std::unique_ptr<local_cache> cache_;
  scripted_file* file_ = nullptr;
  uint8_t buf_[16];
};

TEST_F(LocalCacheTest, ReadableLengthsBlockPlacesAndInfo) {
  local_cache* c = make();
  EXPECT_EQ(file_->path, "/data/dir/File.bin");  // case kept
  EXPECT_EQ(c->cache_id(), 65537);
  EXPECT_EQ(c->info().gcid, "gcid");
  EXPECT_EQ(c->info().file_size, kTenMiB);
  EXPECT_EQ(c->info().nsid, 5);
  stream_data_reader* r = c->open_reader();
  EXPECT_EQ(r->readable_length(0), kTenMiB);
  EXPECT_EQ(r->readable_length(kTenMiB - 1), 1u);
  EXPECT_EQ(r->readable_length(kTenMiB), 0u);
  EXPECT_EQ(r->file_size(), kTenMiB);

  // Has the right length but belongs to none of the three blocks, so it stands for an unknown id.
  const std::string id0(40, 'a');  // "a0" * 20
  std::string ids[3];
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 20; ++k)
      ids[i].append("a").append(std::to_string(i));
  EXPECT_EQ(c->get_chunk_range(ids[0]), byte_range(0, kLocalCacheBlock));
  EXPECT_EQ(c->get_chunk_range(ids[1]),
            byte_range(kLocalCacheBlock, kLocalCacheBlock));
  // The last block takes what is left: 10485760 - 8388608 = 2097152.
  EXPECT_EQ(c->get_chunk_range(ids[2]),
            byte_range(2 * kLocalCacheBlock, 2097152));
  std::string upper = ids[2];
  upper[0] = 'A';
  EXPECT_EQ(c->get_chunk_range(upper), byte_range(0, 0));
  EXPECT_EQ(c->get_chunk_range(id0), byte_range(0, 0));
  // The fixture destroys the cache next, and that asserts that no reader is open.
  c->close_reader();
}

TEST_F(LocalCacheTest, QueuedReadsAreMatchedOnceByOffset) {
  local_cache* c = make();
  stream_data_reader* r = c->open_reader();
  sink a, b;
  r->add_events(&a);
  r->add_events(&b);
  EXPECT_EQ(r->read(&a, buf_, sizeof(buf_), 5000, 16, -1), 0);
  EXPECT_EQ(file_->options.back(), -1);
  // Neither range holds offset 5000: they cover 0 to 4095 and 9000 to 9099.
  file_->events->on_read_done({byte_range(0, 4096), byte_range(9000, 100)}, 0);
  EXPECT_TRUE(a.done.empty());
  // Covers 4096 to 8191. The sink is given the whole completed range, not the 16 bytes it asked
  // for.
  file_->events->on_read_done({byte_range(4096, 4096)}, 0);
  EXPECT_EQ(a.done, (std::vector<sink::hit>{{4096, 4096, 0}}));
  file_->events->on_read_done({byte_range(4096, 4096)}, 0);
  EXPECT_EQ(a.done.size(), 1u);  // reported once

  // A second queued read replaces the first offset; an open range reaches
  // to the end; the code is passed on.
  EXPECT_EQ(r->read(&b, buf_, sizeof(buf_), 100, 16, -1), 0);
  EXPECT_EQ(r->read(&b, buf_, sizeof(buf_), 9000000, 16, -1), 0);
  // Would match the first offset, 100, if the second read had not replaced it with 9000000.
  file_->events->on_read_done({byte_range(0, 200)}, 0);
  EXPECT_TRUE(b.done.empty());
  file_->events->on_read_done({byte_range(8000000, byte_range::open_length)},
                              7);
  EXPECT_EQ(b.done,
            (std::vector<sink::hit>{{8000000, byte_range::open_length, 7}}));

  // Answers at once and failures record nothing.
  file_->answer = -1;
  EXPECT_EQ(r->read(&a, buf_, sizeof(buf_), 10, 16, -1), -1);
  file_->answer = 16;
  EXPECT_EQ(r->read(&a, buf_, sizeof(buf_), 20, 16, -1), 16);
  // Covers offsets 10 and 20, so a recorded read would show up as a second completion.
  file_->events->on_read_done({byte_range(0, kTenMiB)}, 0);
  EXPECT_EQ(a.done.size(), 1u);

  // A removed sink's pending read is forgotten.
  file_->answer = 0;
  EXPECT_EQ(r->read(&a, buf_, sizeof(buf_), 30, 16, -1), 0);
  r->remove_events(&a);
  file_->events->on_read_done({byte_range(0, kTenMiB)}, 0);
  EXPECT_EQ(a.done.size(), 1u);
  r->remove_events(&b);
  c->close_reader();
}

TEST_F(LocalCacheTest, InUseForSixtySecondsAfterTheLastReadAndCloseTellsSinks) {
  local_cache* c = make();
  // False although the cache was made at this very tick: the reader count is tested first.
  EXPECT_FALSE(c->is_in_use());  // no reader
  sink a, b;
  a.cache = b.cache = c;
  // Both calls return the same object but raise the count to 2, so each sink has one reader to
  // close.
  a.reader = c->open_reader();
  b.reader = c->open_reader();
  a.reader->add_events(&a);
  b.reader->add_events(&b);
  file_->answer = 4;
  a.reader->read(&a, buf_, sizeof(buf_), 0, 4, -1);
  // The limit is inclusive: an age of 60000 ms still counts as in use, 60001 does not.
  env.clock().advance(60000);
  EXPECT_TRUE(c->is_in_use());
  env.clock().advance(1);
  EXPECT_FALSE(c->is_in_use());
  a.reader->read(&a, buf_, sizeof(buf_), 0, 4, -1);
  EXPECT_TRUE(c->is_in_use());

  c->close();
  EXPECT_EQ(a.closed, 1);
  EXPECT_EQ(b.closed, 1);
  EXPECT_TRUE(file_->detached);
  // The last read is 0 ms old, so only the count, brought to 0 by the two sinks, can make this
  // false.
  EXPECT_FALSE(c->is_in_use());
}

// A finder with one known file.
struct one_hit : served_file_finder {
  bool find_hit(const std::string& id, served_file_hit* hit) override {
    // Counts unknown ids too, which lets a test see whether the manager asked at all.
    ++asked;
    if (id != known)
      return false;
    *hit = answer;
    return true;
  }
  std::string known;
  served_file_hit answer;
  int asked = 0;
};

class ServedCachesTest : public ::testing::Test {
 protected:
  ServedCachesTest() {
    folder_ = fresh_test_folder();
    std::ofstream(folder_ / "f.bin") << std::string(100, 'x');
    finder_.known = "g1";
    finder_.answer.path = (folder_ / "f.bin").u16string();
    finder_.answer.size = 100;
    mgr()->set_hit_finder(&finder_);
  }
  // Runs before the members are destroyed, so the manager ends while finder_ and env still exist,
  // and the next test gets a new one.
  ~ServedCachesTest() override { local_cache_manager::Destroy(); }
  local_cache_manager* mgr() { return local_cache_manager::GetInstance(); }
  size_t registered() {
    std::set<data_cache*> all;
    cache_manager::GetInstance()->get_all(&all);
    return all.size();
  }
  engine_test::frame_env env;
  std::filesystem::path folder_;
  one_hit finder_;
};

TEST_F(ServedCachesTest, OpenMakesOneCacheAndUnknownIdsGetNothing) {
  EXPECT_EQ(mgr()->open_cache("g1", 3, 77), 0);
  EXPECT_EQ(mgr()->open_cache("g1", 3, 77), 0);
  // The second open succeeded from the registered cache without asking the finder again.
  EXPECT_EQ(finder_.asked, 1);
  EXPECT_EQ(registered(), 1u);
  data_cache* c = cache_manager::GetInstance()->find_by_name("g1");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->info().nsid, 3);
  uint8_t buf[8];
  sink s;
  stream_data_reader* r = c->open_reader();
  // Only 4 of the 8 bytes asked for exist from offset 96 of a 100-byte file. The sink need not be
  // registered to read.
  EXPECT_EQ(r->read(&s, buf, sizeof(buf), 96, 8, -1), 4);  // the real file
  // This sink was never registered, so closing the cache would not make it give up its reader.
  c->close_reader();

  // Four ways to get nothing follow: an unknown id, a size of 0, an empty path and no finder. None
  // of them may leave a cache registered, which the final count confirms.
  EXPECT_EQ(mgr()->open_cache("g2", 3, 77), 10030);
  finder_.known = "g3";
  finder_.answer.size = 0;
  EXPECT_EQ(mgr()->open_cache("g3", 3, 77), 10030);
  finder_.answer.size = 100;
  finder_.answer.path.clear();
  EXPECT_EQ(mgr()->open_cache("g3", 3, 77), 10030);
  mgr()->set_hit_finder(nullptr);
  EXPECT_EQ(mgr()->open_cache("g4", 3, 77), 10030);
  EXPECT_EQ(registered(), 1u);
}

TEST_F(ServedCachesTest, TheTenSecondCheckClosesIdleCaches) {
  ASSERT_EQ(mgr()->open_cache("g1", 0, 0), 0);
  data_cache* c = cache_manager::GetInstance()->find_by_name("g1");
  sink s;
  s.cache = c;
  s.reader = c->open_reader();
  s.reader->add_events(&s);
  uint8_t buf[8];
  s.reader->read(&s, buf, sizeof(buf), 0, 8, -1);
  // The check at 60 s sees an age of exactly 60000 ms, which is still within the limit.
  env.frame().advance(60000);  // six checks; the last read is 60 s old
  EXPECT_EQ(registered(), 1u);
  EXPECT_EQ(s.closed, 0);
  // At the next check the age is 70000 ms, so the cache is closed and its sink is told.
  env.frame().advance(10000);
  EXPECT_EQ(registered(), 0u);
  EXPECT_EQ(s.closed, 1);

  // Without readers: closed at the next check.
  finder_.known = "g1";
  ASSERT_EQ(mgr()->open_cache("g1", 0, 0), 0);
  EXPECT_EQ(registered(), 1u);
  // No reader was opened, so the cache is idle whatever the age of its tick.
  env.frame().advance(10000);
  EXPECT_EQ(registered(), 0u);
}

TEST_F(ServedCachesTest, DestroyClosesEveryCacheAndEndsTheRegistry) {
  ASSERT_EQ(mgr()->open_cache("g1", 0, 0), 0);
  data_cache* c = cache_manager::GetInstance()->find_by_name("g1");
  sink s;
  s.cache = c;
  s.reader = c->open_reader();
  s.reader->add_events(&s);
  // The fixture's destructor calls Destroy() again, so a repeated call has to work as well.
  local_cache_manager::Destroy();
  // The sink closes its reader inside this call, which the cache needs before it can be destroyed.
  EXPECT_EQ(s.closed, 1);
  EXPECT_EQ(registered(), 0u);
}

}  // namespace
}  // namespace engine
