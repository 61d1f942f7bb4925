// The account store of the test cloud on a database of the test's own: the
// cloud tree as the web commands change it, shared folders, captchas, phone
// codes and links.
#include "tests/cloud_server/account_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "platform/fs/test_folder_test_util.h"
#include "tests/cloud_server/account_codec.h"
#include "tests/cloud_server/server_state.h"

namespace cloud {

namespace {

class AccountStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string db = (fresh_test_folder() / "cloud.db").string();
    std::string error;
    ASSERT_TRUE(state_.open(db, &error)) << error;
    ASSERT_TRUE(store_.open(db, &error)) << error;
    alice_ =
        state_.add_account({"alice", "a@x.cn", "", "pw", "1", 1000}, nullptr);
    bob_ = state_.add_account({"bob", "", "138", "pw", "1", 1000}, nullptr);
    ASSERT_NE(alice_, 0u);
    ASSERT_NE(bob_, 0u);
  }
  // "path" for folders, "path=size" for files, in path order.
  std::vector<std::string> tree(uint64_t user) {
    std::vector<std::string> out;
    for (const tree_entry& e : store_.list(user))
      out.push_back(e.is_dir ? e.path : e.path + "=" + std::to_string(e.size));
    return out;
  }

  server_state state_;
  account_store store_{state_};
  uint64_t alice_ = 0, bob_ = 0;
};

using lines = std::vector<std::string>;

TEST_F(AccountStoreTest, PathsClientsMayName) {
  for (const char* good : {"/", "/a", "/a b/c.txt", "/\xE4\xBD\xA0"})
    EXPECT_TRUE(account_store::valid_path(good)) << good;
  for (const char* bad :
       {"", "a", "/a/", "//a", "/a/../b", "/./a", "/a\\b", "/a\tb", "/a\x7f"})
    EXPECT_FALSE(account_store::valid_path(bad)) << bad;
  EXPECT_FALSE(account_store::valid_path("/" + std::string(256, 'x')));
}

