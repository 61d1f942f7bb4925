/*
 * Checks the selective-sync lists, the re-download queue and the folder tree against expected
 * tables and recorded calls. The list operations are static and run without any store. The
 * remaining tests work on oper_ from the shared fixture and compare its lists in memory with the
 * stored text, the observer's log and the requests recorded by links_. The queue tests add a
 * manual clock and a message loop, so the two-minute retry passes without waiting.
 */
#include "engine/selsync/sel_sync.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "engine/selsync/selsync_test_util.h"
#include "platform/base/clock.h"
#include "platform/base/message_loop.h"

namespace engine {
namespace selsync_test {
namespace {

namespace fs = std::filesystem;

using L = path_list;

// --- List operations (no store) ---

TEST(SelSyncLists, ListTextBothWays) {
  struct {
    L list;
    std::string text;
  } joins[] = {{{}, ""},
               {{u"/a", u"", u"/b"}, "/a|/b|"},
               {{u"/文档", u"/a b"}, "/文档|/a b|"}};
  for (const auto& c : joins) {
    // Both directions start from a filled output, which shows that the result replaces old content
    // instead of being added to it.
    std::string out = "junk";
    sel_sync::join_path_list(c.list, &out);
    EXPECT_EQ(out, c.text);
  }
  struct {
    std::u16string text;
    L list;
  } parses[] = {
      {u"", {}}, {u"|/a||/b|", {u"/a", u"/b"}}, {u"/a", {u"/a"}}, {u"||", {}}};
  for (const auto& c : parses) {
    L out = {u"junk"};
    sel_sync::parse_path_list(c.text, &out);
    EXPECT_EQ(out, c.list);
  }
}

// A space (0x20) sorts before "/" (0x2F), so "/a b" precedes "/a", while "/a/z" still precedes
// "/ab". "a" is compared as "/a". Capitals come first, because the order is by code unit and does
// not fold case.
TEST(SelSyncLists, OrderPutsAFolderRightBeforeItsDescendants) {
  struct {
    std::u16string a, b;
    bool less;
  } cases[] = {
      {u"/a", u"/a/b", true},  {u"/a/b", u"/a", false}, {u"/a b", u"/a", true},
      {u"/a", u"/a b", false}, {u"/a/z", u"/ab", true}, {u"a", u"/b", true},
      {u"/a", u"/a", false},   {u"/B", u"/a", true},
      {u"/", u"/%", true},     {u"/%", u"/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a.begin(), c.a.end()) + " < " +
                 std::string(c.b.begin(), c.b.end()));
    EXPECT_EQ(sel_sync::path_order_less(c.a, c.b), c.less);
  }
}

// Equal entries survive, as a path does not lie under itself. "/A/b/c" stays beside "/a/b" because
// containment is exact here, while "/a/b/c" goes.
TEST(SelSyncLists, NormaliseKeepsTopMostFolders) {
  struct {
    L in, out;
  } cases[] = {
      {{u"/b", u"/a/x", u"/a", u"/a b"}, {u"/a b", u"/a", u"/b"}},
      {{u"/a", u"/a", u"/a/b"}, {u"/a", u"/a"}},
      {{}, {}},
      {{u"/a/b/c", u"/a/b", u"/A/b/c"}, {u"/A/b/c", u"/a/b"}},
      // The top holds everything, names that sort before "/" too.
      {{u"/%x", u"/", u"/b/c", u"/ a"}, {u"/"}},
  };
  for (auto& c : cases) {
    sel_sync::normalize_list(&c.in);
    EXPECT_EQ(c.in, c.out);
  }
}

// In the first case /c and /C cancel out and /a/b/d goes because /a/b still covers it. In the
// second the exclusion shrinks from /a to /a/b, and both lists must stay as they are.
TEST(SelSyncLists, DiffGivesAddedAndRemovedExclusions) {
  struct {
    L added, removed, added_after, removed_after;
  } cases[] = {
      {{u"/a/b", u"/c"}, {u"/C", u"/a/b/d", u"/e"}, {u"/a/b"}, {u"/e"}},
      {{u"/a/b"}, {u"/a"}, {u"/a/b"}, {u"/a"}},
      {{}, {u"/x"}, {}, {u"/x"}},
      {{u"/x"}, {}, {u"/x"}, {}},
  };
  for (auto& c : cases) {
    sel_sync::diff_ignore_lists(&c.added, &c.removed);
    EXPECT_EQ(c.added, c.added_after);
    EXPECT_EQ(c.removed, c.removed_after);
  }
}

TEST(SelSyncLists, EqualityIgnoringCaseAndLyingUnder) {
  // Needs folding beyond ASCII, which upper_unit gets from the "C.UTF-8" locale.
  EXPECT_TRUE(sel_sync::equals_ignore_case(u"/Ä/b", u"/ä/B"));
  EXPECT_FALSE(sel_sync::equals_ignore_case(u"/a", u"/ab"));
  EXPECT_TRUE(sel_sync::lies_under(u"/a/b", u"/a"));
  EXPECT_TRUE(sel_sync::lies_under(u"\\a\\b", u"/a"));
  EXPECT_FALSE(sel_sync::lies_under(u"/a", u"/a"));
  EXPECT_FALSE(sel_sync::lies_under(u"/A/b", u"/a"));
  EXPECT_FALSE(sel_sync::lies_under(u"/ab", u"/a"));
  // "/" holds everything under lies_under; the containment table below expects the opposite from
  // path_in_folder.
  EXPECT_TRUE(sel_sync::lies_under(u"/a", u"/"));
}

// The containment test: A-Z without case, other letters exactly, a prefix
// sibling never, "/" only itself, "." and ".." resolved, and no length
// limit (a path inside an excluded folder is excluded however long).
TEST(SelSyncLists, ContainmentTable) {
  // "/ä/x" is not inside "/Ä" here, although equals_ignore_case treats the two letters as equal:
  // this test folds A to Z only.
  struct {
    std::u16string path;
    L list;
    bool in;
  } cases[] = {
      {u"/a/b", {u"/A"}, true},
      {u"/a/b", {u"/a/b"}, true},
      {u"/a/b", {u"/a/bc"}, false},
      {u"/a/b", {u"/"}, false},
      {u"/", {u"/"}, true},
      {u"/ab/x", {u"/a"}, false},
      {u"/ä/x", {u"/Ä"}, false},
      {u"/Ä/x", {u"/Ä"}, true},
      {u"/a/./b/../c", {u"/a/c"}, true},
      {u"\\a\\b", {u"/a"}, true},
      {u"", {u"/a"}, false},
      {u"/a" + std::u16string(400, u'x') + u"/f",
       {u"/A" + std::u16string(400, u'x')},
       true},
  };
  for (const auto& c : cases) {
    // Labels a failure with the path's length, which keeps the 400-letter case readable.
    SCOPED_TRACE(c.path.size());
    EXPECT_EQ(sel_sync::path_in_folder_list(c.path, c.list), c.in);
  }
}

// Descending order also puts /s/b before everything in /s/a; what matters is that /s/a/x.txt comes
// before /s/a.
TEST(SelSyncLists, DeleteOrderPutsContentsBeforeTheFolder) {
  std::vector<delete_record> q = {
      {u"/s/a", ""}, {u"/s/a/x.txt", ""}, {u"/s/b", ""}};
  std::sort(q.begin(), q.end(), &sel_sync::delete_record_greater);
  EXPECT_EQ(q[0].path, u"/s/b");
  EXPECT_EQ(q[1].path, u"/s/a/x.txt");
  EXPECT_EQ(q[2].path, u"/s/a");
}

// --- With the stores ---

TEST_F(SelSyncTest, StoringTheIgnoreListLeavesOutTheRootAndTellsObservers) {
  oper_->update_list_item(u"/", true);
  oper_->update_list_item(u"/a", true);
  oper_->update_list_item(u"/b", true);
  // The object hands its list over whole, so "/" stays in memory and reaches the observers, and
  // only the stored text lacks it.
  EXPECT_EQ(stored("selective_sync_ignore_list"), "/a|/b|");
  ASSERT_EQ(observer_.changed.size(), 3u);
  EXPECT_EQ(observer_.changed.back(), (L{u"/", u"/a", u"/b"}));
  ASSERT_TRUE(oper_->clear_ignore_list());
  EXPECT_EQ(stored("selective_sync_ignore_list"), "");
  // Clearing stores the empty list and therefore counts as the fourth change.
  EXPECT_EQ(observer_.changed.size(), 4u);
}

TEST_F(SelSyncTest, UpdateListItemIsIdempotent) {
  oper_->update_list_item(u"/a", true);
  // Emptied so that the counts below cover only the calls that follow.
  observer_.changed.clear();
  oper_->update_list_item(u"/A", false);  // exact text only
  EXPECT_TRUE(observer_.changed.empty());
  oper_->update_list_item(u"/c", true);
  oper_->update_list_item(u"/c", true);
  // Adding /c twice stores once: the second call finds it present and does nothing.
  EXPECT_EQ(observer_.changed.size(), 1u);
  EXPECT_EQ(oper_->ignore_list(), (L{u"/a", u"/c"}));
  oper_->update_list_item(u"/a", false);
  EXPECT_EQ(oper_->ignore_list(), (L{u"/c"}));
  EXPECT_EQ(stored("selective_sync_ignore_list"), "/c|");
}

TEST_F(SelSyncTest, FailedStoreCallsNoObserver) {
  // With the database closed every store fails, yet the entry stays in the list in memory, and the
  // later direct store reports the failure.
  db_->close_sync_db();
  oper_->update_list_item(u"/a", true);
  EXPECT_FALSE(oper_->store_ignore_list());
  EXPECT_TRUE(observer_.changed.empty());
  EXPECT_EQ(oper_->ignore_list(), (L{u"/a"}));
}

TEST_F(SelSyncTest, TakeOverPrefLists) {
  EXPECT_TRUE(oper_->take_over_pref_lists());  // both empty: nothing
  EXPECT_TRUE(oper_->ignore_list().empty());
  links_.legacy_ignore = {u"/x"};
  oper_->update_list_item(u"/old", true);
  // Only the ignore list has legacy content, but both lists are replaced: /old is gone and the
  // to-update list is empty.
  EXPECT_FALSE(oper_->take_over_pref_lists());
  EXPECT_EQ(oper_->ignore_list(), (L{u"/x"}));
  EXPECT_TRUE(oper_->to_update_list().empty());
}

TEST_F(SelSyncTest, MergeToUpdateListStoresIt) {
  // /p appears twice in the argument and is taken once, because the search covers entries added by
  // the same call.
  EXPECT_TRUE(oper_->merge_to_update_list({u"/p", u"/q", u"/p"}));
  EXPECT_EQ(oper_->to_update_list(), (L{u"/p", u"/q"}));
  EXPECT_EQ(stored("selective_sync_to_update_list"), "/p|/q|");
}

// --- Re-download queue, on the manual clock ---

class RedownloadQueueTest : public SelSyncTest {
 protected:
  // Clock and loop are in place before the fixture builds its objects, since the retry timer needs
  // a message loop. TearDown goes the other way round, so those objects are gone before the loop
  // and the clock are.
  void SetUp() override {
    platform::set_current_clock_for_testing(&clock_);
    loop_ = std::make_unique<platform::message_loop>(clock_);
    SelSyncTest::SetUp();
  }
  void TearDown() override {
    SelSyncTest::TearDown();
    loop_.reset();
    platform::set_current_clock_for_testing(nullptr);
  }
  // Takes the list by value, because redownload_queue wants a pointer to a list it may change.
  void queue(L list, int32_t kind = 0) {
    oper_->redownload_queue(&list, kQueueAdd, kind);
  }
  // Moves the clock first, then runs whatever has become due.
  void wait_ms(uint64_t ms) {
    clock_.advance(ms);
    loop_->run_until_idle();
  }
  platform::manual_clock clock_;
  std::unique_ptr<platform::message_loop> loop_;
};

TEST_F(RedownloadQueueTest, AddForgetsTheJournalStoresAndRequestsTheFront) {
  add_entry(u"/x", true);
  add_entry(u"/x/f.txt", false);
  add_entry(u"/x/d", true);
  add_entry(u"/x/d/g.txt", false);
  add_entry(u"/y", true);
  queue({u"/x", u"/y"});
  EXPECT_EQ(stored("selective_sync_to_update_list"), "/x|/y|");
  // Two folders are queued but only the front is asked for; /y waits until /x is finished.
  EXPECT_EQ(links_.requests, (L{u"/x#0"}));
  EXPECT_TRUE(oper_->redownload_busy());
  // Descendants before their folder; the folder itself stays.
  EXPECT_EQ(links_.forgotten, (L{u"/x/d/g.txt", u"/x/d", u"/x/f.txt"}));
  file_journal_entry e;
  EXPECT_TRUE(tree_.get_entry(server_path(u"/x"), &e));
  EXPECT_FALSE(tree_.get_entry(server_path(u"/x/d"), &e));
  EXPECT_TRUE(fs::is_directory(root_ / "x"));
  EXPECT_TRUE(fs::is_directory(root_ / "y"));
}

TEST_F(RedownloadQueueTest, AddingAFolderDropsQueuedPartsAndCancelsTheFront) {
  oper_->update_list_item(u"/a", true);
  queue({u"/a/b", u"/A", u"/z"});
  ASSERT_EQ(links_.requests, (L{u"/a/b#0"}));
  // /a/b lies under /a and /A equals it ignoring case, so both leave the queue. /z moves up and is
  // requested, and /a joins behind it.
  queue({u"/a"}, 1);
  // One cancel for two dropped entries: the busy flag is already clear when /A reaches the front.
  EXPECT_EQ(links_.cancels, 1);
  EXPECT_EQ(oper_->redownload_list(), (L{u"/z", u"/a"}));
  EXPECT_EQ(links_.requests.back(), u"/z#0");
  EXPECT_TRUE(oper_->ignore_list().empty());  // kind 1 re-includes
  EXPECT_EQ(stored("selective_sync_ignore_list"), "");
}

TEST_F(RedownloadQueueTest, ServerGoneCountsAsDone) {
  oper_->update_list_item(u"/x", true);
  queue({u"/x", u"/y"});
  // The request failed, but error 56 with result 10723 takes the finished path: kind 1 stores the
  // shortened ignore list and /y is requested at once, without a timer.
  oper_->on_redownload_tree_result(56, true, 10723, true, 1);
  EXPECT_EQ(oper_->redownload_list(), (L{u"/y"}));
  EXPECT_TRUE(oper_->ignore_list().empty());
  EXPECT_EQ(stored("selective_sync_ignore_list"), "");
  EXPECT_EQ(stored("selective_sync_to_update_list"), "/y|");
  EXPECT_EQ(links_.requests, (L{u"/x#0", u"/y#0"}));
  EXPECT_FALSE(oper_->retry_timer_running());
}

TEST_F(RedownloadQueueTest, TransportFailureRetriesAfterTwoMinutes) {
  queue({u"/x", u"/y"});
  // Any failure other than the 56 and 10723 pair keeps the queue in order, clears the busy flag
  // and arms the timer.
  oper_->on_redownload_tree_result(14, true, 0, true, 1);
  EXPECT_FALSE(oper_->redownload_busy());
  EXPECT_TRUE(oper_->retry_timer_running());
  EXPECT_EQ(oper_->redownload_list(), (L{u"/x", u"/y"}));
  // One millisecond short of the delay nothing is sent; the next one triggers the second request
  // for /x.
  wait_ms(kRedownloadRetryMs - 1);
  EXPECT_EQ(links_.requests.size(), 1u);
  wait_ms(1);
  EXPECT_EQ(links_.requests, (L{u"/x#0", u"/x#0"}));
  EXPECT_FALSE(oper_->retry_timer_running());
  // A server error other than 10723 is retried as well.
  oper_->on_redownload_tree_result(56, true, 3, true, 1);
  EXPECT_TRUE(oper_->retry_timer_running());
  // Removing the front meanwhile asks for the next one at once.
  L remove = {u"/X"};
  // The failure left the queue idle, so no cancel is needed and /y is requested during the
  // removal. "/X" matches /x because queue entries are compared ignoring case.
  oper_->redownload_queue(&remove, kQueueRemove, 0);
  EXPECT_EQ(links_.requests.back(), u"/y#0");
  EXPECT_EQ(stored("selective_sync_to_update_list"), "/y|");
  // The timer still fires and finds the queue busy: nothing more is sent.
  wait_ms(kRedownloadRetryMs);
  EXPECT_EQ(links_.requests.size(), 3u);
}

TEST_F(RedownloadQueueTest, SuccessOfKindTwoTellsObserversWithoutStoring) {
  oper_->update_list_item(u"/x", true);
  queue({u"/x"});
  observer_.changed.clear();
  // Kind 2 goes through on_ignore_list_changed instead of store_ignore_list. The observer is told
  // once with the empty list, while the stored text still names /x.
  oper_->on_redownload_tree_result(0, true, 0, false, 2);
  EXPECT_TRUE(oper_->redownload_list().empty());
  EXPECT_TRUE(oper_->ignore_list().empty());
  ASSERT_EQ(observer_.changed.size(), 1u);
  EXPECT_TRUE(observer_.changed[0].empty());
  EXPECT_EQ(stored("selective_sync_ignore_list"), "/x|");  // not stored
  // The queue itself is stored for every kind, so its finished entry is gone from the database.
  EXPECT_EQ(stored("selective_sync_to_update_list"), "");
}

TEST_F(RedownloadQueueTest, EmptyQueueEdges) {
  L none;
  // With nothing queued there is nothing to ask for again, so no timer starts and a finished call
  // sends no request.
  oper_->redownload_queue(&none, kQueueRetry, 0);
  EXPECT_FALSE(oper_->retry_timer_running());
  oper_->redownload_queue(&none, kQueueFinished, 1);
  EXPECT_TRUE(links_.requests.empty());
  // A reply without a record only clears the busy flag.
  queue({u"/x"});
  oper_->on_redownload_tree_result(13, false, 0, true, 1);
  EXPECT_FALSE(oper_->redownload_busy());
  EXPECT_FALSE(oper_->retry_timer_running());
  EXPECT_EQ(oper_->redownload_list(), (L{u"/x"}));
  // A refused request leaves the queue waiting, not busy.
  links_.accept_requests = false;
  // The lost reply left /x queued and idle, so this call does ask for it; the refusal must not
  // mark the queue busy.
  oper_->start_next_redownload();
  EXPECT_FALSE(oper_->redownload_busy());
}

TEST_F(RedownloadQueueTest, AsidePath) {
  std::u16string out;
  const std::u16string missing = wide((root_ / "none.txt").string());
  // Nothing exists at this path, so it comes back unchanged.
  oper_->make_aside_path(&out, missing);
  EXPECT_EQ(out, missing);
  fs::create_directories(root_ / "d");
  { std::ofstream(root_ / "f.txt") << "x"; }
  oper_->make_aside_path(&out, wide((root_ / "f.txt").string()));
  const std::string name = fs::path(platform::utf16_to_utf8(out)).filename();
  EXPECT_EQ(name.rfind("f(aside)", 0), 0u) << name;
  // Compares the length instead of the text, so the check holds for any date on the clock with a
  // four-digit year.
  EXPECT_EQ(name.size(), std::string("f(aside)2026-01-01-00-00-00.txt").size());
  EXPECT_EQ(name.substr(name.size() - 4), ".txt");
  oper_->make_aside_path(&out, wide((root_ / "d").string()));
  EXPECT_EQ(fs::path(platform::utf16_to_utf8(out))
                .filename()
                .string()
                .rfind("d(aside)", 0),
            0u);
}

// --- Folder tree ---

std::vector<sel_sync_item> tree_of(const cloud_oper& o, L paths) {
  std::vector<sel_sync_item> items;
  o.build_tree_list(&paths, &items, true);
  return items;
}

TEST_F(SelSyncTest, FolderTreeTable) {
  const sel_sync_item root{0, 0, kSelSyncRootCaption, 1};
  using V = std::vector<sel_sync_item>;
  EXPECT_EQ(tree_of(*oper_, {}), (V{root}));
  // The top and the empty path add no items; the root is there already.
  EXPECT_EQ(tree_of(*oper_, {u"/", u""}), (V{root}));
  EXPECT_EQ(tree_of(*oper_, {u"/a/b", u"/a/c", u"/d"}), (V{root,
                                                           {1, 0, u"a", 1},
                                                           {2, 1, u"b", 1},
                                                           {3, 1, u"c", 1},
                                                           {4, 0, u"d", 1}}));
  // Sorting puts the two /a entries side by side before /a/b. The repeat matches the previous
  // chain in full and adds nothing.
  EXPECT_EQ(tree_of(*oper_, {u"/a", u"/a/b", u"/a"}),
            (V{root, {1, 0, u"a", 1}, {2, 1, u"b", 1}}));
  // Names are compared with their case: A is a folder of its own.
  EXPECT_EQ(tree_of(*oper_, {u"/a/y", u"/A/x"}), (V{root,
                                                    {1, 0, u"A", 1},
                                                    {2, 1, u"x", 1},
                                                    {3, 0, u"a", 1},
                                                    {4, 3, u"y", 1}}));
  // A deeper path after a sibling branch names its parents right.
  EXPECT_EQ(tree_of(*oper_, {u"/a/b/c", u"/a/d/e"}), (V{root,
                                                        {1, 0, u"a", 1},
                                                        {2, 1, u"b", 1},
                                                        {3, 2, u"c", 1},
                                                        {4, 1, u"d", 1},
                                                        {5, 4, u"e", 1}}));
  // Only /a is listed as excluded, yet b and c come out as 0 as well, because each level is tested
  // for containment; d is untouched.
  oper_->update_list_item(u"/a", true);
  EXPECT_EQ(tree_of(*oper_, {u"/a/b", u"/a/c", u"/d"}), (V{root,
                                                           {1, 0, u"a", 0},
                                                           {2, 1, u"b", 0},
                                                           {3, 1, u"c", 0},
                                                           {4, 0, u"d", 1}}));
}

TEST_F(SelSyncTest, CollectFoldersBelowWalksTheJournalDepthFirst) {
  add_entry(u"/a", true);
  add_entry(u"/a/f.txt", false);
  add_entry(u"/a/s", true);
  add_entry(u"/b", true);
  file_journal_entry cloud_only;
  cloud_only.path = server_path(u"/c");
  // `updated` alone marks this entry as a folder, which is enough for it to be collected.
  cloud_only.updated.dir = 1;
  ASSERT_TRUE(tree_.put_entry(cloud_only));
  L out = {u"kept"};
  ASSERT_TRUE(oper_->collect_folders_below(u"/", &out));
  // "kept" stays in front, since results are appended. The file /a/f.txt is left out, and /a/s
  // follows its parent directly, before /b.
  EXPECT_EQ(out, (L{u"kept", u"/a", u"/a/s", u"/b", u"/c"}));
  L none = {u"kept"};
  // No journal record for the path: the answer is false and the list keeps its content.
  EXPECT_FALSE(oper_->collect_folders_below(u"/nowhere", &none));
  EXPECT_EQ(none, (L{u"kept"}));
}

}  // namespace
}  // namespace selsync_test
}  // namespace engine
