#include "engine/upload/uploading_file_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/database/file_journal_entry.h"
#include "platform/error/win32_error.h"
#include "platform/fs/fault_file_system.h"
#include "platform/fs/test_folder_test_util.h"
#include "tests/kit/fake_clock.h"

namespace engine {

namespace {

using file_task = uploading_file_state;

// Counts the starts the file_task asks for.
class counting_starter : public upload_block_starter {
 public:
  void start_next_block(uploading_file_state* t) override {
    ++starts;
    last = t;
  }
  int starts = 0;
  uploading_file_state* last = nullptr;
};

std::string pattern(size_t n) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i)
    out[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return out;
}

// A record of `count` blocks of `block` bytes each (the last `last` bytes
// long), every block in blocks to read in index order.
upload_file_record record_of(int count, uint64_t block, uint64_t last) {
  upload_file_record r;
  r.path_key = std::string(16, '\x9C');
  r.gcid = std::string(20, 'g');
  for (int i = 0; i < count; ++i) {
    block_base b;
    b.set_index(i);
    b.set_progress(100 + i);
    b.set_hash(std::string(20, static_cast<char>('a' + i)));
    b.set_md5(std::string(16, static_cast<char>('A' + i)));
    b.set_range(byte_range(i * block, i + 1 == count ? last : block));
    r.blocks.push_back(b);
    r.blocks_to_read.push_back(b);
  }
  return r;
}

std::vector<int32_t> indexes(const std::list<block_base>& list) {
  std::vector<int32_t> out;
  for (const block_base& b : list)
    out.push_back(b.get_index());
  return out;
}

std::vector<int32_t> indexes(
    const std::list<std::unique_ptr<block_item>>& list) {
  std::vector<int32_t> out;
  for (const auto& b : list)
    out.push_back(b->get_index());
  return out;
}

class UploadingFileState : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_test_folder();
    path_ = (dir_ / "file.bin").string();
  }
  void write(const std::string& bytes) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes;
  }
  // Reads every block to read, expecting each read to succeed.
  void read_all(file_task& t, counting_starter* starter) {
    while (!t.blocks_to_read.empty()) {
      bool locked = true;
      int32_t error = 0;
      ASSERT_TRUE(t.read_next_block(&locked, path_, &error, starter));
      EXPECT_FALSE(locked);
    }
  }

  std::filesystem::path dir_;
  std::string path_;
};

