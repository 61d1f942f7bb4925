#include "engine/download/download_task_manager.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/content_manager/journal_paths.h"
#include "engine/content_manager/journal_test_util.h"
#include "engine/database/path_key.h"
#include "engine/download/download_queue_links.h"
#include "engine/test/neutral_download_queue_links.h"
#include "platform/base/clock.h"
#include "platform/base/message_loop.h"
#include "tests/kit/fake_clock.h"

namespace engine {
namespace {

using journal_test::sp;

constexpr uint64_t MiB = 1024 * 1024;

// Records what the queue tells its neighbours; the handler takes every file
// unless told to refuse.
class recording_queue_links : public engine_test::neutral_download_queue_links {
 public:
  void report_download_event() override { ++download_events; }
  void request_path_tree(const server_path& p) override {
    tree_requests.push_back(p);
  }
  void show_tip(uint32_t code, const server_path& p) override {
    tips.push_back({code, p});
  }
  void notify_upload_space_restored() override { ++space_restored; }
  void report_no_room(const server_path& p,
                      uint64_t size,
                      uint64_t free_bytes,
                      uint64_t needed) override {
    no_room.push_back(p);
    no_room_figures.push_back({size, free_bytes, needed});
  }
  uint64_t free_space(const local_path& folder) override {
    asked_space.push_back(folder);
    return free;
  }
  void update_icon_state(const server_path& p, uint32_t) override {
    icons.push_back(p);
  }
  void record_history(const server_path& p,
                      uint32_t op,
                      bool,
                      const local_path&) override {
    history.push_back({op, p});
  }
  void record_history_entries(const std::vector<file_journal_entry>& entries,
                              uint32_t op,
                              const std::vector<local_path>&) override {
    for (const file_journal_entry& e : entries)
      history.push_back({op, e.path});
  }
  void notify_downloads_finished(const server_path&,
                                 uint32_t count,
                                 uint32_t mode,
                                 const local_path&) override {
    finished.push_back({count, mode});
  }
  bool add_file(const dl_file_item& item,
                uint8_t kind,
                const server_path& p) override {
    if (refuse)
      return false;
    started.push_back(p);
    kinds.push_back(kind);
    (void)item;
    return true;
  }
  void add_batch(batch_tiny_dl_item* b) override { batches.push_back(b); }
  void cancel_file(const server_path& p, bool quiet) override {
    cancelled.push_back({quiet, p});
  }
  void clear_handler() override { ++cleared; }
  bool get_progress(const std::string& key,
                    uint64_t* received,
                    int64_t* speed) override {
    auto it = progress.find(key);
    if (it == progress.end())
      return false;
    *received = it->second;
    *speed = 0;
    return true;
  }
  void post_download_message(int kind) override { messages.push_back(kind); }
  void clean_cache_folder() override { ++cache_cleaned; }
  void clean_cache_folder_keeping(const local_path& root,
                                  const std::set<std::string>& ids) override {
    kept.emplace_back(root, ids);
  }
  bool cache_folder_holds_leftovers(const local_path&) override {
    return cache_holds_leftovers;
  }
  bool cache_holds_leftovers = true;

  int download_events = 0;
  std::vector<server_path> tree_requests;
  std::vector<std::pair<uint32_t, server_path>> tips;
  int space_restored = 0;
  std::vector<server_path> no_room;
  std::vector<std::vector<uint64_t>> no_room_figures;  // size, free, needed
  std::vector<local_path> asked_space;
  uint64_t free = UINT64_MAX;  // the volume's free bytes; UINT64_MAX: unknown
  std::vector<server_path> icons;
  std::vector<std::pair<uint32_t, server_path>> history;
  std::vector<std::pair<uint32_t, uint32_t>> finished;
  bool refuse = false;
  std::vector<server_path> started;
  std::vector<uint8_t> kinds;
  std::vector<batch_tiny_dl_item*> batches;
  std::vector<std::pair<bool, server_path>> cancelled;
  int cleared = 0;
  std::map<std::string, uint64_t> progress;
  std::vector<int> messages;
  int cache_cleaned = 0;
  std::vector<std::pair<local_path, std::set<std::string>>> kept;
};

class DownloadQueue : public journal_test::JournalFixture {
 protected:
  void SetUp() override {
    JournalFixture::SetUp();
    queue_.set_links(&links_);
    queue_.set_journal(&tree_);
    queue_.set_sync_root(local(""));
  }

  // A file whose cloud version is newer: updated state 4, a known source.
  file_journal_entry newer(const char16_t* path,
                           uint64_t size,
                           const std::string& content,
                           const std::string& storage_id = "") {
    file_journal_entry e = record(path, 0, 4);
    e.updated.size = static_cast<int64_t>(size);
    e.updated.fj_hash = content;
    e.updated.django_id = storage_id;
    e.updated.url = 0;
    e.updated.ns = 7;
    return e;
  }

  dl_file_item* item(const char16_t* path) {
    return queue_.find_item(make_path_hash(sp(path)));
  }

  std::vector<server_path> add(std::vector<server_path> paths,
                               const std::vector<dl_destination>* d = nullptr,
                               bool no_batch = false) {
    queue_.add_downloads(&paths, d, no_batch);
    return paths;
  }

  // Puts a file and queues it as READY (through the local check).
  void ready(const char16_t* path, uint64_t size, const std::string& content) {
    put(newer(path, size, content));
    add({sp(path)});
    queue_.timer_check_local();
    ASSERT_EQ(item(path)->state, dl_file_item::READY);
  }

