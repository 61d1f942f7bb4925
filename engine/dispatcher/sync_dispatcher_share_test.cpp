// The share-folder check, the icon-change notice, the public-link request
// and the namespace lookups.
#include <gtest/gtest.h>

#include "engine/dispatcher/dispatcher_notice_test_util.h"

namespace engine {

namespace {

using namespace notice_test;
using ShareTest = NoticeFixture;

// Both spellings of the path are filled from one argument so that they agree. A failed ASSERT here
// leaves only this helper, not the calling test.
void add_namespace(uint64_t ns, const std::u16string& path, uint32_t version) {
  namespace_record r;
  r.ns = ns;
  r.server_path = platform::utf16_to_utf8(path);
  r.server_path_w = path;
  r.last_version = version;
  ASSERT_TRUE(DatabaseSync::GetInstance()->put_namespace(r));
}

// The record is read, changed and written back whole, so a test's other account values survive.
void set_activation(uint32_t email, uint32_t phone) {
  account_info a;
  get_account_info(&a);
  a.email_activated = email;
  a.phone_activated = phone;
  set_account_info(a);
}

// Trailing separators are trimmed first, so "/" becomes an empty prefix and only the leading
// separator of "/Shared" is tested. "/Team2" fails because the character after the five of "/Team"
// is "2", not a separator. A folder does not lie below itself.
TEST(SharePathTest, NamespaceBelowAFolder) {
  struct row {
    const char16_t* folder;
    const char16_t* ns_path;
    bool below;
  };
  const row rows[] = {
      {u"/Team", u"/Team/Inner", true},  {u"/Team", u"/Team\\Inner", true},
      {u"/team", u"/TEAM/Inner", true},  {u"/Team/", u"/Team/Inner", true},
      {u"/", u"/Shared", true},          {u"/Team", u"/Team", false},
      {u"/Team", u"/Team2", false},  // a sibling whose name extends it
      {u"/Team", u"/Teamwork/x", false}, {u"/Team/Inner", u"/Team", false},
      {u"/Tea", u"/Team/Inner", false},
  };
  for (const row& r : rows)
    EXPECT_EQ(sync_dispatcher::path_lies_below(r.folder, r.ns_path), r.below)
        << u8(r.folder) << " " << u8(r.ns_path);
}

TEST_F(ShareTest, ShareFolderCodes) {
  // "/Shared" and "/Team/Inner" reach code 3 by different branches: an entry with a nonzero
  // namespace is compared with that namespace's root, while one with namespace 0 is searched for
  // namespaces below it.
  add_namespace(7, u"/Shared", 3);
  add_namespace(8, u"/Team/Inner", 0);
  add_namespace(9, u"/Docs2", 0);
  put(u"/Shared", 1, 1, 7);
  put(u"/Shared/sub", 1, 1, 7);
  put(u"/Team", 1, 1, 0);
  put(u"/Docs", 1, 1, 0);
  put(u"/Lost", 1, 1, 44);  // a namespace nobody knows
  put(u"/Off/x", 1, 1, 0);
  ASSERT_TRUE(
      DatabaseSync::GetInstance()->set_selective_sync_ignore_list({u"/Off"}));

  struct row {
    uint32_t email, phone;
    const char16_t* path;
    int code;
  };
  // The checks run in a fixed order: activation, then journal and selective sync, then nesting.
  // The first row therefore gets 1 for a folder that the next row may share.
  const row rows[] = {
      {0, 0, u"/Docs", 1},  // neither address activated
      {0, 1, u"/Docs", 0},  // a phone is enough; "/Docs2" is a sibling
      {1, 0, u"/Docs", 0},       {1, 0, u"/Missing", 2},  // not in the journal
      {1, 0, u"/Off/x", 2},   // kept off by selective sync
      {1, 0, u"/Shared", 0},  // the shared folder's own root
      {1, 0, u"/Shared/sub", 3}, {1, 0, u"/Team", 3},  // holds a shared folder
      {1, 0, u"/Lost", 3},
  };
  std::vector<std::string> want;
  for (const row& r : rows) {
    // Set anew for each row, because the check reads the shared account record on every call.
    set_activation(r.email, r.phone);
    d_->notify_click_share_dir(server_path(r.path));
    // The path is handed on only with code 0; a refusal carries an empty one.
    want.push_back("OnClickShareDir(" + (r.code == 0 ? u8(r.path) : "") + ", " +
                   std::to_string(r.code) + ")");
  }
  // The whole sequence is compared at once, so a missing, extra or misplaced notice fails the
  // test.
  EXPECT_EQ(fresh(), want);
}

TEST_F(ShareTest, IconChangesNameLocalPaths) {
  // An empty list must add nothing to the notices compared below.
  d_->notify_icon_changed({});
  // The middle path has no local form. It must be skipped without ending the loop, so "/c" is
  // still announced.
  d_->notify_icon_changed(
      {server_path(u"/a/b.txt"), server_path(u"/nolocal"), server_path(u"/c")});
  EXPECT_EQ(fresh(),
            (std::vector<std::string>{"OnIconChanged(/home/u/sync/a/b.txt)",
                                      "OnIconChanged(/home/u/sync/c)"}));
}

TEST_F(ShareTest, PublicLinkRequestFallsBackPerValue) {
  account_info a;
  get_account_info(&a);
  a.user_name = "ann";
  a.user_id = 42;
  // The byte 0x01 checks that the session is written with two hex digits for each byte, giving
  // "01ab" and not "1ab".
  a.session_id = std::string("\x01\xab", 2);
  // Both tokens contain "SECRET", so a single search of the outgoing target finds either one.
  a.access_token = "ACCESS-SECRET";
  a.refresh_token = "REFRESH-SECRET";
  set_account_info(a);

  struct row {
    int64_t local_size, updated_size, local_mtime, updated_mtime;
    const char* local_hash;
    const char* updated_hash;
    const char* local_django;
    const char* updated_django;
    int64_t want_size, want_mtime;
    const char* want_hash;
    const char* want_django;
  };
  // Sizes and times fall back on -1, hashes and ids on an empty string, each by itself. Row 0
  // takes size 1024 from the updated half but keeps local time 5. In row 2 a local size of 0 is a
  // real value and wins over 7, while the time falls back to 9. Row 1 has nothing in either half,
  // so the unknown values pass through.
  const row rows[] = {
      {-1, 1024, 5, 6, "L", "U", "ld", "ud", 1024, 5, "L", "ld"},
      {-1, -1, -1, -1, "", "", "", "", -1, -1, "", ""},
      {0, 7, -1, 9, "", "U", "ld", "ud", 0, 9, "U", "ld"},
      {3, 4, 1, 2, "L", "", "", "ud", 3, 1, "L", "ud"},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const row& r = rows[i];
    const std::u16string path =
        u"/share/f" + platform::utf8_to_utf16(std::to_string(i));
    file_journal_entry e;
    e.path = server_path(path);
    e.local.state = 1;
    e.local.dir = 0;
    e.local.size = r.local_size;
    e.updated.size = r.updated_size;
    e.local.mtime = r.local_mtime;
    e.updated.mtime = r.updated_mtime;
    e.local.fj_hash = r.local_hash;
    e.updated.fj_hash = r.updated_hash;
    e.local.django_id = r.local_django;
    e.updated.django_id = r.updated_django;
    ASSERT_TRUE(comp_tree::GetInstance()->put_entry(e));
    d_->create_share_single_file_external(path, 100 + i);
    // Exactly one request for each call; the ASSERT also guards the indexing on the next line.
    ASSERT_EQ(links_.link_requests.size(), i + 1);
    const public_link_open_request& q = *links_.link_requests[i];
    EXPECT_EQ(q.file_size, r.want_size) << i;
    EXPECT_EQ(q.update_time, r.want_mtime) << i;
    EXPECT_EQ(q.gcid, r.want_hash) << i;
    EXPECT_EQ(q.django_id, r.want_django) << i;
    EXPECT_EQ(q.file_path, path);
    // The caller's tag comes back as the context; a different one for each row shows that it is
    // not a constant.
    EXPECT_EQ(q.context, static_cast<int32_t>(100 + i));
    EXPECT_EQ(q.user_name, "ann");
    EXPECT_EQ(q.user_id, 42u);
    EXPECT_EQ(q.sid, a.session_id);
    EXPECT_EQ(q.file_host, "host-1");
    // What goes out carries the session, never a token.
    std::string target;
    ASSERT_TRUE(public_link_open_target(q, &target));
    EXPECT_NE(target.find("sid=01ab"), std::string::npos) << target;
    EXPECT_EQ(target.find("SECRET"), std::string::npos) << target;
  }
  // Both sizes unknown: "-1" is sent, not a wrapped number.
  std::string target;
  // Index 1 is the row with nothing known in either half.
  ASSERT_TRUE(public_link_open_target(*links_.link_requests[1], &target));
  EXPECT_NE(target.find("&fileSize=-1&updateTime=-1&"), std::string::npos)
      << target;
  EXPECT_TRUE(fresh().empty());

  // No journal record: one answer at once and nothing posted.
  d_->create_share_single_file_external(u"/share/none", 7);
  // The count is unchanged from the loop, so the failed lookup posted no request.
  EXPECT_EQ(links_.link_requests.size(), std::size(rows));
  EXPECT_EQ(fresh(), std::vector<std::string>{
                         "OnCreateShareSingleFileExternalResult(1, -1, , , "
                         "0, )"});
}

TEST(PlatformVersionTest, CodeTable) {
  struct row {
    uint32_t major, minor;
    bool workstation;
    uint32_t code;
  };
  // The workstation flag matters only for major 6: 6.0 gives 3 or 4 by the flag, while 10.0 gives
  // 5 either way. Version 5.0 yields 0 because major 5 counts only from minor 1.
  const row rows[] = {
      {4, 90, true, 0}, {5, 0, true, 0},   {5, 1, true, 1},  {5, 2, false, 2},
      {6, 0, true, 3},  {6, 0, false, 4},  {6, 3, false, 4}, {6, 1, true, 5},
      {10, 0, true, 5}, {10, 0, false, 5},
  };
  for (const row& r : rows)
    EXPECT_EQ(
        sync_dispatcher::platform_version_code(r.major, r.minor, r.workstation),
        r.code)
        << r.major << "." << r.minor << " " << r.workstation;
}

TEST_F(ShareTest, NamespaceLookups) {
  add_namespace(1, u"/A", 0);
  add_namespace(2, u"/B", 4);  // listed from a later version
  add_namespace(3, u"/C", 0);
  add_namespace(4, u"/D", 0);  // no journal record
  put(u"/A", 2, 1, 1);
  put(u"/B", 3, 1, 2);
  put(u"/C", 1, 1, 3);
  struct row {
    uint64_t ns;
    bool found, synced;
  };
  // Synced needs both a last version of 0 and a local state of 2 or 3. "/A" meets both, "/B" fails
  // on version 4 and "/C" on state 1. `found` stays true for 2 to 4, which tells a known but
  // unsynced namespace from the unknown 5.
  const row rows[] = {{1, true, true},
                      {2, true, false},
                      {3, true, false},
                      {4, true, false},
                      {5, false, false}};
  for (const row& r : rows) {
    // Starts as the opposite of the expected value, so the check passes only if the call writes
    // it.
    bool found = !r.found;
    namespace_record out;
    EXPECT_EQ(d_->is_namespace_root_synced(r.ns, &found, &out), r.synced)
        << r.ns;
    EXPECT_EQ(found, r.found) << r.ns;
    if (r.found) {
      EXPECT_EQ(out.ns, r.ns);
    }
  }

  tree_request first, second, other;
  first.namespace_id = 9;
  first.flag = 1;
  second.namespace_id = 9;
  second.flag = 0;
  other.namespace_id = 8;
  other.flag = 0;
  // Two requests name namespace 9 with different flags, and the one nearer the front decides: 1
  // comes before 0, so the answer is true.
  d_->tree_requests = {other, first, second};
  EXPECT_TRUE(d_->queued_tree_request_flag(9));
  EXPECT_FALSE(d_->queued_tree_request_flag(8));
  // A namespace with no queued request answers false, just like 8, whose flag is 0.
  EXPECT_FALSE(d_->queued_tree_request_flag(7));
}

}  // namespace

}  // namespace engine
