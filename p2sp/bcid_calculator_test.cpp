// The block id calculator over the real file-I/O service: data written
// through the service becomes readable, and the calculator finishes a block
// when the service announces its missing part. Each case runs twice: with
// blocks read and hashed on the frame thread, and on the module's block
// hasher. The service is reached through a gate that can hold the hasher's
// reads, so that a case can act while a read is out.
#include "p2sp/bcid_calculator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "p2sp/asyn_io_handler.h"
#include "p2sp/block_hasher.h"
#include "p2sp/hosted_data_test_util.h"
#include "platform/com/object.h"
#include "platform/text/utf.h"

namespace p2sp {

namespace {

using data_test::pattern;

constexpr uint32_t kCalcBlock = 4194304;

// The real service, the slots the cases use passed on; while the gate is
// shut, an immediate read from a thread other than the frame thread waits
// at it before it reaches the service (or, shut after the read, once it has
// read). The reads that passed the gate are listed by position.
class gated_service : public platform::com_object_root<IFileIoSystem> {
 public:
  explicit gated_service(IFileIoSystem* real) : real_(real) {}

  void set_frame_thread(std::thread::id id) {
    std::lock_guard<std::mutex> hold(lock_);
    frame_thread_ = id;
  }
  void shut(bool after_read = false) {
    std::lock_guard<std::mutex> hold(lock_);
    open_ = false;
    after_read_ = after_read;
  }
  void open() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      open_ = true;
    }
    changed_.notify_all();
  }
  // Reads waiting at the gate.
  size_t waiting() {
    std::lock_guard<std::mutex> hold(lock_);
    return waiting_;
  }
  std::vector<uint64_t> reads() {
    std::lock_guard<std::mutex> hold(lock_);
    return reads_;
  }

  HRESULT OpenFile(IFileIoSystemEvents* sink,
                   uint64_t size,
                   uint32_t path_length,
                   const char16_t* path,
                   uint32_t range_count,
                   const file_io_range* ranges,
                   uint8_t option,
                   uint32_t flag,
                   int32_t* handle) override {
    return real_->OpenFile(sink, size, path_length, path, range_count, ranges,
                           option, flag, handle);
  }
  HRESULT CloseFile(int32_t handle) override {
    return real_->CloseFile(handle);
  }
  HRESULT WriteFile(int32_t handle,
                    const void* data,
                    uint64_t position,
                    uint64_t length) override {
    return real_->WriteFile(handle, data, position, length);
  }
  HRESULT ReadAvailable(int32_t handle,
                        void* buffer,
                        uint64_t position,
                        uint64_t length,
                        uint32_t* count) override {
    std::unique_lock<std::mutex> hold(lock_);
    if (std::this_thread::get_id() == frame_thread_) {
      hold.unlock();
      return real_->ReadAvailable(handle, buffer, position, length, count);
    }
    HRESULT hr = S_OK;
    if (after_read_) {
      hold.unlock();
      hr = real_->ReadAvailable(handle, buffer, position, length, count);
      hold.lock();
    }
    ++waiting_;
    changed_.wait(hold, [this] { return open_; });
    --waiting_;
    reads_.push_back(position);
    if (after_read_)
      return hr;
    hold.unlock();
    return real_->ReadAvailable(handle, buffer, position, length, count);
  }

 private:
  platform::com_ptr<IFileIoSystem> real_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool open_ = true;
  bool after_read_ = false;
  std::thread::id frame_thread_;
  size_t waiting_ = 0;
  std::vector<uint64_t> reads_;
};

// The calculator's owner: records each run's code and clears the run.
class run_owner : public asyn_io_handler {
 public:
  explicit run_owner(bcid_calculator* calc) : calc_(calc) {}
  void on_operation_complete(asyn_io_operation* op) override {
    int32_t error = -1;
    uint32_t bytes = 0;
    op->get_result(&error, &bytes);
    codes.push_back(error);
    calc_->forget_operation();
  }
  std::vector<int32_t> codes;

