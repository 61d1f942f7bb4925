// The file search over real folders on the manual clock, reporting to a
// recording browser window: patterns and matching, what is never found,
// the batches and their spacing (an injected draw), a cancelled search's
// late batches, and the search bar through real key presses and clicks.
#include "client/finder/file_search.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>

#include "client/coresync/account/user.h"
#include "client/coresync/events_test_util.h"
#include "client/finder/data/folder_data_provider.h"
#include "client/finder/finder_test_util.h"
#include "client/finder/views/file_search_view.h"
#include "client/profiles/profile.h"
#include "tests/kit/eventually.h"
#include "tests/ui_kit/ui_kit_test_util.h"

namespace {

namespace fs = std::filesystem;
using client_test::Lines;
using platform::utf8_to_utf16;

// Fixture for the search over real folders: it signs in user 42 with a sync folder on disk, makes
// that user's profile the default, and opens a fixture browser whose window writes its calls as
// lines into a log. A test makes files, starts a search through the handle, and then alternates
// between the UI loop and the manual clock until the log shows the end. Expectations are read back
// from those log lines, so their wording and order are part of what is checked.
class FileSearch : public client_test::EventsTest {
 protected:
  // The order matters: the profile is chosen by the user's id before GetDefaultProfile() is asked
  // for it, and the browser is built last, over a signed-in user with an existing folder.
  FileSearch() {
    client_test::EnsureApplication();
    root_ = home_.root + "/Sync";
    fs::create_directories(root_);
    User* u = SignIn();
    u->info.user_id = 42;
    u->info.sync_dir = utf8_to_utf16(root_);
    SetLastUsedProfile("42");
    browser_ = std::make_unique<client_test::FinderFixture>(GetDefaultProfile());
  }
  // The handle goes while the browser it reports to is still there. The random source is static
  // and may hold a lambda that refers to a test's local, so it must not pass to the next test.
  ~FileSearch() override {
    FileSearchHandle::DestroyInstance();
    FileSearchHandle::SetRandomSourceForTesting(nullptr);
    browser_.reset();
    FolderDataProvider::DestroyInstance();
  }

  // `rel` starts with a slash, because it is appended to `root_` as it is. The content is one
  // byte; names are what count here.
  void MakeFile(const std::string& rel) {
    fs::create_directories(fs::path(root_ + rel).parent_path());
    std::ofstream(root_ + rel) << "x";
  }
  FileSearchHandle* handle() { return FileSearchHandle::GetInstance(); }
  // The log belongs to the browser fixture, so it may not be used after `browser_` is reset.
  Lines& log() { return browser_->log; }
  // Runs UI tasks until `done`, bounded.
  bool UiUntil(const std::function<bool()>& done) {
    // Each try runs the posted UI tasks first and then asks `done`, since the worker's reports
    // arrive as tasks. The manual clock is not moved, so a batch waiting for its spacing does not
    // come through this alone.
    return test_kit::eventually([&] {
      threads_.RunUi();
      return done();
    });
  }
  int Count(const std::string& prefix) {
    int n = 0;
    // rfind with position 0 can match only at the start of the line, which makes it a prefix test;
    // the bool adds 0 or 1.
    for (const std::string& line : log())
      n += line.rfind(prefix, 0) == 0;
    return n;
  }
  bool Finished() { return Count("window: ShowSearchFinished") > 0; }
  // The found paths below the sync folder, from every accepted batch.
  std::set<std::string> Found() {
    // Paths are cut at a space followed by `root_`, not at each space, so a file name with spaces
    // stays whole. With root /r, the line "window: AddSearchResults /r/a b /r/c" gives "/a b" and
    // "/c". Being a set, it hides a path reported twice; the total in the finishing line would
    // still show it.
    std::set<std::string> out;
    const std::string tag = "window: AddSearchResults";
    for (const std::string& line : log()) {
      if (line.rfind(tag, 0) != 0)
        continue;
      size_t at = tag.size();
      while (at < line.size()) {
        const size_t next = line.find(' ' + root_, at + 1);
        const std::string path = line.substr(
            at + 1, (next == std::string::npos ? line.size() : next) - at - 1);
        out.insert(path.substr(root_.size()));
        at = next == std::string::npos ? line.size() : next;
      }
    }
    return out;
  }
  std::vector<size_t> BatchSizes() {
    // The size is the number of spaces less the one inside the tag: two paths make three spaces,
    // so 3 - 1 = 2. This holds only while no reported path contains a space.
    std::vector<size_t> sizes;
    for (const std::string& line : log()) {
      if (line.rfind("window: AddSearchResults", 0) == 0)
        sizes.push_back(static_cast<size_t>(
            std::count(line.begin(), line.end(), ' ') - 1));
    }
    return sizes;
  }

