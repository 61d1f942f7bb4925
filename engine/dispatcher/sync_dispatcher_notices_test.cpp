// The dispatcher's notices (throttled per family on the manual clock) and
// its guarded request starters, raised through a real engine object to a
// recording sink. Each locale text reads "<id>".
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "common/dll_factory/locale_resources.h"
#include "engine/dispatcher/dispatcher_test_util.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/facade/CPlexa.h"
#include "engine/facade/test/recording_sink.h"
#include "engine/records/dispatcher_records.h"
#include "engine/test/frame_env.h"
#include "platform/base/at_exit.h"
#include "platform/fs/test_folder_test_util.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

namespace fs = std::filesystem;

// Records what the dispatcher asks of its links. Most calls append one line of text to the shared
// requests list, so a test can check order and arguments together. The flags and maps further down
// choose the answers the dispatcher gets back.
class notice_links : public dispatcher_test::recording_links {
 public:
  // Maps by plain prefixing and never fails: "/d/a.txt" becomes "/home/u/sync/d/a.txt". The local
  // paths expected in the notices come from here.
  bool server_to_local_path(const std::u16string& server_path,
                            std::u16string* out) override {
    *out = u"/home/u/sync" + server_path;
    return true;
  }
  void queue_path_removals(std::vector<std::u16string> paths) override {
    removals.push_back(std::move(paths));
  }
  void post_close_share_link(const std::string& session,
                             const std::string& link_id,
                             int32_t handle) override {
    requests.push_back("close " + session + " " + link_id + " " +
                       std::to_string(handle));
  }
  // The request is recorded before accept is returned, so a refused start still leaves an entry.
  // The refused-start test counts on this to see that the second attempt reached the links.
  bool start_login_by_token(const std::string& token, uint32_t value) override {
    requests.push_back("login " + token + " " + std::to_string(value));
    return accept;
  }
  bool start_active_site(uint64_t argument) override {
    requests.push_back("active " + std::to_string(argument));
    return accept;
  }
  bool start_merge_account(uint64_t a, uint64_t b) override {
    requests.push_back("merge " + std::to_string(a) + " " + std::to_string(b));
    return accept;
  }
  bool start_adjust_merge_account(uint64_t id,
                                  const std::string& token,
                                  const std::string& session,
                                  uint8_t flag) override {
    requests.push_back("adjust " + std::to_string(id) + " " + token + " " +
                       session + " " + std::to_string(flag));
    return accept;
  }
  void post_account_details(int64_t user_id) override {
    requests.push_back("details " + std::to_string(user_id));
  }
  // With nothing stored this returns false and leaves out unwritten, which is how a first run
  // without a sync root is played.
  bool read_sync_root(std::u16string* out) override {
    if (!stored_root)
      return false;
    *out = *stored_root;
    return true;
  }
  // A failing store returns before stored_root is touched, so a later read still gives the earlier
  // value.
  bool store_sync_root(const std::u16string& path) override {
    if (!store_works)
      return false;
    stored_root = path;
    return true;
  }
  void set_process_root(const std::u16string& path) override {
    process_root = path;
  }
  // Matches the folder text exactly, so case folding and ".." handling have to happen in the
  // dispatcher before or around this lookup.
  bool namespace_id_of(const std::u16string& folder, int64_t* out) override {
    auto it = namespaces.find(folder);
    if (it == namespaces.end())
      return false;
    *out = it->second;
    return true;
  }

  void clear_token_request_busy() override {
    requests.push_back("token busy cleared");
  }
  bool store_refresh_token(const std::string& token) override {
    requests.push_back("pref " + token);
    return true;
  }
  bool post_token_applied() override {
    requests.push_back("137");
    return true;
  }
  bool store_root_version(int32_t v) override {
    requests.push_back("root_version " + std::to_string(v));
    return true;
  }
  // The entry is written whatever clears says. A test can therefore see that the clear was
  // attempted even when it reports failure.
  bool clear_sync_data() override {
    requests.push_back("clear");
    return clears;
  }
  bool clears = true;
  // Fields are written as session, path, depth, kind, first, second. std::to_string promotes the
  // uint8_t values to int, so they print as digits and not as characters.
  void enqueue_tree_request(const std::string& session,
                            const std::u16string& path,
                            uint8_t depth,
                            int32_t kind,
                            uint8_t first,
                            uint8_t second) override {
    requests.push_back("tree " + session + " " + platform::utf16_to_utf8(path) +
                       " " + std::to_string(depth) + " " +
                       std::to_string(kind) + " " + std::to_string(first) +
                       " " + std::to_string(second));
  }
  void cancel_tree_requests() override { requests.push_back("tree cancel"); }

