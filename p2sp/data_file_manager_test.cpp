// The data file manager: the size reports as a table; file failures over a
// frame held by the test; making, finishing and reopening real files over
// the real host, frame and file-I/O plugin.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "p2sp/asyn_message_handler.h"
#include "p2sp/cfgfile_manager.h"
#include "p2sp/correct_error_manager.h"
#include "p2sp/data_file_handler.h"
#include "p2sp/data_file_manager.h"
#include "p2sp/fake_frame_test_util.h"
#include "p2sp/hosted_data_test_util.h"
#include "p2sp/priority_ranges.h"
#include "p2sp/server_pipe_manager.h"
#include "p2sp/server_res_store.h"
#include "p2sp/task_parameters.h"
#include "p2sp/task_status.h"
#include "platform/fs/test_folder_test_util.h"
#include "platform/text/utf.h"

namespace p2sp {

namespace {

namespace fs = std::filesystem;

class controller : public asyn_message_handler {
 public:
  ~controller() override { unregister(); }
  void on_message(uint32_t id, uintptr_t first, uintptr_t second) override {
    if (id == kCheckResultsMessage) {
      delete reinterpret_cast<block_check_results*>(first);
      return;
    }
    log.push_back(std::to_string(id) + " " + std::to_string(first) + " " +
                  std::to_string(second));
  }
  void on_discard(uint32_t id, uintptr_t first, uintptr_t) override {
    if (id == kCheckResultsMessage)
      delete reinterpret_cast<block_check_results*>(first);
  }
  bool has(const std::string& line) const {
    return std::find(log.begin(), log.end(), line) != log.end();
  }
  std::vector<std::string> log;
};

// One task's records and its manager.
struct task {
  explicit task(const fs::path& dir, const std::u16string& name) {
    status.file.set_directory(platform::utf8_to_utf16(dir.string() + "/"));
    status.file.set_file_name(name);
  }
  ~task() {
    if (manager)
      manager->Release();
  }
  void make(asyn_message_handler* c) {
    manager = new data_file_manager(&status, &parameters, c);
  }
  task_status status;
  task_parameters parameters{url_parts(), url_parts()};
  data_file_manager* manager = nullptr;
};

uint64_t size_of(const fs::path& p) {
  std::error_code ec;
  return fs::file_size(p, ec);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// --- size reports ---------------------------------------------------------

TEST(DataFileManagerSizeTest, ReportsFollowTheTable) {
  struct row {
    const char* what;
    int32_t task_type;
    uint64_t set_before;  // 0: none
    bool file_exists;
    bool data_started;
    int32_t hash_mode;
    uint64_t reported;
    bool doubtful;
    int32_t expected;
    uint64_t size_after;
  };
  const row rows[] = {
      {"first size", 0, 0, false, false, 0, 5000, false, 0, 5000},
      {"same size again", 0, 5000, false, false, 0, 5000, false, 0, 5000},
      {"another size before the file", 0, 5000, false, false, 0, 6000, false, 1,
       6000},
      {"zero before the file, multi-source", 0, 0, false, false, 0, 0, false, 3,
       0},
      {"doubtful small, multi-source", 0, 0, false, false, 0, 100, true, 3, 0},
      {"doubtful small, origin only, none set", 1, 0, false, false, 0, 100,
       true, 0, 100},
      {"doubtful small, origin only, other set", 1, 5000, false, false, 0, 100,
       true, 2, 5000},
      {"small not doubtful is usable", 0, 0, false, false, 0, 100, false, 0,
       100},
      {"new size once the file exists", 0, 5000, true, false, 0, 7000, false, 1,
       7000},
      {"new size once data started", 0, 5000, true, true, 0, 7000, false, 2,
       5000},
      {"small size once the file exists", 0, 5000, true, false, 0, 0, false, 2,
       5000},
      {"equal size once the file exists", 0, 5000, true, true, 0, 5000, false,
       0, 5000},
      {"ids given: another size conflicts", 0, 5000, false, false, 100, 6000,
       false, 2, 5000},
      {"ids given, origin only: accepted", 1, 5000, false, false, 100, 6000,
       false, 1, 6000},
  };
  const fs::path dir = fresh_test_folder();
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    task t(dir, u"a.bin");
    t.parameters.task_type = r.task_type;
    t.parameters.reasonable_size = 262144;
    t.make(nullptr);
    if (r.set_before)
      t.manager->store_file_size(r.set_before);
    t.status.file.file_exists = r.file_exists;
    t.status.data_started = r.data_started;
    if (r.hash_mode)
      t.manager->set_block_hashes(r.hash_mode, {});
    EXPECT_EQ(t.manager->set_file_size(r.reported, r.doubtful), r.expected);
    EXPECT_EQ(t.status.file.get_file_size(), r.size_after);
    EXPECT_EQ(t.status.file.size_known != 0, r.size_after != 0);
  }
}

TEST(DataFileManagerSizeTest, UndownloadedRangesFollowTheSize) {
  task t(fresh_test_folder(), u"a.bin");
  t.make(nullptr);
  range_queue got;
  CRangesSetter setter(got);
  uint64_t size = 1;
  t.manager->GetUndownloadRanges(&setter, &size);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(got, range_queue(byte_range(0, byte_range::open_length)));
  t.manager->store_file_size(5000);
  t.manager->GetUndownloadRanges(&setter, &size);
  EXPECT_EQ(size, 5000u);
  EXPECT_EQ(got, range_queue(byte_range(0, 5000)));
}

// --- failures over the test's frame --------------------------------------

TEST(DataFileManagerFailureTest, AFailedCreationRemovesTheDownloadsFiles) {
  struct row {
    int32_t error;
    uint64_t size;
    uint32_t expected;
  };
  for (const row& r : {row{112, 1000, 10003}, row{5, 1000, 10004},
                       row{112, 5368709120ull, 10003}}) {
    SCOPED_TRACE(r.error);
    fake::frame frame;
    const fs::path dir = fresh_test_folder();
    controller c;
    task t(dir, u"a.bin");
    t.make(&c);
    t.manager->store_file_size(r.size);
    const uint8_t byte = 1;
    t.manager->Write(0, 1, &byte, 1, "s");
    ASSERT_TRUE(t.manager->creating());
    ASSERT_EQ(
        frame.log.back(),
        "create file " +
            std::to_string(
                platform::utf8_to_utf16(dir.string() + "/a.bin.qd").size()) +
            " chars " + std::to_string((r.size + 4095) / 4096 * 4096));
    // What the frame had made before it failed, and a folder the download
    // does not own.
    std::ofstream(dir / "a.bin.qd") << "x";
    std::ofstream(dir / "a.bin.cfg") << "x";
    fs::create_directory(dir / "a.bin");
    frame.complete(frame.operations.back().get(), r.error, 0);
    frame.pump();
    EXPECT_EQ(t.status.error.code, static_cast<int32_t>(r.expected));
    EXPECT_FALSE(t.manager->creating());
    EXPECT_FALSE(fs::exists(dir / "a.bin.qd"));
    EXPECT_FALSE(fs::exists(dir / "a.bin.cfg"));
    EXPECT_TRUE(fs::is_directory(dir / "a.bin"));
    bool reported = false;
    for (const auto& m : frame.messages)
      reported |=
          m.id == kFileMessage && m.first == 1 && m.second == r.expected;
    EXPECT_TRUE(reported);
    // Later writes are ignored, and the output refuses data.
    t.manager->Write(1, 1, &byte, 1, "s");
    EXPECT_EQ(t.manager->CanWrite(), 0);
    t.manager->Release();
    t.manager = nullptr;
  }
}

// --- real files over the real host, frame and file-I/O plugin -----------

class DataFileManagerHostedTest : public data_test::hosted_data {
 protected:
  void TearDown() override {
    on_frame([&] {
      tasks_.clear();
      controller_.reset();
    });
    hosted_data::TearDown();
  }
  task& new_task(const std::u16string& name) {
    tasks_.push_back(std::make_unique<task>(dir_, name));
    on_frame([&] {
      if (!controller_)
        controller_ = std::make_unique<controller>();
      tasks_.back()->make(controller_.get());
    });
    return *tasks_.back();
  }
  // A task for "a.bin" in a folder of its own, `name` in the test's folder.
  task& task_in(const std::string& name, fs::path* folder) {
    *folder = dir_ / name;
    fs::create_directory(*folder);
    tasks_.push_back(std::make_unique<task>(*folder, u"a.bin"));
    return *tasks_.back();
  }
  bool heard(const std::string& line) {
    return frame_eventually([&] { return controller_->has(line); });
  }

