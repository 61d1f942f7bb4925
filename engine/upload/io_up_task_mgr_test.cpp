#include "engine/upload/io_up_task_mgr.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/asyn_io_frame/asyn_message_handler.h"
#include "common/crypto/md5.h"
#include "engine/core/ct_data.h"
#include "engine/database/engine_constants.h"
#include "engine/network/io_thread.h"
#include "engine/statistics/statistic_records.h"
#include "engine/test/frame_env.h"
#include "platform/fs/test_folder_test_util.h"

namespace engine {

namespace {

using task = uploading_file_state;
using mgr = io_up_task_mgr;

// A sender that only records; the test delivers its outcomes.
class fake_chunk : public chunk_sender {
 public:
  explicit fake_chunk(std::vector<std::string>* log) : log_(log) {}
  void send_head(const block_item& block, uploading_file_state* t) override {
    block_ = block;
    task_ = t;
    busy_ = true;
    sent = 0;
    log_->push_back("send " + std::to_string(block.get_index()) + " " +
                    block.get_data());
  }
  void stop() override { busy_ = false; }
  bool is_busy() const override { return busy_; }
  uploading_file_state* task() const override { return task_; }
  void forget_task() override { task_ = nullptr; }
  const block_item& block() const override { return block_; }
  uint64_t take_bytes_sent() override {
    const uint64_t out = sent;
    sent = 0;
    return out;
  }
  const void* id() const override { return this; }

  uint64_t sent = 0;

 private:
  std::vector<std::string>* log_;
  block_item block_;
  uploading_file_state* task_ = nullptr;
  bool busy_ = false;
};

class fake_batch : public batch_sender {
 public:
  explicit fake_batch(std::vector<std::string>* log) : log_(log) {}
  void send(const std::vector<uploading_file_state*>& tasks,
            const std::vector<block_item>& blocks) override {
    tasks_ = tasks;
    blocks_sent = blocks;
    busy_ = true;
    std::string line = "batch";
    for (const block_item& b : blocks)
      line += " " + b.get_data();
    log_->push_back(line);
  }
  void stop() override { busy_ = false; }
  bool is_busy() const override { return busy_; }
  const std::vector<uploading_file_state*>& tasks() const override {
    return tasks_;
  }
  void remove_task(uploading_file_state* t) override { std::erase(tasks_, t); }
  const void* id() const override { return this; }
  bool request_written() const override { return written; }

  std::vector<block_item> blocks_sent;
  // Whether the request sent is written whole (at once unless a case says
  // otherwise).
  bool written = true;

 private:
  std::vector<std::string>* log_;
  std::vector<uploading_file_state*> tasks_;
  bool busy_ = false;
};

// Records each result as a line naming the task by its local file name.
class results : public upload_task_results {
 public:
  explicit results(std::vector<std::string>* log) : log_(log) {}
  static std::string name(uploading_file_state* t) {
    return std::filesystem::path(t->local_path()).filename().string();
  }
  void on_blocks_sent(uploading_file_state* t) override {
    log_->push_back("blocks_sent " + name(t));
  }
  void on_upload_error(uploading_file_state* t, const void*) override {
    log_->push_back("upload_error " + name(t));
  }
  void on_capacity_short(uploading_file_state* t, const void*) override {
    log_->push_back("capacity_short " + name(t));
  }
  void OnReadFileError(uploading_file_state* t,
                       bool locked,
                       bool not_found) override {
    log_->push_back("read_error " + name(t) + " " + std::to_string(locked) +
                    std::to_string(not_found));
  }
  void on_task_cancelled(uploading_file_state* t) override {
    log_->push_back("cancelled " + name(t));
  }
  void on_batch_finished() override { log_->push_back("batch_finished"); }
  void on_batch_file_stored(uploading_file_state* t) override {
    log_->push_back("batch_stored " + name(t));
  }
  void on_upload_finished(uploading_file_state* t) override {
    log_->push_back("finished " + name(t));
  }
  void request_rehash(const std::string& path) override {
    log_->push_back("rehash " +
                    std::filesystem::path(path).filename().string());
  }

 private:
  std::vector<std::string>* log_;
};

class UploadTaskManager : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_test_folder();
    m_.set_links(
        &results_, [](std::function<void()> work) { work(); },
        [this](const std::string&, uint16_t) {
          auto c = std::make_unique<fake_chunk>(&log_);
          chunks_.push_back(c.get());
          return c;
        },
        [this](const std::string&, uint16_t) {
          auto b = std::make_unique<fake_batch>(&log_);
          batch_ = b.get();
          return b;
        });
  }