  // Takes ownership of both objects and lets them go on return, keeping only the text. A null
  // device prints as "-" in the last field.
  void post_verify_account(std::unique_ptr<verify_account_request> r,
                           std::unique_ptr<login_extra> device) override {
    requests.push_back("135 " + r->user_name + " " + r->password + " " +
                       r->captcha + " " + std::to_string(r->value) + " " +
                       std::to_string(r->flag) + " " +
                       (device ? device->first : "-"));
  }
  void clear_verify_busy() override {
    requests.push_back("verify busy cleared");
  }
  void post_release_verify_handler() override { requests.push_back("138"); }
  // The two bools are printed with no space between them, so a and b both true end the entry with
  // "11".
  void cloud_reply_first(int32_t code,
                         const cloud_reply& reply,
                         bool a,
                         bool b) override {
    requests.push_back("first " + std::to_string(code) + " " +
                       std::to_string(reply.kind) + " " + std::to_string(a) +
                       std::to_string(b));
  }
  void cloud_reply_second(int32_t code,
                          const cloud_reply& reply,
                          bool a) override {
    requests.push_back("second " + std::to_string(code) + " " +
                       std::to_string(reply.kind) + " " + std::to_string(a));
  }
  uint8_t path_state(const std::u16string& relative_path) override {
    return relative_path == u"/a/b.txt" ? 0x08 : 0x00;
  }
  // Returns code + 1, a value the caller did not pass in, so a test can tell that the dispatcher
  // hands back this result: 8 in gives 9 out.
  int32_t cloud_reply_third(int32_t code,
                            const cloud_reply& reply,
                            bool a) override {
    requests.push_back("third " + std::to_string(code) + " " +
                       std::to_string(reply.kind) + " " + std::to_string(a));
    return code + 1;
  }

  bool accept = true;
  bool store_works = true;
  // Empty means no root was ever stored, which differs from a stored empty path.
  std::optional<std::u16string> stored_root;
  std::u16string process_root;
  std::map<std::u16string, int64_t> namespaces;
  std::vector<std::string> requests;
  std::vector<std::vector<std::u16string>> removals;
};

// Wires the dispatcher instance to recording links and to a real engine object whose events land
// in a recording sink. Tests set the dispatcher's public fields directly, then compare the events
// and the recorded requests.
class NoticeTest : public ::testing::Test {
 protected:
  NoticeTest() {
    const fs::path dir = fresh_test_folder();
    fs::create_directories(dir / "locales");
    std::ofstream strings(dir / "locales" / "en-US.strings");
    // Every text id used by the expected strings has to be listed here. Since each text is its own
    // id in angle brackets, an expectation shows which text was picked and where it was placed.
    for (int id :
         {10073, 10074, 10824, 10004, 10076, 10078, 10079, 10080, 10082, 10091,
          10138, 10139, 10140, 10141, 10820, 10821, 10822, 11002, 11003, 15807})
      strings << id << "=<" << id << ">\n";
    // Closing flushes the stream. Loading the file before this could read it incomplete.
    strings.close();
    EXPECT_TRUE(
        dll_factory::locale_resources::GetInstance()->LoadLocaleModuleFrom(
            dir.string() + "/", 2));
    plexa_ = new CPlexa();
    sink_ = new engine_test::recording_sink();
    EXPECT_EQ(plexa_->AddEventSink(sink_.get()), S_OK);
    d_ = sync_dispatcher::GetInstance();
    d_->set_links(&links_);
    d_->set_facade(plexa_.get());
    // Well clear of the notice ticks' start at 0.
    env_.clock().advance(10 * 60 * 60 * 1000);
  }
  ~NoticeTest() override {
    // The dispatcher holds plain pointers to links_ and plexa_, so both are taken away before
    // either object goes.
    d_->set_links(nullptr);
    d_->set_facade(nullptr);
    // Reset by hand while the engine object and the sink still exist. Left to member order, sink_
    // and plexa_ would be destroyed first, because they are declared after exits_.
    exits_.reset();
    plexa_->RemoveEventSink(sink_.get());
    plexa_->Uninitialize();
    plexa_.reset();
    dll_factory::locale_resources::Destroy();
  }
  // The events since the last call.
  std::vector<std::string> fresh() {
    // taken_ is the index of the first event not yet handed out. The slice from there to the end
    // is returned and taken_ moves to the end, so a second call with nothing new gives an empty
    // list.
    const auto ev = sink_->events();
    std::vector<std::string> out(ev.begin() + taken_, ev.end());
    taken_ = ev.size();
    return out;
  }

