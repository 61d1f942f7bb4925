// The download's writer thread on the engine's manual frame: what it writes
// and digests, its bounded queue and the words it sends back, failed writes,
// and its end in mid-file.
#include "engine/download/part_file_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/test/frame_env.h"
#include "platform/fs/test_folder_test_util.h"
#include "tests/kit/eventually.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

std::string bytes(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>(seed + i * 13 + (i >> 12));
  return s;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct news_count : part_file_writer::listener {
  void on_part_file_news() override { ++calls; }
  int calls = 0;
};

class PartFileWriterTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (int fd : fds_)
      ::close(fd);
  }
  int keep(int fd) {
    fds_.push_back(fd);
    return fd;
  }
  // Delivers the frame's messages until `condition` holds.
  bool wait_for(const std::function<bool()>& condition) {
    return test_kit::eventually([&] {
      env.frame().run_until_idle();
      return condition();
    });
  }

  engine_test::frame_env env;
  news_count news;
  std::vector<int> fds_;
};

// Pieces of any size, a segment or a block cut between them, files ending
// inside a block or on its end: the file holds the pieces in order, and the
// content id and block signatures are those of the data digested in one go,
// with one digest thread or with blocks shared between two.
TEST_F(PartFileWriterTest, WritesAndDigestsThePiecesInOrder) {
  const fs::path folder = fresh_test_folder();
  constexpr size_t kBlock = content_id_builder::kBlockSize;
  struct {
    const char* name;
    size_t size;
    size_t piece;
  } cases[] = {
      {"less than a segment", 1000, 1000},
      {"exactly one block in one piece", kBlock, kBlock},
      {"a block and a half in odd pieces", kBlock + kBlock / 2, 100003},
      {"exactly two blocks in the usual pieces", 2 * kBlock, 256 * 1024},
      {"three blocks and a bit in one piece", 3 * kBlock + 5000,
       3 * kBlock + 5000},
  };
  for (const auto& c : cases) {
    for (size_t digesters : {1, 2}) {
      SCOPED_TRACE(std::string(c.name) + ", digest threads " +
                   std::to_string(digesters));
      const std::string data = bytes(c.size, static_cast<int>(c.size % 251));
      const fs::path file = folder / (c.name + std::to_string(digesters));
      const int fd =
          keep(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
      ASSERT_GE(fd, 0);
      std::map<size_t, std::string> expected_ids;
      content_id_builder expected([&](size_t i, const block_signature& s) {
        expected_ids[i] = s.block_id;
      });
      expected.add(data.data(), data.size());
      const std::string expected_id = expected.finish();

      std::mutex ids_lock;
      std::map<size_t, std::string> ids;
      news.calls = 0;
      auto w = part_file_writer::start(
          fd,
          [&](size_t i, const block_signature& s) {
            std::lock_guard<std::mutex> g(ids_lock);
            EXPECT_TRUE(ids.emplace(i, s.block_id).second) << "twice: " << i;
          },
          &news, digesters);
      ASSERT_TRUE(w);
      for (size_t at = 0; at < data.size(); at += c.piece)
        w->add(data.data() + at, std::min(c.piece, data.size() - at));
      w->finish();
      std::string id;
      ASSERT_TRUE(wait_for([&] { return w->done(&id); }));
      EXPECT_EQ(w->error(), 0);
      EXPECT_EQ(id, expected_id);
      {
        std::lock_guard<std::mutex> g(ids_lock);
        EXPECT_EQ(ids, expected_ids);
      }
      EXPECT_TRUE(read_file(file) == data) << "other bytes in the file";
      ASSERT_TRUE(wait_for([&] { return news.calls == 1; }))
          << "the id's word reaches the listener";
    }
  }
}

// While the file takes nothing (a pipe nobody reads yet), the queue fills up
// to its bound and says so; once the reader drains the pipe, the listener
// hears that there is room again, and every byte comes out in order.
TEST_F(PartFileWriterTest, TheQueueIsBoundedAndSaysWhenThereIsRoom) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  // The test's reads never wait; the writer's writes do.
  ASSERT_EQ(::fcntl(keep(pipe_fds[0]), F_SETFL, O_NONBLOCK), 0);
  const int out = keep(pipe_fds[1]);
  auto w = part_file_writer::start(out, nullptr, &news);
  ASSERT_TRUE(w);
  constexpr size_t kPiece = 256 * 1024;
  std::string sent;
  int added = 0;
  while (!w->full()) {
    const std::string piece = bytes(kPiece, added++);
    w->add(piece.data(), piece.size());
    sent += piece;
    ASSERT_LE(sent.size(), part_file_writer::kQueueBytes + 2 * kPiece)
        << "full() must come by the queue's bound";
  }
  EXPECT_GE(sent.size(), part_file_writer::kQueueBytes);
  env.frame().run_until_idle();
  EXPECT_EQ(news.calls, 0) << "no room while nothing is read";

  std::string got;
  std::vector<char> buffer(64 * 1024);
  ASSERT_TRUE(wait_for([&] {
    const ssize_t n = ::read(pipe_fds[0], buffer.data(), buffer.size());
    if (n > 0)
      got.append(buffer.data(), static_cast<size_t>(n));
    return news.calls > 0;
  }));
  EXPECT_FALSE(w->full());
  w->finish();
  ASSERT_TRUE(wait_for([&] {
    const ssize_t n = ::read(pipe_fds[0], buffer.data(), buffer.size());
    if (n > 0)
      got.append(buffer.data(), static_cast<size_t>(n));
    return w->done(nullptr) && got.size() == sent.size();
  }));
  EXPECT_TRUE(got == sent) << "the bytes came out of order";
  EXPECT_EQ(w->error(), 0);
}

