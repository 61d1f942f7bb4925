#include "engine/upload/upload_dispatcher.h"
#include "engine/upload/upload_dispatcher_side.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "engine/content_manager/hash_pool.h"
#include "engine/content_manager/journal_paths.h"
#include "engine/content_manager/journal_test_util.h"
#include "engine/database/path_key.h"
#include "engine/test/neutral_upload_dispatcher_links.h"
#include "platform/base/clock.h"
#include "platform/base/message_loop.h"
#include "platform/fs/fault_file_system.h"
#include "platform/text/utf.h"
#include "tests/kit/fake_clock.h"

namespace engine {

namespace {

using rec = upload_file_record;
using disp = upload_dispatcher;
using up_mgr = io_up_task_mgr;

constexpr uint64_t MiB = 1024 * 1024;

// Records what the dispatcher sends and tells; owns delivered payloads.
class recording_links : public engine_test::neutral_upload_dispatcher_links {
 public:
  ~recording_links() override {
    for (auto& m : messages) {
      if (m.first == up_mgr::kCancel)
        delete reinterpret_cast<std::string*>(m.second);
      if (m.first == up_mgr::kAddBatch)
        delete reinterpret_cast<std::vector<uploading_file_state*>*>(m.second);
      if (m.first == up_mgr::kReadAhead)
        delete reinterpret_cast<std::vector<up_mgr::read_ahead_file>*>(
            m.second);
    }
  }
  local_path stored_local_path(const server_path& path) override {
    auto it = stored.find(path.str());
    return it == stored.end() ? local_path() : local_path(it->second);
  }
  bool post_upload_message(uint32_t sub_code, uintptr_t payload) override {
    if (!deliver)
      return false;
    messages.push_back({sub_code, payload});
    return true;
  }
  bool post_instant_upload(
      std::unique_ptr<std::vector<upload_in_sec>>& list) override {
    instant.push_back(*list);
    list.reset();
    return true;
  }
  bool post_file_id(std::unique_ptr<file_id_request>& request) override {
    file_ids.push_back(*request);
    request.reset();
    return true;
  }
  bool post_commit(std::unique_ptr<std::string>& id) override {
    commits.push_back(*id);
    id.reset();
    return true;
  }
  uint64_t measured_upload_speed() override { return 777; }
  void upload_space_short(const upload_item& item) override {
    space_short.push_back(item.path.str());
  }
  void upload_finished(const upload_item& item) override {
    finished.push_back(item.path.str());
  }
  void uploads_finished(
      const std::vector<upload_item>& items,
      const std::vector<file_journal_entry>* records) override {
    for (size_t i = 0; i < items.size(); ++i) {
      finished.push_back(items[i].path.str());
      finished_records.push_back(records && i < records->size()
                                     ? (*records)[i]
                                     : file_journal_entry());
    }
  }
  void upload_space_restored() override { ++space_restored; }
  void upload_failed() override { ++failed_uploads; }
  void post_change_request(const file_request& request) override {
    changes.push_back(request);
    if (on_change)
      on_change(request);
  }
  // What the change intake does at once on a request (the engine's
  // withdraws the path's upload before it hashes the file again).
  std::function<void(const file_request&)> on_change;

  // The tasks handed over with sub-code 8, and the batches of sub-code 11.
  std::vector<uploading_file_state*> single_tasks() const {
    std::vector<uploading_file_state*> out;
    for (auto& m : messages) {
      if (m.first == up_mgr::kAddTask)
        out.push_back(reinterpret_cast<uploading_file_state*>(m.second));
    }
    return out;
  }
  // The files named for reading ahead (sub-code 12), one list a message.
  std::vector<std::vector<up_mgr::read_ahead_file>> named_ahead() const {
    std::vector<std::vector<up_mgr::read_ahead_file>> out;
    for (auto& m : messages) {
      if (m.first == up_mgr::kReadAhead)
        out.push_back(
            *reinterpret_cast<std::vector<up_mgr::read_ahead_file>*>(m.second));
    }
    return out;
  }
  std::vector<std::vector<uploading_file_state*>> batches() const {
    std::vector<std::vector<uploading_file_state*>> out;
    for (auto& m : messages) {
      if (m.first == up_mgr::kAddBatch)
        out.push_back(
            *reinterpret_cast<std::vector<uploading_file_state*>*>(m.second));
    }
    return out;
  }
  size_t count(uint32_t sub_code) const {
    size_t n = 0;
    for (auto& m : messages)
      n += m.first == sub_code;
    return n;
  }

  bool deliver = true;
  std::map<std::u16string, std::u16string> stored;
  std::vector<std::pair<uint32_t, uintptr_t>> messages;
  std::vector<std::vector<upload_in_sec>> instant;
  std::vector<file_id_request> file_ids;
  std::vector<std::string> commits;
  std::vector<std::u16string> space_short;
  std::vector<std::u16string> finished;
  std::vector<file_journal_entry> finished_records;  // beside `finished`
  int space_restored = 0;
  int failed_uploads = 0;
  std::vector<file_request> changes;
};

// `Clock` drives the tick count: test_kit::fake_clock for the steps run by
// hand, platform::manual_clock where the dispatcher's timers run on a loop.
template <class Clock>
class dispatcher_fixture : public journal_test::JournalFixture {
 protected:
  void SetUp() override {
    JournalFixture::SetUp();
    d_ = std::make_unique<disp>(&tree_, &hashing_);
    d_->set_links(&links_);
  }
  void TearDown() override {
    d_.reset();
    JournalFixture::TearDown();
  }

  static std::string gcid_of(char c) { return std::string(20, c); }
  // gcid_of('b') as the service writes it.
  static std::string hex_of_b() {
    std::string out;
    for (int i = 0; i < 20; ++i)
      out += "62";
    return out;
  }

  // A hashed file in the journal: local state 2, content `gcid`.
  void journal(const std::u16string& path,
               uint64_t size,
               const std::string& gcid,
               const std::string& version = "v1") {
    file_journal_entry e = record(path.c_str(), 2);
    e.local.size = static_cast<int64_t>(size);
    e.local.fj_hash = gcid;
    e.local.action_id = version;
    e.local.file_md5 = std::string(16, 'm');
    const uint64_t blocks = size == 0 ? 1 : (size + 4 * MiB - 1) / (4 * MiB);
    for (uint64_t i = 0; i < blocks; ++i) {
      block_base b;
      b.set_index(static_cast<int32_t>(i));
      e.local.blocklist.push_back(b);
    }
    put(e);
  }
  // Journal entry and queue.
  void add(const std::u16string& path,
           uint64_t size,
           const std::string& gcid,
           const std::string& version = "v1") {
    journal(path, size, gcid, version);
    std::vector<server_path> paths{server_path(path)};
    d_->add_files(&paths);
    ASSERT_EQ(1u, paths.size());
  }
  rec* r(const std::u16string& path) { return d_->find(server_path(path)); }
  uint32_t state(const std::u16string& path) {
    rec* x = r(path);
    return x ? static_cast<uint32_t>(x->state) : 0;
  }
  // Puts a queued record straight into `s` (and its size into the waiting
  // bytes where the dispatcher would have).
  void force(const std::u16string& path, uint32_t s) { r(path)->state = s; }
  // Answers the outstanding instant-upload request.
  void answer_instant(bool stored, const std::string& id = "") {
    ASSERT_FALSE(links_.instant.empty());
    auto list =
        std::make_unique<std::vector<upload_in_sec>>(links_.instant.back());
    for (upload_in_sec& item : *list) {
      item.stored = stored ? 1 : 0;
      item.storage_file_id = id;
    }
    d_->on_instant_upload_done(std::move(list));
  }
  // Runs the next queued path (named at the call for the reader) from new to
  // ready (or needs file id).
  void to_ready(const std::u16string& /*path*/) {
    d_->on_instant_upload_timer();
    answer_instant(false);
  }