  engine_test::frame_env env_;
  // An optional, so that the destructor can end it at a chosen point instead of at member
  // destruction.
  std::optional<platform::at_exit_list> exits_{std::in_place};
  notice_links links_;
  platform::com_ptr<CPlexa> plexa_;
  platform::com_ptr<engine_test::recording_sink> sink_;
  sync_dispatcher* d_ = nullptr;
  size_t taken_ = 0;
};

TEST_F(NoticeTest, DownloadNoticesOncePerMinuteWithTheirTexts) {
  // The first notice is shown at once and starts the minute. The calls at 0 and 59999 ms are
  // dropped, and the one at 60000 is shown, which also proves that a dropped call does not restart
  // the wait.
  d_->notify_download_batch_done(u"/d/a.txt", 1, 0, u"");
  d_->notify_download_batch_done(u"/d/b.txt", 3, 0, u"");  // dropped
  env_.clock().advance(59999);
  d_->notify_download_batch_done(u"/d/c.txt", 1, 0, u"");  // dropped
  env_.clock().advance(1);
  d_->notify_download_batch_done(u"/d/e.txt", 3, 0, u"");
  // A batch of one gives kind 2 and names the file; a batch of three gives kind 3 and shows the
  // count. In both cases the last argument is the local form of the path passed in.
  EXPECT_EQ(fresh(),
            (std::vector<std::string>{
                "OnUserDirectoryTreeChanged(2, 0, a.txt<10076>, "
                "\"a.txt\"<10078><10079>, /home/u/sync/d/a.txt)",
                "OnUserDirectoryTreeChanged(3, 0, 3<10820>, 3<10080><10079>, "
                "/home/u/sync/d/e.txt)"}));
  // A batch that came with a folder names the folder, kind 50.
  env_.clock().advance(60000);
  // The folder argument is already a local path and appears unchanged as the last argument. The
  // count still decides the title: one file shows "Trip", four files show "4".
  d_->notify_download_batch_done(u"/d/x.jpg", 1, 2, u"/home/u/sync/Trip");
  env_.clock().advance(60000);
  d_->notify_download_batch_done(u"/d/y.jpg", 4, 2, u"/home/u/sync/Trip");
  EXPECT_EQ(fresh(), (std::vector<std::string>{
                         "OnUserDirectoryTreeChanged(50, 0, Trip<10076>, "
                         "\"Trip\"<15807><10079>, /home/u/sync/Trip)",
                         "OnUserDirectoryTreeChanged(50, 0, 4<10820>, "
                         "\"Trip\"<15807><10079>, /home/u/sync/Trip)"}));
}

TEST_F(NoticeTest, UploadNoticesShareTheirOwnMinute) {
  // Upload and download notices keep separate times, so the download notice right after this one
  // is shown while the second upload notice is not.
  d_->show_upload_notice_one(u"/home/u/sync/a.doc");
  d_->show_download_notice_one(u"/home/u/sync/b");  // its own family
  d_->show_upload_notice_many(5);                   // dropped
  env_.clock().advance(60000);
  d_->show_upload_notice_one(u"bare");  // not shown, but the turn is taken
  env_.clock().advance(30000);
  // 90000 ms have passed since the last upload notice that was shown, but only 30000 since the
  // "bare" call. Being dropped here proves that the unshown call used up the turn. At 120000 the
  // next one goes through.
  d_->show_upload_notice_many(5);  // still within the minute
  env_.clock().advance(30000);
  d_->show_upload_notice_many(5);
  EXPECT_EQ(fresh(), (std::vector<std::string>{
                         "OnUserDirectoryTreeChanged(4, 0, a.doc<10821>, "
                         "\"a.doc\"<10082>, /home/u/sync/a.doc)",
                         "OnUserDirectoryTreeChanged(2, 0, b<10076>, "
                         "\"b\"<10078><10079>, /home/u/sync/b)",
                         "OnUserDirectoryTreeChanged(5, 0, 5<10822>, "
                         "<10004>5<10091>, )"}));
}

