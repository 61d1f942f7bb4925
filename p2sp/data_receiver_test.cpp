/*
 * Runs both receivers against a real data_io_transfer whose service is a logging fake, so the
 * bytes written can be compared exactly. The fixture sets up the service, the transfer, the file
 * information and an owner that records its calls. Tests offer ranges with matching data, then
 * check the count returned, the ranges left over, the ranges marked received and the writes. Death
 * tests cover the failing checks, and the last test covers the per-source totals.
 */
#include "p2sp/data_receiver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "p2sp/data_io_transfer.h"
#include "p2sp/fake_file_io_test_util.h"
#include "p2sp/file_io_system.h"
#include "p2sp/task_file_info.h"

namespace p2sp {

namespace {

// Pairs are position and length, not start and end: {50, 100} means [50,150).
range_queue q(std::initializer_list<byte_range> ranges) {
  range_queue out;
  for (const byte_range& r : ranges)
    out.add_range(r);
  return out;
}

// Each byte is the low eight bits of its file position, so 8900 gives 196. Data copied to a wrong
// offset shows up unless the shift is a multiple of 256.
std::string bytes_at(uint64_t base, uint64_t length) {
  std::string s(static_cast<size_t>(length), '\0');
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<char>((base + i) & 0xFF);
  return s;
}

// The owner of the block receivers: records what they hand over and
// destroys them when asked.
class owner : public receiver_owner {
 public:
  void on_block_complete(const uint8_t* data,
                         const byte_range& range,
                         const std::string& source) override {
    blocks.push_back(source + " " + range_queue(range).to_short_string());
    // Copies the block, because the receiver's buffer is freed once remove_receiver deletes it.
    block_bytes.assign(reinterpret_cast<const char*>(data),
                       static_cast<size_t>(range.length));
  }
  void remove_receiver(data_receiver* r) override {
    ++removed;
    delete r;
  }
  void credit_source(const std::string& source,
                     const range_queue& ranges) override {
    credits.push_back(source + " " + ranges.to_short_string());
  }
  data_io_transfer* transfer() override { return transfer_; }

  data_io_transfer* transfer_ = nullptr;
  std::vector<std::string> blocks, credits;
  std::string block_bytes;
  int removed = 0;
};

class ReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_ = platform::make_com_object<fake::logging_service>();
    // Must come before the transfer is made, whose constructor fetches the file_io_system
    // instance.
    file_io_system::create(service_.get());
    transfer_ = new data_io_transfer(nullptr, nullptr, nullptr);
    transfer_->create(1 << 20);
    owner_.transfer_ = transfer_;
  }
  void TearDown() override {
    // Releasing first lets the transfer close its file while the file_io_system still exists.
    transfer_->Release();
    file_io_system::destroy();
  }
  range_queue received() {
    range_queue r;
    info_.get_ranges(&r);
    return r;
  }

  platform::com_ptr<fake::logging_service> service_;
  data_io_transfer* transfer_ = nullptr;
  // Declared ahead of info_, which holds its address, so that it is constructed earlier and
  // destroyed later.
  mutex lock_;
  task_file_info info_{&lock_};
  owner owner_;
};

// The direct writer's example: excluded [0,100), offered [50,150) while
// [120,130) was received already.
TEST_F(ReceiverTest, MixedWritesWhatNobodyHasOutsideItsExcludedSet) {
  mixed_data_receiver m(transfer_, &info_);
  m.add_excluded(byte_range(0, 100));
  info_.add_range(byte_range(120, 10));
  range_queue ranges = q({{50, 100}}), written;
  const std::string data = bytes_at(50, 100);
  // Of the 100 bytes offered, [50,100) is excluded and stays in ranges. Of the remaining 50, the
  // 10 at [120,130) are already received, which leaves 40 to write, in two pieces around that gap.
  EXPECT_EQ(m.receive(ranges, 50, reinterpret_cast<const uint8_t*>(data.data()),
                      100, "src", written),
            40u);
  EXPECT_EQ(written, q({{100, 20}, {130, 20}}));
  EXPECT_EQ(ranges, q({{50, 50}}));
  EXPECT_EQ(received(), q({{100, 50}}));
  EXPECT_EQ(service_->bytes,
            (std::vector<std::string>{bytes_at(100, 20), bytes_at(130, 20)}));

  // Offered again: nothing is new, nothing is written, nothing is left.
  ranges = q({{100, 50}});
  // The same data and base serve again, and written still holds the earlier result, so this also
  // checks that receive clears it.
  EXPECT_EQ(m.receive(ranges, 50, reinterpret_cast<const uint8_t*>(data.data()),
                      100, "src", written),
            0u);
  EXPECT_TRUE(ranges.empty());
  EXPECT_TRUE(written.empty());
  EXPECT_EQ(service_->bytes.size(), 2u);
}

