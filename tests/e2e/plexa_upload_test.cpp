// Local files into the cloud, end to end: plexa.so loaded by the real host
// with the real framework, the test cloud on loopback with a fresh data
// folder, a password sign-in through IPlexa2, and files put into the sync
// folder before the sync starts. The first scan finds them, the hashing
// hands them to the upload dispatcher, the storage service receives their
// content and the commit puts them into the cloud tree, where the control
// API lists them with their size and content. Every wait is on an event or
// on the cloud's state, with generous bounds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "common/dll_factory/host_test_util.h"
#include "engine/facade/test/recording_sink.h"
#include "interfaces/framework.h"
#include "interfaces/plexa.h"
#include "platform/com/bstr.h"
#include "platform/fs/test_folder_test_util.h"
#include "platform/module/module.h"
#include "platform/text/utf.h"
#include "tests/cloud_server/json_text.h"
#include "tests/cloud_server/testing/test_cloud.h"
#include "tests/e2e/host_folder.h"
#include "tests/kit/eventually.h"

namespace engine {

namespace {

namespace fs = std::filesystem;

constexpr int kWaitMs = 60000;
constexpr int kUploadWaitMs = 180000;

std::string random_bytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out)
    c = static_cast<char>(gen());
  return out;
}

class PlexaUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cloud_.start()) << cloud_.last_error();
    const auto seeded = cloud_.control(
        "POST", "/ctl/seed",
        R"({"accounts":[{"name":"ann","password":"pw-1","email":"a@x.cn"}]})");
    ASSERT_EQ(seeded.status, 200) << seeded.body;
    user_id_ =
        read_json_text(seeded.body)["accounts"][0].value("user_id", int64_t{0});
    ASSERT_NE(user_id_, 0) << seeded.body;

    dir_ = fresh_test_folder();
    e2e::lay_out_host_folder(dir_, cloud_);
    ASSERT_NO_FATAL_FAILURE(dll_factory::start_host(dir_, &module_, &host_));
  }
  void TearDown() override {
    if (host_) {
      host_->Uninit();
      host_.reset();
    }
    if (module_)
      platform::free_module(module_);
  }

  // The first event since `from` that starts with `prefix`; empty when none
  // came within the bound.
  std::string wait_for(const std::string& prefix, size_t from) {
    std::string found;
    test_kit::eventually(
        [&] {
          const auto ev = sink_->events();
          for (size_t i = from; i < ev.size(); ++i)
            if (ev[i].rfind(prefix, 0) == 0) {
              found = ev[i];
              return true;
            }
          return false;
        },
        kWaitMs);
    return found;
  }

  // Signed in with the password and the sign-in completed, as the client
  // does it.
  void sign_in(IPlexa2* engine) {
    const std::string resolution = "1920x1080", mac = "02:00:00:00:00:01",
                      version = "1.0.0.1", os = "Linux";
    const Msg_System_Base_Info device{
        static_cast<uint32_t>(resolution.size()), resolution.data(),
        static_cast<uint32_t>(mac.size()),        mac.data(),
        static_cast<uint32_t>(version.size()),    version.data(),
        static_cast<uint32_t>(os.size()),         os.data()};
    size_t mark = sink_->events().size();
    ASSERT_EQ(engine->Login(u"ann", u"pw-1", u"", &device), S_OK);
    ASSERT_FALSE(wait_for("OnLoginStatusChanged(4, ", mark).empty())
        << testing::PrintToString(sink_->events());
    ASSERT_FALSE(wait_for("OnNetDiskStatusChanged(", mark).empty())
        << testing::PrintToString(sink_->events());
    mark = sink_->events().size();
    ASSERT_EQ(engine->WakeLogin(0), S_OK);
    ASSERT_FALSE(wait_for("OnLoginStatusChanged(0, ", mark).empty())
        << testing::PrintToString(sink_->events());
  }

  // The cloud tree's entries by path, as the control API lists them.
  std::map<std::string, nlohmann::json> cloud_tree() {
    std::map<std::string, nlohmann::json> out;
    const nlohmann::json j = read_json_text(
        cloud_.control("GET", "/ctl/tree?user_id=" + std::to_string(user_id_))
            .body);
    if (!j.is_object() || !j.contains("entries"))
      return out;
    for (const auto& e : j["entries"])
      out[e.value("path", std::string())] = e;
    return out;
  }

  cloud_testing::test_cloud cloud_;
  int64_t user_id_ = 0;
  fs::path dir_;
  platform::module_handle module_ = nullptr;
  platform::com_ptr<IDownloadLib> host_;
  platform::com_ptr<engine_test::recording_sink> sink_ =
      platform::make_com_object<engine_test::recording_sink>();
};

