// The download pipeline's sync side from queueing to the placed file, on the
// engine's real sync thread: the queue, the result handler and their links,
// with a fake of the network side that answers each posted file the way the
// storage-service download manager does (data in a file of its own, the
// result posted back to the sync thread).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/crypto/block_signature.h"
#include "engine/content_manager/journal_paths.h"
#include "engine/content_manager/journal_test_util.h"
#include "engine/core/worker_threads.h"
#include "engine/database/path_key.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/download/dl_file_item_ex.h"
#include "engine/download/do_dl_handler.h"
#include "engine/download/download_engine_links.h"
#include "engine/download/download_files.h"
#include "engine/download/download_task_manager.h"
#include "engine/network/io_thread.h"
#include "engine/test/frame_env.h"
#include "engine/test/neutral_dispatcher_links.h"
#include "engine/test/neutral_download_engine_links.h"
#include "engine/test/sync_thread_call.h"
#include "platform/base/waitable_task.h"
#include "platform/text/utf.h"
#include "tests/kit/eventually.h"
#include "tests/kit/fake_clock.h"
#include "tests/kit/random_bytes.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using journal_test::sp;

using test_kit::random_bytes;

// Both the journal entries and the final checks take their ids from here, so files with equal
// bytes share one id, which is what makes the copy of the large file recognisable as the same
// content.
std::string content_id(const std::string& data) {
  return compute_block_signature(data.data(), data.size(), nullptr);
}

fs::path native(const local_path& p) {
  return fs::path(platform::utf16_to_utf8(p.str()));
}

