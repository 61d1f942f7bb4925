// framework.so loaded the way the host loads it, driven by a small host
// double: Init publishes a working frame, Uninit withdraws it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "common/com_utility/setter.h"
#include "framework/module/CDownloadLibPlugin.h"
#include "interfaces/framework.h"
#include "interfaces/surfload.h"
#include "platform/com/object.h"
#include "platform/module/module.h"
#include "platform/sync/event.h"
#include "tests/kit/fake_settings.h"

namespace framework {

namespace {

using platform::com_ptr;

// Plays the host: it keeps registered services in a map, records registrations and withdrawals in
// order, and answers E_NOTIMPL to calls the tests do not need. ISetting comes from the fake
// settings rather than the map, so a test can fill them before Init.
class fake_host : public platform::com_object_root<IDownloadLib> {
 public:
  com_ptr<test_kit::fake_settings> setting =
      platform::make_com_object<test_kit::fake_settings>();
  std::map<GUID, com_ptr<IUnknown>> services;
  std::vector<std::string> calls;

  HRESULT Advise(IDownloadLibEvents*) override { return E_NOTIMPL; }
  HRESULT Unadvise(IDownloadLibEvents*) override { return E_NOTIMPL; }
  HRESULT GetReservedValue(uint32_t*) override { return E_NOTIMPL; }
  HRESULT Init(uint32_t,
               const char*,
               uint32_t,
               const char*,
               uint32_t,
               const char*) override {
    return E_NOTIMPL;
  }
  HRESULT Uninit() override { return E_NOTIMPL; }
  HRESULT RegisterService(REFGUID g, IUnknown* o) override {
    calls.push_back("register " + platform::guid_to_string(g));
    // The call is already recorded at this point, so a refused duplicate would still show up in
    // calls.
    if (services.count(g))
      return E_UNEXPECTED;
    services[g] = o;
    return S_OK;
  }
  HRESULT UnregisterService(REFGUID g) override {
    calls.push_back("unregister " + platform::guid_to_string(g));
    return services.erase(g) ? S_OK : E_UNEXPECTED;
  }
  HRESULT QueryService(REFGUID g, void** o) override {
    if (g == ISetting::iid)
      return setting->QueryInterface(g, o);
    // The tests register no IStatDat before Init, so Init's query for it ends in E_NOINTERFACE and
    // the frame starts without statistics.
    return FindService(g, o);
  }
  HRESULT FindService(REFGUID g, void** o) override {
    auto it = services.find(g);
    if (it == services.end())
      return E_NOINTERFACE;
    return it->second->QueryInterface(g, o);
  }
  HRESULT CreateObject(REFCLSID, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT LoadPlugin(uint32_t, const char*, CLSID) override {
    return E_NOTIMPL;
  }
  HRESULT UnloadPlugin(uint32_t, const char*) override { return E_NOTIMPL; }
  HRESULT GetPluginNames(IStringArraySetter*) override { return E_NOTIMPL; }
  HRESULT SetAutoLoadDelay(uint32_t, const char*, int32_t) override {
    return E_NOTIMPL;
  }
};

// Records the last message id and whether it arrived on the frame thread. The frame pointer takes
// no reference, so the frame must stay alive while messages can arrive; the tests unadvise the
// sink before they release the frame.
class echo_sink : public platform::com_object_root<IAsynMessageEvents> {
 public:
  explicit echo_sink(IAsynFrame* f) : frame(f) {}
  HRESULT OnMessage(uint32_t id, uintptr_t, uintptr_t) override {
    last = id;
    on_frame = frame->IsInAsynFrameThread() == S_OK;
    return S_OK;
  }
  HRESULT OnMessageDiscarded(uint32_t, uintptr_t, uintptr_t) override {
    return S_OK;
  }
  IAsynFrame* frame;
  uint32_t last = 0;
  bool on_frame = false;
};

// Loads the built framework.so for each test and creates the plugin through the exported class
// factory, so the calls cross the module boundary.
class FrameworkModule : public ::testing::Test {
 protected:
  void SetUp() override {
    // ZEMBRA_BIN_DIR must name the folder that holds framework.so; when it is unset the assertion
    // ends SetUp and the test body does not run.
    const char* bin = std::getenv("ZEMBRA_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    module = platform::load_module(std::string(bin) + "/framework.so");
    ASSERT_TRUE(module) << platform::last_module_error();
    get_class = reinterpret_cast<DllGetClassObjectFn>(
        platform::module_symbol(module, "DllGetClassObject"));
    can_unload = reinterpret_cast<DllCanUnloadNowFn>(
        platform::module_symbol(module, "DllCanUnloadNow"));
    ASSERT_TRUE(get_class && can_unload);
    com_ptr<IClassFactory> factory;
    ASSERT_EQ(get_class(CLSID_AsynFrameworkPlugin, IClassFactory::iid,
                        factory.put_void()),
              S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, IDownloadLibPlugin::iid,
                                      plugin.put_void()),
              S_OK);
    host = platform::make_com_object<fake_host>();
  }
  void TearDown() override {
    // Plugin and host go first: the code of the plugin, and of a frame the host's map may still
    // hold, lives in the module, so releasing them after free_module could run code that is no
    // longer mapped.
    plugin.reset();
    host.reset();
    // GoogleTest runs TearDown even after a fatal failure in SetUp, so the module may not have
    // been loaded.
    if (module)
      platform::free_module(module);
  }