  std::unique_ptr<controller> controller_;
  std::vector<std::unique_ptr<task>> tasks_;
};

// The block dispatcher's question who wrote which part of a block.
class writer_list
    : public platform::com_object_root<ICorrectProcessInfoSetter> {
 public:
  HRESULT AddItem(uint32_t text_length,
                  const char* text,
                  uint32_t count,
                  const byte_range* ranges) override {
    std::string line(text, text_length);
    for (uint32_t i = 0; i < count; ++i)
      line.append(" ")
          .append(std::to_string(ranges[i].position))
          .append("+")
          .append(std::to_string(ranges[i].length));
    items.push_back(line);
    return S_OK;
  }
  std::vector<std::string> items;
};

// The error correction over a real data file: a block that failed its check
// is under correction, what sources then deliver for it is held per source
// (nothing of it reaches the file) and reported as the block's writers; a
// check that passes drops the held data and the block is written directly
// again.
TEST_F(DataFileManagerHostedTest, ABlockUnderCorrectionIsHeldPerSource) {
  task& t = new_task(u"c.bin");
  const std::string data = data_test::pattern(1000, 5);
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  on_frame([&] {
    t.manager->store_file_size(1000);
    t.manager->Write(0, 1000, bytes, 1, "s");
  });
  ASSERT_TRUE(heard("103 1 0"));
  auto writers = platform::make_com_object<writer_list>();
  range_queue after_failure, after_pass;
  on_frame([&] {
    server_pipe_manager pipes(0, 0, 0, 0);
    server_res_store store(nullptr, &pipes, nullptr, nullptr, 1, nullptr);
    auto* corrector = new correct_error_manager(nullptr, t.manager, &store);
    std::vector<block_check_result> failed{
        block_check_result(0, false, {"s"})};
    // No source is left to repair it here: given up, the block fetched
    // again all the same.
    EXPECT_EQ(corrector->process_check_results(failed, 0), -4);
    t.manager->Write(0, 400, bytes, 1, "a");
    t.manager->Write(400, 300, bytes + 400, 1, "b");
    t.status.file.get_ranges(&after_failure);
    EXPECT_EQ(corrector->GetBlockWriters(0, 1000, writers.get()), S_OK);
    std::vector<block_check_result> passed{block_check_result(0, true)};
    EXPECT_EQ(corrector->process_check_results(passed, 0), 0);
    const size_t listed = writers->items.size();
    corrector->GetBlockWriters(0, 1000, writers.get());
    EXPECT_EQ(writers->items.size(), listed) << "still held after the pass";
    t.manager->Write(0, 1000, bytes, 1, "a");
    t.status.file.get_ranges(&after_pass);
    corrector->set_bridge(nullptr);
    corrector->Release();
  });
  EXPECT_TRUE(after_failure.empty()) << "held data reached the file";
  EXPECT_EQ(writers->items, (std::vector<std::string>{"a 0+400", "b 400+300"}));
  EXPECT_EQ(after_pass, range_queue(byte_range(0, 1000)));
}

TEST_F(DataFileManagerHostedTest, AnUnknownSizeMakesAnEmptyFileAtOnce) {
  task& t = new_task(u"a.bin");
  on_frame([&] {
    t.manager->Write(0, 0, nullptr, 0, nullptr);
    EXPECT_FALSE(t.manager->creating());
    EXPECT_TRUE(t.status.file.file_exists);
  });
  ASSERT_TRUE(heard("103 1 0"));
  EXPECT_TRUE(fs::exists(dir_ / "a.bin.qd"));
  EXPECT_EQ(size_of(dir_ / "a.bin.qd"), 0u);
  EXPECT_TRUE(fs::exists(dir_ / "a.bin.cfg"));
}

TEST_F(DataFileManagerHostedTest, AKnownSizeIsAllocatedAndFinishedExact) {
  struct row {
    std::u16string target;  // the record's target name
    const char* taken;      // a file there already
    const char* expected_name;
    bool keep_record = false;  // a download given its content id
  };
  const row rows[] = {
      {u"", nullptr, "a.bin"},
      // Taken before the file was made: the data file takes the free name.
      {u"", "a.bin", "a(1).bin"},
      // A target name given while the file downloads.
      {u"report.pdf", nullptr, "report.pdf"},
      {u"report.pdf", "report.pdf", "report(1).pdf"},
      // The ".cfg" stays beside a file finished under the task's own name,
      // and goes when the file took another.
      {u"", nullptr, "a.bin", true},
      {u"report.pdf", nullptr, "report.pdf", true},
  };
  uint32_t block = 0;
  on_frame([&] { frame()->GetBlockSize(&block); });
  ASSERT_GT(block, 0u);
  const std::string data = data_test::pattern(1000, 3);
  int n = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.expected_name);
    const fs::path sub = dir_ / ("d" + std::to_string(n++));
    fs::create_directory(sub);
    if (r.taken)
      std::ofstream(sub / r.taken) << "keep me";
    tasks_.push_back(std::make_unique<task>(sub, u"a.bin"));
    task& t = *tasks_.back();
    t.parameters.keep_record_when_finished = r.keep_record ? 1 : 0;
    controller_.reset();
    on_frame([&] {
      controller_ = std::make_unique<controller>();
      t.make(controller_.get());
      t.manager->store_file_size(1000);
      t.manager->Write(0, 1000, reinterpret_cast<const uint8_t*>(data.data()),
                       1, "s");
      EXPECT_TRUE(t.manager->creating());
    });
    ASSERT_TRUE(heard("103 1 0"));
    const std::string made =
        platform::utf16_to_utf8(t.status.file.get_file_name());
    EXPECT_EQ(made, r.taken && r.target.empty() ? "a(1).bin" : "a.bin");
    // The allocation is the size rounded up to the frame's block.
    EXPECT_EQ(size_of(sub / (made + ".qd")),
              (1000 + block - 1) / block * block);
    on_frame([&] {
      t.manager->record().target_name = r.target;
      t.manager->handler()->on_size_known();
    });
    ASSERT_TRUE(heard("106 0 0"));
    bool finished = false;
    on_frame([&] { finished = t.manager->finish_file(); });
    ASSERT_TRUE(finished);
    EXPECT_EQ(read_file(sub / r.expected_name), data);
    EXPECT_FALSE(fs::exists(sub / (made + ".qd")));
    EXPECT_EQ(fs::exists(sub / (made + ".cfg")),
              r.keep_record && made == r.expected_name);
    if (r.taken) {
      EXPECT_EQ(read_file(sub / r.taken), "keep me");
    }
    EXPECT_EQ(t.status.file.get_file_name(),
              platform::utf8_to_utf16(r.expected_name));
    if (!r.target.empty()) {
      EXPECT_EQ(t.manager->record().target_name,
                platform::utf8_to_utf16(r.expected_name));
    }
  }
}

