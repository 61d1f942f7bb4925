/*
 * Runs CAsynFile and the file helper against real files in a temporary folder and checks the Win32
 * error and byte count of each completion. Calls on the file are made inside f.run, which executes
 * them on the frame thread; the helper's worker does the I/O, and the sink records the completions
 * that result(n) then looks up by arrival order. Each test starts the worker itself, so jobs can
 * also be queued before it runs. Anything a job uses, such as buffers and operations, has to stay
 * alive until its completion has been seen.
 */
#include "framework/file/CAsynFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "framework/core/frame_settings.h"
#include "framework/file/file_asyn_io_helper.h"
#include "framework/sockets/socket_test_util.h"
#include "interfaces/surfload.h"
#include "platform/alloc/blockheap.h"
#include "platform/text/utf.h"
#include "tests/kit/fake_settings.h"

namespace framework {

namespace {

using socket_test::make_op;
using socket_test::recording_sink;
using socket_test::socket_frame;

std::u16string wide(const std::string& s) {
  return platform::utf8_to_utf16(s);
}

// Returns an empty string for a missing file too, so an empty result does not prove that the file
// exists.
std::string file_text(const std::string& path) {
  std::string out;
  int fd = open(path.c_str(), O_RDONLY);
  char buf[4096];
  ssize_t n;
  while (fd >= 0 && (n = read(fd, buf, sizeof(buf))) > 0)
    out.append(buf, static_cast<size_t>(n));
  if (fd >= 0)
    close(fd);
  return out;
}

// Starts of the data regions of a sparse file (block-rounded); empty when
// the file system does not report holes.
std::vector<off_t> data_regions(const std::string& path, bool* holes) {
  std::vector<off_t> starts;
  int fd = open(path.c_str(), O_RDONLY);
  struct stat st {};
  fstat(fd, &st);
  off_t at = 0;
  *holes = false;
  while (at < st.st_size) {
    // Finds the next data at or after this offset; it fails once only a hole is left, which ends
    // the loop.
    off_t data = lseek(fd, at, SEEK_DATA);
    if (data < 0)
      break;
    // The end of the file counts as a hole, so a file full of data gives one region from 0 to its
    // size. That is also what a file system without hole support reports, which is why this case
    // leaves the holes flag false.
    off_t hole = lseek(fd, data, SEEK_HOLE);
    if (data != 0 || hole != st.st_size)
      *holes = true;
    starts.push_back(data);
    at = hole;
  }
  if (starts.empty())
    *holes = true;  // no data at all: a file of holes
  close(fd);
  return starts;
}

// Gives each test its own folder, frame and helper. The registry only points at the helper, so the
// fixture has to keep the helper alive while anything can queue jobs and clear the pointer before
// destroying it.
class FileTest : public socket_test::socket_fixture<> {
 protected:
  void SetUp() override {
    // Process id and test name keep parallel runs and different tests out of each other's files.
    dir = std::filesystem::temp_directory_path() /
          ("asyn_file_" + std::to_string(getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    socket_fixture::SetUp();
    // The worker is not started here; each test calls start when it wants the jobs to run, which
    // lets JobOrder fill the queues first.
    helper = std::make_unique<file_asyn_io_helper>(f.registry());
    f.frame.registry.file_helper = helper.get();
  }
  void TearDown() override {
    // The worker stops first, so no job is running while the file and the frame are taken down.
    helper->stop_and_wait();
    f.run([&] {
      // Tests that work only by path never create a file object. Where there is one, it has to be
      // closed on the frame thread, as Close refuses other threads.
      if (file)
        file->Close();
      file.reset();
    });
    socket_fixture::TearDown();
    f.frame.registry.file_helper = nullptr;
    helper.reset();
    std::filesystem::remove_all(dir);
  }
  std::string path(const char* name) { return (dir / name).string(); }
  // Makes an operation whose buffer holds the text and whose 64-bit file position is split into a
  // low and a high half. The text fills the whole buffer, so its size is also the transfer length.
  IAsynIoOperation* text_op(const std::string& text, uint64_t position) {
    IAsynIoOperation* o = op(static_cast<uint32_t>(text.size()));
    uint8_t* b = nullptr;
    o->GetBuffer(&b, nullptr);
    std::memcpy(b, text.data(), text.size());
    o->SetFilePosition(static_cast<uint32_t>(position),
                       static_cast<uint32_t>(position >> 32));
    return o;
  }
  HRESULT open_file(const std::string& p, uint32_t disposition) {
    std::u16string w = wide(p);
    return file->Open(static_cast<uint32_t>(w.size()), w.data(),
                      asyn_file_generic_read | asyn_file_generic_write, 1,
                      disposition, 0);
  }
  // By path: creation or extension, completing with its error.
  int32_t by_path(const std::string& p, uint64_t size, bool extend) {
    // The completion of this job gets the next index, provided no other job is outstanding. With
    // two completions already seen, the one awaited is result(2).
    size_t before = sink->seen().size();
    std::u16string w = wide(p);
    f.run([&] {
      EXPECT_EQ(
          queue_file_by_path(f.registry(), op(0), size,
                             static_cast<uint32_t>(w.size()), w.data(), extend),
          S_OK);
    });
    return result(before).first;
  }

  std::filesystem::path dir;
  std::unique_ptr<file_asyn_io_helper> helper;
  platform::com_ptr<CAsynFile> file;
};

TEST_F(FileTest, OpenStatesAndArguments) {
  helper->start();
  f.run([&] {
    file = platform::make_com_object<CAsynFile>(f.registry());
    uint64_t length = 9;
    // A closed object refuses the transfer straight away, so no completion follows.
    EXPECT_EQ(file->Read(op(4)), E_UNEXPECTED);
    EXPECT_EQ(file->GetLength(&length), E_UNEXPECTED);
    EXPECT_EQ(file->Open(0, u"x", asyn_file_generic_read, 0,
                         asyn_file_open_existing, 0),
              E_INVALIDARG);
    // A failed open leaves the object closed.
    EXPECT_EQ(open_file(path("missing"), asyn_file_open_existing), E_FAIL);
    // Close on an object that is not open is an error, which shows that the failed open did not
    // set the open flag.
    EXPECT_EQ(file->Close(), E_UNEXPECTED);
    EXPECT_EQ(open_file(path("a"), asyn_file_create_always), S_OK);
    EXPECT_EQ(open_file(path("a"), asyn_file_create_always), E_UNEXPECTED);
    EXPECT_EQ(file->SetLength(0, 0), E_INVALIDARG);
    EXPECT_EQ(file->SetLength(4096, 0), S_OK);
    EXPECT_EQ(file->GetLength(&length), S_OK);
    EXPECT_EQ(length, 4096u);
    // SetLength works in both directions: the file grew from 0 to 4096 and is now cut to 10.
    EXPECT_EQ(file->SetLength(10, 0), S_OK);
    EXPECT_EQ(file->GetLength(&length), S_OK);
    EXPECT_EQ(length, 10u);
    EXPECT_EQ(file->Close(), S_OK);
    // The file still exists from the earlier open, so O_CREAT with O_EXCL fails.
    EXPECT_EQ(open_file(path("a"), asyn_file_create_new), E_FAIL);
    EXPECT_EQ(open_file(path("a"), asyn_file_open_existing), S_OK);
  });
  // Called outside f.run, hence not on the frame thread; the call is refused and the file stays
  // open until TearDown closes it.
  EXPECT_EQ(file->Close(), E_ACCESSDENIED);
}

// A job the file service cannot take completes later, with the device's
// Win32 number rather than a generic failure.
TEST_F(FileTest, JobThatCannotBeQueuedCompletesWithItsErrorNumber) {
  helper->start();
  f.run([&] {
    file = platform::make_com_object<CAsynFile>(f.registry());
    ASSERT_EQ(open_file(path("c"), asyn_file_create_always), S_OK);
    // Without a helper in the registry the device's start throws. Read still returns S_OK because
    // the error is delivered by the completion, and the pointer is put back before the frame
    // thread does anything else.
    f.frame.registry.file_helper = nullptr;
    EXPECT_EQ(file->Read(op(4)), S_OK);
    f.frame.registry.file_helper = helper.get();
  });
  EXPECT_EQ(result(0), std::make_pair(6, 0u));  // ERROR_INVALID_HANDLE
}

// Checks positioned writes and reads, a read that runs past the end, and a flush, all on one file.
TEST_F(FileTest, WriteReadAtPositions) {
  helper->start();
  IAsynIoOperation *wr = nullptr, *rd = nullptr, *past = nullptr, *fl = nullptr;
  f.run([&] {
    file = platform::make_com_object<CAsynFile>(f.registry());
    ASSERT_EQ(open_file(path("b"), asyn_file_create_always), S_OK);
    // Five bytes at position 100 of an empty file give a length of 105; the 100 bytes before them
    // are a gap that reads as zeros.
    wr = text_op("hello", 100);
    EXPECT_EQ(file->WriteAll(wr), S_OK);
  });
  EXPECT_EQ(result(0), std::make_pair(0, 5u));
  f.run([&] {
    uint64_t length = 0;
    file->GetLength(&length);
    EXPECT_EQ(length, 105u);
    rd = op(5);
    rd->SetFilePosition(100, 0);
    EXPECT_EQ(file->Read(rd), S_OK);
    // Asks for 10 bytes where only 5 are left before the end of the file.
    past = op(10);
    past->SetFilePosition(100, 0);
    EXPECT_EQ(file->Read(past), S_OK);
    fl = op(0);
    EXPECT_EQ(file->Flush(fl), S_OK);
  });
  // The flush may run before or after the second read (it follows the
  // file's first queue): look the results up by operation.
  ASSERT_TRUE(sink->wait_for(4));
  // Four completions are expected in total: the write, both reads and the flush.
  std::map<IAsynIoOperation*, std::pair<int32_t, uint32_t>> by_op;
  for (auto& c : sink->seen())
    by_op[c.op] = {c.error, c.bytes};
  EXPECT_EQ(by_op[rd], std::make_pair(0, 5u));
  // Reading past the end wants all of it: ERROR_HANDLE_EOF.
  EXPECT_EQ(by_op[past].first, 38);
  EXPECT_EQ(by_op[fl].first, 0);
  f.run([&] {
    uint8_t* b = nullptr;
    rd->GetBuffer(&b, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 5), "hello");
  });
  std::string on_disk = file_text(path("b"));
  EXPECT_EQ(on_disk, std::string(100, '\0') + "hello");
}

// The process's limit on file sizes, lowered while the object lives; a write
// past it fails with EFBIG instead of ending the process with SIGXFSZ.
class file_size_limit {
 public:
  // The limit and the signal handler belong to the whole process, so they also apply to the worker
  // thread that does the writes.
  explicit file_size_limit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    // Ignored before the limit drops, so that no write can meet the lower limit while the signal
    // would still end the process.
    handler_ = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard limit is kept, because an unprivileged process
    // could not raise it again afterwards.
    rlimit lower{bytes, saved_.rlim_max};
    ok_ = bytes <= saved_.rlim_max && setrlimit(RLIMIT_FSIZE, &lower) == 0;
  }
  ~file_size_limit() {
    // The limit goes back up before the old handler returns, the reverse of the order in the
    // constructor.
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, handler_);
  }
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  void (*handler_)(int) = SIG_DFL;
  bool ok_ = false;
};

// A failed write completes with its Win32 number, never as a success; a plain
// Write also counts what did reach the file before the failure. A read-only
// file refuses at once (ERROR_INVALID_HANDLE, nothing written); a write that
// crosses the file size limit is cut short at the limit, keeps the part
// below it, and fails as a full disk (ERROR_DISK_FULL).
TEST_F(FileTest, FailedWritesReportTheirErrorAndWhatWasWritten) {
  helper->start();
  {
    // Written directly and not through CAsynFile, so the content is in place before the read-only
    // open.
    int fd = open(path("ro").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_EQ(write(fd, "keep", 4), 4);
    close(fd);
  }
  f.run([&] {
    file = platform::make_com_object<CAsynFile>(f.registry());
    std::u16string w = wide(path("ro"));
    ASSERT_EQ(file->Open(static_cast<uint32_t>(w.size()), w.data(),
                         asyn_file_generic_read, 1, asyn_file_open_existing, 0),
              S_OK);
    // Queueing succeeds because the descriptor is valid; the write fails only on the worker, where
    // EBADF becomes 6.
    EXPECT_EQ(file->Write(text_op("12345", 0)), S_OK);
  });
  EXPECT_EQ(result(0), std::make_pair(6, 0u));
  f.run([&] { EXPECT_EQ(file->WriteAll(text_op("12345", 2)), S_OK); });
  EXPECT_EQ(result(1).first, 6);
  EXPECT_EQ(file_text(path("ro")), "keep");

  // The write starts at 1048576 - 4096 = 1044480 and asks for 8192 bytes, so half of it lies
  // beyond the limit. The first pwritev stores 4096 bytes; the next one starts at the limit and
  // fails with EFBIG, which maps to 112.
  constexpr uint64_t kLimit = 1 << 20;
  constexpr uint32_t kAsked = 8192, kBelow = 4096;
  const std::string block(kAsked, 'w');
  f.run([&] {
    ASSERT_EQ(file->Close(), S_OK);
    ASSERT_EQ(open_file(path("limited"), asyn_file_create_always), S_OK);
  });
  {
    // Lives only in this block, so the normal limit is back before the file is read and compared.
    file_size_limit limit(kLimit);
    if (!limit.ok())
      GTEST_SKIP() << "the file size limit cannot be lowered here";
    f.run(
        [&] { EXPECT_EQ(file->Write(text_op(block, kLimit - kBelow)), S_OK); });
    EXPECT_EQ(result(2), std::make_pair(112, kBelow));
    f.run([&] {
      EXPECT_EQ(file->WriteAll(text_op(block, kLimit - kBelow)), S_OK);
    });
    // For WriteAll only the error number is checked, not the byte count.
    EXPECT_EQ(result(3).first, 112);
  }
  const std::string on_disk = file_text(path("limited"));
  ASSERT_EQ(on_disk.size(), kLimit);
  // The file was created empty and written only near its end, so everything before position
  // 1044480 reads as zeros.
  EXPECT_EQ(on_disk.substr(0, kLimit - kBelow),
            std::string(kLimit - kBelow, '\0'));
  EXPECT_EQ(on_disk.substr(kLimit - kBelow), std::string(kBelow, 'w'));
}

// Writes two of three segments, then reads them back with a request for three, so both the
// starting index and the short scatter read are covered.
TEST_F(FileTest, GatherWriteAndScatterRead) {
  helper->start();
  const uint32_t block = platform::slip_size();
  std::vector<void*> buffers;
  platform::com_ptr<IAsynFileScatterOperation> gather, scatter;
  f.run([&] {
    file = platform::make_com_object<CAsynFile>(f.registry());
    ASSERT_EQ(open_file(path("c"), asyn_file_create_always), S_OK);
    // attach takes over the reference that create returns, without adding another.
    gather.attach(CAsynIoOperation::create(f.registry(), sink.get()));
    scatter.attach(CAsynIoOperation::create(f.registry(), sink.get()));
    gather->SetUserData(0);
    scatter->SetUserData(0);
    EXPECT_EQ(file->WriteGather(gather.get()), E_INVALIDARG);  // no segments
    ASSERT_EQ(gather->SetSegmentCount(3), S_OK);
    ASSERT_EQ(scatter->SetSegmentCount(3), S_OK);
    file_segment_element* g = nullptr;
    file_segment_element* s = nullptr;
    gather->GetSegments(nullptr, &g);
    scatter->GetSegments(nullptr, &s);
    for (int i = 0; i < 3; ++i) {
      g[i].buffer = platform::slip_alloc();
      s[i].buffer = platform::slip_alloc();
      // Each gather buffer gets its own letter and the scatter buffers get dashes, so a block that
      // was not read can be told from one that was.
      std::memset(g[i].buffer, 'A' + i, block);
      std::memset(s[i].buffer, '-', block);
      buffers.push_back(g[i].buffer);
      buffers.push_back(s[i].buffer);
    }
    // From the second segment on: blocks B and C.
    gather->SetSegmentIndex(1);
    EXPECT_EQ(file->WriteGather(gather.get()), S_OK);
  });
  EXPECT_EQ(result(0), std::make_pair(0, 2 * block));
  EXPECT_EQ(file_text(path("c")),
            std::string(block, 'B') + std::string(block, 'C'));
  // The scatter index is still 0, so three blocks are asked for. The read gets two, then meets the
  // end of the file, which a scatter read reports as success with the bytes it has.
  f.run([&] { EXPECT_EQ(file->ReadScatter(scatter.get()), S_OK); });
  // Three blocks asked, two in the file: the read keeps what came.
  EXPECT_EQ(result(1), std::make_pair(0, 2 * block));
  f.run([&] {
    file_segment_element* s = nullptr;
    scatter->GetSegments(nullptr, &s);
    EXPECT_EQ(static_cast<char*>(s[0].buffer)[0], 'B');
    EXPECT_EQ(static_cast<char*>(s[1].buffer)[block - 1], 'C');
    // The third buffer keeps its dashes, as nothing was read into it.
    EXPECT_EQ(static_cast<char*>(s[2].buffer)[0], '-');
    // The worker reads and writes these buffers directly, so they may be freed only after both
    // completions have arrived.
    for (void* b : buffers)
      platform::slip_free(b);
    gather.reset();
    scatter.reset();
  });
}

// Jobs queued while the worker is not yet running show the scheduling: a
// creation goes first, a flush follows the file's first queue, and jobs at
// the same position run in the order they were queued.
TEST_F(FileTest, JobOrder) {
  std::vector<IAsynIoOperation*> order;
  IAsynIoOperation *w1 = nullptr, *w2 = nullptr, *w3 = nullptr, *rd = nullptr,
                   *fl = nullptr, *cr = nullptr;
  std::u16string other = wide(path("other"));
  f.run([&] {
    file = platform::make_com_object<CAsynFile>(f.registry());
    ASSERT_EQ(open_file(path("d"), asyn_file_create_always), S_OK);
    w1 = text_op("1", 0);
    w2 = text_op("2", 0);
    w3 = text_op("3", 0);
    rd = op(1);
    fl = op(0);
    cr = op(0);
    // The first write opens a queue. The second skips that front queue and opens another, which
    // the third write and the read then join. The flush goes behind the first write, and the
    // creation goes in front of everything: [cr] [w1, fl] [w2, w3, rd].
    EXPECT_EQ(file->Write(w1), S_OK);
    EXPECT_EQ(file->Write(w2), S_OK);
    EXPECT_EQ(file->Write(w3), S_OK);
    EXPECT_EQ(file->Read(rd), S_OK);
    EXPECT_EQ(file->Flush(fl), S_OK);
    EXPECT_EQ(queue_file_by_path(f.registry(), cr, 4096,
                                 static_cast<uint32_t>(other.size()),
                                 other.data(), false),
              S_OK);
  });
  // Started only now, when all six jobs are queued, so the order cannot depend on timing.
  helper->start();
  ASSERT_TRUE(sink->wait_for(6));
  std::vector<IAsynIoOperation*> seen;
  for (auto& c : sink->seen()) {
    seen.push_back(c.op);
    EXPECT_EQ(c.error, 0);
  }
  EXPECT_EQ(seen, (std::vector<IAsynIoOperation*>{cr, w1, fl, w2, w3, rd}));
  f.run([&] {
    uint8_t* b = nullptr;
    rd->GetBuffer(&b, nullptr);
    EXPECT_EQ(b[0], '3');  // the read sees the last write before it
  });
  EXPECT_EQ(file_text(path("d")), "3");
}

TEST_F(FileTest, CreateAndExtendByPath) {
  // With fallocate in use no zeros would be written, and there would be no regions to compare.
  helper->set_fast_way(false);
  helper->start();
  f.run([&] {
    std::u16string p = wide(path("e"));
    EXPECT_EQ(
        queue_file_by_path(f.registry(), op(0), 0,
                           static_cast<uint32_t>(p.size()), p.data(), false),
        E_INVALIDARG);
    EXPECT_EQ(queue_file_by_path(f.registry(), op(0), 10, 0, p.data(), false),
              E_INVALIDARG);
  });
  // The expected regions below rest on this step of 1 MiB.
  EXPECT_EQ(helper->zero_step(), 1u << 20);
  const uint64_t mib = 1 << 20;
  // The last write starts 1024 bytes before the end. For 524289 that is 523265, which lies in the
  // block starting at 127 * 4096 = 520192. A size of exactly 524288 is not above the floor, so it
  // gets no zeros. The 10 MiB file gets one write at each whole MiB from 1 to 9 plus the last one.
  struct row {
    const char* name;
    uint64_t size;
    std::vector<off_t> regions;  // where zeros were written (block starts)
  } rows[] = {
      {"small", 524288, {}},
      {"just_over", 524289, {(524289 - 1024) / 4096 * 4096}},
      {"ten",
       10 * mib,
       {1 * mib, 2 * mib, 3 * mib, 4 * mib, 5 * mib, 6 * mib, 7 * mib, 8 * mib,
        9 * mib, (10 * mib - 1024) / 4096 * 4096}},
  };
  for (const row& r : rows) {
    ASSERT_EQ(by_path(path(r.name), r.size, false), 0) << r.name;
    struct stat st {};
    ASSERT_EQ(stat(path(r.name).c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), r.size) << r.name;
    bool holes = false;
    auto regions = data_regions(path(r.name), &holes);
    if (!holes)
      continue;  // the file system does not show where zeros were written
    std::vector<off_t> starts;
    // Rounded down to 4096, so a file system that reports finer starts still matches the table.
    for (off_t s : regions)
      starts.push_back(s / 4096 * 4096);
    EXPECT_EQ(starts, r.regions) << r.name;
  }
  // Extending: a grown file gets its last 1024 bytes written; a smaller size
  // shrinks it; a missing file fails with ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(by_path(path("small"), 2 * mib, true), 0);
  struct stat st {};
  stat(path("small").c_str(), &st);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), 2 * mib);
  // The same call shrinks the 10 MiB file to 100 bytes, as extending sets the length whatever the
  // old size was.
  EXPECT_EQ(by_path(path("ten"), 100, true), 0);
  stat(path("ten").c_str(), &st);
  EXPECT_EQ(st.st_size, 100);
  EXPECT_EQ(by_path(path("missing"), 100, true), 2);
}