TEST_F(AccountStoreTest, FoldersFilesAndNameClashes) {
  struct Case {
    std::function<int()> op;
    int result;
  } cases[] = {
      {[&] { return store_.make_dir(alice_, "/a"); }, 0},
      {[&] { return store_.make_dir(alice_, "/A"); }, kErrNameClash},
      {[&] { return store_.make_dir(alice_, "/x/y"); }, kErrNotFound},
      {[&] { return store_.make_dir(alice_, "/"); }, kErrNameClash},
      {[&] { return store_.make_dir(alice_, "/a/.."); }, kErrNotFound},
      {[&] { return store_.put_file(alice_, "/a/f.txt", 5, "g"); }, 0},
      {[&] { return store_.put_file(alice_, "/a/f.txt/x", 5, "g"); },
       kErrNotFound},
      {[&] { return store_.put_file(alice_, "/a", 1, "g"); }, kErrNameClash},
      {[&] { return store_.make_dir(bob_, "/a"); }, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.op(), c.result);
  EXPECT_EQ(tree(alice_), (lines{"/a", "/a/f.txt=5"}));
  EXPECT_EQ(tree(bob_), (lines{"/a"}));
  EXPECT_EQ(store_.used_space(alice_), 5u);
}

TEST_F(AccountStoreTest, RenameMoveCopyDelete) {
  store_.make_dir(alice_, "/a");
  store_.make_dir(alice_, "/a/b");
  store_.put_file(alice_, "/a/b/f", 3, "g");
  store_.make_dir(alice_, "/d");
  store_.put_file(alice_, "/x", 4, "h");

  EXPECT_EQ(store_.rename(alice_, "/a", "A2"), 0);
  EXPECT_EQ(tree(alice_), (lines{"/A2", "/A2/b", "/A2/b/f=3", "/d", "/x=4"}));
  EXPECT_EQ(store_.rename(alice_, "/a2", "a2"), 0) << "case only";
  EXPECT_EQ(store_.rename(alice_, "/a2", "D"), kErrNameClash);
  EXPECT_EQ(store_.rename(alice_, "/nope", "z"), kErrNotFound);
  EXPECT_EQ(store_.rename(alice_, "/x", "y/z"), kErrNotFound);

  EXPECT_EQ(store_.move(alice_, {"/a2"}, "/a2/b"), kErrNameClash)
      << "not into itself";
  EXPECT_EQ(store_.move(alice_, {"/a2", "/x"}, "/d"), 0);
  EXPECT_EQ(tree(alice_),
            (lines{"/d", "/d/a2", "/d/a2/b", "/d/a2/b/f=3", "/d/x=4"}));
  EXPECT_EQ(store_.move(alice_, {"/d/x"}, "/nope"), kErrNotFound);

  EXPECT_EQ(store_.copy(alice_, {"/d/a2"}, "/"), 0);
  EXPECT_EQ(store_.copy(alice_, {"/d/a2"}, "/"), kErrNameClash);
  EXPECT_EQ(store_.used_space(alice_), 10u) << "copies count";

  EXPECT_EQ(store_.remove(alice_, {"/d", "/missing"}), kErrNotFound);
  EXPECT_EQ(tree(alice_).size(), 8u) << "nothing removed";
  EXPECT_EQ(store_.remove(alice_, {"/d"}), 0);
  EXPECT_EQ(tree(alice_), (lines{"/a2", "/a2/b", "/a2/b/f=3"}));
  // A removed path can be made again.
  EXPECT_EQ(store_.make_dir(alice_, "/d"), 0);
}

// A folder named in more bytes than characters takes its children along:
// the folder's prefix is compared byte for byte.
TEST_F(AccountStoreTest, FoldersWithNonAsciiNamesCarryTheirChildren) {
  const std::string photos = "/\xE7\x85\xA7\xE7\x89\x87";  // two characters
  const std::string album = "/\xC3\xA9t\xC3\xA9";          // three
  ASSERT_EQ(store_.make_dir(alice_, photos), 0);
  ASSERT_EQ(store_.make_dir(alice_, photos + "/y"), 0);
  ASSERT_EQ(store_.put_file(alice_, photos + "/y/f", 3, "g"), 0);
  ASSERT_EQ(store_.put_file(alice_, photos + "/g", 4, "h"), 0);
  // A sibling that shares the folder's first bytes stays where it is.
  ASSERT_EQ(store_.put_file(alice_, photos + "x", 1, "i"), 0);
  ASSERT_EQ(store_.make_dir(alice_, "/d"), 0);

  EXPECT_EQ(store_.rename(alice_, photos, album.substr(1)), 0);
  EXPECT_EQ(tree(alice_), (lines{"/d", album, album + "/g=4", album + "/y",
                                 album + "/y/f=3", photos + "x=1"}));
  EXPECT_EQ(store_.copy(alice_, {album}, "/d"), 0);
  EXPECT_EQ(store_.move(alice_, {album}, album + "/y"), kErrNameClash)
      << "not into itself";
  EXPECT_EQ(store_.remove(alice_, {album}), 0);
  EXPECT_EQ(store_.move(alice_, {"/d" + album}, "/"), 0);
  EXPECT_EQ(tree(alice_), (lines{"/d", album, album + "/g=4", album + "/y",
                                 album + "/y/f=3", photos + "x=1"}));
  EXPECT_EQ(store_.used_space(alice_), 8u) << "nothing left behind";
}

TEST_F(AccountStoreTest, SearchUnderABaseFolder) {
  store_.make_dir(alice_, "/docs");
  for (const char* f : {"/docs/Report1", "/docs/report2", "/docs/other",
                        "/report3", "/docs/r4_REPORT", "/docs/REPORT5"})
    store_.put_file(alice_, f, 1, "g");
  auto names = [](const std::vector<tree_entry>& v) {
    lines out;
    for (const auto& e : v)
      out.push_back(e.path);
    return out;
  };
  EXPECT_EQ(names(store_.search(alice_, {"report"}, "/docs", 4)),
            (lines{"/docs/r4_REPORT", "/docs/Report1", "/docs/report2",
                   "/docs/REPORT5"}));
  EXPECT_EQ(names(store_.search(alice_, {"other", "3"}, "/", 4)),
            (lines{"/docs/other", "/report3"}));
  EXPECT_TRUE(store_.search(alice_, {"x"}, "bad", 4).empty());
}

TEST_F(AccountStoreTest, SharedFolderLifecycle) {
  store_.make_dir(alice_, "/team");
  store_.put_file(alice_, "/team/plan", 7, "g");
  store_.make_dir(bob_, "/team");  // bob's own folder of that name
  uint64_t nsid = 0;
  std::vector<std::pair<std::string, int>> statuses;
  EXPECT_EQ(store_.share_folder(alice_, "/nope", "", {}, &nsid, &statuses),
            kErrNotFound);
  ASSERT_EQ(store_.share_folder(alice_, "/team", "note", {"bob", "carol"},
                                &nsid, &statuses),
            0);
  EXPECT_GE(nsid, 5001u);
  EXPECT_EQ(statuses, (std::vector<std::pair<std::string, int>>{{"bob", 0},
                                                                {"carol", 1}}));
  // The owner sees the folder's content at the same place, now in the
  // shared namespace (whose top is the mount, not an entry).
  EXPECT_EQ(tree(alice_), (lines{"/team/plan=7"}));
  auto listed = store_.shared_folders(bob_);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].state, "invited");
  EXPECT_EQ(listed[0].path, "/team");
  EXPECT_EQ(listed[0].inviter, "alice");
  EXPECT_EQ(listed[0].invited, 1);

  EXPECT_EQ(store_.answer_invitation(bob_, nsid + 1, 1), kErrNotFound);
  EXPECT_EQ(store_.answer_invitation(bob_, nsid, 1), 0);
  // Mounted under a free name beside bob's own "/team".
  EXPECT_EQ(tree(bob_), (lines{"/team", "/team (2)/plan=7"}));
  EXPECT_EQ(store_.put_file(bob_, "/team (2)/notes", 2, "g"), 0);
  EXPECT_EQ(tree(alice_), (lines{"/team/notes=2", "/team/plan=7"}));
  EXPECT_EQ(store_.used_space(alice_), 9u) << "the owner's space";
  EXPECT_EQ(store_.used_space(bob_), 0u);
  EXPECT_EQ(store_.answer_invitation(bob_, nsid, 1), kErrNotFound)
      << "answered once";
}

