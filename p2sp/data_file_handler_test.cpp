// The data file block handler on a frame and a file-I/O service held in
// memory: the test delivers the service's notices and pumps the frame, so
// every step happens at a point it chooses.
#include "p2sp/data_file_handler.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/crypto/checksum.h"
#include "p2sp/asyn_message_handler.h"
#include "p2sp/cfgfile_manager.h"
#include "p2sp/fake_file_io_test_util.h"
#include "p2sp/fake_frame_test_util.h"
#include "p2sp/file_io_system.h"
#include "p2sp/read_buffer.h"
#include "p2sp/task_file_info.h"
#include "platform/error/win32_error.h"
#include "platform/fs/fault_file_system.h"
#include "platform/fs/test_folder_test_util.h"
#include "platform/text/utf.h"

namespace p2sp {

namespace {

constexpr uint32_t B = 4194304;

std::string md5(const std::string& d) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(d.data(), d.size(), out, &n, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<char*>(out), n);
}
std::string le32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i)
    s.push_back(static_cast<char>(v >> (8 * i)));
  return s;
}
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
range_queue q(std::initializer_list<byte_range> ranges) {
  range_queue out;
  for (const byte_range& r : ranges)
    out.add_range(r);
  return out;
}

// The task controller's message handler: each message as text ("103 2
// 10004", "104 0+ 1-[a,b]"); it owns the check-result lists.
class controller : public asyn_message_handler {
 public:
  ~controller() override { unregister(); }
  void on_message(uint32_t id, uintptr_t first, uintptr_t second) override {
    if (id == kCheckResultsMessage) {
      std::unique_ptr<block_check_results> list(
          reinterpret_cast<block_check_results*>(first));
      std::string text = "104";
      for (const block_check_result& r : *list) {
        text += " " + std::to_string(r.block) + (r.passed ? "+" : "-");
        for (const std::string& s : r.sources)
          text += (&s == &r.sources.front() ? "[" : ",") + s;
        if (!r.sources.empty())
          text += "]";
      }
      log.push_back(text);
      return;
    }
    log.push_back(std::to_string(id) + " " +
                  std::to_string(static_cast<int32_t>(first)) + " " +
                  std::to_string(second));
  }
  void on_discard(uint32_t id, uintptr_t first, uintptr_t) override {
    if (id == kCheckResultsMessage)
      delete reinterpret_cast<block_check_results*>(first);
  }
  std::vector<std::string> take() {
    std::vector<std::string> out;
    out.swap(log);
    return out;
  }
  std::vector<std::string> log;
};

std::string block_id(const std::string& data) {
  return compute_bcid(data.data(), data.size(), nullptr);
}

class HandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_ = platform::make_com_object<fake::logging_service>();
    service_->backed = true;
    file_io_system::create(service_.get());
    buffer_ = new read_buffer;
    task_ = std::make_unique<controller>();
    dir_ = fresh_test_folder();
    info_.set_directory(platform::utf8_to_utf16(dir_.string() + "/"));
    info_.set_file_name(u"movie.bin");
  }
  void TearDown() override {
    handler_.reset();
    buffer_->Release();
    task_.reset();
    file_io_system::destroy();
  }

  // A new download of `size` bytes (0: unknown); the record's size is the
  // data file manager's to keep.
  void make(uint64_t size) {
    info_.set_file_size(size);
    record_.file_size = size;
    handler_ = std::make_unique<data_file_handler>(task_.get(), &info_, record_,
                                                   buffer_);
  }
  // The data file is in place, with its ".cfg", as after its creation.
  void in_place() {
    info_.file_exists = 1;
    cfg_ = std::make_unique<cfgfile_manager>(
        platform::utf8_to_utf16((dir_ / "movie.bin.cfg").string()));
    handler_->bind(platform::utf8_to_utf16((dir_ / "movie.bin.qd").string()),
                   cfg_.get(), true);
  }
  void write(const std::string& data, uint64_t at, const std::string& source) {
    handler_->write(byte_range(at, data.size()),
                    reinterpret_cast<const uint8_t*>(data.data()),
                    static_cast<uint32_t>(data.size()), source);
  }
  // The service tells that these ranges are written and readable.
  void written(const range_queue& ranges) {
    std::vector<file_io_range> rs;
    for (const byte_range& r : ranges.ranges())
      rs.push_back({r.position, r.length});
    const file_io_event_entry e{7, static_cast<uint32_t>(rs.size()), rs.data()};
    service_->sink->OnRangesWritten(1, &e);
    service_->sink->OnRangesReady(1, &e);
  }
  void pump() {
    while (frame_.pump() + frame_.messages.size() > 0)
      frame_.deliver_messages();
  }
  void require_reference(const std::vector<std::string>& ids) {
    std::vector<bcid_entry> list(ids.size());
    for (size_t i = 0; i < ids.size(); ++i)
      std::memcpy(list[i].bcid, ids[i].data(), kBcidSize);
    record_.reference.set_required(true);
    record_.reference.fill(100, list.data(), static_cast<uint32_t>(list.size()),
                           B);
  }
  std::filesystem::path sig(uint32_t block) const {
    return dir_ / "movie.bin.sig" / std::to_string(block);
  }

  fake::frame frame_;  // first: the frame everything below is made on
  platform::com_ptr<fake::logging_service> service_;
  mutex lock_;
  task_file_info info_{&lock_};
  cfgdata_info record_;
  read_buffer* buffer_ = nullptr;
  std::unique_ptr<controller> task_;
  std::unique_ptr<cfgfile_manager> cfg_;
  std::unique_ptr<data_file_handler> handler_;
  std::filesystem::path dir_;
};

// Counting: a range across three blocks completes the middle one at once
// and the outer ones when their counts reach their lengths; the file's last
// block is as long as what is left of the file; counting bytes again reports
// a block again.
TEST_F(HandlerTest, BlockFillAcrossBlocks) {
  make(3ull * B + 1000);
  std::vector<uint32_t> done;
  handler_->count_ranges(q({{B - 10, B + 30}}), B, 3ull * B + 1000, done);
  EXPECT_EQ(done, std::vector<uint32_t>{1});
  ASSERT_EQ(handler_->block_fill().size(), 3u);
  EXPECT_EQ(handler_->block_fill()[0].present, 10u);
  EXPECT_EQ(handler_->block_fill()[2].present, 20u);
  done.clear();
  handler_->count_ranges(q({{0, B - 10}, {2ull * B + 20, B - 20}}), B,
                         3ull * B + 1000, done);
  EXPECT_EQ(done, (std::vector<uint32_t>{0, 2}));
  done.clear();
  handler_->count_ranges(q({{3ull * B, 1000}}), B, 3ull * B + 1000, done);
  EXPECT_EQ(done, std::vector<uint32_t>{3});
  EXPECT_EQ(handler_->block_fill()[3].length, 1000u);
  done.clear();
  handler_->count_ranges(q({{3ull * B, 1000}}), B, 3ull * B + 1000, done);
  EXPECT_EQ(done, std::vector<uint32_t>{3}) << "counted twice, reported twice";

  handler_->uncount_ranges(q({{B - 5, 10}}));
  EXPECT_EQ(handler_->block_fill()[0].present, B - 5);
  EXPECT_EQ(handler_->block_fill()[1].present, B - 5);
}

// Block 0 takes the file's length only once the size is known.
TEST_F(HandlerTest, BlockZeroIsCutOnlyToAKnownSize) {
  make(0);
  std::vector<uint32_t> done;
  handler_->count_ranges(q({{0, 100}}), B, 0, done);
  handler_->uncount_ranges(q({{0, 50}}));
  EXPECT_EQ(handler_->block_fill()[0].length, B);
  done.clear();
  handler_->count_ranges(q({{0, 60}}), B, 0, done);
  EXPECT_TRUE(done.empty()) << "an unknown size completes nothing";
  info_.set_file_size(500);
  handler_->uncount_ranges(q({{0, 10}}));
  EXPECT_EQ(handler_->block_fill()[0].length, 500u);
}

