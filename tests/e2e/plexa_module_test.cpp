// plexa.so as the client meets it: loaded by the real host (surfload.so)
// with the real framework, reached through the host's service registry,
// driven through IPlexa2, and gone again, with its threads, once the host
// has unloaded it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/e2e/host_folder.h"
#include "common/com_utility/setting_view.h"
#include "common/dll_factory/host_test_util.h"
#include "engine/facade/test/recording_sink.h"
#include "interfaces/framework.h"
#include "interfaces/plexa.h"
#include "platform/fs/test_folder_test_util.h"
#include "platform/module/module.h"
#include "tests/kit/eventually.h"

namespace engine {

namespace {

namespace fs = std::filesystem;

// The names of the process's threads (the kernel keeps 15 characters).
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name))
      names.push_back(name);
  }
  return names;
}

bool has_thread(const std::string& name) {
  for (const std::string& n : thread_names()) {
    if (n == name)
      return true;
  }
  return false;
}

class PlexaModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_test_folder();
    ASSERT_NO_FATAL_FAILURE(e2e::lay_out_host_folder(dir_, nullptr));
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

  fs::path dir_;
  platform::module_handle module_ = nullptr;
  platform::com_ptr<IDownloadLib> host_;
};

TEST_F(PlexaModuleTest, ClientDrivesTheEngineThroughTheHost) {
  platform::com_ptr<IPlexa2> engine;
  ASSERT_EQ(host_->QueryService(SID_Plexa, engine.put_void()), S_OK);
  ASSERT_TRUE(engine);
  platform::com_ptr<IPlexa2> again;
  ASSERT_EQ(engine.query(&again), S_OK);
  EXPECT_EQ(again.get(), engine.get());
  again.reset();

  const std::string path = (dir_ / "plexa.so").string();
  void* loaded = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(loaded, nullptr) << "the host loaded plexa.so";
  if (loaded)
    dlclose(loaded);

  ASSERT_EQ(engine->Initialize(), S_OK);
  EXPECT_TRUE(has_thread("sync_thread"));
  EXPECT_TRUE(has_thread("history_db_thre"));
  auto sink = platform::make_com_object<engine_test::recording_sink>();
  ASSERT_EQ(engine->AddEventSink(sink.get()), S_OK);

  // The limit is stored in the host's settings at once and applied to the
  // host's global download limit on the frame thread.
  ASSERT_EQ(engine->SetDownloadSpeedLimit(30), S_OK);
  platform::com_ptr<ISetting> settings;
  ASSERT_EQ(host_->QueryService(SID_Setting, settings.put_void()), S_OK);
  int64_t stored = 0;
  EXPECT_EQ(
      setting_view::get_int64(settings.get(), setting_name::kEnv,
                              setting_name::kUserDownloadSpeedLimit, &stored),
      S_OK);
  EXPECT_EQ(stored, 30720);
  platform::com_ptr<ISpeedLimit> limit;
  ASSERT_EQ(host_->QueryService(SID_GlobalDownloadSpeedLimit, limit.put_void()),
            S_OK);
  EXPECT_TRUE(test_kit::eventually([&] {
    uint32_t now = 0;
    limit->GetLimit(&now);
    return now == 30720;
  }));
  EXPECT_EQ(engine->SetDownloadSpeedLimit(-1), S_OK);
  EXPECT_TRUE(test_kit::eventually([&] {
    uint32_t now = 0;
    limit->GetLimit(&now);
    return now == 0xFFFFFFFFu;
  }));
  limit.reset();
  settings.reset();

  EXPECT_EQ(engine->CloseDB(2), S_FALSE);
  EXPECT_EQ(engine->Reserved73(), S_OK);

  EXPECT_EQ(engine->RemoveEventSink(sink.get()), S_OK);
  EXPECT_EQ(engine->Uninitialize(), S_OK);
  engine.reset();

  EXPECT_EQ(host_->Uninit(), S_OK);
  host_.reset();
  EXPECT_FALSE(has_thread("sync_thread"));
  EXPECT_FALSE(has_thread("history_db_thre"));
  // The module is gone: a lookup that loads nothing finds it no more.
  void* still = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(still, nullptr) << "plexa.so is still loaded";
  if (still)
    dlclose(still);
}

}  // namespace

}  // namespace engine
