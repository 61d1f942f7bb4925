// The provider's moving half over real folders, a recording engine and a
// recording observer, on the manual clock: the routing of processed
// records, the 300-ms batches, the thumbnails (framing, folder previews,
// the store, cloud pictures), the re-query timer, state queries, the
// engine's added and removed entries, and the watcher of the shown folder
// (its coalescing table and a real inotify run).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QColor>
#include <QImage>

#include <filesystem>
#include <fstream>
#include <string>

#include "client/coresync/account/user.h"
#include "client/finder/data/file_name_rules.h"
#include "client/finder/data/folder_data_provider.h"
#include "client/finder/data/item_thumbnails.h"
#include "client/finder/data/thumbnail_cache.h"
#include "client/finder/data/watcher_thread.h"
#include "client/finder/finder_test_util.h"
#include "client/profiles/profile.h"
#include "platform/base/location.h"
#include "shell/common/fake_engine_server.h"
#include "tests/kit/eventually.h"

namespace {

namespace fs = std::filesystem;
using client_test::Lines;
using client_test::Row;
using platform::utf16_to_utf8;
using platform::utf8_to_utf16;

// Every call one line (UI thread); the last records kept.
class RecordingObserver : public FolderDataObserver {
 public:
  static std::string Thumb(const FileItemInfo& item) {
    if (!item.pThumbnail)
      return "";
    return " " + std::to_string(item.pThumbnail->width()) + "x" +
           std::to_string(item.pThumbnail->height());
  }
  void OnItemStat(const std::u16string& name, const FileItemInfo& item) override {
    log.push_back("stat " + utf16_to_utf8(name) + " " +
                  std::to_string(item.dwState));
  }
  void OnItemsUpdated(const std::vector<FileItemInfo>& items) override {
    std::string line = "updated";
    for (const FileItemInfo& i : items)
      line += " " + utf16_to_utf8(i.sFileName) + Thumb(i);
    log.push_back(line);
    updated = items;
  }
  void OnItemAdded(const std::u16string& name, const FileItemInfo& item) override {
    log.push_back("added " + utf16_to_utf8(name) + Thumb(item));
  }
  void OnItemRemoved(const std::u16string& path) override {
    log.push_back("removed " + utf16_to_utf8(path));
  }
  void OnItemChanged(const std::u16string& name,
                     const FileItemInfo& item) override {
    log.push_back("changed " + utf16_to_utf8(name) + Thumb(item));
  }
  Lines log;
  std::vector<FileItemInfo> updated;
};

QImage Filled(int w, int h, QColor colour) {
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  image.fill(colour);
  return image;
}

class ItemStates : public client_test::AccountTest {
 protected:
  ItemStates() {
    client_test::EnsureApplication();
    root_ = home_.root + "/Sync";
    fs::create_directories(root_ + "/docs");
    User* u = UserMgr::CreateUser(u"ann", false);
    u->info.user_id = 42;
    u->info.sync_dir = utf8_to_utf16(root_);
    u->info.signed_in = true;
    SetLastUsedProfile("42");
    observer_ = std::make_shared<RecordingObserver>();
  }
  ~ItemStates() override { FolderDataProvider::DestroyInstance(); }

  FolderDataProvider* provider() { return FolderDataProvider::GetInstance(); }
  std::u16string Root(const std::string& rest = "") {
    return utf8_to_utf16(root_ + rest);
  }
  std::string R(const std::string& rest = "") { return root_ + rest; }
  void MakeFile(const std::string& rel) {
    fs::create_directories(fs::path(root_ + rel).parent_path());
    std::ofstream(root_ + rel) << "x";
  }
  void MakePicture(const std::string& rel, int w, int h, QColor colour,
                   const char* format = "PNG") {
    fs::create_directories(fs::path(root_ + rel).parent_path());
    ASSERT_TRUE(Filled(w, h, colour).save(QString::fromStdString(root_ + rel),
                                          format));
  }
  // Shows `folder` with the observer set; the watcher stopped unless the
  // test is about it (the test's own changes would reach the observer).
  void Show(const std::string& folder, bool watch = false) {
    if (!watch)
      provider()->watcher()->Stop();
    provider()->SetObserver(observer_);
    std::vector<FileItemInfo> items;
    provider()->ListFolder(Root(folder), &items);
  }
  // Runs `work` on the provider thread.
  void OnProvider(std::function<void()> work) {
    ASSERT_TRUE(provider()->PostProviderTask(FROM_HERE, std::move(work), 0));
  }
  // Everything posted so far on the provider thread and the workers, and
  // what they posted to UI.
  void Settle() {
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(provider()->FlushProviderThreadForTesting());
      ASSERT_TRUE(provider()->FlushWorkersForTesting());
    }
    threads_.RunUi();
  }
  void Advance(uint64_t ms) {
    Settle();
    threads_.clock.advance(ms);
    Settle();
  }
  Lines TakeLog() {
    Lines out;
    out.swap(observer_->log);
    return out;
  }