// Waits for the commit's journal reads (the tree links' changed entries and
// committed-changes batch) to be joined.
TEST_F(PlexaUploadTest, FilesInTheFolderBeforeTheStartReachTheCloudTree) {
  platform::com_ptr<IPlexa2> engine;
  ASSERT_EQ(host_->QueryService(SID_Plexa, engine.put_void()), S_OK);
  ASSERT_EQ(engine->Initialize(), S_OK);
  ASSERT_EQ(engine->AddEventSink(sink_.get()), S_OK);
  const fs::path config = dir_ / "config";
  const fs::path root = dir_ / "Zembra";
  ASSERT_EQ(
      engine->SetConfigPath(platform::utf8_to_utf16(config.string()).c_str()),
      S_OK);
  ASSERT_NO_FATAL_FAILURE(sign_in(engine.get()));

  // A small file (a multipart batch), a larger one in a folder (chunks), an
  // empty one (nothing to store), and a second copy of the larger content
  // (held by the cloud by then, or waiting for the first).
  const struct {
    std::string path;
    std::string data;
  } files[] = {
      {"/notes.txt", random_bytes(3000, 1)},
      {"/docs/report.bin", random_bytes(200 * 1024 + 5, 2)},
      {"/docs/empty.txt", std::string()},
      {"/copy.bin", random_bytes(200 * 1024 + 5, 2)},
  };
  for (const auto& f : files) {
    const fs::path p = root / f.path.substr(1);
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << f.data;
  }

  ASSERT_EQ(engine->SetLinkPath(platform::utf8_to_utf16(root.string()).c_str()),
            S_OK);
  // The account's databases live beside its configuration, as the client
  // hands them over.
  ASSERT_EQ(
      engine->SetSyncDBPath(platform::utf8_to_utf16(config.string()).c_str()),
      S_OK);
  ASSERT_EQ(engine->StartSync(), S_OK);

  std::map<std::string, nlohmann::json> tree;
  const bool listed = test_kit::eventually(
      [&] {
        tree = cloud_tree();
        for (const auto& f : files)
          if (!tree.count(f.path))
            return false;
        return tree.count("/docs") == 1;
      },
      kUploadWaitMs);
  ASSERT_TRUE(listed)
      << testing::PrintToString(sink_->events()) << "\n"
      << cloud_.control("GET", "/ctl/log", "").body.substr(0, 4000);
  EXPECT_TRUE(tree["/docs"].value("is_dir", false));
  for (const auto& f : files) {
    const nlohmann::json& e = tree[f.path];
    EXPECT_FALSE(e.value("is_dir", true)) << f.path;
    EXPECT_EQ(f.data.size(), e.value("size", uint64_t{0})) << f.path;
    if (f.data.empty())
      continue;
    const auto content = cloud_.control(
        "GET", "/ctl/storage/content?gcid=" + e.value("gcid", std::string()));
    EXPECT_EQ(200, content.status) << f.path;
    EXPECT_TRUE(content.body == f.data) << f.path;
  }

  EXPECT_EQ(engine->RemoveEventSink(sink_.get()), S_OK);
  EXPECT_EQ(engine->Uninitialize(), S_OK);
}

}  // namespace

}  // namespace engine
