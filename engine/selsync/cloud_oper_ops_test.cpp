// The cloud-file operations of cloud_oper over a real journal and file
// cache: listing rows, the cloud-path test, deletion, opening and the
// download queue, uploads into cloud folders and the selection changes.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "engine/database/journal_entry_states.h"
#include "engine/database/path_key.h"
#include "engine/download/download_files.h"
#include "engine/dispatcher/tree_links.h"
#include "engine/selsync/selsync_test_util.h"
#include "platform/text/utf.h"

namespace engine {
namespace selsync_test {
namespace {

namespace fs = std::filesystem;

using ops_paths = path_list;

// Makes a folder impossible to rename while it lives: its parent made
// read-only, or (for a user who writes anyway) the folder marked immutable.
class immovable {
 public:
  explicit immovable(const fs::path& folder) : folder_(folder) {
    fs::permissions(folder.parent_path(),
                    fs::perms::owner_read | fs::perms::owner_exec);
    if (::access(folder.parent_path().c_str(), W_OK) != 0) {
      held_ = true;
      return;
    }
    fs::permissions(folder.parent_path(), fs::perms::owner_all);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      immutable_ = held_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (fd >= 0)
      ::close(fd);
  }
  ~immovable() { release(); }
  bool held() const { return held_; }
  void release() {
    if (!held_)
      return;
    held_ = false;
    fs::permissions(folder_.parent_path(), fs::perms::owner_all);
    if (!immutable_)
      return;
    const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    if (fd >= 0)
      ::close(fd);
  }

 private:
  fs::path folder_;
  bool held_ = false;
  bool immutable_ = false;
};

class CloudOpsTest : public SelSyncTest {
 protected:
  void SetUp() override {
    SelSyncTest::SetUp();
    oper_->set_full_cloud(false);
  }
  void exclude(const ops_paths& folders) {
    ASSERT_TRUE(db_->set_selective_sync_ignore_list(folders));
    for (const std::u16string& f : folders)
      oper_->update_list_item(f, true);
  }
  void put(file_journal_entry e) { ASSERT_TRUE(tree_.put_entry(e)); }
  // A file of the sync folder the journal knows as synced: written with
  // `text`, its record committed with the file's size and time.
  void synced_file(const std::u16string& path, const std::string& text) {
    write(root_ / platform::utf16_to_utf8(path.substr(1)), text);
    file_journal_entry e;
    e.path = server_path(path);
    e.local.dir = 0;
    e.local.state = kLocalStateCommitted;
    e.local.size = static_cast<int64_t>(text.size());
    int64_t ctime = 0;
    ASSERT_TRUE(read_file_times(local(path), &e.local.mtime, &ctime));
    ASSERT_TRUE(tree_.put_entry(e));
  }
  file_journal_entry entry(const std::u16string& path) {
    file_journal_entry e;
    EXPECT_TRUE(tree_.get_entry(server_path(path), &e));
    return e;
  }
  void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  std::u16string w(const fs::path& p) { return wide(p.string()); }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void cache_row(const std::u16string& path, const std::string& copy) {
    cloud_info_record row;
    row.path_hash = make_path_hash(server_path(path));
    row.cathe_path = copy;
    ASSERT_TRUE(db_->put_cloud_info(row, true));
  }
  static std::u16string text(const char16_t* field) {
    return std::u16string(field);
  }
};

// --- Listing rows ---

TEST_F(CloudOpsTest, RowsTakeTheHalfTheLocalStateNames) {
  file_journal_entry root;
  root.path = server_path(u"/r");
  root.local.dir = 1;
  root.local.state = 1;
  root.local.ns = 7;
  root.updated.ns = 9;

  file_journal_entry e;
  e.path = server_path(u"/r/f.bin");
  e.local.dir = 0;
  e.local.state = 2;
  e.local.ns = 7;  // as the listed folder's: 0
  e.local.size = 11;
  e.local.mtime = 1234;
  e.local.fj_hash = std::string(20, 'L') + "tail";
  e.updated.size = 99;
  e.updated.mtime = 0;
  e.updated.ns = 5;
  e.updated.fj_hash = std::string(20, 'U');
  cloud_item row = oper_->make_item(e, root);
  EXPECT_EQ(row.valid, 1u);
  EXPECT_EQ(row.is_directory, 0u);
  EXPECT_EQ(row.size, 11);
  EXPECT_EQ(row.mtime, 1234);
  EXPECT_EQ(row.ns, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(row.content_hash), 20),
            std::string(20, 'L'));
  EXPECT_EQ(text(row.name), u"f.bin");
  EXPECT_EQ(text(row.parent_folder), u"/r");
  EXPECT_EQ(text(row.cached_copy), u"");