  shell::PrivateRuntimeFolder runtime_;  // no engine socket unless a test has one
  std::string root_;
  client_test::BrowserService browser_;
  std::shared_ptr<RecordingObserver> observer_;
};

TEST_F(ItemStates, ProcessedRecordsAreRoutedToTheirObserverCall) {
  for (const char* name : {"~$a.docx", "c.txt", "d.txt", "~$f.docx"})
    MakeFile(std::string("/docs/") + name);
  Show("/docs");  // the two "~$" names are hidden
  TakeLog();
  struct Case {
    const char* from;  // empty: no rename
    const char* to;
    bool added;
    const char* line;  // empty: nothing
  } cases[] = {
      {"~$a.docx", "b.docx", false, "added b.docx"},           // hidden->shown
      {"c.txt", "~$c.docx", false, "removed /docs/c.txt"},     // shown->hidden
      {"d.txt", "e.txt", false, "changed e.txt"},              // shown->shown
      {"~$f.docx", "~$g.docx", false, ""},                     // hidden->hidden
      {"", "n.txt", true, "added n.txt"},                      // new
      {"", "~$h.docx", true, ""},                              // new, hidden
      {"", "~$z.docx", false, "removed /docs/~$z.docx"},       // refresh, hidden
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    const std::string to = "/docs/" + std::string(c.to);
    if (*c.from)
      fs::rename(R("/docs/") + c.from, R(to));
    else
      MakeFile(to);
    const std::u16string old = *c.from ? Root("/docs/") + utf8_to_utf16(c.from)
                                       : std::u16string();
    OnProvider([this, to, old, added = c.added] {
      provider()->QueueItem(Root(to), added, old, false, !old.empty());
    });
    Settle();
    Lines expected;
    if (*c.line) {
      std::string line = c.line;
      const size_t at = line.find("/docs");
      if (at != std::string::npos)
        line.insert(at, root_);
      expected.push_back(line);
    }
    EXPECT_EQ(TakeLog(), expected);
  }

  // A refreshed shown record waits for the next 300-ms batch.
  MakeFile("/docs/r.txt");
  MakeFile("/docs/s.txt");
  provider()->GetFiles({Root("/docs/r.txt"), Root("/docs/s.txt")}, false, 3);
  Settle();
  EXPECT_EQ(TakeLog(), Lines{});
  Advance(300);
  EXPECT_EQ(TakeLog(), Lines{"updated r.txt s.txt"});
  ASSERT_EQ(observer_->updated.size(), 2u);
  EXPECT_EQ(observer_->updated[0].nGeneration, 3u);
  Advance(300);
  EXPECT_EQ(TakeLog(), Lines{});  // nothing new: no call

  // Records of another folder are not taken outside search mode; a
  // search-mode change drops what is queued and batched.
  MakeFile("/other/o.txt");
  provider()->GetFiles({Root("/other/o.txt"), Root("/docs/r.txt")}, false, 4);
  Settle();
  provider()->SetSearchMode(true);
  Advance(300);
  EXPECT_EQ(TakeLog(), Lines{});
  provider()->GetFiles({Root("/other/o.txt")}, false, 5);
  Settle();
  Advance(300);
  EXPECT_EQ(TakeLog(), Lines{"updated o.txt"});
}

