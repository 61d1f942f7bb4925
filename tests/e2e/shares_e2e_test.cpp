// Folder sharing between two accounts through the real modules: the
// engine (plexa.so through the host) signed in as the fixture's account,
// the client's share controller and windows fed by the client's own event
// sink, and a second account of the test cloud acting as another client
// through the service's web commands.
//
// - The other account shares a folder with this one; the invitation list
//   (asked as a click on the invitation notice asks it) shows it; a click on
//   its accept button goes through the engine to the cloud; the folder comes
//   down into the sync folder, and the other account's folder lists this
//   one as an accepted member.
// - "共享此文件夹" as the file manager's extension sends it (pipe command
//   11) opens the invite window for the folder; the other account's address
//   typed and sent reaches the cloud, which lists it as an invited member;
//   the other account's answer shows in the same list.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/app/client_shell_test_util.h"
#include "client/app/zembra_process_impl.h"
#include "client/common/zembra_paths.h"
#include "client/common/zembra_thread.h"
#include "client/coresync/account/user.h"
#include "client/coresync/account/user_mgr.h"
#include "client/coresync/download_service.h"
#include "client/coresync/event_sinks.h"
#include "client/coresync/share_file_handler.h"
#include "client/qui/qdgui/qd_resource_bundle.h"
#include "client/qui/views/outside_chain/share_panels.h"
#include "platform/base/clock.h"
#include "platform/base/message_loop.h"
#include "platform/text/utf.h"
#include "tests/cloud_server/json_text.h"
#include "tests/cloud_server/testing/raw_client.h"
#include "tests/e2e/plexa_fixture.h"
#include "tests/e2e/shell_request.h"
#include "tests/e2e/ui_loop_fixture.h"
#include "tests/kit/eventually.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using platform::utf8_to_utf16;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}


// The second account: seeded (its address is its name + "@x.cn"), with a
// live session, sending the service's web commands as its own client
// would; its files put as that client puts them.
class OtherAccount {
 public:
  OtherAccount(cloud_testing::test_cloud* cloud, const std::string& name)
      : cloud_(cloud), files_(cloud) {
    id_ = files_.seed_account(name, "pw-other");
    const auto made = read_json_text(
        cloud_->control("POST", "/ctl/session", json{{"user_id", id_}}.dump())
            .body);
    if (made.is_object())
      session_ = made.value("session", std::string());
  }
  bool ok() const { return id_ > 0 && !session_.empty(); }
  int64_t id() const { return id_; }
  e2e::cloud_control& files() { return files_; }

  // One web command; its reply ("ERRNO", "DATA").
  json Web(const std::string& action, json para) {
    para["uid"] = std::to_string(id_);
    para["sid"] = session_;
    const json command = {{"ACTION", action}, {"PARA", para}};
    cloud_testing::http_reply reply;
    if (!cloud_testing::http_exchange(cloud_->http_port(), "POST", "/client1",
                                      reply, command.dump()))
      return json::object();
    const json answer = read_json_text(reply.body);
    return answer.is_object() ? answer : json::object();
  }
  // The members of the account's one shared folder, "name state" each.
  std::vector<std::string> Members(int64_t user_id) {
    const auto tree = read_json_text(
        cloud_->control("GET", "/ctl/tree?user_id=" + std::to_string(user_id))
            .body);
    std::vector<std::string> out;
    if (!tree.is_object() || !tree.contains("shared") ||
        tree["shared"].size() != 1)
      return out;
    for (const auto& m : tree["shared"][0]["members"])
      out.push_back(m.value("name", "") + " " + m.value("state", ""));
    return out;
  }

 private:
  cloud_testing::test_cloud* cloud_;
  e2e::cloud_control files_;
  int64_t id_ = 0;
  std::string session_;
};

