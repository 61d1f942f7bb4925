// The served-cache side of LAN transfer as the engine joins it: a served
// file read through the file-I/O service (and without one) and the finder
// over the LAN search cache.
#include "engine/lan/file_manager_served_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/lan/lan_sync_search_cache.h"
#include "engine/lan/search_cache_finder.h"
#include "engine/test/frame_env.h"
#include "platform/fs/test_folder_test_util.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

// A file-I/O service over real files: it opens the path it is given, reads
// from it at once or, while `queue_reads` is set, queues the read (answer 0)
// for the test to complete through the sink.
class file_io_service : public platform::com_object_root<IFileIoSystem> {
 public:
  HRESULT OpenFile(IFileIoSystemEvents* s,
                   uint64_t,
                   uint32_t path_length,
                   const char16_t* path,
                   uint32_t,
                   const file_io_range*,
                   uint8_t,
                   uint32_t,
                   int32_t* handle) override {
    sink = s;
    file.open(platform::utf16_to_utf8(std::u16string(path, path_length)),
              std::ios::binary);
    if (!file)
      return E_FAIL;
    *handle = 9;
    return S_OK;
  }
  HRESULT CloseFile(int32_t handle) override {
    closed.push_back(handle);
    file.close();
    return S_OK;
  }
  HRESULT ReadFile(int32_t,
                   void* buffer,
                   uint64_t offset,
                   uint64_t length,
                   uint32_t,
                   int64_t* result) override {
    reads.push_back({offset, length});
    if (queue_reads) {
      *result = 0;
      return S_OK;
    }
    file.clear();
    file.seekg(static_cast<std::streamoff>(offset));
    file.read(static_cast<char*>(buffer), static_cast<std::streamsize>(length));
    *result = file.gcount() > 0 ? file.gcount() : -1;
    return S_OK;
  }
  void complete(uint64_t position, uint64_t length, int32_t code) {
    const file_io_range r{position, length};
    const file_io_event_entry e{9, 1, &r};
    if (code == 0)
      sink->OnRangesReady(1, &e);
    else
      sink->OnRangesFailed(1, &e, code);
  }

  IFileIoSystemEvents* sink = nullptr;
  std::ifstream file;
  std::vector<file_io_range> reads;
  std::vector<int32_t> closed;
  bool queue_reads = false;
};

// A service that publishes its slots without file operations.
class empty_service : public platform::com_object_root<IFileIoSystem> {};

struct completion_log : served_file_events {
  void on_read_done(const std::vector<byte_range>& ranges, int code) override {
    for (const byte_range& r : ranges)
      log.push_back(std::to_string(r.position) + "+" +
                    std::to_string(r.length) + ":" + std::to_string(code));
  }
  std::vector<std::string> log;
};

class ServedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    content_.resize(10000);
    for (size_t i = 0; i < content_.size(); ++i)
      content_[i] = static_cast<char>(i * 13 % 251);
    dir_ = fresh_test_folder();
    path_ = (dir_ / "held.bin").string();
    std::ofstream(path_, std::ios::binary) << content_;
  }

  engine_test::frame_env env_;
  std::filesystem::path dir_;
  std::string content_;
  std::string path_;
  completion_log events_;
};