TEST_F(DataFileManagerHostedTest, ANewSizeBeforeDataResizesTheFile) {
  task& t = new_task(u"a.bin");
  on_frame([&] {
    t.manager->store_file_size(1000);
    t.manager->Write(0, 0, nullptr, 0, nullptr);
  });
  ASSERT_TRUE(heard("103 1 0"));
  uint32_t block = 0;
  int32_t changed = -1;
  on_frame([&] {
    frame()->GetBlockSize(&block);
    changed = t.manager->set_file_size(6000, false);
    // The next write makes the file over at its new size.
    t.manager->Write(0, 0, nullptr, 0, nullptr);
    EXPECT_TRUE(t.manager->creating());
  });
  EXPECT_EQ(changed, kSizeChanged);
  ASSERT_TRUE(frame_eventually([&] {
    return std::count(controller_->log.begin(), controller_->log.end(),
                      "103 1 0") == 2;
  }));
  EXPECT_EQ(size_of(dir_ / "a.bin.qd"), (6000 + block - 1) / block * block);
  on_frame([&] {
    EXPECT_EQ(t.manager->record().file_size, 6000u);
    // Once data has started, another size is a conflict and changes nothing.
    t.status.data_started = 1;
    EXPECT_EQ(t.manager->set_file_size(7000, false), kSizeConflict);
    EXPECT_EQ(t.status.file.get_file_size(), 6000u);
  });
}