  // A file `name` of `blocks` blocks of 4 bytes: block i holds "<name>i" cut
  // or padded to 4 characters.
  std::unique_ptr<task> make_task(const std::string& name,
                                  int blocks,
                                  uint64_t size = 1 << 20) {
    std::string content;
    upload_file_record r;
    r.path_key = "key-" + name;
    r.gcid = std::string(20, name[0]);
    r.size = size;
    for (int i = 0; i < blocks; ++i) {
      content += (name + std::to_string(i) + "____").substr(0, 4);
      block_base b;
      b.set_index(i);
      b.set_hash(std::string(20, static_cast<char>('0' + i)));
      b.set_range(byte_range(i * 4, 4));
      r.blocks.push_back(b);
      r.blocks_to_read.push_back(b);
    }
    std::ofstream((dir_ / name).string(), std::ios::binary) << content;
    auto t = std::make_unique<task>(r);
    t->set_local_path((dir_ / name).string());
    return t;
  }
  void start() { m_.OnIoMessage(mgr::kStart, 1); }
  void add(task* t) {
    m_.OnIoMessage(mgr::kAddTask, reinterpret_cast<uintptr_t>(t));
  }
  void add_batch(const std::vector<task*>& list) {
    m_.OnIoMessage(mgr::kAddBatch,
                   reinterpret_cast<uintptr_t>(new std::vector<task*>(list)));
  }
  fake_chunk* serving(const std::string& data) {
    for (fake_chunk* c : chunks_) {
      if (c->is_busy() && c->block().get_data() == data)
        return c;
    }
    ADD_FAILURE() << "no sender busy with " << data;
    return nullptr;
  }
  void outcome(uint32_t kind, const void* sender, int64_t value) {
    m_.OnHandlerMessage(kind, const_cast<void*>(sender), value);
  }
  std::vector<std::string> take_log() { return std::exchange(log_, {}); }
  static std::vector<int32_t> indexes(const task& t) {
    std::vector<int32_t> out;
    for (const auto& b : t.ready())
      out.push_back(b->get_index());
    return out;
  }

  engine_test::frame_env env_;
  std::filesystem::path dir_;
  std::vector<std::string> log_;
  results results_{&log_};
  std::vector<fake_chunk*> chunks_;
  fake_batch* batch_ = nullptr;
  mgr m_;
};

TEST_F(UploadTaskManager, MessagesBeforeStartAreIgnored) {
  auto a = make_task("a", 2);
  add(a.get());
  m_.OnIoMessage(mgr::kMaxHandlers, 3);
  m_.OnIoMessage(mgr::kCancel,
                 reinterpret_cast<uintptr_t>(new std::string("key-a")));
  EXPECT_TRUE(m_.tasks().empty());
  EXPECT_EQ(m_.max_handlers(), 20);
  EXPECT_TRUE(log_.empty());

  start();
  add(a.get());
  EXPECT_EQ(take_log(), (std::vector<std::string>{"send 0 a0__"}));
  EXPECT_EQ(indexes(*a), (std::vector<int32_t>{1}))
      << "the next block is read while the first travels";
}

TEST_F(UploadTaskManager, BlocksGoInOrderWithinTheLimits) {
  env_.settings().set_text("django", "django_up_host", "127.0.0.9");
  env_.settings().set_number("django", "django_port", 8081);
  start();
  EXPECT_EQ(m_.host(), "127.0.0.9");
  EXPECT_EQ(m_.port(), 8081);
  m_.OnIoMessage(mgr::kMaxPerFile, 2);
  auto a = make_task("a", 4);
  add(a.get());
  // A new task's blocks go at once, up to the limit per file; the pending
  // start a second later finds nothing more to send.
  EXPECT_EQ(take_log(),
            (std::vector<std::string>{"send 0 a0__", "send 1 a1__"}));
  env_.frame().advance(1000);
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(a->in_flight_count(), 2);
  EXPECT_EQ(indexes(*a), (std::vector<int32_t>{2}));
  EXPECT_EQ(a->request_state(), task::REQ_RUNNING);

  outcome(0, serving("a0__"), 0);
  outcome(0, serving("a1__"), 0);
  outcome(0, serving("a2__"), 0);
  EXPECT_EQ(take_log(),
            (std::vector<std::string>{"send 2 a2__", "send 3 a3__"}));
  outcome(0, serving("a3__"), 0);
  EXPECT_EQ(take_log(), (std::vector<std::string>{"blocks_sent a"}));
  EXPECT_TRUE(m_.tasks().empty());
  EXPECT_EQ(a->in_flight_count(), 0);

  // An outcome for a sender whose task is gone only frees the sender.
  outcome(0, chunks_[0], 0);
  EXPECT_TRUE(log_.empty());
}