TEST_F(NoticeTest, UnthrottledNoticesAndPassedThroughEvents) {
  // Two calls with no clock movement both produce an event, so this notice has no minimum
  // interval.
  d_->show_count_notice(7);
  d_->show_count_notice(8);
  d_->show_path_notice(u"/home/u/sync/x");
  d_->notify_folder_notice(u"t", u"m", u"/p");
  // The count and the local path are joined with ";" into one argument, so "/s/q" arrives as
  // "12;/home/u/sync/s/q".
  d_->notify_st_count(12, u"/s/q");
  d_->PostATip(17, u"UP", u"");
  // With false as the last argument the result is reported immediately as -1 for handle 9, and no
  // request is posted.
  d_->close_share_single_file_external("L1", 9, false);
  d_->notify_invalid_file_ignored(u"/bad");
  EXPECT_EQ(fresh(),
            (std::vector<std::string>{
                "OnUserDirectoryTreeChanged(8, 0, <11002>, <10138>7<10139>, )",
                "OnUserDirectoryTreeChanged(8, 0, <11002>, <10138>8<10139>, )",
                "OnUserDirectoryTreeChanged(9, 0, <11003>, "
                "<10140>/home/u/sync/x<10141>, /home/u/sync/x)",
                "OnUserDirectoryTreeChanged(51, 0, t, m, /p)",
                "OnTips(st_count, 12;/home/u/sync/s/q, 0, 17, 0)",
                "OnTips(UP, , 0, 17, 0)",
                "OnCloseShareSingleFileExternalResult(9, -1)",
                "OnInvalidFileIgnored(/bad)"}));
  EXPECT_TRUE(links_.requests.empty()) << "a refused close posts nothing";
  // The session is set only now, just before the accepted close, whose request carries it. That
  // close raises no event of its own.
  d_->account.session_id = "S";
  d_->close_share_single_file_external("L1", 9, true);
  EXPECT_EQ(links_.requests, std::vector<std::string>{"close S L1 9"});
  EXPECT_TRUE(fresh().empty());
  // Both paths must arrive as one removal call in the given order, not as one call per path.
  d_->update_icon_states({u"/a", u"/b"});
  ASSERT_EQ(links_.removals.size(), 1u);
  EXPECT_EQ(links_.removals[0], (std::vector<std::u16string>{u"/a", u"/b"}));
}

TEST_F(NoticeTest, SpaceWarningEveryThirtyMinutes) {
  // Touching starts the interval of 30 * 60 * 1000 = 1800000 ms. At 1799999 the warning is not yet
  // due, and one millisecond later it is.
  d_->touch_space_warning();
  env_.clock().advance(1799999);
  EXPECT_FALSE(d_->space_warning_due());
  env_.clock().advance(1);
  EXPECT_TRUE(d_->space_warning_due());
}

TEST(ServerErrorMap, TypesToClientCodes) {
  // The last three rows cover types without a code of their own, which fall back to 1. 40025 sits
  // right after the mapped 40024, so a range test in place of exact matches would show up here.
  const std::pair<int32_t, int32_t> cases[] = {
      {13, 5},    {14, 2},    {21, 12},    {22, 13},    {20002, 7},
      {40012, 7}, {40013, 7}, {40008, 11}, {40014, 10}, {40024, 14},
      {0, 1},     {40025, 1}, {-1, 1}};
  for (const auto& [type, code] : cases)
    EXPECT_EQ(sync_dispatcher::map_server_error(type), code) << type;
}

