/*
 * Runs the handler against a real download queue and journal, with recorders in place of the
 * network side and of the queue's surroundings. A file goes from the journal to the queue, from
 * there through the queue's links to the handler, and ends as a message in the recorder. The tests
 * then play the network thread: they set a result on the captured item, or build the bytes of a
 * batch reply, and call the handler's completion methods directly. Completion deletes the item, so
 * a captured pointer must not be used afterwards.
 */
#include "engine/download/do_dl_handler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/crypto/block_signature.h"
#include "engine/content_manager/journal_test_util.h"
#include "engine/database/path_key.h"
#include "engine/download/batch_tiny_dl_item.h"
#include "engine/download/dl_file_item_ex.h"
#include "engine/download/download_files.h"
#include "engine/download/download_queue_links.h"
#include "engine/download/download_task_manager.h"
#include "engine/download/tiny_batch_reply.h"
#include "engine/test/neutral_download_handler_links.h"
#include "engine/test/neutral_download_queue_links.h"
#include "platform/alloc/blockheap.h"
#include "platform/text/utf.h"

namespace engine {
namespace {

using journal_test::sp;

// Takes what would go to the network thread; frees cancel texts as the
// receiver does.
class recording_handler_links
    : public engine_test::neutral_download_handler_links {
 public:
  // A refused post returns before anything is recorded and leaves the payload with the caller, as
  // the links' contract asks. An accepted cancel passes its heap path to this side, so the text is
  // copied and then deleted. Kind 0 items stay the handler's and are only remembered here.
  bool post_download_message(int kind, void* payload) override {
    if (refuse_posts)
      return false;
    posts.push_back(kind);
    if (kind == 0)
      items.push_back(static_cast<dl_file_item_ex*>(payload));
    if (kind == 1) {
      auto* path = static_cast<server_path*>(payload);
      cancels.push_back(*path);
      delete path;
    }
    return true;
  }
  void count_files_to_download(int delta) override { to_download += delta; }
  void count_finished_download() override { ++finished; }
  void record_download_failure(int code, const std::string& text) override {
    failures.push_back({code, text});
  }
  void update_icon_state(const server_path& p, uint32_t bits) override {
    icons.push_back({p, bits});
  }
  void notify_operation_items(const std::vector<file_journal_entry>& e,
                              uint32_t kind) override {
    // Entries are flattened to one pair each, so a test can count them however they were grouped
    // in calls.
    for (const file_journal_entry& entry : e)
      operations.push_back({entry.path, kind});
  }

  bool refuse_posts = false;
  std::vector<int> posts;
  // Borrowed pointers: each dangles once the handler has finished, refused or cleared its item.
  std::vector<dl_file_item_ex*> items;
  std::vector<server_path> cancels;
  int to_download = 0;
  int finished = 0;
  std::vector<std::pair<int, std::string>> failures;
  std::vector<std::pair<server_path, uint32_t>> icons;
  std::vector<std::pair<server_path, uint32_t>> operations;
};

// The queue hands its files to the handler under test.
class handler_queue_links : public engine_test::neutral_download_queue_links {
 public:
  bool add_file(const dl_file_item& item,
                uint8_t kind,
                const server_path& path) override {
    // The handler's answer goes back to the queue unchanged, so the queue sees a duplicate or a
    // refused post. No item key is passed, so items started this way have an empty one.
    return handler->add_file(item, kind, path);
  }
  void cancel_file(const server_path& path, bool quiet) override {
    handler->cancel_file(path, quiet);
  }
  void record_history(const server_path& path,
                      uint32_t,
                      bool,
                      const local_path&) override {
    history.push_back(path);
  }
  // Single and grouped history reports end in the same list, so the tests do not depend on which
  // form the queue picks.
  void record_history_entries(const std::vector<file_journal_entry>& entries,
                              uint32_t,
                              const std::vector<local_path>&) override {
    for (const file_journal_entry& e : entries)
      history.push_back(e.path);
  }
  void drop_pending_path(const server_path& path) override {
    dropped.push_back(path);
  }
  // Each batch started, and how many files the sync folder held then.
  void add_batch(batch_tiny_dl_item* batch) override {
    batches.push_back(batch);
    // Counting at the moment of the start is what lets a test prove order: files placed later do
    // not show in this number. The walk is not recursive, so files in subfolders are not counted.
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(sync_folder))
      n += e.is_regular_file();
    files_at_start.push_back(n);
  }
  std::vector<server_path> history;
  std::vector<server_path> dropped;
  std::vector<batch_tiny_dl_item*> batches;
  std::vector<size_t> files_at_start;
  std::filesystem::path sync_folder;
  // Must be set before the queue starts or cancels a file, since both calls go straight through
  // it.
  do_dl_handler* handler = nullptr;
};

// Joins the two objects in both directions: the handler reports to the queue, and the queue starts
// and cancels through the handler. Both use the fixture's journal, so a change made by one is seen
// by the other.
class DownloadHandler : public journal_test::JournalFixture {
 protected:
  void SetUp() override {
    JournalFixture::SetUp();
    handler_.set_links(&links_);
    handler_.set_journal(&tree_);
    handler_.set_queue(&queue_);
    queue_links_.handler = &handler_;
    queue_links_.sync_folder = dir_ / "Sync";
    queue_.set_links(&queue_links_);
    queue_.set_journal(&tree_);
    queue_.set_sync_root(local(""));
  }

