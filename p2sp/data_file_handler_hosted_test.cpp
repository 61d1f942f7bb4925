// A download's data through the real modules: the block handler, its
// receivers and block id calculator over the file-I/O service of the
// stashwell plugin, loaded by the real host with the real frame. The data
// reaches the disk, every block is read back, named and checked against the
// reference, ".sig" and ".cfg" files are written and the task hears that the
// download is complete.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "p2sp/asyn_message_handler.h"
#include "p2sp/cfgfile_manager.h"
#include "p2sp/data_file_handler.h"
#include "p2sp/hosted_data_test_util.h"
#include "p2sp/read_buffer.h"
#include "p2sp/task_file_info.h"
#include "platform/text/utf.h"

namespace p2sp {

namespace {

using data_test::pattern;

// Equals the handler's 4 MiB block size, so offsets computed from it in the test fall on the
// blocks the handler counts and checks.
constexpr uint32_t kHostedBlock = 4194304;

// Stands in for the task controller: every message becomes a line of text in log, which the test
// then searches. Check results turn into "104 2+" for block 2 passed or "104 2-" for failed; other
// messages keep their numbers, as in "106 0 0".
class hosted_controller : public asyn_message_handler {
 public:
  // Runs in this destructor, while log and the overrides below still exist.
  ~hosted_controller() override { unregister(); }
  void on_message(uint32_t id, uintptr_t first, uintptr_t second) override {
    // The message carries a raw pointer whose ownership passes to the receiver, so the list is
    // freed here once it is read.
    if (id == kCheckResultsMessage) {
      std::unique_ptr<block_check_results> list(
          reinterpret_cast<block_check_results*>(first));
      for (const block_check_result& r : *list)
        log.push_back("104 " + std::to_string(r.block) +
                      (r.passed ? "+" : "-"));
      return;
    }
    log.push_back(std::to_string(id) + " " + std::to_string(first) + " " +
                  std::to_string(second));
  }
  // A discarded check result message still owns its list, which would leak if it were not deleted
  // here.
  void on_discard(uint32_t id, uintptr_t first, uintptr_t) override {
    if (id == kCheckResultsMessage)
      delete reinterpret_cast<block_check_results*>(first);
  }
  bool has(const std::string& line) const {
    return std::find(log.begin(), log.end(), line) != log.end();
  }
  std::vector<std::string> log;
};

std::string read_hosted_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class HostedHandlerTest : public data_test::hosted_data {
 protected:
  // The handler goes first because it holds plain pointers to the buffer and the task. All of it
  // happens on the frame thread, the only one the handler may be used from. The buffer is null
  // when the test stopped before creating it.
  void TearDown() override {
    on_frame([&] {
      handler_.reset();
      if (buffer_)
        buffer_->Release();
      task_.reset();
    });
    hosted_data::TearDown();
  }

  // Declared before info_, which keeps its address, and therefore destroyed after it.
  mutex lock_;
  task_file_info info_{&lock_};
  cfgdata_info record_;
  read_buffer* buffer_ = nullptr;
  std::unique_ptr<hosted_controller> task_;
  std::unique_ptr<cfgfile_manager> cfg_;
  std::unique_ptr<data_file_handler> handler_;
};

TEST_F(HostedHandlerTest, ThreeBlocksAndAShortOneReachTheDiskChecked) {
  // Makes 12587912 bytes: blocks 0 to 2 are full and block 3 holds the last 5000, which exercises
  // the shortened length of a file's final block.
  const uint64_t size = 3ull * kHostedBlock + 5000;
  const std::string data = pattern(size, 7);
  std::vector<bcid_entry> reference(4);
  std::string ids;
  for (uint32_t i = 0; i < 4; ++i) {
    const std::string id =
        compute_bcid(data.data() + uint64_t{i} * kHostedBlock,
                     static_cast<size_t>(std::min<uint64_t>(
                         kHostedBlock, size - uint64_t{i} * kHostedBlock)),
                     nullptr);
    std::memcpy(reference[i].bcid, id.data(), kBcidSize);
    // Joined in block order, since the content id compared at the end is computed over this
    // sequence.
    ids += id;
  }
  const auto target = dir_ / "video.mp4";
  const auto data_path = zero_file("video.mp4.qd", size);
  info_.set_directory(platform::utf8_to_utf16(dir_.string() + "/"));
  info_.set_file_name(u"video.mp4");
  info_.set_file_size(size);
  record_.file_size = size;
  // With a reference required and present, a block is verified only when its computed id matches.
  record_.reference.set_required(true);
  record_.reference.fill(100, reference.data(), 4, kHostedBlock);

  on_frame([&] {
    task_ = std::make_unique<hosted_controller>();
    buffer_ = new read_buffer;
    handler_ = std::make_unique<data_file_handler>(task_.get(), &info_, record_,
                                                   buffer_);
    // Data arrives before the file is in place; the service keeps it.
    for (uint64_t at = 0; at < kHostedBlock; at += 65536)
      handler_->write(byte_range(at, 65536),
                      reinterpret_cast<const uint8_t*>(data.data() + at), 65536,
                      "mirror-a");
  });
  on_frame([&] {
    // The data file manager has made the file: it binds it.
    info_.file_exists = 1;
    cfg_ = std::make_unique<cfgfile_manager>(
        platform::utf8_to_utf16(target.string() + ".cfg"));
    handler_->bind(platform::utf8_to_utf16(data_path.string()), cfg_.get(),
                   true);
    // The step does not divide the block size, so some writes cross a block edge. The 14th covers
    // 3900000 to 4200000 past the start, giving 294304 bytes to block 1 and 5696 to block 2.
    for (uint64_t at = kHostedBlock; at < size; at += 300000) {
      const uint64_t n = std::min<uint64_t>(300000, size - at);
      handler_->write(byte_range(at, n),
                      reinterpret_cast<const uint8_t*>(data.data() + at),
                      static_cast<uint32_t>(n), "mirror-b");
    }
    handler_->on_size_known();
  });
  ASSERT_TRUE(frame_eventually([&] { return task_->has("106 0 0"); }));
  on_frame([&] {
    // The run that completes the download reports nothing but 106.
    for (const std::string& line : task_->log)
      EXPECT_TRUE(line.back() == '+' || line == "106 0 0") << line;
    EXPECT_EQ(handler_->verified_blocks().size(), 4u);
    uint8_t gcid[20];
    handler_->compute_gcid(gcid);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(gcid), 20),
              content_id_of_blocks(ids));
    // The credit must survive binding the file and cover exactly the first block, with nothing
    // from the other source.
    EXPECT_EQ(record_.written_ranges.ranges_for("mirror-a"),
              range_queue(byte_range(0, kHostedBlock)));
  });
  EXPECT_EQ(read_hosted_file(data_path), data);
  // A signature is held back until a saved ".cfg" lists its block as written, so these files also
  // show that the save came first.
  for (int b = 0; b < 4; ++b)
    EXPECT_TRUE(
        std::filesystem::exists(target.string() + ".sig/" + std::to_string(b)))
        << b;
  // A fresh record, so the values compared come from the disk and not from record_.
  cfgdata_info loaded;
  ASSERT_EQ(cfgfile_manager(platform::utf8_to_utf16(target.string() + ".cfg"))
                .load(loaded),
            0);
  EXPECT_EQ(loaded.file_size, size);
  EXPECT_EQ(loaded.written_ranges.all_ranges, range_queue(byte_range(0, size)));
}

}  // namespace

}  // namespace p2sp
