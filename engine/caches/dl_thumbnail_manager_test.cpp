/*
 * Drives the thumbnail request queue with a fake in place of the journal and the network. A test
 * adds journal entries, asks for thumbnails, starts the queue and waits until the fake has
 * recorded enough sends; it then plays the server's part itself by calling on_thumbnail_downloaded
 * or on_thumbnail_failed, and checks what was delivered. Sends are awaited because they may come
 * from another thread, which is also why the fake's records sit behind a lock. Small images (kind
 * 0) show up as files on disk, large ones (kind 1) as deliveries.
 */
#include "engine/caches/dl_thumbnail_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/database/file_journal_entry.h"
#include "platform/fs/test_folder_test_util.h"
#include "tests/kit/eventually.h"

namespace engine {

namespace {

namespace fs = std::filesystem;

// Twenty equal bytes, so one character tells a key apart and its hex form is easy to write down:
// '\x0a' gives "0a" twenty times.
std::string hash_of(char c) {
  return std::string(20, c);
}

class fake_links : public thumbnail_queue_links {
 public:
  bool get_entry(const server_path& path, file_journal_entry* entry) override {
    std::lock_guard<std::mutex> hold(lock);
    auto it = entries.find(path.str());
    if (it == entries.end())
      return false;
    *entry = it->second;
    return true;
  }
  void send(const std::string& hash,
            int32_t kind,
            const std::string& file_id) override {
    std::lock_guard<std::mutex> hold(lock);
    // Records the first hash byte, the kind and the file id, so a request for hash_of('b') of kind
    // 1 reads "b1:F". Tests therefore need hashes that differ in their first byte.
    sent.push_back(hash.substr(0, 1) + std::to_string(kind) + ":" + file_id);
  }
  void deliver(const server_path& path,
               const std::string&,
               int32_t kind,
               const uint8_t* data,
               uint32_t length) override {
    std::lock_guard<std::mutex> hold(lock);
    delivered.push_back(platform_path(path) + "#" + std::to_string(kind) +
                        "=" +
                        (data ? std::string(reinterpret_cast<const char*>(data),
                                            length)
                              : std::string("<none>")));
  }
  local_path sync_root() override { return root; }

  // Narrows each UTF-16 unit to one char, which holds for the ASCII paths used here.
  static std::string platform_path(const server_path& p) {
    return std::string(p.str().begin(), p.str().end());
  }
  void add(const std::u16string& path,
           const std::string& local_hash,
           const std::string& updated_hash = "",
           const std::string& file_id = "F") {
    file_journal_entry e;
    e.path = server_path(path);
    e.local.fj_hash = local_hash;
    e.updated.fj_hash = updated_hash;
    e.local.django_id = file_id;
    std::lock_guard<std::mutex> hold(lock);
    entries[path] = e;
  }
  size_t sent_count() {
    std::lock_guard<std::mutex> hold(lock);
    return sent.size();
  }
  // Returns a copy made under the lock, so a test can compare it while the queue goes on
  // appending.
  std::vector<std::string> sent_list() {
    std::lock_guard<std::mutex> hold(lock);
    return sent;
  }
  std::vector<std::string> delivered_list() {
    std::lock_guard<std::mutex> hold(lock);
    return delivered;
  }

  std::mutex lock;
  std::map<std::u16string, file_journal_entry> entries;
  std::vector<std::string> sent;
  std::vector<std::string> delivered;
  local_path root;
};

using strings = std::vector<std::string>;

class ThumbnailQueueTest : public ::testing::Test {
 protected:
  ThumbnailQueueTest() {
    links.root = local_path(dir.u16string());
    queue.set_links(&links);
  }
  ~ThumbnailQueueTest() override { queue.stop(); }

  bool ask(const std::u16string& path, int32_t kind) {
    return queue.get_thumbnail(server_path(path), kind);
  }
  bool sent(size_t n) {
    return test_kit::eventually([&] { return links.sent_count() >= n; });
  }