  // A file queued and started: its item is the last one posted.
  dl_file_item_ex* start(const char16_t* path) {
    // The cloud version is in state 4 and there is no local one. The hash is the path's first
    // letter twenty times, so "/a" waits for twenty 'a'; the path therefore needs a character
    // after the slash.
    file_journal_entry e = record(path, 0, 4);
    e.updated.size = 1000;
    e.updated.fj_hash = std::string(20, static_cast<char>(path[1]));
    e.updated.url = 0;
    put(e);
    std::vector<server_path> paths{sp(path)};
    // The order matters: the file is queued, its local check runs, and the dispatch then hands it
    // to the handler, which posts the item that is returned.
    queue_.add_downloads(&paths);
    queue_.timer_check_local();
    queue_.timer_dispatch();
    EXPECT_EQ(queue_.find_item(make_path_hash(sp(path)))->state,
              dl_file_item::DOWNLOADING);
    return links_.items.empty() ? nullptr : links_.items.back();
  }

  // Members are destroyed in reverse order, so the handler goes first and deletes its remaining
  // items while the queue and both link objects still exist.
  recording_handler_links links_;
  handler_queue_links queue_links_;
  download_task_manager queue_;
  do_dl_handler handler_;
};

TEST_F(DownloadHandler, AddingFiles) {
  dl_file_item record;
  EXPECT_TRUE(handler_.add_file(record, 2, sp(u"/a")));
  // Items are keyed by the hash of the path, so the second add is turned away before it posts or
  // counts anything.
  EXPECT_FALSE(handler_.add_file(record, 2, sp(u"/a")));
  ASSERT_EQ(links_.items.size(), 1u);
  EXPECT_EQ(links_.items[0]->kind(), 2);
  EXPECT_EQ(links_.items[0]->path(), sp(u"/a"));
  EXPECT_EQ(links_.to_download, 1);

  // A file that failed before is not counted again.
  record.download_failures = 2;
  EXPECT_TRUE(handler_.add_file(record, 0, sp(u"/b")));
  EXPECT_EQ(links_.to_download, 1);

  // Nothing on the network side: no item is kept to block later starts.
  links_.refuse_posts = true;
  EXPECT_FALSE(handler_.add_file(record, 0, sp(u"/c")));
  links_.refuse_posts = false;
  EXPECT_TRUE(handler_.add_file(record, 0, sp(u"/c")));
  EXPECT_EQ(handler_.count(), 3u);

  // A local object is enough here: the handler just posts the pointer, and the recorder keeps
  // nothing but the kind.
  batch_tiny_dl_item batch;
  EXPECT_TRUE(handler_.add_batch(&batch));
  // Three starts and one batch: neither the duplicate "/a" nor the refused "/c" left a post.
  EXPECT_EQ(links_.posts, (std::vector<int>{0, 0, 0, 6}));
}

TEST_F(DownloadHandler, CancellingFiles) {
  // An unknown path returns before any message is built, so the network side hears nothing.
  EXPECT_FALSE(handler_.cancel_file(sp(u"/none"), false));
  EXPECT_TRUE(links_.cancels.empty());

  dl_file_item record;
  handler_.add_file(record, 0, sp(u"/a"));
  handler_.add_file(record, 0, sp(u"/b"));
  EXPECT_EQ(links_.to_download, 2);
  // Quiet affects the statistics alone. The count stays at 2, yet the cancel is still posted, as
  // the list of cancels shows below.
  EXPECT_TRUE(handler_.cancel_file(sp(u"/a"), true));
  EXPECT_EQ(links_.to_download, 2);
  EXPECT_TRUE(handler_.cancel_file(sp(u"/b"), false));
  EXPECT_EQ(links_.to_download, 1);
  EXPECT_EQ(links_.cancels, (std::vector<server_path>{sp(u"/a"), sp(u"/b")}));
  EXPECT_EQ(handler_.count(), 2u) << "items stay until the network side ends";
  // The mark set by the cancel is what on_file_done reads later to take the cancelled branch
  // instead of handing data to the queue.
  EXPECT_EQ(links_.items[0]->get_result().marked, 1);
}

TEST_F(DownloadHandler, FinishedFilesReachTheQueue) {
  dl_file_item_ex* item = start(u"/a");
  ASSERT_NE(item, nullptr);
  int64_t speed = 0;
  uint64_t received = 0;
  // Starts at 7 so that the zero expected below proves the method wrote it.
  int64_t third = 7;
  item->set_progress(-5, 600);
  ASSERT_TRUE(handler_.get_progress(make_path_hash(sp(u"/a")), &speed,
                                    &received, &third));
  EXPECT_EQ(speed, -5);
  EXPECT_EQ(received, 600u);
  EXPECT_EQ(third, 0);
  EXPECT_FALSE(handler_.get_progress("nope", &speed, &received, &third));
  // The value was 600 after the first call, so zero shows that a failed lookup clears the outputs
  // too.
  EXPECT_EQ(received, 0u);

  set_total_download_speed(1234);
  // Everything the queue is to learn must be on the item before on_file_done, which reads it,
  // passes it on and deletes the item. State 11 with code 0 leads to DOWNLOADED in the queue and
  // to one finished file in the statistics.
  item->set_result(11, 0);
  item->set_data_path(local("cache/a"));
  item->set_lan_received(40);
  handler_.on_file_done(sp(u"/a"));
  dl_file_item* queued = queue_.find_item(make_path_hash(sp(u"/a")));
  ASSERT_NE(queued, nullptr);
  EXPECT_EQ(queued->state, dl_file_item::DOWNLOADED);
  EXPECT_EQ(queued->data_file, local("cache/a"));
  EXPECT_EQ(queued->lan_received, 40u);
  EXPECT_EQ(links_.finished, 1);
  EXPECT_EQ(handler_.count(), 0u);
  EXPECT_EQ(total_download_speed(), 0u) << "the last item is gone";

  // A second report of the same path finds nothing and changes nothing.
  handler_.on_file_done(sp(u"/a"));
  EXPECT_EQ(links_.finished, 1);
}

// Reaches the private statistics method through on_file_done. Codes 0 and 6 count as finished; 3,
// 5 and 51100 are failures that carry the item key in hexadecimal; 12 stands for the other codes,
// which carry no text.
TEST_F(DownloadHandler, StatisticsByCode) {
  struct {
    int code;
    bool finished;
    const char* text;
  } cases[] = {{0, true, ""},
               {6, true, ""},
               {3, false, "6b0aff"},
               {5, false, "6b0aff"},
               {51100, false, "6b0aff"},
               {12, false, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // Assigning a new recorder clears the counts but keeps the object's address, so the pointer
    // held by the handler stays valid.
    links_ = recording_handler_links();
    dl_file_item record;
    // The three key bytes 0x6b, 0x0a and 0xff become "6b0aff"; the line feed keeps its leading
    // zero. The path can be used again in each round because the previous on_file_done removed its
    // item.
    handler_.add_file(record, 0, sp(u"/s"), std::string("k\n\xff", 3));
    links_.items.back()->set_result(c.code == 0 ? 11 : 12, c.code);
    handler_.on_file_done(sp(u"/s"));
    EXPECT_EQ(links_.finished, c.finished ? 1 : 0);
    if (!c.finished) {
      ASSERT_EQ(links_.failures.size(), 1u);
      EXPECT_EQ(links_.failures[0].first, c.code);
      EXPECT_EQ(links_.failures[0].second, c.text);
    }
  }
}

TEST_F(DownloadHandler, ACancelledFileLeavesItsCloudVersion) {
  dl_file_item_ex* item = start(u"/a");
  ASSERT_NE(item, nullptr);
  queue_.cancel_path(sp(u"/a"));  // cancels through the handler
  ASSERT_EQ(links_.cancels.size(), 1u);
  // The journal still holds the version this transfer was started for, so the marked branch resets
  // it, and then refreshes the icon and reports the operation.
  handler_.on_file_done(sp(u"/a"));
  file_journal_entry e;
  ASSERT_TRUE(tree_.get_entry(sp(u"/a"), &e));
  EXPECT_EQ(e.updated.state, 0);
  EXPECT_TRUE(e.updated.fj_hash.empty());
  ASSERT_EQ(links_.icons.size(), 1u);
  EXPECT_EQ(links_.icons[0].second, 4u);
  ASSERT_EQ(links_.operations.size(), 1u);
  EXPECT_EQ(links_.operations[0].second, 9u);
  // A marked item skips the statistics altogether, so the cancel counts neither as finished nor as
  // a failure.
  EXPECT_EQ(links_.finished, 0);

  // Without a journal entry only the item goes.
  dl_file_item record;
  handler_.add_file(record, 0, sp(u"/gone"));
  handler_.cancel_file(sp(u"/gone"), false);
  handler_.on_file_done(sp(u"/gone"));
  // The journal update finds no entry and declines, so no second icon or operation follows; the
  // item is still removed.
  EXPECT_EQ(links_.icons.size(), 1u);
  EXPECT_EQ(handler_.count(), 0u);
}

// The listing that records a newer cloud version cancels the transfer of
// the older one; the end of that transfer must not forget the newer version
// (nothing would fetch it: the cloud's file would never reach the folder).
TEST_F(DownloadHandler, ACancelledTransferKeepsANewerCloudVersion) {
  dl_file_item_ex* item = start(u"/a");
  ASSERT_NE(item, nullptr);
  handler_.cancel_file(sp(u"/a"), false);
  // The item keeps the hash it was started with, twenty 'a', while the journal now holds twenty
  // 'n'. The difference makes on_file_done decline the reset. The change has to come before that
  // call to have any effect.
  ASSERT_TRUE(tree_.update_entry(sp(u"/a"), [](file_journal_entry& e, bool) {
    e.updated.size = 2855;
    e.updated.fj_hash = std::string(20, 'n');
    return true;
  }));
  handler_.on_file_done(sp(u"/a"));
  file_journal_entry e;
  ASSERT_TRUE(tree_.get_entry(sp(u"/a"), &e));
  EXPECT_EQ(e.updated.state, 4);
  EXPECT_EQ(e.updated.size, 2855);
  EXPECT_EQ(e.updated.fj_hash, std::string(20, 'n'));
  // The report depends on the journal update having been accepted, so a kept version also means no
  // cancelled operation.
  EXPECT_TRUE(links_.operations.empty()) << "no cancel is reported for it";
  EXPECT_EQ(handler_.count(), 0u);
}

TEST_F(DownloadHandler, RefusedStartsAreRetried) {
  ASSERT_NE(start(u"/a"), nullptr);
  const std::string key = make_path_hash(sp(u"/a"));
  // The dispatch took the file's 1000 bytes out of the queued total when it started the download.
  EXPECT_EQ(queue_.queued_bytes(), 0u);
  // An unknown key returns before the total is touched, so the 5 is not added.
  handler_.on_refused(make_path_hash(sp(u"/b")), 5);
  EXPECT_EQ(handler_.count(), 1u);
  EXPECT_EQ(queue_.queued_bytes(), 0u);

  // The size is added back exactly as the caller gives it, so it has to match what the dispatch
  // subtracted: 0 becomes 1000 here and 0 again after the next round.
  handler_.on_refused(key, 1000);
  EXPECT_EQ(handler_.count(), 0u);
  EXPECT_EQ(queue_.find_item(key)->state, dl_file_item::READY);
  EXPECT_EQ(queue_.queued_bytes(), 1000u);
  // The next round starts it again, through the handler.
  queue_.timer_dispatch();
  EXPECT_EQ(queue_.find_item(key)->state, dl_file_item::DOWNLOADING);
  EXPECT_EQ(handler_.count(), 1u);
  EXPECT_EQ(queue_.queued_bytes(), 0u);
}

// One record of a batch reply, written out by its layout.
std::string batch_record(const std::string& id32,
                         const std::string& body,
                         uint64_t declared) {
  // A record is a 32-byte id, an 8-byte length, 26 further bytes and then the content, so the
  // header takes 66 bytes. An id of another width would shift every later field, hence the check.
  std::string r = id32;
  EXPECT_EQ(r.size(), 32u);
  // The length is written with its highest byte first: 12 becomes seven zero bytes and then 0x0c.
  // It comes from the argument, not from the body, so a test can declare a length that the content
  // does not have.
  for (int shift = 56; shift >= 0; shift -= 8)
    r.push_back(static_cast<char>((declared >> shift) & 0xFF));
  r += std::string(26, '\x7f');
  return r + body;
}
std::string batch_record(const std::string& id32, const std::string& body) {
  return batch_record(id32, body, body.size());
}

// The walk must stop at the first record that is cut or too long, and must not look for another
// one behind it. An empty body still counts as a record.
TEST(TinyBatchReply, RecordsAreReadWhileWhole) {
  const std::string id(32, 'i');
  // The cuts follow from the 66-byte header. Seventy bytes of the second record hold its header
  // and 4 of 6 content bytes; 65 bytes miss the header by one. The last row declares 2^32 + 2,
  // which would pass for 2 if the upper four length bytes were ignored.
  struct {
    const char* name;
    std::string reply;
    size_t records;
  } cases[] = {
      {"empty", "", 0},
      {"a record of 16384 bytes", batch_record(id, std::string(16384, 'x')), 1},
      {"16385 bytes stop the walk",
       batch_record(id, std::string(16385, 'x')) + batch_record(id, "a"), 0},
      {"two records", batch_record(id, "ab") + batch_record(id, ""), 2},
      {"cut inside the second record",
       batch_record(id, "ab") + batch_record(id, "abcdef").substr(0, 70), 1},
      {"cut inside the header", batch_record(id, "ab").substr(0, 65), 0},
      {"high half of the length set",
       batch_record(id, "ab", (uint64_t{1} << 32) | 2), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<size_t> lengths;
    // The returned count and the number of callbacks are compared separately, so a record that is
    // counted but not delivered, or the reverse, fails.
    const size_t n =
        read_tiny_batch_reply(reinterpret_cast<const uint8_t*>(c.reply.data()),
                              c.reply.size(), [&](const tiny_batch_record& r) {
                                EXPECT_EQ(r.file_id, id);
                                lengths.push_back(r.length);
                              });
    EXPECT_EQ(n, c.records);
    EXPECT_EQ(lengths.size(), c.records);
  }
}

// One reply mixes a good file with the ways a record can fail, to show that each file is judged
// alone and a bad one does not stop those after it.
TEST_F(DownloadHandler, BatchRepliesAreWrittenNeverOverAFile) {
  const std::string good = "good content";
  const std::string other = "other content";
  struct file {
    const char16_t* path;
    const char* id;
    std::string content;  // what the cloud has
  };
  // The ids are 32 characters long because they are both the batch's keys and the id field of the
  // records; the handler matches the two byte for byte.
  const std::vector<file> files{
      {u"/good.txt", "idgood00000000000000000000000000", good},
      {u"/wrong.txt", "idwrong0000000000000000000000000",
       good},  // the reply brings other bytes
      {u"/short.txt", "idshort0000000000000000000000000",
       good},  // the reply brings fewer bytes
      {u"/taken.txt", "idtaken0000000000000000000000000",
       good},  // a local file is in the way
      {u"/late.txt", "idlate00000000000000000000000000",
       good},  // its record is cut off
      {u"/gone.txt", "idgone00000000000000000000000000", good},  // cancelled
      {u"/new/deep/nested.txt", "idnest00000000000000000000000000",
       good},  // its folders are not there yet
  };
  // Allocated on the heap because on_batch_reply ends by handing the batch back to the queue,
  // which owns it. The test must not use it after that call.
  auto* batch = new batch_tiny_dl_item;
  batch->state = batch_tiny_dl_item::STARTED;
  for (const file& f : files) {
    file_journal_entry e = record(f.path, 0, 4);
    e.updated.size = static_cast<int64_t>(f.content.size());
    e.updated.fj_hash =
        compute_block_signature(f.content.data(), f.content.size(), nullptr);
    e.updated.url = 0;
    e.updated.django_id = f.id;
    put(e);
    tiny_batch_file tf;
    tf.size = f.content.size();
    tf.content_hash = e.updated.fj_hash;
    tf.path = sp(f.path);
    batch->files[f.id] = tf;
  }
  // Its record in the reply is whole and correct, so this status alone keeps the file off the
  // disk.
  batch->files["idgone00000000000000000000000000"].status =
      tiny_batch_file::CANCELLED;
  put(record(u"/new", 0, 4, 1));  // cloud folders, not yet made here
  put(record(u"/new/deep", 0, 4, 1));
  { std::ofstream(dir_ / "Sync" / "taken.txt") << "mine"; }
  // The wrong record has the expected 12 bytes, so only the signature can reject it; the short one
  // has 11 and fails on length. The record of 'u' matches no file and is passed over. The late
  // record would be 78 bytes and is cut to 70, so it has to come last: the walk ends there.
  const std::string reply =
      batch_record("idgood00000000000000000000000000", good) +
      batch_record(std::string(32, 'u'), "zz") +
      batch_record("idwrong0000000000000000000000000",
                   other.substr(0, good.size())) +
      batch_record("idshort0000000000000000000000000", good.substr(1)) +
      batch_record("idtaken0000000000000000000000000", good) +
      batch_record("idgone00000000000000000000000000", good) +
      batch_record("idnest00000000000000000000000000", good) +
      batch_record("idlate00000000000000000000000000", good).substr(0, 70);
  // The buffer must come from block_alloc because the handler releases it with block_free; memory
  // from new or a string's own buffer would not match.
  void* data = platform::block_alloc(static_cast<uint32_t>(reply.size()));
  std::memcpy(data, reply.data(), reply.size());

  handler_.on_batch_reply(batch, data, static_cast<uint32_t>(reply.size()));

  // A file that cannot be opened reads as an empty string, so a missing one fails the comparison
  // with its content.
  auto read = [&](const char* name) {
    std::ifstream in(dir_ / "Sync" / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(read("good.txt"), good);
  EXPECT_EQ(read("new/deep/nested.txt"), good) << "its folders were made";
  for (const char16_t* folder : {u"/new", u"/new/deep"}) {
    file_journal_entry made;
    ASSERT_TRUE(tree_.get_entry(sp(folder), &made));
    EXPECT_EQ(made.local.state, 1) << "recorded as present";
    EXPECT_EQ(made.local.dir, 1);
  }
  EXPECT_EQ(read("taken.txt"), "mine") << "never overwritten";
  for (const char* absent : {"wrong.txt", "short.txt", "late.txt", "gone.txt"})
    EXPECT_FALSE(std::filesystem::exists(dir_ / "Sync" / absent)) << absent;
  // Written: finished with a history event. Failed and never fetched: back
  // as single items. Cancelled: neither.
  EXPECT_EQ(queue_links_.history,
            (std::vector<server_path>{sp(u"/good.txt"),
                                      sp(u"/new/deep/nested.txt")}));
  // The first three were marked failed, by the signature, the length and the write that found a
  // file in the way. The late one was never reached and keeps the status it had. The queue takes
  // both kinds back.
  for (const char16_t* p :
       {u"/wrong.txt", u"/short.txt", u"/taken.txt", u"/late.txt"}) {
    EXPECT_TRUE(queue_.is_queued(make_path_hash(sp(p))));
  }
  EXPECT_FALSE(queue_.is_queued(make_path_hash(sp(u"/good.txt"))));
  // The handler erased this file from the batch when it met its record, so the queue did not see
  // it among the batch's results.
  EXPECT_FALSE(queue_.is_queued(make_path_hash(sp(u"/gone.txt"))));
  file_journal_entry gone;
  ASSERT_TRUE(tree_.get_entry(sp(u"/gone.txt"), &gone));
  EXPECT_EQ(gone.local.state, 0) << "not recorded as present";
}

// Each row puts the journal in a different state while the same content arrives, to show which
// records accept the written file as their local version. What decides is whether the waiting
// cloud hash is still the one that was written.
TEST_F(DownloadHandler, AWrittenBatchFileBecomesTheLocalVersion) {
  const std::string content = "the cloud's version";
  const std::string id_of_content =
      compute_block_signature(content.data(), content.size(), nullptr);
  const std::string newer_id(20, 'n');
  struct row {
    file_journal_entry before;  // as the journal held it, the batch out
    bool taken;                 // the batch's file becomes the local version
  };
  // Builds a record whose waiting cloud version is exactly the content in the reply; the rows then
  // change only what sets them apart.
  auto cloud_version = [&](const char16_t* path, uint8_t local_state) {
    file_journal_entry e = record(path, local_state, 4);
    e.updated.size = static_cast<int64_t>(content.size());
    e.updated.fj_hash = id_of_content;
    e.updated.url = 0;
    return e;
  };
  // Only in the cloud so far.
  file_journal_entry fresh = cloud_version(u"/fresh.txt", 0);
  // A file never synced that the user removed: its removal names no cloud
  // version, and the cloud refuses it while it holds one.
  file_journal_entry removed = cloud_version(u"/removed.txt", 6);
  removed.local.pending_details = R"({"is_dir":"0","old_gcid":""})";
  // A synced file removed here while the cloud's change of it waited.
  file_journal_entry back = cloud_version(u"/back.txt", 1);
  back.local.fj_hash = std::string(20, 'o');
  back.local.size = 3;
  // A local change not committed yet whose file went before any scan saw
  // it: its upload has nothing left to send.
  file_journal_entry changed = cloud_version(u"/changed.txt", 2);
  changed.local.fj_hash = std::string(20, 'c');
  changed.local.size = 5;
  // Another version listed since the batch went out: the written one is
  // not what the record waits for.
  file_journal_entry moved_on = cloud_version(u"/moved_on.txt", 0);
  moved_on.updated.fj_hash = newer_id;
  const std::vector<row> rows{
      {fresh, true},
      {removed, true},
      {back, true},
      {changed, true},
      {moved_on, false},
  };
  auto* batch = new batch_tiny_dl_item;
  batch->state = batch_tiny_dl_item::STARTED;
  std::string reply;
  for (size_t i = 0; i < rows.size(); ++i) {
    const row& r = rows[i];
    // Each row gets one letter 32 times, 'a' for the first and 'e' for the fifth, which makes the
    // ids distinct and of the record's width.
    const std::string id(32, static_cast<char>('a' + i));
    put(r.before);
    tiny_batch_file tf;
    tf.size = content.size();
    tf.content_hash = id_of_content;
    tf.path = r.before.path;
    batch->files[id] = tf;
    reply += batch_record(id, content);
  }
  void* data = platform::block_alloc(static_cast<uint32_t>(reply.size()));
  std::memcpy(data, reply.data(), reply.size());

  handler_.on_batch_reply(batch, data, static_cast<uint32_t>(reply.size()));

  for (const row& r : rows) {
    const std::string name = platform::utf16_to_utf8(r.before.path.str());
    SCOPED_TRACE(name);
    // This holds for the moved-on row too: the handler checks content against the batch's own hash
    // and does not ask the journal before writing. The leading slash is cut because joining an
    // absolute path would replace the folder.
    EXPECT_TRUE(std::filesystem::exists(dir_ / "Sync" / name.substr(1)));
    file_journal_entry after;
    ASSERT_TRUE(tree_.get_entry(r.before.path, &after));
    if (r.taken) {
      EXPECT_EQ(after.local.state, 1);
      EXPECT_EQ(after.local.fj_hash, id_of_content);
      EXPECT_EQ(after.local.size, static_cast<int64_t>(content.size()));
      EXPECT_TRUE(after.local.pending_details.empty());
      EXPECT_EQ(after.updated.state, 0) << "nothing waits any more";
    } else {
      // The local side is untouched and the newer version still waits, so it can be fetched later.
      EXPECT_EQ(after.local.state, r.before.local.state);
      EXPECT_EQ(after.updated.state, 4);
      EXPECT_EQ(after.updated.fj_hash, newer_id);
    }
  }
  // Just the row with an uncommitted local change has something pending to drop; the removed and
  // the synced files do not.
  EXPECT_EQ(queue_links_.dropped,
            (std::vector<server_path>{sp(u"/changed.txt")}));
}

// A batch of 50 becomes its files' local versions in one journal write:
// once the reply is handled every record is in the journal's files, as a
// copy taken without closing the journal (a process killed there) shows,
// each with the times of the file as placed; the history hears of all 50.
TEST_F(DownloadHandler, ABatchsRecordsAreInTheJournalsFilesWhenItIsHandled) {
  auto* batch = new batch_tiny_dl_item;
  batch->state = batch_tiny_dl_item::STARTED;
  std::string reply;
  std::vector<server_path> paths;
  for (int i = 0; i < 50; ++i) {
    const std::string content = "file " + std::to_string(i);
    std::string id = "id";
    // Pads to 32 characters: "id", 29 zeros and one digit, or 28 zeros and two digits.
    id.append(i < 10 ? 29 : 28, '0').append(std::to_string(i));
    // The remainder by 5 spreads the files over d0 to d4, ten in each, so the write covers several
    // folders.
    const server_path path(u"/d" + platform::utf8_to_utf16(std::to_string(
                                       i % 5)) +
                           u"/f" + platform::utf8_to_utf16(std::to_string(i)));
    file_journal_entry e = record(path.str().c_str(), 0, 4);
    e.updated.size = static_cast<int64_t>(content.size());
    e.updated.fj_hash =
        compute_block_signature(content.data(), content.size(), nullptr);
    e.updated.url = 0;
    put(e);
    tiny_batch_file tf;
    tf.size = content.size();
    tf.content_hash = e.updated.fj_hash;
    tf.path = path;
    batch->files[id] = tf;
    reply += batch_record(id, content);
    paths.push_back(path);
  }
  // The folders are made beforehand, so the files find their parents on the disk.
  for (int d = 0; d < 5; ++d)
    std::filesystem::create_directories(dir_ / "Sync" /
                                        ("d" + std::to_string(d)));
  void* data = platform::block_alloc(static_cast<uint32_t>(reply.size()));
  std::memcpy(data, reply.data(), reply.size());

  handler_.on_batch_reply(batch, data, static_cast<uint32_t>(reply.size()));

  const std::filesystem::path copy = dir_ / "killed";
  // The copy is taken while the first journal is still open. A record held just in memory would be
  // missing from it, and the second journal opened on the copy would not find it.
  std::filesystem::copy(dir_ / "config", copy,
                        std::filesystem::copy_options::recursive);
  // Declared before the journal that points to it, so it is destroyed after it.
  journal_test::recording_links after_kill_links;
  comp_tree after_kill;
  after_kill.set_links(&after_kill_links);
  ASSERT_TRUE(after_kill.open(journal_test::wide(copy)));
  for (const server_path& path : paths) {
    const std::string name = platform::utf16_to_utf8(path.str());
    SCOPED_TRACE(name);
    file_journal_entry e;
    ASSERT_TRUE(after_kill.get_entry(path, &e));
    EXPECT_EQ(e.local.state, 1);
    EXPECT_EQ(e.updated.state, 0);
    int64_t mtime = 0, ctime = 0;
    // The times are read from the file now in the sync folder. Times taken from the staging file
    // before the rename could differ, and the record would then not match the file.
    ASSERT_TRUE(read_file_times(local(name.substr(1)), &mtime, &ctime));
    EXPECT_EQ(e.local.mtime, mtime);
    EXPECT_EQ(e.local.ctime, ctime);
  }
  after_kill.close();
  EXPECT_EQ(queue_links_.history.size(), 50u);
}

// The next batch is asked for as soon as a reply is whole and checked,
// before that reply's files are written (the cloud answers while they reach
// the disk); one batch is still all that is in flight.
TEST_F(DownloadHandler, TheNextBatchGoesOutWhileARepliedOneIsWritten) {
  // The reply is built from the batch's own list further down, so the content has to be found by
  // id, whatever files the queue chose.
  std::map<std::string, std::string> content_of;  // by storage id
  std::vector<server_path> paths;
  // Sixty files are more than one batch takes: the first gets 50 and leaves 10 for the second.
  for (int i = 0; i < 60; ++i) {
    const std::string content = "small file " + std::to_string(i);
    std::string id = "id";
    id.append(i < 10 ? 29 : 28, '0').append(std::to_string(i));
    const std::u16string path =
        u"/s" + platform::utf8_to_utf16(std::to_string(i));
    file_journal_entry e = record(path.c_str(), 0, 4);
    e.updated.size = static_cast<int64_t>(content.size());
    e.updated.fj_hash =
        compute_block_signature(content.data(), content.size(), nullptr);
    e.updated.url = 0;
    e.updated.django_id = id;
    put(e);
    content_of[id] = content;
    paths.push_back(sp(path.c_str()));
  }
  queue_.add_downloads(&paths);
  queue_.timer_dispatch();
  ASSERT_EQ(queue_links_.batches.size(), 1u);
  batch_tiny_dl_item* first = queue_links_.batches[0];
  ASSERT_EQ(first->files.size(), 50u);
  // One batch in flight already fills the limit, so the second must wait for the first reply.
  EXPECT_TRUE(queue_.at_download_limit());
  std::string reply;
  for (const auto& [id, file] : first->files)
    reply += batch_record(id, content_of[id]);
  void* data = platform::block_alloc(static_cast<uint32_t>(reply.size()));
  std::memcpy(data, reply.data(), reply.size());

  // Inside this call the handler tells the queue that the reply is in before it writes any file,
  // and the queue starts the second batch from there.
  handler_.on_batch_reply(first, data, static_cast<uint32_t>(reply.size()));

  ASSERT_EQ(queue_links_.batches.size(), 2u);
  // If the request went out after the writing, this would be 50.
  EXPECT_EQ(queue_links_.files_at_start[1], 0u)
      << "asked for before the first batch's files were placed";
  EXPECT_EQ(queue_links_.batches[1]->files.size(), 10u);
  EXPECT_EQ(queue_links_.batches[1]->state, batch_tiny_dl_item::STARTED);
  // The replied batch no longer counts, but the new one does, so the limit is reached again.
  EXPECT_TRUE(queue_.at_download_limit());
  size_t placed = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_ / "Sync"))
    placed += e.is_regular_file();
  // The second batch has had no reply, so just the first one's files are on the disk.
  EXPECT_EQ(placed, 50u);
}

// With no data the batch is marked failed and no record is read, but it still goes back to the
// queue, which queues its file as a single download.
TEST_F(DownloadHandler, AFailedBatchRequestComesBackFileByFile) {
  auto* batch = new batch_tiny_dl_item;
  batch->state = batch_tiny_dl_item::STARTED;
  file_journal_entry e = record(u"/a.txt", 0, 4);
  e.updated.size = 3;
  e.updated.fj_hash = std::string(20, 'a');
  e.updated.url = 0;
  put(e);
  tiny_batch_file tf;
  tf.size = 3;
  tf.path = sp(u"/a.txt");
  // The short id does no harm here, as there is no reply to match it against.
  batch->files["ida"] = tf;
  handler_.on_batch_reply(batch, nullptr, 0);
  EXPECT_TRUE(queue_.is_queued(make_path_hash(sp(u"/a.txt"))));
}

}  // namespace
}  // namespace engine