TEST_F(ItemStates, ThumbnailsAreFramedInTheMiddleOfAHundredSquare) {
  struct Case {
    int w, h;
    QPoint first, last;  // the picture's corners in the frame
  } cases[] = {
      {200, 50, {0, 25}, {99, 74}},  // clipped on both sides
      {60, 40, {20, 30}, {79, 69}},
      {100, 100, {0, 0}, {99, 99}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const QImage framed = FrameThumbnail(Filled(c.w, c.h, Qt::red), 100, 100);
    ASSERT_EQ(framed.size(), QSize(100, 100));
    EXPECT_EQ(framed.pixel(c.first), QColor(Qt::red).rgba());
    EXPECT_EQ(framed.pixel(c.last), QColor(Qt::red).rgba());
    if (c.first.x() > 0) {
      EXPECT_EQ(qAlpha(framed.pixel(c.first.x() - 1, c.first.y())), 0);
    }
    if (c.first.y() > 0) {
      EXPECT_EQ(qAlpha(framed.pixel(c.first.x(), c.first.y() - 1)), 0);
    }
    if (c.last.y() < 99) {
      EXPECT_EQ(qAlpha(framed.pixel(c.last.x(), c.last.y() + 1)), 0);
    }
  }
  QImage cleared = Filled(3, 2, QColor(10, 20, 30));
  ClearBitmapAlpha(&cleared);
  EXPECT_EQ(cleared.pixel(2, 1), qRgba(10, 20, 30, 0));
}

TEST_F(ItemStates, AFolderPreviewShowsFourPicturesOneACell) {
  // Three small pictures, then two wide ones, among other files.
  const std::map<std::u16string, QImage> made = {
      {u"/f/1.png", Filled(20, 20, Qt::red)},
      {u"/f/2.png", Filled(20, 20, Qt::green)},
      {u"/f/4.png", Filled(20, 20, Qt::blue)},
      {u"/f/5.png", Filled(60, 20, Qt::yellow)},
      {u"/f/6.png", Filled(60, 20, Qt::cyan)},
      {u"/f/7.png", Filled(20, 20, Qt::magenta)},  // after the second wide
  };
  const std::vector<std::u16string> files = {u"/f/1.png", u"/f/2.png",
                                             u"/f/3.txt", u"/f/4.png",
                                             u"/f/5.png", u"/f/6.png",
                                             u"/f/7.png"};
  std::vector<std::u16string> asked;
  const std::vector<QImage> pictures = CollectPreviewPictures(
      files,
      [&](const std::u16string& f) {
        asked.push_back(f);
        return std::make_unique<QImage>(made.at(f));
      },
      [] { return false; });
  EXPECT_EQ(asked.size(), 5u);  // the text file is not a picture; 7 not asked
  ASSERT_EQ(pictures.size(), 5u);
  QImage background(88, 80, QImage::Format_ARGB32_Premultiplied);
  background.fill(Qt::transparent);
  const QImage preview = LayoutFolderPreview(background, pictures);
  ASSERT_EQ(preview.size(), QSize(100, 100));
  // x0 6, y0 10: the cells at (12, 24), (56, 24), (12, 58), (56, 58); a
  // small picture sits 8 right and 4 down in its cell.
  EXPECT_EQ(preview.pixel(20, 28), QColor(Qt::blue).rgba());   // last found
  EXPECT_EQ(preview.pixel(64, 28), QColor(Qt::green).rgba());
  EXPECT_EQ(preview.pixel(20, 62), QColor(Qt::red).rgba());
  EXPECT_EQ(preview.pixel(56, 62), QColor(Qt::yellow).rgba());  // first wide
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 100; ++x)
      ASSERT_NE(preview.pixel(x, y), QColor(Qt::cyan).rgba()) << x << "," << y;
  }

  // On the disk: pictures only after the ninth file give no preview.
  for (int i = 0; i < 9; ++i)
    MakeFile("/late/" + std::to_string(i) + ".txt");
  MakePicture("/late/9.png", 30, 20, Qt::red);
  EXPECT_EQ(provider()->MakeFolderPreview(Root("/late")), nullptr);
  MakePicture("/early/a.png", 30, 20, Qt::red);
  MakeFile("/early/b.txt");
  std::unique_ptr<QImage> real = provider()->MakeFolderPreview(Root("/early"));
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(real->size(), QSize(100, 100));
  EXPECT_EQ(GetFileTypeImageId(Root("/early"), true, false),
            kImagePictureFolder);
}