  // Members are destroyed in reverse order, so the queue goes before the fake that it points to.
  fs::path dir = fresh_test_folder();
  fake_links links;
  dl_thumbnail_manager queue;
};

TEST_F(ThumbnailQueueTest, OneRequestPerKeyAndTheLatestAskerFirst) {
  links.add(u"/a.jpg", hash_of('a'));
  links.add(u"/b.jpg", hash_of('b'));
  links.add(u"/b-copy.jpg", hash_of('b'));
  links.add(u"/c.jpg", "", hash_of('c'));  // no local hash: the updated one
  links.add(u"/none.jpg", "");
  EXPECT_FALSE(ask(u"/missing.jpg", 1)) << "no journal entry";
  EXPECT_FALSE(ask(u"/none.jpg", 1)) << "no content id";
  EXPECT_TRUE(ask(u"/a.jpg", 1));
  EXPECT_TRUE(ask(u"/b.jpg", 1));
  EXPECT_TRUE(ask(u"/c.jpg", 1));
  EXPECT_TRUE(ask(u"/b-copy.jpg", 1)) << "same content: same request";
  EXPECT_TRUE(ask(u"/a.jpg", 0)) << "another kind: another key";
  // The second ask for b's content moves b1 from the middle to the front of a1, b1, c1; the new
  // key a0 joins at the end.
  EXPECT_EQ(queue.waiting_keys(),
            (strings{hash_of('b') + "1", hash_of('a') + "1", hash_of('c') + "1",
                     hash_of('a') + "0"}));
  queue.start();
  ASSERT_TRUE(sent(4));
  EXPECT_EQ(links.sent_list(), (strings{"b1:F", "a1:F", "c1:F", "a0:F"}));
  EXPECT_TRUE(ask(u"/a.jpg", 1)) << "running: left alone";
  queue.on_thumbnail_downloaded(hash_of('b'), 1, "IMG");
  EXPECT_EQ(links.delivered_list(), strings{"/b.jpg#1=IMG"})
      << "reported once, for the first asker's path";
  EXPECT_EQ(links.sent_count(), 4u);
  EXPECT_FALSE(queue.is_known(hash_of('b') + "1"));
}

TEST_F(ThumbnailQueueTest, TheTwentyFirstWaitsForAFreeSlot) {
  // Keys 'A' to 'U': twenty fill the slots and 'U', the last asked, stays waiting.
  for (char c = 'A'; c < 'A' + 21; ++c) {
    const std::u16string path{u'/', static_cast<char16_t>(c)};
    links.add(path, hash_of(c));
    ASSERT_TRUE(ask(path, 1));
  }
  queue.start();
  ASSERT_TRUE(sent(20));
  EXPECT_EQ(queue.running_count(), 20);
  EXPECT_EQ(queue.waiting_keys(), strings{hash_of('A' + 20) + "1"});
  queue.on_thumbnail_failed(hash_of('A'), 1);  // a failure frees a slot too
  ASSERT_TRUE(sent(21));
  EXPECT_EQ(links.sent_list()[20], std::string(1, 'A' + 20) + "1:F");
}

TEST_F(ThumbnailQueueTest, ThreeFailuresDropARequestAndAskingAgainStartsAfresh) {
  links.add(u"/big.jpg", hash_of('g'));
  links.add(u"/small.jpg", hash_of('s'));
  queue.start();
  ASSERT_TRUE(ask(u"/big.jpg", 1));
  ASSERT_TRUE(ask(u"/small.jpg", 0));
  for (size_t round = 1; round <= 3; ++round) {
    // Two requests go out per round, so the running total is 2, 4, 6; after the third failure both
    // requests are dropped.
    ASSERT_TRUE(sent(2 * round));
    EXPECT_TRUE(links.delivered_list().empty());
    queue.on_thumbnail_failed(hash_of('g'), 1);
    queue.on_thumbnail_failed(hash_of('s'), 0);
  }
  EXPECT_EQ(links.delivered_list(), strings{"/big.jpg#1=<none>"})
      << "a large one is answered empty once; a small one silently";
  EXPECT_FALSE(queue.is_known(hash_of('g') + "1"));
  EXPECT_EQ(queue.running_count(), 0);
  ASSERT_TRUE(ask(u"/big.jpg", 1));
  // The seventh send is the fresh ask, after six from the three rounds.
  ASSERT_TRUE(sent(7));
  queue.on_thumbnail_failed(hash_of('g'), 1);
  ASSERT_TRUE(sent(8)) << "retried: its count started again";
  EXPECT_EQ(links.delivered_list().size(), 1u);
}

TEST_F(ThumbnailQueueTest, SmallImagesAreFilesNeverRewritten) {
  links.add(u"/p.jpg", hash_of('\x0a'));
  links.add(u"/q.jpg", hash_of('\x0b'));
  queue.start();
  ASSERT_TRUE(ask(u"/p.jpg", 0));
  ASSERT_TRUE(sent(1));
  queue.on_thumbnail_downloaded(hash_of('\x0a'), 0, "first");
  const fs::path file = dir / ".zembra.cache/.thumbnail" /
                        "0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a.jpg";
  // The file must be in place when the call above returns, since it is read at once without
  // waiting.
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "first");
  ASSERT_TRUE(ask(u"/p.jpg", 0)) << "asked again after it arrived";
  ASSERT_TRUE(sent(2));
  queue.on_thumbnail_downloaded(hash_of('\x0a'), 0, "second");
  std::ifstream again(file, std::ios::binary);
  // The file on disk keeps its first content even though the second request was sent and answered.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), "first");
  EXPECT_TRUE(links.delivered_list().empty()) << "no event for small ones";
  // A result for a key no request holds only frees its slot.
  queue.on_thumbnail_downloaded(hash_of('\x0b'), 0, "stray");
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()),
                          fs::directory_iterator()),
            1)
      << "no stray file, no temporary left";
}

TEST_F(ThumbnailQueueTest, AfterStopRequestsAreRefusedAndHeldOnesAnswered) {
  queue.stop();  // never started: nothing happens
  links.add(u"/x.jpg", hash_of('x'));
  links.add(u"/y.jpg", hash_of('y'));
  links.add(u"/z.jpg", hash_of('z'));
  ASSERT_TRUE(ask(u"/x.jpg", 1)) << "waits for the start";
  ASSERT_TRUE(ask(u"/y.jpg", 0));
  queue.start();
  ASSERT_TRUE(sent(2));
  queue.stop();
  // Both requests were running, yet y is missing here: a dropped small request gets no delivery.
  EXPECT_EQ(links.delivered_list(), strings{"/x.jpg#1=<none>"})
      << "the running large request is answered";
  EXPECT_FALSE(ask(u"/z.jpg", 1));
  queue.on_thumbnail_downloaded(hash_of('x'), 1, "late");
  EXPECT_EQ(links.delivered_list().size(), 1u) << "a late result is dropped";
  queue.start();
  EXPECT_TRUE(ask(u"/z.jpg", 1)) << "usable again after a new start";
  // The fake counts sends over the whole test: x and y before the stop, z after it.
  ASSERT_TRUE(sent(3));
}

}  // namespace

}  // namespace engine