// The road of data through the direct writer: written through, counted, a
// whole block's id computed from the file and checked against the
// reference; ".cfg" saved by the controller's timer once bytes are written
// and ".sig" files written with it (never a ".sig" the ".cfg" does not
// back); the download complete, its ".cfg" saved at once, when every byte
// is written and every block verified.
TEST_F(HandlerTest, DirectWriterBlocksAreCheckedAndSigned) {
  const uint64_t size = B + 1000;
  std::string data(size, 'x');
  data.replace(B, 1000, std::string(1000, 'c'));
  make(size);
  in_place();
  require_reference({block_id(data.substr(0, B)), block_id(data.substr(B))});
  write(data.substr(0, B / 2), 0, "mirror");
  write(data.substr(B / 2), B / 2, "mirror");
  EXPECT_EQ(service_->bytes.size(), 2u) << "written straight through";
  pump();
  EXPECT_EQ(task_->take(), std::vector<std::string>{"104 0+ 1+"});
  EXPECT_EQ(handler_->verified_blocks(), (std::set<uint32_t>{0, 1}));
  range_queue verified;
  handler_->get_verified_ranges(verified);
  EXPECT_EQ(verified, q({{0, size}}));
  EXPECT_FALSE(std::filesystem::exists(sig(0))) << "its bytes not written yet";
  EXPECT_FALSE(std::filesystem::exists(sig(1)));
  EXPECT_EQ(record_.signatures.size(), 2u);

  // Block 0 written: the ".cfg" waits for the timer's save, and its ".sig"
  // for the ".cfg" that holds its bytes.
  written(q({{0, B}}));
  pump();
  EXPECT_TRUE(handler_->cfg_changed());
  EXPECT_FALSE(std::filesystem::exists(sig(0))) << "the .cfg does not back it";
  cfgdata_info loaded;
  EXPECT_EQ(cfg_->load(loaded), kCfgDamaged) << "no .cfg saved yet";
  handler_->save_cfg_if_changed(false);
  EXPECT_FALSE(handler_->cfg_changed());
  EXPECT_TRUE(std::filesystem::exists(sig(0)));
  EXPECT_FALSE(std::filesystem::exists(sig(1)));
  cfgdata_info saved;
  ASSERT_EQ(cfg_->load(saved), 0);
  EXPECT_EQ(saved.written_ranges.all_ranges, q({{0, B}}));

  written(q({{B, 1000}}));
  pump();
  EXPECT_EQ(task_->take(), std::vector<std::string>{"106 0 0"});
  // The short last block's ".sig": one sub-block, one weak checksum.
  const std::string tail(1000, 'c');
  const std::string expected = le32(68) + le32(B) + le32(20) + block_id(tail) +
                               le32(1) + le32(16) + md5(tail) + le32(0) +
                               le32(1000) + le32(1) +
                               le32(rolling_checksum(tail.data(), tail.size()));
  EXPECT_EQ(read_file(sig(1)), expected);
  EXPECT_TRUE(record_.signatures.empty());
  ASSERT_EQ(cfg_->load(loaded), 0);
  EXPECT_EQ(loaded.written_ranges.all_ranges, q({{0, size}}));
  EXPECT_EQ(record_.written_ranges.ranges_for("mirror"), q({{0, size}}));
  uint8_t gcid[20];
  handler_->compute_gcid(gcid);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(gcid), 20),
            content_id_of_blocks(block_id(data.substr(0, B)) +
                                 block_id(data.substr(B))));
}