TEST_F(ItemStates, LocalPicturesComeFromTheStoreWhileTheirTimeHolds) {
  MakePicture("/docs/pic.png", 50, 40, Qt::red);
  const auto first_time = fs::last_write_time(R("/docs/pic.png"));
  Show("/docs");
  provider()->GetFiles({Root("/docs/pic.png")}, false, 1);
  Advance(300);
  EXPECT_EQ(TakeLog(), Lines{"updated pic.png 100x100"});
  ASSERT_EQ(observer_->updated.size(), 1u);
  EXPECT_EQ(observer_->updated[0].pThumbnail->pixel(50, 50),
            QColor(Qt::red).rgba());
  EXPECT_EQ(qAlpha(observer_->updated[0].pThumbnail->pixel(24, 50)), 0);
  EXPECT_EQ(provider()->thumbnail_cache()->save_count(), 1);

  // Another picture under the same time: the stored one, not saved again.
  MakePicture("/docs/pic.png", 50, 40, Qt::blue);
  fs::last_write_time(R("/docs/pic.png"), first_time);
  provider()->GetFiles({Root("/docs/pic.png")}, false, 2);
  Advance(300);
  ASSERT_EQ(observer_->updated.size(), 1u);
  EXPECT_EQ(observer_->updated[0].pThumbnail->pixel(50, 50),
            QColor(Qt::red).rgba());
  EXPECT_EQ(provider()->thumbnail_cache()->save_count(), 1);

  // A new time: made again and saved.
  fs::last_write_time(R("/docs/pic.png"), first_time + std::chrono::seconds(5));
  provider()->GetFiles({Root("/docs/pic.png")}, false, 3);
  Advance(300);
  ASSERT_EQ(observer_->updated.size(), 1u);
  EXPECT_EQ(observer_->updated[0].pThumbnail->pixel(50, 50),
            QColor(Qt::blue).rgba());
  EXPECT_EQ(provider()->thumbnail_cache()->save_count(), 2);
  // A text file gets none; a picture the readers cannot decode neither.
  MakeFile("/docs/broken.png");
  provider()->GetFiles({Root("/docs/broken.png")}, false, 4);
  Advance(300);
  EXPECT_EQ(TakeLog().back(), "updated broken.png");
}

TEST_F(ItemStates, CloudPicturesAskTheEngineOnceASecondUntilTheFileIsThere) {
  cloud_item row = Row(u"/pics", u"p.jpg");
  for (int i = 0; i < 20; ++i)
    row.content_hash[i] = 0xAB;
  browser_.engine->listings[Root("/pics")] = {row};
  fs::create_directories(R("/pics"));
  provider()->IsCloudItemsVisible();
  Show("/pics");
  TakeLog();
  const std::u16string path = Root("/pics/p.jpg");
  auto pass = [&] {
    provider()->GetFiles({path}, false, 1);
    Advance(300);
  };
  auto requests = [&] { return browser_.engine->Count("RequestThumbnails("); };
  pass();  // the first pass only stamps
  EXPECT_EQ(provider()->thumbnail_request_times().count(path), 1u);
  EXPECT_EQ(requests(), 0);
  pass();  // 300, 600, 900 ms later: not yet
  pass();
  pass();
  EXPECT_EQ(requests(), 0);
  pass();  // 1200 ms after the stamp
  EXPECT_EQ(requests(), 1);
  EXPECT_EQ(browser_.engine->calls.back(),
            "RequestThumbnails(" + utf16_to_utf8(path) + ")");
  EXPECT_EQ(TakeLog().back(), "updated p.jpg");

  // The engine's file, by the lower-case digest: the stamp goes and the
  // picture is shown framed.
  std::string digest;
  for (int i = 0; i < 20; ++i)
    digest += "ab";
  const std::string thumb = "/.zembra.cache/.thumbnail/" + digest + ".jpg";
  MakePicture(thumb, 80, 60, Qt::red, "JPG");
  pass();
  EXPECT_EQ(TakeLog(), Lines{"updated p.jpg 100x100"});
  EXPECT_EQ(provider()->thumbnail_request_times().count(path), 0u);
  EXPECT_EQ(requests(), 1);

  // A link in its place is not read: no picture, the stamp again.
  fs::rename(R(thumb), R("/elsewhere.jpg"));
  fs::create_symlink(R("/elsewhere.jpg"), R(thumb));
  pass();
  EXPECT_EQ(TakeLog(), Lines{"updated p.jpg"});
  EXPECT_EQ(provider()->thumbnail_request_times().count(path), 1u);
}

TEST_F(ItemStates, TheRequeryTimerTakesTenPathsARun) {
  Show("/docs");
  std::vector<std::u16string> paths;
  for (int i = 0; i < 12; ++i) {
    MakeFile("/docs/q" + std::to_string(i + 10) + ".txt");
    paths.push_back(Root("/docs/q" + std::to_string(i + 10) + ".txt"));
  }
  provider()->AddRequeryPathsForTesting(paths);
  Advance(2900);  // the first run is 3000 ms after the provider was made
  EXPECT_EQ(provider()->requery_paths().size(), 12u);
  Advance(100);
  EXPECT_EQ(provider()->requery_paths(),
            (std::vector<std::u16string>{paths[10], paths[11]}));
  Advance(1500);
  EXPECT_TRUE(provider()->requery_paths().empty());
  int updated = 0;
  for (const std::string& line : TakeLog())
    updated += line.rfind("updated", 0) == 0;
  EXPECT_GE(updated, 1);
  ASSERT_FALSE(observer_->updated.empty());
}