  Clock clock_;
  recording_links links_;
  // Files still being hashed, as far as the dispatcher asks (never started).
  hash_pool hashing_;
  std::unique_ptr<disp> d_;
};

using UploadDispatcher = dispatcher_fixture<test_kit::fake_clock>;

TEST_F(UploadDispatcher, StartOnlyOnceAndResumeOnlyAfterSuspend) {
  d_->set_free_space(5);
  d_->start();
  EXPECT_EQ(disp::kRunning, d_->run_state());
  EXPECT_EQ(UINT64_MAX, d_->free_space());
  ASSERT_EQ(3u, links_.messages.size());
  EXPECT_EQ(std::make_pair(uint32_t{up_mgr::kStart}, uintptr_t{20}),
            links_.messages[0]);
  EXPECT_EQ(std::make_pair(uint32_t{up_mgr::kMaxHandlers}, uintptr_t{35}),
            links_.messages[1]);
  EXPECT_EQ(std::make_pair(uint32_t{up_mgr::kMaxPerFile}, uintptr_t{4}),
            links_.messages[2]);

  d_->resume();  // not suspended: nothing
  EXPECT_EQ(0u, links_.count(up_mgr::kResume));
  d_->suspend();
  d_->resume();
  EXPECT_EQ(disp::kRunning, d_->run_state());
  EXPECT_EQ(1u, links_.count(up_mgr::kResume));

  d_->stop();
  links_.messages.clear();
  d_->start();
  EXPECT_EQ(disp::kStopped, d_->run_state());
  EXPECT_TRUE(links_.messages.empty());
}

// Not running (paused, suspended): no timer step sends anything.
TEST_F(UploadDispatcher, TimerStepsDoNothingWhileNotRunning) {
  add(u"/a.txt", 10, gcid_of('a'));
  d_->start();
  d_->pause();
  d_->on_instant_upload_timer();
  EXPECT_TRUE(links_.instant.empty());
  d_->unpause();
  d_->suspend();
  d_->on_instant_upload_timer();
  EXPECT_TRUE(links_.instant.empty());
  d_->resume();
  d_->on_instant_upload_timer();
  EXPECT_EQ(1u, links_.instant.size());
}

// The way of a large file from queueing to its release, row by row of the
// record transitions.
TEST_F(UploadDispatcher, LargeFileGoesThroughFileIdTaskAndCommit) {
  d_->start();
  add(u"/big.bin", 5 * MiB, gcid_of('b'));
  EXPECT_EQ(rec::UP_NEW, state(u"/big.bin"));

  d_->on_instant_upload_timer();
  EXPECT_EQ(rec::UP_INSTANT_ASKED, state(u"/big.bin"));
  ASSERT_EQ(1u, links_.instant.size());
  ASSERT_EQ(1u, links_.instant[0].size());
  EXPECT_EQ("bin", links_.instant[0][0].ext);
  EXPECT_EQ("v1", links_.instant[0][0].version_digest);
  answer_instant(false);
  EXPECT_EQ(rec::UP_NEEDS_FILE_ID, state(u"/big.bin"));
  EXPECT_EQ(5 * MiB, d_->waiting_bytes());

  d_->on_file_id_timer();
  EXPECT_EQ(rec::UP_FILE_ID_ASKED, state(u"/big.bin"));
  ASSERT_EQ(1u, links_.file_ids.size());
  EXPECT_EQ(2, links_.file_ids[0].blocks);
  d_->on_file_id_done(u"/big.bin", "F1");
  EXPECT_EQ(rec::UP_READY, state(u"/big.bin"));
  file_journal_entry e;
  ASSERT_TRUE(tree_.get_entry(server_path(u"/big.bin"), &e));
  EXPECT_EQ("F1", e.local.django_id);

  d_->on_schedule_timer();
  EXPECT_EQ(rec::UP_UPLOADING, state(u"/big.bin"));
  EXPECT_EQ(0u, d_->waiting_bytes());
  auto tasks = links_.single_tasks();
  ASSERT_EQ(1u, tasks.size());
  EXPECT_EQ(2, tasks[0]->block_count());
  EXPECT_EQ("F1", tasks[0]->storage_file_id);
  EXPECT_EQ(platform::utf16_to_utf8(local("big.bin").str()),
            tasks[0]->local_path());

  tasks[0]->add_sent(5 * MiB, true);
  d_->on_blocks_sent(tasks[0]);
  EXPECT_EQ(rec::UP_BLOCKS_SENT, state(u"/big.bin"));
  d_->on_commit_timer();
  EXPECT_EQ(rec::UP_COMMIT_ASKED, state(u"/big.bin"));
  ASSERT_EQ(std::vector<std::string>{"F1"}, links_.commits);

  auto meta = std::make_unique<DjangoFileMetaData>();
  meta->id = "F1";
  meta->gcid = hex_of_b();
  meta->size = 5 * MiB;
  meta->chunkNumber = 2;
  d_->on_commit_done(std::move(meta));
  EXPECT_EQ(rec::UP_STORED, state(u"/big.bin"));
  EXPECT_TRUE(d_->running_tasks().empty());
  EXPECT_EQ(std::vector<std::u16string>{u"/big.bin"}, links_.finished);

  disp::released_file out;
  EXPECT_TRUE(d_->release_committed(server_path(u"/big.bin"), &out));
  EXPECT_EQ(local("big.bin").str(), out.local_path);
  EXPECT_EQ(5 * MiB, out.bytes_sent);
  EXPECT_EQ(0u, d_->count_records());
  EXPECT_FALSE(d_->in_content_set(gcid_of('b')));
}

// A commit answer that disagrees with the record (size or chunk count) or a
// refusal with 518 sends the file back to change tracking.
TEST_F(UploadDispatcher, CommitDisagreementRehashesTheFile) {
  struct {
    int64_t size;
    int32_t chunks;
    int32_t refuse;  // 0: answer, else a failure code
    bool rehash;
  } cases[] = {
      {5 * MiB, 2, 0, false}, {5 * MiB, 3, 0, true}, {5 * MiB + 1, 2, 0, true},
      {0, 0, 518, true},      {0, 0, 500, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chunks + c.refuse);
    d_ = std::make_unique<disp>(&tree_);  // fresh gates
    d_->set_links(&links_);
    d_->start();
    links_.changes.clear();
    // As the engine's change intake: the request withdraws the upload of
    // the path while the dispatcher hands it on.
    links_.on_change = [this](const file_request&) {
      d_->remove_path(server_path(u"/c.bin"), false);
    };
    add(u"/c.bin", 5 * MiB, gcid_of('b'));
    force(u"/c.bin", rec::UP_READY);
    r(u"/c.bin")->storage_file_id = "F";
    d_->on_schedule_timer();
    d_->on_blocks_sent(links_.single_tasks().back());
    d_->on_commit_timer();
    if (c.refuse) {
      d_->on_commit_failed("F", c.refuse);
    } else {
      auto meta = std::make_unique<DjangoFileMetaData>();
      meta->id = "F";
      meta->gcid = hex_of_b();
      meta->size = c.size;
      meta->chunkNumber = c.chunks;
      d_->on_commit_done(std::move(meta));
    }
    EXPECT_EQ(c.rehash, links_.changes.size() == 1);
    if (c.rehash) {
      EXPECT_EQ(kRequestChanged, links_.changes[0].kind);
      EXPECT_EQ(local("c.bin").str(), links_.changes[0].path);
      EXPECT_EQ(nullptr, r(u"/c.bin"));
      EXPECT_TRUE(d_->running_tasks().empty());
    } else if (c.refuse) {
      EXPECT_EQ(rec::UP_COMMIT_ASKED, state(u"/c.bin"));
    } else {
      EXPECT_EQ(rec::UP_STORED, state(u"/c.bin"));
    }
    links_.on_change = nullptr;
    d_->remove_path(server_path(u"/c.bin"), false);
    for (uploading_file_state* t : d_->running_tasks())
      d_->on_task_cancelled(t);
  }
}

// Small and large files: 128 KiB goes to a batch without a file id.
TEST_F(UploadDispatcher, SmallFilesGoInBatchesLargerOnesAlone) {
  d_->start();
  add(u"/s.txt", 131072, gcid_of('s'));
  add(u"/l.txt", 131073, gcid_of('l'));
  to_ready(u"/s.txt");
  to_ready(u"/l.txt");
  EXPECT_EQ(rec::UP_READY, state(u"/s.txt"));
  EXPECT_EQ(rec::UP_NEEDS_FILE_ID, state(u"/l.txt"));
  force(u"/l.txt", rec::UP_READY);

  d_->on_schedule_timer();  // the small selection wins this pass
  ASSERT_EQ(1u, links_.batches().size());
  EXPECT_EQ(1u, links_.batches()[0].size());
  EXPECT_TRUE(d_->batch_in_flight());
  EXPECT_EQ(rec::UP_UPLOADING, state(u"/s.txt"));
  EXPECT_EQ(rec::UP_READY, state(u"/l.txt"));
  d_->on_schedule_timer();
  EXPECT_EQ(1u, links_.single_tasks().size());
  EXPECT_EQ(rec::UP_UPLOADING, state(u"/l.txt"));

  // The batch's files are stored: journal id, finish, mark cleared by the
  // batch's own outcome.
  uploading_file_state* t = links_.batches()[0][0];
  t->storage_file_id = "S1";
  d_->on_batch_file_stored(t);
  d_->on_upload_finished(t);
  d_->on_batch_finished();
  EXPECT_EQ(rec::UP_STORED, state(u"/s.txt"));
  EXPECT_FALSE(d_->batch_in_flight());
  file_journal_entry e;
  ASSERT_TRUE(tree_.get_entry(server_path(u"/s.txt"), &e));
  EXPECT_EQ("S1", e.local.django_id);
}

// A stored batch's outcome comes in one call (as the task manager posts it):
// the next batch is handed over within that call, before the sync thread's
// loop turns to anything else, and the storage ids are in the journal and
// the files reported stored when it returns. A file cancelled while the
// batch was out gets neither.
TEST_F(UploadDispatcher, AStoredBatchsOutcomeSendsTheNextBatchInTheSameTurn) {
  d_->start();
  std::vector<std::u16string> paths;
  for (int i = 0; i < 120; ++i) {
    paths.push_back(u"/b" + platform::utf8_to_utf16(std::to_string(i)));
    add(paths.back(), 100 + i, gcid_of(static_cast<char>(i + 1)));
    force(paths.back(), rec::UP_READY);
  }
  d_->on_schedule_timer();
  ASSERT_EQ(1u, links_.batches().size());
  std::vector<uploading_file_state*> first = links_.batches()[0];
  ASSERT_EQ(50u, first.size());
  for (size_t i = 0; i < first.size(); ++i) {
    first[i]->storage_file_id = "S" + std::to_string(i);
    // The block count comes with the record, not from a journal read.
    EXPECT_EQ(1, first[i]->block_count());
  }
  const std::u16string cancelled = first[7]->path.str();
  d_->remove_path(first[7]->path, false);  // marks its task cancelled
  ASSERT_TRUE(first[7]->is_cancelled());

  d_->on_batch_stored(first);

  ASSERT_EQ(2u, links_.batches().size());
  const std::vector<uploading_file_state*> second = links_.batches()[1];
  EXPECT_EQ(50u, second.size());
  EXPECT_TRUE(d_->batch_in_flight());
  EXPECT_EQ(49u, links_.finished.size());
  EXPECT_EQ(49u, d_->count_stored());
  EXPECT_EQ(50u, d_->count_in_state(rec::UP_UPLOADING));
  for (size_t i = 0; i < first.size(); ++i) {
    if (i == 7)
      continue;
    const size_t at = i < 7 ? i : i - 1;
    const std::u16string path = links_.finished[at];
    SCOPED_TRACE(platform::utf16_to_utf8(path));
    EXPECT_EQ(rec::UP_STORED, state(path));
    file_journal_entry e;
    ASSERT_TRUE(tree_.get_entry(server_path(path), &e));
    EXPECT_EQ("S" + std::to_string(i), e.local.django_id);
    // The report carries the record as written, for nobody to read back.
    const file_journal_entry& told = links_.finished_records[at];
    EXPECT_EQ(path, told.path.str());
    EXPECT_EQ(e.local.django_id, told.local.django_id);
    EXPECT_EQ(e.local.fj_hash, told.local.fj_hash);
    EXPECT_EQ(e.local.state, told.local.state);
    EXPECT_EQ(e.local.size, told.local.size);
  }
  file_journal_entry gone;
  ASSERT_TRUE(tree_.get_entry(server_path(cancelled), &gone));
  EXPECT_TRUE(gone.local.django_id.empty());
  for (uploading_file_state* t : second)
    EXPECT_EQ(rec::UP_UPLOADING, state(t->path.str()));
}

// While a batch is out, the files the next one would take are named to the
// task manager to be read meanwhile: the best small ready files in service
// order, at their local paths, a batch's worth at most; named again only
// when more became ready than were named. The next batch takes what is the
// best then, named or not.
TEST_F(UploadDispatcher, TheNextBatchsFilesAreNamedWhileABatchIsOut) {
  d_->start();
  auto local_name = [](const std::u16string& path) {
    local_path local;
    EXPECT_TRUE(server_to_local_path(server_path(path), &local));
    return platform::utf16_to_utf8(local.str());
  };
  std::vector<std::u16string> paths;
  for (int i = 0; i < 70; ++i) {
    paths.push_back(u"/n" + platform::utf8_to_utf16(std::to_string(i)));
    add(paths.back(), 1000 + i, gcid_of(static_cast<char>(i + 1)));
    force(paths.back(), rec::UP_READY);
  }
  add(u"/big", 131073, gcid_of('~'));
  force(u"/big", rec::UP_READY);
  links_.stored[u"/n55"] = u"/elsewhere/n55.ipt";

  d_->on_schedule_timer();
  ASSERT_EQ(1u, links_.batches().size());
  ASSERT_EQ(1u, links_.named_ahead().size());
  // After the first 50 (sizes 1000-1049): the other 20 small ones; the
  // large file goes alone, never in a batch.
  const std::vector<up_mgr::read_ahead_file> named = links_.named_ahead()[0];
  ASSERT_EQ(20u, named.size());
  for (size_t i = 0; i < named.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(1050 + i, named[i].length);
    EXPECT_EQ(i == 5 ? "/elsewhere/n55.ipt" : local_name(paths[50 + i]),
              named[i].local_path);
  }

  // Nothing new ready: not named again; one more (the smallest of all):
  // the list again with it first.
  d_->schedule(true);
  EXPECT_EQ(1u, links_.named_ahead().size());
  add(u"/tiny", 10, gcid_of('t'));
  force(u"/tiny", rec::UP_READY);
  d_->schedule(true);
  ASSERT_EQ(2u, links_.named_ahead().size());
  ASSERT_EQ(21u, links_.named_ahead()[1].size());
  EXPECT_EQ(local_name(u"/tiny"), links_.named_ahead()[1][0].local_path);

  // The outcome: the next batch is the best ready now, named as its
  // successor is.
  std::vector<uploading_file_state*> first = links_.batches()[0];
  for (size_t i = 0; i < first.size(); ++i)
    first[i]->storage_file_id = "S" + std::to_string(i);
  d_->on_batch_stored(first);
  ASSERT_EQ(2u, links_.batches().size());
  ASSERT_EQ(21u, links_.batches()[1].size());
  EXPECT_EQ(u"/tiny", links_.batches()[1][0]->path.str());
  // Only the large file is left ready: nothing to name.
  EXPECT_EQ(2u, links_.named_ahead().size());
}

// A file of a stored batch whose content the answer does not name (its
// bytes were read after another file took its path) is not stored: its
// file is hashed again, and the file waiting on its content takes over,
// with no storage id of anyone's. Before, both were taken as stored with an
// empty storage id, and the waiter's commit waited for one for ever.
TEST_F(UploadDispatcher, ABatchFileTheAnswerDoesNotNameIsHashedAgain) {
  d_->start();
  add(u"/old.txt", 886, gcid_of('m'));
  add(u"/B/A/moved.bin", 886, gcid_of('m'));
  add(u"/other.txt", 100, gcid_of('o'));
  ASSERT_EQ(rec::UP_SAME_CONTENT, state(u"/B/A/moved.bin"));
  to_ready(u"/old.txt");
  to_ready(u"/other.txt");
  d_->on_schedule_timer();
  ASSERT_EQ(1u, links_.batches().size());
  std::vector<uploading_file_state*> batch = links_.batches()[0];
  ASSERT_EQ(2u, batch.size());
  for (uploading_file_state* t : batch) {
    if (t->path.str() == u"/other.txt")
      t->storage_file_id = "S-other";
  }

  d_->on_batch_stored(batch);

  EXPECT_EQ(std::vector<std::u16string>{u"/other.txt"}, links_.finished);
  EXPECT_EQ(rec::UP_STORED, state(u"/other.txt"));
  EXPECT_EQ(nullptr, r(u"/old.txt")) << "its file is hashed again";
  ASSERT_EQ(1u, links_.changes.size());
  EXPECT_EQ(kRequestChanged, links_.changes[0].kind);
  EXPECT_EQ(local("old.txt").str(), links_.changes[0].path);
  EXPECT_EQ(rec::UP_NEW, state(u"/B/A/moved.bin")) << "the waiter takes over";
  EXPECT_TRUE(d_->in_content_set(gcid_of('m')));
  for (const char16_t* p : {u"/old.txt", u"/B/A/moved.bin"}) {
    file_journal_entry e;
    ASSERT_TRUE(tree_.get_entry(server_path(p), &e));
    EXPECT_TRUE(e.local.django_id.empty()) << platform::utf16_to_utf8(p);
  }
  EXPECT_EQ(0u, d_->count_in_state(rec::UP_UPLOADING));
}

// The room test and the large selection: 2 MiB files count as small in the
// room test (limit 20) and as large in the selection (limit 5).
TEST_F(UploadDispatcher, RoomAndLargeSelectionLimits) {
  struct {
    uint64_t size;
    int running;  // records already uploading
    size_t started;
  } cases[] = {
      {2 * MiB, 0, 5},     {2 * MiB - 1, 0, 20}, {2 * MiB - 1, 19, 1},
      {2 * MiB + 1, 4, 1}, {2 * MiB + 1, 5, 0},  {2 * MiB, 19, 1},
      {2 * MiB, 20, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " " + std::to_string(c.running));
    d_ = std::make_unique<disp>(&tree_, &hashing_);
    d_->set_links(&links_);
    d_->start();
    const size_t before = links_.single_tasks().size();
    for (int i = 0; i < c.running; ++i) {
      const std::u16string p =
          u"/run" + platform::utf8_to_utf16(std::to_string(n++));
      add(p, c.size, gcid_of(static_cast<char>(n)));
      force(p, rec::UP_UPLOADING);
    }
    for (int i = 0; i < 25; ++i) {
      const std::u16string p =
          u"/f" + platform::utf8_to_utf16(std::to_string(n++));
      add(p, c.size, gcid_of(static_cast<char>(n)));
      force(p, rec::UP_READY);
    }
    d_->on_schedule_timer();
    EXPECT_EQ(c.started, links_.single_tasks().size() - before);
    for (uploading_file_state* t :
         std::vector<uploading_file_state*>(d_->running_tasks()))
      d_->on_upload_finished(t);
  }
}

// The retry pass takes at most 51 small files into one batch, and nothing
// is scheduled while a record waits in upload error.
TEST_F(UploadDispatcher, RetryPassBatchesFiftyOneSmallFiles) {
  d_->start();
  for (int i = 0; i < 60; ++i) {
    const std::u16string p = u"/e" + platform::utf8_to_utf16(std::to_string(i));
    add(p, 100, gcid_of(static_cast<char>(i)));
    force(p, rec::UP_UPLOAD_ERROR);
  }
  add(u"/ready.txt", 100, gcid_of('r'));
  force(u"/ready.txt", rec::UP_READY);
  d_->on_schedule_timer();
  EXPECT_TRUE(links_.batches().empty());
  d_->on_retry_timer();
  ASSERT_EQ(1u, links_.batches().size());
  EXPECT_EQ(51u, links_.batches()[0].size());
  EXPECT_EQ(rec::UP_READY, state(u"/ready.txt"));
}

// A larger failed file waits for its back-off; one that failed too often is
// given up (read error) and its size is counted once in the waiting bytes.
TEST_F(UploadDispatcher, RetryBackOffAndGiveUp) {
  d_->start();
  add(u"/l.bin", 1 * MiB, gcid_of('l'));
  to_ready(u"/l.bin");
  force(u"/l.bin", rec::UP_READY);
  d_->on_schedule_timer();
  uploading_file_state* t = links_.single_tasks().back();
  t->state_time = clock_.now();
  t->failure_count = 1;
  d_->on_upload_error(t, nullptr);
  EXPECT_EQ(rec::UP_UPLOAD_ERROR, state(u"/l.bin"));
  EXPECT_EQ(1 * MiB, d_->waiting_bytes());
  EXPECT_EQ(links_.failed_uploads, 1) << "the cloud is asked whether it answers";
  clock_.advance(10000);
  d_->on_retry_timer();
  EXPECT_EQ(rec::UP_UPLOAD_ERROR, state(u"/l.bin"));
  clock_.advance(1);
  d_->on_retry_timer();
  EXPECT_EQ(rec::UP_UPLOADING, state(u"/l.bin"));
  t = links_.single_tasks().back();
  t->failure_count = 51;
  d_->on_upload_error(t, nullptr);
  d_->on_retry_timer();
  EXPECT_EQ(rec::UP_READ_ERROR, state(u"/l.bin"));
  EXPECT_EQ(1 * MiB, d_->waiting_bytes());
  d_->remove_path(server_path(u"/l.bin"), false);
  EXPECT_EQ(0u, d_->waiting_bytes());
}

// A waiting record keeps its block list once; each task made for it lists
// the blocks still to read, each once and in file order: the first task
// every block, a retry only what its failed task left, and the record of
// new content (changed while queued, or removed and queued again) the new
// content's blocks.
TEST_F(UploadDispatcher, EachTaskListsTheBlocksLeftOnceAndInOrder) {
  enum class step { first, retry, changed, queued_again };
  struct {
    const char* name;
    step what;
    std::vector<std::string> expected;  // index, digests' seed, range
  } cases[] = {
      {"the first task reads every block",
       step::first,
       {"0 a 0+4", "1 b 4+4", "2 c 8+1"}},
      {"a retry reads what its failed task left",
       step::retry,
       {"1 b 4+4", "2 c 8+1"}},
      {"changed while queued", step::changed, {"0 n 0+4", "1 o 4+4", "2 p 8+1"}},
      {"removed and queued again",
       step::queued_again,
       {"0 n 0+4", "1 o 4+4", "2 p 8+1"}},
  };
  // Nine MiB in three blocks, block i's digests made of `seed` + i.
  auto hashed = [&](const std::u16string& path, char gcid, char seed,
                    const std::string& version) {
    file_journal_entry e = record(path.c_str(), 2);
    e.local.size = static_cast<int64_t>(9 * MiB);
    e.local.fj_hash = gcid_of(gcid);
    e.local.action_id = version;
    e.local.file_md5 = std::string(16, 'm');
    for (int i = 0; i < 3; ++i) {
      block_base b;
      b.set_index(i);
      b.set_hash(std::string(20, static_cast<char>(seed + i)));
      b.set_md5(std::string(16, static_cast<char>(seed + i)));
      b.set_range(byte_range(i * 4 * MiB, i == 2 ? MiB : 4 * MiB));
      e.local.blocklist.push_back(b);
    }
    put(e);
  };
  auto listed = [](const std::list<block_base>& blocks) {
    std::vector<std::string> out;
    for (const block_base& b : blocks) {
      const std::string hash = b.get_hash(), md5 = b.get_md5();
      EXPECT_EQ(hash.size(), 20u);
      EXPECT_EQ(md5, std::string(16, hash[0]));
      out.push_back(std::to_string(b.get_index()) + " " + hash[0] + " " +
                    std::to_string(b.get_range().position / MiB) + "+" +
                    std::to_string(b.get_range().length / MiB));
    }
    return out;
  };
  d_->start();
  char gcid = 'A';
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string path = u"/blocks" + std::u16string(1, gcid) + u".bin";
    hashed(path, gcid++, 'a', "v1");
    std::vector<server_path> paths{server_path(path)};
    d_->add_files(&paths);
    ASSERT_NE(nullptr, r(path));
    EXPECT_EQ(3u, r(path)->blocks.size());
    EXPECT_TRUE(r(path)->blocks_to_read.empty()) << "kept once, as blocks";
    if (c.what == step::changed || c.what == step::queued_again) {
      hashed(path, gcid++, 'n', "v2");
      paths = {server_path(path)};
      if (c.what == step::changed)
        d_->drop_changed_files(&paths);
      else
        d_->remove_path(server_path(path), false);
      d_->add_files(&paths);
      ASSERT_NE(nullptr, r(path));
      EXPECT_EQ(std::string(20, 'n'), r(path)->blocks[0].get_hash());
    }
    force(path, rec::UP_READY);
    d_->on_schedule_timer();
    ASSERT_EQ(rec::UP_UPLOADING, state(path));
    uploading_file_state* t = links_.single_tasks().back();
    ASSERT_EQ(r(path)->path_key, t->task_key());
    if (c.what == step::retry) {
      t->blocks_to_read.pop_front();  // read and stored
      t->state_time = clock_.now();
      t->failure_count = 1;
      d_->on_upload_error(t, nullptr);
      EXPECT_EQ(rec::UP_UPLOAD_ERROR, state(path));
      const size_t tasks = links_.single_tasks().size();
      clock_.advance(10001);
      d_->on_retry_timer();
      ASSERT_EQ(rec::UP_UPLOADING, state(path));
      ASSERT_EQ(tasks + 1, links_.single_tasks().size()) << "a new task";
      t = links_.single_tasks().back();
    }
    EXPECT_EQ(c.expected, listed(t->blocks_to_read));
  }
}

// Same content: the second file waits, is stored with the first without a
// transfer, and takes over when the first goes.
TEST_F(UploadDispatcher, SameContentWaiter) {
  d_->start();
  add(u"/one", 10, gcid_of('x'));
  add(u"/two", 10, gcid_of('x'));
  EXPECT_EQ(rec::UP_SAME_CONTENT, state(u"/two"));
  d_->on_instant_upload_timer();
  answer_instant(true, "ID");
  EXPECT_EQ(rec::UP_STORED, state(u"/one"));
  EXPECT_EQ(rec::UP_STORED, state(u"/two"));
  EXPECT_TRUE(r(u"/two")->stored_without_transfer);
  EXPECT_EQ((std::vector<std::u16string>{u"/two", u"/one"}), links_.finished);
  // The waiter's record carries the storage id too, which its commit needs.
  for (const char16_t* p : {u"/one", u"/two"}) {
    file_journal_entry e;
    ASSERT_TRUE(tree_.get_entry(server_path(p), &e));
    EXPECT_EQ("ID", e.local.django_id);
  }
  disp::released_file out;
  EXPECT_FALSE(d_->release_committed(server_path(u"/one"), &out));

  add(u"/three", 10, gcid_of('y'));
  add(u"/four", 10, gcid_of('y'));
  add(u"/five", 10, gcid_of('z'));
  add(u"/six", 10, gcid_of('z'));
  r(u"/six")->read_errors = 1;
  d_->remove_path(server_path(u"/three"), false);
  EXPECT_EQ(rec::UP_NEW, state(u"/four"));
  EXPECT_TRUE(d_->in_content_set(gcid_of('y')));
  d_->remove_path(server_path(u"/five"), false);
  EXPECT_EQ(rec::UP_READY, state(u"/six"));
  EXPECT_EQ(10u, d_->waiting_bytes());
}

// A file found to hold the cloud's version is taken as synced without a
// commit: its upload of that content ends wherever it was (stored and
// waiting for the commit, or not asked yet), a record of other content
// stays, and a twin waiting on the same content takes over.
TEST_F(UploadDispatcher, AnAdoptedFileEndsItsUploadOfThatContent) {
  d_->start();
  add(u"/stored", 10, gcid_of('s'));
  d_->on_instant_upload_timer();
  answer_instant(true, "ID");
  ASSERT_EQ(rec::UP_STORED, state(u"/stored"));
  add(u"/new", 10, gcid_of('n'));
  add(u"/twin", 10, gcid_of('n'));
  ASSERT_EQ(rec::UP_SAME_CONTENT, state(u"/twin"));
  ASSERT_EQ(3u, d_->count_records());

  d_->drop_adopted(server_path(u"/stored"), gcid_of('o'));
  d_->drop_adopted(server_path(u"/stored"), "");
  EXPECT_EQ(rec::UP_STORED, state(u"/stored")) << "other content stays";
  d_->drop_adopted(server_path(u"/stored"), gcid_of('s'));
  EXPECT_EQ(nullptr, r(u"/stored"));
  d_->drop_adopted(server_path(u"/new"), gcid_of('n'));
  EXPECT_EQ(nullptr, r(u"/new"));
  EXPECT_EQ(rec::UP_NEW, state(u"/twin"));
  d_->drop_adopted(server_path(u"/none"), gcid_of('n'));
  EXPECT_EQ(1u, d_->count_records());
}

// A read error of a file whose twin waits swaps them; without a twin the
// file goes to read error and comes back 30 s later, unless access is still
// denied.
TEST_F(UploadDispatcher, ReadErrorSwapAndStalledRecovery) {
  d_->start();
  add(u"/a", 10, gcid_of('a'));
  add(u"/b", 10, gcid_of('a'));
  to_ready(u"/a");
  d_->on_schedule_timer();
  d_->OnReadFileError(links_.batches().back()[0], false, false);
  d_->on_batch_finished();
  EXPECT_EQ(rec::UP_SAME_CONTENT, state(u"/a"));
  EXPECT_EQ(rec::UP_NEW, state(u"/b"));
  EXPECT_EQ(1u, r(u"/a")->read_errors);

  add(u"/c", 10, gcid_of('c'));
  to_ready(u"/b");
  to_ready(u"/c");
  d_->on_schedule_timer();
  auto batch = links_.batches().back();
  ASSERT_EQ(2u, batch.size());
  platform::fault_file_system faults;
  platform::set_file_system_for_testing(&faults);
  faults.fail_open(platform::utf16_to_utf8(local("b").str()),
                   platform::kErrorAccessDenied);
  std::ofstream(
      std::filesystem::path(platform::utf16_to_utf8(local("c").str())))
      << "0123456789";  // the record's size: the file is the same
  d_->OnReadFileError(batch[1], true, false);  // locked: journal marked
  d_->OnReadFileError(batch[0], false, false);
  d_->on_batch_finished();
  // "/b" failed with "/a" waiting (one read error): "/a" takes over as ready.
  EXPECT_EQ(rec::UP_SAME_CONTENT, state(u"/b"));
  EXPECT_EQ(rec::UP_READY, state(u"/a"));
  EXPECT_EQ(rec::UP_READ_ERROR, state(u"/c"));
  file_journal_entry e;
  ASSERT_TRUE(tree_.get_entry(server_path(u"/c"), &e));
  EXPECT_EQ(3, e.local.state);

  // Nothing ready: after 30 s the readable one comes back.
  force(u"/a", rec::UP_READ_ERROR);
  r(u"/a")->state_time = clock_.now();
  r(u"/c")->state_time = clock_.now();
  faults.fail_open(platform::utf16_to_utf8(local("a").str()),
                   platform::kErrorAccessDenied);
  clock_.advance(30000);
  EXPECT_FALSE(d_->recover_stalled());
  clock_.advance(1);
  EXPECT_TRUE(d_->recover_stalled());
  EXPECT_EQ(rec::UP_READ_ERROR, state(u"/a"));
  EXPECT_EQ(rec::UP_READY, state(u"/c"));
  ASSERT_TRUE(tree_.get_entry(server_path(u"/c"), &e));
  EXPECT_EQ(2, e.local.state);

  // A file that went since its read error (deleted or moved away) is not
  // retried for ever: its upload ends and its removal goes to the intake.
  force(u"/c", rec::UP_READ_ERROR);
  r(u"/c")->state_time = clock_.now();
  std::filesystem::remove(
      std::filesystem::path(platform::utf16_to_utf8(local("c").str())));
  links_.changes.clear();
  // As the engine's change intake: the removal withdraws the path's upload.
  links_.on_change = [this](const file_request&) {
    d_->remove_path(server_path(u"/c"), false);
  };
  clock_.advance(30001);
  d_->recover_stalled();
  links_.on_change = nullptr;
  EXPECT_EQ(nullptr, r(u"/c"));
  ASSERT_EQ(1u, links_.changes.size());
  EXPECT_EQ(kRequestRemoved, links_.changes[0].kind);
  EXPECT_EQ(local("c").str(), links_.changes[0].path);
  EXPECT_EQ(rec::UP_READ_ERROR, state(u"/a"));  // refused, not gone: kept

  // Another file at the path since (the cloud's version placed there, of
  // another size): the record's blocks are gone for good, so the path goes
  // to the intake to be hashed again instead of a retry every 30 s.
  add(u"/d", 10, gcid_of('d'));
  force(u"/d", rec::UP_READ_ERROR);
  r(u"/d")->state_time = clock_.now();
  std::ofstream(
      std::filesystem::path(platform::utf16_to_utf8(local("d").str())))
      << "another, longer version";
  links_.changes.clear();
  links_.on_change = [this](const file_request&) {
    d_->remove_path(server_path(u"/d"), false);
  };
  clock_.advance(30001);
  d_->recover_stalled();
  links_.on_change = nullptr;
  EXPECT_EQ(nullptr, r(u"/d"));
  ASSERT_EQ(1u, links_.changes.size());
  EXPECT_EQ(kRequestChanged, links_.changes[0].kind);
  EXPECT_EQ(local("d").str(), links_.changes[0].path);
  platform::set_file_system_for_testing(nullptr);
}

// After a capacity shortage for a 10 MiB file, 11 MiB waits (space short,
// slower scheduling) and 9 MiB goes; a small file too large for the free
// space goes to space short, and the first finished task ends the mode.
TEST_F(UploadDispatcher, FreeSpaceAfterCapacityShortage) {
  d_->start();
  add(u"/ten", 10 * MiB, gcid_of('t'));
  force(u"/ten", rec::UP_READY);
  d_->on_schedule_timer();
  d_->on_capacity_short(links_.single_tasks().back(), nullptr);
  EXPECT_EQ(rec::UP_SPACE_SHORT, state(u"/ten"));
  EXPECT_EQ(10 * MiB, d_->free_space());
  EXPECT_EQ(disp::kSpaceShortPeriodMs, d_->schedule_period_ms());

  add(u"/eleven", 11 * MiB, gcid_of('e'));
  force(u"/eleven", rec::UP_READY);
  d_->on_schedule_timer();
  EXPECT_EQ(rec::UP_SPACE_SHORT, state(u"/eleven"));
  add(u"/nine", 9 * MiB, gcid_of('n'));
  force(u"/nine", rec::UP_READY);
  d_->on_schedule_timer();
  EXPECT_EQ(rec::UP_UPLOADING, state(u"/nine"));
  EXPECT_EQ((std::vector<std::u16string>{u"/ten", u"/eleven"}),
            links_.space_short);

  d_->set_free_space(1000);
  add(u"/small", 2000, gcid_of('s'));
  add(u"/mid", 500 * 1024, gcid_of('m'));
  force(u"/small", rec::UP_READY);
  force(u"/mid", rec::UP_READY);
  d_->set_free_space(1000);
  d_->on_schedule_timer();
  EXPECT_EQ(rec::UP_SPACE_SHORT, state(u"/small"));
  EXPECT_TRUE(links_.batches().empty());

  d_->on_upload_finished(links_.single_tasks().back());  // space again
  EXPECT_EQ(1, links_.space_restored);
  EXPECT_EQ(disp::kSchedulePeriodMs, d_->schedule_period_ms());
}

// Stop: a task the frame may hold is cancelled there and destroyed when its
// answer comes; with no network thread to tell, at once.
TEST_F(UploadDispatcher, StopCancelsTasksTheFrameMayHold) {
  d_->start();
  add(u"/a", 10 * MiB, gcid_of('a'));
  add(u"/b", 10 * MiB, gcid_of('b'));
  force(u"/a", rec::UP_READY);
  force(u"/b", rec::UP_READY);
  d_->on_schedule_timer();
  ASSERT_EQ(2u, d_->running_tasks().size());
  uploading_file_state* held = d_->running_tasks()[0];
  d_->on_blocks_sent(d_->running_tasks()[1]);  // waits for its commit
  d_->stop();
  EXPECT_EQ(0u, d_->count_records());
  ASSERT_EQ(1u, d_->running_tasks().size());
  EXPECT_TRUE(held->is_cancelled());
  EXPECT_EQ(1u, links_.count(up_mgr::kCancel));
  d_->on_task_cancelled(held);
  EXPECT_TRUE(d_->running_tasks().empty());
}

// The file changed while its upload ran: the record was dropped (its task
// cancelled) and the path queued anew. The cancelled task's answer, already
// on its way, leaves the new record alone; a record it took over would wait
// in the old task's state for ever (counted as uploading, never committed).
TEST_F(UploadDispatcher, ALateAnswerOfACancelledTaskLeavesTheNewRecordAlone) {
  using answer = std::function<void(disp*, uploading_file_state*)>;
  struct {
    const char* name;
    uint64_t size;  // small: a batch; large: a single task
    answer late;
  } cases[] = {
      {"batch stored", 3000,
       [](disp* d, uploading_file_state* t) {
         d->on_batch_file_stored(t);
         d->on_upload_finished(t);
         d->on_batch_finished();
       }},
      {"read error", 3000,
       [](disp* d, uploading_file_state* t) {
         d->OnReadFileError(t, false, false);
         d->on_batch_finished();
       }},
      {"blocks sent", 5 * MiB,
       [](disp* d, uploading_file_state* t) { d->on_blocks_sent(t); }},
      {"capacity short", 5 * MiB,
       [](disp* d, uploading_file_state* t) {
         d->on_capacity_short(t, nullptr);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    d_ = std::make_unique<disp>(&tree_, &hashing_);
    d_->set_links(&links_);
    d_->start();
    add(u"/f", c.size, gcid_of('o'));
    force(u"/f", rec::UP_READY);
    r(u"/f")->storage_file_id = "OLD";
    d_->on_schedule_timer();
    ASSERT_EQ(1u, d_->running_tasks().size());
    uploading_file_state* old_task = d_->running_tasks()[0];
    old_task->storage_file_id = "OLD";

    // The user saves new content: dropped and queued again.
    journal(u"/f", c.size + 500, gcid_of('n'), "v2");
    std::vector<server_path> paths{server_path(u"/f")};
    d_->drop_changed_files(&paths);
    d_->add_files(&paths);
    ASSERT_NE(nullptr, r(u"/f"));
    EXPECT_TRUE(old_task->is_cancelled());

    c.late(d_.get(), old_task);
    EXPECT_EQ(rec::UP_NEW, state(u"/f"));
    EXPECT_EQ(gcid_of('n'), r(u"/f")->gcid);
    EXPECT_EQ(c.size + 500, r(u"/f")->size);
    EXPECT_EQ(0u, r(u"/f")->bytes_done);
    EXPECT_TRUE(d_->running_tasks().empty());
    file_journal_entry e;
    ASSERT_TRUE(tree_.get_entry(server_path(u"/f"), &e));
    EXPECT_NE("OLD", e.local.django_id);
    d_->remove_path(server_path(u"/f"), false);
  }
}

// A cancelled task still waiting for its answer shares its key with the
// path's next upload: dropping that one cancels its own task, not the
// cancelled one again.
TEST_F(UploadDispatcher, DroppingARecordCancelsItsOwnTaskBesideACancelledOne) {
  d_->start();
  add(u"/f", 5 * MiB, gcid_of('1'));
  force(u"/f", rec::UP_READY);
  d_->on_schedule_timer();
  ASSERT_EQ(1u, d_->running_tasks().size());
  uploading_file_state* first = d_->running_tasks()[0];
  journal(u"/f", 6 * MiB, gcid_of('2'), "v2");
  std::vector<server_path> paths{server_path(u"/f")};
  d_->drop_changed_files(&paths);
  d_->add_files(&paths);
  force(u"/f", rec::UP_READY);
  d_->on_schedule_timer();
  ASSERT_EQ(2u, d_->running_tasks().size());
  uploading_file_state* second = d_->running_tasks()[1];
  ASSERT_FALSE(second->is_cancelled());
  // The transfer list and the bytes left follow the live task.
  second->add_sent(1000, true);
  EXPECT_EQ(6 * MiB - 1000, d_->remaining_bytes());

  d_->remove_path(server_path(u"/f"), false);
  EXPECT_TRUE(second->is_cancelled());
  EXPECT_EQ(2u, links_.count(up_mgr::kCancel));
  d_->on_task_cancelled(first);
  d_->on_task_cancelled(second);
  EXPECT_TRUE(d_->running_tasks().empty());
}

// Status: counts, remaining bytes (never below 0), the transfer list with its
// limit and kinds, count_at_least.
TEST_F(UploadDispatcher, StatusQueries) {
  d_->start();
  EXPECT_EQ(0u, d_->remaining_bytes());
  std::map<std::u16string, upload_transfer_item> list;
  d_->fill_transfer_list(&list, 50);
  EXPECT_TRUE(list.empty());

  add(u"/up", 10 * MiB, gcid_of('u'));
  add(u"/st", 100, gcid_of('s'));
  add(u"/rd", 300, gcid_of('r'));
  add(u"/nw", 200, gcid_of('n'));
  force(u"/up", rec::UP_READY);
  d_->on_schedule_timer();
  uploading_file_state* t = d_->running_tasks().back();
  t->add_sent(11 * MiB, true);  // more than the size: counts 0
  force(u"/st", rec::UP_STORED);
  force(u"/rd", rec::UP_READ_ERROR);
  EXPECT_EQ(0u, d_->remaining_bytes());
  t->finish_block(0, 11 * MiB - 4, false, false, true);  // 4 bytes done
  EXPECT_EQ(10 * MiB - 4, d_->remaining_bytes());

  EXPECT_TRUE(d_->has_uploading());
  EXPECT_TRUE(d_->last_has_uploading());
  EXPECT_TRUE(d_->has_uploading_at_least(10 * MiB));
  EXPECT_FALSE(d_->has_uploading_at_least(10 * MiB + 1));
  EXPECT_EQ(1u, d_->count_read_errors());
  EXPECT_EQ(1u, d_->count_stored());
  EXPECT_EQ(777u, d_->upload_speed());
  d_->pause();
  EXPECT_EQ(0u, d_->upload_speed());
  d_->unpause();
  uint64_t count = 0, total = 0;
  EXPECT_TRUE(d_->count_at_least(0, &count, &total));
  EXPECT_EQ(4u, count);
  EXPECT_TRUE(d_->count_at_least(300, &count, &total));
  EXPECT_EQ(2u, count);
  EXPECT_EQ(10 * MiB + 300, total);

  // Kinds in group order; the limit cuts later groups; an entry gone from
  // the journal is removed and still counted.
  file_journal_entry e;
  ASSERT_TRUE(tree_.get_entry(server_path(u"/st"), &e));
  e.updated.state = 5;
  put(e);
  d_->fill_transfer_list(&list, 3);
  ASSERT_EQ(3u, list.size());
  EXPECT_EQ(upload_transfer_item::KIND_STORED_REMOVED,
            list[local("st").str()].kind);
  EXPECT_EQ(upload_transfer_item::KIND_UPLOADING, list[local("up").str()].kind);
  EXPECT_EQ(4u, list[local("up").str()].bytes_done);
  EXPECT_EQ(upload_transfer_item::KIND_NEW, list[local("nw").str()].kind);
  list.clear();
  ASSERT_TRUE(tree_.delete_subtree(server_path(u"/nw")));
  d_->fill_transfer_list(&list, 50);
  EXPECT_EQ(3u, list.size());
  EXPECT_EQ(upload_transfer_item::KIND_TROUBLE, list[local("rd").str()].kind);
  EXPECT_EQ(nullptr, r(u"/nw"));
}

// Queueing: a changed file is dropped and queued anew, an unchanged one is
// taken out of the list, a path without journal entry is not queued;
// an instant-upload candidate whose version changed is removed.
TEST_F(UploadDispatcher, QueueingAndChangedFiles) {
  d_->start();
  add(u"/same", 10, gcid_of('s'));
  add(u"/changed", 10, gcid_of('c'));
  links_.stored[u"/prio"] = local("elsewhere").str();
  add(u"/prio", 10 * MiB, gcid_of('p'));
  EXPECT_TRUE(r(u"/prio")->priority);
  journal(u"/changed", 20, gcid_of('C'));
  std::vector<server_path> paths{
      server_path(u"/same"), server_path(u"/changed"), server_path(u"/none")};
  d_->drop_changed_files(&paths);
  EXPECT_EQ((std::vector<server_path>{server_path(u"/changed"),
                                      server_path(u"/none")}),
            paths);
  d_->add_files(&paths);
  EXPECT_EQ(std::vector<server_path>{server_path(u"/changed")}, paths);
  EXPECT_EQ(20u, r(u"/changed")->size);

  // Priority first, whatever the size; then a candidate whose journal
  // version moved on is removed and the next one asked.
  journal(u"/prio", 10 * MiB, gcid_of('p'), "v2");
  d_->on_instant_upload_timer();
  EXPECT_EQ(nullptr, r(u"/prio"));
  ASSERT_EQ(1u, links_.instant.size());
  EXPECT_EQ(10u, links_.instant[0][0].size);
  d_->on_instant_upload_timer();  // gate busy
  EXPECT_EQ(1u, links_.instant.size());
  d_->on_instant_upload_failed(74);  // no token: no wait
  d_->on_instant_upload_timer();
  EXPECT_EQ(2u, links_.instant.size());
  d_->on_instant_upload_failed(72);
  d_->on_instant_upload_timer();
  EXPECT_EQ(2u, links_.instant.size());
}

// The hashing hands over the records it has just written: queueing from
// them leaves the queue as queueing from the journal does (the same paths
// kept, the same records), keeps the list of records in step with the
// paths, and a path given no record is read from the journal. The path keys
// made while dropping, handed on, key the same records as keys made anew.
// A path counts as queued with a content and version only while its record
// holds both: the change check would leave just such a record as it is.
TEST_F(UploadDispatcher, HoldsQueuedOnlyTheRecordsContentAndVersion) {
  d_->start();
  EXPECT_FALSE(d_->holds_queued(server_path(u"/a"), gcid_of('a'), "v1"))
      << "an empty queue";
  add(u"/a", 10, gcid_of('a'), "v1");
  add(u"/b", 10, gcid_of('b'), "v2");
  struct asked {
    const char16_t* path;
    std::string content;
    std::string version;
    bool held;
  };
  for (const asked& c : std::vector<asked>{
           {u"/a", gcid_of('a'), "v1", true},
           {u"/b", gcid_of('b'), "v2", true},
           {u"/a", gcid_of('b'), "v1", false},
           {u"/a", gcid_of('a'), "v2", false},
           {u"/a", "", "v1", false},
           {u"/c", gcid_of('a'), "v1", false},
       }) {
    SCOPED_TRACE(platform::utf16_to_utf8(c.path) + " " + c.version);
    EXPECT_EQ(c.held,
              d_->holds_queued(server_path(c.path), c.content, c.version));
  }
  // A new version of the same content: the record takes it when the check
  // runs, and only then answers for it.
  journal(u"/a", 10, gcid_of('a'), "v3");
  EXPECT_FALSE(d_->holds_queued(server_path(u"/a"), gcid_of('a'), "v3"));
  std::vector<server_path> paths{server_path(u"/a")};
  d_->drop_changed_files(&paths);
  EXPECT_TRUE(paths.empty());
  EXPECT_TRUE(d_->holds_queued(server_path(u"/a"), gcid_of('a'), "v3"));
  d_->remove_path(server_path(u"/a"), false);
  EXPECT_FALSE(d_->holds_queued(server_path(u"/a"), gcid_of('a'), "v3"));
}

TEST_F(UploadDispatcher, QueueingFromWrittenRecordsMatchesTheJournal) {
  d_->start();
  for (const bool with_keys : {false, true}) {
    SCOPED_TRACE(with_keys ? "keys handed on" : "keys made anew");
    const std::u16string at = with_keys ? u"/k" : u"/p";
    auto name = [&](const char16_t* n) { return at + n; };
    add(name(u"/same").c_str(), 10, gcid_of('s'));
    add(name(u"/changed").c_str(), 10, gcid_of('c'));
    journal(name(u"/changed").c_str(), 20, gcid_of('C'), "v2");
    journal(name(u"/same").c_str(), 10, gcid_of('s'), "v3");  // a touch
    journal(name(u"/new").c_str(), 30, gcid_of('n'));
    journal(name(u"/read").c_str(), 40, gcid_of('r'));
    const std::vector<std::u16string> names{name(u"/same"), name(u"/changed"),
                                            name(u"/none"), name(u"/new"),
                                            name(u"/read")};
    std::vector<file_journal_entry> entries(names.size());
    std::vector<server_path> paths;
    std::vector<const file_journal_entry*> records;
    for (size_t i = 0; i < names.size(); ++i) {
      paths.push_back(server_path(names[i]));
      const bool found = tree_.get_entry(paths.back(), &entries[i]);
      // "/read" is handed over without its record; "/none" has none.
      records.push_back(found && names[i] != name(u"/read") ? &entries[i]
                                                            : nullptr);
    }
    std::vector<std::string> keys{"left from before"};
    d_->drop_changed_files(&paths, &records, with_keys ? &keys : nullptr);
    ASSERT_EQ(paths.size(), records.size());
    EXPECT_EQ((std::vector<server_path>{
                  server_path(name(u"/changed")), server_path(name(u"/none")),
                  server_path(name(u"/new")), server_path(name(u"/read"))}),
              paths);
    if (with_keys) {
      ASSERT_EQ(paths.size(), keys.size());
      for (size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(make_path_hash(paths[i]), keys[i]);
    }
    EXPECT_EQ(&entries[1], records[0]);
    EXPECT_EQ(&entries[3], records[2]);
    EXPECT_EQ(nullptr, records[3]);
    EXPECT_EQ("v3", std::string(r(name(u"/same").c_str())->version_key.view()));
    d_->add_files(&paths, &records, with_keys ? &keys : nullptr);
    ASSERT_EQ(paths.size(), records.size());
    EXPECT_EQ((std::vector<server_path>{server_path(name(u"/changed")),
                                        server_path(name(u"/new")),
                                        server_path(name(u"/read"))}),
              paths);
    for (const char16_t* n : {u"/changed", u"/new", u"/read"}) {
      SCOPED_TRACE(platform::utf16_to_utf8(name(n)));
      file_journal_entry e;
      ASSERT_TRUE(tree_.get_entry(server_path(name(n)), &e));
      rec* q = r(name(n).c_str());
      ASSERT_NE(nullptr, q);
      EXPECT_EQ(make_path_hash(server_path(name(n))),
                std::string(q->path_key.view()));
      EXPECT_EQ(e.local.fj_hash, std::string(q->gcid.view()));
      EXPECT_EQ(e.local.action_id, std::string(q->version_key.view()));
      EXPECT_EQ(e.local.file_md5, std::string(q->md5.view()));
      EXPECT_EQ(static_cast<uint64_t>(e.local.size), q->size);
      EXPECT_EQ(e.local.blocklist.size(), q->blocks.size());
    }
  }
}

// A file queued from the record the hashing's hand-over wrote, with that
// write's generation, is asked by hash from its own fields while that write
// is the journal's last of the path. Once anything wrote the path since, or
// when no generation came or the queued spelling is not the stored one, the
// ask reads the journal as before: a version that moved on drops the file.
TEST_F(UploadDispatcher, AnAskTakesTheQueuedFieldsWhileTheirWriteIsTheLast) {
  d_->start();
  enum rewrite { kNone, kSameRecord, kNewVersion };
  struct {
    const char* name;
    const char16_t* stored;  // the record's path as written
    const char16_t* queued;  // the path handed to the queue
    bool with_generation;
    rewrite since;
    bool reads;  // the ask reads the journal
    bool asked;  // the file goes in the request
    const char* ext;
  } cases[] = {
      {"as written", u"/c1/a.txt", u"/c1/a.txt", true, kNone, false, true,
       "txt"},
      {"no generation handed", u"/c2/a.txt", u"/c2/a.txt", false, kNone, true,
       true, "txt"},
      {"the same record written again", u"/c3/a.txt", u"/c3/a.txt", true,
       kSameRecord, true, true, "txt"},
      {"a new version since", u"/c4/a.txt", u"/c4/a.txt", true, kNewVersion,
       true, false, ""},
      {"queued in another spelling", u"/c5/A.TXT", u"/c5/a.txt", true, kNone,
       true, true, "TXT"},
  };
  char content = 'a';
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string gcid = gcid_of(content++);
    journal(c.stored, 10, gcid);
    // The hand-over's write: the record takes its digest.
    std::vector<bool> written;
    std::vector<file_journal_entry> records;
    std::vector<uint64_t> generations;
    ASSERT_TRUE(tree_.update_entries(
        {server_path(c.stored)},
        [](size_t, file_journal_entry& e, bool found) {
          e.local.file_md5 = std::string(16, 'w');
          return found;
        },
        &written, &records, &generations));
    ASSERT_EQ(1u, generations.size());
    ASSERT_NE(0u, generations[0]);
    std::vector<server_path> paths{server_path(c.queued)};
    std::vector<const file_journal_entry*> handed{&records[0]};
    std::vector<uint64_t> writes{c.with_generation ? generations[0] : 0};
    std::vector<std::string> keys;
    d_->drop_changed_files(&paths, &handed, &keys, &writes);
    d_->add_files(&paths, &handed, &keys, &writes);
    ASSERT_NE(nullptr, r(c.queued));
    if (c.since == kSameRecord)
      put(records[0]);
    else if (c.since == kNewVersion)
      journal(c.stored, 10, gcid, "v2");

    const size_t requests = links_.instant.size();
    const uint64_t reads = tree_.store_reads();
    d_->on_instant_upload_timer();
    EXPECT_EQ(c.reads, tree_.store_reads() != reads);
    if (!c.asked) {
      EXPECT_EQ(requests, links_.instant.size());
      EXPECT_EQ(nullptr, r(c.queued)) << "a stale version leaves the queue";
      continue;
    }
    ASSERT_EQ(requests + 1, links_.instant.size());
    ASSERT_EQ(1u, links_.instant.back().size());
    const upload_in_sec& item = links_.instant.back()[0];
    file_journal_entry e;
    ASSERT_TRUE(tree_.get_entry(server_path(c.queued), &e));
    EXPECT_EQ(e.local.fj_hash, item.gcid);
    EXPECT_EQ(e.local.file_md5, item.md5);
    EXPECT_EQ(std::string(16, 'w'), item.md5);
    EXPECT_EQ(e.local.action_id, item.version_digest);
    EXPECT_EQ(static_cast<uint64_t>(e.local.size), item.size);
    EXPECT_EQ(c.ext, item.ext);
    EXPECT_EQ(rec::UP_INSTANT_ASKED, state(c.queued));
    answer_instant(false);
  }
}

// Several files go in one ask by hash, at most a request's worth, and the
// next request waits for the answer; the answer's items may come in any
// order and the files' version keys may be equal: each item is taken by the
// file of its own content. A file whose content changed while it was asked
// does not take the answer for its old content. A failed request keeps its
// files asked, and they go first once the gate's wait is over.
TEST_F(UploadDispatcher, FilesAskedTogetherTakeTheirOwnAnswers) {
  d_->start();
  const size_t most = disp::kInstantBatchFiles;
  std::vector<std::u16string> paths;
  auto content = [](size_t i) {
    std::string text(19, 'g');
    text.push_back(static_cast<char>(i));
    return text;
  };
  for (size_t i = 0; i < 2 * most + 20; ++i) {
    paths.push_back(u"/f" + platform::utf8_to_utf16(std::to_string(i)));
    // Equal versions: only the content tells the files apart.
    add(paths.back(), 10 + i, content(i));
  }
  d_->on_instant_upload_timer();
  ASSERT_EQ(1u, links_.instant.size());
  ASSERT_EQ(most, links_.instant[0].size());
  d_->on_instant_upload_timer();  // the first is not answered yet
  EXPECT_EQ(1u, links_.instant.size());

  // The held file 3 is written anew before the answer comes.
  const std::u16string& rewritten = paths[3];
  journal(rewritten, 13, gcid_of('n'), "v2");
  std::vector<server_path> again{server_path(rewritten)};
  d_->drop_changed_files(&again);
  d_->add_files(&again);

  // Answered in reverse order, every third file held by the cloud.
  auto answer = std::make_unique<std::vector<upload_in_sec>>(
      links_.instant[0].rbegin(), links_.instant[0].rend());
  for (upload_in_sec& item : *answer) {
    const size_t i = static_cast<uint8_t>(item.gcid.back());
    if (i % 3 == 0) {
      item.stored = 1;
      item.storage_file_id = "F" + std::to_string(i);
    }
  }
  d_->on_instant_upload_done(std::move(answer));
  for (size_t i = 0; i < most; ++i) {
    SCOPED_TRACE(i);
    if (i == 3) {
      EXPECT_EQ(rec::UP_NEW, state(paths[i])) << "its new content is asked";
      EXPECT_FALSE(r(paths[i])->stored_without_transfer);
    } else if (i % 3 == 0) {
      EXPECT_EQ(rec::UP_STORED, state(paths[i]));
      EXPECT_EQ("F" + std::to_string(i), r(paths[i])->storage_file_id);
      EXPECT_TRUE(r(paths[i])->stored_without_transfer);
    } else {
      EXPECT_EQ(rec::UP_READY, state(paths[i]));
      EXPECT_TRUE(r(paths[i])->storage_file_id.empty());
    }
  }

  // The second request (the rewritten file first: the smallest new one)
  // fails. Meanwhile one of its files is saved again unchanged (its version
  // moves on).
  d_->on_instant_upload_timer();
  ASSERT_EQ(2u, links_.instant.size());
  const std::vector<upload_in_sec> second = links_.instant[1];
  ASSERT_EQ(most, second.size());
  EXPECT_EQ(gcid_of('n'), second[0].gcid);
  const std::u16string& touched = paths[most];
  journal(touched, 10 + most, content(most), "v2");
  std::vector<server_path> saved{server_path(touched)};
  d_->drop_changed_files(&saved);
  EXPECT_TRUE(saved.empty()) << "queued already";
  d_->on_instant_upload_failed(73);
  EXPECT_EQ(rec::UP_INSTANT_ASKED, state(touched));
  d_->on_instant_upload_timer();
  EXPECT_EQ(2u, links_.instant.size()) << "the gate waits after a failure";
  clock_.advance(request_gate::kFirstWaitMs);
  d_->on_instant_upload_timer();
  ASSERT_EQ(3u, links_.instant.size());
  const std::vector<upload_in_sec>& third = links_.instant[2];
  ASSERT_EQ(most, third.size());
  for (size_t k = 0; k < most; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(second[k].gcid, third[k].gcid) << "the same files, in order";
    EXPECT_EQ(third[k].gcid == content(most) ? "v2" : second[k].version_digest,
              third[k].version_digest);
  }

  // Answered: not held. Every file of it is ready, the touched one too.
  answer_instant(false);
  EXPECT_EQ(rec::UP_READY, state(rewritten));
  for (size_t i = most; i < 2 * most - 1; ++i)
    EXPECT_EQ(rec::UP_READY, state(paths[i])) << i;
  d_->on_instant_upload_timer();
  ASSERT_EQ(4u, links_.instant.size());
  EXPECT_EQ(21u, links_.instant[3].size()) << "what is left";
  answer_instant(true, "H");
  for (size_t i = 2 * most - 1; i < paths.size(); ++i)
    EXPECT_EQ(rec::UP_STORED, state(paths[i])) << i;
  d_->on_instant_upload_timer();
  EXPECT_EQ(4u, links_.instant.size()) << "nothing left to ask";
}

// The same content recorded again under a new version while the file is
// queued (a touch, a save without edits): the queued record stays and must
// still get its file uploaded and committed, whatever it was doing.
TEST_F(UploadDispatcher, SameContentRecordedAgainStillUploads) {
  enum step { kQueued, kAnswerComesLate, kRequestFailed, kTwinRemoved };
  struct {
    const char* name;
    step before;
    bool stored;  // the instant-upload answer
  } cases[] = {
      {"queued, stored", kQueued, true},
      {"queued, not stored", kQueued, false},
      {"asked, answer after the change", kAnswerComesLate, true},
      {"asked, request failed", kRequestFailed, true},
      {"waiting for a twin that goes", kTwinRemoved, false},
  };
  const std::u16string path = u"/touched.txt";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    d_ = std::make_unique<disp>(&tree_, &hashing_);
    d_->set_links(&links_);
    links_.instant.clear();
    links_.finished.clear();
    d_->start();
    if (c.before == kTwinRemoved)
      add(u"/twin.txt", 10, gcid_of('t'));
    add(path, 10, gcid_of('t'), "v1");
    if (c.before == kAnswerComesLate || c.before == kRequestFailed)
      d_->on_instant_upload_timer();

    journal(path, 10, gcid_of('t'), "v2");
    std::vector<server_path> paths{server_path(path)};
    d_->drop_changed_files(&paths);
    EXPECT_TRUE(paths.empty());  // queued already
    d_->add_files(&paths);
    ASSERT_NE(nullptr, r(path));

    if (c.before == kAnswerComesLate)
      answer_instant(c.stored, "F");
    if (c.before == kRequestFailed)
      d_->on_instant_upload_failed(74);
    if (c.before == kTwinRemoved)
      d_->remove_path(server_path(u"/twin.txt"), false);

    // Ask and answer until nothing more is asked.
    for (int round = 0; round < 3; ++round) {
      const size_t asked = links_.instant.size();
      d_->on_instant_upload_timer();
      if (links_.instant.size() == asked)
        break;
      EXPECT_EQ("v2", links_.instant.back()[0].version_digest);
      answer_instant(c.stored, "F");
    }
    if (!r(path)) {
      ADD_FAILURE() << "the queued file was dropped";
      continue;
    }
    if (c.stored) {
      EXPECT_EQ(rec::UP_STORED, state(path));
      EXPECT_EQ(std::vector<std::u16string>{path}, links_.finished);
      continue;
    }
    EXPECT_EQ(rec::UP_READY, state(path));
    const size_t batches = links_.batches().size();
    d_->on_schedule_timer();
    EXPECT_EQ(rec::UP_UPLOADING, state(path));
    ASSERT_EQ(batches + 1, links_.batches().size());
    ASSERT_EQ(1u, links_.batches().back().size());
    EXPECT_EQ(make_path_hash(server_path(path)),
              links_.batches().back()[0]->task_key());
  }
}

// The sync dispatcher's upload questions, answered from the queue.
TEST_F(UploadDispatcher, DispatcherSideAnswersFromTheQueue) {
  upload_dispatcher_side side(d_.get());
  side.start_upload_timers();
  EXPECT_EQ(disp::kRunning, d_->run_state());
  add(u"/big", 2 * MiB, gcid_of('b'));
  add(u"/bad", 100, gcid_of('r'));
  force(u"/big", rec::UP_READY);
  d_->on_schedule_timer();
  force(u"/bad", rec::UP_READ_ERROR);
  EXPECT_EQ(2u, side.upload_file_count());
  EXPECT_EQ(1u, side.upload_count_in_state(rec::UP_READ_ERROR));
  EXPECT_EQ(static_cast<int64_t>(2 * MiB), side.upload_bytes_left());
  EXPECT_TRUE(side.large_upload_running());
  EXPECT_FALSE(side.upload_capacity_exhausted());
  EXPECT_EQ(777, side.upload_speed());

  sync_file_map items;
  side.add_upload_items(&items, 50);
  ASSERT_EQ(2u, items.size());
  const SyncFileDetails& big = items[local("big").str()];
  EXPECT_EQ(upload_transfer_item::KIND_UPLOADING, big.status);
  EXPECT_EQ(local("big").str(), std::u16string(big.path));
  EXPECT_EQ(static_cast<int64_t>(2 * MiB), big.total_size);
  EXPECT_EQ(upload_transfer_item::KIND_TROUBLE,
            items[local("bad").str()].status);

  side.pause_uploads();
  EXPECT_EQ(0, side.upload_speed());
  side.stop_uploads();
  EXPECT_EQ(0u, side.upload_file_count());
}

// The dispatcher with its timers on the test thread's loop, on a clock that
// moves only when the test moves it: the test gives every timer tick, and
// settle() runs only what is due without one.
class UploadDispatcherOnALoop
    : public dispatcher_fixture<platform::manual_clock> {
 protected:
  void SetUp() override {
    platform::set_current_clock_for_testing(&clock_);
    loop_ = std::make_unique<platform::message_loop>();
    dispatcher_fixture::SetUp();
  }
  void TearDown() override {
    dispatcher_fixture::TearDown();
    loop_.reset();
    platform::set_current_clock_for_testing(nullptr);
  }
  void settle() { loop_->run_until_idle(); }
  void tick(uint32_t ms) {
    clock_.advance(ms);
    settle();
  }
  // A batch stored by the cloud, as the task manager reports it.
  void store_batch(const std::vector<uploading_file_state*>& batch) {
    for (uploading_file_state* t : batch) {
      t->storage_file_id = "S-" + t->task_key();
      d_->on_batch_file_stored(t);
      d_->on_upload_finished(t);
    }
    d_->on_batch_finished();
  }

  std::unique_ptr<platform::message_loop> loop_;
};

// One file must not cost a timer tick per step: a queued file is asked for
// on the loop's next turn, and the answer that opens a gate or leaves work
// sends the next request, the batch or the commit at once. A small file
// ready waits only for the files still to be asked, so that they go in one
// batch. Files queued while an ask is out wait for its answer.
TEST_F(UploadDispatcherOnALoop, AnswersLetTheWaitingStepsGoWithoutATick) {
  d_->start();
  add(u"/a.txt", 10, gcid_of('a'));
  settle();
  ASSERT_EQ(1u, links_.instant.size()) << "asked without a tick";
  add(u"/b.txt", 20, gcid_of('b'));
  settle();
  EXPECT_EQ(1u, links_.instant.size()) << "b waits for a's answer";

  answer_instant(false);  // a is not stored
  settle();
  add(u"/c.txt", 30, gcid_of('c'));
  settle();
  EXPECT_EQ(2u, links_.instant.size()) << "b asked without a tick";
  EXPECT_EQ(1u, links_.instant[1].size()) << "c waits for b's answer";
  EXPECT_TRUE(links_.batches().empty()) << "a waits for b and c";
  EXPECT_EQ(rec::UP_READY, state(u"/a.txt"));

  answer_instant(false);  // b is not stored
  settle();
  EXPECT_EQ(3u, links_.instant.size());
  EXPECT_TRUE(links_.batches().empty());
  EXPECT_EQ(rec::UP_READY, state(u"/b.txt"));

  answer_instant(true, "C1");  // c was stored already: nothing else to ask
  settle();
  EXPECT_EQ(rec::UP_STORED, state(u"/c.txt"));
  ASSERT_EQ(1u, links_.batches().size()) << "a and b sent without a tick";
  EXPECT_EQ(2u, links_.batches()[0].size());
  EXPECT_EQ(rec::UP_UPLOADING, state(u"/a.txt"));
  EXPECT_EQ(rec::UP_UPLOADING, state(u"/b.txt"));

  // While the batch is out a new small file waits for its outcome.
  add(u"/d.txt", 40, gcid_of('d'));
  tick(disp::kStepPeriodMs);
  ASSERT_EQ(4u, links_.instant.size());
  answer_instant(false);
  settle();
  EXPECT_EQ(1u, links_.batches().size()) << "one batch at a time";
  EXPECT_EQ(rec::UP_READY, state(u"/d.txt"));
  store_batch(links_.batches()[0]);
  settle();
  EXPECT_EQ(rec::UP_STORED, state(u"/a.txt"));
  ASSERT_EQ(2u, links_.batches().size()) << "d goes when the batch is back";
  EXPECT_EQ(1u, links_.batches()[1].size());

  // A larger file: file id, task and commit each follow their answer.
  add(u"/big.bin", 5 * MiB, gcid_of('g'));
  tick(disp::kStepPeriodMs);
  ASSERT_EQ(5u, links_.instant.size());
  answer_instant(false);
  settle();
  ASSERT_EQ(1u, links_.file_ids.size());
  d_->on_file_id_done(u"/big.bin", "F1");
  settle();
  const auto tasks = links_.single_tasks();
  ASSERT_EQ(1u, tasks.size());
  d_->on_blocks_sent(tasks[0]);
  settle();
  EXPECT_EQ(std::vector<std::string>{"F1"}, links_.commits);
  EXPECT_EQ(rec::UP_COMMIT_ASKED, state(u"/big.bin"));
}

// Answers come a request's worth of files at a time; small files ready
// wait for a full batch of 50 while more files are on their way (still to
// be asked, or still in the hashing pool), and go together once nothing
// more is coming or the scheduling timer comes round. A larger file does
// not wait for them.
TEST_F(UploadDispatcherOnALoop, SmallFilesGoFiftyToABatchWhileMoreAreComing) {
  d_->start();
  constexpr int kFiles = 120;
  auto queue = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      add(u"/f" + platform::utf8_to_utf16(std::to_string(i)), 100 + i,
          std::string(19, 'x') + static_cast<char>(i));
    }
  };
  queue(0, 49);
  settle();
  ASSERT_EQ(1u, links_.instant.size());
  ASSERT_EQ(49u, links_.instant[0].size());
  queue(49, kFiles);  // while the first ask is out
  // Answers "not stored" to the ask out, which lets the next one go; `n`
  // is how many files it carries.
  size_t answered = 0;
  auto answer = [&](size_t n) {
    ASSERT_EQ(answered + 1, links_.instant.size());
    ASSERT_EQ(n, links_.instant.back().size());
    ++answered;
    answer_instant(false);
    settle();
  };
  auto sizes = [&](size_t batch) {
    std::vector<uint64_t> out;
    const auto batches = links_.batches();
    for (uploading_file_state* t : batches[batch])
      out.push_back(t->size);
    return out;
  };