// The last bytes of a block arriving while the calculator's run is ending
// (its last block done, its completion not yet handled): the block is queued
// after the run and gets a run of its own before the file is told complete,
// so the content id is made of every block's id.
TEST_F(HandlerTest, ABlockCompletedAsTheRunEndsIsCheckedBeforeCompletion) {
  std::string data(B, 'a');
  data += std::string(B, 'b');
  make(2ull * B);
  in_place();
  write(data.substr(0, B), 0, "origin");
  ASSERT_TRUE(record_._bcid_calculator.is_running());
  // Block 0's id is computed at once; the run's completion waits for the
  // frame. Block 1 completes in the meantime.
  write(data.substr(B), B, "mirror");
  EXPECT_EQ(record_._bcid_calculator.pending_count(), 1u);
  written(q({{0, 2ull * B}}));
  pump();
  const std::vector<std::string> notices = task_->take();
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(notices.back(), "106 0 0");
  EXPECT_EQ(std::count(notices.begin(), notices.end(), "106 0 0"), 1);
  EXPECT_EQ(record_._bcid_calculator.pending_count(), 0u);
  EXPECT_FALSE(record_._bcid_calculator.is_running());
  uint8_t gcid[20];
  handler_->compute_gcid(gcid);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(gcid), 20),
            content_id_of_blocks(block_id(data.substr(0, B)) +
                                 block_id(data.substr(B))));
}

// A full disk while writing a ".sig" file: 103 (1, 112); that block is not
// verified and the matching blocks after it are neither accepted nor
// reported.
TEST_F(HandlerTest, FullDiskOnASignature) {
  platform::fault_file_system fs;
  platform::set_file_system_for_testing(&fs);
  const std::string data(2ull * B, 'y');
  make(2ull * B);
  in_place();
  require_reference({block_id(data.substr(0, B)), block_id(data.substr(B))});
  fs.fail_create(sig(0).string(), platform::kErrorDiskFull);
  write(data, 0, "s");
  written(q({{0, 2ull * B}}));
  handler_->save_cfg_if_changed(false);  // the timer's save: bytes backed
  pump();
  platform::set_file_system_for_testing(nullptr);
  EXPECT_EQ(task_->take(), (std::vector<std::string>{"103 1 112", "104 0+"}));
  EXPECT_TRUE(handler_->verified_blocks().empty());
  EXPECT_NE(record_.accepted_bcids.get_bcid(0), nullptr);
  EXPECT_EQ(record_.accepted_bcids.get_bcid(1), nullptr);
  EXPECT_EQ(record_.signatures.count(0), 1u) << "kept for a later try";
  EXPECT_FALSE(std::filesystem::exists(sig(1)));
}

// The direct writer's example through the handler: excluded [0,100),
// offered [50,150) while [120,130) was received: [100,120) and [130,150)
// are written, and a block receiver takes [50,100) of block 0.
TEST_F(HandlerTest, MixedReceiverExample) {
  make(B);
  in_place();
  handler_->default_receiver()->add_excluded(byte_range(0, 100));
  info_.add_range(byte_range(120, 10));
  const size_t writes = service_->log.size();
  write(std::string(100, 'm'), 50, "s");
  EXPECT_EQ(std::vector<std::string>(service_->log.begin() + writes,
                                     service_->log.end()),
            (std::vector<std::string>{"write 100+20", "write 130+20"}));
  std::vector<data_receiver*> blocks;
  handler_->receivers(true, blocks);
  ASSERT_EQ(blocks.size(), 1u);
  auto* b = static_cast<simple_data_receiver*>(blocks[0]);
  EXPECT_EQ(b->block(), byte_range(0, B));
  EXPECT_EQ(b->received(), q({{50, 50}}));
  EXPECT_EQ(handler_->accepted_by_source().find("s")->to_short_string(),
            "[100,20],[130,20]");
}