TEST_F(ReceiverTest, MixedExcludedSetAndList) {
  mixed_data_receiver m(transfer_, &info_);
  m.add_excluded(byte_range(10, 5));
  m.add_excluded(byte_range(0, 10));
  m.add_excluded(byte_range(10, 5));
  EXPECT_EQ(m.get_excluded_set(), q({{0, 15}}));
  ASSERT_EQ(m.get_excluded_list().size(), 3u);
  // Erases the first of the two equal entries, so [0,10) moves to the front of the list and the
  // later [10,15) stays, although the set no longer covers it.
  m.remove_excluded(byte_range(10, 5));
  EXPECT_EQ(m.get_excluded_list().size(), 2u);
  EXPECT_EQ(m.get_excluded_list()[0], byte_range(0, 10));
  EXPECT_EQ(m.get_excluded_set(), q({{0, 10}}));
  m.clear_excluded();
  EXPECT_TRUE(m.get_excluded_list().empty());
  EXPECT_FALSE(m.flush());
}

// A block receiver takes only its block, from one source, and hands the
// block over whole when its last byte arrives; the file's short last block
// completes at its own length.
TEST_F(ReceiverTest, SimpleCollectsOneBlockFromOneSource) {
  // Allocated with new because the owner deletes it when the block completes.
  auto* s = new simple_data_receiver(&owner_, &info_, 1000);
  s->set_block(byte_range(9000, 600));  // the last block, shorter
  const std::string data = bytes_at(8900, 400);
  const auto* d = reinterpret_cast<const uint8_t*>(data.data());
  range_queue ranges = q({{8900, 400}}), unused;
  // The offer [8900,9300) meets the block [9000,9600) in [9000,9300), hence 300 bytes, with the
  // first 100 left over.
  EXPECT_EQ(s->receive(ranges, 8900, d, 400, "A", unused), 300u);
  EXPECT_EQ(ranges, q({{8900, 100}})) << "the part outside the block stays";
  EXPECT_EQ(s->source(), "A");

  const std::string rest = bytes_at(9300, 300);
  ranges = q({{9300, 300}});
  EXPECT_EQ(
      s->receive(ranges, 9300, reinterpret_cast<const uint8_t*>(rest.data()),
                 300, "B", unused),
      0u)
      << "another source's data";
  EXPECT_EQ(ranges, q({{9300, 300}}));
  EXPECT_TRUE(owner_.blocks.empty());

  // Source A brings the missing 300 bytes, so the total reaches 600 and the block is handed over
  // inside this call. The pointer must not be used afterwards.
  EXPECT_EQ(
      s->receive(ranges, 9300, reinterpret_cast<const uint8_t*>(rest.data()),
                 300, "A", unused),
      300u);
  // s is gone: its owner destroyed it.
  EXPECT_EQ(owner_.removed, 1);
  EXPECT_EQ(owner_.blocks, std::vector<std::string>{"A [9000,600]"});
  EXPECT_EQ(owner_.block_bytes, bytes_at(9000, 600));
  EXPECT_EQ(received(), q({{9000, 600}}));
  EXPECT_TRUE(service_->bytes.empty()) << "a block receiver writes nothing";
}

// Flushing puts the part collected in place: received, credited, written.
TEST_F(ReceiverTest, SimpleFlushWritesWhatItHas) {
  auto* s = new simple_data_receiver(&owner_, &info_, 1000);
  s->set_block(byte_range(0, 1000));
  const std::string data = bytes_at(100, 50);
  range_queue ranges = q({{100, 50}}), unused;
  s->receive(ranges, 100, reinterpret_cast<const uint8_t*>(data.data()), 50,
             "A", unused);
  // Just 50 of 1000 bytes have arrived, so the block is not complete and on_block_complete is not
  // involved. The write takes the bytes from buffer offset 100.
  EXPECT_TRUE(s->flush());
  EXPECT_EQ(owner_.removed, 1);
  EXPECT_EQ(owner_.credits, std::vector<std::string>{"A [100,50]"});
  EXPECT_EQ(received(), q({{100, 50}}));
  EXPECT_EQ(service_->bytes, std::vector<std::string>{data});
}

TEST(ReceiverDeathTest, BrokenInvariantsStop) {
  // Null pointers suffice because the checks stop before either is used. EXPECT_DEATH runs its
  // statement in a child process, so the object here stays unchanged between the cases.
  simple_data_receiver s(nullptr, nullptr, 100);
  EXPECT_DEATH(s.set_block(byte_range(0, 200)),
               "block_size == _block_size not true, detail: vexal_assert "
               "file: simple_data_receiver line: 120");
  EXPECT_DEATH(s.add_excluded(byte_range(0, 1)),
               "false not true, detail: vexal_assert file: data_receiver "
               "line: 18");
  EXPECT_DEATH(s.get_excluded_list(), "data_receiver line: 39");
}

TEST(HubStatistic, SumsPerSource) {
  hub_statistic h;
  EXPECT_EQ(h.add("a", 10), 10u);
  EXPECT_EQ(h.add("a", 5), 15u);
  EXPECT_EQ(h.add("b", 7), 7u);
  h.counters[3] = 9;
  // Drops the per-source totals as well as the counters, so the lookup of "a" finds no entry and
  // gives 0.
  h.reset();
  EXPECT_EQ(h.total("a"), 0u);
  EXPECT_EQ(h.counters[3], 0u);
}

}  // namespace

}  // namespace p2sp
