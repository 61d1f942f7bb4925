// Local files into the cloud through the engine's own links, against the test
// cloud: the assembly installed as the plug-in installs it, the network
// command object on the real frame with the upload side's managers started
// by it, the dispatcher's start hook on the sync thread joining the hashing,
// the upload dispatcher and the commit. A file handed to the file change
// manager is hashed, stored (a small one in a multipart batch, a larger one
// in chunks after its file id), put into the cloud tree by the dispatcher's
// commit scan, released from the upload queue and settled in the journal; a
// second file of the same content is not sent again.
//
// The journal reads and the committed-changes batch of the tree links are
// joined elsewhere; the fixture's tree links stand in for them over the real
// journal, reading the records of the files the test put in.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "common/asyn_io_frame/frame_client_test_util.h"
#include "common/cmd/json_reader.h"
#include "common/com_utility/setter.h"
#include "common/com_utility/setting_view.h"
#include "common/dll_factory/BaseComFactory.h"
#include "common/utils/hex_convert.h"
#include "engine/assembly/engine_assembly.h"
#include "engine/assembly/engine_tree_links.h"
#include "engine/content_manager/comp_tree.h"
#include "engine/content_manager/file_change_manager.h"
#include "engine/content_manager/hash_pool.h"
#include "engine/core/worker_threads.h"
#include "engine/database/engine_constants.h"
#include "engine/database/file_journal_entry.h"
#include "engine/database/journal_entry_states.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/dispatcher/sync_dispatcher_cloud_steps.h"
#include "engine/facade/plexa_links.h"
#include "engine/network/io_thread.h"
#include "engine/protocol/ssr_command.h"
#include "engine/test/module_cloud.h"
#include "engine/upload/upload_dispatcher.h"
#include "platform/config/service_ini.h"
#include "platform/fs/test_folder_test_util.h"
#include "platform/text/utf.h"
#include "tests/cloud_server/testing/json_fields.h"
#include "tests/cloud_server/testing/test_cloud.h"
#include "tests/kit/eventually.h"
#include "tests/kit/random_bytes.h"

namespace engine {

namespace upload_links_cloud_test {
// The journal's committed-changes batch (engine_upload_links_cloud_steps).
bool record_committed(const std::vector<server_path>& paths);
}  // namespace upload_links_cloud_test

namespace {

using json = nlohmann::json;
using cloud_testing::json_number;
using cloud_testing::json_text;

constexpr uint32_t kUploadWaitMs = 30000;

using test_kit::random_bytes;

class call_task : public WaitableTask {
 public:
  explicit call_task(std::function<void()> fn) : fn_(std::move(fn)) {}
  void Run() override { fn_(); }

 private:
  std::function<void()> fn_;
};

// The engine's tree links with the journal reads and the committed-changes
// batch over the real journal (sync thread).
class journal_tree_links : public engine_tree_links {
 public:
  void for_each_changed_entry(const changed_entry_each& visit) override {
    std::vector<server_path> listed;
    {
      std::lock_guard<std::mutex> hold(lock);
      listed = paths;
    }
    for (const server_path& p : listed) {
      file_journal_entry e;
      if (!comp_tree::GetInstance()->get_entry(p, &e))
        continue;
      const uint8_t s = e.local.state;
      if (s == kLocalStatePending || s == kLocalStateFailed ||
          s == kLocalStateDeleted)
        visit(e);
    }
  }
  bool record_committed_changes(const std::vector<server_path>& p,
                                std::vector<file_journal_entry>*) override {
    return upload_links_cloud_test::record_committed(p);
  }