TEST_F(FileTest, FastWayAllocatesAtOnce) {
  // Tries fallocate in the same folder first, since support depends on the file system and the
  // helper would otherwise fall back to writing zeros.
  int probe = open(path("probe").c_str(), O_RDWR | O_CREAT, 0600);
  bool supported = probe >= 0 && fallocate(probe, 0, 0, 4096) == 0;
  if (probe >= 0)
    close(probe);
  if (!supported)
    GTEST_SKIP() << "the file system of the temporary folder cannot "
                    "allocate space at once (fallocate)";
  helper->start();
  ASSERT_EQ(by_path(path("fast"), 4 << 20, false), 0);
  struct stat st {};
  ASSERT_EQ(stat(path("fast").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 4 << 20);
  // st_blocks counts units of 512 bytes, so this checks the space really taken; a sparse file of
  // the same length would show much less.
  EXPECT_GE(static_cast<uint64_t>(st.st_blocks) * 512, 4u << 20);
}

// The constructor alone reads the settings, so no worker is started. A setting of 4 gives 4 MiB,
// while 0 and -3 both give the default of 1 MiB.
TEST(FileHelperSettings, StepOfZeroOrBelowFallsBackToTheDefault) {
  struct row {
    int64_t setting;
    uint64_t step;
  } rows[] = {{1, 1u << 20}, {4, 4u << 20}, {0, 1u << 20}, {-3, 1u << 20}};
  for (const row& r : rows) {
    auto settings = platform::make_com_object<test_kit::fake_settings>();
    settings->set_number("file_asyn_io_helper", "create_pos_offset", r.setting);
    settings->set_number("file_asyn_io_helper", "create_delay", 7);
    asyn_frame::setting wrapper(settings.get());
    singleton_instance registry;
    // The registry keeps a plain pointer, so the wrapper is declared before the helper and
    // outlives it.
    registry.settings = &wrapper;
    file_asyn_io_helper helper(&registry);
    EXPECT_EQ(helper.zero_step(), r.step) << r.setting;
    // The pause is taken as set, also in the rows where the step falls back.
    EXPECT_EQ(helper.zero_pause(), 7u);
  }
}

}  // namespace

}  // namespace framework