  std::string root_;
  std::unique_ptr<client_test::FinderFixture> browser_;
};

// Plain text is wrapped in stars, while text that already has a star is taken as the whole
// pattern: "abc" becomes "*abc*", but "a*c" stays and so must fit the entire name.
TEST_F(FileSearch, PatternsAndMatching) {
  struct Case {
    const char16_t* text;
    const char16_t* pattern;
  } patterns[] = {{u"abc", u"*abc*"}, {u"a*c", u"a*c"}, {u"*", u"*"}};
  for (const Case& c : patterns) {
    // No UI task is run before the checks: the pattern and the searching state must be right as
    // soon as StartSearch and StopSearch return.
    handle()->StartSearch(utf8_to_utf16(root_), c.text);
    EXPECT_EQ(handle()->pattern(), c.pattern);
    EXPECT_TRUE(handle()->IsSearching());
    handle()->StopSearch();
    EXPECT_FALSE(handle()->IsSearching());
  }
  // The pairs fix the edges: a star may stand for nothing ("ac" fits "a*c"), a question mark needs
  // exactly one character ("ab" fails "a?b"), and both ends are anchored ("abcd" and "xac" fail
  // "a*c").
  struct Match {
    const char16_t* name;
    const char16_t* pattern;
    bool match;
  } matches[] = {
      {u"xabcx", u"*abc*", true}, {u"abc", u"*abc*", true},
      {u"abx", u"*abc*", false},  {u"abc", u"a*c", true},
      {u"ac", u"a*c", true},      {u"abcd", u"a*c", false},
      {u"xac", u"a*c", false},    {u"a.b", u"a?b", true},
      {u"ab", u"a?b", false},     {u"aXbXc", u"a*b*c", true},
      {u"", u"*", true},          {u"", u"?", false},
  };
  for (const Match& m : matches) {
    EXPECT_EQ(MatchWildcard(m.name, m.pattern), m.match)
        << platform::utf16_to_utf8(m.name) << " "
        << platform::utf16_to_utf8(m.pattern);
  }
}

// Six entries are expected. Letter case is ignored (ABC.TXT), folders count as results
// (abcfolder), and a hidden folder hides its whole subtree, even two levels down in /.hid/in.
TEST_F(FileSearch, FindsByNameButNeverHiddenSkippedOrBelowThem) {
  for (const char* rel :
       {"/ABC.TXT", "/sub/xabc.doc", "/sub/deeper/abc", "/sub/other.txt",
        "/.abc_hidden", "/.hid/abc.txt", "/.hid/in/abc2.txt", "/abc.tmp",
        "/~$abc.docx", "/thumbs.db", "/.zembra.cache/abc.jpg",
        "/outside/abc_linked.txt"}) {
    MakeFile(rel);
  }
  fs::create_directories(root_ + "/abcfolder");
  // The link's own name matches and so is found, but the walk must not enter it. Otherwise
  // abc_linked.txt would come a second time, as /sub/link_abc/abc_linked.txt.
  fs::create_directory_symlink(root_ + "/outside", root_ + "/sub/link_abc");
  handle()->StartSearch(utf8_to_utf16(root_), u"abc");
  ASSERT_TRUE(UiUntil([&] { return Finished(); })) << testing::PrintToString(log());
  EXPECT_EQ(Found(),
            (std::set<std::string>{"/ABC.TXT", "/sub/xabc.doc",
                                   "/sub/deeper/abc", "/abcfolder",
                                   "/sub/link_abc", "/outside/abc_linked.txt"}));
  // The first report: the first examined entry's folder.
  ASSERT_FALSE(log().empty());
  // Whatever order the disk lists entries in, the first one examined is a direct child of the
  // root, so this line is stable.
  EXPECT_EQ(log().front(), "window: ShowSearchLocation " + root_);
  EXPECT_EQ(log().back(), "window: ShowSearchFinished 6");
  EXPECT_FALSE(handle()->IsSearching());  // released on completion
  EXPECT_EQ(handle()->found_count(), 0);
}

TEST_F(FileSearch, BatchesOfTwentyToThirtyThreeHundredMsApart) {
  for (int i = 0; i < 100; ++i)
    MakeFile("/many/n" + std::to_string(i) + ".txt");
  // A batch holds 30 less the draw: 0, 10 and 5 give 30, 20 and 25. The fourth draw finds the list
  // empty and returns 0, allowing 30, but only 100 - 75 = 25 files are left.
  std::vector<int> draws = {0, 10, 5};
  FileSearchHandle::SetRandomSourceForTesting([&draws] {
    const int r = draws.empty() ? 0 : draws.front();
    if (!draws.empty())
      draws.erase(draws.begin());
    return r;
  });
  handle()->StartSearch(utf8_to_utf16(root_ + "/many"), u"n");
  // The walk ends at once on the manual clock; the first batch follows.
  ASSERT_TRUE(UiUntil([&] { return BatchSizes().size() == 1; }));
  const std::vector<size_t> expected = {30, 20, 25, 25};
  // On entry to each turn `i` batches have arrived. At 299 ms there must still be `i`, and the
  // 300th millisecond brings the next one.
  for (size_t i = 1; i < expected.size(); ++i) {
    threads_.clock.advance(299);
    threads_.RunUi();
    EXPECT_EQ(BatchSizes().size(), i);
    threads_.clock.advance(1);
    ASSERT_TRUE(UiUntil([&] { return BatchSizes().size() == i + 1; }));
  }
  ASSERT_TRUE(UiUntil([&] { return Finished(); }));
  EXPECT_EQ(BatchSizes(), expected);
  EXPECT_EQ(Found().size(), 100u);
  EXPECT_EQ(log().back(), "window: ShowSearchFinished 100");
}

TEST_F(FileSearch, ACancelledSearchsLateBatchesAreRejected) {
  for (int i = 0; i < 40; ++i)
    MakeFile("/old/n" + std::to_string(i) + ".txt");
  MakeFile("/new/n_new.txt");
  // Draining the queue first makes `before` a true baseline, so growth in the count comes from the
  // search.
  threads_.RunUi();
  const size_t before = threads_.loop->task_runner()->pending_count();
  handle()->StartSearch(utf8_to_utf16(root_ + "/old"), u"n");
  // Its first batch is posted (with the progress report), not yet run.
  ASSERT_TRUE(test_kit::eventually([&] {
    return threads_.loop->task_runner()->pending_count() >= before + 2;
  }));
  // The id is read before the stop, because it is the cancelled search's id that must no longer be
  // current.
  const uint64_t id = handle()->search_id();
  handle()->StopSearch();
  EXPECT_FALSE(handle()->IsCurrentSearch(id));
  handle()->StartSearch(utf8_to_utf16(root_ + "/new"), u"n");
  ASSERT_TRUE(UiUntil([&] { return Finished(); }));
  // The cancelled search's reports were still queued when the new one began, and UiUntil runs them
  // too. A path under /old here would mean that its batch was accepted.
  EXPECT_EQ(Found(), std::set<std::string>{"/new/n_new.txt"});
  EXPECT_EQ(log().back(), "window: ShowSearchFinished 1");

  // No browser open: reports are dropped.
  browser_.reset();
  // The log went with the browser, so nothing is compared from here on; the reports only have to
  // run through without a window to receive them.
  handle()->StartSearch(utf8_to_utf16(root_ + "/new"), u"n");
  threads_.clock.advance(1000);
  handle()->StopSearch();
  threads_.RunUi();
}

// The worker's own reports, as it makes them (its thread).
class RecordingSearch : public FileSearchDelegate {
 public:
  void Searching(const std::u16string& folder, int examined) override {
    Add("Searching " + platform::utf16_to_utf8(folder) + " " +
        std::to_string(examined));
  }
  void SearchResult(const std::vector<std::u16string>& paths,
                    uint64_t search_id) override {
    std::string line = "SearchResult " + std::to_string(search_id);
    for (const auto& p : paths)
      line += " " + platform::utf16_to_utf8(p);
    Add(line);
  }
  // `stopped` is written as 0 or 1, so "SearchComplete 1 0 7" reads as one found, not stopped,
  // search 7.
  void SearchComplete(int total, bool stopped, uint64_t search_id) override {
    Add("SearchComplete " + std::to_string(total) + " " +
        std::to_string(stopped) + " " + std::to_string(search_id));
  }
  // Swapping under the lock hands over the lines and leaves the list empty in one step, so a later
  // call returns only newer reports.
  Lines Take() {
    std::lock_guard<std::mutex> hold(lock_);
    Lines out;
    out.swap(lines_);
    return out;
  }

