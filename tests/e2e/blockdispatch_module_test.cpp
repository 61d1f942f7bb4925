// blockdispatch.so as the download manager meets it: loaded by the real host
// (surfload.so) with the real framework when its service is first asked for,
// driven on the frame thread (its range dispatchers hand pipes their
// ranges), unloaded and loaded again with its bandwidth history kept in the
// host's statistics store.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "tests/e2e/host_folder.h"
#include "common/com_utility/setting_view.h"
#include "common/dll_factory/host_test_util.h"
#include "dispatcher/test/dispatch_fakes.h"
#include "interfaces/blockdispatch.h"
#include "interfaces/framework.h"
#include "platform/fs/test_folder_test_util.h"
#include "platform/module/module.h"

namespace dispatcher {

namespace {

namespace fs = std::filesystem;

// Runs a function on the frame thread and waits for it.
class frame_runner : public platform::com_object_root<IAsynMessageEvents> {
 public:
  HRESULT OnMessage(uint32_t, uintptr_t first, uintptr_t) override {
    (*reinterpret_cast<std::function<void()>*>(first))();
    return S_OK;
  }
  HRESULT OnMessageDiscarded(uint32_t, uintptr_t, uintptr_t) override {
    return S_OK;
  }
};

class BlockDispatchModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_test_folder();
    ASSERT_NO_FATAL_FAILURE(e2e::lay_out_host_folder(dir_, nullptr));
    ASSERT_NO_FATAL_FAILURE(dll_factory::start_host(dir_, &module_, &host_));
    ASSERT_EQ(host_->QueryService(SID_AsynFrame, frame_.put_void()), S_OK);
    runner_ = platform::make_com_object<frame_runner>();
    ASSERT_EQ(frame_->AdviseMessage(runner_.get()), S_OK);
  }
  void TearDown() override {
    if (frame_) {
      frame_->UnadviseMessage(runner_.get());
      frame_.reset();
    }
    if (host_) {
      host_->Uninit();
      host_.reset();
    }
    if (module_)
      platform::free_module(module_);
  }
  void on_frame(std::function<void()> work) {
    ASSERT_EQ(frame_->SendMessage(runner_.get(), 0,
                                  reinterpret_cast<uintptr_t>(&work), 0),
              S_OK);
  }
  bool module_loaded() {
    const std::string path = (dir_ / "blockdispatch.so").string();
    void* loaded = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (loaded)
      dlclose(loaded);
    return loaded != nullptr;
  }
  // A second entry object of the loaded module: its unload answer reads the
  // module-wide count of live bridges.
  platform::com_ptr<IDownloadLibPlugin> entry_of_loaded_module() {
    const std::string path = (dir_ / "blockdispatch.so").string();
    void* loaded = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    platform::com_ptr<IDownloadLibPlugin> plugin;
    if (!loaded)
      return plugin;
    auto get = reinterpret_cast<DllGetClassObjectFn>(
        dlsym(loaded, "DllGetClassObject"));
    platform::com_ptr<IClassFactory> factory;
    if (get && SUCCEEDED(get(CLSID_DispatcherMain, IClassFactory::iid,
                             factory.put_void())))
      factory->CreateInstance(nullptr, IDownloadLibPlugin::iid,
                              plugin.put_void());
    dlclose(loaded);
    return plugin;
  }

  fs::path dir_;
  platform::module_handle module_ = nullptr;
  platform::com_ptr<IDownloadLib> host_;
  platform::com_ptr<IAsynFrame> frame_;
  platform::com_ptr<frame_runner> runner_;
};