// A file that cannot be opened reads as an empty string, so a missing download shows up as a
// content mismatch rather than as an error of its own.
std::string read_flow_file(const local_path& p) {
  std::ifstream in(native(p), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Callers read locals captured by reference straight after this returns, so it relies on `fn`
// having finished by then. A failed ASSERT leaves only this helper; the calling test goes on.
void download_flow_on_sync(std::function<void()> fn) {
  ASSERT_TRUE(engine_test::run_on_sync_thread(std::move(fn)));
}

// The engine links with the network thread's entry replaced by a list the
// fake network side takes its work from, and the dispatcher's notices
// recorded.
class pipeline_links : public engine_test::neutral_download_engine_links_rest<
                           download_engine_links> {
 public:
  explicit pipeline_links(do_dl_handler* handler)
      : neutral_download_engine_links_rest(nullptr, handler) {}

  // Called by the sync side while the test thread empties the list through take(), hence the lock.
  // Returning true tells the caller that the message was posted, whatever its kind.
  bool post_download_message(int kind, void* payload) override {
    std::lock_guard<std::mutex> hold(lock);
    // Only the pointer is kept: the fake fills in the item's result later and never deletes the
    // item.
    if (kind == 0)
      posted.push_back(static_cast<dl_file_item_ex*>(payload));
    // This payload is a heap path handed over with the message; nothing here reads it, so it is
    // freed at once.
    if (kind == 1)
      delete static_cast<server_path*>(payload);
    return true;
  }
  void post_download_message(int) override {}
  std::u16string load_string(uint32_t) override { return u"L"; }
  // This text and the "L" of load_string reappear in the name of the file set aside for a local
  // edit, which the test looks for as "mine(PC1L".
  std::u16string computer_name() override { return u"PC1"; }
  void record_history(const server_path& p,
                      uint32_t,
                      bool,
                      const local_path&) override {
    history.push_back(p);
  }
  // Adds one path per entry, as record_history does for a single file, so the size of `history`
  // counts files however they were grouped when reported.
  void record_history_entries(const std::vector<file_journal_entry>& entries,
                              uint32_t,
                              const std::vector<local_path>&) override {
    for (const file_journal_entry& e : entries)
      history.push_back(e.path);
  }
  void notify_downloads_finished(const server_path&,
                                 uint32_t count,
                                 uint32_t,
                                 const local_path&) override {
    rounds.push_back(count);
  }
  void notify_file_transfer_completed(
      const std::vector<dl_completion_record>& r) override {
    completed += r.size();
  }

  // Swaps the whole list out under the lock, so the items are served without holding it and
  // anything posted meanwhile waits for the next call.
  std::vector<dl_file_item_ex*> take() {
    std::lock_guard<std::mutex> hold(lock);
    std::vector<dl_file_item_ex*> out;
    out.swap(posted);
    return out;
  }

  std::mutex lock;
  std::vector<dl_file_item_ex*> posted;  // guarded by lock
  // Sync thread only.
  std::vector<server_path> history;
  std::vector<uint32_t> rounds;
  size_t completed = 0;
};

// Runs the queue and the handler on the real sync thread: they are created, driven and destroyed
// there, while the test thread plays the network and moves the clock.
class DownloadFlow : public journal_test::JournalFixture {
 protected:
  void SetUp() override {
    JournalFixture::SetUp();
    // The threads must run before the next step, which hands its work to the sync thread.
    ASSERT_TRUE(start_engine_threads());
    download_flow_on_sync([this] {
      queue_ = std::make_unique<download_task_manager>();
      handler_ = std::make_unique<do_dl_handler>();
      // The links take the handler's raw pointer, so the handler is made first; the handler and
      // the queue are then given the links in turn.
      links_ = std::make_unique<pipeline_links>(handler_.get());
      handler_->set_links(links_.get());
      handler_->set_journal(&tree_);
      handler_->set_queue(queue_.get());
      queue_->set_links(links_.get());
      queue_->set_journal(&tree_);
      queue_->set_sync_root(local(""));
    });
  }
  void TearDown() override {
    // Destruction happens on the sync thread, so it has to come before the threads are stopped.
    // The links go last because the queue and the handler were both given a raw pointer to them.
    download_flow_on_sync([this] {
      queue_.reset();
      handler_.reset();
      links_.reset();
    });
    stop_engine_threads();
    io_thread::set_instance_handler(nullptr);
  }

  // Describes one file twice: the journal gets its size and content id, and `cloud_` keeps the
  // bytes that serve_network later delivers. The two must agree, as the test compares the placed
  // file with both.
  void cloud_file(const char16_t* path,
                  const std::string& data,
                  uint8_t local_state = 0,
                  const std::string& local_hash = "") {
    file_journal_entry e = record(path, local_state, 4);
    e.local.fj_hash = local_hash;
    e.updated.size = static_cast<int64_t>(data.size());
    e.updated.fj_hash = content_id(data);
    e.updated.url = 0;
    e.updated.ns = 3;
    // In the journal's microseconds since 1601: 13300000000 s less the 11644473600 s up to the
    // Unix epoch leaves 1655526400 s, so the time lies after the epoch, below which set_file_time
    // refuses.
    e.updated.mtime = 13300000000000000;
    put(e);
    cloud_[sp(path)] = data;
  }

  // The network side: each posted file is written where a download task
  // leaves its data and reported back; the first answer for a path in
  // `fail_once_` is a failure.
  void serve_network() {
    for (dl_file_item_ex* item : links_->take()) {
      // A copy, because the task posted below runs later and must not depend on the item still
      // being there.
      const server_path path = item->path();
      // erase() returns how many entries it removed, so a listed path fails once and is served
      // normally when it is asked for again.
      if (fail_once_.erase(path) != 0) {
        item->set_result(12, 5);
      } else {
        // The hash gives each path a flat file name, so no folders of the server path have to be
        // made under "net".
        const local_path data(journal_test::wide(
            dir_ / "net" / path_hash_hex(make_path_hash(path))));
        fs::create_directories(dir_ / "net");
        // The temporary stream is closed at the end of this statement, so the bytes are in the
        // file before its path is reported.
        std::ofstream(native(data), std::ios::binary) << cloud_[path];
        item->set_data_path(data);
        item->set_result(11, 0);
      }
      do_dl_handler* handler = handler_.get();
      sync_thread::PostTask(FROM_HERE,
                            [handler, path] { handler->on_file_done(path); });
    }
  }

  // Drives the queue's timers until it is empty.
  bool run_until_empty() {
    // Each attempt answers what was posted, moves the fake clock on by 3000 and fires the three
    // timers by hand, so retries and delays measured on that clock pass without real waiting. The
    // result is false when the queue never empties in the time allowed.
    return test_kit::eventually([&] {
      serve_network();
      clock_.advance(3000);
      // Starts as false so that a call that never reached the sync thread counts as not finished.
      bool empty = false;
      download_flow_on_sync([&] {
        queue_->timer_check_local();
        queue_->timer_dispatch();
        queue_->timer_move_file();
        empty = queue_->is_empty();
      });
      return empty;
    });
  }

  local_path target(const char16_t* path) {
    local_path out;
    // EXPECT rather than ASSERT, since ASSERT can only be used in functions that return void; on
    // failure an empty path comes back.
    EXPECT_TRUE(server_to_local_path(sp(path), &out));
    return out;
  }

  engine_test::frame_env env_;
  test_kit::fake_clock clock_{100000};
  std::map<server_path, std::string> cloud_;
  std::set<server_path> fail_once_;
  std::unique_ptr<download_task_manager> queue_;
  std::unique_ptr<do_dl_handler> handler_;
  std::unique_ptr<pipeline_links> links_;
};

// Covers five files in one round: a plain transfer, two with equal content, one whose first
// transfer fails, and one that the user has edited locally.
TEST_F(DownloadFlow, QueuedFilesArePlacedByteForByte) {
  const std::string small = random_bytes(100000, 1);
  const std::string large = random_bytes(0x90000, 2);  // staged when copied
  const std::string edited = random_bytes(5000, 3);
  cloud_file(u"/docs/small.bin", small);
  cloud_file(u"/docs/large.bin", large);
  cloud_file(u"/docs/large copy.bin", large);  // waits for the first
  cloud_file(u"/docs/flaky.bin", random_bytes(70000, 4));
  // The user changed this file; the journal has the old content.
  cloud_file(u"/mine.txt", edited, 0, std::string(20, 'o'));
  fs::create_directories(native(local("")));
  std::ofstream(native(target(u"/mine.txt"))) << "the user's edit";
  fail_once_.insert(sp(u"/docs/flaky.bin"));

  download_flow_on_sync([&] {
    std::vector<server_path> paths;
    for (const auto& [path, data] : cloud_)
      paths.push_back(path);
    queue_->add_downloads(&paths, nullptr, true);
    // The list is passed by pointer and may be changed by the call; an unchanged size means that
    // no path was dropped.
    EXPECT_EQ(paths.size(), cloud_.size());
    // Of the two files with equal bytes one is to be transferred and the other waits for it, so
    // exactly one item is in this state.
    EXPECT_EQ(queue_->count_in_state(dl_file_item::SAME_CONTENT), 1u);
  });
  ASSERT_TRUE(run_until_empty());

  for (const auto& [path, data] : cloud_) {
    SCOPED_TRACE(platform::utf16_to_utf8(path.str()));
    EXPECT_EQ(read_flow_file(target(path.str().c_str())), data);
    file_journal_entry e;
    ASSERT_TRUE(tree_.get_entry(path, &e));
    // Once placed, the local half of the entry carries the new content's id and the update half is
    // back to state 0, so nothing is left pending for the path.
    EXPECT_EQ(e.local.state, 1);
    EXPECT_EQ(e.local.fj_hash, content_id(data));
    EXPECT_EQ(e.updated.state, 0);
  }
  // The user's version lies beside the new one.
  size_t aside = 0;
  // Looks at the top level only, where mine.txt lies; rfind with position 0 tests for a prefix,
  // and each match adds 1.
  for (const auto& f : fs::directory_iterator(native(local(""))))
    aside += f.path().filename().string().rfind("mine(PC1L", 0) == 0;
  EXPECT_EQ(aside, 1u);
  // The recorded notices belong to the sync thread, so they are read there too.
  download_flow_on_sync([&] {
    // All five files enter the history, the copied one included, whereas `completed` below counts
    // transfers: small, one of the large pair, flaky (once, despite its two attempts) and
    // mine.txt.
    EXPECT_EQ(links_->history.size(), cloud_.size());
    // Four came by transfer; the copy of the large file did not.
    EXPECT_EQ(links_->completed, 4u);
    ASSERT_FALSE(links_->rounds.empty());
    EXPECT_EQ(links_->rounds.back(), cloud_.size());
    EXPECT_EQ(handler_->count(), 0u);
    EXPECT_EQ(queue_->idle_copy_tasks(), 3u);
  });
  // Nothing of the copies is left in the staging folder.
  EXPECT_TRUE(fs::is_empty(native(local(".zembra.cache/.copy"))));
}

}  // namespace
}  // namespace engine