 private:
  bcid_calculator* calc_;
};

class CalculatorTest : public data_test::hosted_data,
                       public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    hosted_data::SetUp();
    gate_ = platform::make_com_object<gated_service>(
        file_io_system::instance()->service());
    file_io_system::create(gate_.get());
    on_frame([&] {
      gate_->set_frame_thread(std::this_thread::get_id());
      if (GetParam())
        block_hasher::create_instance();
      calc_ = std::make_unique<bcid_calculator>();
      calc_->set_hash_off_frame(true);
      calc_->get_bcids().set_block_size(kCalcBlock);
      owner_ = std::make_unique<run_owner>(calc_.get());
      op_ = owner_->new_operation(0);
      transfer_ = new data_io_transfer(nullptr, nullptr, calc_.get());
      calc_->set_transfer(transfer_);
    });
    ASSERT_NE(op_, nullptr);
  }
  void TearDown() override {
    gate_->open();
    on_frame([&] {
      calc_.reset();
      transfer_->Release();
      owner_.reset();
      block_hasher::destroy_instance();
    });
    gate_ = nullptr;  // the service goes with the file-I/O holder, below
    hosted_data::TearDown();
  }
  // Opens the file with nothing valid yet.
  void open(const std::filesystem::path& p, uint64_t size, range_queue valid) {
    on_frame([&] {
      transfer_->open_at_path(size, platform::utf8_to_utf16(p.string()), valid);
    });
  }
  void write(const std::string& data, uint64_t at) {
    on_frame(
        [&] { transfer_->write(data.data(), byte_range(at, data.size())); });
  }
  bool start(uint64_t size) {
    bool started = false;
    on_frame([&] {
      started = calc_->start(size, op_);
      if (started)
        calc_->read_and_calculate();
    });
    return started;
  }
  // The file's bytes at `at` replaced on disk, behind the service.
  static void overwrite(const std::filesystem::path& p,
                        const std::string& data,
                        uint64_t at) {
    std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(at));
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
    ASSERT_TRUE(f.good());
  }
  std::vector<int32_t> codes() {
    std::vector<int32_t> c;
    on_frame([&] { c = owner_->codes; });
    return c;
  }
  std::string bcid_of(uint32_t block) {
    std::string id;
    on_frame([&] {
      if (const uint8_t* b = calc_->get_bcids().get_bcid(block))
        id.assign(reinterpret_cast<const char*>(b), kBcidSize);
    });
    return id;
  }

  platform::com_ptr<gated_service> gate_;
  std::unique_ptr<bcid_calculator> calc_;
  std::unique_ptr<run_owner> owner_;
  asyn_io_operation* op_ = nullptr;
  data_io_transfer* transfer_ = nullptr;
};

// A block readable only in part waits; a notice for another part of the file
// changes nothing; the notice that begins at the missing part finishes it,
// and the next queued block (the file's shorter last one) follows.
TEST_P(CalculatorTest, PartlyReadableBlockFinishesOnALaterNotice) {
  const uint64_t size = kCalcBlock + 1000;
  const std::string data = pattern(size, 1);
  open(zero_file("part.qd", size), size, range_queue());
  write(data.substr(0, 1 << 20), 0);
  ASSERT_TRUE(frame_eventually([&] {
    uint8_t b;
    return transfer_->read(&b, byte_range(0, 1), true, 0) == 1;
  }));
  block_signature_map signatures;
  on_frame([&] {
    calc_->set_signatures(&signatures);
    calc_->add_blocks({0, 1});
  });
  ASSERT_TRUE(start(size));
  on_frame([&] {
    calc_->on_ranges_ready(range_queue(byte_range(3 << 20, 10)));
    EXPECT_TRUE(calc_->is_running());
    EXPECT_EQ(calc_->pending_count(), 2u);
    EXPECT_FALSE(calc_->start(size, op_)) << "a run is going on";
  });
  write(data.substr(1 << 20), 1 << 20);
  ASSERT_TRUE(frame_eventually([&] { return owner_->codes.size() == 1; }));
  EXPECT_EQ(codes(), std::vector<int32_t>{0});
  EXPECT_EQ(bcid_of(0), compute_bcid(data.data(), kCalcBlock, nullptr));
  EXPECT_EQ(bcid_of(1), compute_bcid(data.data() + kCalcBlock, 1000, nullptr));
  on_frame([&] {
    EXPECT_EQ(calc_->pending_count(), 0u);
    EXPECT_FALSE(calc_->is_running());
    ASSERT_EQ(signatures.size(), 2u);
    // The stored form's second word: the nominal block size, also for the
    // short last block.
    const std::string& last = signatures.at(1);
    ASSERT_GE(last.size(), 8u);
    uint32_t block_size = 0;
    for (int i = 3; i >= 0; --i)
      block_size = block_size << 8 | static_cast<uint8_t>(last[4 + i]);
    EXPECT_EQ(block_size, kCalcBlock);
    block_signature want;
    compute_bcid(data.data() + kCalcBlock, 1000, &want);
    EXPECT_EQ(last, want.stored());
    calc_->set_signatures(nullptr);
  });
}