TEST_F(BlockDispatchModuleTest, LoadedOnFirstLookupAndDrivenThroughTheHost) {
  EXPECT_FALSE(module_loaded());
  platform::com_ptr<IDownloadDispatcher> service;
  ASSERT_EQ(host_->QueryService(SID_DownloadDispatcher, service.put_void()),
            S_OK);
  ASSERT_TRUE(service);
  EXPECT_TRUE(module_loaded()) << "the host loaded blockdispatch.so";
  uint32_t total = 1;
  EXPECT_EQ(service->GetTotalDownloadSpeed(&total), S_OK);
  EXPECT_EQ(total, 0u);

  // "In use" follows the live bridges.
  auto entry = entry_of_loaded_module();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->CanUnload(), S_OK);
  auto task = platform::make_com_object<dispatch_test::fake_task>();
  auto source =
      platform::make_com_object<dispatch_test::fake_resource>(1, "127.0.0.1");
  platform::com_ptr<IDispatcherBridge> bridge;
  on_frame([&] {
    service->CreateBridge(task.get(), task.get(), task.get(), task.get(),
                          bridge.put());
  });
  ASSERT_TRUE(bridge);
  EXPECT_EQ(entry->CanUnload(), S_FALSE);
  uint32_t count = 0;
  on_frame([&] {
    bridge->AddResource(source.get());
    bridge->GetResourceCount(&count);
  });
  EXPECT_EQ(count, 1u);
  EXPECT_FALSE(source->created.empty());
  // The first pass opened the source's pipes, which are handed back when the
  // task lets the bridge go.
  on_frame([&] { bridge.reset(); });
  EXPECT_EQ(entry->CanUnload(), S_OK);
  EXPECT_EQ(source->live_pipe_count(), 0u);
  EXPECT_EQ(source->released.size(), source->created.size());
  entry.reset();

  // Uninit stores the bandwidth history; the next Init finds it again.
  service.reset();
  const std::string name = "blockdispatch.dll";
  ASSERT_EQ(
      host_->UnloadPlugin(static_cast<uint32_t>(name.size()), name.data()),
      S_OK);
  platform::com_ptr<IDownloadDispatcher> gone;
  EXPECT_EQ(host_->FindService(SID_DownloadDispatcher, gone.put_void()),
            E_NOINTERFACE);
  platform::com_ptr<IStatDat> stats;
  ASSERT_EQ(host_->QueryService(SID_StatDat, stats.put_void()), S_OK);
  int64_t stored = 0;
  EXPECT_EQ(setting_view::get_int64(stats.get(), "bandwidth_detector",
                                    "local_history_bandwidth", &stored),
            S_OK);
  EXPECT_EQ(stored, 51200);
  EXPECT_EQ(setting_view::set_int64(stats.get(), "bandwidth_detector",
                                    "local_history_bandwidth", 1000),
            S_OK);
  ASSERT_EQ(host_->QueryService(SID_DownloadDispatcher, service.put_void()),
            S_OK);
  service.reset();
  ASSERT_EQ(
      host_->UnloadPlugin(static_cast<uint32_t>(name.size()), name.data()),
      S_OK);
  // 1000 was raised to "min_bandwidth" when loaded and stored so.
  EXPECT_EQ(setting_view::get_int64(stats.get(), "bandwidth_detector",
                                    "local_history_bandwidth", &stored),
            S_OK);
  EXPECT_EQ(stored, 20480);
}

// Both range dispatchers of the loaded module: a task with 10 MiB to
// download, a server source whose pipes the module opened and the source
// connected; a pass hands them ranges of the file.
TEST_F(BlockDispatchModuleTest, RangeDispatchersHandOutRanges) {
  platform::com_ptr<IDownloadDispatcher> service;
  ASSERT_EQ(host_->QueryService(SID_DownloadDispatcher, service.put_void()),
            S_OK);
  constexpr uint64_t kSize = 10 * 1024 * 1024;
  for (bool newer : {false, true}) {
    SCOPED_TRACE(newer ? "newer" : "older");
    auto task = platform::make_com_object<dispatch_test::fake_task>();
    task->file_size = kSize;
    task->undownloaded.add_range(byte_range(0, kSize));
    auto source =
        platform::make_com_object<dispatch_test::fake_resource>(1, "127.0.0.1");
    platform::com_ptr<IDispatcherBridge> bridge;
    on_frame([&] {
      service->CreateBridge(task.get(), task.get(), task.get(), task.get(),
                            bridge.put());
      bridge->SetBlockSize(4194304);
      if (newer) {
        bridge->SetTaskMode(1, 1);
        bridge->SetLinkRank(51);
      }
      bridge->AddResource(source.get());
      for (const auto& pipe : source->created) {
        pipe->requesting.assign(byte_range(0, kSize));
        pipe->raise_open_sequence();
      }
      bridge->DispatchRanges(0, nullptr);
    });
    ASSERT_FALSE(source->created.empty());
    range_queue handed;
    for (const auto& pipe : source->created)
      for (const range_queue& set : pipe->assignments)
        handed.add_queue(set);
    EXPECT_FALSE(handed.empty());
    EXPECT_TRUE(range_queue(byte_range(0, kSize)).contains_queue(handed));
    on_frame([&] { bridge.reset(); });
  }
}

}  // namespace

}  // namespace dispatcher