// Takes whatever reaches the network object's message entry.
class posted_messages : public frame_client::asyn_message_handler {
 public:
  ~posted_messages() override { unregister(); }
  void handle_message(uint32_t code, uintptr_t, uintptr_t p2) override {
    codes.push_back(code);
    delete reinterpret_cast<ct_data*>(p2);
  }
  void discard_message(uint32_t, uintptr_t, uintptr_t p2) override {
    delete reinterpret_cast<ct_data*>(p2);
  }
  std::vector<uint32_t> codes;
};

// "upload01": a block counts as sent on its first attempt only (not when it
// is the retry of a recorded failure), a stored block as received, a
// refusal by its code; the statistics timer hands the counters on and
// clears them.
TEST_F(UploadTaskManager, UploadStatistics) {
  posted_messages entry;
  io_thread::set_message_entry(&entry);
  statistic_upload* st = statistic_upload::GetInstance();
  st->reset();
  env_.settings().set_number("plexa", "stat_timer_setting_timeout", 5000);
  start();
  auto a = make_task("a", 2);
  add(a.get());
  outcome(0, serving("a0__"), 0);
  EXPECT_EQ(take_log(),
            (std::vector<std::string>{"send 0 a0__", "send 1 a1__"}));
  EXPECT_EQ(st->send(), 2u);
  EXPECT_EQ(st->recv(), 1u);

  st->reset();
  outcome(2, serving("a1__"), 303);
  EXPECT_EQ(take_log(), (std::vector<std::string>{"upload_error a"}));
  ct_data failures;
  EXPECT_TRUE(st->report(failures)) << "the refusal is counted";
  EXPECT_EQ(st->send() + st->recv(), 0u);

  // The dispatcher's retry: the failed block goes again, and is no new send.
  add(a.get());
  EXPECT_EQ(take_log(), (std::vector<std::string>{"send 1 a1__"}));
  EXPECT_EQ(st->send(), 0u);
  outcome(0, serving("a1__"), 0);
  EXPECT_EQ(take_log(), (std::vector<std::string>{"blocks_sent a"}));
  EXPECT_EQ(st->send(), 0u);
  EXPECT_EQ(st->recv(), 1u);

  env_.frame().advance(4999);
  EXPECT_TRUE(entry.codes.empty());
  env_.frame().advance(1);
  env_.frame().run_until_idle();
  EXPECT_EQ(entry.codes, (std::vector<uint32_t>{mgr::kReportMessage}));
  EXPECT_EQ(st->send() + st->recv(), 0u) << "reported counters start again";
  ct_data none;
  EXPECT_FALSE(st->report(none));
  env_.frame().advance(5000);
  env_.frame().run_until_idle();
  EXPECT_EQ(entry.codes.size(), 1u) << "nothing counted, nothing reported";
  io_thread::set_message_entry(nullptr);
}