// Valid ranges the file cannot back: the read fails and the run ends with
// 1930; the block stays queued.
TEST_P(CalculatorTest, FailedRangeEndsTheRun) {
  open(zero_file("short.qd", 1000), kCalcBlock,
       range_queue(byte_range(0, kCalcBlock)));
  on_frame([&] { calc_->add_blocks({0}); });
  ASSERT_TRUE(start(kCalcBlock));
  ASSERT_TRUE(frame_eventually([&] { return owner_->codes.size() == 1; }));
  EXPECT_EQ(codes(), std::vector<int32_t>{bcid_calculator::kReadFailed});
  on_frame([&] { EXPECT_EQ(calc_->pending_count(), 1u); });
}

// Reset during a partly read block ends the run with 20070908; the next run
// reads that block again from its start into a fresh buffer.
TEST_P(CalculatorTest, ResetEndsTheRunAndTheBlockStartsAfresh) {
  const std::string data = pattern(kCalcBlock, 2);
  open(zero_file("reset.qd", kCalcBlock), kCalcBlock, range_queue());
  write(data.substr(0, 4096), 0);
  ASSERT_TRUE(frame_eventually([&] {
    uint8_t b;
    return transfer_->read(&b, byte_range(0, 1), true, 0) == 1;
  }));
  on_frame([&] { calc_->add_blocks({0}); });
  ASSERT_TRUE(start(kCalcBlock));
  on_frame([&] { calc_->reset(); });
  ASSERT_TRUE(frame_eventually([&] { return owner_->codes.size() == 1; }));
  EXPECT_EQ(codes(), std::vector<int32_t>{bcid_calculator::kReset});
  on_frame([&] { EXPECT_EQ(calc_->pending_count(), 0u); });

  write(data.substr(4096), 4096);
  on_frame([&] { calc_->add_blocks({0}); });
  ASSERT_TRUE(start(kCalcBlock));
  ASSERT_TRUE(frame_eventually([&] { return owner_->codes.size() == 2; }));
  EXPECT_EQ(codes(), (std::vector<int32_t>{bcid_calculator::kReset, 0}));
  EXPECT_EQ(bcid_of(0), compute_bcid(data.data(), kCalcBlock, nullptr));
}

// stop() ends a run with 1930 and forgets everything; a run ends once.
TEST_P(CalculatorTest, StopEndsOnce) {
  open(zero_file("stop.qd", kCalcBlock), kCalcBlock, range_queue());
  on_frame([&] { calc_->add_blocks({0, 1}); });
  ASSERT_TRUE(start(kCalcBlock * 2));
  on_frame([&] {
    calc_->stop();
    calc_->stop();
    EXPECT_EQ(calc_->pending_count(), 0u);
    EXPECT_TRUE(calc_->get_bcids().empty());
  });
  ASSERT_TRUE(frame_eventually([&] { return owner_->codes.size() == 1; }));
  on_frame([] {});
  EXPECT_EQ(codes(), std::vector<int32_t>{bcid_calculator::kReadFailed});
}