  ASSERT_NO_FATAL_FAILURE(answer(49));
  EXPECT_TRUE(links_.batches().empty()) << "49 ready, 71 still to ask";
  ASSERT_NO_FATAL_FAILURE(answer(50));
  ASSERT_EQ(1u, links_.batches().size()) << "a full batch goes at once";
  EXPECT_EQ(50u, links_.batches()[0].size());
  EXPECT_EQ(100u, sizes(0).front()) << "in service order";
  EXPECT_EQ(149u, sizes(0).back());

  store_batch(links_.batches()[0]);
  settle();
  EXPECT_EQ(1u, links_.batches().size()) << "49 ready, 21 still asked";
  ASSERT_NO_FATAL_FAILURE(answer(21));
  ASSERT_EQ(2u, links_.batches().size());
  EXPECT_EQ(50u, links_.batches()[1].size());
  EXPECT_EQ(150u, sizes(1).front());
  EXPECT_EQ(199u, sizes(1).back());

  // The last 20 are ready while the batch is out; one more file is still
  // being hashed when its outcome comes.
  HashInfo hashing;
  hashing.path = server_path(u"/later.bin");
  hashing.kind = kHashLocalChange;
  ASSERT_TRUE(hashing_.add(hashing));
  store_batch(links_.batches()[1]);
  settle();
  EXPECT_EQ(2u, links_.batches().size()) << "a file is still being hashed";
  EXPECT_EQ(20u, d_->count_in_state(rec::UP_READY));