  platform::module_handle module{};
  DllGetClassObjectFn get_class = nullptr;
  DllCanUnloadNowFn can_unload = nullptr;
  com_ptr<IDownloadLibPlugin> plugin;
  com_ptr<fake_host> host;
};

TEST_F(FrameworkModule, InitPublishesAWorkingFrameAndUninitWithdrawsIt) {
  uint32_t reserved = 7;
  EXPECT_EQ(plugin->GetReservedValue(&reserved), S_OK);
  EXPECT_EQ(reserved, 0u);
  EXPECT_EQ(plugin->GetReservedValue(nullptr), E_FAIL);
  EXPECT_EQ(plugin->CanUnload(), S_FALSE);
  EXPECT_EQ(plugin->Init(nullptr), E_FAIL);
  // Shows that the refused Init above left no frame behind, since Uninit answers E_UNEXPECTED only
  // when there is none.
  EXPECT_EQ(plugin->Uninit(), E_UNEXPECTED);

  ASSERT_EQ(plugin->Init(host.get()), S_OK);
  com_ptr<IAsynFrame> frame;
  ASSERT_EQ(host->FindService(SID_AsynFrame, frame.put_void()), S_OK);
  EXPECT_EQ(frame->IsInAsynFrameThread(), S_FALSE);  // its own thread
  EXPECT_EQ(can_unload(), S_FALSE);

  auto sink = platform::make_com_object<echo_sink>(frame.get());
  ASSERT_EQ(frame->AdviseMessage(sink.get()), S_OK);
  // The sink's plain fields are read right after this call with no other wait, so the test relies
  // on SendMessage returning only once the frame thread has handled the message.
  ASSERT_EQ(frame->SendMessage(sink.get(), 42, 0, 0), S_OK);
  EXPECT_EQ(sink->last, 42u);
  EXPECT_TRUE(sink->on_frame);
  // An operation object may outlive the frame; alone it does not hold the
  // module.
  com_ptr<IAsynFileScatterOperation> op;
  ASSERT_EQ(
      frame->CreateFileScatterOperation(
          reinterpret_cast<IAsynIoOperationEvents*>(sink.get()), op.put()),
      S_OK);
  frame->UnadviseMessage(sink.get());
  frame.reset();

  EXPECT_EQ(plugin->Uninit(), S_OK);
  EXPECT_EQ(plugin->Uninit(), E_UNEXPECTED);
  EXPECT_EQ(host->services.count(SID_AsynFrame), 0u);
  // SID_ConnectManager is registered first and also withdrawn first, so the teardown does not
  // reverse the order. The refused second Uninit adds no entries.
  EXPECT_EQ(host->calls,
            (std::vector<std::string>{
                "register " + platform::guid_to_string(SID_ConnectManager),
                "register " + platform::guid_to_string(SID_AsynFrame),
                "unregister " + platform::guid_to_string(SID_ConnectManager),
                "unregister " + platform::guid_to_string(SID_AsynFrame)}));
  plugin.reset();
  EXPECT_EQ(can_unload(), S_OK);  // only the operation is left
  op.reset();
  EXPECT_EQ(can_unload(), S_OK);
}

TEST_F(FrameworkModule, RunInUiThreadSettingMakesTheCallerTheFrameThread) {
  host->setting->set_text("asyn_frame", "run_in_ui_thread", "1");
  ASSERT_EQ(plugin->Init(host.get()), S_OK);
  com_ptr<IAsynFrame> frame;
  ASSERT_EQ(host->FindService(SID_AsynFrame, frame.put_void()), S_OK);
  EXPECT_EQ(frame->IsInAsynFrameThread(), S_OK);
  HRESULT other = S_OK;
  // Asking from a second thread shows that the answer depends on the caller and not on the mode
  // alone; join makes sure the result is written before it is read.
  std::thread([&] { other = frame->IsInAsynFrameThread(); }).join();
  EXPECT_EQ(other, S_FALSE);
  com_ptr<IAsynFrameUiPump> pump;
  EXPECT_EQ(frame->QueryInterface(IAsynFrameUiPump::iid, pump.put_void()),
            S_OK);
  // The test's own references are dropped before Uninit, so they do not keep the frame alive past
  // it.
  pump.reset();
  frame.reset();
  EXPECT_EQ(plugin->Uninit(), S_OK);
}

// With both settings on, force_win98 wins: the frame gets its own thread, the caller is not the
// frame thread, and IAsynFrameUiPump is refused, unlike in the test above.
TEST_F(FrameworkModule,
       FallbackModeRunsItsOwnThreadEvenWhenAskedForTheUiThread) {
  host->setting->set_text("system", "force_win98", "1");
  host->setting->set_text("asyn_frame", "run_in_ui_thread", "1");
  ASSERT_EQ(plugin->Init(host.get()), S_OK);
  com_ptr<IAsynFrame> frame;
  ASSERT_EQ(host->FindService(SID_AsynFrame, frame.put_void()), S_OK);
  EXPECT_EQ(frame->IsInAsynFrameThread(), S_FALSE);
  com_ptr<IAsynFrameUiPump> pump;
  EXPECT_EQ(frame->QueryInterface(IAsynFrameUiPump::iid, pump.put_void()),
            E_NOINTERFACE);
  auto sink = platform::make_com_object<echo_sink>(frame.get());
  ASSERT_EQ(frame->AdviseMessage(sink.get()), S_OK);
  ASSERT_EQ(frame->SendMessage(sink.get(), 7, 0, 0), S_OK);
  EXPECT_EQ(sink->last, 7u);
  EXPECT_TRUE(sink->on_frame);
  frame->UnadviseMessage(sink.get());
  frame.reset();
  EXPECT_EQ(plugin->Uninit(), S_OK);
}

// The plugin entry linked in directly: the user-data folder it read.
TEST(FrameworkPluginEntry, KeepsTheUserDataFolderTheHostNamed) {
  // The order of the cases matters: the folder is process-wide, so the second case starts with the
  // first one's path still stored and proves that Init overwrites it with an empty string when the
  // setting is absent.
  struct {
    const char* stored;  // null: absent
    const char* want;
  } cases[] = {{"/home/u/User Data", "/home/u/User Data"}, {nullptr, ""}};
  for (const auto& c : cases) {
    auto host = platform::make_com_object<fake_host>();
    if (c.stored)
      host->setting->set_text("profiles", "user_data_dir", c.stored);
    auto plugin = platform::make_com_object<CDownloadLibPlugin>();
    ASSERT_EQ(plugin->Init(host.get()), S_OK);
    EXPECT_EQ(frame_user_data_dir(), c.want);
    // The refused Init leaves the running frame alone, so the single Uninit after it still
    // succeeds.
    EXPECT_EQ(plugin->Init(host.get()), E_UNEXPECTED);  // one frame per Init
    EXPECT_EQ(plugin->Uninit(), S_OK);
  }
}

}  // namespace

}  // namespace framework