// Blocks handed over whole by a block receiver: named by the block id rule
// and checked before anything is written; a failure takes the range out of
// the received ranges; the origin delivering a block again tells whether it
// was the same.
TEST_F(HandlerTest, BlockReceiverBlocksAreCheckedBeforeWriting) {
  const std::string good(1000, 'g');
  make(1000);
  in_place();
  handler_->set_origin_name("origin");
  require_reference({block_id(std::string(1000, 'r'))});
  handler_->default_receiver()->add_excluded(byte_range(0, 1000));
  const size_t before = service_->bytes.size();
  write(good, 0, "origin");
  EXPECT_EQ(service_->bytes.size(), before) << "a failed block is not written";
  range_queue received;
  info_.get_ranges(&received);
  EXPECT_TRUE(received.empty());
  write(good, 0, "origin");                    // the same again
  write(std::string(1000, 'h'), 0, "origin");  // different
  write(good, 0, "other");  // not the origin: no stability notice
  pump();
  EXPECT_EQ(task_->take(), (std::vector<std::string>{
                               "104 0-[origin]", "112 2 0", "104 0-[origin]",
                               "112 -1 0", "104 0-[origin]", "104 0-[other]"}));

  write(std::string(1000, 'r'), 0, "other");
  pump();
  EXPECT_EQ(task_->take(), std::vector<std::string>{"104 0+"});
  EXPECT_EQ(service_->bytes.back(), std::string(1000, 'r'));
  EXPECT_EQ(handler_->verified_blocks(), std::set<uint32_t>{0});
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(
                            record_.accepted_bcids.get_bcid(0)),
                        20),
            block_id(std::string(1000, 'r')));
}

// A block under correction: each source's data for it is held by a
// receiver of its own and nothing is written directly. The receivers are
// listed by the block they collect; committing writes what the fullest one
// holds (the earlier on a tie); dropping them lets the direct writer write
// the block again; keeping one source drops the others' receivers.
TEST_F(HandlerTest, ReceiversOfABlockUnderCorrection) {
  const byte_range block(0, 1000);
  struct row {
    const char* what;
    std::vector<std::pair<uint64_t, std::string>> writes;  // 300 bytes each
    const char* committed;  // the source whose data is written; "" none
  };
  const row rows[] = {
      {"the fullest wins", {{0, "a"}, {0, "b"}, {300, "b"}}, "b"},
      {"the earlier on a tie", {{0, "a"}, {600, "b"}}, "a"},
      {"nothing held", {}, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    make(1000);
    in_place();
    handler_->add_pending_block(block);
    handler_->add_pending_block(block);
    EXPECT_EQ(handler_->default_receiver()->get_excluded_list().size(), 1u);
    const size_t before = service_->bytes.size();
    for (const auto& [at, source] : r.writes)
      write(std::string(300, source[0]), at, source);
    EXPECT_EQ(service_->bytes.size(), before) << "written directly";
    const auto writers = handler_->receivers_of(block);
    std::set<std::string> sources;
    for (const auto& w : writers)
      sources.insert(w.source);
    EXPECT_EQ(writers.size(), sources.size()) << "one receiver per source";
    EXPECT_TRUE(handler_->receivers_of(byte_range(0, 999)).empty());
    handler_->commit_receivers();
    EXPECT_FALSE(handler_->has_block_receivers());
    range_queue received;
    info_.get_ranges(&received);
    if (*r.committed) {
      range_queue held;
      for (const auto& w : writers)
        if (w.source == r.committed)
          held = w.ranges;
      EXPECT_EQ(received, held);
      EXPECT_EQ(handler_->accepted_by_source().find(r.committed)->ranges(),
                held.ranges());
      EXPECT_EQ(service_->bytes.size(), before + held.ranges().size());
      EXPECT_EQ(service_->bytes.back(),
                std::string(held.total_length(), r.committed[0]));
    } else {
      EXPECT_TRUE(received.empty());
    }
    handler_->drop_receivers(false);
    EXPECT_TRUE(handler_->default_receiver()->get_excluded_list().empty());
    handler_.reset();
    info_.set_ranges(range_queue());
    service_->bytes.clear();
  }
}

TEST_F(HandlerTest, DroppingTheReceiversOfABlock) {
  const byte_range block(0, 1000);
  make(1000);
  in_place();
  handler_->add_pending_block(block);
  write(std::string(300, 'a'), 0, "a");
  write(std::string(300, 'b'), 300, "b");
  ASSERT_EQ(handler_->receivers_of(block).size(), 2u);
  // Keeping "a" drops "b"'s receiver.
  handler_->drop_receivers_except("a");
  const auto left = handler_->receivers_of(block);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].source, "a");
  EXPECT_EQ(left[0].ranges, q({{0, 300}}));
  // The block passed: its receivers go unwritten, and data for it is
  // written directly again.
  const size_t before = service_->bytes.size();
  handler_->drop_receivers_of(block);
  EXPECT_FALSE(handler_->has_block_receivers());
  EXPECT_TRUE(handler_->default_receiver()->get_excluded_list().empty());
  EXPECT_EQ(service_->bytes.size(), before);
  write(std::string(100, 'd'), 900, "d");
  EXPECT_EQ(service_->bytes.size(), before + 1);
  range_queue received;
  info_.get_ranges(&received);
  EXPECT_EQ(received, q({{900, 100}}));
}