  // A larger file does not wait with them.
  add(u"/big.bin", 5 * MiB, gcid_of('g'));
  tick(disp::kStepPeriodMs);
  answer_instant(false);
  settle();
  ASSERT_EQ(1u, links_.file_ids.size());
  d_->on_file_id_done(u"/big.bin", "F1");
  settle();
  EXPECT_EQ(1u, links_.single_tasks().size());
  EXPECT_EQ(2u, links_.batches().size());

  // The scheduling timer sends what is ready, full batch or not.
  tick(disp::kSchedulePeriodMs);
  ASSERT_EQ(3u, links_.batches().size());
  EXPECT_EQ(20u, links_.batches()[2].size());
  EXPECT_EQ(0u, d_->count_in_state(rec::UP_READY));

  // Nothing on its way: a lone file goes at its answer.
  hashing_.remove(hashing.path);
  store_batch(links_.batches()[2]);
  add(u"/last.txt", 7, gcid_of('l'));
  tick(disp::kStepPeriodMs);
  answer_instant(false);
  settle();
  ASSERT_EQ(4u, links_.batches().size());
  EXPECT_EQ(1u, links_.batches()[3].size());
}

// What an answer does not hurry: a failed ask waits for its gate and tick
// (no ask after ask while the token is missing), a paused dispatcher sends
// nothing, and space-short mode keeps its slow scheduling.
TEST_F(UploadDispatcherOnALoop, WhatAnAnswerDoesNotHurry) {
  d_->start();
  add(u"/b.txt", 10, gcid_of('b'));
  settle();
  ASSERT_EQ(1u, links_.instant.size());

  d_->on_instant_upload_failed(disp::kNoTokenCode);
  settle();
  EXPECT_EQ(1u, links_.instant.size()) << "asked again only on the tick";
  tick(disp::kStepPeriodMs);
  ASSERT_EQ(2u, links_.instant.size());

  d_->pause();
  answer_instant(false);  // b is not stored
  add(u"/a.txt", 20, gcid_of('a'));
  settle();
  EXPECT_EQ(2u, links_.instant.size()) << "a is not asked while paused";
  EXPECT_TRUE(links_.batches().empty());
  EXPECT_EQ(rec::UP_READY, state(u"/b.txt"));
  d_->unpause();

  // b does not fit the free space: space-short mode, scheduling every 15 s.
  d_->set_free_space(5);
  tick(disp::kStepPeriodMs);  // asks a
  ASSERT_EQ(3u, links_.instant.size());
  tick(disp::kSchedulePeriodMs - 2 * disp::kStepPeriodMs);
  ASSERT_EQ(rec::UP_SPACE_SHORT, state(u"/b.txt"));
  ASSERT_TRUE(d_->is_space_short());
  d_->set_free_space(1000);
  answer_instant(false);  // a is ready and would fit
  settle();
  EXPECT_TRUE(links_.batches().empty()) << "no scheduling before its timer";
  EXPECT_EQ(rec::UP_READY, state(u"/a.txt"));
  tick(disp::kSpaceShortPeriodMs);
  ASSERT_EQ(1u, links_.batches().size());
  EXPECT_EQ(rec::UP_UPLOADING, state(u"/a.txt"));
}