TEST_F(NoticeTest, OneRequestOfAKindAtATime) {
  d_->account.access_token = "T";
  d_->account.session_id = "S";
  d_->account.user_id = 77;
  d_->login_value = 5;
  // The shared account is filled as well as the dispatcher's own, because the adjustment request
  // takes its session from the shared one. That is why it still sends "S" further down, after the
  // dispatcher's session has become "S2".
  account_info shared = d_->account;
  set_account_info(shared);
  // The second pass finds each kind still waiting for its result and sends nothing, so eight calls
  // leave four entries.
  for (int i = 0; i < 2; ++i) {
    d_->login_by_token();
    d_->active_site(3);
    d_->merge_account(1, 2);
    d_->adjust_merge_account("AT", 99, 1);
  }
  EXPECT_EQ(links_.requests,
            (std::vector<std::string>{"login T 5", "active 3", "merge 1 2",
                                      "adjust 99 AT S 1"}));
  links_.requests.clear();
  // No account id is set in this reply, and the merge result carries 77, the id already in the
  // dispatcher's account record.
  sync_dispatcher::login_reply_fields reply;
  reply.session_token = "S2";
  reply.value64 = 4;
  d_->notify_active_site_success(reply);
  d_->notify_merge_account_result(reply);
  d_->notify_adjust_account_failed(3, 77, 1);
  EXPECT_EQ(d_->account.session_id, "S2");
  EXPECT_EQ(d_->login_reply.value64, 4u);
  EXPECT_EQ(links_.requests, std::vector<std::string>{"details 77"});
  EXPECT_EQ(fresh(),
            (std::vector<std::string>{"OnMergeAccountResult(0, 77)",
                                      "OnAdjustAccountResult(3, 77, 1)"}));
  // Their results cleared the flags; the login's has not come.
  links_.requests.clear();
  // login_by_token is still waiting for its result, so it adds nothing, while the other three go
  // out again.
  d_->login_by_token();
  d_->active_site(3);
  d_->merge_account(1, 2);
  d_->adjust_merge_account("AT", 99, 0);
  EXPECT_EQ(links_.requests, (std::vector<std::string>{"active 3", "merge 1 2",
                                                       "adjust 99 AT S 0"}));
}

// A log-in answered 10232 or 10233 asks for no account details, so the
// account record has no id when the service is opened or the merge comes
// back: the reply's account goes on with the sign-in, with its session live.
TEST_F(NoticeTest, OpeningTheServiceOrAMergeSignsInTheRepliedAccount) {
  // When the reply names an account it wins over the one from the log-in; a reply id of 0 means
  // none was given, and the log-in's id is used.
  struct Case {
    const char* name;
    int64_t reply_account;
    int64_t login_account;
    int64_t expected;
  };
  const Case cases[] = {
      {"the reply's account", 42, 7, 42},
      {"no id in the reply: the log-in's", 0, 7, 7},
  };
  for (const Case& c : cases) {
    for (int merge = 0; merge < 2; ++merge) {
      SCOPED_TRACE(std::string(c.name) + (merge ? " (merge)" : " (open)"));
      // The same dispatcher serves all four rounds, and a finished round leaves an account id, a
      // session and a released hold behind. Without this reset, later rounds would start signed
      // in.
      d_->account.user_id = 0;
      d_->account.session_id.clear();
      d_->session_hold = 1;
      d_->last_login_reply.account_id = c.login_account;
      links_.requests.clear();
      // Discards events left from the round before, so the merge check sees only its own.
      fresh();
      std::string session;
      ASSERT_FALSE(d_->get_session_token(&session));
      sync_dispatcher::login_reply_fields reply;
      reply.session_token = "S3";
      reply.account_id = c.reply_account;
      if (merge) {
        d_->notify_merge_account_result(reply);
        EXPECT_EQ(fresh(), std::vector<std::string>{
                               "OnMergeAccountResult(0, " +
                               std::to_string(c.expected) + ")"});
        EXPECT_TRUE(links_.requests.empty());
      } else {
        d_->notify_active_site_success(reply);
        EXPECT_EQ(links_.requests,
                  std::vector<std::string>{"details " +
                                           std::to_string(c.expected)});
      }
      // The chosen id is also written back to the last log-in reply, and the hold on the session
      // token is lifted, so get_session_token now succeeds.
      EXPECT_EQ(d_->last_login_reply.account_id, c.expected);
      ASSERT_TRUE(d_->get_session_token(&session));
      EXPECT_EQ(session, "S3");
    }
  }
}