// Passed only after a comparison or when no reference is required: a block
// that must be checked while the reference is missing is kept as computed,
// and withdrawing the reference lets the download complete.
TEST_F(HandlerTest, RequiredWithoutReferenceWaitsAndWithdrawalEndsTheWait) {
  const std::string data(1000, 'w');
  make(1000);
  in_place();
  record_.reference.set_required(true);
  handler_->default_receiver()->add_excluded(byte_range(0, 1000));
  write(data, 0, "s");
  pump();
  EXPECT_EQ(task_->take(), std::vector<std::string>{"104"});
  EXPECT_TRUE(handler_->verified_blocks().empty());
  EXPECT_NE(record_._bcid_calculator.get_bcids().get_bcid(0), nullptr);
  written(q({{0, 1000}}));
  pump();
  EXPECT_TRUE(task_->take().empty()) << "not complete while unchecked";
  handler_->withdraw_reference();
  EXPECT_FALSE(record_.reference.is_required());
  written(range_queue());  // the commit's notice
  pump();
  EXPECT_EQ(task_->take(), std::vector<std::string>{"106 0 0"});
}

TEST_F(HandlerTest, AFullDiskIsToldApartFromOtherFileFailures) {
  make(1ull << 20);
  service_->sink->OnFileEvent(7, 112);  // the file-I/O service: disk full
  pump();
  EXPECT_EQ(task_->take(), std::vector<std::string>{"103 2 10003"});
}

TEST_F(HandlerTest, CompletionAndFlushNotices) {
  make(10ull << 20);
  EXPECT_FALSE(handler_->is_complete()) << "no .cfg yet";
  handler_->request_flush();
  pump();
  EXPECT_EQ(task_->take(), std::vector<std::string>{"105 0 0"})
      << "no accepted data: at once";
  // The end of the data with a 10 MiB size queues block 2, the short one.
  handler_->on_size_known();
  EXPECT_EQ(record_._bcid_calculator.pending_count(), 1u);
  service_->sink->OnFileEvent(7, 5);
  pump();
  EXPECT_EQ(task_->take(), std::vector<std::string>{"103 2 10004"});
  // The handler goes with its run under way: the calculator is left free
  // for the next handler of the download.
  ASSERT_TRUE(record_._bcid_calculator.is_running());
  handler_.reset();
  EXPECT_FALSE(record_._bcid_calculator.is_running());
}

// Discarding a range inside a verified block takes the whole block out of
// the verified ranges; keeping one source keeps in it only what the others
// did not also deliver.
TEST_F(HandlerTest, DiscardAndKeepOnlySource) {
  const std::string data(2ull * B, 'd');
  make(2ull * B);
  in_place();
  write(data, 0, "a");
  pump();
  task_->take();
  ASSERT_EQ(handler_->verified_blocks(), (std::set<uint32_t>{0, 1}));
  handler_->discard(q({{B + 10, 10}}));
  range_queue verified;
  handler_->get_verified_ranges(verified);
  EXPECT_EQ(verified, q({{0, B}}));
  EXPECT_EQ(handler_->block_fill()[1].present, B - 10);
}

TEST_F(HandlerTest, KeepOnlySourceKeepsWhatOthersDidNotDeliver) {
  make(300);
  write(std::string(200, 'a'), 0, "a");
  write(std::string(200, 'b'), 100, "b");         // only [200,300) is new
  handler_->credit_source("b", q({{100, 100}}));  // "b" also had [100,200)
  handler_->keep_only_source("a");
  EXPECT_EQ(handler_->accepted_by_source().size(), 1u);
  EXPECT_EQ(handler_->accepted_by_source().find("a")->to_short_string(),
            "[0,100]");
  range_queue received;
  info_.get_ranges(&received);
  EXPECT_EQ(received, q({{0, 100}}));
  EXPECT_EQ(handler_->block_fill()[0].present, 100u);
}

