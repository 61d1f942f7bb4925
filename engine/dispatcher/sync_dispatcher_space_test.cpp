// Verification failures to the client's statuses, the cloud-space figures
// and refused uploads with their tip (manual clock).
#include <gtest/gtest.h>

#include "common/dll_factory/dll_utility.h"
#include "engine/dispatcher/dispatcher_notice_test_util.h"
#include "engine/dispatcher/dispatcher_token_results.h"
#include "engine/web/access_token_handlers.h"

namespace engine {

namespace {

using namespace notice_test;
using SpaceTest = NoticeFixture;

TEST_F(SpaceTest, VerificationResultsBecomeClientStatuses) {
  env_.settings().set_text("plexa", "captcha_base_address",
                           "https://captcha.test");
  d_->account.user_id = 77;
  struct row {
    int32_t code;
    bool reply;
    int32_t error;
    const char* url;
    std::vector<std::string> want_requests;
    std::vector<std::string> want_events;
  };
  const row rows[] = {
      {14, false, 0, "", {}, {"OnAdjustAccountResult(2, 77, 3)"}},
      {13, false, 0, "", {}, {"OnAdjustAccountResult(5, 77, 3)"}},
      {20, true, 40008, "", {}, {"OnAdjustAccountResult(11, 77, 3)"}},
      {20, true, 22, "", {}, {"OnAdjustAccountResult(13, 77, 3)"}},
      {20, true, 12345, "", {}, {"OnAdjustAccountResult(1, 77, 3)"}},
      {20, false, 0, "", {}, {"OnAdjustAccountResult(1, 77, 3)"}},
      // A captcha first: the address loses the service's base address.
      {20,
       true,
       20014,
       "https://captcha.test/img?id=5",
       {"123 /img?id=5 20014"},
       {}},
      {20,
       true,
       40010,
       "https://other.test/img?id=6",
       {"123 https://other.test/img?id=6 40010"},
       {}},
  };
  for (const row& r : rows) {
    links_.requests.clear();
    std::unique_ptr<Access_Token_Info> reply;
    if (r.reply) {
      reply = std::make_unique<Access_Token_Info>();
      reply->error_code = r.error;
      reply->check_code_url = r.url;
    }
    d_->notify_verify_account_result(r.code, std::move(reply), 3);
    std::vector<std::string> want{"busy cleared"};
    want.insert(want.end(), r.want_requests.begin(), r.want_requests.end());
    want.push_back("138");
    EXPECT_EQ(links_.requests, want) << r.code << " " << r.error;
    EXPECT_EQ(fresh(), r.want_events) << r.code << " " << r.error;
  }
}

TEST_F(SpaceTest, SpaceFiguresAreKeptStoredAndReported) {
  EXPECT_TRUE(d_->notify_net_disk_status_changed(1000, 400, true));
  EXPECT_EQ(d_->free_space, 600);
  // Over the quota: the upload queue gets nothing, the event both figures.
  EXPECT_TRUE(d_->notify_net_disk_status_changed(1000, 1500, true));
  EXPECT_EQ(d_->free_space, -500);
  // Figures that would overflow a plain difference.
  EXPECT_TRUE(d_->notify_net_disk_status_changed(INT64_MAX, -2, false));
  EXPECT_EQ(links_.requests, (std::vector<std::string>{
                                 "pref used 400 max 1000", "upload free 600",
                                 "pref used 1500 max 1000", "upload free 0",
                                 "pref used -2 max 9223372036854775807",
                                 "upload free 9223372036854775809"}));
  EXPECT_EQ(fresh(),
            (std::vector<std::string>{"OnNetDiskStatusChanged(400, 1000)",
                                      "OnNetDiskStatusChanged(1500, 1000)"}));
  account_info shared;
  get_account_info(&shared);
  EXPECT_EQ(shared.total_space, INT64_MAX);
  EXPECT_EQ(shared.used_space, -2);
  EXPECT_EQ(d_->account.used_space, -2);
}

TEST_F(SpaceTest, RefusedUploadsAreMarkedAndTippedAtMostEveryHalfHour) {
  const std::string tip =
      "OnUserDirectoryTreeChanged(6, 0, <10823>, <10083>" +
      u8(dll_factory::format_size(1000)) + "，<10084>2<10085>" +
      u8(dll_factory::format_size(400)) + "<10086><10079>, )";
  d_->account.total_space = 1000;
  for (const char16_t* p : {u"/a", u"/b", u"/c", u"/d", u"/e"}) {
    file_journal_entry e = put(p, 2, 0);
    e.local.size = 100;
    ASSERT_TRUE(comp_tree::GetInstance()->put_entry(e));
  }
  links_.queued_uploads = {50, 100, 300};

  // Only code 102 counts; a path without a record changes nothing.
  d_->notify_upload_refused(101, u"/a");
  d_->notify_upload_refused(102, u"/none");
  EXPECT_EQ(get(u"/a").local.state, 2);
  EXPECT_TRUE(links_.icon_states.empty());

  // The first half hour after the system started shows no tip, and does
  // not take the turn.
  env_.clock().advance(1799999);
  d_->notify_upload_refused(102, u"/a");
  EXPECT_EQ(get(u"/a").local.state, 3);
  EXPECT_TRUE(fresh().empty());
  env_.clock().advance(1);
  d_->notify_upload_refused(102, u"/b");
  env_.clock().advance(1799999);
  d_->notify_upload_refused(102, u"/c");  // within the half hour
  env_.clock().advance(1);
  links_.queued_uploads = {50};  // nothing as large: no tip, turn taken
  d_->notify_upload_refused(102, u"/d");
  links_.queued_uploads = {50, 100, 300};
  env_.clock().advance(1799999);
  d_->notify_upload_refused(102, u"/e");  // the turn went to "/d"
  env_.clock().advance(1);
  d_->notify_upload_refused(102, u"/e");

  for (const char16_t* p : {u"/a", u"/b", u"/c", u"/d", u"/e"})
    EXPECT_EQ(get(p).local.state, 3) << u8(p);
  EXPECT_EQ(links_.icon_states.size(), 6u);
  EXPECT_EQ(links_.icon_states[0],
            std::make_pair(server_path(u"/a"), uint8_t{0x8A}));
  EXPECT_EQ(fresh(), (std::vector<std::string>{tip, tip}));
}

}  // namespace

}  // namespace engine

