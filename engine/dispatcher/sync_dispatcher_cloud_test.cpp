// The commit scan against the test cloud: a changed file of the journal goes
// out in the dispatcher's commit through the real command handler, frame
// client and frame, the cloud's tree then lists it, and the dispatcher reads
// that listing back into a server change of the same path and content.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "common/asyn_io_frame/frame_client_test_util.h"
#include "common/com_utility/setter.h"
#include "common/com_utility/setting_view.h"
#include "engine/database/engine_constants.h"
#include "engine/database/journal_entry_states.h"
#include "engine/dispatcher/sync_dispatcher_cloud_steps.h"
#include "engine/network/io_thread.h"
#include "engine/protocol/protocol_agent_handler.h"
#include "engine/protocol/sync_commands_test_util.h"
#include "engine/protocol/sync_protocol_test_util.h"
#include "engine/test/module_cloud.h"
#include "engine/test/neutral_tree_links.h"
#include "platform/fs/test_folder_test_util.h"
#include "platform/text/utf.h"
#include "tests/cloud_server/testing/json_fields.h"
#include "tests/cloud_server/testing/test_cloud.h"
#include "tests/kit/eventually.h"

namespace engine {

namespace {

using namespace sync_commands_test;
using cloud_testing::json_number;
using cloud_testing::json_text;
using protocol_test::agent_router;

// The journal of one changed file; the commit goes to the real handler.
class cloud_tree_links : public engine_test::neutral_tree_links {
 public:
  explicit cloud_tree_links(cmd_plexa_commit_handler* commit)
      : commit_(commit) {}
  // Knows a single path. The parent of "/doc.txt" is "/", which folder_in_cloud accepts without
  // asking the journal, so no folder entry is needed.
  bool journal_entry(const server_path& p, file_journal_entry* out) override {
    if (p != file.path)
      return false;
    *out = file;
    return true;
  }
  void for_each_changed_entry(const changed_entry_each& visit) override {
    visit(file);
  }
  // The return value steers the dispatcher: true sets `commit_in_flight`, false sets
  // `commit_retry` for another scan.
  bool send_commit(const std::string& session,
                   const std::vector<commit_item>& items) override {
    return commit_->start(session, "", items);
  }
  // The second vector stays empty, so apply_commit_answer passes release_committed a null record
  // for the path. `file` keeps its pending state, as nothing here writes the commit back into it.
  bool record_committed_changes(const std::vector<server_path>& p,
                                std::vector<file_journal_entry>*) override {
    std::lock_guard<std::mutex> hold(lock);
    committed = p;
    return true;
  }
  void record_server_change_batch(const tree_download_list& r) override {
    std::lock_guard<std::mutex> hold(lock);
    listed.insert(listed.end(), r.begin(), r.end());
  }

  file_journal_entry file;
  // The sync thread fills the two lists while the test's thread polls them.
  std::mutex lock;
  std::vector<server_path> committed;  // guarded
  tree_download_list listed;           // guarded

 private:
  // Not owned: the fixture's handler, which outlives the links local to the test.
  cmd_plexa_commit_handler* commit_;
};

// Hears every result and hands the commit's and the listing's to the
// dispatcher, as the engine's receiver does (on the sync thread).
class to_dispatcher : public recorder {
 public:
  void notify_commit_success(cmd_plexa_commit_resp& r) override {
    recorder::notify_commit_success(r);
    dispatcher_cloud_test::commit_succeeded(r.path_results);
  }
  void notify_get_tree_success(cmd_plexa_get_tree_resp& r,
                               int32_t tag,
                               const std::u16string& path,
                               uint8_t f1,
                               uint8_t f2) override {
    recorder::notify_get_tree_success(r, tag, path, f1, f2);
    // The tag, path and flags are dropped: the step passes zeros and an empty path, which match
    // the one listing this test requests.
    dispatcher_cloud_test::listing(tree_reply_from(r));
  }
};

// Brings up the cloud, the frame and the engine threads around one recorder. Setup wires every
// link before the threads start, and teardown takes them apart in reverse: the dispatcher first,
// then the threads, then the objects they used.
class DispatcherCloud : public frame_client::frame_client_test::hosted_frame {
 protected:
  void SetUp() override {
    hosted_frame::SetUp();
    ASSERT_TRUE(engine_test::start_cloud_for_module(cloud_));
    // The agents and their router are made on the frame's thread, and TearDown destroys them there
    // too.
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
    // Has to come before the threads stop, since the step runs as a task of the sync thread.
    on_sync([] { dispatcher_cloud_test::reset(); });
    stop_engine_threads();
    // Unhooked before the router is destroyed, so that the io thread is not left with a dangling
    // handler.
    io_thread::set_instance_handler(nullptr);
    on_frame([&] {
      // The router holds a pointer to the agents, so it goes first.
      router_.reset();
      agents_.reset();
    });
    set_sync_command_links({});
    set_frame_account_id(0);
    dll_factory::peer_id_text_release();
    hosted_frame::TearDown();
  }
  // Callers capture locals by reference and read them right after, so the task must have run by
  // the time this returns. A failed assertion leaves only this helper, not the test that called
  // it.
  static void on_sync(std::function<void()> fn) {
    ASSERT_TRUE(engine_test::run_on_sync_thread(std::move(fn)));
  }
  recorder::event exchange(const std::function<void()>& start) {
    return exchange_on_sync(heard_, start);
  }