// Whether a folder still holds items below it, as a commit's removal of
// the folder asks: live entries of its own namespace and of a shared folder
// mounted below it count (paths compared without letter case), a removed
// one does not, nor a folder whose name only begins alike.
TEST_F(AccountStoreTest, WhatAFolderHoldsBelowItCountsSharedFoldersMountedThere) {
  for (const char* dir : {"/m", "/m/team", "/p", "/p2", "/p-q"})
    ASSERT_EQ(store_.make_dir(alice_, dir), 0) << dir;
  ASSERT_EQ(store_.put_file(alice_, "/m/team/plan", 7, "g"), 0);
  ASSERT_EQ(store_.put_file(alice_, "/p2/f", 1, "g"), 0);
  ASSERT_EQ(store_.put_file(alice_, "/p-q/f", 1, "g"), 0);
  uint64_t nsid = 0;
  std::vector<std::pair<std::string, int>> statuses;
  ASSERT_EQ(store_.share_folder(alice_, "/m/team", "", {"bob"}, &nsid,
                                &statuses),
            0);
  ASSERT_EQ(store_.answer_invitation(bob_, nsid, 1), 0);
  const struct {
    uint64_t user;
    const char* folder;
    bool holds;
  } cases[] = {
      {alice_, "/m", true},       // only through the folder mounted there
      {alice_, "/M/TEAM", true},  // the mount itself
      {alice_, "/m/te", false},
      {alice_, "/p", false},  // "/p2" and "/p-q" only begin alike
      {alice_, "/P2", true},
      {bob_, "/team", true},  // the member's mount
      {bob_, "/m", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(store_.holds_below(c.user, c.folder), c.holds) << c.folder;
  ASSERT_EQ(store_.remove(bob_, {"/team/plan"}), 0);
  EXPECT_FALSE(store_.holds_below(alice_, "/m")) << "a removed file";
  EXPECT_FALSE(store_.holds_below(bob_, "/team"));
}

TEST_F(AccountStoreTest, CaptchasCodesAndLinks) {
  EXPECT_FALSE(store_.captcha_required("alice"));
  EXPECT_FALSE(store_.count_wrong_password("alice"));
  EXPECT_FALSE(store_.count_wrong_password("alice"));
  EXPECT_TRUE(store_.count_wrong_password("alice")) << "the third one";
  EXPECT_TRUE(store_.captcha_required("alice"));
  const std::string id = store_.new_captcha("alice");
  const std::string answer = store_.captcha_answers()[0].second;
  EXPECT_FALSE(store_.solve_captcha(id, "bob", answer));
  EXPECT_FALSE(store_.solve_captcha(id, "alice", answer)) << "one answer";
  const std::string id2 = store_.new_captcha("alice");
  EXPECT_TRUE(
      store_.solve_captcha(id2, "alice", store_.captcha_answers()[0].second));
  store_.clear_wrong_passwords("alice");
  EXPECT_FALSE(store_.captcha_required("alice"));

  const std::string code = store_.new_phone_code("13800138000", 600);
  EXPECT_FALSE(store_.take_phone_code("13800138000", "x"));
  EXPECT_TRUE(store_.take_phone_code("13800138000", code));
  EXPECT_FALSE(store_.take_phone_code("13800138000", code)) << "used";
  store_.new_phone_code("13800138001", 600);
  state_.set_clock_offset(601);
  EXPECT_FALSE(
      store_.take_phone_code("13800138001", store_.phone_codes()[0].second))
      << "expired";
  state_.set_clock_offset(0);

  std::string link;
  const uint64_t first = store_.share_link(alice_, "/a", false, "h", &link);
  EXPECT_EQ(link, "h/s/" + std::to_string(first));
  EXPECT_EQ(store_.share_link(alice_, "/a", false, "h", &link), first);
  EXPECT_NE(store_.share_link(alice_, "/a", true, "h", &link), first);

  const public_link p =
      store_.open_public_link(alice_, "AB", "d", "/f", "h", 1, 2, "u");
  EXPECT_EQ(store_.open_public_link(alice_, "AB", "d", "/f", "h", 1, 2, "u")
                .share_key,
            p.share_key);
  EXPECT_FALSE(store_.close_public_link(bob_, p.share_key)) << "not his";
  EXPECT_TRUE(store_.close_public_link(alice_, p.share_key));
  EXPECT_FALSE(store_.close_public_link(alice_, p.share_key));

  store_.reset();
  EXPECT_TRUE(store_.captcha_answers().empty());
  EXPECT_TRUE(tree(alice_).empty());
}

// Every reply of the sync service names the used space: it follows each
// kind of change of the tree (also another account's write into a shared
// folder), and asked again with nothing changed it reads no page.
TEST_F(AccountStoreTest, UsedSpaceFollowsEveryChangeAndIsNotReadAgain) {
  uint64_t nsid = 0;
  std::vector<std::pair<std::string, int>> statuses;
  struct Case {
    const char* name;
    std::function<int()> change;
    uint64_t alice, bob;
  } cases[] = {
      {"a file", [&] { return store_.put_file(alice_, "/a", 3, "g"); }, 3, 0},
      {"replaced by a larger one",
       [&] { return store_.put_file(alice_, "/a", 5, "h"); }, 5, 0},
      {"a folder", [&] { return store_.make_dir(alice_, "/d"); }, 5, 0},
      {"a file in it", [&] { return store_.put_file(alice_, "/d/f", 4, "i"); },
       9, 0},
      {"the file copied", [&] { return store_.copy(alice_, {"/d/f"}, "/"); },
       13, 0},
      {"shared",
       [&] {
         return store_.share_folder(alice_, "/d", "", {"bob"}, &nsid,
                                    &statuses);
       },
       13, 0},
      {"accepted", [&] { return store_.answer_invitation(bob_, nsid, 1); }, 13,
       0},
      {"bob writes into it",
       [&] { return store_.put_file(bob_, "/d/b", 6, "j"); }, 19, 0},
      {"bob's own file", [&] { return store_.put_file(bob_, "/o", 2, "k"); },
       19, 2},
      {"removed", [&] { return store_.remove(alice_, {"/a"}); }, 14, 2},
      {"all emptied",
       [&] {
         store_.reset();
         return 0;
       },
       0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.change(), 0);
    EXPECT_EQ(store_.used_space(alice_), c.alice);
    EXPECT_EQ(store_.used_space(bob_), c.bob);
    const uint64_t before = store_.pages_looked_at();
    EXPECT_EQ(store_.used_space(alice_), c.alice);
    EXPECT_EQ(store_.pages_looked_at(), before) << "read again";
  }
}

// The update's pages over a long history (files made, changed and removed):
// paging from a version gives every path changed since once, with its last
// change, in version order, each page ending where the next begins; a
// window ends a page early; and a page costs what it holds: reading one
// takes fewer SQLite steps than the namespace has changes, where a read of
// everything after the page (or a sort of it) would take more.
TEST_F(AccountStoreTest, UpdatePagesGiveEveryChangeOnceInVersionOrder) {
  ASSERT_EQ(store_.put_file(alice_, "/seed", 1, "s"), 0);
  const int64_t from = store_.namespace_version(alice_, 0).value_or(0);
  ASSERT_GT(from, 0);
  constexpr int kFiles = 2000;
  // Each change takes the next version: the expected page order is the
  // order of each path's last change.
  std::vector<std::string> order;
  std::map<std::string, bool> removed;
  auto note = [&](const std::string& path, bool gone) {
    order.erase(std::remove(order.begin(), order.end(), path), order.end());
    order.push_back(path);
    removed[path] = gone;
  };
  for (int i = 0; i < kFiles; ++i) {
    const std::string path = "/f" + std::to_string(i);
    ASSERT_EQ(store_.put_file(alice_, path, 1, "a"), 0);
    note(path, false);
    if (i % 3 == 0) {  // changed again
      const std::string earlier = "/f" + std::to_string(i / 2);
      ASSERT_EQ(store_.put_file(alice_, earlier, 2, "b"), 0);
      note(earlier, false);
    }
    if (i % 5 == 4) {  // removed
      const std::string earlier = "/f" + std::to_string(i - 2);
      ASSERT_EQ(store_.remove(alice_, {earlier}), 0);
      note(earlier, true);
    }
  }
  const int64_t latest = store_.namespace_version(alice_, 0).value_or(0);
  const int64_t changes = latest - from;
  ASSERT_GT(changes, kFiles);

  struct Case {
    const char* name;
    size_t limit;
    int64_t window;  // versions a request asks for (0: up to the latest)
  } cases[] = {
      {"pages of 50", 50, 0},
      {"pages of 1", 1, 0},
      {"windows of 70 versions, pages of 100", 100, 70},
      {"one page", 100000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> paged;
    std::map<std::string, bool> seen_removed;
    int64_t at = from;
    int64_t last_version = from;
    for (int pages = 0; at < latest; ++pages) {
      ASSERT_LT(pages, changes + 1) << "the pages never reach the latest";
      auto page = store_.changes_page(alice_, 0, at,
                                      c.window ? at + c.window : 0, c.limit);
      ASSERT_TRUE(page);
      EXPECT_EQ(page->latest, latest);
      ASSERT_GT(page->reached, at);
      EXPECT_LE(page->changes.size(), c.limit);
      if (c.window) {
        EXPECT_LE(page->reached, at + c.window);
      } else if (page->reached < latest) {
        EXPECT_EQ(page->changes.size(), c.limit) << "a page ended early";
      }
      for (const tree_change& ch : page->changes) {
        EXPECT_GT(ch.version, last_version) << ch.path;
        EXPECT_LE(ch.version, page->reached) << ch.path;
        last_version = ch.version;
        paged.push_back(ch.path);
        seen_removed[ch.path] = ch.deleted;
      }
      if (c.limit == 50 && page->changes.size() == c.limit) {
        EXPECT_LT(page->read_steps, static_cast<uint64_t>(changes))
            << "the page from " << at << " read more than it holds";
      }
      at = page->reached;
    }
    EXPECT_EQ(paged, order);
    EXPECT_EQ(seen_removed, removed);
  }
  EXPECT_FALSE(store_.changes_page(alice_, 999999, from, 0, 50))
      << "a namespace alice does not see";
}

TEST(AccountCodecTest, Texts) {
  EXPECT_EQ(md5_hex("12345125"), "faea7ad0494813e46cc0baaaa0d70c09");
  EXPECT_EQ(base64_encode_text("/a b"), "L2EgYg==");
  EXPECT_EQ(base64_decode_text("L2EgYg=="), "/a b");
  EXPECT_EQ(base64_decode_text("L+WFseS6qw=="), "/\xE5\x85\xB1\xE4\xBA\xAB");
  for (const char* bad : {"L2E", "L2E*", "L=Eg", "=AAA"})
    EXPECT_FALSE(base64_decode_text(bad)) << bad;
  EXPECT_EQ(from_hex("00aB"), std::string("\x00\xab", 2));
  EXPECT_FALSE(from_hex("0g"));
  EXPECT_FALSE(from_hex("abc"));
  EXPECT_EQ(decimal("-9223372036854775808"), INT64_MIN);
  EXPECT_FALSE(decimal("9223372036854775808"));
  EXPECT_FALSE(decimal(" 1"));
  EXPECT_FALSE(decimal("+-1"));
  EXPECT_EQ(decimal("+7"), 7);
}

}  // namespace

}  // namespace cloud