TEST_F(ServedFileTest, ReadsGoThroughTheServiceAndQueuedOnesComplete) {
  auto io = platform::make_com_object<file_io_service>();
  auto file = file_manager_served_file::factory(io.get())(&events_);
  auto* served = static_cast<file_manager_served_file*>(file.get());
  ASSERT_TRUE(file->open(path_, content_.size()));
  EXPECT_TRUE(served->through_service());

  uint8_t buf[4096];
  struct row {
    uint64_t position, length;
    int answer;      // what read() gives
    uint64_t asked;  // the length the service is asked for (0: not asked)
  };
  const row rows[] = {
      {0, 100, 100, 100},
      // Longer than the buffer: cut to it, never past it.
      {1000, 9000, 4096, 4096},
      // Past the end of the file: cut to the end.
      {9990, 100, 10, 10},
      // At or beyond the end: refused without asking.
      {10000, 1, -1, 0},
  };
  for (const row& r : rows) {
    const size_t asked_before = io->reads.size();
    std::memset(buf, 0, sizeof(buf));
    EXPECT_EQ(r.answer, file->read(buf, sizeof(buf),
                                   byte_range(r.position, r.length), -1))
        << r.position;
    if (r.asked == 0) {
      EXPECT_EQ(asked_before, io->reads.size());
      continue;
    }
    ASSERT_EQ(asked_before + 1, io->reads.size());
    EXPECT_EQ(r.asked, io->reads.back().length);
    EXPECT_EQ(content_.substr(r.position, r.asked),
              std::string(reinterpret_cast<char*>(buf), r.asked));
  }

  // A queued read answers 0; the service's completion reaches the cache.
  io->queue_reads = true;
  EXPECT_EQ(0, file->read(buf, sizeof(buf), byte_range(4096, 4096), -1));
  io->complete(4096, 4096, 0);
  io->complete(0, 4096, 7);
  EXPECT_EQ((std::vector<std::string>{"4096+4096:0", "0+4096:7"}), events_.log);

  // Detached: the file is closed, nothing more arrives, reads fail.
  file->detach();
  EXPECT_EQ(std::vector<int32_t>{9}, io->closed);
  EXPECT_EQ(-1, file->read(buf, sizeof(buf), byte_range(0, 10), -1));
  EXPECT_EQ(2u, events_.log.size());
}

TEST_F(ServedFileTest, WithoutTheServicesFileOperationsTheFileIsReadPlainly) {
  auto io = platform::make_com_object<empty_service>();
  file_manager_served_file file(&events_, io.get());
  ASSERT_TRUE(file.open(path_, content_.size()));
  EXPECT_FALSE(file.through_service());
  uint8_t buf[64];
  ASSERT_EQ(64, file.read(buf, sizeof(buf), byte_range(5000, 1000), -1));
  EXPECT_EQ(content_.substr(5000, 64),
            std::string(reinterpret_cast<char*>(buf), 64));

  // Nothing there, or not a regular file: not opened either way.
  EXPECT_FALSE(file.open((dir_ / "gone.bin").string(), 10));
  EXPECT_FALSE(file.open(dir_.string(), 10));
  EXPECT_EQ(-1, file.read(buf, sizeof(buf), byte_range(0, 10), -1));
}

TEST_F(ServedFileTest, TheFinderKnowsOnlyWhatTheSearchCacheHolds) {
  lan_sync_search_cache cache;
  auto add = [&](char c, const std::u16string& path, uint64_t size) {
    auto* hit = new lan_search_hit;
    hit->content_id = std::string(40, c);
    hit->nsid = 3;
    hit->local_path = path;
    hit->size = size;
    cache.add(hit);
  };
  add('a', u"/sync/a.bin", 5000);
  add('z', u"/sync/empty.bin", 0);
  search_cache_finder finder(&cache);
  served_file_hit hit;
  hit.blocks.resize(2);
  ASSERT_TRUE(finder.find_hit(std::string(40, 'a'), &hit));
  EXPECT_EQ(u"/sync/a.bin", hit.path);
  EXPECT_EQ(5000u, hit.size);
  EXPECT_TRUE(hit.blocks.empty());

  served_file_hit none;
  EXPECT_FALSE(finder.find_hit(std::string(40, 'b'), &none));
  EXPECT_FALSE(finder.find_hit(std::string(40, 'z'), &none));
  EXPECT_TRUE(none.path.empty());
  cache.clear();
  EXPECT_FALSE(finder.find_hit(std::string(40, 'a'), &none));
}

}  // namespace

}  // namespace engine