class SharesE2E : public e2e::ui_loop_fixture {
 protected:
  void SetUp() override {
    ui_loop_fixture::SetUp();
    // The engine's socket in a runtime folder of this test's own.
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    old_runtime_ = old ? old : "";
    runtime_ = root().parent_path() / "run";
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    // The share windows' layouts from the source tree's skin.
    CQDResourceBundle::ResetForTesting();
    CQDResourceBundle::InitSharedInstance();
    const char* source = std::getenv("ZEMBRA_SOURCE_DIR");
    SetSkinFolder(utf8_to_utf16(std::string(source ? source : ".") +
                                "/client/resources/skin"));
    PathService::ResetForTesting();
    RegisterPathProvider();
    process_ = std::make_unique<ZembraProcessImpl>();
    process_->file_thread();
  }
  void TearDown() override {
    if (sink_ && host_)
      engine()->RemoveEventSink(sink_.get());
    ShareFileHandler::DeleteForTesting();
    Pump();
    sink_ = nullptr;
    holder_.reset();
    UserMgr::ResetForTesting();
    loop_->run_until_idle();
    process_.reset();
    PathService::ResetForTesting();
    SetSkinFolder(u"");
    CQDResourceBundle::ResetForTesting();
    ui_loop_fixture::TearDown();
    ::setenv("XDG_RUNTIME_DIR", old_runtime_.c_str(), 1);
  }

  // The engine started and syncing; the client's side signed in as its
  // account, its sink attached. `ping_ms`: the engine's ping period (0: its
  // own), which is when it learns of a shared folder accepted.
  void StartClient(int ping_ms = 0) {
    if (ping_ms > 0) {
      ASSERT_NO_FATAL_FAILURE(e2e::start_signed_in(
          cloud_, config_dir().parent_path(), kUser, kPassword, kWaitMs,
          &host_, {},
          {{"ping_timer_setting_timeout", std::to_string(ping_ms)}}));
    } else {
      ASSERT_NO_FATAL_FAILURE(start_engine());
    }
    ASSERT_NO_FATAL_FAILURE(start_sync());
    holder_ = std::make_unique<client_test::HeldEngineService>(engine());
    User* user = UserMgr::CreateUser(utf8_to_utf16(kUser), false);
    user->info.user_id = cloud_ctl_.user_id();
    user->info.sync_dir = utf8_to_utf16(root().string());
    user->info.signed_in = true;
    user->info.email_activated = true;
    SyncEventsNotify* raw = nullptr;
    ASSERT_EQ(SyncEventsNotify::Create(&raw), S_OK);
    sink_.attach(raw);
    ASSERT_EQ(engine()->AddEventSink(sink_.get()), S_OK);
  }
  std::unique_ptr<ZembraProcessImpl> process_;
  std::unique_ptr<client_test::HeldEngineService> holder_;
  platform::com_ptr<SyncEventsNotify> sink_;
  fs::path runtime_;
  std::string old_runtime_;
};

TEST_F(SharesE2E, AnInvitationFromAnotherAccountIsAcceptedInTheListWindow) {
  OtherAccount bob(&cloud_, "bob");
  ASSERT_TRUE(bob.ok());
  const std::string plan = random_bytes(3000, 21);
  ASSERT_TRUE(bob.files().put_file("/team/plan.txt", plan));
  ASSERT_NO_FATAL_FAILURE(StartClient(/*ping_ms=*/2000));

  // Bob's folder, shared with this account by its address.
  json made = bob.Web("createShareGroup",
                            {{"spath", "L3RlYW0="},
                             {"snote", ""},
                             {"userlist", json::array({std::string(kUser) + "@x.cn"})}});
  ASSERT_EQ(made.value("ERRNO", ""), "0") << made;
  const int64_t nsid = std::stoll(made["DATA"]["nsid"].get<std::string>());
  EXPECT_EQ(bob.Members(bob.id()),
            (std::vector<std::string>{"bob accepted",
                                      std::string(kUser) + " invited"}));

  // A click on the invitation notice asks for the list; the window shows
  // the invitation from the engine's answer.
  ShareFileHandler* shares = ShareFileHandler::GetInstance();
  shares->RequestShareList();
  QPointer<QDShareMessageListPanel> list;
  ASSERT_TRUE(RunUntil([&] {
    list = QDShareMessageListPanel::Of(shares->list_panel());
    return list && list->Row(nsid);
  })) << event_dump();
  EXPECT_EQ(list->row_count(), 1);
  EXPECT_EQ(shares->items().at(nsid).record.inviter_name, u"bob");
  EXPECT_EQ(shares->items().at(nsid).record.server_path, u"/team");
  auto* accept = list->Row(nsid)->findChild<QPushButton*>("share_state_ok_btn");
  ASSERT_NE(accept, nullptr);
  list->show();
  const size_t mark = events().count();
  QTest::mouseClick(accept, Qt::LeftButton);
  EXPECT_EQ(shares->pending_share_id(), nsid);
  // The engine's answer; the row leaves once answered.
  EXPECT_EQ(wait_for("OnShareAccept(", mark), "OnShareAccept(0)");
  ASSERT_TRUE(RunUntil([&] { return !shares->items().count(nsid); }));

  // The other side sees the answer: this account is a member now.
  EXPECT_EQ(bob.Members(bob.id()),
            (std::vector<std::string>{"bob accepted",
                                      std::string(kUser) + " accepted"}));
  // At its next ping the engine learns of the accepted folder: it comes
  // down into this account's sync folder at its mount path, with bob's file.
  ASSERT_TRUE(test_kit::eventually(
      [&] { return ReadFile(root() / "team" / "plan.txt") == plan; }, kWaitMs))
      << event_dump() << request_dump();
}