  test_kit::fake_clock clock_{100000};
  recording_queue_links links_;
  download_task_manager queue_;
};

// The sync's start keeps the side files of the downloads that continue: a
// file whose cloud version waits (updated state 4 or 5) in the journal,
// read in slices, and an item queued already; a settled file and a folder
// keep nothing. Without an open journal nothing is removed. A sign-out
// tells the download side to end every download for good. A block cache
// that holds nothing is left alone.
TEST_F(DownloadQueue, AtStartOnlyTheSideFilesOfContinuingDownloadsStay) {
  // More records than one slice of the walk.
  for (int i = 0; i < 1100; ++i) {
    const std::u16string path = u"/settled/" + std::u16string(1, u'a' + i % 26) +
                                platform::utf8_to_utf16(std::to_string(i));
    file_journal_entry e = record(path.c_str(), 1, 0);
    e.local.fj_hash = std::string(20, '\x09');
    put(e);
  }
  put(newer(u"/zz-waits.bin", MiB, std::string(20, '\x01')));
  file_journal_entry failed =
      newer(u"/failed.bin", MiB, std::string(20, '\x02'));
  failed.updated.state = 5;
  put(failed);
  file_journal_entry folder = newer(u"/folder", 0, std::string(20, '\x04'));
  folder.updated.dir = 1;
  put(folder);
  // Queued, then its record settled: the item still names its content.
  put(newer(u"/queued.bin", MiB, std::string(20, '\xab')));
  add({sp(u"/queued.bin")});
  ASSERT_NE(item(u"/queued.bin"), nullptr);
  file_journal_entry settled = record(u"/queued.bin", 1, 0);
  put(settled);

  queue_.remove_side_files_of_ended_downloads();
  ASSERT_EQ(links_.kept.size(), 1u);
  EXPECT_EQ(links_.kept[0].first, local(""));
  auto twenty = [](const char* two) {
    std::string id;
    for (int i = 0; i < 20; ++i)
      id += two;
    return id;
  };
  EXPECT_EQ(links_.kept[0].second,
            (std::set<std::string>{twenty("01"), twenty("02"), twenty("ab")}));

  comp_tree unopened;
  download_task_manager fresh;
  fresh.set_links(&links_);
  fresh.set_journal(&unopened);
  fresh.set_sync_root(local(""));
  fresh.remove_side_files_of_ended_downloads();
  EXPECT_EQ(links_.kept.size(), 1u) << "no journal: nothing removed";

  links_.cache_holds_leftovers = false;
  queue_.remove_side_files_of_ended_downloads();
  EXPECT_EQ(links_.kept.size(), 1u) << "an empty cache: nothing to remove";

  queue_.end_downloads_for_sign_out();
  ASSERT_FALSE(links_.messages.empty());
  EXPECT_EQ(links_.messages.back(), 7);
}

TEST_F(DownloadQueue, QueueingChoosesTheFirstState) {
  struct {
    const char* name;
    uint8_t updated_state;
    uint8_t url;
    uint8_t local_state;
    bool local_hash;
    bool queued;
    uint32_t state;
  } cases[] = {
      {"newer cloud version", 4, 0, 0, false, true, dl_file_item::CHECK_LOCAL},
      {"state 5 counts too", 5, 0, 0, false, true, dl_file_item::CHECK_LOCAL},
      {"not newer", 3, 0, 0, false, false, 0},
      {"unknown local file", 4, 0, 2, false, true, dl_file_item::LOCAL_UNKNOWN},
      {"known local file", 4, 0, 2, true, true, dl_file_item::CHECK_LOCAL},
      {"no source yet", 4, 255, 2, false, true, dl_file_item::RETRY_WAIT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    download_task_manager queue;
    queue.set_links(&links_);
    queue.set_journal(&tree_);
    file_journal_entry e = newer(u"/a.bin", MiB, std::string(20, 'a'));
    e.updated.state = c.updated_state;
    e.updated.url = c.url;
    e.local.state = c.local_state;
    if (c.local_hash)
      e.local.fj_hash = std::string(20, 'b');
    put(e);
    std::vector<server_path> paths{sp(u"/a.bin")};
    queue.add_downloads(&paths);
    // A path that is not queued stays in the caller's list all the same.
    EXPECT_EQ(paths.size(), 1u);
    dl_file_item* it = queue.find_item(make_path_hash(sp(u"/a.bin")));
    ASSERT_EQ(it != nullptr, c.queued);
    if (!it)
      continue;
    EXPECT_EQ(it->state, c.state);
    EXPECT_EQ(it->size, MiB);
    EXPECT_EQ(it->namespace_id, 7);
    EXPECT_EQ(queue.content_owner(std::string(20, 'a')), it);
  }
}

TEST_F(DownloadQueue, HandingAPathAgain) {
  put(newer(u"/a", MiB, std::string(20, 'a')));
  std::vector<dl_destination> dest{{local("elsewhere"), 0, 0}};
  EXPECT_EQ(add({sp(u"/a")}, &dest, true).size(), 1u);
  ASSERT_EQ(item(u"/a")->alt_destination, local("elsewhere"));

  // Same content: nothing changes and the path leaves the caller's list.
  EXPECT_TRUE(add({sp(u"/a")}).empty());
  EXPECT_EQ(item(u"/a")->alt_destination, local("elsewhere"));

  // Started, then the cloud has yet another version: the transfer is
  // cancelled and a fresh item without the destination takes its place.
  queue_.timer_check_local();
  queue_.set_sync_root(local(""));
  queue_.timer_dispatch();
  ASSERT_EQ(item(u"/a")->state, dl_file_item::DOWNLOADING);
  put(newer(u"/a", 2 * MiB, std::string(20, 'c')));
  EXPECT_EQ(add({sp(u"/a")}).size(), 1u);
  ASSERT_EQ(links_.cancelled.size(), 1u);
  EXPECT_FALSE(links_.cancelled[0].first);  // never failed: not quiet
  ASSERT_NE(item(u"/a"), nullptr);
  EXPECT_TRUE(item(u"/a")->alt_destination.empty());
  EXPECT_EQ(item(u"/a")->content_hash, std::string(20, 'c'));
  EXPECT_EQ(queue_.content_owner(std::string(20, 'a')), nullptr);

  // A path without journal entry is dropped from the list too, and the
  // path after it still takes its own record.
  put(newer(u"/b", MiB, std::string(20, 'b')));
  std::vector<dl_destination> two{{local("x"), 0, 0}, {local("y"), 0, 0}};
  EXPECT_EQ(add({sp(u"/a"), sp(u"/b")}, &two, true).size(), 1u);
  EXPECT_EQ(item(u"/b")->alt_destination, local("y"));
  EXPECT_EQ(links_.download_events, 4);
  EXPECT_TRUE(queue_.timers_started());
}

TEST_F(DownloadQueue, SameContentWaitsForItsOwner) {
  const std::string content(20, 's');
  put(newer(u"/one", MiB, content));
  put(newer(u"/two", MiB, content));
  put(newer(u"/three", MiB, content));
  add({sp(u"/one"), sp(u"/two"), sp(u"/three")});
  EXPECT_EQ(item(u"/one")->state, dl_file_item::CHECK_LOCAL);
  EXPECT_EQ(item(u"/two")->state, dl_file_item::SAME_CONTENT);
  EXPECT_EQ(item(u"/three")->state, dl_file_item::SAME_CONTENT);
  EXPECT_EQ(queue_.content_owner(content), item(u"/one"));

  // Cancelling the owner promotes exactly one waiting item.
  EXPECT_TRUE(queue_.cancel_path(sp(u"/one")));
  EXPECT_EQ(item(u"/one"), nullptr);
  dl_file_item* owner = queue_.content_owner(content);
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(owner->state, dl_file_item::CHECK_LOCAL);
  EXPECT_EQ(queue_.count_in_state(dl_file_item::SAME_CONTENT), 1u);

  // Cancelling a waiting item leaves the owner alone.
  const server_path waiting =
      owner == item(u"/two") ? sp(u"/three") : sp(u"/two");
  queue_.cancel_path(waiting);
  EXPECT_EQ(queue_.content_owner(content), owner);
}

TEST_F(DownloadQueue, QueuedBytesNeverGoBelowZero) {
  ready(u"/a", 3 * MiB, std::string(20, 'a'));
  ready(u"/b", MiB, std::string(20, 'b'));
  EXPECT_EQ(queue_.queued_bytes(), 4 * MiB);
  queue_.cancel_path(sp(u"/b"));
  EXPECT_EQ(queue_.queued_bytes(), 3 * MiB);

  // An item set READY from outside without its bytes (the network side
  // handing back a start): removing it must leave 0, not wrap around.
  put(newer(u"/c", 5 * MiB, std::string(20, 'c')));
  add({sp(u"/c")});
  ASSERT_TRUE(
      queue_.set_item_state(make_path_hash(sp(u"/c")), dl_file_item::READY));
  queue_.cancel_path(sp(u"/c"));
  EXPECT_EQ(queue_.queued_bytes(), 0u);
  queue_.cancel_path(sp(u"/a"));
  EXPECT_EQ(queue_.queued_bytes(), 0u);

  ready(u"/d", MiB, std::string(20, 'd'));
  queue_.stop();  // ends the round: counters reset, items gone
  EXPECT_EQ(queue_.queued_bytes(), 0u);
  EXPECT_FALSE(queue_.is_queued(make_path_hash(sp(u"/d"))));
  EXPECT_EQ(links_.cleared, 1);
}

TEST_F(DownloadQueue, TransferLimits) {
  ready(u"/five", 5 * MiB, std::string(20, '5'));
  ready(u"/three", 3 * MiB, std::string(20, '3'));
  ready(u"/four", 4 * MiB, std::string(20, '4'));
  queue_.timer_dispatch();
  ASSERT_EQ(links_.started.size(), 2u);
  EXPECT_EQ(links_.started[0], sp(u"/three"));
  EXPECT_EQ(links_.started[1], sp(u"/four"));
  EXPECT_EQ(item(u"/five")->state, dl_file_item::READY);
  EXPECT_EQ(queue_.queued_bytes(), 5 * MiB);
  EXPECT_TRUE(queue_.has_running_at_least(4 * MiB));
  EXPECT_FALSE(queue_.has_running_at_least(4 * MiB + 1));

  // A waiting file of at most 2 MiB opens the small-file lane: up to 10.
  for (int i = 0; i < 12; ++i) {
    const std::u16string p = u"/small" + std::u16string(1, u'a' + i);
    ready(p.c_str(), 2 * MiB, std::string(20, static_cast<char>('a' + i)));
  }
  links_.started.clear();
  queue_.timer_dispatch();
  EXPECT_EQ(links_.started.size(), 8u);  // 2 running + 8 = 10
  EXPECT_EQ(queue_.count_in_state(dl_file_item::DOWNLOADING), 10u);
}

TEST_F(DownloadQueue, AlternativeDestinationsAreServedFirst) {
  ready(u"/small", 1000, std::string(20, 's'));
  put(newer(u"/big", 50 * MiB, std::string(20, 'b')));
  std::vector<dl_destination> d{{local("out/big"), 0, 0}};
  add({sp(u"/big")}, &d, true);
  queue_.timer_check_local();
  std::vector<dl_file_item*> order;
  queue_.select_by_state(dl_file_item::READY, &order, 0);
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0]->path, sp(u"/big"));
  queue_.timer_dispatch();
  ASSERT_FALSE(links_.started.empty());
  EXPECT_EQ(links_.started[0], sp(u"/big"));
}

TEST_F(DownloadQueue, FailedTransfersWaitTheirBackOff) {
  struct {
    uint32_t failures;
    uint32_t wait_ms;
  } cases[] = {{1, 2000}, {4, 8000}, {5, 30000}, {9, 30000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failures);
    ready(u"/f", 3 * MiB, std::string(20, 'f'));
    queue_.timer_dispatch();
    ASSERT_EQ(item(u"/f")->state, dl_file_item::DOWNLOADING);
    queue_.on_download_finished(12, 5, sp(u"/f"), local_path(), 0, {});
    dl_file_item* f = item(u"/f");
    ASSERT_EQ(f->state, dl_file_item::RETRY_WAIT);
    EXPECT_EQ(f->download_failures, 1u);
    f->download_failures = c.failures;
    EXPECT_EQ(queue_.queued_bytes(), 3 * MiB);

    links_.started.clear();
    clock_.advance(c.wait_ms);
    queue_.timer_dispatch();
    EXPECT_TRUE(links_.started.empty()) << "due only after the back-off";
    clock_.advance(1);
    queue_.timer_dispatch();
    ASSERT_EQ(links_.started.size(), 1u);
    EXPECT_EQ(f->state, dl_file_item::DOWNLOADING);
    EXPECT_EQ(queue_.queued_bytes(), 0u);
    queue_.cancel_path(sp(u"/f"));
  }
}

TEST_F(DownloadQueue, RetriesWaitWhileAReadyItemExists) {
  ready(u"/r", 3 * MiB, std::string(20, 'r'));
  queue_.timer_dispatch();
  queue_.on_download_finished(12, 5, sp(u"/r"), local_path(), 0, {});
  // The failure report runs a dispatch at once; nothing is due yet.
  EXPECT_EQ(item(u"/r")->state, dl_file_item::RETRY_WAIT);
  clock_.advance(60000);
  ready(u"/w", 3 * MiB, std::string(20, 'w'));
  links_.started.clear();
  queue_.timer_dispatch();
  ASSERT_EQ(links_.started.size(), 1u);
  EXPECT_EQ(links_.started[0], sp(u"/w"));
  EXPECT_EQ(item(u"/r")->state, dl_file_item::RETRY_WAIT);
  queue_.timer_dispatch();
  EXPECT_EQ(item(u"/r")->state, dl_file_item::DOWNLOADING);
}

// A transfer that failed for space (its partial file gone) waits for room
// like a file that never fitted: reported once per file, the tip once for
// all, no retry while the disk has no room, and the notice ends once no
// file waits any more.
TEST_F(DownloadQueue, DiskFullTipOnceWhileFilesWaitForRoom) {
  ready(u"/a", 3 * MiB, std::string(20, 'a'));
  ready(u"/b", 3 * MiB, std::string(20, 'b'));
  queue_.timer_dispatch();
  links_.free = 2 * MiB;
  queue_.on_download_finished(12, 10003, sp(u"/a"), local_path(), 0, {});
  queue_.on_download_finished(12, 10003, sp(u"/b"), local_path(), 0, {});
  ASSERT_EQ(links_.tips.size(), 1u);
  EXPECT_EQ(links_.tips[0].first, 10003u);
  EXPECT_EQ(links_.tips[0].second, sp(u"/a"));
  EXPECT_EQ(links_.no_room, (std::vector<server_path>{sp(u"/a"), sp(u"/b")}));
  // Each with its size, the disk's free bytes and what it needs.
  const std::vector<uint64_t> figures = {
      3 * MiB, 2 * MiB, 3 * MiB + download_task_manager::kRoomMargin};
  EXPECT_EQ(links_.no_room_figures,
            (std::vector<std::vector<uint64_t>>{figures, figures}));
  EXPECT_TRUE(queue_.disk_full_notice());
  EXPECT_EQ(item(u"/b")->download_failures, 1u);

  // Their back-off is over, but the disk still has no room.
  links_.started.clear();
  clock_.advance(60000);
  queue_.timer_dispatch();
  EXPECT_TRUE(links_.started.empty());
  EXPECT_EQ(links_.no_room.size(), 2u) << "each told once";
  EXPECT_TRUE(queue_.disk_full_notice());

  // Room for one (3 MiB and the margin): the notice holds for the other.
  links_.free = 3 * MiB + download_task_manager::kRoomMargin;
  queue_.timer_dispatch();
  ASSERT_EQ(links_.started.size(), 1u);
  EXPECT_TRUE(queue_.disk_full_notice());
  EXPECT_EQ(links_.space_restored, 0);
  // The other leaves the queue: no file waits, the notice ends.
  const server_path other =
      links_.started[0] == sp(u"/a") ? sp(u"/b") : sp(u"/a");
  queue_.cancel_path(other);
  EXPECT_FALSE(queue_.disk_full_notice());
  EXPECT_EQ(links_.space_restored, 1);
  EXPECT_EQ(links_.tips.size(), 1u);
}

// A file is started only when its volume has its size and the margin free,
// the files started in the same round counted; the data's folder is the
// block cache's, or the one beside a caller's target.
TEST_F(DownloadQueue, AFileIsStartedOnlyWhenItsDiskHasRoomForIt) {
  ready(u"/one", 30 * MiB, std::string(20, '1'));
  ready(u"/two", 30 * MiB, std::string(20, '2'));
  links_.free = 60 * MiB + download_task_manager::kRoomMargin - 1;
  queue_.timer_dispatch();
  ASSERT_EQ(links_.started.size(), 1u) << "the second would take the margin";
  const server_path held =
      links_.started[0] == sp(u"/one") ? sp(u"/two") : sp(u"/one");
  const dl_file_item* waits = queue_.find_item(make_path_hash(held));
  EXPECT_EQ(waits->state, dl_file_item::RETRY_WAIT);
  EXPECT_TRUE(waits->flags & dl_file_item::FLAG_NO_ROOM);
  EXPECT_EQ(waits->download_failures, 0u) << "not a failure";
  EXPECT_EQ(links_.no_room, std::vector<server_path>{held});
  // What it needs counts the file started beside it in the round.
  EXPECT_EQ(links_.no_room_figures,
            (std::vector<std::vector<uint64_t>>{
                {30 * MiB, 60 * MiB + download_task_manager::kRoomMargin - 1,
                 60 * MiB + download_task_manager::kRoomMargin}}));
  EXPECT_EQ(queue_.queued_bytes(), 30 * MiB) << "still waiting bytes";
  ASSERT_FALSE(links_.asked_space.empty());
  EXPECT_EQ(links_.asked_space[0], queue_.cache_folder());

  put(newer(u"/out", 1 * MiB, std::string(20, 'o')));
  std::vector<dl_destination> d{{local("away/out.bin"), 0, 0}};
  add({sp(u"/out")}, &d, true);
  queue_.timer_check_local();
  links_.asked_space.clear();
  queue_.timer_dispatch();
  ASSERT_FALSE(links_.asked_space.empty());
  EXPECT_EQ(links_.asked_space[0], local("away"));

  // Nothing told about the free space (UINT64_MAX): nothing held back.
  links_.free = UINT64_MAX;
  queue_.on_download_finished(11, 0, links_.started[0], local("data"), 0, {});
  clock_.advance(1);
  queue_.timer_dispatch();
  EXPECT_EQ(queue_.find_item(make_path_hash(held))->state,
            dl_file_item::DOWNLOADING);
  EXPECT_FALSE(queue_.disk_full_notice());
}

TEST_F(DownloadQueue, FinishedTransferIsDownloaded) {
  ready(u"/a", 5000, std::string(20, 'a'));
  queue_.timer_dispatch();
  block_base b;
  b.set_hash(std::string(20, 'a'));
  queue_.on_download_finished(11, 0, sp(u"/a"), local("data"), 77, {b});
  dl_file_item* a = item(u"/a");
  EXPECT_EQ(a->state, dl_file_item::DOWNLOADED);
  EXPECT_EQ(a->data_file, local("data"));
  EXPECT_EQ(a->lan_received, 77u);
  EXPECT_EQ(a->local_source, 0);
  file_journal_entry e;
  ASSERT_TRUE(tree_.get_entry(sp(u"/a"), &e));
  ASSERT_EQ(e.updated.blocklist.size(), 1u);
  EXPECT_EQ(e.updated.blocklist[0].get_hash(), std::string(20, 'a'));
}

TEST_F(DownloadQueue, UnknownSourcesAndServerErrorsAskForAFreshTree) {
  file_journal_entry e = newer(u"/u", MiB, std::string(20, 'u'));
  e.updated.url = 255;
  put(e);
  add({sp(u"/u")});
  ASSERT_EQ(item(u"/u")->state, dl_file_item::RETRY_WAIT);
  clock_.advance(1);
  queue_.timer_dispatch();
  queue_.timer_dispatch();
  EXPECT_EQ(links_.tree_requests.size(), 2u) << "every round asks again";
  EXPECT_TRUE(links_.started.empty());
  e.updated.url = 3;
  put(e);
  clock_.advance(1);
  queue_.timer_dispatch();
  ASSERT_EQ(links_.started.size(), 1u);
  EXPECT_EQ(links_.kinds[0], 3);

  // The service said the file is not there: one fresh tree, then retries.
  ready(u"/s", MiB, std::string(20, 's'));
  queue_.timer_dispatch();
  queue_.on_download_finished(12, 5, sp(u"/s"), local_path(), 0, {});
  queue_.set_server_error(make_path_hash(sp(u"/s")), true);
  links_.tree_requests.clear();
  links_.started.clear();
  clock_.advance(2001);
  queue_.timer_dispatch();
  EXPECT_EQ(links_.tree_requests.size(), 1u);
  EXPECT_TRUE(links_.started.empty());
  queue_.timer_dispatch();
  EXPECT_EQ(links_.tree_requests.size(), 1u);
  ASSERT_EQ(links_.started.size(), 1u);
  EXPECT_EQ(links_.started[0], sp(u"/s"));
}

TEST_F(DownloadQueue, RefusedStartsWaitWithoutAFailure) {
  ready(u"/a", MiB, std::string(20, 'a'));
  links_.refuse = true;
  queue_.timer_dispatch();
  EXPECT_EQ(item(u"/a")->state, dl_file_item::RETRY_WAIT);
  EXPECT_EQ(item(u"/a")->download_failures, 0u);
  links_.refuse = false;
  clock_.advance(1);
  queue_.timer_dispatch();
  EXPECT_EQ(item(u"/a")->state, dl_file_item::DOWNLOADING);
}

// A queued file whose journal entry went (the cloud version is gone) is
// dropped at the next dispatch: it neither stays READY for ever nor keeps
// the failed transfers from their retries.
TEST_F(DownloadQueue, AReadyFileWhoseEntryWentIsDroppedAndRetriesGoOn) {
  ready(u"/failed", 3 * MiB, std::string(20, 'f'));
  queue_.timer_dispatch();
  queue_.on_download_finished(12, 7, sp(u"/failed"), local_path(), 0, {});
  ASSERT_EQ(item(u"/failed")->state, dl_file_item::RETRY_WAIT);
  ready(u"/gone", 2 * MiB, std::string(20, 'g'));
  ASSERT_TRUE(tree_.delete_subtree(sp(u"/gone")));
  links_.started.clear();
  clock_.advance(60000);
  queue_.timer_dispatch();
  EXPECT_EQ(item(u"/gone"), nullptr);
  ASSERT_EQ(links_.started.size(), 1u);
  EXPECT_EQ(links_.started[0], sp(u"/failed"));
  EXPECT_EQ(queue_.queued_bytes(), 0u);

  // The same for a failed file waiting for its retry.
  queue_.on_download_finished(12, 7, sp(u"/failed"), local_path(), 0, {});
  ASSERT_TRUE(tree_.delete_subtree(sp(u"/failed")));
  clock_.advance(60000);
  queue_.timer_dispatch();
  EXPECT_EQ(item(u"/failed"), nullptr);
  EXPECT_EQ(queue_.queued_bytes(), 0u);
}

TEST_F(DownloadQueue, RunStatesAndWhatTheyStart) {
  ready(u"/a", MiB, std::string(20, 'a'));
  queue_.pause();
  queue_.timer_dispatch();
  EXPECT_TRUE(links_.started.empty());
  queue_.resume();
  queue_.end_suspend();  // not suspended: nothing
  queue_.suspend();
  queue_.timer_dispatch();
  EXPECT_TRUE(links_.started.empty());
  queue_.end_suspend();
  EXPECT_EQ(links_.messages, (std::vector<int>{4, 5, 2, 3}));
  EXPECT_EQ(queue_.state(), download_task_manager::RUNNING);
  queue_.timer_dispatch();
  EXPECT_EQ(links_.started.size(), 1u);

  // After a stop, handed paths are queued but nothing starts.
  queue_.stop();
  ready(u"/b", MiB, std::string(20, 'b'));
  queue_.timer_dispatch();
  EXPECT_EQ(links_.started.size(), 1u);
  EXPECT_TRUE(queue_.is_queued(make_path_hash(sp(u"/b"))));

  download_task_manager fresh;
  EXPECT_EQ(fresh.state(), download_task_manager::STARTING);
  fresh.set_sync_root(local(""));
  EXPECT_EQ(fresh.state(), download_task_manager::RUNNING);
  EXPECT_EQ(fresh.copy_folder(), local(".zembra.cache/.copy/"));
  fresh.suspend();
  fresh.set_sync_root(local(""));
  EXPECT_EQ(fresh.state(), download_task_manager::SUSPENDED);
}

// --- Small-file batches --------------------------------------------------

class TinyBatches : public DownloadQueue {
 protected:
  // n small files with their own storage ids; the paths.
  std::vector<server_path> small_files(int n, int first = 0) {
    std::vector<server_path> paths;
    for (int i = first; i < first + n; ++i) {
      const std::u16string p = u"/t" + std::u16string(1, u'0' + i / 100) +
                               std::u16string(1, u'0' + i / 10 % 10) +
                               std::u16string(1, u'0' + i % 10);
      const std::string id = "id" + std::to_string(i);
      put(newer(p.c_str(), 100 + i, std::string(20, static_cast<char>(i)), id));
      paths.push_back(sp(p.c_str()));
    }
    return paths;
  }
};

TEST_F(TinyBatches, WhichFilesGoIntoABatch) {
  struct {
    const char* name;
    uint64_t size;
    const char* storage_id;
    const char* destination;
    uint8_t open_with;
    bool batched;
  } cases[] = {
      {"just under 16 KiB", 16383, "s1", "", 1, true},
      {"16 KiB", 16384, "s2", "", 1, false},
      {"empty file", 0, "s3", "", 1, false},
      {"no storage id", 10, "", "", 1, false},
      {"opened for the user", 10, "s4", "out/x", 1, false},
      {"plain download target", 10, "s5", "out/y", 0, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string p = u"/c" + std::u16string(1, u'0' + n);
    put(newer(p.c_str(), c.size, std::string(20, static_cast<char>('k' + n)),
              c.storage_id));
    ++n;
    const local_path destination =
        *c.destination ? local(c.destination) : local_path();
    std::vector<dl_destination> d{{destination, c.open_with, 0}};
    const uint32_t before = queue_.total_size();
    EXPECT_EQ(add({sp(p.c_str())}, &d, false).size(), 1u);
    EXPECT_EQ(item(p.c_str()) == nullptr, c.batched);
    EXPECT_EQ(queue_.total_size(), before + 1);
  }
  // The same storage id twice: the second file gets an item of its own.
  put(newer(u"/dup", 10, std::string(20, 'd'), "s1"));
  add({sp(u"/dup")});
  EXPECT_NE(item(u"/dup"), nullptr);
}

TEST_F(TinyBatches, FiftyFilesABatch) {
  add(small_files(51));
  ASSERT_EQ(queue_.tiny_batches().size(), 2u);
  EXPECT_EQ(queue_.tiny_batches().front()->files.size(), 50u);
  EXPECT_EQ(queue_.tiny_batches().back()->files.size(), 1u);
  EXPECT_EQ(queue_.total_size(), 51u);
  EXPECT_EQ(queue_.tiny_batches().front()->request_length(),
            50u * 66 + (100 * 50 + 49 * 50 / 2));
}

TEST_F(TinyBatches, StartAboveFourDissolveAtFour) {
  add(small_files(5));
  queue_.timer_move_file();  // 5 files: kept
  ASSERT_EQ(queue_.tiny_batches().size(), 1u);
  queue_.timer_dispatch();
  ASSERT_EQ(links_.batches.size(), 1u);
  EXPECT_EQ(links_.batches[0]->state, batch_tiny_dl_item::STARTED);
  EXPECT_TRUE(queue_.small_file_lane());
  // Started files count against the limit.
  EXPECT_EQ(queue_.count_batch_files(batch_tiny_dl_item::STARTED), 5u);

  std::vector<server_path> four = small_files(4, 10);
  add(four);
  ASSERT_EQ(queue_.tiny_batches().size(), 2u);
  queue_.timer_move_file();
  ASSERT_EQ(queue_.tiny_batches().size(), 1u);
  for (const server_path& p : four) {
    dl_file_item* it = queue_.find_item(make_path_hash(p));
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->state, dl_file_item::CHECK_LOCAL);
  }
  EXPECT_EQ(queue_.total_size(), 9u);
}

TEST_F(TinyBatches, CancellingFilesOfABatch) {
  std::vector<server_path> paths = small_files(3);
  add(paths);
  for (const server_path& p : paths)
    queue_.cancel_path(p);
  EXPECT_TRUE(queue_.tiny_batches().empty());
  EXPECT_EQ(links_.icons.size(), 3u);

  // A started batch keeps its cancelled files; on its return they count as
  // finished without a history event.
  paths = small_files(6, 20);
  add(paths);
  queue_.timer_dispatch();
  ASSERT_EQ(links_.batches.size(), 1u);
  batch_tiny_dl_item* batch = links_.batches[0];
  queue_.cancel_path(paths[0]);
  EXPECT_EQ(batch->cancelled, 1u);
  for (auto& [id, file] : batch->files) {
    if (file.status == 0)
      file.status = tiny_batch_file::WRITTEN;
  }
  batch->state = batch_tiny_dl_item::REPLIED;
  queue_.on_batch_finished(batch);
  EXPECT_TRUE(queue_.tiny_batches().empty());
  EXPECT_EQ(links_.history.size(), 5u);
  ASSERT_EQ(links_.finished.size(), 1u);
  EXPECT_EQ(links_.finished[0].first, 6u);
  EXPECT_EQ(links_.cache_cleaned, 1);
  EXPECT_EQ(queue_.files_finished(), 0u) << "the round ended";
}

TEST_F(TinyBatches, DroppingAPendingDownload) {
  std::vector<server_path> paths = small_files(6);
  add(paths);
  queue_.timer_dispatch();
  queue_.cancel_path(paths[0]);
  queue_.drop_pending_download(paths[0]);
  file_journal_entry e;
  ASSERT_TRUE(tree_.get_entry(paths[0], &e));
  EXPECT_EQ(e.updated.state, 4) << "the started batch still carries it";

  put(newer(u"/plain", MiB, std::string(20, 'p')));
  add({sp(u"/plain")});
  queue_.cancel_path(sp(u"/plain"));
  queue_.drop_pending_download(sp(u"/plain"));
  ASSERT_TRUE(tree_.get_entry(sp(u"/plain"), &e));
  EXPECT_EQ(e.updated.state, 0);
  EXPECT_TRUE(e.updated.fj_hash.empty());
  EXPECT_EQ(e.updated.url, 255);
}

TEST_F(TinyBatches, AFailedBatchComesBackFileByFile) {
  std::vector<server_path> paths = small_files(6);
  add(paths);
  queue_.timer_dispatch();
  batch_tiny_dl_item* batch = links_.batches.at(0);
  batch->files.begin()->second.status = tiny_batch_file::WRITTEN;
  batch->state = batch_tiny_dl_item::FAILED;
  queue_.on_batch_finished(batch);
  EXPECT_TRUE(queue_.tiny_batches().empty());
  for (const server_path& p : paths)
    EXPECT_NE(queue_.find_item(make_path_hash(p)), nullptr);
  EXPECT_TRUE(links_.finished.empty());
  EXPECT_EQ(queue_.total_size(), 6u);
}

// The queue with its timers on the test thread's loop, on a clock that moves
// only when the test moves it: settle() runs only what is due without a tick.
class TinyBatchesOnALoop : public TinyBatches {
 protected:
  void SetUp() override {
    platform::set_current_clock_for_testing(&loop_clock_);
    loop_ = std::make_unique<platform::message_loop>();
    TinyBatches::SetUp();
  }
  void TearDown() override {
    queue_.stop();  // its timers go before the loop
    loop_.reset();
    platform::set_current_clock_for_testing(nullptr);
    TinyBatches::TearDown();
  }
  void settle() { loop_->run_until_idle(); }
  void tick(uint64_t ms) {
    loop_clock_.advance(ms);
    settle();
  }
  // The batch came back with every file written.
  void answer(batch_tiny_dl_item* batch) {
    for (auto& [id, file] : batch->files)
      file.status = tiny_batch_file::WRITTEN;
    batch->state = batch_tiny_dl_item::REPLIED;
    queue_.on_batch_finished(batch);
  }