// Without a storage token an ask never leaves: the files queued meanwhile
// wait for the step's tick (which asks for them all) rather than asking
// again on each queueing; once an ask is answered, a new file is asked for
// at once again.
TEST_F(UploadDispatcherOnALoop, WithoutATokenQueuedFilesWaitForTheTick) {
  d_->start();
  add(u"/b.txt", 10, gcid_of('b'));
  settle();
  ASSERT_EQ(1u, links_.instant.size());
  d_->on_instant_upload_failed(disp::kNoTokenCode);
  add(u"/c.txt", 20, gcid_of('c'));
  add(u"/d.txt", 30, gcid_of('d'));
  settle();
  EXPECT_EQ(1u, links_.instant.size()) << "no ask per queued file";
  tick(disp::kStepPeriodMs);
  ASSERT_EQ(2u, links_.instant.size());
  EXPECT_EQ(3u, links_.instant[1].size()) << "the tick asks for all three";

  answer_instant(false);
  settle();
  add(u"/e.txt", 40, gcid_of('e'));
  settle();
  ASSERT_EQ(3u, links_.instant.size()) << "asked without a tick again";
  EXPECT_EQ(1u, links_.instant[2].size());
}

// A pass takes the 50 best ready files in one batch; the rest go when the
// batch's outcome is in, without waiting for the next pass.
TEST_F(UploadDispatcherOnALoop, ABatchTakesFiftyAndTheRestFollowsItsOutcome) {
  d_->start();
  for (int i = 0; i < 60; ++i) {
    const std::u16string path =
        u"/f" + platform::utf8_to_utf16(std::to_string(i));
    add(path, 1000 - i, std::string(19, 'x') + static_cast<char>(i));
    force(path, rec::UP_READY);
  }
  tick(disp::kSchedulePeriodMs);
  ASSERT_EQ(1u, links_.batches().size());
  const auto first = links_.batches()[0];
  ASSERT_EQ(disp::kBatchFiles, first.size());
  EXPECT_EQ(941u, first.front()->size) << "smallest first";
  EXPECT_EQ(990u, first.back()->size);
  EXPECT_EQ(rec::UP_READY, state(u"/f0"));

  store_batch(first);
  settle();
  ASSERT_EQ(2u, links_.batches().size());
  EXPECT_EQ(10u, links_.batches()[1].size());
  EXPECT_EQ(rec::UP_UPLOADING, state(u"/f0"));
}

}  // namespace

}  // namespace engine