TEST_F(NoticeTest, RefusedStartLeavesNoRequestInProgress) {
  links_.accept = false;
  // If a refused start left merge_pending set, the second call would be swallowed and only one
  // entry would be recorded.
  d_->merge_account(1, 2);
  d_->merge_account(1, 2);
  EXPECT_EQ(links_.requests.size(), 2u)
      << "nothing went out, so nothing is waited for";
  EXPECT_FALSE(d_->merge_pending);
}

TEST_F(NoticeTest, DiskFullDownloadErrorOncePerHalfHour) {
  // Placed first on purpose: if this code used up the half-hour turn, the 10003 error straight
  // after it would not be shown.
  d_->notify_download_error(10002, u"/a");  // other codes: never
  d_->notify_download_error(10003, u"/a");
  env_.clock().advance(1799999);
  d_->notify_download_error(10003, u"/b");
  env_.clock().advance(1);
  // Exactly 1800000 ms after "/a", so it is shown. The dropped "/b" one millisecond earlier did
  // not push the interval back.
  d_->notify_download_error(10003, u"/c");
  EXPECT_EQ(fresh(), (std::vector<std::string>{
                         "OnUserDirectoryTreeChanged(7, 0, <10824>, "
                         "/home/u/sync/a<10074>, )",
                         "OnUserDirectoryTreeChanged(7, 0, <10824>, "
                         "/home/u/sync/c<10074>, )"}));
}

TEST_F(NoticeTest, SignInNoticesCarryTheVersionLine) {
  // Only the first source is given. Its text stands between <10004> and <10073>, ending in a CR LF
  // pair.
  d_->set_version_sources({[] { return std::string("1.2.3.4"); }, {}, {}});
  d_->notify_login_done(6);
  EXPECT_EQ(fresh(), std::vector<std::string>{
                         "OnLoginStatusChanged(0, <10004>  1.2.3.4\r\n<10073>, "
                         "0, 6)"});
}

TEST_F(NoticeTest, SyncRootIsStoredAndOnlyTheOwnerGainsAccess) {
  std::u16string out;
  // Nothing has been stored yet, so loading reports 1. An empty path and a failed store are
  // answered with 1 as well; success is 0.
  EXPECT_EQ(d_->load_sync_root(&out), 1);
  EXPECT_EQ(d_->set_sync_root(u""), 1);
  links_.store_works = false;
  EXPECT_EQ(d_->set_sync_root(u"/x"), 1);
  EXPECT_TRUE(d_->sync_root.empty()) << "nothing changes on a failed store";
  links_.store_works = true;

  const fs::path dir = fresh_test_folder() / "root";
  fs::create_directories(dir);
  ::chmod(dir.c_str(), 0510);
  const std::u16string root = platform::utf8_to_utf16(dir.string());
  EXPECT_EQ(d_->set_sync_root(root), 0);
  struct stat st;
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The mask drops the file type bits from st_mode. Owner bits go from 5 to 7, while group 1 and
  // others 0 stay, so 0510 turns into 0710.
  EXPECT_EQ(st.st_mode & 0777, 0710u) << "owner full, group and others as set";
  EXPECT_EQ(links_.process_root, root);
  // Emptying the field in memory makes the next load prove that the path comes back from the store
  // and is kept again.
  d_->sync_root.clear();
  EXPECT_EQ(d_->load_sync_root(&out), 0);
  EXPECT_EQ(out, root);
  EXPECT_EQ(d_->sync_root, root);
}

TEST_F(NoticeTest, NamespaceChangeOfTheFolderHoldingAPath) {
  links_.namespaces = {{u"/s/Team", 5}, {u"/s/Other", 6}};
  const std::vector<std::u16string> folders = {u"/s/Team", u"/s/Other"};
  // A change is reported when the path lies in one of the folders and that folder's stored id
  // differs from the given one. Team holds 5, so 5 is no change and 7 is. Folder names match
  // without regard to case and by whole components, so "Teamwork" is not inside "Team", and ".."
  // is resolved before matching.
  const struct {
    const char16_t* path;
    int64_t id;
    bool changed;
  } cases[] = {{u"/s/Team/a.txt", 5, false},
               {u"/s/team/a.txt", 7, true},
               {u"/s/Team", 7, true},
               {u"/s/Teamwork/a", 7, false},
               {u"/s/Other/../Team/b", 7, true},
               {u"/t/x", 7, false}};
  for (const auto& c : cases)
    EXPECT_EQ(d_->namespace_changed(folders, c.path, c.id), c.changed)
        << platform::utf16_to_utf8(c.path);
  EXPECT_FALSE(d_->namespace_changed({u"/s/Unknown"}, u"/s/Unknown/a", 1))
      << "a folder the database does not know";
}