// A write that fails is reported with its errno, pieces after it are
// dropped, and no content id comes: nothing can pass as written.
TEST_F(PartFileWriterTest, AFailedWriteEndsTheWriting) {
  struct {
    const char* name;
    int fd;
    int error;
  } cases[] = {
      {"a full disk", keep(::open("/dev/full", O_WRONLY | O_CLOEXEC)), ENOSPC},
      {"a file opened for reading", keep(::open("/dev/null", O_RDONLY)), EBADF},
  };
  // Enough to wake the threads before finish().
  const std::string piece = bytes(part_file_writer::kWakeBytes, 3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GE(c.fd, 0);
    news.calls = 0;
    auto w = part_file_writer::start(c.fd, nullptr, &news);
    ASSERT_TRUE(w);
    w->add(piece.data(), piece.size());
    ASSERT_TRUE(wait_for([&] { return news.calls > 0; }));
    EXPECT_EQ(w->error(), c.error);
    w->add(piece.data(), piece.size());
    w->finish();
    std::string id = "unset";
    ASSERT_TRUE(wait_for([&] { return w->done(&id); }));
    EXPECT_EQ(id, "");
    EXPECT_EQ(w->error(), c.error);
  }
}

// A writer dropped in mid-file stops after the piece it is on; no word
// from it reaches the listener afterwards.
TEST_F(PartFileWriterTest, DroppedInMidFileItStopsAndSaysNothingMore) {
  const fs::path file = fresh_test_folder() / "part";
  const int fd = keep(::open(file.c_str(), O_WRONLY | O_CREAT, 0644));
  ASSERT_GE(fd, 0);
  const std::string piece = bytes(256 * 1024, 7);
  auto w = part_file_writer::start(fd, nullptr, &news);
  ASSERT_TRUE(w);
  for (int i = 0; i < 16; ++i)
    w->add(piece.data(), piece.size());
  w->finish();
  w.reset();
  env.frame().run_until_idle();
  EXPECT_EQ(news.calls, 0);
  EXPECT_LE(fs::file_size(file), 16 * piece.size());
  EXPECT_EQ(fs::file_size(file) % piece.size(), 0u)
      << "a piece is written whole or not at all";
}

}  // namespace
}  // namespace engine