TEST_F(UploadTaskManager, RefusedBlockOutcomes) {
  struct refusal {
    uint32_t kind;
    int64_t code;
    std::vector<std::string> log;
    bool task_kept;
  };
  const refusal cases[] = {
      // Sent again at once, before the ready block 1.
      {1, 10912, {"send 0 a0__"}, true},
      {1, 10803, {"capacity_short a"}, false},
      {1, 10901, {"upload_error a"}, false},
      {2, 303, {"upload_error a"}, false},
      {2, 304, {"upload_error a"}, false},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.code);
    mgr m;
    log_.clear();
    chunks_.clear();
    m.set_links(
        &results_, [](std::function<void()> work) { work(); },
        [this](const std::string&, uint16_t) {
          auto s = std::make_unique<fake_chunk>(&log_);
          chunks_.push_back(s.get());
          return s;
        });
    m.OnIoMessage(mgr::kStart, 1);
    // One block in flight and one ready when the refusal comes.
    m.OnIoMessage(mgr::kMaxPerFile, 1);
    auto a = make_task("a", 3);
    a->bytes_done = 0;
    m.OnIoMessage(mgr::kAddTask, reinterpret_cast<uintptr_t>(a.get()));
    take_log();
    chunks_[0]->sent = 3;
    a->add_sent(3, true);
    m.OnHandlerMessage(c.kind, chunks_[0], c.code);
    EXPECT_EQ(take_log(), c.log);
    EXPECT_EQ(a->progress().bytes_done, 0u)
        << "what the request sent is undone";
    EXPECT_EQ(m.tasks().size(), c.task_kept ? 1u : 0u);
    if (!c.task_kept) {
      // Every block is to be read again, the failed one first.
      std::vector<int32_t> to_read;
      for (const block_base& b : a->blocks_to_read)
        to_read.push_back(b.get_index());
      EXPECT_EQ(to_read, (std::vector<int32_t>{0, 1, 2}));
      EXPECT_EQ(a->failure_count, c.code == 10803 ? 0u : 1u);
      EXPECT_EQ(a->failure_mark, c.code == 10901 ? 1u : 0u);
      std::string hex_of_block0;
      for (int i = 0; i < 20; ++i)
        hex_of_block0 += "30";
      EXPECT_EQ(m.failed_blocks().count(hex_of_block0), 1u)
          << "the failure is recorded by block hash";
    } else {
      EXPECT_TRUE(m.failed_blocks().empty())
          << "the resend took the failure record back";
      EXPECT_EQ(indexes(*a), (std::vector<int32_t>{1}));
    }
  }
}

TEST_F(UploadTaskManager, RepeatedRehashRequestsHandTheFileBack) {
  start();
  set_sync_root_path(local_path(u"/sync"));
  // A priority task reads a stored copy; the file in the sync folder is the
  // one to hash again.
  for (bool priority : {false, true}) {
    SCOPED_TRACE(priority);
    auto a = make_task("a", 1);
    a->priority = priority;
    a->path = server_path(u"/docs/in sync.txt");
    const std::string rehashed = priority ? "rehash in sync.txt" : "rehash a";
    for (int i = 1; i <= 21; ++i) {
      add(a.get());
      ASSERT_EQ(take_log().size(), 1u);
      outcome(1, serving("a0__"), 10901);
      const std::vector<std::string> expected =
          i < 21 ? std::vector<std::string>{"upload_error a"}
                 : std::vector<std::string>{"upload_error a", rehashed};
      EXPECT_EQ(take_log(), expected);
    }
    EXPECT_EQ(a->failure_mark, 21u);
    EXPECT_EQ(a->failure_count, 21u);
  }
}

TEST_F(UploadTaskManager, PauseKeepsBlocksAndUnpauseSendsThemAgain) {
  start();
  m_.OnIoMessage(mgr::kMaxPerFile, 2);
  auto a = make_task("a", 3);
  add(a.get());
  m_.start_pending_blocks();
  take_log();
  a->add_sent(10, true);
  serving("a0__")->sent = 4;
  serving("a1__")->sent = 3;
  const void* first = serving("a0__");

  m_.OnIoMessage(mgr::kPause, 0);
  EXPECT_EQ(a->progress().bytes_done, 3u);
  EXPECT_EQ(a->request_state(), task::REQ_INTERRUPTED);
  EXPECT_EQ(m_.busy_handlers(), 0u);
  EXPECT_EQ(a->in_flight_count(), 0);
  ASSERT_EQ(a->ready().size(), 3u);
  EXPECT_EQ(a->ready().front()->get_data().size(), 4u) << "data kept";

  // Outcomes while paused are ignored.
  outcome(0, first, 0);
  EXPECT_EQ(a->ready().size(), 3u);
  EXPECT_TRUE(log_.empty());

  // The kept blocks go again, from the front of the ready list; with
  // nothing left to read, each outcome starts the next.
  m_.OnIoMessage(mgr::kUnpause, 0);
  EXPECT_EQ(take_log(), (std::vector<std::string>{"send 1 a1__"}));
  EXPECT_EQ(a->request_state(), task::REQ_RUNNING);
  outcome(0, serving("a1__"), 0);
  outcome(0, serving("a0__"), 0);
  outcome(0, serving("a2__"), 0);
  EXPECT_EQ(take_log(), (std::vector<std::string>{"send 0 a0__", "send 2 a2__",
                                                  "blocks_sent a"}));
}