namespace engine {

namespace {

class adjusting_links : public notice_test::notice_links {
 public:
  bool start_adjust_merge_account(uint64_t id,
                                  const std::string& token,
                                  const std::string&,
                                  uint8_t flag) override {
    requests.push_back("adjust " + std::to_string(id) + " " + token + " " +
                       std::to_string(flag));
    return true;
  }
};

// The sign-in results supply the failed grant.
class token_results : public dispatcher_token_results {
 public:
  using dispatcher_token_results::dispatcher_token_results;
  void notify_apply_token_failed(int32_t,
                                 std::unique_ptr<Access_Token_Info>) override {}
};

TEST_F(SpaceTest, TokenHandlersReachTheVerificationResults) {
  adjusting_links links;
  d_->set_links(&links);
  // The granted path refreshes the dispatcher's copy from the shared one.
  get_account_info(&d_->account);
  d_->account.user_id = 5;
  set_account_info(d_->account);
  token_results results(d_);
  dispatcher_results& r = results;

  auto granted = std::make_unique<Access_Token_Info>();
  granted->access_token = "A1";
  granted->refresh_token = "R1";
  r.notify_verify_account_success(std::move(granted), 0x0000000300000002ull, 4);
  account_info shared;
  get_account_info(&shared);
  EXPECT_EQ(shared.access_token, "A1");
  EXPECT_EQ(shared.refresh_token, "R1");

  r.notify_verify_account_failed(14, nullptr, 4);
  auto refused = std::make_unique<Access_Token_Info>();
  refused->error_code = 40014;
  r.notify_verify_account_failed(20, std::move(refused), 6);

  EXPECT_EQ(links.requests,
            (std::vector<std::string>{"busy cleared", "adjust 12884901890 A1 1",
                                      "138", "busy cleared", "138",
                                      "busy cleared", "138"}));
  EXPECT_EQ(fresh(),
            (std::vector<std::string>{"OnAdjustAccountResult(2, 5, 4)",
                                      "OnAdjustAccountResult(10, 5, 6)"}));
  d_->set_links(&links_);
}

}  // namespace

}  // namespace engine