TEST_F(UploadingFileState, ReadsBlocksInOrderAndStartsOnlyWhenNoneInFlight) {
  const std::string content = pattern(2500);
  write(content);
  file_task t(record_of(3, 1000, 500));
  EXPECT_EQ(t.task_key(), std::string(16, '\x9C'));
  EXPECT_EQ(t.request_state(), file_task::REQ_NEW);

  counting_starter starter;
  bool locked = true;
  int32_t error = 0;
  ASSERT_TRUE(t.read_next_block(&locked, path_, &error, &starter));
  EXPECT_FALSE(locked);
  EXPECT_EQ(starter.starts, 1);
  EXPECT_EQ(starter.last, &t);

  // With a block in flight, further reads only queue.
  ASSERT_NE(t.take_ready(), nullptr);
  read_all(t, &starter);
  EXPECT_EQ(starter.starts, 1);
  EXPECT_EQ(indexes(t.ready()), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(indexes(t.in_flight()), (std::vector<int32_t>{0}));

  const block_item& first = *t.in_flight().front();
  EXPECT_EQ(first.get_data(), content.substr(0, 1000));
  EXPECT_EQ(first.get_file_gcid(), std::string(20, 'g'));
  EXPECT_EQ(first.get_progress(), 100u);
  EXPECT_EQ(first.get_hash(), std::string(20, 'a'));
  EXPECT_EQ(first.get_md5(), std::string(16, 'A'));
  EXPECT_TRUE(first.is_ready());
  EXPECT_EQ(t.ready().back()->get_data(), content.substr(2000, 500));

  // Nothing left to read: true, nothing changes, nothing started.
  ASSERT_TRUE(t.read_next_block(&locked, path_, &error, &starter));
  EXPECT_EQ(starter.starts, 1);
  EXPECT_EQ(t.ready().size(), 2u);

  // Taken in ready order.
  EXPECT_EQ(t.take_ready()->get_index(), 1);
  EXPECT_EQ(t.take_ready()->get_index(), 2);
  EXPECT_EQ(t.take_ready(), nullptr);
  EXPECT_EQ(indexes(t.in_flight()), (std::vector<int32_t>{0, 1, 2}));
}

TEST_F(UploadingFileState, FailedReadsPutTheBlockLast) {
  struct open_case {
    uint32_t error;
    int32_t code;
    bool locked;
  };
  const open_case cases[] = {
      {platform::kErrorFileNotFound, file_task::READ_NOT_FOUND, false},
      {platform::kErrorPathNotFound, file_task::READ_NOT_FOUND, false},
      {platform::kErrorAccessDenied, file_task::READ_ACCESS_DENIED, true},
      {platform::kErrorSharingViolation, file_task::READ_IN_USE, true},
      {platform::kErrorTooManyOpenFiles, file_task::READ_OTHER, false},
  };
  write(pattern(2500));
  platform::fault_file_system fs;
  platform::set_file_system_for_testing(&fs);
  for (const open_case& c : cases) {
    SCOPED_TRACE(c.error);
    file_task t(record_of(3, 1000, 500));
    fs.fail_open(path_, c.error, 1);
    bool locked = !c.locked;
    int32_t error = 0;
    counting_starter starter;
    EXPECT_FALSE(t.read_next_block(&locked, path_, &error, &starter));
    EXPECT_EQ(error, c.code);
    EXPECT_EQ(locked, c.locked);
    EXPECT_EQ(indexes(t.blocks_to_read), (std::vector<int32_t>{1, 2, 0}));
    EXPECT_TRUE(t.ready().empty());
    EXPECT_EQ(starter.starts, 0);
    // The block comes back intact: the next reads get all three.
    read_all(t, &starter);
    EXPECT_EQ(indexes(t.ready()), (std::vector<int32_t>{1, 2, 0}));
    EXPECT_EQ(t.ready().back()->get_hash(), std::string(20, 'a'));
    EXPECT_EQ(t.ready().back()->get_range().position, 0u);
  }

  // A read that fails part-way.
  {
    file_task t(record_of(3, 1000, 500));
    fs.fail_read(path_, platform::kErrorLockViolation, fs.reads(path_) + 1);
    bool locked = true;
    int32_t error = 0;
    EXPECT_FALSE(t.read_next_block(&locked, path_, &error, nullptr));
    EXPECT_EQ(error, file_task::READ_IN_USE);
    EXPECT_EQ(indexes(t.blocks_to_read), (std::vector<int32_t>{1, 2, 0}));
  }
  platform::set_file_system_for_testing(nullptr);
}

// After each read the next blocks to read, in their list order, are named to
// the system as read soon: the file read for its hashing may have left the
// page cache, and the reads run on the frame thread. A failed read names
// nothing; a block given back is read again first, with the ones behind it
// named; ranges no read would take are never named.
TEST_F(UploadingFileState, EachReadNamesTheNextBlocksToTheSystem) {
  using hints = std::vector<std::pair<uint64_t, uint64_t>>;
  write(pattern(4500));
  platform::fault_file_system fs;
  platform::set_file_system_for_testing(&fs);
  file_task t(record_of(5, 1000, 500));
  bool locked = false;
  int32_t error = 0;
  // Each read in turn and the hints it added.
  const hints expected[] = {
      {{1000, 1000}, {2000, 1000}},
      {{2000, 1000}, {3000, 1000}},
      {{3000, 1000}, {4000, 500}},
      {{4000, 500}},
      {},
  };
  size_t seen = 0;
  for (const hints& h : expected) {
    SCOPED_TRACE(seen);
    ASSERT_TRUE(t.read_next_block(&locked, path_, &error, nullptr));
    const hints all = fs.read_aheads(path_);
    EXPECT_EQ(hints(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end()),
              h);
    seen = all.size();
  }
  EXPECT_EQ(indexes(t.ready()), (std::vector<int32_t>{0, 1, 2, 3, 4}));

  // Block 1 fails in flight and is given back with the ready ones: read
  // again first, it names the two read after it, in the list's order.
  ASSERT_EQ(t.take_ready()->get_index(), 0);
  ASSERT_EQ(t.take_ready()->get_index(), 1);
  t.finish_block(1, file_task::kNoChange, true, false, false);
  ASSERT_EQ(indexes(t.blocks_to_read), (std::vector<int32_t>{1, 4, 3, 2}));
  ASSERT_TRUE(t.read_next_block(&locked, path_, &error, nullptr));
  {
    const hints all = fs.read_aheads(path_);
    EXPECT_EQ(hints(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end()),
              (hints{{4000, 500}, {3000, 1000}}));
    seen = all.size();
  }

  // A failed read names nothing.
  fs.fail_read(path_, platform::kErrorLockViolation, fs.reads(path_) + 1);
  EXPECT_FALSE(t.read_next_block(&locked, path_, &error, nullptr));
  EXPECT_EQ(fs.read_aheads(path_).size(), seen);

  // A range no read would take (open-ended, empty) is not named.
  t.blocks_to_read.push_front(t.blocks_to_read.front());
  t.blocks_to_read.front().set_range(byte_range(0, byte_range::open_length));
  t.blocks_to_read.push_front(t.blocks_to_read.front());
  t.blocks_to_read.front().set_range(byte_range(0, 0));
  t.blocks_to_read.push_front(t.blocks_to_read.back());
  ASSERT_TRUE(t.read_next_block(&locked, path_, &error, nullptr));
  EXPECT_EQ(fs.read_aheads(path_).size(), seen);
  platform::set_file_system_for_testing(nullptr);
}

TEST_F(UploadingFileState, ShortFileAndBadRangesAreNotRead) {
  write(pattern(2300));  // shortened after hashing: the last block is short
  file_task t(record_of(3, 1000, 500));
  t.blocks_to_read.push_back(t.blocks_to_read.back());
  t.blocks_to_read.back().set_index(7);
  t.blocks_to_read.back().set_range(byte_range(0, byte_range::open_length));
  t.blocks_to_read.push_back(t.blocks_to_read.back());
  t.blocks_to_read.back().set_index(8);
  t.blocks_to_read.back().set_range(byte_range(0, 0));
  t.blocks_to_read.push_back(t.blocks_to_read.back());
  t.blocks_to_read.back().set_index(9);
  t.blocks_to_read.back().set_range(byte_range(0, (1ull << 32) + 10));

  const bool expected[] = {true, true, false, false, false, false};
  for (bool ok : expected) {
    bool locked = true;
    int32_t error = 0;
    EXPECT_EQ(t.read_next_block(&locked, path_, &error, nullptr), ok);
    EXPECT_FALSE(locked);
    if (!ok) {
      EXPECT_EQ(error, file_task::READ_OTHER);
    }
  }
  EXPECT_EQ(indexes(t.ready()), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(indexes(t.blocks_to_read), (std::vector<int32_t>{2, 7, 8, 9}));
}

TEST_F(UploadingFileState, FinishBlockModes) {
  write(pattern(9 * 100));
  struct mode_case {
    const char* name;
    bool give_back, resend, keep;
    bool answer;
    std::vector<int32_t> to_read, ready;
  };
  // Blocks 0-8; 4 in flight, 5, 6, 7 ready, 8 never read (0-3 stored).
  const mode_case cases[] = {
      {"give-back", true, false, false, true, {4, 7, 6, 5, 8}, {}},
      {"no mode is give-back", false, false, false, true, {4, 7, 6, 5, 8}, {}},
      {"keep", false, false, true, false, {8}, {4, 5, 6, 7}},
      {"resend", false, true, false, false, {8}, {4, 5, 6, 7}},
      {"give-back wins over keep",
       true,
       false,
       true,
       true,
       {4, 7, 6, 5, 8},
       {}},
  };
  for (const mode_case& c : cases) {
    SCOPED_TRACE(c.name);
    file_task t(record_of(9, 100, 100));
    t.blocks_to_read.erase(t.blocks_to_read.begin(),
                           std::next(t.blocks_to_read.begin(), 4));
    for (int i = 0; i < 4; ++i) {
      bool locked;
      int32_t error;
      ASSERT_TRUE(t.read_next_block(&locked, path_, &error, nullptr));
    }
    ASSERT_EQ(t.take_ready()->get_index(), 4);
    t.add_sent(100, true);
    EXPECT_EQ(t.finish_block(4, 100, c.give_back, c.resend, c.keep), c.answer);
    EXPECT_EQ(indexes(t.blocks_to_read), c.to_read);
    EXPECT_EQ(indexes(t.ready()), c.ready);
    EXPECT_TRUE(t.in_flight().empty());
    EXPECT_EQ(t.progress().bytes_done, 0u);
    if (!c.ready.empty()) {
      // Kept with its bytes: the next block taken.
      block_item* next = t.take_ready();
      EXPECT_EQ(next->get_index(), 4);
      EXPECT_EQ(next->get_data(), pattern(900).substr(400, 100));
    } else {
      // The given-back descriptor is whole again.
      EXPECT_EQ(t.blocks_to_read.front().get_hash(), std::string(20, 'e'));
      EXPECT_EQ(t.blocks_to_read.front().get_range().position, 400u);
      EXPECT_EQ(t.blocks_to_read.front().get_progress(), 104u);
    }
  }
}

TEST_F(UploadingFileState, BlocksNotInFlightOnlyChangeBytesDone) {
  file_task t(record_of(2, 100, 100));
  t.bytes_done = 5000;
  t.failure_count = 7;
  // Not in flight: the caller's flag comes back, bytes done drops unless the
  // marker says otherwise, nothing moves.
  EXPECT_FALSE(t.finish_block(1, 300, false, false, false));
  EXPECT_TRUE(t.finish_block(1, file_task::kNoChange, true, false, false));
  EXPECT_EQ(t.progress().bytes_done, 4700u);
  EXPECT_EQ(indexes(t.blocks_to_read), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(t.failure_count, 7u);

  EXPECT_FALSE(t.drop_in_flight(0));
  EXPECT_EQ(t.failure_count, 0u);

  write(pattern(200));
  bool locked;
  int32_t error;
  ASSERT_TRUE(t.read_next_block(&locked, path_, &error, nullptr));
  ASSERT_NE(t.take_ready(), nullptr);
  t.failure_count = 3;
  EXPECT_TRUE(t.drop_in_flight(0));
  EXPECT_EQ(t.failure_count, 3u);
  EXPECT_TRUE(t.in_flight().empty());

  ASSERT_TRUE(t.read_next_block(&locked, path_, &error, nullptr));
  t.clear_ready();
  EXPECT_TRUE(t.ready().empty());
  EXPECT_TRUE(t.blocks_to_read.empty());
}

TEST_F(UploadingFileState, SentBytesSpeedAndCancel) {
  test_kit::fake_clock clock(50000);
  upload_file_record r = record_of(1, 100, 100);
  r.bytes_sent = 99;  // a new file_task starts counting again
  r.bytes_done = 1000;
  file_task t(r);
  EXPECT_EQ(t.progress().bytes_sent, 0u);
  EXPECT_EQ(t.current_speed(), 0u);
  t.add_sent(4000, false);
  t.add_sent(6000, true);  // counted, not metered
  EXPECT_EQ(t.progress().bytes_sent, 10000u);
  EXPECT_EQ(t.progress().bytes_done, 11000u);
  clock.advance(1000);
  const uint64_t speed = t.current_speed();
  EXPECT_GT(speed, 0u);
  EXPECT_LE(speed, 4000u * 1000 / 25);
  EXPECT_LT(speed, 10000u);  // the unmetered bytes are not in it

  EXPECT_FALSE(t.is_cancelled());
  t.mark_cancelled();
  t.mark_cancelled();
  EXPECT_TRUE(t.is_cancelled());
}

TEST(UploadRetryTest, WaitsAndGivesUp) {
  struct retry_case {
    uint32_t count, mark, elapsed;
    size_t blocks;
    bool due, given_up;
  };
  const retry_case cases[] = {
      {0, 0, 10000, 1, false, false},  // no failure past re-hashes: 10 s
      {0, 0, 10001, 1, true, false},
      {5, 5, 10001, 1, true, false},
      {1, 0, 10000, 1, false, false},  // k = 0
      {1, 0, 10001, 1, true, false},
      {3, 0, 40000, 1, false, false},  // k = 2: 40 s
      {3, 0, 40001, 1, true, false},
      {3, 1, 20001, 1, true, false},  // k = 1: 20 s
      {4, 0, 80000, 1, false, false},
      {10, 0, 90000, 1, false, false},  // capped at 90 s
      {10, 0, 90001, 1, true, false},
      {200, 0, 90000, 200, false, false},
      {2, 5, 10001, 1, true, false},  // mark past count: k < 0 is 10 s
      {51, 0, 0, 30, false, false},   // 51 <= 2 * 30
      {61, 0, 0, 30, false, true},
      {61, 0, 90001, 30, true, true},  // gives up, and still answers
      {50, 0, 0, 0, false, false},     // not above 50
      {200, 0, 90000, 1, false, true},
  };
  test_kit::fake_clock clock(100);
  for (const retry_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << "/" << c.mark << " after "
                                    << c.elapsed << " ms");
    upload_file_record r;
    r.state = upload_file_record::UP_UPLOAD_ERROR;
    r.failure_count = c.count;
    r.failure_mark = c.mark;
    r.state_time = clock.now() - c.elapsed;  // wraps below 0 as ticks do
    file_journal_entry entry;
    entry.local.blocklist.resize(c.blocks);
    EXPECT_EQ(file_task::retry_due(r, &entry), c.due);
    EXPECT_EQ(r.state, c.given_up ? upload_file_record::UP_READ_ERROR
                                  : upload_file_record::UP_UPLOAD_ERROR);
    EXPECT_EQ(r.failure_count, c.given_up ? 0u : c.count);
  }

  // No journal entry: never due, nothing given up.
  upload_file_record r;
  r.failure_count = 200;
  r.state_time = clock.now() - 100000;
  EXPECT_FALSE(file_task::retry_due(r, nullptr));
  EXPECT_EQ(r.failure_count, 200u);
}

// A record keeps its fields packed (digests in place, the rarely filled ones
// behind a pointer): every field comes back from a task made from it and
// from a record copied back from that task, the task listing the blocks to
// read of a record that marked them all.
TEST(UploadRecordFields, EveryFieldGoesIntoTheTaskAndBackWhole) {
  upload_file_record r;
  r.path = server_path(std::u16string(u"/d/\u00e9t\u00e9/f.bin"));
  r.path_key = std::string(16, '\x9C');
  r.gcid = std::string(
      "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a"
      "\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14",
      20);
  r.version_key = std::string(16, 'v');
  r.md5 = std::string(16, '\xF0');
  for (int i = 0; i < 3; ++i) {
    block_base b;
    b.set_index(i);
    b.set_progress(7 + i);
    b.set_hash(std::string(20, static_cast<char>('a' + i)));
    b.set_md5(std::string(16, static_cast<char>('A' + i)));
    b.set_range(byte_range(i * 10, 10));
    r.blocks.push_back(b);
  }
  r.size = (uint64_t{1} << 40) + 3;
  r.bytes_done = 11;
  r.state = upload_file_record::UP_READY;
  r.failure_count = 4;
  r.failure_mark = 2;
  r.read_errors = 1;
  r.state_time = 0xFFFFFFF0u;
  r.bytes_sent = 9;
  r.all_blocks_to_read = true;
  r.stored_without_transfer = true;
  r.priority = true;
  r.storage_file_id = "F-17";

  auto same_fields = [](const upload_file_record& a,
                        const upload_file_record& b) {
    EXPECT_EQ(a.path, b.path);
    EXPECT_EQ(a.path_key.str(), b.path_key.str());
    EXPECT_EQ(a.gcid.str(), b.gcid.str());
    EXPECT_EQ(a.version_key.str(), b.version_key.str());
    EXPECT_EQ(a.md5.str(), b.md5.str());
    ASSERT_EQ(a.blocks.size(), b.blocks.size());
    for (size_t i = 0; i < a.blocks.size(); ++i) {
      EXPECT_EQ(a.blocks[i].get_index(), b.blocks[i].get_index());
      EXPECT_EQ(a.blocks[i].get_progress(), b.blocks[i].get_progress());
      EXPECT_EQ(a.blocks[i].get_hash(), b.blocks[i].get_hash());
      EXPECT_EQ(a.blocks[i].get_md5(), b.blocks[i].get_md5());
      EXPECT_EQ(a.blocks[i].get_range().position,
                b.blocks[i].get_range().position);
      EXPECT_EQ(a.blocks[i].get_range().length,
                b.blocks[i].get_range().length);
    }
    EXPECT_EQ(a.size, b.size);
    EXPECT_EQ(a.bytes_done, b.bytes_done);
    EXPECT_EQ(static_cast<uint32_t>(a.state), static_cast<uint32_t>(b.state));
    EXPECT_EQ(a.failure_count, b.failure_count);
    EXPECT_EQ(a.failure_mark, b.failure_mark);
    EXPECT_EQ(a.read_errors, b.read_errors);
    EXPECT_EQ(a.state_time, b.state_time);
    EXPECT_EQ(a.stored_without_transfer, b.stored_without_transfer);
    EXPECT_EQ(a.priority, b.priority);
    EXPECT_EQ(a.storage_file_id.str(), b.storage_file_id.str());
  };

  file_task t(r);
  same_fields(r, t);
  EXPECT_EQ(t.bytes_sent, 0u) << "a task counts its own sends";
  EXPECT_FALSE(t.all_blocks_to_read);
  EXPECT_EQ(indexes(t.blocks_to_read), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(t.task_key(), r.path_key.str());

  // The task read one block; the record copied back lists the rest, and a
  // change of the copy leaves the task's fields alone.
  t.blocks_to_read.pop_front();
  t.storage_file_id = "F-18";
  upload_file_record back;
  back = static_cast<const upload_file_record&>(t);
  same_fields(t, back);
  EXPECT_EQ(indexes(back.blocks_to_read), (std::vector<int32_t>{1, 2}));
  back.blocks_to_read.pop_front();
  back.storage_file_id = "F-19";
  EXPECT_EQ(indexes(t.blocks_to_read), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(t.storage_file_id.str(), "F-18");
  // A task made from the copied-back record reads what it lists.
  file_task again(back);
  EXPECT_EQ(indexes(again.blocks_to_read), (std::vector<int32_t>{2}));

  // A file of one block (its list kept in the record itself) goes into its
  // task and back the same way.
  upload_file_record one = r;
  block_base only;
  only.set_index(0);
  only.set_hash(std::string(20, 'z'));
  one.blocks = std::vector<block_base>{only};
  only.set_range(byte_range(0, 5000));
  only.set_md5(std::string(16, 'Z'));
  one.blocks = std::vector<block_base>{only};
  file_task single(one);
  same_fields(one, single);
  ASSERT_EQ(indexes(single.blocks_to_read), (std::vector<int32_t>{0}));
  EXPECT_EQ(single.blocks_to_read.front().get_hash(), std::string(20, 'z'));
  EXPECT_EQ(single.blocks_to_read.front().get_md5(), std::string(16, 'Z'));
  EXPECT_EQ(single.blocks_to_read.front().get_range().length, 5000u);
  upload_file_record one_back;
  one_back = static_cast<const upload_file_record&>(single);
  same_fields(one, one_back);
}

}  // namespace

}  // namespace engine