TEST_F(UploadTaskManager, HandlerLimitAndTrimming) {
  start();
  m_.OnIoMessage(mgr::kMaxHandlers, 3);
  m_.OnIoMessage(mgr::kMaxPerFile, 1);
  auto a = make_task("a", 1), b = make_task("b", 1), c = make_task("c", 1),
       d = make_task("d", 1);
  for (task* t : {a.get(), b.get(), c.get(), d.get()})
    add(t);
  // No fourth sender: d's block waits at the front of its ready list.
  EXPECT_EQ(m_.pool_size(), 3u);
  EXPECT_EQ(indexes(*d), (std::vector<int32_t>{0}));
  take_log();
  outcome(0, serving("a0__"), 0);
  m_.start_pending_blocks();
  EXPECT_EQ(take_log(), (std::vector<std::string>{"blocks_sent a"}));
  // Ready blocks of a task with nothing left to read start from outcomes
  // and reads; start it as its own read would.
  m_.start_next_block(d.get());
  EXPECT_EQ(take_log(), (std::vector<std::string>{"send 0 d0__"}));

  outcome(0, serving("b0__"), 0);
  outcome(0, serving("c0__"), 0);
  // Lowering the maximum to 2 with 3 senders (two idle) drops every idle
  // one, not only the surplus.
  m_.OnIoMessage(mgr::kMaxHandlers, 2);
  EXPECT_EQ(m_.pool_size(), 1u);
  EXPECT_EQ(m_.busy_handlers(), 1u);
}

// A block that cannot go (every sender busy, or the manager paused) goes
// back to the front of its ready list, and starting the pending blocks
// returns instead of taking it again and again.
TEST_F(UploadTaskManager, BlocksWithoutASenderWaitReady) {
  start();
  m_.OnIoMessage(mgr::kMaxHandlers, 1);
  auto a = make_task("a", 3), b = make_task("b", 3);
  add(a.get());
  add(b.get());
  EXPECT_EQ(take_log(), (std::vector<std::string>{"send 0 a0__"}));
  EXPECT_EQ(indexes(*a), (std::vector<int32_t>{1}));
  EXPECT_EQ(indexes(*b), (std::vector<int32_t>{0}));
  m_.start_pending_blocks();
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(a->in_flight_count(), 1);
  EXPECT_EQ(b->in_flight_count(), 0);

  // The stored block frees the sender for a's next one.
  outcome(0, serving("a0__"), 0);
  EXPECT_EQ(take_log(), (std::vector<std::string>{"send 1 a1__"}));

  m_.OnIoMessage(mgr::kPause, 0);
  m_.start_next_block(b.get());
  m_.start_pending_blocks();
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(indexes(*b), (std::vector<int32_t>{0}));
  EXPECT_EQ(b->in_flight_count(), 0);
}

TEST_F(UploadTaskManager, CancelAndReadErrors) {
  start();
  // A task that waits for a sender is cancelled.
  m_.OnIoMessage(mgr::kMaxHandlers, 1);
  auto a = make_task("a", 2), b = make_task("b", 2);
  add(a.get());
  add(b.get());  // no sender: b's block waits ready
  take_log();
  m_.OnIoMessage(mgr::kCancel,
                 reinterpret_cast<uintptr_t>(new std::string("key-b")));
  EXPECT_EQ(take_log(),
            (std::vector<std::string>{"batch_finished", "cancelled b"}));
  EXPECT_TRUE(b->ready().empty());
  EXPECT_EQ(b->request_state(), task::REQ_CANCELLED);

  // Cancelling a task in flight hands its blocks back and frees the sender.
  m_.OnIoMessage(mgr::kCancel,
                 reinterpret_cast<uintptr_t>(new std::string("key-a")));
  EXPECT_EQ(take_log(), (std::vector<std::string>{"cancelled a"}));
  EXPECT_EQ(m_.busy_handlers(), 0u);
  EXPECT_TRUE(m_.tasks().empty());

  // The dispatcher's cancelled flag ends the task at its next outcome.
  auto c = make_task("c", 2);
  add(c.get());
  take_log();
  c->mark_cancelled();
  outcome(0, serving("c0__"), 0);
  EXPECT_EQ(take_log(), (std::vector<std::string>{"cancelled c"}));

  // A file that is gone.
  auto gone = make_task("gone", 2);
  std::filesystem::remove(gone->local_path());
  add(gone.get());
  EXPECT_EQ(take_log(), (std::vector<std::string>{"read_error gone 01"}));
  EXPECT_TRUE(gone->read_error());
  EXPECT_TRUE(m_.tasks().empty());
}