 private:
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> hold(lock_);
    lines_.push_back(line);
  }
  // Guards `lines_`, which the worker's thread fills and the test's thread takes.
  std::mutex lock_;
  Lines lines_;
};

TEST_F(FileSearch, TheFirstProgressReportIsTheFirstExaminedFolderWithOne) {
  // Skipped entries and what lies below them are not examined.
  for (const char* rel : {"/top/.hid/abc0.txt", "/top/~$abc4.docx",
                          "/top/sub/abc1.txt", "/top/sub/b.txt",
                          "/none/.hid/abc2.txt", "/none/~$abc3.docx"})
    MakeFile(rel);
  const std::string top = root_ + "/top";
  // The 7 in each expected line is the search id given to the worker below. In /top the hidden
  // folder and the "~$" file are passed over, so the first entry examined is the folder `sub`,
  // reported with its parent and the count 1.
  struct Case {
    std::string folder;
    Lines reports;
  } cases[] = {
      // The clock stands still: the first report only, then the batch.
      {top,
       {"Searching " + top + " 1", "SearchResult 7 " + top + "/sub/abc1.txt",
        "SearchComplete 1 0 7"}},
      // Nothing to examine: no progress, an empty end.
      {root_ + "/none", {"SearchComplete 0 0 7"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    RecordingSearch reports;
    // The worker takes a finished pattern, hence the stars written out; wrapping plain text is the
    // handle's work. `reports` is declared first so that it outlives the worker that calls it.
    FileSearchThread search(utf8_to_utf16(c.folder), u"*abc*", 7, &reports);
    ASSERT_TRUE(search.Start());
    search.WaitForEndForTesting();
    EXPECT_EQ(reports.Take(), c.reports);
  }
  // Through the handle the window shows the reported folder.
  handle()->StartSearch(utf8_to_utf16(top), u"abc");
  ASSERT_TRUE(UiUntil([&] { return Finished(); }));
  ASSERT_FALSE(log().empty());
  EXPECT_EQ(log().front(), "window: ShowSearchLocation " + top);
  EXPECT_EQ(log().back(), "window: ShowSearchFinished 1");
}

// A worker whose first batch is held in its report until the test lets it
// go: the UI thread sees a batch and moves the clock on before the worker
// has begun its wait for the next.
class HeldSearch : public FileSearchDelegate {
 public:
  void Searching(const std::u16string&, int) override {}
  // Only the first batch waits. The wait gives up the lock, so the test can see `batches_` and
  // call Release meanwhile, and its time limit keeps a failed test from leaving the worker stuck.
  void SearchResult(const std::vector<std::u16string>&, uint64_t) override {
    std::unique_lock<std::mutex> hold(lock_);
    if (++batches_ == 1) {
      changed_.notify_all();
      changed_.wait_for(hold, std::chrono::milliseconds(test_kit::kWaitMs),
                        [this] { return released_; });
    }
  }
  void SearchComplete(int, bool, uint64_t) override {}
  bool WaitForFirstBatch() {
    std::unique_lock<std::mutex> hold(lock_);
    // The condition is tested before sleeping as well, so a batch that came before this call is
    // not missed.
    return changed_.wait_for(hold, std::chrono::milliseconds(test_kit::kWaitMs),
                             [this] { return batches_ > 0; });
  }
  void Release() {
    std::lock_guard<std::mutex> hold(lock_);
    released_ = true;
    changed_.notify_all();
  }
  int batches() {
    std::lock_guard<std::mutex> hold(lock_);
    return batches_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int batches_ = 0;
  bool released_ = false;
};

TEST_F(FileSearch, TheBatchSpacingCountsFromEachSending) {
  for (int i = 0; i < 40; ++i)
    MakeFile("/held/n" + std::to_string(i) + ".txt");
  // A draw of 0 makes the first batch 30 of the 40 files, leaving 10 for a second.
  FileSearchHandle::SetRandomSourceForTesting([] { return 0; });
  HeldSearch reports;
  FileSearchThread search(utf8_to_utf16(root_ + "/held"), u"n*", 3, &reports);
  ASSERT_TRUE(search.Start());
  ASSERT_TRUE(reports.WaitForFirstBatch());
  // 30 sent; the spacing passes while the batch is on its way.
  threads_.clock.advance(300);
  // The worker begins its wait only now, with the clock already 300 ms past the sending. Were the
  // spacing counted from the start of the wait, the second batch would need another 300 ms and the
  // check below would time out.
  reports.Release();
  // The other 10 follow with no further move of the clock.
  EXPECT_TRUE(test_kit::eventually([&] { return reports.batches() == 2; }));
  search.Stop();
}

// ---- The bar ----

struct SearchEvents : FileSearchViewDelegate {
  // Events are kept in order: the test below expects 0 for a search, by Enter or by the button,
  // and 1 for the close button.
  void OnFileSearchEvent(int event) override { events.push_back(event); }
  std::vector<int> events;
};

TEST_F(FileSearch, TheBarSearchesOnEnterAndOnItsButton) {
  SearchEvents delegate;
  QWidget window;
  window.resize(234, 55);
  auto* bar = new FileSearchView(&delegate, &window);
  bar->move(10, 10);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // The window must be exposed and active before keys are sent, or the focus checks would depend
  // on the desktop.
  window.activateWindow();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  ui_kit_test::Settle();
  // The box ends at 6 + 149 = 155, exactly where the button begins.
  EXPECT_EQ(bar->search_box()->geometry(), QRect(6, 6, 149, 25));
  EXPECT_EQ(bar->search_button()->geometry(), QRect(155, 6, 33, 25));
  EXPECT_EQ(bar->close_button()->geometry(), QRect(196, 14, 10, 10));

  QTest::mouseClick(bar->search_box()->edit(), Qt::LeftButton, {},
                    QPoint(20, 12));
  ASSERT_NE(bar->search_box()->edit()->edit_wnd(), nullptr);
  QLineEdit* field = bar->search_box()->edit()->edit_wnd()->field();
  ASSERT_NE(field, nullptr);
  QTest::keyClicks(field, "abc");
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(delegate.events, std::vector<int>{0});
  EXPECT_EQ(bar->GetSearchText(), u"abc");
  ui_kit_test::Click(bar->search_button());
  ui_kit_test::Click(bar->close_button());
  // The two events of the clicks follow the one from Enter; a second report for the same key press
  // would show here as an extra 0.
  EXPECT_EQ(delegate.events, (std::vector<int>{0, 0, 1}));
  ui_kit_test::Shoot("file_search_bar", &window);

  // The box takes the focus when asked.
  window.setFocus();
  // The focus was moved away just before, so the check cannot pass on what was left from typing.
  // It may land on the edit or on a widget inside it.
  bar->FocusSearchBox();
  EXPECT_TRUE(bar->search_box()->edit()->isAncestorOf(
                  QApplication::focusWidget()) ||
              bar->search_box()->edit()->hasFocus());

  // A taller bar keeps its children at the bottom.
  bar->resize(214, 45);
  // The bar is 45 high and the box ends at 16 + 25 = 41, keeping 4 below it; the close button
  // keeps 45 - 34 = 11.
  EXPECT_EQ(bar->search_box()->geometry(), QRect(6, 16, 149, 25));
  EXPECT_EQ(bar->close_button()->geometry(), QRect(196, 24, 10, 10));
}

}  // namespace