  std::mutex lock;
  std::vector<server_path> paths;  // guarded
};

// The engine object's thread hooks, without the engine object.
class start_hooks : public sync_thread_hooks {
 public:
  void on_start() override { get_plexa_links().dispatcher_start(); }
  void on_stop() override { get_plexa_links().dispatcher_stop(); }
};

class EngineUploadLinksCloud
    : public frame_client::frame_client_test::hosted_frame {
 protected:
  void SetUp() override {
    hosted_frame::SetUp();
    platform::set_service_ini_path(std::string(std::getenv("ZEMBRA_BIN_DIR")) +
                                   "/service.ini");
    ASSERT_TRUE(engine_test::start_cloud_for_module(cloud_));
    ISetting* s = dll_factory::BaseComFactory::GetInstance()->GetSetting();
    setting_view::set_string(s, "django", "django_up_host", "127.0.0.1");
    setting_view::set_string(s, "django", "django_api_host", "127.0.0.1");
    setting_view::set_int64(s, "django", "django_port", cloud_.http_port());

    const auto seeded =
        cloud_.control("POST", "/ctl/seed",
                       R"({"accounts":[{"name":"ann","password":"pw"}]})");
    ASSERT_EQ(seeded.status, 200) << seeded.body;
    user_ = json_number(seeded.body, "user_id");
    // The sync protocol carries the session's 16 raw bytes; the control API
    // hands out their hex.
    const std::string session_hex =
        json_text(cloud_
                      .control("POST", "/ctl/session",
                               "{\"user_id\":" + std::to_string(user_) + "}")
                      .body,
                  "session");
    ASSERT_EQ(32u, session_hex.size());
    session_.assign(16, '\0');
    ASSERT_TRUE(hex_to_bytes_checked(
        reinterpret_cast<uint8_t*>(session_.data()), 16, session_hex));

    dir_ = fresh_test_folder();
    root_ = dir_ / "Sync";
    std::filesystem::create_directories(root_);
    std::filesystem::create_directories(dir_ / "config");
    ASSERT_TRUE(set_sync_root_path(
        local_path(platform::utf8_to_utf16(root_.string()))));
    ASSERT_TRUE(comp_tree::GetInstance()->open(
        platform::utf8_to_utf16((dir_ / "config").string())));

    // As the plug-in's Init: the assembly, then the network command object.
    engine_assembly::install();
    ASSERT_TRUE(engine_assembly::installed());
    set_frame_account_id(user_);
    on_frame([&] {
      io_ = std::make_unique<io_thread>();
      io_->start(nullptr);
    });
    set_sync_thread_hooks(&hooks_);
    ASSERT_TRUE(start_engine_threads());

    // The signed-in, scanned state the commit needs, the hashing, and the
    // start of the uploads and the queue poll, as after the sign-in.
    on_sync([&] {
      dispatcher_cloud_test::prepare(&tree_, session_);
      sync_dispatcher* d = sync_dispatcher::GetInstance();
      d->commit_retry = false;
      hash_pool::GetInstance()->start(sync_root_path());
      d->links().start_uploads();
      d->resume_sync();
    });
  }

  void TearDown() override {
    on_sync([] {
      hash_pool::GetInstance()->stop();
      dispatcher_cloud_test::reset();
    });
    // The dispatcher's stop (end hook) stops the network command object.
    stop_engine_threads();
    set_sync_thread_hooks(nullptr);
    on_frame([&] { io_.reset(); });
    engine_assembly::remove();
    comp_tree::GetInstance()->close();
    set_sync_root_path(local_path());
    set_frame_account_id(0);
    dll_factory::peer_id_text_release();
    platform::set_service_ini_path(std::string());
    hosted_frame::TearDown();
  }

  static void on_sync(std::function<void()> fn) {
    ASSERT_TRUE(sync_thread::RunWaitableTask(
        FROM_HERE, std::make_unique<call_task>(std::move(fn))));
  }

  json control(const std::string& method, const std::string& target) {
    cloud_testing::http_reply r = cloud_.control(method, target, {});
    EXPECT_EQ(r.status, 200) << target << " " << r.body;
    return read_json(r.body);
  }

  size_t logged(const std::string& method, const std::string& prefix) {
    return cloud_.logged_count(method, prefix);
  }

  // Writes Sync/<name> and its journal record as the scan leaves a new
  // file (local state 2, no content id yet), then hands the path to the
  // file change manager as the change intake does.
  void hand_over(const std::string& name, const std::string& data) {
    std::ofstream(root_ / name, std::ios::binary) << data;
    file_journal_entry e;
    e.path = server_path(u"/" + platform::utf8_to_utf16(name));
    e.local.state = kLocalStatePending;
    e.local.dir = 0;
    e.local.size = static_cast<int64_t>(data.size());
    e.local.action_id = "a-" + name;
    ASSERT_TRUE(comp_tree::GetInstance()->put_entry(e));
    {
      std::lock_guard<std::mutex> hold(tree_.lock);
      tree_.paths.push_back(e.path);
    }
    on_sync([&] {
      file_change_manager::GetInstance()->check_paths(
          std::vector<server_path>{e.path}, false);
    });
  }

  // Committed: the record settled, the upload queue let go of it.
  bool committed(const std::string& name) {
    const server_path p(u"/" + platform::utf8_to_utf16(name));
    file_journal_entry e;
    if (!comp_tree::GetInstance()->get_entry(p, &e) ||
        e.local.state != kLocalStateCommitted)
      return false;
    bool queued = true;
    on_sync(
        [&] { queued = upload_dispatcher::GetInstance()->find(p) != nullptr; });
    return !queued;
  }

  // Where /<name> stands, for a failure's message.
  std::string describe(const std::string& name) {
    const server_path p(u"/" + platform::utf8_to_utf16(name));
    file_journal_entry e;
    std::string out = name + ": ";
    if (!comp_tree::GetInstance()->get_entry(p, &e))
      return out + "no record";
    out += "local state " + std::to_string(e.local.state) +
           (e.local.fj_hash.empty() ? ", not hashed" : ", hashed") +
           (e.local.django_id.empty() ? ", no storage id" : ", storage id");
    on_sync([&] {
      if (const upload_file_record* r =
              upload_dispatcher::GetInstance()->find(p))
        out += ", upload state " + std::to_string(r->state);
      out += ", commit retry " +
             std::to_string(sync_dispatcher::GetInstance()->commit_retry);
    });
    out += "\n  tree " +
           control("GET", "/ctl/tree?user_id=" + std::to_string(user_)).dump();
    const json log = control("GET", "/ctl/log?since=0");
    for (const auto& l : log["entries"])
      out += "\n  " + l.value("method", "") + " " +
             l.value("target", "").substr(0, 80) + " " +
             std::to_string(l.value("status", 0));
    return out;
  }

  // The cloud tree's entry of /<name>, as the control API lists it.
  json cloud_entry(const std::string& name) {
    const json tree =
        control("GET", "/ctl/tree?user_id=" + std::to_string(user_));
    for (const auto& e : tree["entries"]) {
      if (e.value("path", "") == "/" + name)
        return e;
    }
    return json();
  }

  // The bytes the storage holds for the content the cloud tree names.
  std::string tree_content(const json& entry) {
    return cloud_
        .control("GET", "/ctl/storage/content?gcid=" + entry.value("gcid", ""),
                 {})
        .body;
  }

  // The bytes the storage holds under the storage id the journal recorded.
  std::string stored_content(const std::string& name) {
    file_journal_entry e;
    EXPECT_TRUE(comp_tree::GetInstance()->get_entry(
        server_path(u"/" + platform::utf8_to_utf16(name)), &e));
    EXPECT_FALSE(e.local.django_id.empty()) << name;
    return cloud_
        .control("GET", "/ctl/storage/content?id=" + e.local.django_id, {})
        .body;
  }

  cloud_testing::test_cloud cloud_;
  uint64_t user_ = 0;
  std::string session_;
  std::filesystem::path dir_;
  std::filesystem::path root_;
  std::unique_ptr<io_thread> io_;
  start_hooks hooks_;
  journal_tree_links tree_;
};

TEST_F(EngineUploadLinksCloud, HashedFilesReachTheCloudTreeByteForByte) {
  // A small file goes in a multipart batch, a larger one in chunks after
  // its storage file id.
  const struct {
    std::string name;
    std::string data;
  } files[] = {
      {"small.txt", random_bytes(5000, 1)},
      {"large.bin", random_bytes(300 * 1024 + 17, 2)},
  };
  for (const auto& f : files)
    hand_over(f.name, f.data);
  for (const auto& f : files) {
    ASSERT_TRUE(
        test_kit::eventually([&] { return committed(f.name); }, kUploadWaitMs))
        << describe(f.name);
    const json entry = cloud_entry(f.name);
    ASSERT_FALSE(entry.is_null()) << f.name;
    EXPECT_FALSE(entry.value("is_dir", true)) << f.name;
    EXPECT_EQ(f.data.size(), entry.value("size", uint64_t{0})) << f.name;
    EXPECT_TRUE(tree_content(entry) == f.data) << f.name;
    EXPECT_TRUE(stored_content(f.name) == f.data) << f.name;
  }
  EXPECT_EQ(1u, logged("POST", "/rest/2.2/file"));
  EXPECT_LE(1u, logged("POST", "/rest/1.0/file/chunk"));

  // The same content under another name: the cloud holds it by its hash,
  // nothing is sent, and the file is committed all the same.
  const size_t batches = logged("POST", "/rest/2.2/file");
  const size_t chunks = logged("POST", "/rest/1.0/file/chunk");
  hand_over("copy.bin", files[1].data);
  ASSERT_TRUE(test_kit::eventually([&] { return committed("copy.bin"); },
                                   kUploadWaitMs))
      << describe("copy.bin");
  const json entry = cloud_entry("copy.bin");
  ASSERT_FALSE(entry.is_null());
  EXPECT_EQ(files[1].data.size(), entry.value("size", uint64_t{0}));
  EXPECT_TRUE(tree_content(entry) == files[1].data);
  EXPECT_TRUE(stored_content("copy.bin") == files[1].data);
  EXPECT_EQ(batches, logged("POST", "/rest/2.2/file"));
  EXPECT_EQ(chunks, logged("POST", "/rest/1.0/file/chunk"));
}

// A pause by the user holds the hashing and the uploads, and keeps what
// comes meanwhile: the change waits, its record untouched (no content id
// half written). The resume sends it and commits it, and a file after the
// resume follows.
TEST_F(EngineUploadLinksCloud, ChangesDuringAPauseReachTheCloudAfterTheResume) {
  on_sync([] { sync_dispatcher::GetInstance()->pause_sync(true); });
  const std::string paused = random_bytes(6000, 3);
  hand_over("paused.txt", paused);
  on_sync([] {
    EXPECT_TRUE(upload_dispatcher::GetInstance()->paused());
    EXPECT_EQ(1u, static_cast<size_t>(
                      hash_pool::GetInstance()->job_count(kHashLocalChange)) +
                      file_change_manager::GetInstance()->waiting_count());
  });
  file_journal_entry e;
  ASSERT_TRUE(
      comp_tree::GetInstance()->get_entry(server_path(u"/paused.txt"), &e));
  EXPECT_EQ(kLocalStatePending, e.local.state);
  EXPECT_TRUE(e.local.fj_hash.empty());

  on_sync([] { sync_dispatcher::GetInstance()->resume_sync(); });
  on_sync([] { EXPECT_FALSE(upload_dispatcher::GetInstance()->paused()); });
  ASSERT_TRUE(test_kit::eventually([&] { return committed("paused.txt"); },
                                   kUploadWaitMs))
      << describe("paused.txt");
  EXPECT_TRUE(tree_content(cloud_entry("paused.txt")) == paused);

  const std::string after = random_bytes(7000, 4);
  hand_over("after.txt", after);
  ASSERT_TRUE(test_kit::eventually([&] { return committed("after.txt"); },
                                   kUploadWaitMs))
      << describe("after.txt");
  EXPECT_TRUE(tree_content(cloud_entry("after.txt")) == after);
}

}  // namespace

}  // namespace engine
