// The file-I/O service over real files in a temporary folder, with the real
// host's frame delivering its notices, and through the plugin the host loads.
#include "plugins/stashwell/file_io_service.h"

#include <sys/uio.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "common/asyn_io_frame/frame_client_test_util.h"
#include "common/dll_factory/BaseComFactory.h"
#include "platform/error/win32_error.h"
#include "platform/text/utf.h"
#include "tests/kit/eventually.h"

namespace stashwell {

namespace {

using frame_client::frame_client_test::hosted_frame;

std::string pattern(size_t length, int seed) {
  std::string s(length, '\0');
  for (size_t i = 0; i < length; ++i)
    s[i] = static_cast<char>((i * 31 + seed) & 0xFF);
  return s;
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Records every notice as text ("written 7 [0,10]", "event 7 112"), and
// whether each arrived on the frame thread.
class recording_sink : public platform::com_object_root<IFileIoSystemEvents> {
 public:
  explicit recording_sink(IAsynFrame* frame) : frame_(frame) {}

  HRESULT OnRangesWritten(uint32_t count,
                          const file_io_event_entry* e) override {
    note("written", count, e);
    return S_OK;
  }
  HRESULT OnRangesReady(uint32_t count, const file_io_event_entry* e) override {
    note("ready", count, e);
    return S_OK;
  }
  HRESULT OnRangesFailed(uint32_t count,
                         const file_io_event_entry* e,
                         int32_t code) override {
    note("failed " + std::to_string(code), count, e);
    return S_OK;
  }
  HRESULT OnFileEvent(uint32_t handle, int32_t code) override {
    add("event " + std::to_string(handle) + " " + std::to_string(code));
    return S_OK;
  }

  std::vector<std::string> log() {
    std::lock_guard<std::mutex> g(lock_);
    return log_;
  }
  bool has(const std::string& line) {
    for (const std::string& l : log())
      if (l == line)
        return true;
    return false;
  }
  // The union of every written (or ready) range of `handle` so far.
  range_queue union_of(const std::string& kind, int32_t handle) {
    std::lock_guard<std::mutex> g(lock_);
    range_queue q;
    for (const auto& [k, h, r] : ranges_)
      if (k == kind && h == handle)
        q.add_queue(r);
    return q;
  }
  bool off_frame() const { return off_frame_; }

 private:
  void note(const std::string& kind,
            uint32_t count,
            const file_io_event_entry* e) {
    for (uint32_t i = 0; i < count; ++i) {
      range_queue q;
      for (uint32_t j = 0; j < e[i].range_count; ++j)
        q.add_range(byte_range(e[i].ranges[j].position, e[i].ranges[j].length));
      {
        std::lock_guard<std::mutex> g(lock_);
        ranges_.emplace_back(kind, static_cast<int32_t>(e[i].handle), q);
      }
      add(kind + " " + std::to_string(e[i].handle) + " " + q.to_short_string());
    }
  }
  void add(const std::string& line) {
    if (frame_->IsInAsynFrameThread() != S_OK)
      off_frame_ = true;
    std::lock_guard<std::mutex> g(lock_);
    log_.push_back(line);
  }

  IAsynFrame* frame_;
  std::mutex lock_;
  std::vector<std::string> log_;
  std::vector<std::tuple<std::string, int32_t, range_queue>> ranges_;
  std::atomic<bool> off_frame_{false};
};

class writable_listener : public platform::com_object_root<IDataOutputEvents> {
 public:
  HRESULT OnWritable() override {
    ++calls;
    return S_OK;
  }
  std::atomic<int> calls{0};
};

// A disk whose writes fail with a given error.
class failing_disk : public file_io_disk {
 public:
  uint32_t open(const std::string& path, int* fd) override {
    return posix_disk().open(path, fd);
  }
  uint32_t write(int, const struct iovec*, int, uint64_t) override {
    return write_error;
  }
  uint32_t read(int fd,
                void* b,
                uint64_t n,
                uint64_t p,
                uint64_t* got) override {
    return posix_disk().read(fd, b, n, p, got);
  }
  uint32_t sync(int) override { return 0; }
  void close(int fd) override { posix_disk().close(fd); }
  uint32_t write_error = platform::kErrorDiskFull;
};

class FileIoServiceTest : public hosted_frame {
 protected:
  void SetUp() override {
    hosted_frame::SetUp();
    sink_ = platform::make_com_object<recording_sink>(frame());
  }
  void TearDown() override {
    if (service_)
      on_frame([&] { service_->shutdown(); });
    service_.reset();
    EXPECT_FALSE(sink_->off_frame()) << "a notice came off the frame thread";
    hosted_frame::TearDown();
  }
  void make(file_io_service::options o = {}) {
    service_ = platform::make_com_object<file_io_service>(frame(), o);
  }
  // An existing file of `content` in the test folder.
  std::filesystem::path file(const std::string& name,
                             const std::string& content) {
    const auto p = dir_ / name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  static std::u16string u16(const std::filesystem::path& p) {
    return platform::utf8_to_utf16(p.string());
  }
  int32_t open(const std::filesystem::path& p,
               uint64_t size,
               std::vector<file_io_range> valid) {
    const std::u16string path = u16(p);
    int32_t h = -1;
    service_->OpenFile(sink_.get(), size, static_cast<uint32_t>(path.size()),
                       path.data(), static_cast<uint32_t>(valid.size()),
                       valid.data(), 1, 0, &h);
    return h;
  }
  HRESULT write(int32_t h, const std::string& bytes, uint64_t at) {
    return service_->WriteFile(h, bytes.data(), at, bytes.size());
  }

  platform::com_ptr<recording_sink> sink_;
  platform::com_ptr<file_io_service> service_;
};

// A file made without a path keeps its writes until a path is bound; then
// they reach the disk, become valid and are announced written and ready.
TEST_F(FileIoServiceTest, WritesWaitForThePathThenBecomeValid) {
  make();
  const std::string a = pattern(5000, 1), b = pattern(3000, 2);
  int32_t h = -1;
  ASSERT_EQ(service_->CreateFile(sink_.get(), 20000, &h), S_OK);
  ASSERT_EQ(write(h, a, 0), S_OK);
  ASSERT_EQ(write(h, b, 10000), S_OK);
  EXPECT_EQ(service_->pending_bytes(), 8000u);
  char buf[100];
  uint32_t count = 7;
  EXPECT_EQ(service_->ReadAvailable(h, buf, 0, 100, &count), S_OK);
  EXPECT_EQ(count, 0u) << "nothing is valid before it is written";

  const auto path = file("data.qd", std::string(20000, '\0'));
  const std::u16string p = u16(path);
  ASSERT_EQ(service_->BindPath(h, static_cast<uint32_t>(p.size()), p.data(), 0,
                               nullptr, 1, 0),
            S_OK);
  range_queue both;
  both.add_range(byte_range(0, 5000));
  both.add_range(byte_range(10000, 3000));
  ASSERT_TRUE(test_kit::eventually(
      [&] { return sink_->union_of("written", h) == both; }));
  ASSERT_TRUE(test_kit::eventually(
      [&] { return sink_->union_of("ready", h) == both; }));
  const std::string disk = read_file(path);
  EXPECT_EQ(disk.substr(0, 5000), a);
  EXPECT_EQ(disk.substr(10000, 3000), b);
  EXPECT_EQ(service_->pending_bytes(), 0u);

  // Reads copy the valid bytes that follow the position without a gap.
  std::string got(8000, '\0');
  int64_t result = 0;
  EXPECT_EQ(service_->ReadFile(h, got.data(), 4000, 8000, 0, &result), S_OK);
  EXPECT_EQ(result, 1000);
  EXPECT_EQ(got.substr(0, 1000), a.substr(4000));
  EXPECT_EQ(service_->ReadFile(h, got.data(), 6000, 100, 0, &result), S_OK);
  EXPECT_EQ(result, 0) << "a gap";
  EXPECT_EQ(service_->CloseFile(h), S_OK);
}

// Writes of one file that follow each other on disk are written together,
// in order; the last write of a byte wins.
TEST_F(FileIoServiceTest, ManyWritesLandInOrder) {
  make();
  const auto path = file("many.qd", std::string(1 << 20, '\0'));
  const int32_t h = open(path, 1 << 20, {});
  ASSERT_NE(h, -1);
  const std::string data = pattern(1 << 20, 5);
  for (size_t at = 0; at < data.size(); at += 1000)
    ASSERT_EQ(write(h, data.substr(at, 1000), at), S_OK);
  ASSERT_EQ(write(h, "XYZ", 500), S_OK);
  ASSERT_TRUE(test_kit::eventually([&] {
    return sink_->union_of("written", h) == range_queue(byte_range(0, 1 << 20));
  }));
  std::string expected = data;
  expected.replace(500, 3, "XYZ");
  EXPECT_EQ(service_->CloseFile(h), S_OK);
  EXPECT_EQ(read_file(path), expected);
}

// Writes taken behind a backlog, and pieces of kStreamingPiece bytes or more,
// are copied around the caches, the others in them: either way the file gets
// the caller's bytes, whatever their length and alignment, although the
// caller's buffer holds other bytes as soon as each call returns.
TEST_F(FileIoServiceTest, WritesKeepTheCallersBytesBehindABacklogOrNot) {
  struct piece {
    size_t length;
    size_t misalign;  // of the caller's bytes
  };
  const piece pieces[] = {{1, 0},      {63, 1},     {64, 0},
                          {65, 15},    {4113, 3},   {65535, 5},
                          {65536, 0},  {65536, 7},  {65537, 13},
                          {131077, 9}, {200000, 1}};
  static_assert(file_io_service::kStreamingPiece == 65536,
                "the pieces around the streaming size");
  for (const bool backlog : {false, true}) {
    SCOPED_TRACE(backlog ? "behind a backlog" : "no backlog");
    sink_ = platform::make_com_object<recording_sink>(frame());
    make();
    const uint64_t before = backlog ? file_io_service::kStreamingBacklog : 0;
    uint64_t size = before;
    for (const piece& p : pieces)
      size += p.length;
    const auto path = file(backlog ? "behind.qd" : "alone.qd",
                           std::string(size, '\0'));
    const int32_t h = open(path, size, {});
    ASSERT_NE(h, -1);
    // Held, so that the backlog stays while the pieces are taken.
    service_->hold_writer(backlog);
    const std::string head = pattern(before, 9);
    for (uint64_t at = 0; at < before; at += 1 << 20)
      ASSERT_EQ(write(h, head.substr(at, 1 << 20), at), S_OK);

    std::string expected = head;
    std::vector<char> caller(256 * 1024);
    uint64_t at = before;
    int seed = 0;
    for (const piece& p : pieces) {
      const std::string bytes = pattern(p.length, ++seed);
      std::memcpy(caller.data() + p.misalign, bytes.data(), p.length);
      ASSERT_EQ(service_->WriteFile(h, caller.data() + p.misalign, at,
                                    p.length),
                S_OK);
      std::fill(caller.begin(), caller.end(), '#');  // reused at once
      expected += bytes;
      at += p.length;
    }
    if (backlog) {
      EXPECT_EQ(service_->pending_bytes(), size) << "every piece waited";
    }
    service_->hold_writer(false);
    ASSERT_TRUE(test_kit::eventually([&] {
      return sink_->union_of("written", h) == range_queue(byte_range(0, size));
    }));
    EXPECT_EQ(service_->CloseFile(h), S_OK);
    EXPECT_TRUE(read_file(path) == expected) << "the file differs";
    on_frame([&] { service_->shutdown(); });
    service_.reset();
  }
}

// A full write queue answers not ready; once the writer brings it under the
// low mark, every advised listener hears OnWritable on the frame thread.
TEST_F(FileIoServiceTest, FullQueueRefusesThenTellsWritable) {
  file_io_service::options o;
  o.high_mark = 10000;
  o.low_mark = 4000;
  make(o);
  const auto path = file("queue.qd", std::string(30000, '\0'));
  const int32_t h = open(path, 30000, {});
  auto listener = platform::make_com_object<writable_listener>();
  service_->hold_writer(true);
  ASSERT_EQ(write(h, pattern(6000, 1), 0), S_OK);
  EXPECT_EQ(service_->CanTakeData(), 1u);
  ASSERT_EQ(write(h, pattern(6000, 2), 6000), S_OK);
  EXPECT_EQ(service_->CanTakeData(), 0u);
  ASSERT_EQ(service_->AdviseWritable(listener.get()), S_OK);
  on_frame([] {});  // the frame went round: nothing was due
  EXPECT_EQ(listener->calls.load(), 0);

  service_->hold_writer(false);
  ASSERT_TRUE(test_kit::eventually([&] { return listener->calls == 1; }));
  EXPECT_EQ(service_->CanTakeData(), 1u);

  // A listener advised while the service takes data is told at once, so a
  // writer refused just before the queue drained does not wait forever.
  auto late = platform::make_com_object<writable_listener>();
  ASSERT_EQ(service_->AdviseWritable(late.get()), S_OK);
  ASSERT_TRUE(test_kit::eventually([&] { return late->calls == 1; }));
  EXPECT_EQ(service_->UnadviseWritable(late.get()), S_OK);
  EXPECT_EQ(service_->UnadviseWritable(late.get()), E_INVALIDARG);
  EXPECT_EQ(service_->UnadviseWritable(listener.get()), S_OK);
  EXPECT_EQ(service_->CloseFile(h), S_OK);
}

// A write the disk refuses fails the file: a file event with the error, its
// other pending writes dropped, later writes refused.
TEST_F(FileIoServiceTest, FailedWriteRaisesFileEvent) {
  failing_disk disk;
  file_io_service::options o;
  o.disk = &disk;
  make(o);
  const auto path = file("full.qd", std::string(100, '\0'));
  const int32_t h = open(path, 100, {});
  ASSERT_EQ(write(h, "abc", 0), S_OK);
  ASSERT_TRUE(test_kit::eventually(
      [&] { return sink_->has("event " + std::to_string(h) + " 112"); }));
  EXPECT_EQ(write(h, "def", 3), E_FAIL);
  EXPECT_EQ(service_->pending_bytes(), 0u);
  EXPECT_TRUE(sink_->union_of("written", h).empty());
  EXPECT_EQ(service_->CloseFile(h), S_OK);
}

// A path that cannot be bound fails the file the same way.
TEST_F(FileIoServiceTest, UnboundablePathRaisesFileEvent) {
  make();
  int32_t h = -1;
  ASSERT_EQ(service_->CreateFile(sink_.get(), 10, &h), S_OK);
  ASSERT_EQ(write(h, "abc", 0), S_OK);
  const std::u16string missing = u16(dir_ / "missing" / "x.qd");
  EXPECT_EQ(service_->BindPath(h, static_cast<uint32_t>(missing.size()),
                               missing.data(), 0, nullptr, 1, 0),
            E_FAIL);
  ASSERT_TRUE(test_kit::eventually([&] {
    return sink_->has("event " + std::to_string(h) + " " +
                      std::to_string(platform::kErrorFileNotFound));
  }));
  EXPECT_EQ(service_->pending_bytes(), 0u);
}

// Only existing regular files open, and a final link is not followed.
TEST_F(FileIoServiceTest, OpensOnlyRegularFiles) {
  make();
  const auto real = file("real.bin", "x");
  std::filesystem::create_symlink(real, dir_ / "link.bin");
  std::filesystem::create_directory(dir_ / "folder");
  for (const auto& p : {dir_ / "link.bin", dir_ / "folder", dir_ / "none"}) {
    EXPECT_EQ(open(p, 1, {{0, 1}}), -1) << p;
  }
  EXPECT_NE(open(real, 1, {{0, 1}}), -1);
}

// Asking for a range announces the part already valid at once; a withdrawn
// range is not valid any more, also where a write taken before lands later.
TEST_F(FileIoServiceTest, RequestAnnouncesValidAndWithdrawRemoves) {
  make();
  const std::string content = pattern(300, 3);
  const auto path = file("held.bin", content);
  const int32_t h = open(path, 300, {{0, 100}});
  ASSERT_NE(h, -1);
  ASSERT_EQ(service_->RequestRange(h, 50, 100), S_OK);
  ASSERT_TRUE(test_kit::eventually(
      [&] { return sink_->has("ready " + std::to_string(h) + " [50,50]"); }));

  service_->hold_writer(true);
  ASSERT_EQ(write(h, pattern(50, 9), 200), S_OK);
  const file_io_range gone[] = {{60, 20}, {220, 10}};
  ASSERT_EQ(service_->WithdrawRanges(h, 2, gone), S_OK);
  service_->hold_writer(false);
  ASSERT_TRUE(test_kit::eventually([&] {
    return sink_->has("written " + std::to_string(h) + " [200,20],[230,20]");
  }));
  char buf[100];
  uint32_t count = 0;
  service_->ReadAvailable(h, buf, 40, 100, &count);
  EXPECT_EQ(count, 20u);
  EXPECT_EQ(std::string(buf, 20), content.substr(40, 20));
  service_->ReadAvailable(h, buf, 220, 10, &count);
  EXPECT_EQ(count, 0u);
}

// Valid ranges that the file cannot back (it is shorter) are a failed read,
// announced as failed ranges.
TEST_F(FileIoServiceTest, ShortFileIsAFailedRead) {
  make();
  const auto path = file("short.bin", pattern(50, 4));
  const int32_t h = open(path, 100, {{0, 100}});
  char buf[100];
  uint32_t count = 0;
  EXPECT_EQ(service_->ReadAvailable(h, buf, 0, 100, &count), E_FAIL);
  EXPECT_EQ(count, 50u);
  ASSERT_TRUE(test_kit::eventually([&] {
    return sink_->has("failed 38 " + std::to_string(h) + " [50,50]");
  }));
  int64_t result = 0;
  EXPECT_EQ(service_->ReadFile(h, buf, 0, 100, 0, &result), E_FAIL);
  EXPECT_EQ(result, -1);
}

// Close writes what was taken first; commit is answered by a written notice
// even when nothing was left to write; nothing is heard after close.
TEST_F(FileIoServiceTest, CommitAndCloseKeepTheData) {
  make();
  const auto path = file("close.qd", std::string(4 << 20, '\0'));
  const int32_t h = open(path, 4 << 20, {});
  ASSERT_EQ(service_->CommitFile(h), S_OK);
  ASSERT_TRUE(test_kit::eventually(
      [&] { return sink_->has("written " + std::to_string(h) + " "); }));
  const std::string data = pattern(4 << 20, 6);
  for (size_t at = 0; at < data.size(); at += 65536)
    ASSERT_EQ(write(h, data.substr(at, 65536), at), S_OK);
  ASSERT_EQ(service_->CloseFile(h), S_OK);
  EXPECT_EQ(read_file(path), data);
  const size_t heard = sink_->log().size();
  on_frame([] {});
  EXPECT_EQ(sink_->log().size(), heard) << "a notice after close";
  EXPECT_EQ(write(h, "x", 0), E_INVALIDARG);
}

// The host's own file-I/O service is this one: a write through it reaches
// the disk and its sink on the frame thread.
TEST_F(FileIoServiceTest, TheHostsServiceWritesThrough) {
  IFileIoSystem* io =
      dll_factory::BaseComFactory::GetInstance()->GetFileIoSystem();
  ASSERT_NE(io, nullptr);
  const auto path = file("host.qd", std::string(10, '\0'));
  const std::u16string p = u16(path);
  int32_t h = -1;
  ASSERT_EQ(io->OpenFile(sink_.get(), 10, static_cast<uint32_t>(p.size()),
                         p.data(), 0, nullptr, 1, 0, &h),
            S_OK);
  ASSERT_EQ(io->WriteFile(h, "hello", 2, 5), S_OK);
  ASSERT_TRUE(test_kit::eventually(
      [&] { return sink_->has("written " + std::to_string(h) + " [2,5]"); }));
  EXPECT_EQ(io->CanTakeData(), 1u);
  EXPECT_EQ(io->CloseFile(h), S_OK);
  EXPECT_EQ(read_file(path).substr(2, 5), "hello");
}

}  // namespace

}  // namespace stashwell