// The ".cfg" of a new download names the content id the task was given, so
// that a later start asking for the same content continues from it; a task
// without one leaves it empty (unknown).
TEST_F(DataFileManagerHostedTest, TheCfgNamesTheContentIdTheTaskWasGiven) {
  const std::string id("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a"
                       "\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\xff",
                       20);
  const struct {
    const char* what;
    bool given;
    std::string stored;
  } rows[] = {
      {"given", true, id},
      {"none", false, ""},
  };
  const std::string data = data_test::pattern(1000, 7);
  int n = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    fs::path sub;
    task& t = task_in("g" + std::to_string(n++), &sub);
    if (r.given) {
      std::copy(id.begin(), id.end(), t.status.content_id);
      t.status.has_content_id = 1;
    }
    on_frame([&] {
      if (!controller_)
        controller_ = std::make_unique<controller>();
      t.make(controller_.get());
      t.manager->store_file_size(1000);
      t.manager->Write(0, 1000, reinterpret_cast<const uint8_t*>(data.data()),
                       1, "s");
    });
    // Each task's data file is made ("103 1 0"), its ".cfg" saved with it.
    ASSERT_TRUE(frame_eventually([&] {
      return std::count(controller_->log.begin(), controller_->log.end(),
                        "103 1 0") == n;
    }));
    std::string gcid = "not read";
    uint64_t size = 0;
    data_blocks blocks;
    range_queue missing;
    ASSERT_EQ(read_cfg_file(gcid,
                            platform::utf8_to_utf16((sub / "a.bin.cfg").string()),
                            size, &blocks, &missing),
              0);
    EXPECT_EQ(gcid, r.stored);
    EXPECT_EQ(size, 1000u);
  }
}