namespace engine {
namespace {

class icon_links : public engine_test::neutral_dispatcher_links {
 public:
  bool update_icon_state(const std::u16string& path, uint32_t bits) override {
    icons.push_back({path, bits});
    return true;
  }
  std::vector<std::pair<std::u16string, uint32_t>> icons;
};

// Starts no engine threads: the queue is called directly on the test's thread, and its timers run
// only when a test calls them.
class DispatcherSide : public journal_test::JournalFixture {
 protected:
  void SetUp() override {
    JournalFixture::SetUp();
    queue_.set_journal(&tree_);
    queue_.set_sync_root(local(""));
  }
  void cloud_file(const char16_t* path, uint64_t size) {
    file_journal_entry e = record(path, 0, 4);
    e.updated.size = static_cast<int64_t>(size);
    // The hash repeats the first letter of the name, so "/a.bin" and "/b.bin" differ in content;
    // two names with the same first letter would count as equal files.
    e.updated.fj_hash = std::string(20, static_cast<char>(path[1]));
    e.updated.url = 0;
    put(e);
  }
  // Declared before `side_`, which is built with its address.
  download_task_manager queue_;
  download_dispatcher_side side_{&queue_};
};

TEST_F(DispatcherSide, HandOverCountsAndTheTransferList) {
  cloud_file(u"/a.bin", 3000);
  cloud_file(u"/b.bin", 4000);
  const local_path elsewhere(journal_test::wide(dir_ / "out" / "b.bin"));
  // Paths and targets pair up by index: a.bin gets an empty target and goes to its usual place,
  // b.bin goes to `elsewhere` with its open-with flag at 0.
  side_.hand_downloads({u"/a.bin", u"/b.bin"},
                       {download_target{}, {elsewhere.str(), 0, 0}});
  dl_file_item* b = queue_.find_item(make_path_hash(sp(u"/b.bin")));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->alt_destination, elsewhere);
  EXPECT_EQ(b->open_with, 0);
  EXPECT_EQ(side_.download_file_count(), 2u);
  queue_.timer_check_local();
  // The sum of both sizes, 3000 + 4000, as nothing has been received yet.
  EXPECT_EQ(side_.download_bytes_left(), 7000);
  // Both files are far below kLargeDownload, which is 1048576 bytes.
  EXPECT_FALSE(side_.large_download_running());

