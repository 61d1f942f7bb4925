/*
 * Drives a real download_task_manager over a journal and a temporary folder, and checks where
 * finished downloads land and what becomes of a file already there. The usual path is newer(),
 * which stores a record with a pending cloud version, then downloaded(), which queues the path and
 * puts its item in the state a transfer would leave, then place_downloaded() or timer_move_file().
 * Results are read back from the disk, the journal and placing_links, which keeps the queue's
 * calls to the engine in lists. An item that item() no longer finds has left the queue. Two tests
 * work below the queue, on flush_side_by_side and write_new_files_durably.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/crypto/block_signature.h"
#include "engine/content_manager/journal_paths.h"
#include "engine/content_manager/journal_test_util.h"
#include "engine/database/path_key.h"
#include "engine/download/download_files.h"
#include "engine/download/download_queue_links.h"
#include "engine/download/download_task_manager.h"
#include "engine/test/neutral_download_queue_links.h"
#include "platform/base/clock.h"
#include "platform/text/utf.h"
#include "tests/kit/eventually.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using journal_test::sp;

// The records and the expectations both take their content ids from here, so a file written with
// the same data matches its record, and any other data stands for an edit.
std::string download_place_content_id(const std::string& data) {
  return compute_block_signature(data.data(), data.size(), nullptr);
}

fs::path download_place_native(const local_path& p) {
  return fs::path(platform::utf16_to_utf8(p.str()));
}

// Makes the parent folders and replaces what the file held. The stream is a temporary, so the file
// is flushed and closed before the function returns and the queue can read it at once.
void write_place_file(const local_path& p, const std::string& data) {
  fs::create_directories(download_place_native(p).parent_path());
  std::ofstream(download_place_native(p), std::ios::binary) << data;
}

// A file that cannot be opened reads as an empty string. A check for empty content therefore does
// not show that the file exists; the tests with empty versions also count names.
std::string download_place_read(const local_path& p) {
  std::ifstream in(download_place_native(p), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The files of a folder whose names begin with `stem`.
std::vector<std::string> named_like(const local_path& folder,
                                    const std::string& stem) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(download_place_native(folder))) {
    const std::string name = e.path().filename().string();
    if (name.rfind(stem, 0) == 0)
      out.push_back(name);
  }
  // A directory iterator gives no fixed order. Sorted, a name renamed aside comes first, since '('
  // (0x28) is below '.' (0x2E): "t0(PC1L...).txt" stands before "t0.txt". The tests rely on this
  // when they take element 0 as the moved file.
  std::sort(out.begin(), out.end());
  return out;
}

// Records what placing tells the engine around it; the deleted-files cache
// is a folder of the test's when `cache_takes` is set.
class placing_links : public engine_test::neutral_download_queue_links {
 public:
  std::u16string load_string(uint32_t id) override {
    // The conflict name is put together from the computer name, this text and the time, which
    // gives "PC1L2021-03-04-05-06-07". Other ids load as empty text.
    return id == 10092 ? u"L" : u"";
  }
  std::u16string computer_name() override { return u"PC1"; }
  void record_history(const server_path& p,
                      uint32_t op,
                      bool external,
                      const local_path&) override {
    history.push_back({p, external});
    // Checked inside the double, so every test that uses these links fails when the queue records
    // another operation.
    EXPECT_EQ(op, 4u);
  }
  void notify_downloads_finished(const server_path&,
                                 uint32_t count,
                                 uint32_t mode,
                                 const local_path& folder) override {
    // Pushed together with finished_folders, so the same index in both lists is the same notice.
    finished.push_back({count, mode});
    finished_folders.push_back(folder);
  }
  void notify_file_transfer_completed(
      const std::vector<dl_completion_record>& r) override {
    for (const auto& c : r)
      completed.push_back(local_path(c.local_path));
  }
  bool move_to_cache(const local_path& file,
                     const std::string& content) override {
    // Noted before the refusal below, so a test can tell that the cache was asked first even when
    // the file ended up deleted.
    cache_asked.push_back(content);
    if (!cache_takes)
      return false;
    // The name in the cache is the hex form of the first 16 bytes of the content id. Tests build
    // the same name to look for the file, and two files with equal content would collide there.
    const local_path to(
        cache.str() + u"/" +
        platform::utf8_to_utf16(path_hash_hex(content.substr(0, 16))));
    return move_no_replace(file, to);
  }
  void drop_pending_path(const server_path& p) override {
    dropped.push_back(p);
  }
  void renamed_aside(const local_path& from, const local_path& to) override {
    aside.push_back({from, to});
  }
  void open_downloaded_file(const server_path&,
                            const local_path& where,
                            uint8_t open_with,
                            bool) override {
    opened.push_back({where, open_with});
  }
  void update_icon_state(const server_path& p, uint32_t) override {
    icons.push_back(p);
  }

  local_path cache;
  // Off by default: a test that expects a file in the cache must turn it on.
  bool cache_takes = false;
  std::vector<std::pair<server_path, bool>> history;
  std::vector<std::pair<uint32_t, uint32_t>> finished;
  std::vector<local_path> finished_folders;
  std::vector<local_path> completed;
  std::vector<std::string> cache_asked;
  std::vector<server_path> dropped;
  std::vector<std::pair<local_path, local_path>> aside;
  std::vector<std::pair<local_path, uint8_t>> opened;
  std::vector<server_path> icons;
};

class Placement : public journal_test::JournalFixture {
 protected:
  // The base fixture comes first, as dir_ and tree_ are used here. The sync root is set last
  // because that call prepares the cache folders and moves the queue from STARTING to RUNNING, by
  // which time its links and journal should be in place.
  void SetUp() override {
    JournalFixture::SetUp();
    links_.cache = local_path(journal_test::wide(dir_ / "deleted"));
    fs::create_directories(dir_ / "deleted");
    queue_.set_links(&links_);
    queue_.set_journal(&tree_);
    queue_.set_sync_root(local(""));
  }

  // A file whose cloud version holds `data`, with `local_state` and
  // `local_hash` for what the journal knows of the local file.
  void newer(const char16_t* path,
             const std::string& data,
             uint8_t local_state = 0,
             const std::string& local_hash = "") {
    // The local hash is empty unless given, which stands for a local file not yet hashed. A test
    // that puts a file at the target and expects it to be handled must therefore pass a hash, or
    // the placement stops at LOCAL_UNKNOWN.
    file_journal_entry e = record(path, local_state, 4);
    e.local.fj_hash = local_hash;
    e.updated.size = static_cast<int64_t>(data.size());
    e.updated.fj_hash = download_place_content_id(data);
    e.updated.url = 0;
    // A value that the placed record must show again in its local half, which tells that the
    // namespace came from the cloud version.
    e.updated.ns = 7;
    // Less the 11644473600 seconds between 1601 and 1970, this is Unix time 1655526400, 2022-06-18
    // 04:26:40 UTC. It is a whole number of seconds, so setting it on a file and reading it back
    // loses nothing to rounding.
    e.updated.mtime = 13300000000000000;  // 2022, in the journal's unit
    put(e);
  }

  dl_file_item* item(const char16_t* path) {
    return queue_.find_item(make_path_hash(sp(path)));
  }

  // Queues `path` and hands it data as a finished transfer would.
  dl_file_item* downloaded(const char16_t* path,
                           const std::string& data,
                           const std::vector<dl_destination>* d = nullptr) {
    std::vector<server_path> paths{sp(path)};
    queue_.add_downloads(&paths, d, true);
    dl_file_item* it = item(path);
    // EXPECT with an early return, because the ASSERT macros return without a value and cannot be
    // used in a function that returns a pointer.
    EXPECT_NE(it, nullptr);
    if (!it)
      return nullptr;
    // The counter gives each call its own data file (data-0, data-1 and so on), so a file left
    // over from one item is never taken for the next one's.
    const local_path data_file(
        journal_test::wide(dir_ / ("data-" + std::to_string(data_files_++))));
    write_place_file(data_file, data);
    it->data_file = data_file;
    // Set by hand in place of a transfer. place_downloaded() and timer_move_file() pick up the
    // item from this state, and they need data_file to be set by then.
    it->state = dl_file_item::DOWNLOADED;
    it->local_source = 0;
    return it;
  }

  local_path target(const char16_t* path) {
    local_path out;
    EXPECT_TRUE(server_to_local_path(sp(path), &out));
    return out;
  }

  // Names renamed aside carry the local time: 2021-03-04 05:06:07 UTC.
  struct clock_in_place {
    clock_in_place() {
      clock.set_wall_time_us(1614834367LL * 1000000);
      platform::set_current_clock_for_testing(&clock);
    }
    // The global clock points into this object, so it must be put back before the object goes.
    ~clock_in_place() { platform::set_current_clock_for_testing(nullptr); }
    platform::manual_clock clock;
  } clock_;
  placing_links links_;
  // Members are destroyed in reverse order, so the queue goes before links_, whose address it was
  // given, and before clock_, so it runs under the manual clock for its whole life. Keep it below
  // both.
  download_task_manager queue_;
  int data_files_ = 0;
};

TEST_F(Placement, SyncRootPreparesTheCacheFolders) {
  // Written after SetUp has already prepared the folders, so only the second queue's set_sync_root
  // can clear it away.
  write_place_file(local(".zembra.cache/.copy/stale"), "old staging");
  // The fixture's queue_ left STARTING in SetUp; a fresh one is needed to see that step.
  download_task_manager queue;
  queue.set_links(&links_);
  queue.set_journal(&tree_);
  const std::u16string root = local("").str();
  // Without a trailing separator the folders are the same.
  queue.set_sync_root(local_path(root.substr(0, root.size() - 1)));
  EXPECT_EQ(queue.state(), download_task_manager::RUNNING);
  EXPECT_EQ(queue.copy_folder(), local(".zembra.cache/.copy/"));
  EXPECT_TRUE(
      fs::is_directory(download_place_native(local(".zembra.cache/.copy"))));
  EXPECT_TRUE(
      fs::is_empty(download_place_native(local(".zembra.cache/.copy"))));
  EXPECT_TRUE(
      fs::is_directory(download_place_native(local(".zembra.cache/.delete"))));
  EXPECT_EQ(queue.checker().deleted_cache(), local(".zembra.cache/.delete/"));
  EXPECT_EQ(queue.checker().block_cache(), local(".zembra.cache/l"));
  // Prepared in every state; only STARTING moves on.
  queue.suspend();
  // A second leftover shows that the staging folder is emptied on every call, also while the queue
  // is suspended, and that the call does not wake the queue.
  write_place_file(local(".zembra.cache/.copy/again"), "x");
  queue.set_sync_root(local(""));
  EXPECT_EQ(queue.state(), download_task_manager::SUSPENDED);
  EXPECT_TRUE(
      fs::is_empty(download_place_native(local(".zembra.cache/.copy"))));
}

TEST_F(Placement, TransferredFileIsPlacedAndRecorded) {
  const std::string data = "new content of the file";
  newer(u"/docs/a.txt", data);
  dl_file_item* it = downloaded(u"/docs/a.txt", data);
  it->lan_received = 5;
  // The data file is the engine's own; the placed file is the user's.
  ::chmod(download_place_native(it->data_file).c_str(), 0600);
  // With this mask a new file gets 0666 & ~027 = 0640, which differs from the data file's 0600, so
  // the check below shows that the mode is not carried over. The mask belongs to the whole process
  // and is put back before any assertion can leave the test.
  const mode_t old_umask = ::umask(027);
  queue_.timer_move_file();
  ::umask(old_umask);
  EXPECT_EQ(item(u"/docs/a.txt"), nullptr);
  EXPECT_EQ(download_place_read(target(u"/docs/a.txt")), data);
  struct stat st {};
  ASSERT_EQ(::stat(download_place_native(target(u"/docs/a.txt")).c_str(), &st),
            0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "0666 less the umask";
  file_journal_entry e;
  ASSERT_TRUE(tree_.get_entry(sp(u"/docs/a.txt"), &e));
  EXPECT_EQ(e.local.state, 1);
  EXPECT_EQ(e.local.fj_hash, download_place_content_id(data));
  EXPECT_EQ(e.local.size, static_cast<int64_t>(data.size()));
  EXPECT_EQ(e.local.ns, 7);
  // The updated half was reset, while its hash, size and namespace now stand in the local half.
  EXPECT_EQ(e.updated.state, 0) << "nothing pending any more";
  int64_t mtime = 0, ctime = 0;
  ASSERT_TRUE(read_file_times(target(u"/docs/a.txt"), &mtime, &ctime));
  EXPECT_EQ(mtime, 13300000000000000);
  EXPECT_EQ(links_.completed, std::vector<local_path>{target(u"/docs/a.txt")});
  EXPECT_EQ(links_.history.size(), 1u);
  ASSERT_EQ(links_.finished.size(), 1u);
  EXPECT_EQ(links_.finished[0], std::make_pair(1u, 0u));
}

// Both ways a cloud version takes a path: a downloaded file moved into place,
// and an empty version made in place with no transfer.
TEST_F(Placement, WhatIsAtTheTargetIsNeverLost) {
  const std::string old = "what was there";
  const std::string old_hash = download_place_content_id(old);
  for (const bool made_in_place : {false, true}) {
    SCOPED_TRACE(made_in_place ? "an empty version made in place"
                               : "a downloaded version");
    const std::string data = made_in_place ? "" : "cloud version";
    const std::string new_hash = download_place_content_id(data);
    // One rule decides old_goes. Only a record in state 1 whose hash equals the content really on
    // disk lets the old file leave: into the cache, or deleted if the cache refuses. Every other
    // row, including state 1 with a different hash, must keep it under a conflict name.
    struct {
      const char* name;
      uint8_t local_state;
      std::string local_hash;
      bool cache_takes;
      const char* old_goes;  // "aside", "cache", "deleted"
    } cases[] = {
        {"local edit, state 0", 0, old_hash, true, "aside"},
        {"pending change, state 2", 2, old_hash, true, "aside"},
        {"failed upload, state 3", 3, old_hash, true, "aside"},
        {"synced old version", 1, old_hash, true, "cache"},
        {"synced, the cache refuses", 1, old_hash, false, "deleted"},
        // What the journal knows is not what is there: never deleted.
        {"synced, edited keeping size and time", 1,
         download_place_content_id("other"), true, "aside"},
        // A deletion recorded as the engine records it (no content id, no
        // folder byte): even the old content put back is the user's again.
        {"deleted locally, the same content put back", 6, old_hash, true,
         "aside"},
        {"deleted locally, other content put back", 6,
         download_place_content_id("other"), true, "aside"},
        {"hashed as the cloud's version, edited since", 2, new_hash, true,
         "aside"},
    };
    // Each case has its own path: /t0.txt to /t8.txt in the first round, /e0.txt and on in the
    // second. The stem taken below is two characters long, so the number must stay a single digit;
    // an eleventh row would break it.
    int n = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const std::u16string path = (made_in_place ? u"/e" : u"/t") +
                                  platform::utf8_to_utf16(std::to_string(n++)) +
                                  u".txt";
      // A record naming the cloud's own content is current before any
      // placement; the scan sees the edit as a change of its own.
      if (made_in_place && c.local_hash == new_hash)
        continue;
      if (c.local_state == 6) {
        // Starts as a synced record and is then marked removed, so that the record has the form
        // the engine gives a deletion instead of a bare state 6 with a hash still in it.
        newer(path.c_str(), data, 1, c.local_hash);
        file_journal_entry e;
        ASSERT_TRUE(tree_.get_entry(sp(path.c_str()), &e));
        e.local.mark_local_removed("removed");
        put(e);
      } else {
        newer(path.c_str(), data, c.local_state, c.local_hash);
      }
      write_place_file(target(path.c_str()), old);
      links_.cache_takes = c.cache_takes;
      links_.dropped.clear();
      links_.aside.clear();
      if (made_in_place) {
        std::vector<server_path> paths{sp(path.c_str())};
        queue_.add_downloads(&paths, nullptr, true);
        // An empty version needs no data file: the local check itself puts it in place, so
        // place_downloaded() is not called in this round.
        queue_.timer_check_local();
      } else {
        downloaded(path.c_str(), data);
        queue_.place_downloaded();
      }
      EXPECT_EQ(download_place_read(target(path.c_str())), data);
      const std::string stem = platform::utf16_to_utf8(path.substr(1, 2));
      const std::vector<std::string> beside = named_like(local(""), stem);
      if (std::string(c.old_goes) == "aside") {
        // Two names: the new version under the path's own name and the old file beside it. For
        // /t0.txt the old one is "t0(PC1L2021-03-04-05-06-07).txt", with the addition before the
        // extension.
        ASSERT_EQ(beside.size(), 2u);
        EXPECT_EQ(beside[0], stem + "(PC1L2021-03-04-05-06-07).txt");
        EXPECT_EQ(download_place_read(local(beside[0])), old);
        EXPECT_EQ(links_.dropped, std::vector<server_path>{sp(path.c_str())});
        // The engine hears of the moved version, which it must upload.
        ASSERT_EQ(links_.aside.size(), 1u);
        EXPECT_EQ(links_.aside[0].first, target(path.c_str()));
        EXPECT_EQ(links_.aside[0].second, local(beside[0]));
      } else {
        EXPECT_TRUE(links_.aside.empty());
        EXPECT_EQ(beside.size(), 1u);
        ASSERT_FALSE(links_.cache_asked.empty());
        // cache_asked is not cleared between cases, so the last element is the one that belongs to
        // this case. It must be the hash of the old content, not of the new version.
        EXPECT_EQ(links_.cache_asked.back(), old_hash);
        const bool cached = fs::exists(dir_ / "deleted" /
                                       path_hash_hex(old_hash.substr(0, 16)));
        EXPECT_EQ(cached, std::string(c.old_goes) == "cache");
        // All cases share one old content and so one name in the cache. move_no_replace would
        // refuse the next file if this one stayed.
        if (cached)
          fs::remove(dir_ / "deleted" / path_hash_hex(old_hash.substr(0, 16)));
      }
    }
  }
}

// Nothing at the target: the cloud's version is placed; a local change of
// the path that waited for its upload is gone with its file, so its upload
// is dropped (else it waits for ever); a settled path has none to drop.
TEST_F(Placement, AnUploadOfAFileThatWentIsDroppedWhenThePathIsPlaced) {
  const std::string data = "cloud version";
  struct {
    const char* name;
    uint8_t local_state;
    bool dropped;
  } cases[] = {
      {"pending change", 2, true},
      {"failed change", 3, true},
      {"synced", 1, false},
      {"nothing local", 0, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string path =
        u"/gone" + platform::utf8_to_utf16(std::to_string(n++)) + u".txt";
    // The journal knows a local hash but no file is written at the target, which is how a file
    // deleted behind the engine's back looks.
    newer(path.c_str(), data, c.local_state, download_place_content_id("went"));
    links_.dropped.clear();
    downloaded(path.c_str(), data);
    queue_.place_downloaded();
    EXPECT_EQ(download_place_read(target(path.c_str())), data);
    EXPECT_EQ(links_.dropped,
              c.dropped ? std::vector<server_path>{sp(path.c_str())}
                        : std::vector<server_path>{});
    EXPECT_TRUE(links_.aside.empty());
  }
}

// A folder of the sync folder that is a link to one outside it: whatever the
// journal knows of the file there, nothing outside is renamed, replaced or
// deleted, and the item is held as blocked.
TEST_F(Placement, NothingIsPlacedThroughALinkedFolder) {
  const std::string data = "cloud version";
  const std::string old = "outside file";
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside / "deeper");
  fs::create_directories(download_place_native(local("")));
  fs::create_directory_symlink(outside, download_place_native(local("a")));
  struct {
    const char16_t* path;
    uint8_t local_state;
    bool cache_takes;
  } cases[] = {
      {u"/a/edit.txt", 0, true},        // would be renamed aside
      {u"/a/synced.txt", 1, true},      // would go into the cache
      {u"/a/refused.txt", 1, false},    // would be deleted
      {u"/a/deeper/new.txt", 0, true},  // a folder below the link
      {u"/a/made/new.txt", 0, true},    // a folder to be made below it
  };
  for (const auto& c : cases) {
    // Drops the leading "/a/" (3 characters), so "/a/deeper/new.txt" becomes "deeper/new.txt", the
    // same file seen from the outside folder.
    const std::string relative =
        platform::utf16_to_utf8(std::u16string(c.path).substr(3));
    SCOPED_TRACE(relative);
    // Nothing is written for the "made" row: its folder must not exist, so that the check below
    // can tell whether the queue created it through the link.
    if (relative.rfind("made", 0) != 0)
      write_place_file(local_path(journal_test::wide(outside / relative)), old);
    // The hash matches the outside file in every row, so the state 1 rows would qualify for the
    // cache or for deletion; only the link stands in the way.
    newer(c.path, data, c.local_state, download_place_content_id(old));
    links_.cache_takes = c.cache_takes;
    downloaded(c.path, data);
    queue_.place_downloaded();
    if (relative.rfind("made", 0) != 0) {
      EXPECT_EQ(download_place_read(
                    local_path(journal_test::wide(outside / relative))),
                old);
    }
    EXPECT_FALSE(fs::exists(outside / "made"));
    ASSERT_NE(item(c.path), nullptr) << "held, not done";
    EXPECT_TRUE(item(c.path)->flags & dl_file_item::FLAG_BLOCKED);
  }
  EXPECT_TRUE(links_.aside.empty());
  // A directory iterator equal to a default-made one is at its end, so the folder is empty.
  EXPECT_EQ(fs::directory_iterator(dir_ / "deleted"), fs::directory_iterator())
      << "nothing from outside went into the cache";
  size_t outside_files = 0;
  for (const auto& e : fs::recursive_directory_iterator(outside))
    outside_files += e.is_regular_file();
  // The four files written above: edit.txt, synced.txt, refused.txt and deeper/new.txt. An extra
  // renamed copy would raise the count and a deletion would lower it.
  EXPECT_EQ(outside_files, 4u);
}

// Flushes side by side: each file flushed and closed, whatever its place in
// the list and however many there are; a descriptor that cannot be flushed
// (a pipe, one already closed) is said as failed and touches no other.
TEST(FlushSideBySide, EachFileIsFlushedAndClosedAndAFailureTouchesNoOther) {
  const fs::path dir = fresh_test_folder();
  // O_EXCL makes a repeated number fail, so each caller uses its own: 0 to 4 here and from 10 up
  // for the long list.
  auto open_file = [&](int n) {
    const fs::path p = dir / ("f" + std::to_string(n));
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, "x", 1), 1);
    return fd;
  };
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ::close(pipe_fds[1]);
  // A closed descriptor well above the ones the files below take (open
  // gives the lowest free number), so that none of them reuses it.
  const int first = open_file(0);
  // Gives the lowest free descriptor from 1000 up. Where the process limit is too low for that,
  // the call answers -1 and the assertion ends the test instead of letting it go on with a wrong
  // number.
  const int closed = ::fcntl(first, F_DUPFD, 1000);
  ASSERT_GE(closed, 1000);
  ::close(closed);
  ::close(first);
  struct row {
    const char* what;
    std::vector<int> fds;
    std::vector<bool> flushed;
  };
  std::vector<row> rows = {
      {"none", {}, {}},
      {"one", {open_file(1)}, {true}},
      {"a pipe and a closed descriptor among files",
       {open_file(2), pipe_fds[0], open_file(3), closed, open_file(4)},
       {true, false, true, false, true}},
  };
  row many{"more files than flushing threads", {}, {}};
  // Three files for each thread and one more, so the work is neither a single round nor an even
  // share, and a file at the end of the list would show if it were skipped.
  for (int n = 0; n < 3 * static_cast<int>(kFlushThreads) + 1; ++n) {
    many.fds.push_back(open_file(10 + n));
    many.flushed.push_back(true);
  }
  rows.push_back(many);
  for (const row& r : rows) {
    // The answers stand in the order of the descriptors, whichever thread handled them. In the
    // mixed row only places 1 and 3, the pipe and the closed descriptor, are false.
    EXPECT_EQ(flush_side_by_side(r.fds), r.flushed) << r.what;
    for (int fd : r.fds)
      EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << r.what << ": still open";
  }
}

// Several new files written together (a batch of small files): each is
// placed whole, read back as written, with its times; what stands in the way
// of one (a file at its target, a missing or linked folder, a staging name
// another file took) fails that one alone, leaves what was there, and no
// staging file stays behind.
TEST_F(Placement, NewFilesWrittenTogetherEachArriveWholeOrNotAtAll) {
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside);
  fs::create_directories(download_place_native(local("here")));
  fs::create_directory_symlink(outside, download_place_native(local("linked")));
  write_place_file(local("here/taken.txt"), "the user's");
  const local_path staging_folder = local(".zembra.cache/.copy");
  fs::create_directories(download_place_native(staging_folder));
  auto staging = [&](const char* name) {
    return local_path(staging_folder.str() + u"/" +
                      platform::utf8_to_utf16(name));
  };
  const local_path elsewhere(journal_test::wide(dir_ / "elsewhere.txt"));
  struct row {
    local_path path;
    const char* staging;
    std::string data;
    bool written;
  };
  // Writable and blocked targets are mixed in one batch, so a failure in the middle is followed by
  // rows that must succeed. The sixth row reuses the staging name "s1" of the first and must fail
  // without harming that file.
  const std::vector<row> rows{
      {local("here/a.txt"), "s1", "first file", true},
      {local("b.txt"), "s2", std::string(16383, 'b'), true},
      {local("here/taken.txt"), "s3", "cloud's", false},   // never over it
      {local("missing/c.txt"), "s4", "no folder", false},  // not made here
      {local("linked/d.txt"), "s5", "through a link", false},
      {local("here/e.txt"), "s1", "same staging name", false},
      {elsewhere, "s6", "a caller's target", true},
      {local("here/empty.txt"), "s7", "", true},
  };
  std::vector<new_file_write> writes;
  for (const row& r : rows) {
    new_file_write w;
    w.path = r.path;
    w.staging = staging(r.staging);
    // Only a pointer into the row's string is kept, so rows must outlive the call and must not
    // change while writes is in use.
    w.data = reinterpret_cast<const uint8_t*>(r.data.data());
    w.length = r.data.size();
    writes.push_back(std::move(w));
  }
  write_new_files_durably(&writes);
  for (size_t i = 0; i < rows.size(); ++i) {
    const row& r = rows[i];
    SCOPED_TRACE(platform::utf16_to_utf8(r.path.str()));
    EXPECT_EQ(writes[i].written, r.written);
    if (r.written) {
      EXPECT_EQ(download_place_read(r.path), r.data);
      int64_t mtime = 0, ctime = 0;
      ASSERT_TRUE(read_file_times(r.path, &mtime, &ctime));
      EXPECT_EQ(writes[i].mtime, mtime);
      EXPECT_EQ(writes[i].ctime, ctime);
    } else {
      // A write that failed keeps its time at -1, so a caller cannot take it for the time of a
      // placed file.
      EXPECT_EQ(writes[i].mtime, -1);
    }
  }
  EXPECT_EQ(download_place_read(local("here/taken.txt")), "the user's");
  EXPECT_FALSE(fs::exists(download_place_native(local("here/e.txt"))));
  EXPECT_FALSE(fs::exists(download_place_native(local("missing"))));
  EXPECT_EQ(fs::directory_iterator(outside), fs::directory_iterator())
      << "nothing written through the link";
  EXPECT_EQ(fs::directory_iterator(download_place_native(staging_folder)),
            fs::directory_iterator())
      << "no staging file left";
}

TEST_F(Placement, AnUnhashedLocalFileStopsThePlacement) {
  const std::string data = "cloud";
  // State 2 with no hash: the journal cannot say what the local file holds, so the queue can
  // neither replace it nor rename it, and the item waits in LOCAL_UNKNOWN until a hash is known.
  newer(u"/u.txt", data, 2, "");
  write_place_file(target(u"/u.txt"), "unknown");
  downloaded(u"/u.txt", data);
  queue_.place_downloaded();
  EXPECT_EQ(item(u"/u.txt")->state, dl_file_item::LOCAL_UNKNOWN);
  EXPECT_EQ(download_place_read(target(u"/u.txt")), "unknown");
}

TEST_F(Placement, DestinationsTakeAFreeName) {
  const std::string data = "for the caller";
  for (uint8_t open_with : {0, 1}) {
    SCOPED_TRACE(open_with);
    const local_path where(journal_test::wide(
        dir_ / ("out" + std::to_string(open_with)) / "a.txt"));
    write_place_file(where, "mine");
    // In the first round "a.txt" and "a (1).txt" are both taken, so the download goes to "a
    // (2).txt". In the second only "a.txt" is, which gives "a (1).txt".
    if (open_with == 0)
      write_place_file(
          local_path(journal_test::wide(dir_ / "out0" / "a (1).txt")),
          "mine too");
    // Puts the same pending version back for each round, so both start from an equal record.
    newer(u"/x.txt", data);
    std::vector<dl_destination> d{{where, open_with, 0}};
    downloaded(u"/x.txt", data, &d);
    queue_.place_downloaded();
    const local_path expected(
        journal_test::wide(dir_ / ("out" + std::to_string(open_with)) /
                           (open_with == 0 ? "a (2).txt" : "a (1).txt")));
    EXPECT_EQ(download_place_read(expected), data);
    EXPECT_EQ(download_place_read(where), "mine");
    ASSERT_FALSE(links_.opened.empty());
    EXPECT_EQ(links_.opened.back(), std::make_pair(expected, open_with));
    ASSERT_FALSE(links_.finished.empty());
    // An external download (open-with clear) is reported with the folder
    // it went to, which its notice names.
    EXPECT_EQ(links_.finished.back().second, open_with == 0 ? 2u : 0u);
    EXPECT_EQ(links_.finished_folders.back(),
              open_with == 0 ? local_path(journal_test::wide(dir_ / "out0"))
                             : local_path());
  }
}

TEST_F(Placement, ElevenFailuresStartTheItemOver) {
  newer(u"/f.txt", "data");
  dl_file_item* it = downloaded(u"/f.txt", "data");
  fs::remove(download_place_native(it->data_file));  // the move cannot succeed
  // Each pass fails because the data file is gone. After the eleventh the item is still DOWNLOADED
  // with a count of 11, now counted as blocked, and its updated state is 5. The twelfth pass below
  // no longer tries the move: it sends the item back to CHECK_LOCAL and clears the count.
  for (int i = 0; i < 11; ++i)
    queue_.place_downloaded();
  EXPECT_EQ(it->state, dl_file_item::DOWNLOADED);
  EXPECT_EQ(it->local_failures, 11u);
  EXPECT_EQ(queue_.count_blocked(), 1u);
  file_journal_entry e;
  ASSERT_TRUE(tree_.get_entry(sp(u"/f.txt"), &e));
  EXPECT_EQ(e.updated.state, 5);
  queue_.place_downloaded();
  EXPECT_EQ(it->state, dl_file_item::CHECK_LOCAL);
  EXPECT_EQ(it->local_failures, 0u);
}

// A finished download's ".cfg" (its record of the checks) stays while the
// file is not placed, so that a restart in between fetches nothing again;
// it goes once the file is in place, or with an item that is dropped.
TEST_F(Placement, TheDownloadsRecordGoesOnceTheFileIsPlacedOrDropped) {
  newer(u"/r.bin", "record");
  dl_file_item* it = downloaded(u"/r.bin", "record");
  const local_path data = it->data_file;
  const local_path record(data.str() + u".cfg");
  it->download_record = record;
  write_place_file(record, "checks");
  fs::remove(download_place_native(data));  // the move cannot succeed
  queue_.place_downloaded();
  ASSERT_EQ(item(u"/r.bin"), it);
  EXPECT_TRUE(fs::exists(download_place_native(record)))
      << "kept while the file is not in place";
  // Puts the data back, so the next pass succeeds with the very item that failed before.
  write_place_file(data, "record");
  queue_.place_downloaded();
  EXPECT_EQ(item(u"/r.bin"), nullptr);
  EXPECT_EQ(download_place_read(target(u"/r.bin")), "record");
  EXPECT_FALSE(fs::exists(download_place_native(record)));

  newer(u"/d.bin", "dropped");
  it = downloaded(u"/d.bin", "dropped");
  const local_path dropped(it->data_file.str() + u".cfg");
  it->download_record = dropped;
  write_place_file(dropped, "checks");
  // Cancelled before any placing, so the record here goes because the item is dropped.
  queue_.cancel_path(sp(u"/d.bin"));
  EXPECT_EQ(item(u"/d.bin"), nullptr);
  EXPECT_FALSE(fs::exists(download_place_native(dropped)));
}

TEST_F(Placement, CopiesDirectBelowHalfAMebibyteStagedFrom) {
  // The two sizes are 524287 and 524288 bytes, the last one copied directly and the first one
  // copied in the background.
  for (const uint64_t size : {uint64_t{0x7FFFF}, uint64_t{0x80000}}) {
    SCOPED_TRACE(size);
    const std::string data(size, 'd');
    const std::u16string path =
        u"/c" + platform::utf8_to_utf16(std::to_string(size));
    newer(path.c_str(), data);
    std::vector<server_path> paths{sp(path.c_str())};
    queue_.add_downloads(&paths, nullptr, true);
    const local_path source(journal_test::wide(dir_ / "source"));
    write_place_file(source, data);
    file_journal_entry e;
    ASSERT_TRUE(tree_.get_entry(sp(path.c_str()), &e));
    dl_file_item* it = item(path.c_str());
    // Called by hand, as if the local check had found the content in another file. The item then
    // waits as COPY_PENDING, and the source is someone's file, to be copied and not moved.
    queue_.on_data_ready(e, it, source);
    ASSERT_EQ(it->state, dl_file_item::COPY_PENDING);
    queue_.timer_move_file();
    if (size < 0x80000) {
      // The item is gone from the queue now, so it must not be used on this branch; the path is
      // looked up anew.
      EXPECT_EQ(item(path.c_str()), nullptr);
      EXPECT_EQ(download_place_read(target(path.c_str())), data);
      EXPECT_EQ(download_place_read(source), data) << "the source stays";
      continue;
    }
    ASSERT_EQ(it->state, dl_file_item::COPYING);
    EXPECT_EQ(queue_.idle_copy_tasks(), 2u);
    const local_path staging = queue_.staging_path(it->path_hash);
    // The staging name is the path hash in hex, so each path has its own staging file and no two
    // background copies share one.
    EXPECT_EQ(staging.str(),
              queue_.copy_folder().str() +
                  platform::utf8_to_utf16(path_hash_hex(it->path_hash)));
    // Cancelled mid-copy: the staging file goes, the target is untouched.
    write_place_file(target(path.c_str()), "user's");
    // The copy runs on another thread, so its staging file may appear a little later. Waiting for
    // it makes sure that the cancel meets a copy that has begun.
    EXPECT_TRUE(test_kit::eventually([&] { return file_exists(staging); }));
    queue_.cancel_path(sp(path.c_str()));
    // The cancel gives its task back, so all three are idle again.
    EXPECT_EQ(queue_.idle_copy_tasks(), 3u);
    EXPECT_FALSE(file_exists(staging));
    EXPECT_EQ(download_place_read(target(path.c_str())), "user's");
  }
}

TEST_F(Placement, ThreeBackgroundCopiesAtOnce) {
  const std::string data(0x80000, 'L');
  const local_path source(journal_test::wide(dir_ / "big"));
  write_place_file(source, data);
  for (const char16_t* p : {u"/b1", u"/b2", u"/b3", u"/b4"}) {
    newer(p, data);
    std::vector<server_path> paths{sp(p)};
    queue_.add_downloads(&paths, nullptr, true);
    file_journal_entry e;
    ASSERT_TRUE(tree_.get_entry(sp(p), &e));
    dl_file_item* it = item(p);
    // The four paths share one content, and an item whose content is already queued waits as
    // SAME_CONTENT. The state is set by hand so that each item gets a copy of its own.
    it->state = dl_file_item::CHECK_LOCAL;
    queue_.on_data_ready(e, it, source);
  }
  queue_.timer_move_file();
  EXPECT_EQ(queue_.count_in_state(dl_file_item::COPYING), 3u);
  EXPECT_EQ(queue_.count_in_state(dl_file_item::COPY_PENDING), 1u);
  EXPECT_EQ(queue_.idle_copy_tasks(), 0u);
  // Cancelling a running copy frees its task for the waiting item.
  std::vector<dl_file_item*> copying;
  queue_.select_by_state(dl_file_item::COPYING, &copying, 0);
  // No timer call follows: the cancel itself must hand the freed task to the fourth item, so three
  // copies run again and none waits.
  queue_.cancel_path(copying[0]->path);
  EXPECT_EQ(queue_.count_in_state(dl_file_item::COPYING), 3u);
  EXPECT_EQ(queue_.count_in_state(dl_file_item::COPY_PENDING), 0u);
}

TEST_F(Placement, SameContentIsCopiedFromThePlacedFile) {
  const std::string data = "shared content";
  newer(u"/one.txt", data);
  newer(u"/two.txt", data);
  std::vector<server_path> paths{sp(u"/one.txt"), sp(u"/two.txt")};
  queue_.add_downloads(&paths, nullptr, true);
  // Only the first item fetches the content; the second waits for it.
  ASSERT_EQ(item(u"/two.txt")->state, dl_file_item::SAME_CONTENT);
  dl_file_item* one = item(u"/one.txt");
  const local_path data_file(journal_test::wide(dir_ / "data"));
  write_place_file(data_file, data);
  one->data_file = data_file;
  one->state = dl_file_item::DOWNLOADED;
  queue_.place_downloaded();
  dl_file_item* two = item(u"/two.txt");
  ASSERT_NE(two, nullptr);
  // Placing the first file wakes the second and gives it the placed file as its source, not the
  // data file, which was moved away. It still takes a timer pass to copy it.
  EXPECT_EQ(two->state, dl_file_item::COPY_PENDING);
  EXPECT_EQ(two->data_file, target(u"/one.txt"));
  queue_.timer_move_file();
  EXPECT_EQ(download_place_read(target(u"/two.txt")), data);
  EXPECT_EQ(download_place_read(target(u"/one.txt")), data);
  ASSERT_EQ(links_.finished.size(), 1u);
  EXPECT_EQ(links_.finished[0].first, 2u) << "the files of the whole round";
}

TEST_F(Placement, ALocalFileHashedWhileQueued) {
  const std::string data = "content";
  struct {
    const char* name;
    std::string local_hash;
    uint32_t state;
    bool answer;
    bool queued_after;
  } cases[] = {
      {"same content", download_place_content_id(data),
       dl_file_item::LOCAL_UNKNOWN, false, false},
      {"other content", "other", dl_file_item::LOCAL_UNKNOWN, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    newer(u"/h.txt", data, 2, "");
    // Both rows write the same content, but only the hash put into the record differs. The second
    // row is kept in the queue by its recorded hash, which shows that the decision comes from the
    // journal.
    write_place_file(target(u"/h.txt"), data);
    std::vector<server_path> paths{sp(u"/h.txt")};
    queue_.add_downloads(&paths, nullptr, true);
    ASSERT_EQ(item(u"/h.txt")->state, c.state);
    file_journal_entry e;
    ASSERT_TRUE(tree_.get_entry(sp(u"/h.txt"), &e));
    e.local.fj_hash = c.local_hash;
    put(e);
    // True means that the path still has to be downloaded. With equal content the item leaves the
    // queue, and the record becomes synced with no transfer; otherwise the item goes on to
    // CHECK_LOCAL.
    EXPECT_EQ(queue_.on_local_hash_ready(sp(u"/h.txt")), c.answer);
    EXPECT_EQ(item(u"/h.txt") != nullptr, c.queued_after);
    ASSERT_TRUE(tree_.get_entry(sp(u"/h.txt"), &e));
    if (c.queued_after) {
      EXPECT_EQ(item(u"/h.txt")->state, dl_file_item::CHECK_LOCAL);
      // Clears the queue, so a row after this one could queue the same path again.
      queue_.cancel_path(sp(u"/h.txt"));
    } else {
      EXPECT_EQ(e.local.state, 1);
      EXPECT_EQ(e.updated.state, 0);
    }
  }
  EXPECT_FALSE(queue_.on_local_hash_ready(sp(u"/none")));
}

TEST_F(Placement, MissingFoldersAreMadeAndRecorded) {
  put(record(u"/top", 1, 0, 1));
  file_journal_entry top;
  ASSERT_TRUE(tree_.get_entry(sp(u"/top"), &top));
  // Set only on /top, the one folder already synced. The two folders made below it must take this
  // namespace over, at both levels.
  top.local.ns = 42;
  put(top);
  fs::create_directories(download_place_native(local("top")));
  put(record(u"/top/mid", 0, 4, 1));
  put(record(u"/top/mid/low", 0, 4, 1));
  // Given the path of a file: the folders above it are made, the file itself is not.
  ASSERT_TRUE(queue_.create_parent_folders(local("top/mid/low/f.txt")));
  EXPECT_TRUE(fs::is_directory(download_place_native(local("top/mid/low"))));
  for (const char16_t* p : {u"/top/mid", u"/top/mid/low"}) {
    file_journal_entry e;
    ASSERT_TRUE(tree_.get_entry(sp(p), &e));
    EXPECT_EQ(e.local.state, 1);
    EXPECT_EQ(e.local.dir, 1);
    EXPECT_EQ(e.local.ns, 42);
    EXPECT_EQ(e.local.fj_hash, std::string(20, '\xFF'));
  }

  write_place_file(local("top/c.txt"), "c");
  local_path renamed;
  ASSERT_TRUE(queue_.rename_to_conflict_name(local("top/c.txt"), &renamed));
  EXPECT_EQ(renamed, local("top/c(PC1L2021-03-04-05-06-07).txt"));
  EXPECT_EQ(download_place_read(renamed), "c");
  EXPECT_FALSE(file_exists(local("top/c.txt")));
}

}  // namespace
}  // namespace engine

namespace engine {
namespace {

TEST_F(Placement, AFileThatAppearsBeforeTheCopyIsKept) {
  const std::string data = "copied content";
  // State 0 with a hash that fits no file used here, so whatever appears at the target counts as
  // the user's own.
  newer(u"/late.txt", data, 0, std::string(20, 'o'));
  std::vector<server_path> paths{sp(u"/late.txt")};
  queue_.add_downloads(&paths, nullptr, true);
  const local_path source(journal_test::wide(dir_ / "src"));
  write_place_file(source, data);
  file_journal_entry e;
  ASSERT_TRUE(tree_.get_entry(sp(u"/late.txt"), &e));
  queue_.on_data_ready(e, item(u"/late.txt"), source);
  ASSERT_EQ(item(u"/late.txt")->state, dl_file_item::COPY_PENDING);
  // The user saves a file there before the copy runs.
  write_place_file(target(u"/late.txt"), "saved meanwhile");
  // The target was free when the copy was queued, so the queue has to look again right before
  // placing. The saved file is renamed aside and the copy takes its name.
  queue_.timer_move_file();
  EXPECT_EQ(download_place_read(target(u"/late.txt")), data);
  const std::vector<std::string> beside = named_like(local(""), "late");
  ASSERT_EQ(beside.size(), 2u);
  // Element 0 is the conflict name, which sorts before "late.txt".
  EXPECT_EQ(download_place_read(local(beside[0])), "saved meanwhile");
  // An upload of the saved file goes with it to its new name.
  EXPECT_EQ(links_.dropped, std::vector<server_path>{sp(u"/late.txt")});
}

TEST_F(Placement, WaitersOfAFilePlacedOutsideLookForThemselves) {
  const std::string data = "content placed elsewhere";
  newer(u"/one.txt", data);
  newer(u"/two.txt", data);
  const local_path outside(journal_test::wide(dir_ / "out" / "one.txt"));
  std::vector<server_path> paths{sp(u"/one.txt"), sp(u"/two.txt")};
  // The first path goes to a file outside the sync folder; the second has an empty destination.
  std::vector<dl_destination> d{{outside, 0, 0}, {local_path(), 1, 0}};
  queue_.add_downloads(&paths, &d, true);
  ASSERT_EQ(item(u"/two.txt")->state, dl_file_item::SAME_CONTENT);
  dl_file_item* one = item(u"/one.txt");
  const local_path data_file(journal_test::wide(dir_ / "data"));
  write_place_file(data_file, data);
  one->data_file = data_file;
  one->state = dl_file_item::DOWNLOADED;
  queue_.place_downloaded();
  EXPECT_EQ(download_place_read(outside), data);
  ASSERT_NE(item(u"/two.txt"), nullptr);
  // The first file did not land at its own path in the sync folder, so the waiter is not pointed
  // at it as a source. It starts again from the local check and becomes the owner of the content,
  // the item that later waiters would wait for.
  EXPECT_EQ(item(u"/two.txt")->state, dl_file_item::CHECK_LOCAL);
  EXPECT_EQ(queue_.content_owner(download_place_content_id(data)),
            item(u"/two.txt"));
}

}  // namespace
}  // namespace engine