TEST_F(NoticeTest, NewAccessTokenIsKeptThenSignsInByToken) {
  account_info shared;
  shared.user_id = 9;
  set_account_info(shared);
  d_->login_value = 2;
  // The refresh token is put in the preference store only when pref_db_ok is set; the in-memory
  // account gets both tokens either way.
  for (bool pref_open : {false, true}) {
    links_.requests.clear();
    // The first round leaves a log-in in progress, and the one-at-a-time guard would drop the
    // second round's log-in without this.
    d_->login_pending = false;
    d_->pref_db_ok = pref_open;
    auto record = std::make_unique<access_token_record>();
    record->access_token = "A";
    record->refresh_token = "R";
    EXPECT_TRUE(d_->apply_access_token(std::move(record)));
    std::vector<std::string> expected = {"token busy cleared", "login A 2",
                                         "137"};
    // Position 1 puts the store between clearing the busy flag and the log-in, since the
    // comparison also checks order.
    if (pref_open)
      expected.insert(expected.begin() + 1, "pref R");
    EXPECT_EQ(links_.requests, expected);
  }
  account_info now;
  get_account_info(&now);
  // The id set before the call survives, so applying the tokens updates the shared account instead
  // of replacing it.
  EXPECT_EQ(now.user_id, 9);
  EXPECT_EQ(now.access_token, "A");
  EXPECT_EQ(now.refresh_token, "R");
}

TEST_F(NoticeTest, VerificationGoesOutWithTheMachineFacts) {
  account_info shared;
  shared.user_name = "old";
  set_account_info(shared);
  // Flag 0 has to run first: it must leave "old" in the shared account, which flag 1 then replaces
  // with "new". The request itself carries "new" both times.
  for (uint8_t flag : {0, 1}) {
    auto device = std::make_unique<login_extra>();
    device->first = "1920x1080";
    d_->verify_account("new", "pw", "cap", std::move(device), 42, flag);
    get_account_info(&shared);
    EXPECT_EQ(shared.user_name, flag == 1 ? "new" : "old");
  }
  EXPECT_EQ(links_.requests,
            (std::vector<std::string>{"135 new pw cap 42 0 1920x1080",
                                      "135 new pw cap 42 1 1920x1080"}));
}

TEST_F(NoticeTest, VerificationResultAdjustsTheMergeThenReleasesTheHandler) {
  struct row {
    uint8_t result;
    bool with_record;
    std::string adjust;  // the adjustment request that goes out
    std::string token;   // the shared account's access token afterwards
  };
  const row rows[] = {
      // The verified account's id from its two halves; the tokens are kept.
      {1, true, "adjust 30064771077 AT S 1", "AT"},
      // A failure keeps the old tokens and reports itself with the login
      // reply's further value.
      {4, true, "adjust 66 AT S 4", "old"},
      {4, false, "adjust 66  S 4", "old"},
  };
  for (const row& r : rows) {
    account_info shared;
    shared.access_token = "old";
    shared.session_id = "S";
    set_account_info(shared);
    links_.requests.clear();
    // The round before leaves an adjustment in progress, which would hold back the next request.
    d_->adjust_merge_pending = false;
    d_->login_reply.further_value = 66;
    std::unique_ptr<access_token_record> record;
    if (r.with_record) {
      record = std::make_unique<access_token_record>();
      record->access_token = "AT";
      record->refresh_token = "RT";
    }
    d_->notify_verify_account_result(std::move(record), 5, 7, r.result);
    // The order matters here: the busy flag is cleared first, the adjustment goes out next, and
    // the handler's release is posted last.
    EXPECT_EQ(links_.requests, (std::vector<std::string>{"verify busy cleared",
                                                         r.adjust, "138"}))
        << int(r.result);
    get_account_info(&shared);
    EXPECT_EQ(shared.access_token, r.token);
  }
}