// Without a block size there is no buffer: the run ends with 1930 at once
// and its blocks stay queued.
TEST_P(CalculatorTest, NoBufferEndsTheRun) {
  open(zero_file("none.qd", 10), 10, range_queue(byte_range(0, 10)));
  on_frame([&] {
    calc_->get_bcids().set_block_size(0);
    calc_->add_blocks({0});
  });
  ASSERT_TRUE(start(10));
  ASSERT_TRUE(frame_eventually([&] { return owner_->codes.size() == 1; }));
  EXPECT_EQ(codes(), std::vector<int32_t>{bcid_calculator::kReadFailed});
  on_frame([&] { EXPECT_EQ(calc_->pending_count(), 1u); });
}

// Blocks with the hasher: notices and a second start change nothing until
// they are back; a stop meanwhile ends the run once with 1930, and their
// late results set nothing (the hasher's jobs free the buffers).
TEST_P(CalculatorTest, StopWhileABlockIsHashedDropsItsResult) {
  if (!GetParam())
    GTEST_SKIP() << "no hasher: the block is hashed inside start";
  const std::string data = pattern(kCalcBlock * 2, 3);
  open(zero_file("hashing.qd", kCalcBlock * 2), kCalcBlock * 2, range_queue());
  write(data, 0);
  ASSERT_TRUE(frame_eventually([&] {
    uint8_t b;
    return transfer_->read(&b, byte_range(kCalcBlock * 2 - 1, 1), true, 0) ==
           1;
  }));
  uint64_t delivered_before = 0;
  on_frame([&] {
    delivered_before = block_hasher::instance()->delivered();
    calc_->add_blocks({0, 1});
    ASSERT_TRUE(calc_->start(kCalcBlock * 2, op_));
    calc_->read_and_calculate();
    // Both blocks go to the hasher; they come back by frame messages, not
    // while this runs.
    EXPECT_TRUE(calc_->hashing());
    EXPECT_FALSE(calc_->start(kCalcBlock * 2, op_)) << "a run is going on";
    calc_->on_ranges_ready(range_queue(byte_range(0, kCalcBlock * 2)));
    calc_->on_ranges_failed(range_queue(byte_range(0, kCalcBlock)), 5);
    EXPECT_TRUE(calc_->hashing());
    EXPECT_EQ(calc_->pending_count(), 2u);
    EXPECT_TRUE(owner_->codes.empty());
    calc_->stop();
    EXPECT_FALSE(calc_->hashing());
  });
  ASSERT_TRUE(frame_eventually([&] {
    return block_hasher::instance()->delivered() == delivered_before + 2;
  }));
  EXPECT_EQ(codes(), std::vector<int32_t>{bcid_calculator::kReadFailed});
  EXPECT_EQ(bcid_of(0), "");
  on_frame([&] { EXPECT_EQ(calc_->pending_count(), 0u); });
}

// Blocks handed back by the hasher keep their order and their signatures:
// five blocks and a short last one, ids and signatures as computed here.
TEST_P(CalculatorTest, BlocksComeBackInOrderWithTheirSignatures) {
  const uint64_t size = kCalcBlock * 5 + 777;
  const std::string data = pattern(size, 4);
  open(zero_file("order.qd", size), size, range_queue());
  write(data, 0);
  ASSERT_TRUE(frame_eventually([&] {
    uint8_t b;
    return transfer_->read(&b, byte_range(size - 1, 1), true, 0) == 1;
  }));
  block_signature_map signatures;
  on_frame([&] {
    calc_->set_signatures(&signatures);
    calc_->add_blocks({0, 1, 2, 3, 4, 5});
  });
  ASSERT_TRUE(start(size));
  ASSERT_TRUE(frame_eventually([&] { return owner_->codes.size() == 1; }));
  EXPECT_EQ(codes(), std::vector<int32_t>{0});
  for (uint32_t b = 0; b < 6; ++b) {
    const size_t at = static_cast<size_t>(b) * kCalcBlock;
    const size_t length = std::min<size_t>(kCalcBlock, data.size() - at);
    block_signature want;
    EXPECT_EQ(bcid_of(b), compute_bcid(data.data() + at, length, &want))
        << "block " << b;
    on_frame([&] {
      ASSERT_EQ(signatures.count(b), 1u);
      // Block id, segments and sums alike: the stored form, byte for byte.
      EXPECT_EQ(signatures.at(b), want.stored());
    });
  }
  on_frame([&] { calc_->set_signatures(nullptr); });
}