TEST_F(UploadTaskManager, BatchOutcomes) {
  start();
  auto a = make_task("a", 1, 4), b = make_task("b", 1, 4),
       gone = make_task("gone", 1, 4);
  std::filesystem::remove(gone->local_path());
  a->path = server_path(u"/docs/r\u00e9sum\u00e9 a.txt");
  b->path = server_path(u"b");
  add_batch({a.get(), gone.get(), b.get()});
  EXPECT_EQ(take_log(), (std::vector<std::string>{"read_error gone 01",
                                                  "batch a0__ b0__"}));
  ASSERT_EQ(batch_->blocks_sent.size(), 2u);
  EXPECT_EQ(batch_->blocks_sent[0].get_file_name(),
            "r\xC3\xA9sum\xC3\xA9 a.txt");
  EXPECT_EQ(batch_->blocks_sent[1].get_file_name(), "b");
  outcome(4, batch_, 0);
  EXPECT_EQ(take_log(), (std::vector<std::string>{
                            "batch_stored a", "finished a", "batch_stored b",
                            "finished b", "batch_finished"}));
  EXPECT_TRUE(m_.tasks().empty());

  // A failed batch fails each file; its block is to be read again.
  auto c = make_task("c", 1, 4);
  add_batch({c.get()});
  take_log();
  outcome(5, batch_, 304);
  EXPECT_EQ(take_log(),
            (std::vector<std::string>{"upload_error c", "batch_finished"}));
  EXPECT_EQ(c->blocks_to_read.size(), 1u);
  EXPECT_EQ(c->failure_count, 1u);

  // Nothing readable: nothing sent, the batch ends at once.
  auto g2 = make_task("g2", 1, 4);
  std::filesystem::remove(g2->local_path());
  add_batch({g2.get()});
  EXPECT_EQ(take_log(),
            (std::vector<std::string>{"read_error g2 01", "batch_finished"}));
}

// Files named ahead are read while the batch before is out; the next batch
// takes a file's bytes read ahead only when they are its block as hashed
// (same path, length and MD5), and reads the file otherwise. What it does
// not take is dropped.
TEST_F(UploadTaskManager, ABatchTakesTheBlocksReadAheadThatAreAsHashed) {
  start();
  auto md5_of = [](const std::string& bytes) {
    uint8_t digest[md5_context::digest_size];
    md5_context::digest_of(bytes.data(), bytes.size(), digest);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
  };
  auto write = [this](const std::string& name, const std::string& bytes) {
    std::ofstream((dir_ / name).string(), std::ios::binary | std::ios::trunc)
        << bytes;
  };
  struct named_case {
    const char* name;
    bool named;
    const char* on_disk_after;  // written after the read ahead
    bool hashed_after;          // the task's MD5 is of the bytes written after
    const char* sent;
  };
  const named_case cases[] = {
      // Read ahead as hashed: the bytes read ahead go, the disk is not read.
      {"ahead", true, "ahX!", false, "ahea"},
      // Changed and hashed again since: what was read ahead is not its
      // content, the file is read.
      {"rehashed", true, "reX!", true, "reX!"},
      // Not named: read at the batch, as always.
      {"plain", false, "plX!", true, "plX!"},
  };
  std::vector<std::unique_ptr<task>> tasks;
  auto out = make_task("out", 1, 4);
  add_batch({out.get()});
  auto ahead = std::make_unique<std::vector<mgr::read_ahead_file>>();
  for (const named_case& c : cases) {
    tasks.push_back(make_task(c.name, 1, 4));
    if (c.named)
      ahead->push_back({tasks.back()->local_path(), 4});
  }
  ahead->push_back({(dir_ / "missing").string(), 4});
  auto left_over = make_task("left", 1, 4);
  ahead->push_back({left_over->local_path(), 4});
  m_.OnIoMessage(mgr::kReadAhead, reinterpret_cast<uintptr_t>(ahead.release()));
  EXPECT_EQ(3u, m_.read_ahead_count());

  std::vector<task*> batch;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const named_case& c = cases[i];
    task& t = *tasks[i];
    const std::string first = (std::string(c.name) + "0____").substr(0, 4);
    write(c.name, c.on_disk_after);
    block_base b = t.blocks_to_read.front();
    b.set_md5(md5_of(c.hashed_after ? c.on_disk_after : first));
    t.blocks_to_read.pop_front();
    t.blocks_to_read.push_back(b);
    batch.push_back(&t);
  }
  outcome(4, batch_, 0);
  take_log();
  add_batch(batch);
  ASSERT_EQ(batch_->blocks_sent.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(cases[i].sent, batch_->blocks_sent[i].get_data());
  }
  EXPECT_EQ(0u, m_.read_ahead_count());

  // Named again, a file keeps what was read for it.
  auto name = [this](task& t) {
    auto files = std::make_unique<std::vector<mgr::read_ahead_file>>();
    files->push_back({t.local_path(), 4});
    m_.OnIoMessage(mgr::kReadAhead,
                   reinterpret_cast<uintptr_t>(files.release()));
  };
  name(*left_over);
  write("left", "leX!");
  name(*left_over);
  EXPECT_EQ(1u, m_.read_ahead_count());
  block_base b = left_over->blocks_to_read.front();
  b.set_md5(md5_of("left"));
  left_over->blocks_to_read.pop_front();
  left_over->blocks_to_read.push_back(b);
  outcome(4, batch_, 0);
  add_batch({left_over.get()});
  ASSERT_EQ(1u, batch_->blocks_sent.size());
  EXPECT_EQ("left", batch_->blocks_sent[0].get_data());
  outcome(4, batch_, 0);
  EXPECT_TRUE(m_.tasks().empty());

  // Paused, nothing is read, and what was read is dropped.
  name(*tasks[0]);
  EXPECT_EQ(1u, m_.read_ahead_count());
  m_.OnIoMessage(mgr::kPause, 0);
  EXPECT_EQ(0u, m_.read_ahead_count());
  name(*tasks[0]);
  EXPECT_EQ(0u, m_.read_ahead_count());
}