  sync_file_map list;
  side_.add_download_items(&list, 10);
  ASSERT_EQ(list.size(), 2u);
  // The list's key is the destination followed by a space, not the server path; at() throws when
  // the key is missing, which fails the test.
  const SyncFileDetails& d = list.at(elsewhere.str() + u" ");
  EXPECT_EQ(d.status, 3);
  EXPECT_EQ(std::u16string(d.path), elsewhere.str());
  EXPECT_EQ(d.total_size, 4000);

  side_.stop_downloads();
  EXPECT_EQ(side_.download_file_count(), 0u);
  EXPECT_EQ(queue_.state(), download_task_manager::STOPPED);
}

TEST_F(DispatcherSide, IconsGoThroughTheDispatcher) {
  icon_links icons;
  sync_dispatcher* dispatcher = sync_dispatcher::GetInstance();
  dispatcher->set_links(&icons);
  engine_test::neutral_download_engine_links_rest<download_engine_links> links(
      dispatcher, nullptr);
  queue_.set_links(&links);
  cloud_file(u"/i.bin", 10);
  queue_.refresh_path_icon(sp(u"/i.bin"));
  // The journal has no entry for this path, so no icon update may come of it; the single recorded
  // icon below proves that.
  queue_.refresh_path_icon(sp(u"/not-there.bin"));
  // The dispatcher is a singleton that outlives this test, so the pointer to the local `icons` is
  // taken back before an ASSERT can return early.
  dispatcher->set_links(nullptr);
  ASSERT_EQ(icons.icons.size(), 1u);
  EXPECT_EQ(icons.icons[0], std::make_pair(std::u16string(u"/i.bin"), 4u));
  // Without a handler nothing is started.
  dl_file_item item;
  EXPECT_FALSE(links.add_file(item, 0, sp(u"/i.bin")));
}

}  // namespace
}  // namespace engine
