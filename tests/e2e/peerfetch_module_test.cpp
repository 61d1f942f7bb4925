// peerfetch.so as its callers meet it: loaded by the real host (surfload.so)
// with the real framework, file-I/O and peer-id plugins when the download
// service is first asked for; its service used from the test's thread;
// unloaded (unregistered and unadvised) and loaded again; and refused by the
// host when the file-I/O plugin is missing.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/host_folder.h"
#include "common/com_utility/setter.h"
#include "common/dll_factory/host_test_util.h"
#include "interfaces/peerfetch.h"
#include "interfaces/surfload.h"
#include "platform/com/object.h"
#include "platform/fs/test_folder_test_util.h"
#include "platform/module/module.h"

namespace {

namespace fs = std::filesystem;

const std::string kModuleName = "peerfetch.dll";

class recording_events : public platform::com_object_root<IP2spEvents> {
 public:
  HRESULT OnTaskStarted(IP2spTask*) override { return S_OK; }
  HRESULT OnTaskEnded(IP2spTask*, int32_t) override { return S_OK; }
};

class PeerfetchModuleTest : public ::testing::Test {
 protected:
  // The install layout, without the modules named.
  void start(const std::vector<std::string>& leave_out = {}) {
    dir_ = fresh_test_folder();
    fs::create_directories(dir_ / "downloads");
    ASSERT_NO_FATAL_FAILURE(e2e::lay_out_host_folder(dir_, nullptr, leave_out));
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
  bool module_loaded() {
    const std::string path = (dir_ / "peerfetch.so").string();
    void* loaded = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (loaded)
      dlclose(loaded);
    return loaded != nullptr;
  }
  HRESULT unload() {
    return host_->UnloadPlugin(static_cast<uint32_t>(kModuleName.size()),
                               kModuleName.data());
  }

  fs::path dir_;
  platform::module_handle module_ = nullptr;
  platform::com_ptr<IDownloadLib> host_;
};

TEST_F(PeerfetchModuleTest, LoadedOnFirstLookupUnloadedAndLoadedAgain) {
  start();
  EXPECT_FALSE(module_loaded());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    platform::com_ptr<IP2sp> service;
    ASSERT_EQ(host_->QueryService(SID_P2sp, service.put_void()), S_OK);
    ASSERT_TRUE(service);
    EXPECT_TRUE(module_loaded());

    // The service works from the caller's thread.
    auto sink = platform::make_com_object<recording_events>();
    EXPECT_EQ(service->Advise(sink.get()), S_OK);
    const std::string url = "HTTPS://127.0.0.1:1/files/a.zip";
    const std::u16string folder = (dir_ / "downloads").u16string() + u"/";
    platform::com_ptr<IP2spTask> task;
    ASSERT_EQ(service->CreateTask(
                  static_cast<uint32_t>(url.size()), url.data(), 0, nullptr, 0,
                  nullptr, static_cast<uint32_t>(folder.size()), folder.data(),
                  0, nullptr, 0, nullptr, 0, 0, task.put()),
              S_OK);
    std::u16string name;
    {
      CWStringSetter setter(name);
      EXPECT_EQ(task->GetTargetName(&setter), S_OK);
    }
    EXPECT_EQ(name, u"a.zip");
    uint32_t count = 7;
    EXPECT_EQ(task->RefreshSources(&count), S_OK);
    EXPECT_EQ(count, 0u);
    // Never started: Stop answers at once.
    EXPECT_EQ(task->Stop(), S_OK);
    const std::u16string partial = folder + u"a.zip";
    std::ofstream(dir_ / "downloads" / "a.zip.qd") << "partial";
    EXPECT_EQ(service->CheckResumeData(static_cast<uint32_t>(partial.size()),
                                       partial.data(), 0, nullptr, 0, 0),
              1)
        << "no state file";
    EXPECT_EQ(service->DeleteDownloadFiles(
                  static_cast<uint32_t>(partial.size()), partial.data()),
              S_OK);
    EXPECT_FALSE(fs::exists(dir_ / "downloads" / "a.zip.qd"));
    task.reset();
    EXPECT_EQ(service->Unadvise(sink.get()), S_OK);
    service.reset();

    // Unloading takes the service away; the plugin no longer hears the host
    // (a sink left advised would be called into unloaded code here).
    ASSERT_EQ(unload(), S_OK);
    platform::com_ptr<IP2sp> gone;
    EXPECT_EQ(host_->FindService(SID_P2sp, gone.put_void()), E_NOINTERFACE);
    auto marker = platform::make_com_object<recording_events>();
    const GUID probe = platform::guid("{3E1B6A2C-6F1D-4C55-9E0A-2F41B7C9D001}");
    ASSERT_EQ(host_->RegisterService(probe, marker.get()), S_OK);
    ASSERT_EQ(host_->UnregisterService(probe), S_OK);
  }
}

TEST_F(PeerfetchModuleTest, WithoutTheFileIoPluginTheHostDropsIt) {
  start({"stashwell.so"});
  platform::com_ptr<IP2sp> service;
  EXPECT_NE(host_->QueryService(SID_P2sp, service.put_void()), S_OK);
  EXPECT_FALSE(service);
  EXPECT_FALSE(module_loaded()) << "Init failed, the module was freed";
  EXPECT_EQ(unload(), E_UNEXPECTED) << "not loaded";
}

}  // namespace