  platform::manual_clock loop_clock_;
  std::unique_ptr<platform::message_loop> loop_;
};

// One started batch of 50 fills the small-file limit, so the next batch can
// only go when one is back; it must not wait for the 5-second tick then.
TEST_F(TinyBatchesOnALoop, AReturnedBatchStartsTheNextWithoutATick) {
  add(small_files(120));
  ASSERT_TRUE(queue_.timers_started());
  ASSERT_EQ(queue_.tiny_batches().size(), 3u);
  settle();
  ASSERT_EQ(links_.batches.size(), 1u) << "started when queued, not at a tick";
  EXPECT_EQ(links_.batches[0]->files.size(), 50u);
  EXPECT_TRUE(queue_.at_download_limit()) << "one batch of 50 at a time";

  for (size_t next = 2; next <= 3; ++next) {
    SCOPED_TRACE(next);
    answer(links_.batches.back());
    settle();
    ASSERT_EQ(links_.batches.size(), next) << "started without a tick";
    EXPECT_EQ(links_.batches.back()->state, batch_tiny_dl_item::STARTED);
  }
  EXPECT_EQ(links_.batches.back()->files.size(), 20u);
  EXPECT_TRUE(links_.finished.empty());
  answer(links_.batches.back());
  settle();
  EXPECT_TRUE(queue_.tiny_batches().empty());
  ASSERT_EQ(links_.finished.size(), 1u);
  EXPECT_EQ(links_.finished[0].first, 120u);
  EXPECT_EQ(links_.history.size(), 120u);
}

// A file queued while the queue is at rest starts as soon as the loop is
// free, its local check included, not at the next 1-second check and
// 5-second dispatch ticks; queued again while that run is pending, it makes
// no second one.
TEST_F(TinyBatchesOnALoop, AQueuedFileStartsWithoutATick) {
  queue_.set_sync_root(local(""));
  put(newer(u"/big", 3 * MiB, std::string(20, 'g')));
  add({sp(u"/big")});
  ASSERT_EQ(item(u"/big")->state, dl_file_item::CHECK_LOCAL);
  put(newer(u"/big2", 3 * MiB, std::string(20, 'h')));
  add({sp(u"/big2")});
  EXPECT_EQ(loop_->run_until_idle(), 1u) << "one pending run for both";
  EXPECT_EQ(item(u"/big")->state, dl_file_item::DOWNLOADING);
  EXPECT_EQ(item(u"/big2")->state, dl_file_item::DOWNLOADING);
}

TEST_F(DownloadQueue, RemainingBytesAndCounts) {
  ready(u"/a", 3 * MiB, std::string(20, 'a'));
  ready(u"/b", 4 * MiB, std::string(20, 'b'));
  ready(u"/c", 5 * MiB, std::string(20, 'c'));
  queue_.timer_dispatch();
  links_.progress[make_path_hash(sp(u"/a"))] = MiB;
  links_.progress[make_path_hash(sp(u"/b"))] = 5 * MiB;  // more than its size
  EXPECT_EQ(queue_.remaining_bytes(), 5 * MiB + 2 * MiB);
  item(u"/c")->flags |= dl_file_item::FLAG_BLOCKED;
  EXPECT_EQ(queue_.count_blocked(), 1u);
  EXPECT_EQ(queue_.total_size(), 3u);
}

TEST_F(DownloadQueue, DownloadListByGroup) {
  ready(u"/run", 3 * MiB, std::string(20, 'u'));
  queue_.timer_dispatch();
  ready(u"/ready", 4 * MiB, std::string(20, 'r'));
  ready(u"/placing", MiB, std::string(20, 'p'));
  queue_.set_item_state(make_path_hash(sp(u"/placing")),
                        dl_file_item::DOWNLOADED);
  put(newer(u"/check", MiB, std::string(20, 'c')));
  add({sp(u"/check")});
  file_journal_entry unknown = newer(u"/unknown", MiB, std::string(20, 'k'));
  unknown.local.state = 2;
  put(unknown);
  add({sp(u"/unknown")});
  links_.progress[make_path_hash(sp(u"/run"))] = 1000;

  auto status = [](const dl_report_map& m, const char16_t* path) {
    local_path where;
    EXPECT_TRUE(server_to_local_path(sp(path), &where));
    auto it = m.find(where.str() + u" ");
    return it == m.end() ? -1 : static_cast<int>(it->second.status);
  };
  dl_report_map three;
  queue_.list_downloads(&three, 3);
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(status(three, u"/run"), 0);
  EXPECT_EQ(status(three, u"/unknown"), 5);
  EXPECT_EQ(status(three, u"/placing"), 2);

  dl_report_map all;
  queue_.list_downloads(&all, 100);
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(status(all, u"/ready"), 3);
  EXPECT_EQ(status(all, u"/check"), 1);
  local_path run_path, placing_path;
  server_to_local_path(sp(u"/run"), &run_path);
  server_to_local_path(sp(u"/placing"), &placing_path);
  EXPECT_EQ(all[run_path.str() + u" "].received, 1000u);
  EXPECT_EQ(all[placing_path.str() + u" "].received, MiB);

  // An item whose journal entry is gone is dropped, not listed.
  ASSERT_TRUE(tree_.delete_subtree(sp(u"/check")));
  dl_report_map after;
  queue_.list_downloads(&after, 100);
  EXPECT_EQ(after.size(), 4u);
  EXPECT_FALSE(queue_.is_queued(make_path_hash(sp(u"/check"))));
  EXPECT_EQ(queue_.content_owner(std::string(20, 'c')), nullptr);

  queue_.stop();
  dl_report_map none;
  queue_.list_downloads(&none, 100);
  EXPECT_TRUE(none.empty());
}

TEST_F(DownloadQueue, LongPathsAreCutAndDestinationsShown) {
  std::u16string name = u"/" + std::u16string(300, u'n');
  put(newer(name.c_str(), MiB, std::string(20, 'n')));
  put(newer(u"/out", MiB, std::string(20, 'o')));
  add({sp(name.c_str())});
  std::vector<dl_destination> d{{local("elsewhere/out"), 0, 0}};
  add({sp(u"/out")}, &d, true);
  dl_report_map list;
  queue_.list_downloads(&list, 10);
  ASSERT_EQ(list.size(), 2u);
  bool cut = false, shown = false;
  for (const auto& [key, r] : list) {
    if (r.local_path.size() == dl_report_record::kMaxPath)
      cut = key == r.local_path + u" ";
    if (r.local_path == local("elsewhere/out").str())
      shown = true;
  }
  EXPECT_TRUE(cut);
  EXPECT_TRUE(shown);
}

TEST_F(TinyBatches, BatchFilesInTheDownloadList) {
  add(small_files(5));
  dl_report_map collecting;
  queue_.list_downloads(&collecting, 100);
  ASSERT_EQ(collecting.size(), 5u);
  for (const auto& [key, r] : collecting)
    EXPECT_EQ(r.status, 3u);

  queue_.timer_dispatch();
  batch_tiny_dl_item* batch = links_.batches.at(0);
  batch->received = batch->request_length() / 2;
  batch->speed = 900;
  dl_report_map started;
  queue_.list_downloads(&started, 2);
  ASSERT_EQ(started.size(), 2u);
  for (const auto& [key, r] : started) {
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.speed, 900);
    EXPECT_NEAR(static_cast<double>(r.received), r.size / 2.0, 1.0);
  }
}

}  // namespace
}  // namespace engine
