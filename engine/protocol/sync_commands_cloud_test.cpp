// The sync-server commands through the real frame client and frame to the
// test cloud, which answers each from its own state: an account signs in
// with a token the test cloud issued, commits two files, and reads them back
// in the cloud tree and in an update; the ping, the photo-import commands and
// the authorisation code answer from the same state.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/asyn_io_frame/frame_client_test_util.h"
#include "common/com_utility/setter.h"
#include "common/com_utility/setting_view.h"
#include "engine/network/io_thread.h"
#include "engine/protocol/protocol_agent_handler.h"
#include "engine/protocol/sync_commands_test_util.h"
#include "engine/protocol/sync_protocol_test_util.h"
#include "engine/test/module_cloud.h"
#include "tests/cloud_server/testing/json_fields.h"
#include "tests/cloud_server/testing/test_cloud.h"
#include "tests/kit/eventually.h"

namespace engine {

namespace {

using namespace sync_commands_test;
using cloud_testing::json_number;
using cloud_testing::json_text;
using protocol_test::agent_router;

class SyncCommandsCloud : public frame_client::frame_client_test::hosted_frame {
 protected:
  void SetUp() override {
    hosted_frame::SetUp();
    ASSERT_TRUE(engine_test::start_cloud_for_module(cloud_));
    on_frame([&] {
      agents_ = std::make_unique<protocol_agents>();
      router_ = std::make_unique<agent_router>(agents_.get());
    });
    io_thread::set_instance_handler(router_.get());
    sync_command_links links;
    links.dispatcher = &heard_;
    links.updates = &heard_;
    links.usb_import = &heard_;
    links.network = &heard_;
    links.channel = [] { return std::string("10001"); };
    set_sync_command_links(links);
    set_frame_account_id(0);
    ASSERT_TRUE(start_engine_threads());
  }
  void TearDown() override {
    stop_engine_threads();
    io_thread::set_instance_handler(nullptr);
    on_frame([&] {
      router_.reset();
      agents_.reset();
      authcode_.reset();
    });
    set_sync_command_links({});
    set_frame_account_id(0);
    dll_factory::peer_id_text_release();
    hosted_frame::TearDown();
  }
  static void on_sync(std::function<void()> fn) {
    ASSERT_TRUE(engine_test::run_on_sync_thread(std::move(fn)));
  }
  recorder::event exchange(const std::function<void()>& start) {
    return exchange_on_sync(heard_, start);
  }

  cloud_testing::test_cloud cloud_;
  std::unique_ptr<protocol_agents> agents_;
  std::unique_ptr<agent_router> router_;
  std::unique_ptr<cmd_plexa_authcode_handler> authcode_;
  recorder heard_;
  cmd_plexa_login_by_token_hadler login_;
  cmd_plexa_commit_handler commit_;
  cmd_plexa_get_tree_handler tree_;
  cmd_plexa_update_handler update_;
  cmd_plexa_ping_handler ping_;
  cmd_plexa_set_cfg_info_handler config_;
  cmd_plexa_usb_import_handler import_;