  // Local state 4: the updated half, its time 0 made now, its namespace
  // compared with the folder's local one (the folder's local state is 1).
  e.local.state = 4;
  cache_row(u"/r/f.bin", "/cache/f.bin");
  row = oper_->make_item(e, root);
  EXPECT_EQ(row.size, 99);
  EXPECT_GT(row.mtime, 11644473600000000);  // after 1970 (microseconds)
  EXPECT_EQ(row.ns, 5u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(row.content_hash), 20),
            std::string(20, 'U'));
  EXPECT_EQ(text(row.cached_copy), u"/cache/f.bin");

  // A name longer than the field is cut, still terminated.
  e.path = server_path(u"/" + std::u16string(300, u'n'));
  row = oper_->make_item(e, root);
  EXPECT_EQ(text(row.name).size(), 255u);
  EXPECT_EQ(text(row.parent_folder), u"/");
}

TEST_F(CloudOpsTest, ListingTakesCloudOnlyAndExcludedChildren) {
  add_entry(u"/a", true, 1);
  add_entry(u"/a/synced.txt", false, 1);
  add_entry(u"/a/cloud.txt", false, 0, 4);
  add_entry(u"/a/none.txt", false, 0, 0);   // both states 0: skipped
  add_entry(u"/a/gone.txt", false, 6, 4);   // a removal: skipped
  add_entry(u"/a/x", true, 1);
  exclude({u"/a/x"});
  std::vector<cloud_item> rows;
  oper_->list_folder(entry(u"/a"), &rows);
  EXPECT_EQ(oper_->get_root(), u"/a");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(text(rows[0].name), u"cloud.txt");
  EXPECT_EQ(text(rows[1].name), u"x");
  EXPECT_EQ(rows[1].is_directory, 1u);

  // Inside an excluded folder every child is listed.
  add_entry(u"/a/x/in.txt", false, 1);
  oper_->list_folder(entry(u"/a/x"), &rows);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(oper_->get_root(), u"/a/x");

  // Children with nothing to list empty the rows.
  add_entry(u"/e", true, 1);
  add_entry(u"/e/z.txt", false, 0, 0);
  oper_->list_folder(entry(u"/e"), &rows);
  EXPECT_TRUE(rows.empty());
}

TEST_F(CloudOpsTest, ParentPaths) {
  struct {
    std::u16string path;
    std::string parent;
  } cases[] = {
      {u"/a", "/"},          {u"/a/b", "/a"},
      {u"a.txt", ""},        {u"C:\\x\\y.txt", "C:\\x"},
      {u"\\x/y", "\\"},      {u"/a\\b/c", "/a"},
  };
  for (const auto& c : cases) {
    std::string out = "junk";
    cloud_oper::parent_path_utf8(c.path, &out);
    EXPECT_EQ(out, c.parent) << platform::utf16_to_utf8(c.path);
  }
}

TEST_F(CloudOpsTest, CloudPathTest) {
  add_entry(u"/d", true, 1);
  add_entry(u"/d/f.txt", false, 1);
  add_entry(u"/d/c.txt", false, 0, 4);
  add_entry(u"/s", true, 1);
  add_entry(u"/s/f.txt", false, 1);
  add_entry(u"/top.txt", false, 1);
  add_entry(u"/top2.txt", false, 0, 5);
  exclude({u"/x"});
  add_entry(u"/x", true, 0, 4);
  add_entry(u"/x/in.txt", false, 0, 4);
  struct {
    std::u16string path;
    bool cloud;
  } cases[] = {
      {u"/d", true},          // a cloud-only file below
      {u"/d/f.txt", false},   {u"/d/c.txt", true},  {u"/s", false},
      {u"/top.txt", false},   {u"/top2.txt", true}, {u"/x", true},
      {u"/x/in.txt", true},   {u"/none", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(oper_->is_cloud_path(server_path(c.path)), c.cloud)
        << platform::utf16_to_utf8(c.path);
  }
  // Full cloud: every folder with a record, and files by their folder.
  oper_->set_full_cloud(true);
  ASSERT_TRUE(oper_->full_cloud());
  EXPECT_TRUE(oper_->is_cloud_path(server_path(u"/s")));
  EXPECT_TRUE(oper_->is_cloud_path(server_path(u"/s/f.txt")));
  EXPECT_FALSE(oper_->is_cloud_path(server_path(u"/top.txt")));
}

// The client lists on its own thread while the sync thread changes the
// selection, starts and stops, and the dispatcher reads the listed folder.
TEST_F(CloudOpsTest, ListingFromTheClientThreadWhileTheSyncThreadWorks) {
  add_entry(u"/a", true, 1);
  add_entry(u"/a/c.txt", false, 0, 4);
  add_entry(u"/a/x", true, 1);
  oper_->set_ready();
  oper_->start();
  const file_journal_entry folder = entry(u"/a");
  std::atomic<bool> stop{false};
  std::thread client([&] {
    std::vector<cloud_item> rows;
    while (!stop.load()) {
      if (oper_->listing_ready())
        oper_->list_folder(folder, &rows);
      oper_->is_cloud_path(server_path(u"/a"));
    }
  });
  for (int i = 0; i < 200; ++i) {
    EXPECT_TRUE(oper_->get_root().empty() || oper_->get_root() == u"/a");
    oper_->update_list_item(u"/a/x", i % 2 == 0);
    if (i % 50 == 0) {
      oper_->stop();
      oper_->start();
    }
  }
  stop.store(true);
  client.join();
  std::vector<cloud_item> rows;
  oper_->list_folder(folder, &rows);
  EXPECT_EQ(oper_->get_root(), u"/a");
  EXPECT_FALSE(rows.empty());
}

// --- Deletion ---

TEST_F(CloudOpsTest, DeletingSyncedItemsLeavesThemToTheWebRequest) {
  add_entry(u"/a", true, 1);
  add_entry(u"/a/f.txt", false, 1);
  write(root_ / "a" / "f.txt", "x");
  EXPECT_TRUE(oper_->delete_cloud_files({local(u"/a").str()}));
  EXPECT_EQ(oper_->remote_delete_list(), (ops_paths{local(u"/a").str()}));
  EXPECT_TRUE(fs::exists(root_ / "a" / "f.txt"));
  EXPECT_TRUE(links_.batches.empty());
}

TEST_F(CloudOpsTest, DeletingLocalChangesDeletesOrQueuesThem) {
  add_entry(u"/a", true, 1);
  add_entry(u"/a/new.txt", false, 2);
  add_entry(u"/a/cloud.txt", false, 0, 4);
  add_entry(u"/x", true, 1);
  add_entry(u"/x/changed.txt", false, 3);
  exclude({u"/x"});
  write(root_ / "a" / "new.txt", "x");
  EXPECT_FALSE(oper_->delete_cloud_files({u"/a", u"/x"}));
  // The changed file of a synced folder goes from the disk at once; a
  // download below is cancelled.
  EXPECT_FALSE(fs::exists(root_ / "a" / "new.txt"));
  EXPECT_EQ(links_.cancelled, (ops_paths{u"/a/cloud.txt"}));
  // The excluded one becomes a removal request waiting for its commit.
  ASSERT_EQ(links_.batches.size(), 1u);
  ASSERT_EQ(links_.batches[0].size(), 1u);
  EXPECT_EQ(links_.batches[0][0].kind, kRequestRemoved);
  EXPECT_EQ(links_.batches[0][0].path, u"/x/changed.txt");
  EXPECT_EQ(*oper_->deleted_excluded_set(),
            (std::set<server_path>{server_path(u"/x/changed.txt")}));
  EXPECT_EQ(oper_->remote_delete_list(), (ops_paths{u"/a", u"/x"}));
}

// --- Opening and the download queue ---

TEST_F(CloudOpsTest, OpeningACachedCopyOpensIt) {
  add_entry(u"/d", true, 0, 4);
  add_entry(u"/d/doc.txt", false, 0, 4);
  const fs::path copy = dir_ / "cache" / "doc.txt";
  write(copy, "content");
  cache_row(u"/d/doc.txt", copy.string());
  oper_->cache_cloud_files({u"/d/doc.txt", u"/d/other.txt"}, u"");
  EXPECT_EQ(links_.opened, (ops_paths{w(copy)}));
  EXPECT_EQ(links_.recorded, (ops_paths{w(copy) + u"=/d/doc.txt"}));
  EXPECT_TRUE(links_.download_requests.empty());

  // No program for the type: the user picks one.
  links_.open_answer = kOpenNoAssociation;
  oper_->cache_cloud_files({u"/d/doc.txt"}, u"");
  EXPECT_EQ(links_.opened_with, (ops_paths{w(copy)}));
}

TEST_F(CloudOpsTest, AMissingCopyIsDownloadedIntoTheCacheAndOpenedThen) {
  add_entry(u"/d/doc.txt", false, 0, 4);
  cache_row(u"/d/doc.txt", (dir_ / "removed.txt").string());
  links_.cache_folder = u"/cache/day/k/";
  oper_->cache_cloud_files({local(u"/d/doc.txt").str()}, u"");
  EXPECT_TRUE(links_.opened.empty());
  EXPECT_EQ(links_.download_requests,
            (ops_paths{u"/d/doc.txt#2>/cache/day/k/doc.txt#10"}));
  ASSERT_EQ(links_.cache_events.size(), 1u);
  EXPECT_EQ(links_.cache_events[0], (ops_paths{local(u"/d/doc.txt").str()}));

  // The download ends: recorded, opened and counted in the cache.
  const fs::path copy = dir_ / "day" / "doc.txt";
  write(copy, "abc");
  EXPECT_TRUE(oper_->on_open_download_done(server_path(u"/d/doc.txt"),
                                           local_path(w(copy)), true, true));
  cloud_info_record row;
  ASSERT_TRUE(db_->get_cloud_info(
      path_hash_hex(make_path_hash(server_path(u"/d/doc.txt"))), &row));
  EXPECT_EQ(row.cathe_path, copy.string());
  EXPECT_EQ(links_.opened, (ops_paths{w(copy)}));
  EXPECT_EQ(links_.counted, (ops_paths{w(copy)}));
  EXPECT_EQ(links_.recorded, (ops_paths{w(copy) + u"=/d/doc.txt"}));

  // Without "open" the row's download target goes and nothing opens.
  cloud_info_record dl;
  dl.path_hash = make_path_hash(server_path(u"/d/b.txt"));
  dl.dl_path = "/x";
  ASSERT_TRUE(db_->put_cloud_info(dl, true));
  EXPECT_TRUE(oper_->on_open_download_done(server_path(u"/d/b.txt"),
                                           local_path(u"/x"), false, false));
  EXPECT_FALSE(db_->get_cloud_info(
      path_hash_hex(make_path_hash(server_path(u"/d/b.txt"))), &row));
  EXPECT_EQ(links_.opened.size(), 1u);
}

TEST_F(CloudOpsTest, DownloadQueueKeepsOneTargetPerPathAndBacksOff) {
  add_entry(u"/f", true, 0, 4);
  file_journal_entry g;
  g.path = server_path(u"/g.txt");
  g.updated.state = 4;
  g.updated.dir = 0;
  put(g);
  oper_->cache_cloud_files({u"/f", u"/g.txt", u"/f", u"/../evil"}, u"/t");
  // One request at a time; a folder keeps its structure under the target.
  EXPECT_EQ(links_.download_requests, (ops_paths{u"/f#0>/t#01"}));
  EXPECT_EQ(oper_->queued_downloads(),
            (ops_paths{u"/f", u"/g.txt", u"/../evil"}));
  ASSERT_TRUE(oper_->download_busy());

  // A failure is asked again only after the pause.
  tree_reply reply;
  oper_->on_download_tree_result(14, reply, true);
  EXPECT_FALSE(oper_->download_busy());
  EXPECT_TRUE(oper_->download_retry_running());
  EXPECT_EQ(links_.download_requests.size(), 1u);
  EXPECT_EQ(oper_->queued_downloads().size(), 3u);

  // The server's "gone" (56 with 10723) skips the path.
  std::vector<std::u16string> none;
  std::vector<download_op> no_ops;
  oper_->download_queue(&none, &no_ops, kQueueRetry);
  ASSERT_EQ(links_.download_requests.size(), 2u);
  reply.result = kRedownloadGoneResult;
  oper_->on_download_tree_result(kRedownloadServerError, reply, true);
  EXPECT_EQ(links_.download_requests.back(), u"/g.txt#2>/t/g.txt#00");
  tree_reply ok;
  oper_->on_download_tree_result(0, ok, false);
  // A name the local disk cannot take is never joined onto the target: a
  // path without a record gets a fresh target (open after, no folder).
  EXPECT_EQ(links_.download_requests.back(), u"/../evil#2>#10");
  oper_->on_download_tree_result(0, ok, false);
  EXPECT_TRUE(oper_->queued_downloads().empty());

  // A download into the folder the paths already are in does nothing.
  oper_->cache_cloud_files({u"/t/x.txt"}, u"/t");
  EXPECT_TRUE(oper_->queued_downloads().empty());
}

// --- Uploads into cloud folders ---

TEST_F(CloudOpsTest, UploadsGoInBatchesOf200) {
  std::vector<std::u16string> sources;
  for (int i = 0; i < 450; ++i) {
    const fs::path p =
        dir_ / "src" /
        std::string("f").append(std::to_string(i)).append(".txt");
    write(p, "x");
    sources.push_back(w(p));
  }
  oper_->CheckConflict(sources, u"/X");
  links_.run_tasks();
  ASSERT_EQ(links_.batches.size(), 3u);
  EXPECT_EQ(links_.batches[0].size(), 200u);
  EXPECT_EQ(links_.batches[1].size(), 200u);
  EXPECT_EQ(links_.batches[2].size(), 50u);
  const file_request& r = links_.batches[0][0];
  EXPECT_EQ(r.kind, kRequestChanged);
  EXPECT_TRUE(r.has_source);
  EXPECT_EQ(r.path, u"/X/f0.txt");
  EXPECT_EQ(r.source_path.str(), sources[0]);
  EXPECT_TRUE(links_.tips.empty());
}

TEST_F(CloudOpsTest, AFolderUploadKeepsItsNameAndLinksAKnownShareMarker) {
  write(dir_ / "A" / "x.txt", "x");
  write(dir_ / "A" / "sub" / "y.txt", "y");
  write(dir_ / "A" / "sub" / ".zembra", "12345");
  write(dir_ / "A" / "desktop.ini", "never walked");
  write(dir_ / "B" / ".zembra", "999");  // not a namespace of the account
  write(dir_ / "desktop.ini", "skip");
  links_.namespaces = {12345};
  oper_->UploadFileToCloud(
      {w(dir_ / "A"), w(dir_ / "desktop.ini"), w(dir_ / "B")}, u"/X");
  links_.run_tasks();
  ASSERT_EQ(links_.batches.size(), 1u);
  std::set<std::u16string> targets;
  for (const file_request& r : links_.batches[0])
    targets.insert(r.path + (r.is_dir ? u"/" : u""));
  EXPECT_EQ(targets, (std::set<std::u16string>{u"/X/A/", u"/X/A/x.txt",
                                               u"/X/A/sub/", u"/X/A/sub/y.txt",
                                               u"/X/B/"}));
  EXPECT_EQ(links_.links, (ops_paths{u"/X/A/sub#12345"}));
  // The visible ignored name was skipped and reported once.
  EXPECT_EQ(links_.tips, (ops_paths{u"#15813|#15814"}));
}

TEST_F(CloudOpsTest, ConflictsAndUnreadableFilesAreReported) {
  add_entry(u"/X", true, 1);
  add_entry(u"/X/same", true, 1);
  file_journal_entry cloud_only;
  cloud_only.path = server_path(u"/X/cloud.txt");  // local kind unknown
  cloud_only.updated.state = 4;
  cloud_only.updated.dir = 0;
  put(cloud_only);
  write(dir_ / "same", "a file where a folder is");
  write(dir_ / "cloud.txt", "x");
  write(dir_ / "ok.txt", "x");
  oper_->CheckConflict({w(dir_ / "same"), w(dir_ / "cloud.txt"),
                        w(dir_ / "ok.txt")},
                       u"/X");
  EXPECT_EQ(links_.tips,
            (ops_paths{u"#15809|#15820\r\n" + w(dir_ / "same"),
                       u"#15809|#15820\r\n" + w(dir_ / "cloud.txt")}));
  links_.run_tasks();
  ASSERT_EQ(links_.batches.size(), 1u);
  ASSERT_EQ(links_.batches[0].size(), 1u);
  EXPECT_EQ(links_.batches[0][0].path, u"/X/ok.txt");

  // A file that cannot be read aborts the whole request.
  links_.tips.clear();
  links_.batches.clear();
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling.txt");
  oper_->UploadFileToCloud({w(dir_ / "ok.txt"), w(dir_ / "dangling.txt")},
                           u"/X");
  EXPECT_TRUE(links_.batches.empty());
  EXPECT_EQ(links_.tips, (ops_paths{u"#15809|#15808"}));
}

TEST_F(CloudOpsTest, TemplatesAndReuploads) {
  oper_->add_cloud_file(server_path(u"/X/new.doc"), 3);
  oper_->add_cloud_file(server_path(u"/X/empty.txt"), 0);
  ASSERT_EQ(links_.new_files.size(), 2u);
  EXPECT_EQ(links_.new_files[0].size, 6324);
  EXPECT_EQ(links_.new_files[0].block_hash.size(), 20u);
  EXPECT_EQ(static_cast<uint8_t>(links_.new_files[0].block_hash[0]), 0xc7);
  EXPECT_EQ(links_.new_files[0].md5.size(), 16u);
  EXPECT_EQ(static_cast<uint8_t>(links_.new_files[0].md5[15]), 0xe0);
  EXPECT_EQ(links_.new_files[1].size, 0);
  EXPECT_EQ(links_.new_files[1].block_hash, std::string(20, '\xff'));
  EXPECT_EQ(links_.new_files[1].md5, "");
  EXPECT_EQ(links_.uploaded_notices,
            (ops_paths{u"/X/new.doc", u"/X/empty.txt"}));

  file_journal_entry e;
  e.path = server_path(u"/r.txt");
  e.local.fj_hash = "h";
  oper_->reupload_file(e);  // no stored source: nothing more
  e.local.fj_hash.clear();
  oper_->reupload_file(e);
  EXPECT_EQ(links_.upload_removed, (ops_paths{u"/r.txt"}));
  EXPECT_EQ(links_.forgotten_changes, (ops_paths{u"/r.txt"}));
  EXPECT_TRUE(links_.batches.empty());
}

// --- Selection changes ---

TEST_F(CloudOpsTest, SelectionFlagMatrix) {
  add_entry(u"/a", true, 1);
  add_entry(u"/b", true, 1);
  add_entry(u"/c", true, 1);
  exclude({u"/a"});

  // 8: the ignore list is emptied.
  oper_->set_sel_sync(kSelSyncClear, {u"/b"});
  EXPECT_TRUE(oper_->ignore_list().empty());
  EXPECT_EQ(stored("selective_sync_ignore_list"), "");

  // 2: applied now. The same list twice brings nothing back, answers 0.
  oper_->set_sel_sync(kSelSyncApplyNow, {u"/a", u"/a/inner"});
  EXPECT_EQ(oper_->ignore_list(), (ops_paths{u"/a"}));
  EXPECT_EQ(links_.icons.front(), u"/a#4");
  oper_->set_sel_sync(kSelSyncApplyNow, {u"/a"});
  EXPECT_EQ(oper_->ignore_list(), (ops_paths{u"/a"}));
  EXPECT_EQ(links_.set_sel_sync_events, (std::vector<int32_t>{0, 0}));
  EXPECT_TRUE(links_.requests.empty());

  // /a back, /b out: /a is queued for its tree and leaves the list.
  oper_->set_sel_sync(kSelSyncApplyNow, {u"/b"});
  EXPECT_EQ(oper_->ignore_list(), (ops_paths{u"/b"}));
  EXPECT_EQ(links_.requests, (ops_paths{u"/a#0"}));
  EXPECT_EQ(links_.set_sel_sync_events.size(), 2u);  // none while /a comes

  // 1: stored for later; nothing is asked now.
  oper_->set_sel_sync(kSelSyncCompareLoaded, {u"/c"});
  EXPECT_EQ(oper_->ignore_list(), (ops_paths{u"/c"}));
  EXPECT_EQ(oper_->deferred_exclude_list(), (ops_paths{u"/c"}));
  EXPECT_EQ(stored("selective_sync_ignore_list"), "/c|");
  EXPECT_EQ(links_.requests.size(), 1u);

  // 4 with 1: the outstanding listing is cancelled.
  oper_->get_sel_sync_path_list(u"/c", kSelSyncCompareLoaded);
  EXPECT_TRUE(oper_->sel_listing_outstanding());
  oper_->set_sel_sync(kSelSyncCancel | kSelSyncCompareLoaded, {});
  EXPECT_FALSE(oper_->sel_listing_outstanding());
  EXPECT_EQ(links_.cancels, 1);
}

// A folder leaving the sync, by each of the client's three ways, ends the
// downloads below it for good (waiting 4 or failed 5, at any depth); files
// synced already and those outside it keep theirs, and so does a folder the
// change leaves in the sync because of its local changes (a selection stored
// for later takes such a folder out as well: only its changed files stay).
TEST_F(CloudOpsTest, AFolderLeavingTheSyncCancelsTheDownloadsBelowIt) {
  struct way {
    const char* name;
    std::function<void(const std::u16string& a, const std::u16string& kept)>
        exclude;
    bool changed_folder_leaves;
  };
  const way ways[] = {
      {"applied now",
       [this](const std::u16string& a, const std::u16string& k) {
         oper_->set_sel_sync(kSelSyncApplyNow, {a, k});
       },
       false},
      {"stored for the next opening",
       [this](const std::u16string& a, const std::u16string& k) {
         oper_->set_sel_sync(kSelSyncCompareLoaded, {a, k});
       },
       true},
      {"made cloud-only",
       [this](const std::u16string& a, const std::u16string& k) {
         oper_->convert_to_cloud(0, {local(a).str(), local(k).str()});
       },
       false},
  };
  int n = 0;
  for (const way& w : ways) {
    SCOPED_TRACE(w.name);
    const std::u16string p = u"/" + wide(std::to_string(++n));
    add_entry(p + u"a", true, 1);
    add_entry(p + u"a/wait.bin", false, 0, 4);
    add_entry(p + u"a/synced.bin", false, 1);
    add_entry(p + u"a/sub", true, 1);
    add_entry(p + u"a/sub/failed.bin", false, 0, 5);
    add_entry(p + u"b", true, 1);
    add_entry(p + u"b/wait.bin", false, 0, 4);
    add_entry(p + u"kept", true, 1);
    add_entry(p + u"kept/new.txt", false, 2);
    add_entry(p + u"kept/wait.bin", false, 0, 4);
    links_.cancelled.clear();
    w.exclude(p + u"a", p + u"kept");
    std::vector<std::u16string> cancelled = links_.cancelled;
    std::sort(cancelled.begin(), cancelled.end());
    ops_paths expected{p + u"a/sub/failed.bin", p + u"a/wait.bin"};
    if (w.changed_folder_leaves)
      expected.push_back(p + u"kept/wait.bin");
    EXPECT_EQ(cancelled, expected);
  }
}

TEST_F(CloudOpsTest, FoldersWithLocalChangesStayAsTheyAre) {
  add_entry(u"/a", true, 1);
  add_entry(u"/a/new.txt", false, 2);
  add_entry(u"/b", true, 1);
  oper_->set_sel_sync(kSelSyncApplyNow, {u"/a", u"/b"});
  EXPECT_EQ(oper_->ignore_list(), (ops_paths{u"/b"}));
  EXPECT_EQ(links_.tips, (ops_paths{u"#15810|#15812"}));

  // Making it cloud-only is refused as well, the overlays still refreshed.
  links_.tips.clear();
  links_.icons.clear();
  oper_->convert_to_cloud(0, {local(u"/a").str()});
  EXPECT_EQ(oper_->ignore_list(), (ops_paths{u"/b"}));
  EXPECT_EQ(links_.tips, (ops_paths{u"#15810|#15812"}));
  EXPECT_EQ(links_.icons.front(), u"/a#4");

  // Back to local: a changed folder cancels the whole request.
  add_entry(u"/b/changed.txt", false, 3);
  links_.tips.clear();
  oper_->convert_to_sync(0, {local(u"/b").str()});
  EXPECT_EQ(links_.tips, (ops_paths{u"#15811|#15812"}));
  EXPECT_EQ(oper_->ignore_list(), (ops_paths{u"/b"}));
  EXPECT_EQ(links_.converted_events, 0);
}

// Keeping B/file of the excluded A (A also holds D, B holds E) on this
// computer: A comes back with D and B's E excluded.
TEST_F(CloudOpsTest, KeepingOneBranchExcludesItsSiblings) {
  add_entry(u"/A", true, 0, 4);
  add_entry(u"/A/B", true, 0, 4);
  add_entry(u"/A/B/f.txt", false, 0, 4);
  add_entry(u"/A/B/E", true, 0, 4);
  add_entry(u"/A/D", true, 0, 4);
  add_entry(u"/A/top.txt", false, 0, 4);
  exclude({u"/A"});
  oper_->convert_to_sync(0, {u"/A/B/f.txt"});
  EXPECT_EQ(oper_->ignore_list(), (ops_paths{u"/A/B/E", u"/A/D"}));
  EXPECT_EQ(links_.requests, (ops_paths{u"/A#0"}));
  EXPECT_EQ(oper_->to_local_list(), (ops_paths{u"/A/B/f.txt", u"/A"}));
  EXPECT_EQ(links_.converted_events, 1);
  EXPECT_TRUE(fs::is_directory(root_ / "A"));
}

TEST_F(CloudOpsTest, AReincludedFolderIsMovedAsideOrGoesBackToTheCloud) {
  add_entry(u"/X", true, 0, 4);
  add_entry(u"/Y", true, 0, 4);
  write(root_ / "X" / "old.txt", "old");
  exclude({u"/X", u"/Y"});
  ops_paths list{u"/X"};
  EXPECT_TRUE(oper_->re_sync_dir(&list, 1));
  EXPECT_EQ(list, (ops_paths{u"/X"}));
  EXPECT_EQ(links_.requests, (ops_paths{u"/X#0"}));
  bool aside = false;
  for (const auto& e : fs::directory_iterator(root_)) {
    if (e.path().filename() != "X" && fs::exists(e.path() / "old.txt"))
      aside = true;
  }
  EXPECT_TRUE(aside);
  EXPECT_FALSE(fs::exists(root_ / "X" / "old.txt"));

  // A folder that cannot be moved aside goes back to cloud-only.
  fs::create_directories(root_ / "Y");
  immovable hold(root_ / "Y");
  if (!hold.held())
    GTEST_SKIP() << "no way to make a folder immovable here";
  ops_paths second{u"/Y"};
  const bool back = oper_->re_sync_dir(&second, 1);
  hold.release();
  EXPECT_FALSE(back);
  EXPECT_TRUE(second.empty());
  ASSERT_EQ(links_.tips.size(), 1u);
  EXPECT_EQ(links_.tips[0], u"#15811|#15817" + local(u"/Y").str() +
                                u"#15818\\Y#15819");
  links_.run_tasks();
  EXPECT_TRUE(oper_->is_under_ignore_list(u"/Y"));
}

TEST_F(CloudOpsTest, SelectionWindowListing) {
  add_entry(u"/a", true, 1);
  add_entry(u"/a/b", true, 1);
  add_entry(u"/c", true, 1);
  exclude({u"/c", u"/z"});
  oper_->get_sel_sync_path_list(u"/a", kSelSyncApplyNow);
  ASSERT_EQ(links_.lists.size(), 1u);
  EXPECT_EQ(links_.lists[0], (std::vector<sel_sync_item>{{0, 0, u"b", 1}}));
  // The root: the excluded folders join the journal's for the tree.
  oper_->get_sel_sync_path_list(u"", kSelSyncApplyNow);
  ASSERT_EQ(links_.lists.size(), 2u);
  std::set<std::u16string> names;
  for (const sel_sync_item& i : links_.lists[1])
    names.insert(i.name);
  EXPECT_TRUE(names.count(u"z"));
  EXPECT_TRUE(names.count(u"c"));

  // From the server: the reply's folder and children.
  oper_->get_sel_sync_path_list(u"/c", kSelSyncCompareLoaded);
  EXPECT_EQ(links_.requests.back(), u"/c#5");
  tree_reply reply;
  reply.sub_kind = kTreeOfSelection;
  tree_group g;
  g.path = u"/c";
  tree_entry e1, e2;
  e1.name = u"d";
  e2.name = u"/e";
  g.entries = {e1, e2};
  reply.groups = {g};
  oper_->on_selsync_tree_result(0, reply, false);
  ASSERT_EQ(links_.lists.size(), 3u);
  EXPECT_EQ(links_.lists[2], (std::vector<sel_sync_item>{{0, 0, u"d", 0},
                                                         {0, 0, u"e", 0}}));
  EXPECT_FALSE(oper_->sel_listing_outstanding());
  // A failed request answers with no list.
  oper_->get_sel_sync_path_list(u"/c", kSelSyncCompareLoaded);
  oper_->on_selsync_tree_result(14, reply, true);
  ASSERT_EQ(links_.lists.size(), 4u);
  EXPECT_TRUE(links_.lists[3].empty());
  // So does one the dispatcher refuses (another tree request out), at once.
  links_.accept_requests = false;
  oper_->get_sel_sync_path_list(u"", kSelSyncCompareLoaded);
  EXPECT_EQ(links_.requests.back(), u"/#5");
  ASSERT_EQ(links_.lists.size(), 5u);
  EXPECT_TRUE(links_.lists[4].empty());
  EXPECT_FALSE(oper_->sel_listing_outstanding());
}

// A deferred exclusion removes the synced copies once at the next opening,
// keeps what changed locally, and never acts again after the folder was
// included meanwhile.
TEST_F(CloudOpsTest, DeferredExclusionActsOnceOnUnchangedFiles) {
  add_entry(u"/a", true, 1);
  synced_file(u"/a/synced.txt", "s");
  add_entry(u"/a/changed.txt", false, 2);
  add_entry(u"/b", true, 1);
  synced_file(u"/b/synced.txt", "s");
  write(root_ / "a" / "changed.txt", "c");
  write(root_ / "a" / "unknown.txt", "u");
  oper_->set_sel_sync(kSelSyncCompareLoaded, {u"/a", u"/b"});
  EXPECT_TRUE(fs::exists(root_ / "a" / "synced.txt"));
  // /b is included again before the opening.
  oper_->set_sel_sync(kSelSyncCompareLoaded, {u"/a"});
  EXPECT_TRUE(oper_->apply_stored_selection());
  EXPECT_TRUE(fs::exists(root_ / "a" / "synced.txt"));
  EXPECT_TRUE(oper_->apply_deferred_exclusions());
  EXPECT_FALSE(fs::exists(root_ / "a" / "synced.txt"));
  EXPECT_TRUE(fs::exists(root_ / "a" / "changed.txt"));
  EXPECT_TRUE(fs::exists(root_ / "a" / "unknown.txt"));
  EXPECT_TRUE(fs::exists(root_ / "b" / "synced.txt"));
  EXPECT_TRUE(oper_->deferred_exclude_list().empty());
  // A later opening deletes nothing more.
  write(root_ / "a" / "synced.txt", "back");
  EXPECT_TRUE(oper_->apply_stored_selection());
  EXPECT_TRUE(oper_->apply_deferred_exclusions());
  EXPECT_TRUE(fs::exists(root_ / "a" / "synced.txt"));
}

// Made cloud-only, a folder's synced copies leave the disk at once (its
// folders with them once empty); a file changed on the disk since the
// journal took it, one the journal never saw, and a file made cloud-only
// by itself stay.
TEST_F(CloudOpsTest, MadeCloudOnlyTheSyncedCopiesLeaveTheDisk) {
  add_entry(u"/a", true, 1);
  synced_file(u"/a/one.txt", "one");
  add_entry(u"/a/sub", true, 1);
  synced_file(u"/a/sub/two.txt", "two");
  add_entry(u"/b", true, 1);
  synced_file(u"/b/kept.txt", "kept");
  synced_file(u"/b/edited.txt", "before");
  add_entry(u"/c", true, 1);
  synced_file(u"/c/alone.txt", "alone");
  // Edited after the journal took it, the watcher not yet heard.
  write(root_ / "b" / "edited.txt", "after, longer");
  write(root_ / "b" / "unknown.txt", "u");
  oper_->convert_to_cloud(0, {local(u"/a").str(), local(u"/b").str(),
                              local(u"/c/alone.txt").str()});
  EXPECT_FALSE(fs::exists(root_ / "a"));
  EXPECT_FALSE(fs::exists(root_ / "b" / "kept.txt"));
  EXPECT_EQ(read(root_ / "b" / "edited.txt"), "after, longer");
  EXPECT_TRUE(fs::exists(root_ / "b" / "unknown.txt"));
  EXPECT_TRUE(fs::exists(root_ / "c" / "alone.txt"));
  // The journal keeps the records: the browser lists them from there.
  EXPECT_EQ(entry(u"/a/sub/two.txt").local.size, 3);
}

}  // namespace
}  // namespace selsync_test
}  // namespace engine