// Files named while the batch out is still being written are read once its
// request is written whole, not between its pieces; a sender that never
// says so has them read at its answer. A failed batch, a pause or a later
// naming drops what waited.
TEST_F(UploadTaskManager, FilesNamedWhileTheBatchIsWrittenAreReadOnceItIs) {
  start();
  enum class then { written, other_written, stored, failed, paused, named };
  struct named_case {
    const char* name;
    then what;
    size_t read_after;  // files read ahead after `what`
  };
  const named_case cases[] = {
      {"the request written", then::written, 2},
      {"another sender's request written", then::other_written, 0},
      {"the answer, the request never said written", then::stored, 2},
      {"the batch failed", then::failed, 0},
      {"paused", then::paused, 0},
      {"named again: the latest naming waits", then::named, 1},
  };
  auto a = make_task("a", 1, 4), b = make_task("b", 1, 4);
  auto name_files = [this, &a, &b](bool both) {
    auto files = std::make_unique<std::vector<mgr::read_ahead_file>>();
    files->push_back({a->local_path(), 4});
    if (both)
      files->push_back({b->local_path(), 4});
    m_.OnIoMessage(mgr::kReadAhead,
                   reinterpret_cast<uintptr_t>(files.release()));
  };
  for (const named_case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = make_task("out", 1, 4);
    add_batch({out.get()});
    ASSERT_TRUE(batch_);
    batch_->written = false;
    name_files(true);
    EXPECT_EQ(0u, m_.read_ahead_count()) << "nothing read before the end";
    EXPECT_EQ(2u, m_.read_ahead_waiting());
    switch (c.what) {
      case then::written:
        batch_->written = true;
        m_.on_batch_written(batch_->id());
        break;
      case then::other_written:
        m_.on_batch_written(&c);
        break;
      case then::stored:
        outcome(4, batch_, 0);
        break;
      case then::failed:
        outcome(5, batch_, 304);
        break;
      case then::paused:
        m_.OnIoMessage(mgr::kPause, 0);
        m_.OnIoMessage(mgr::kUnpause, 0);
        m_.on_batch_written(batch_->id());
        break;
      case then::named:
        name_files(false);
        EXPECT_EQ(1u, m_.read_ahead_waiting());
        m_.on_batch_written(batch_->id());
        break;
    }
    EXPECT_EQ(c.read_after, m_.read_ahead_count());
    EXPECT_EQ(c.what == then::other_written ? 2u : 0u,
              m_.read_ahead_waiting());
    // Still waiting, the files are read at the batch's answer.
    if (batch_->is_busy())
      outcome(4, batch_, 0);
    EXPECT_EQ(0u, m_.read_ahead_waiting());
    if (c.what == then::other_written) {
      EXPECT_EQ(2u, m_.read_ahead_count());
    }
    m_.OnIoMessage(mgr::kPause, 0);
    m_.OnIoMessage(mgr::kUnpause, 0);
    take_log();
  }
}