// The id is of what the file holds when the block is read, not of the
// bytes that passed through the service: a block changed on disk after it
// was written is named as changed, and, with the hasher, also when it
// changes while the block's read waits to start.
TEST_P(CalculatorTest, TheIdIsOfWhatTheFileHoldsWhenTheBlockIsRead) {
  const std::string passed = pattern(kCalcBlock, 5);
  const std::string on_disk = pattern(kCalcBlock, 6);
  const std::string later = pattern(kCalcBlock, 7);
  const auto path = zero_file("changed.qd", kCalcBlock);
  open(path, kCalcBlock, range_queue());
  write(passed, 0);
  ASSERT_TRUE(frame_eventually([&] {
    uint8_t b;
    return transfer_->read(&b, byte_range(kCalcBlock - 1, 1), true, 0) == 1;
  }));
  overwrite(path, on_disk, 0);
  if (GetParam())
    gate_->shut();
  on_frame([&] { calc_->add_blocks({0}); });
  ASSERT_TRUE(start(kCalcBlock));
  if (GetParam()) {
    ASSERT_TRUE(test_kit::eventually([&] { return gate_->waiting() == 1; }));
    overwrite(path, later, 0);
    gate_->open();
  }
  ASSERT_TRUE(frame_eventually([&] { return owner_->codes.size() == 1; }));
  EXPECT_EQ(codes(), std::vector<int32_t>{0});
  EXPECT_EQ(bcid_of(0), compute_bcid(GetParam() ? later.data() : on_disk.data(),
                                     kCalcBlock, nullptr));
}

// A failed read of a later block ends the run with 1930 once the blocks
// before it are handed on: their ids stay, the failed block and those after
// it stay queued.
TEST_P(CalculatorTest, AFailedReadKeepsTheBlocksBeforeIt) {
  const uint64_t size = kCalcBlock * 3;
  const std::string data = pattern(kCalcBlock + kCalcBlock / 2, 8);
  // The service takes all three blocks as valid; the file holds one and a
  // half.
  const auto path = zero_file("torn.qd", data.size());
  overwrite(path, data, 0);
  open(path, size, range_queue(byte_range(0, size)));
  on_frame([&] { calc_->add_blocks({0, 1, 2}); });
  ASSERT_TRUE(start(size));
  ASSERT_TRUE(frame_eventually([&] { return owner_->codes.size() == 1; }));
  EXPECT_EQ(codes(), std::vector<int32_t>{bcid_calculator::kReadFailed});
  EXPECT_EQ(bcid_of(0), compute_bcid(data.data(), kCalcBlock, nullptr));
  EXPECT_EQ(bcid_of(1), "");
  on_frame([&] {
    EXPECT_EQ(calc_->pending_count(), 2u);
    EXPECT_FALSE(calc_->hashing());
  });
}