// Opening a download from its state: the written ranges are counted, whole
// blocks without an id are queued and ids of incomplete blocks dropped, and
// each source keeps what it wrote; a file that cannot be opened sets the
// open-failed flag.
TEST_F(HandlerTest, OpeningCountsTheSavedState) {
  const uint64_t size = B + 100;
  info_.set_file_size(size);
  record_.file_size = size;
  record_._bcid_calculator.get_bcids().set_block_size(B);
  record_.accepted_bcids.set_block_size(B);
  record_.written_ranges.all_ranges = q({{0, B + 50}});
  record_.written_ranges.ranges_for("a") = q({{0, B}, {B + 60, 10}});
  const std::string id(20, 'i');
  for (uint32_t block : {1u, 5u})
    record_._bcid_calculator.get_bcids().set_bcid(
        block, reinterpret_cast<const uint8_t*>(id.data()));
  cfgfile_manager cfg(u"/unused.cfg");
  handler_ = std::make_unique<data_file_handler>(
      task_.get(), &info_, record_, buffer_, u"/d/movie.bin.qd", &cfg);
  EXPECT_FALSE(handler_->open_failed());
  EXPECT_EQ(service_->log.back(), "open 4194404 /d/movie.bin.qd 1 10")
      << service_->log.back();
  EXPECT_TRUE(record_._bcid_calculator.get_bcids().empty());
  EXPECT_EQ(record_._bcid_calculator.pending_count(), 1u) << "block 0";
  EXPECT_EQ(handler_->accepted_by_source().find("a")->to_short_string(),
            "[0,4194304]");
  range_queue received;
  info_.get_ranges(&received);
  EXPECT_EQ(received, q({{0, B + 50}}));
  EXPECT_EQ(buffer_->valid_ranges(), q({{0, B + 50}}));
  handler_.reset();
  // A handler that goes leaves the read buffer's transfer calling nobody.
  EXPECT_EQ(buffer_->transfer()->write_listener, nullptr);
  EXPECT_EQ(buffer_->transfer()->second_read_listener, nullptr);

  service_->open_fails = true;
  auto* fresh = new read_buffer;
  handler_ = std::make_unique<data_file_handler>(
      task_.get(), &info_, record_, fresh, u"/d/movie.bin.qd", &cfg);
  EXPECT_TRUE(handler_->open_failed());
  handler_.reset();
  fresh->Release();
}

// Data no block receiver can take (past the end of the file) is left
// unreceived, to be fetched again; the handler does not loop on it.
TEST_F(HandlerTest, DataPastTheEndIsNotTaken) {
  make(1000);
  handler_->default_receiver()->add_excluded(byte_range(0, 4000));
  write(std::string(100, 'p'), 1500, "s");
  std::vector<data_receiver*> blocks;
  handler_->receivers(true, blocks);
  EXPECT_TRUE(blocks.empty());
  range_queue received;
  info_.get_ranges(&received);
  EXPECT_TRUE(received.empty());
}

TEST(DataFileHandlerDeathTest, BlockReceiverNeedsTheDirectWriter) {
  fake::frame frame;
  auto service = platform::make_com_object<fake::logging_service>();
  file_io_system::create(service.get());
  mutex lock;
  task_file_info info(&lock);
  cfgdata_info record;
  auto* buffer = new read_buffer;
  {
    data_file_handler h(nullptr, &info, record, buffer);
    h.release();
    EXPECT_DEATH(h.new_block_receiver(),
                 "0 !=_data_receiver_list.size\\(\\) not true, detail: "
                 "vexal_assert file: data_file_handler line: 1186");
  }
  buffer->Release();
  file_io_system::destroy();
}

}  // namespace

}  // namespace p2sp