TEST_F(ItemStates, StateQueriesAndTheEnginesEntries) {
  MakeFile("/other/a.txt");
  Show("/docs");
  FileItemInfo item;
  item.sFolderPath = Root("/other/");
  item.sFileName = u"a.txt";
  item.dwState = 0x101;
  // No engine: the state as it came, still reported.
  provider()->GetItemStat(item);
  Settle();
  EXPECT_EQ(TakeLog(), Lines{"stat a.txt 257"});
  {
    shell::FakeEngineServer server;
    ASSERT_TRUE(server.listening());
    server.Start([](const shell::bytes&) {
      return shell::Answer::Reply(shell::StateReply(0x09));
    });
    provider()->GetItemStat(item);  // another folder: answered all the same
    Settle();
    EXPECT_EQ(TakeLog(), Lines{"stat a.txt 265"});  // 0x109
  }

  // The engine's added and removed entries: the shown folder's only, the
  // skip rule not applied.
  provider()->AddCloudFile(Row(u"/other", u"x.txt"));
  Settle();
  EXPECT_EQ(TakeLog(), Lines{});
  EXPECT_TRUE(provider()->cloud_entry_paths().empty());
  provider()->AddCloudFile(Row(u"/docs", u"~$c.docx"));
  Settle();
  EXPECT_EQ(TakeLog(), Lines{"added ~$c.docx"});
  EXPECT_EQ(provider()->cloud_entry_paths(),
            std::vector<std::u16string>{Root("/docs/~$c.docx")});
  provider()->DelCloudFile(Row(u"/docs", u"~$c.docx"));
  provider()->DelCloudFile(Row(u"/docs", u"never.txt"));
  provider()->DelCloudFile(Row(u"/other", u"x.txt"));
  Settle();
  EXPECT_EQ(TakeLog(), (Lines{"removed " + R("/docs/~$c.docx"),
                              "removed " + R("/docs/never.txt")}));
  EXPECT_TRUE(provider()->cloud_entry_paths().empty());
}

// ---- The watcher ----