// With the hasher: a read that found nothing and is on its way back when
// the block's data arrives is read again on the notice that came meanwhile,
// rather than waiting for one that will not come.
TEST_P(CalculatorTest, ANoticeWhileTheReadIsOutIsKept) {
  if (!GetParam())
    GTEST_SKIP() << "no hasher: the read is done inside start";
  const std::string data = pattern(kCalcBlock, 9);
  open(zero_file("late.qd", kCalcBlock), kCalcBlock, range_queue());
  gate_->shut(true);
  on_frame([&] { calc_->add_blocks({0}); });
  ASSERT_TRUE(start(kCalcBlock));
  // The read found nothing and waits to go back.
  ASSERT_TRUE(test_kit::eventually([&] { return gate_->waiting() == 1; }));
  write(data, 0);
  // Readable on the frame thread: the service's ready notice, posted
  // before, has reached the calculator while the job is out.
  ASSERT_TRUE(frame_eventually([&] {
    uint8_t b;
    return transfer_->read(&b, byte_range(kCalcBlock - 1, 1), true, 0) == 1;
  }));
  on_frame([&] { EXPECT_TRUE(owner_->codes.empty()); });
  gate_->open();
  ASSERT_TRUE(frame_eventually([&] { return owner_->codes.size() == 1; }));
  EXPECT_EQ(codes(), std::vector<int32_t>{0});
  EXPECT_EQ(bcid_of(0), compute_bcid(data.data(), kCalcBlock, nullptr));
}

// A download cancelled while its blocks' reads are out: the run ends once
// with 1930 at the stop; the file and the calculator can go at once; a
// block whose read had not started is never read, the reads under way end
// on a closed file, and every job comes back with nothing set.
TEST_P(CalculatorTest, CancelledWhileReadsAreOut) {
  if (!GetParam())
    GTEST_SKIP() << "no hasher: the reads are done inside start";
  static_assert(bcid_calculator::kInFlight > block_hasher::kThreads,
                "a block waits behind the workers' reads");
  const uint64_t size = kCalcBlock * 3;
  open(zero_file("cancel.qd", size), size, range_queue(byte_range(0, size)));
  gate_->shut();
  uint64_t delivered_before = 0;
  on_frame([&] {
    delivered_before = block_hasher::instance()->delivered();
    calc_->add_blocks({0, 1, 2});
  });
  ASSERT_TRUE(start(size));
  ASSERT_TRUE(test_kit::eventually(
      [&] { return gate_->waiting() == block_hasher::kThreads; }));
  on_frame([&] {
    EXPECT_TRUE(calc_->hashing());
    calc_->stop();
    EXPECT_FALSE(calc_->hashing());
    transfer_->close_handle();
  });
  ASSERT_TRUE(frame_eventually([&] { return owner_->codes.size() == 1; }));
  on_frame([&] { calc_.reset(); });
  gate_->open();
  ASSERT_TRUE(frame_eventually([&] {
    return block_hasher::instance()->delivered() == delivered_before + 3;
  }));
  std::vector<uint64_t> reads = gate_->reads();
  std::sort(reads.begin(), reads.end());
  EXPECT_EQ(reads, (std::vector<uint64_t>{0, kCalcBlock}))
      << "the third block's read started after the stop";
  EXPECT_EQ(codes(), std::vector<int32_t>{bcid_calculator::kReadFailed});
}

INSTANTIATE_TEST_SUITE_P(Hashing,
                         CalculatorTest,
                         ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? std::string("OffFrame")
                                          : std::string("OnFrame");
                         });

TEST(BcidCalculator, SyncBlocksKeepsDropsAndQueues) {
  bcid_calculator calc;
  calc.get_bcids().set_block_size(kCalcBlock);
  const std::string a(20, 'a'), b(20, 'b');
  calc.get_bcids().set_bcid(1, reinterpret_cast<const uint8_t*>(a.data()));
  calc.get_bcids().set_bcid(5, reinterpret_cast<const uint8_t*>(b.data()));
  calc.sync_blocks({0, 1, 2});
  ASSERT_EQ(calc.get_bcids().size(), 1u);
  EXPECT_NE(calc.get_bcids().get_bcid(1), nullptr);
  EXPECT_EQ(calc.pending_count(), 2u);
  // Nothing to do without a transfer or a queue.
  EXPECT_FALSE(calc.start(kCalcBlock, nullptr));
}

}  // namespace

}  // namespace p2sp