  // Stores `bytes` in the test cloud's storage service; its 20-byte content
  // id, empty when it was not stored.
  std::string stored_id(const std::string& name, const std::string& bytes) {
    const auto r =
        cloud_.control("POST", "/ctl/storage/put?name=" + name, bytes);
    const std::string text = json_text(r.body, "gcid");
    if (r.status != 200 || text.size() != 40)
      return {};
    std::string raw;
    for (size_t i = 0; i < text.size(); i += 2)
      raw.push_back(
          static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return raw;
  }
};

TEST_F(SyncCommandsCloud, SignInCommitAndReadBack) {
  const auto seeded = cloud_.control(
      "POST", "/ctl/seed", R"({"accounts":[{"name":"ann","password":"pw"}]})");
  ASSERT_EQ(seeded.status, 200) << seeded.body;
  const uint64_t user = json_number(seeded.body, "user_id");
  const std::string token =
      json_text(cloud_
                    .control("POST", "/ctl/access_token",
                             "{\"user_id\":" + std::to_string(user) + "}")
                    .body,
                "token");
  ASSERT_FALSE(token.empty());

  // A token the test cloud never issued is refused, and the account id of
  // the frames stays as it was.
  recorder::event e = exchange([&] { login_.start("not-a-token", 0); });
  EXPECT_EQ(e.code, 6);
  EXPECT_EQ(frame_account_id(), 0u);

  e = exchange([&] { login_.start(token, 0); });
  ASSERT_EQ(e.code, 0) << e.detail;
  EXPECT_EQ(e.detail, std::to_string(user) + "::0");
  EXPECT_EQ(frame_account_id(), user);
  const std::string session = heard_.get(&recorder::session);
  EXPECT_EQ(session.size(), 16u);

  // Two files, each with its own time and content id; the storage service
  // holds their content first (the cloud commits no file it lacks).
  const std::string a_id = stored_id("a.txt", "abc");
  const std::string b_id = stored_id("B.txt", "hello");
  ASSERT_EQ(a_id.size(), 20u);
  ASSERT_EQ(b_id.size(), 20u);
  std::vector<commit_item> items(2);
  items[0].path = "/a.txt";
  items[0].first_flag = 1;
  items[0].third_text = a_id;
  items[0].first_value = 3;
  items[0].time = wire_seconds_to_filetime(1700000000);
  items[1].path = "/B.txt";
  items[1].first_flag = 1;
  items[1].third_text = b_id;
  items[1].first_value = 5;
  items[1].time = wire_seconds_to_filetime(1700000001);
  e = exchange([&] { commit_.start(session, "", items); });
  ASSERT_EQ(e.code, 0) << e.detail;
  EXPECT_EQ(e.detail, "2:/a.txt=0,/B.txt=0,");

  // The tree lists them (the root's own entry dropped), full entries.
  e = exchange([&] { tree_.enqueue("", u"/", 0, 0, u"", 0, 0); });
  ASSERT_EQ(e.code, 0) << e.detail;
  EXPECT_EQ(heard_.get(&recorder::tree),
            "mode 0 names http://127.0.0.1:5630/gcid2? | 0 '' [/a.txt " +
                std::to_string(wire_seconds_to_filetime(1700000000)) +
                " 0 0 3 " + hex(a_id) + "  1] [/B.txt " +
                std::to_string(wire_seconds_to_filetime(1700000001)) +
                " 0 0 5 " + hex(b_id) + "  1] rejected 0");

  // An update from the start returns both, by their folded names.
  update_position root;
  root.second_byte = 1;
  e = exchange([&] { update_.start(session, {root}); });
  ASSERT_EQ(e.code, 0) << e.detail;
  EXPECT_EQ(heard_.get(&recorder::update),
            "0:/a.txt@" + std::to_string(wire_seconds_to_filetime(1700000000)) +
                " /B.txt@" +
                std::to_string(wire_seconds_to_filetime(1700000001)) + " ");

  // Removing one: an update after the commit's version reports only that.
  commit_item gone;
  gone.path = "/a.txt";
  gone.first_flag = 2;
  gone.first_text = a_id;  // the version it removes
  e = exchange([&] { commit_.start(session, "", {gone}); });
  ASSERT_EQ(e.detail, "1:/a.txt=0,");
  e = exchange([&] { tree_.enqueue(session, u"/", 1, 0, u"", 0, 0); });
  EXPECT_EQ(heard_.get(&recorder::tree), "mode 1 names | 0 '/' rejected 0")
      << "no folders";

  e = exchange([&] { ping_.start(session, {{0, 1}}); });
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(e.detail, "0.0.0.0 /");

  e = exchange([&] { config_.start(u"/\u7167\u7247", session); });
  EXPECT_EQ(e.what, "cfg");
  EXPECT_EQ(e.code, 0);
  e = exchange([&] { import_.start(session, 1); });
  EXPECT_EQ(e.detail, "0:/\xE7\x85\xA7\xE7\x89\x87");

  // The authorisation code, on the frame thread.
  const size_t before = heard_.events().size();
  on_frame([&] {
    authcode_ = std::make_unique<cmd_plexa_authcode_handler>(0);
    EXPECT_TRUE(authcode_->start(session));
  });
  ASSERT_TRUE(
      test_kit::eventually([&] { return heard_.events().size() > before; }));
  EXPECT_EQ(heard_.last().code, 0);
  EXPECT_EQ(heard_.last().detail.size(), 2u + 16u);

  // A session the server does not know is refused by every command.
  e = exchange([&] { ping_.start("stale", {}); });
  EXPECT_EQ(e.code, 122);
  EXPECT_EQ(e.detail, "10301");
}

}  // namespace

}  // namespace engine