TEST_F(UploadTaskManager, CancelledBatchTaskLeavesTheBatchMarkToItsOutcome) {
  start();
  auto a = make_task("a", 1, 4), b = make_task("b", 1, 4);
  add_batch({a.get(), b.get()});
  take_log();
  m_.OnIoMessage(mgr::kCancel,
                 reinterpret_cast<uintptr_t>(new std::string("key-a")));
  EXPECT_EQ(take_log(), (std::vector<std::string>{"cancelled a"}))
      << "no batch_finished while the batch still runs";
  outcome(4, batch_, 0);
  EXPECT_EQ(take_log(), (std::vector<std::string>{
                            "batch_stored b", "finished b", "batch_finished"}));

  // A chunked task not yet sent, cancelled while a batch runs, does not
  // clear the mark either.
  m_.OnIoMessage(mgr::kMaxHandlers, 1);
  auto c = make_task("c", 1, 4), x = make_task("x", 2),
       big = make_task("big", 2);
  add_batch({c.get()});
  add(x.get());
  add(big.get());  // no sender free: waits ready
  take_log();
  m_.OnIoMessage(mgr::kCancel,
                 reinterpret_cast<uintptr_t>(new std::string("key-big")));
  EXPECT_EQ(take_log(), (std::vector<std::string>{"cancelled big"}));
  outcome(4, batch_, 0);
  EXPECT_EQ(take_log(), (std::vector<std::string>{
                            "batch_stored c", "finished c", "batch_finished"}));
}

TEST_F(UploadTaskManager, PausedBatchIsSentAgainAfterUnpause) {
  start();
  m_.OnIoMessage(mgr::kPause, 0);
  auto a = make_task("a", 1, 4), b = make_task("b", 1, 4);
  add_batch({a.get(), b.get()});
  EXPECT_TRUE(log_.empty()) << "blocks read, nothing sent";
  EXPECT_EQ(a->request_state(), task::REQ_INTERRUPTED);
  EXPECT_EQ(indexes(*a), (std::vector<int32_t>{0}));

  m_.OnIoMessage(mgr::kUnpause, 0);
  EXPECT_EQ(take_log(), (std::vector<std::string>{"batch a0__ b0__"}));
  outcome(4, batch_, 0);
  EXPECT_EQ(take_log(), (std::vector<std::string>{
                            "batch_stored a", "finished a", "batch_stored b",
                            "finished b", "batch_finished"}));
}

TEST_F(UploadTaskManager, BatchProgressIsSharedAndSampled) {
  start();
  auto a = make_task("a", 1, 4), b = make_task("b", 1, 4000),
       gone = make_task("c", 1, 4000);
  add_batch({a.get(), b.get()});
  // Shares of 1000 bytes; a file is never credited more than its size, and
  // a task no longer in transfer not at all.
  m_.on_batch_progress({a.get(), b.get(), gone.get()}, 3000);
  EXPECT_EQ(a->progress().bytes_sent, 4u);
  EXPECT_EQ(b->progress().bytes_sent, 1000u);
  EXPECT_EQ(gone->progress().bytes_sent, 0u);
  // Nor over several reports (the request's part headers count in them).
  m_.on_batch_progress({a.get(), b.get()}, 8000);
  m_.on_batch_progress({a.get(), b.get()}, 2000);
  EXPECT_EQ(a->progress().bytes_done, 4u);
  EXPECT_EQ(b->progress().bytes_done, 4000u);
  EXPECT_EQ(b->progress().bytes_sent, 4000u);
  EXPECT_EQ(m_.current_upload_speed(), 0u);
  env_.frame().advance(1000);
  EXPECT_GT(m_.current_upload_speed(), 0u) << "sampled by the 1 s timer";
}

}  // namespace

}  // namespace engine