// While a download runs, its ".cfg" is not written after every write (at
// full speed writes complete hundreds of times a second: the controller's
// timer writes it, which peerfetch_download_test's resume test watches on
// a running download through the real plugin); a stop and the closing of
// the files write it at once, so what was written before either is never
// fetched again.
TEST_F(DataFileManagerHostedTest, TheCfgIsNotSavedAfterWritesButAtTheEnd) {
  const std::string data = data_test::pattern(1000, 9);
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  const struct {
    const char* ending;
    bool stop;  // a stop (flush, 105), else the files closed
  } rows[] = {{"stop", true}, {"files closed", false}};
  int n = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.ending);
    fs::path sub;
    task& t = task_in("t" + std::to_string(n++), &sub);
    controller_.reset();
    on_frame([&] {
      controller_ = std::make_unique<controller>();
      t.make(controller_.get());
      t.manager->store_file_size(1000);
      t.manager->Write(0, 600, bytes, 1, "s");
    });
    ASSERT_TRUE(heard("103 1 0"));
    // The written ranges as the ".cfg" on disk holds them.
    auto saved = [&] {
      std::string gcid;
      uint64_t size = 0;
      data_blocks blocks;
      range_queue missing;
      EXPECT_EQ(read_cfg_file(gcid,
                              platform::utf8_to_utf16(
                                  (sub / "a.bin.cfg").string()),
                              size, &blocks, &missing),
                0);
      range_queue written(byte_range(0, 1000));
      written.subtract(missing);
      return written;
    };
    auto written_by_now = [&](uint64_t end) {
      return frame_eventually([&] {
        return t.manager->record().written_ranges.all_ranges ==
               range_queue(byte_range(0, end));
      });
    };
    ASSERT_TRUE(written_by_now(600));
    EXPECT_TRUE(saved().empty()) << "saved after a write";
    on_frame([&] { t.manager->Write(600, 200, bytes + 600, 1, "s"); });
    ASSERT_TRUE(written_by_now(800));
    EXPECT_TRUE(saved().empty()) << "saved after a write";
    if (r.stop) {
      on_frame([&] { t.manager->request_completion(); });
      ASSERT_TRUE(heard("105 0 0"));
    } else {
      on_frame([&] { t.manager->release_file_objects(); });
    }
    EXPECT_EQ(saved(), range_queue(byte_range(0, 800)));
  }
}