  cloud_testing::test_cloud cloud_;
  std::unique_ptr<protocol_agents> agents_;
  std::unique_ptr<agent_router> router_;
  to_dispatcher heard_;
  cmd_plexa_login_by_token_hadler login_;
  cmd_plexa_commit_handler commit_;
  cmd_plexa_get_tree_handler tree_;
};

TEST_F(DispatcherCloud, CommitPutsAChangedFileIntoTheCloudTree) {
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
  // The login comes first because the commit and the listing both carry the session it yields.
  recorder::event e = exchange([&] { login_.start(token, 0); });
  ASSERT_EQ(e.code, 0) << e.detail;
  const std::string session = heard_.get(&recorder::session);

  const std::filesystem::path root = fresh_test_folder() / "sync";
  std::filesystem::create_directories(root);
  ASSERT_TRUE(
      set_sync_root_path(local_path(platform::utf8_to_utf16(root.string()))));

  // The storage service holds the file's content (the cloud commits no file
  // it lacks).
  const auto put =
      cloud_.control("POST", "/ctl/storage/put?name=doc.txt", "doc");
  ASSERT_EQ(put.status, 200) << put.body;
  const std::string gcid_hex = json_text(put.body, "gcid");
  ASSERT_EQ(gcid_hex.size(), 40u) << put.body;
  std::string gcid;
  // Turns each pair of hex digits into one byte, "a1" into 0xa1, so 40 digits give 20 bytes. The
  // journal entry takes this raw form, and hex_of writes exactly 20 bytes back as hex for the
  // commit item.
  for (size_t i = 0; i < gcid_hex.size(); i += 2)
    gcid.push_back(
        static_cast<char>(std::stoi(gcid_hex.substr(i, 2), nullptr, 16)));

  cloud_tree_links links(&commit_);
  links.file.path = server_path(u"/doc.txt");
  // A pending entry counts as a put, so the scan sends it as operation 1.
  links.file.local.state = kLocalStatePending;
  links.file.local.dir = 0;
  // The length of "doc". As it is not 0, content_missing also wants a storage id and asks
  // content_stored before the file may go.
  links.file.local.size = 3;
  links.file.local.mtime = wire_seconds_to_filetime(1700000000);
  // With no namespace the item carries the dispatcher's `root_version`, and no namespace row is
  // looked up.
  links.file.local.ns = 0;
  links.file.local.fj_hash = gcid;
  // The scan only checks that this is not empty before it copies it into the item.
  links.file.local.django_id = "stored-id";

  // Both steps run in one task, so no other work of the sync thread comes between the prepared
  // state and the check.
  e = exchange([&] {
    dispatcher_cloud_test::prepare(&links, session);
    dispatcher_cloud_test::check_commit();
  });
  ASSERT_EQ(e.what, "commit");
  ASSERT_EQ(e.code, 0) << e.detail;
  // The answer has a result for each path besides its overall code, so the path's own result is
  // checked too.
  EXPECT_EQ(e.detail, "1:/doc.txt=0,");
  // The recorder hears the reply just before the dispatcher applies it.
  EXPECT_TRUE(test_kit::eventually([&] {
    // Taken anew for each try, so the sync thread can get in between to write.
    std::lock_guard<std::mutex> hold(links.lock);
    return links.committed == std::vector<server_path>{links.file.path};
  }));
  // Starts true, so that a task that did not run fails the check below.
  bool in_flight = true;
  // The path is recorded before `commit_in_flight` is cleared, both in one turn of the sync
  // thread. Reading the flag in a task of that thread waits for the turn to end.
  on_sync([&] { in_flight = dispatcher_cloud_test::commit_in_flight(); });
  EXPECT_FALSE(in_flight);

  // The cloud's tree holds it now, and the dispatcher reads it back.
  e = exchange([&] { tree_.enqueue(session, u"/", 0, 0, u"", 0, 0); });
  ASSERT_EQ(e.code, 0) << e.detail;
  EXPECT_TRUE(test_kit::eventually([&] {
    std::lock_guard<std::mutex> hold(links.lock);
    return !links.listed.empty();
  }));
  // The sync thread has finished with the links once this task ran.
  on_sync([] { dispatcher_cloud_test::reset(); });
  std::lock_guard<std::mutex> hold(links.lock);
  // Batches are appended, so a file listed twice would show up here.
  ASSERT_EQ(1u, links.listed.size());
  const tree_download_record& r = links.listed[0];
  EXPECT_EQ(u"/doc.txt", r.server_path);
  EXPECT_EQ(0, r.is_dir);
  EXPECT_EQ(3, r.size);
  // Whole seconds go in and the same conversion is applied to both sides, so the times can be
  // compared exactly.
  EXPECT_EQ(wire_seconds_to_filetime(1700000000), r.mtime);
  // Either form of the hash is accepted, the 20 raw bytes or their 40 hex digits.
  EXPECT_TRUE(r.hash == gcid || r.hash == gcid_hex) << r.hash;
}

}  // namespace

}  // namespace engine
