/*
 * Checks file_manager against a fake service that logs each request as a line of text and an owner
 * that logs each callback the same way. The tests compare whole logs, so a missing, extra or
 * reordered call fails them as much as a wrong argument. Notifications are sent through the
 * adapter that the fake keeps from OpenFile, which exercises the real path from adapter to owner.
 * The last test covers the argument checks, which end the process.
 */
#include "engine/block_cache/file_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/test/frame_env.h"

namespace engine {

namespace {

// The file-I/O service as the block cache files see it: it records what it
// is asked and answers as the test sets it.
class recording_io : public platform::com_object_root<IFileIoSystem> {
 public:
  // One call becomes one line: size, path, each range as [position,length], then option and flag,
  // as in "open 4096 /c/l/ab [0,10] [20,5] 0 1".
  HRESULT OpenFile(IFileIoSystemEvents* s,
                   uint64_t file_size,
                   uint32_t path_length,
                   const char16_t* path,
                   uint32_t range_count,
                   const file_io_range* ranges,
                   uint8_t option,
                   uint32_t flag,
                   int32_t* handle) override {
    sink = s;
    std::string text = "open " + std::to_string(file_size) + " ";
    // Narrowing each character is enough because the paths in these tests are plain ASCII.
    for (uint32_t i = 0; i < path_length; ++i)
      text += static_cast<char>(path[i]);
    for (uint32_t i = 0; i < range_count; ++i) {
      text += " [" + std::to_string(ranges[i].position) + "," +
              std::to_string(ranges[i].length) + "]";
    }
    calls.push_back(text + " " + std::to_string(option) + " " +
                    std::to_string(flag));
    *handle = 7;
    return S_OK;
  }
  HRESULT CloseFile(int32_t handle) override {
    calls.push_back("close " + std::to_string(handle));
    return S_OK;
  }
  HRESULT ReadFile(int32_t handle,
                   void* buffer,
                   uint64_t offset,
                   uint64_t length,
                   uint32_t option,
                   int64_t* result) override {
    calls.push_back("read " + std::to_string(handle) + " " +
                    std::to_string(offset) + " " + std::to_string(length) +
                    " " + std::to_string(option));
    // Fills `length` bytes whatever the answer will be, so the caller's buffer must hold the full
    // range even in the failing case.
    std::memset(buffer, 'x', length);
    *result = answer < 0 ? answer : static_cast<int64_t>(length);
    // S_OK is returned for a failed read too; the failure shows only in the result of -1, which
    // makes the test reach that half of read's condition.
    return S_OK;
  }