TEST_F(DataFileManagerHostedTest, AContinuedDownloadReopensFromItsCfg) {
  // A ".cfg" of a 5000-byte download with its first 3000 bytes written.
  auto good_cfg = [](const fs::path& p) {
    range_queue missing(byte_range(3000, 2000));
    ASSERT_EQ(write_cfg_file("", platform::utf8_to_utf16(p.string()), 5000, {},
                             missing, range_queue(byte_range(0, 3000))),
              0);
  };
  struct row {
    const char* what;
    bool cfg;
    std::string cfg_bytes;  // replaces the good file when not empty
    bool data_file;
    int32_t expected;
  };
  const row rows[] = {
      {"no cfg", false, "", true, 10001},
      {"no data file", true, "", false, 10001},
      {"damaged cfg", true, std::string("\x07\0\0\0garbage", 11), true, 10002},
      {"version 2", true, std::string("\x13\0\0\0d2:fzi5000e2:vei2ee", 23),
       true, 10005},
      {"good", true, "", true, 0},
  };
  int n = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const fs::path sub = dir_ / ("c" + std::to_string(n++));
    fs::create_directory(sub);
    if (r.cfg)
      good_cfg(sub / "a.bin.cfg");
    if (!r.cfg_bytes.empty())
      std::ofstream(sub / "a.bin.cfg", std::ios::binary) << r.cfg_bytes;
    if (r.data_file)
      zero_file("c" + std::to_string(n - 1) + "/a.bin.qd", 5000);
    tasks_.push_back(std::make_unique<task>(sub, u"a.bin"));
    task& t = *tasks_.back();
    t.parameters.is_continued_task = 1;
    int32_t code = -1;
    on_frame([&] {
      if (!controller_)
        controller_ = std::make_unique<controller>();
      t.make(controller_.get());
      code = t.manager->continue_task();
    });
    EXPECT_EQ(code, r.expected);
    if (r.expected == 0) {
      on_frame([&] {
        EXPECT_EQ(t.status.file.get_file_size(), 5000u);
        EXPECT_TRUE(t.status.file.size_known);
        range_queue done;
        t.status.file.get_ranges(&done);
        EXPECT_EQ(done, range_queue(byte_range(0, 3000)));
        range_queue missing;
        CRangesSetter setter(missing);
        t.manager->GetUndownloadRanges(&setter, nullptr);
        EXPECT_EQ(missing, range_queue(byte_range(3000, 2000)));
      });
    }
  }
}

}  // namespace

}  // namespace p2sp