TEST_F(NoticeTest, CloudRepliesReachTheCloudOperations) {
  // The first kind of reply goes on only while one is awaited, and once.
  d_->forward_cloud_reply(7, cloud_reply{0});
  EXPECT_TRUE(links_.requests.empty());
  // Kind 0 goes to the first handler and kind 1 to the second, while kind 2 reaches neither. The
  // pending flag is cleared in all three cases.
  for (uint8_t kind : {0, 1, 2}) {
    d_->cloud_reply_pending = true;
    d_->forward_cloud_reply(7, cloud_reply{kind});
    EXPECT_FALSE(d_->cloud_reply_pending);
  }
  // Nothing is awaited any more, so this reply is dropped and the list keeps a single "second"
  // entry.
  d_->forward_cloud_reply(7, cloud_reply{1});
  EXPECT_EQ(links_.requests,
            (std::vector<std::string>{"first 7 0 11", "second 7 1 1"}));
  links_.requests.clear();
  // This path does not depend on cloud_reply_pending, which is false at this point.
  EXPECT_EQ(d_->forward_cloud_reply_2(8, cloud_reply{3}), 9);
  EXPECT_EQ(links_.requests, std::vector<std::string>{"third 8 3 1"});
}

TEST_F(NoticeTest, PathStatesComeFromThePipeServersTree) {
  EXPECT_EQ(d_->get_path_state(u"/a/b.txt"), 0x08);
  EXPECT_EQ(d_->get_path_state(u"/a"), 0x00);
  // Without the pipe server every path is untouched, not synced (0).
  d_->set_links(nullptr);
  // With no links the answer is 0x01, so a caller can tell it from the 0x00 that the links give
  // for "/a".
  EXPECT_EQ(d_->get_path_state(u"/a/b.txt"), 0x01);
}

TEST_F(NoticeTest, SessionTokenHeldUntilReleasedFreeSpaceAndFileInfo) {
  d_->account.session_id = "S";
  std::string out = "untouched";
  // The hold is still on, so the call refuses even though a session exists, and it leaves the
  // output string alone.
  EXPECT_FALSE(d_->get_session_token(&out));
  EXPECT_EQ(out, "untouched");
  d_->session_hold = 0;
  EXPECT_TRUE(d_->get_session_token(&out));
  EXPECT_EQ(out, "S");

  d_->account.total_space = 100;
  d_->account.used_space = 30;
  EXPECT_TRUE(d_->commit_retry);
  // Free space is total minus used, 100 - 30 = 70. The same call also turns commit_retry off.
  EXPECT_EQ(d_->remember_free_space(), 70);
  EXPECT_FALSE(d_->commit_retry);

  d_->file_info_ready = true;
  links_.clears = false;
  // The root version is set to 0 before the clear. A failed clear is returned to the caller, yet
  // file_info_ready is dropped regardless.
  EXPECT_FALSE(d_->reset_file_info());
  EXPECT_FALSE(d_->file_info_ready);
  EXPECT_EQ(links_.requests,
            (std::vector<std::string>{"root_version 0", "clear"}));
}

TEST_F(NoticeTest, TreeRequestsCarryTheSessionDepthAndKind) {
  d_->account.session_id = "S";
  // A listing goes out with depth 0 and kind 2, a refresh with depth 2 and kind 3, both with flags
  // 1 and 0. The call with options comes out as depth 1, kind 1, flags 0 and 1.
  EXPECT_TRUE(d_->request_tree_listing(u"/a"));
  EXPECT_TRUE(d_->request_tree_refresh(u"/b"));
  EXPECT_TRUE(d_->request_tree_with_options(u"/c", 1, 0, 1));
  d_->get_tree_in_flight = true;
  // Stopping both sends the cancel to the links and clears the in-flight mark.
  d_->stop_tree_requests();
  EXPECT_FALSE(d_->get_tree_in_flight);
  EXPECT_EQ(links_.requests,
            (std::vector<std::string>{"tree S /a 0 2 1 0", "tree S /b 2 3 1 0",
                                      "tree S /c 1 1 0 1", "tree cancel"}));
}

}  // namespace

}  // namespace engine