TEST_F(ItemStates, TheWatcherCoalescesChangesOfTheShownFolder) {
  using C = watcher_thread::Change;
  const std::u16string s = u"/nonexistent-zembra/a/shown/";
  watcher_thread* w = provider()->watcher();
  w->SetWatchPath(s);
  struct Step {
    C change;
    std::u16string path;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    Lines queue;
    int checks;  // location checks asked for
  } cases[] = {
      {"create and delete",
       {{C::kAdded, s + u"x"}, {C::kRemoved, s + u"x"}},
       {},
       0},
      {"delete and create",
       {{C::kRemoved, s + u"x"}, {C::kAdded, s + u"x"}},
       {},
       0},
      {"a->b->c",
       {{C::kRenamedOld, s + u"a"},
        {C::kRenamedNew, s + u"b"},
        {C::kRenamedOld, s + u"b"},
        {C::kRenamedNew, s + u"c"}},
       {"rename a>c"},
       0},
      {"a->b->a",
       {{C::kRenamedOld, s + u"a"},
        {C::kRenamedNew, s + u"b"},
        {C::kRenamedOld, s + u"b"},
        {C::kRenamedNew, s + u"a"}},
       {},
       0},
      {"content", {{C::kModified, s + u"x"}}, {}, 0},
      {"sub-folder",
       {{C::kAdded, s + u"sub/x"}, {C::kRemoved, s + u"sub/y"}},
       {},
       0},
      {"two additions",
       {{C::kAdded, s + u"x"}, {C::kAdded, s + u"y"}},
       {"added x", "added y"},
       0},
      {"parent removed",
       {{C::kAdded, s + u"x"}, {C::kRemoved, u"/nonexistent-zembra/a"}},
       {},
       1},
      {"parent renamed",
       {{C::kAdded, s + u"x"},
        {C::kRenamedOld, u"/nonexistent-zembra"},
        {C::kRenamedNew, u"/nonexistent-zembra2"}},
       {},
       1},
      {"shown folder removed",
       {{C::kRemoved, u"/nonexistent-zembra/a/shown"}},
       {},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int checks = w->location_checks();
    for (const Step& step : c.steps)
      w->HandleChange(step.change, step.path);
    Lines queue;
    for (const WatcherAction& a : w->queued_actions()) {
      auto name = [&](const std::u16string& p) {
        return utf16_to_utf8(p.substr(s.size()));
      };
      queue.push_back(a.action == WatcherAction::kRename
                          ? "rename " + name(a.old_path) + ">" + name(a.path)
                          : (a.action == WatcherAction::kAdded ? "added "
                                                               : "removed ") +
                                name(a.path));
    }
    EXPECT_EQ(queue, c.queue);
    EXPECT_EQ(w->location_checks() - checks, c.checks);
    w->PostActions();  // empties the queue (the provider shows no folder)
    EXPECT_TRUE(w->queued_actions().empty());
  }
  // The kernel's queue overflowed: the queue goes, the folder is read again.
  w->HandleChange(C::kAdded, s + u"x");
  w->HandleOverflow();
  EXPECT_TRUE(w->queued_actions().empty());
  EXPECT_EQ(w->rereads(), 1);
}

TEST_F(ItemStates, TheWatcherDeliversRealChangesAfterThreeHundredMs) {
  MakeFile("/docs/deep/keep.txt");
  Show("/docs/deep", /*watch=*/true);
  watcher_thread* w = provider()->watcher();
  ASSERT_TRUE(test_kit::eventually(
      [&] { return w->watched_folder() == Root("/docs/deep"); }));
  TakeLog();
  // A change made by `make` is queued and its delivery posted (due 300 ms
  // after the post, on the manual clock).
  auto queued = [&](const std::function<void()>& make) {
    const uint64_t before = w->deliveries_scheduled();
    make();
    return test_kit::eventually([&] {
      return w->deliveries_scheduled() > before &&
             !w->queued_actions().empty();
    });
  };

  ASSERT_TRUE(queued([&] { MakeFile("/docs/deep/new.txt"); }));
  Settle();
  EXPECT_EQ(TakeLog(), Lines{});  // not before 300 ms
  Advance(300);
  EXPECT_EQ(TakeLog(), Lines{"added new.txt"});

  ASSERT_TRUE(queued([&] {
    fs::rename(R("/docs/deep/new.txt"), R("/docs/deep/renamed.txt"));
  }));
  Advance(300);
  EXPECT_EQ(TakeLog(), Lines{"changed renamed.txt"});

  ASSERT_TRUE(queued([&] { fs::remove(R("/docs/deep/renamed.txt")); }));
  Advance(300);
  EXPECT_EQ(TakeLog(), Lines{"removed " + R("/docs/deep/renamed.txt")});

  // Search mode: the batch is dropped unread.
  provider()->SetSearchMode(true);
  const uint64_t read = w->batches_read();
  MakeFile("/docs/deep/during_search.txt");
  ASSERT_TRUE(test_kit::eventually([&] { return w->batches_read() > read; }));
  Advance(300);
  EXPECT_TRUE(w->queued_actions().empty());
  EXPECT_EQ(TakeLog(), Lines{});
  provider()->SetSearchMode(false);

  // The shown folder kept off the disk (cloud-only): dropped unread too,
  // until it is listed as a local folder again.
  browser_.engine->excluded.insert(Root("/docs/deep"));
  Show("/docs/deep", /*watch=*/true);
  ASSERT_TRUE(provider()->IsCloudOnlyFolder());
  Advance(300);
  TakeLog();  // what the listing itself brought
  const uint64_t read_cloud_only = w->batches_read();
  MakeFile("/docs/deep/while_cloud_only.txt");
  ASSERT_TRUE(test_kit::eventually(
      [&] { return w->batches_read() > read_cloud_only; }));
  Advance(300);
  EXPECT_TRUE(w->queued_actions().empty());
  EXPECT_EQ(TakeLog(), Lines{});
  browser_.engine->excluded.clear();
  Show("/docs/deep", /*watch=*/true);
  ASSERT_FALSE(provider()->IsCloudOnlyFolder());
  Advance(300);
  TakeLog();
  ASSERT_TRUE(queued([&] { MakeFile("/docs/deep/after.txt"); }));
  Advance(300);
  EXPECT_EQ(TakeLog(), Lines{"added after.txt"});

  // An ancestor renamed: the location check.
  const int checks = w->location_checks();
  fs::rename(R("/docs"), R("/docs_moved"));
  ASSERT_TRUE(test_kit::eventually(
      [&] { return w->location_checks() > checks; }));
}

}  // namespace