  IFileIoSystemEvents* sink = nullptr;
  std::vector<std::string> calls;
  // A negative value is handed back as the read's result; zero or more means the full length was
  // read.
  int64_t answer = 0;
};

class recording_owner : public file_manager_events {
 public:
  void on_read_done(const range_queue& r, int32_t code) override {
    log.push_back("done " + r.to_short_string() + " " + std::to_string(code));
  }
  void on_other_ranges(const range_queue& r, int32_t code) override {
    log.push_back("other " + r.to_short_string() + " " + std::to_string(code));
  }
  int32_t on_file_notice(int32_t value) override {
    log.push_back("notice " + std::to_string(value));
    // The offset makes the owner's answer differ from both the value and the handle, so 103 can
    // only have come from here.
    return 100 + value;
  }
  std::vector<std::string> log;
};

class FileManager : public ::testing::Test {
 protected:
  // Declared first and so destroyed last: the fake service and the owner go while the frame
  // environment still stands.
  engine_test::frame_env env_;
  platform::com_ptr<recording_io> io_ =
      platform::make_com_object<recording_io>();
  recording_owner owner_;
};

TEST_F(FileManager, OpensReadsAndClosesThroughTheService) {
  file_manager* f =
      file_manager::create(&owner_, 4096, u"/c/l/ab", 0, io_.get());
  EXPECT_EQ(-1, f->imp()->handle());
  char buffer[16];
  // Reading before open must fail without a request; the empty call log checked below proves that
  // too.
  EXPECT_EQ(-1, f->read(buffer, sizeof(buffer), byte_range(0, 4), 0));

  f->open(range_queue(), 1);  // nothing wanted: nothing opened
  EXPECT_TRUE(io_->calls.empty());
  range_queue wanted;
  wanted.add_range(byte_range(0, 10));
  wanted.add_range(byte_range(20, 5));
  EXPECT_EQ(0, f->open(wanted, 1));
  EXPECT_EQ(7, f->imp()->handle());

  // The count returned is the range's length, 10, and not the buffer's 16.
  EXPECT_EQ(10, f->read(buffer, sizeof(buffer), byte_range(100, 10), 2));
  EXPECT_EQ(std::string(10, 'x'), std::string(buffer, 10));
  io_->answer = -1;
  EXPECT_EQ(-1, f->read(buffer, sizeof(buffer), byte_range(0, 16), 0));
  // A range longer than the buffer is refused before the service is asked.
  EXPECT_EQ(-1, f->read(buffer, sizeof(buffer), byte_range(0, 17), 0));

  f->set_path(u"/c/l/cd");
  f->close();
  // The second close must add nothing: the expected log holds a single "close 7".
  f->close();
  EXPECT_EQ(-1, f->imp()->handle());
  // Also shows that neither the refused 17-byte read nor set_path reached the service.
  EXPECT_EQ(
      (std::vector<std::string>{"open 4096 /c/l/ab [0,10] [20,5] 0 1",
                                "read 7 100 10 2", "read 7 0 16 0", "close 7"}),
      io_->calls);
  file_manager::destroy(f);
}

TEST_F(FileManager, PassesOnTheNotificationsOfItsOwnHandle) {
  file_manager* f =
      file_manager::create(&owner_, 100, u"/c/l/ab", 0, io_.get());
  f->open(range_queue(byte_range(0, 100)), 0);
  ASSERT_NE(nullptr, io_->sink);

  const file_io_range mine[] = {{0, 10}, {50, 5}};
  const file_io_range other[] = {{0, 100}};
  // Each entry is a handle, a range count and the ranges. The foreign handle 8 stands before 7, so
  // taking the first entry instead of looking up the handle would fail.
  const file_io_event_entry entries[] = {{8, 1, other}, {7, 2, mine}};
  const file_io_event_entry others_only[] = {{8, 1, other}};
  io_->sink->OnRangesWritten(2, entries);
  io_->sink->OnRangesReady(2, entries);
  io_->sink->OnRangesFailed(2, entries, 5);
  io_->sink->OnRangesReady(1, others_only);
  io_->sink->OnFileEvent(7, 3);
  io_->sink->OnFileEvent(8, 4);
  // Called directly because on_file_event drops the answer. This call is the source of the second
  // "notice 3" in the log.
  EXPECT_EQ(103, f->imp()->on_io_value(7, 3));
  EXPECT_EQ(8, f->imp()->on_io_value(8, 4));
  EXPECT_EQ((std::vector<std::string>{
                "other [0,10],[50,5] 0", "done [0,10],[50,5] 0",
                "done [0,10],[50,5] 5", "notice 3", "notice 3"}),
            owner_.log);

  // Detached: closed, and nothing reaches the owner any more.
  f->detach();
  EXPECT_EQ(-1, f->imp()->handle());
  EXPECT_TRUE(f->imp()->path().empty());
  io_->sink->OnRangesReady(2, entries);
  // Still the five entries from before detach, although the notification named handle 7.
  EXPECT_EQ(5u, owner_.log.size());
  EXPECT_EQ("close 7", io_->calls.back());
  file_manager::destroy(f);
}

// EXPECT_DEATH runs its statement in a child process, so `f` stays usable here after each check.
// The patterns are regular expressions, hence the escaped parentheses in the last one.
TEST_F(FileManager, ArgumentChecksStopTheProcess) {
  EXPECT_DEATH(file_manager::create(nullptr, 1, u"/a", 0, io_.get()),
               "NULL != events_ptr not true");
  file_manager* f = file_manager::create(&owner_, 1, u"/a", 0, io_.get());
  EXPECT_DEATH(f->set_path(u""), "L\"\" != file_path not true");
  char buffer[4];
  EXPECT_DEATH(f->read(nullptr, 4, byte_range(0, 1), 0), "NULL != buf");
  EXPECT_DEATH(f->read(buffer, 0, byte_range(0, 1), 0), "0 != buf_size");
  EXPECT_DEATH(f->read(buffer, 4, byte_range(0, 0), 0),
               "0 != file_range.length\\(\\)");
  file_manager::destroy(f);
}

}  // namespace

}  // namespace engine