TEST_F(SharesE2E, ShareThisFolderInvitesTheOtherAccountByItsAddress) {
  OtherAccount bob(&cloud_, "bob");
  ASSERT_TRUE(bob.ok());
  const std::string bytes = random_bytes(2000, 22);
  ASSERT_TRUE(cloud_ctl_.put_file("/project/notes.txt", bytes));
  ASSERT_NO_FATAL_FAILURE(StartClient());
  ASSERT_TRUE(test_kit::eventually(
      [&] { return ReadFile(root() / "project" / "notes.txt") == bytes; },
      kWaitMs))
      << event_dump();

  // "共享此文件夹" on the folder: the engine agrees (code 0) and the
  // invite window opens for its cloud path.
  size_t mark = events().count();
  ASSERT_TRUE(
      e2e::send_shell_request(11, utf8_to_utf16((root() / "project").string())));
  EXPECT_EQ(wait_for("OnClickShareDir(", mark), "OnClickShareDir(/project, 0)");
  ShareFileHandler* shares = ShareFileHandler::GetInstance();
  QPointer<QDShareFilePanel> window;
  ASSERT_TRUE(RunUntil([&] {
    window = QDShareFilePanel::Of(shares->file_panel());
    return window != nullptr;
  })) << event_dump();
  EXPECT_EQ(window->folder(), u"/project");
  window->show();
  auto* accounts =
      qobject_cast<QPlainTextEdit*>(window->FindControl("syncaccountredit"));
  QWidget* ok = window->FindControl("okbtn");
  ASSERT_TRUE(accounts && ok);
  accounts->setFocus();
  QTest::keyClicks(accounts, "bob@x.cn");
  mark = events().count();
  QTest::mouseClick(ok, Qt::LeftButton);
  EXPECT_EQ(wait_for("OnShareInvite(", mark).rfind("OnShareInvite(0", 0), 0u)
      << event_dump();

  // The cloud lists the folder's members: this account, bob invited; then
  // bob's answer.
  const std::vector<std::string> invited = {std::string(kUser) + " accepted",
                                            "bob invited"};
  EXPECT_EQ(bob.Members(cloud_ctl_.user_id()), invited);
  json list = bob.Web("getSharedInfoList", json::object());
  ASSERT_EQ(list["DATA"]["sharedlist"].size(), 1u) << list;
  EXPECT_EQ(list["DATA"]["sharedlist"][0]["invitename"], kUser);
  EXPECT_EQ(bob.Web("acceptShareGroup",
                    {{"nsid", list["DATA"]["sharedlist"][0]["nsid"]},
                     {"actiontype", "201"}})["ERRNO"],
            "0");
  EXPECT_EQ(bob.Members(cloud_ctl_.user_id()),
            (std::vector<std::string>{std::string(kUser) + " accepted",
                                      "bob accepted"}));
}

}  // namespace
