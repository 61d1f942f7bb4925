// The plugin entry against a host of the test's own: the order of Init and
// Uninit as the host and the engine's parts see it, a missing service, the
// counted holder of the network command object, and an engine object that
// outlives the plugin in the client's hands.
#include "engine/facade/CDownloadLibPlugin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "common/asyn_io_frame/asyn_io_frame.h"
#include "common/dll_factory/BaseComFactory.h"
#include "common/dll_factory/setting.h"
#include "engine/core/engine_plugin_host.h"
#include "engine/core/event_center.h"
#include "engine/core/info_center.h"
#include "engine/core/info_data.h"
#include "engine/core/worker_threads.h"
#include "engine/facade/test/recording_links.h"
#include "engine/facade/test/recording_sink.h"
#include "engine/test/frame_env.h"
#include "interfaces/framework.h"
#include "interfaces/plexa.h"
#include "interfaces/stashwell.h"
#include "interfaces/tallomark.h"

namespace engine {

namespace engine_test {

namespace {

using ::testing::IsEmpty;

const std::map<GUID, std::string>& service_names() {
  static const std::map<GUID, std::string> names = {
      {SID_AsynFrame, "frame"},
      {SID_Setting, "setting"},
      {platform::guid("{CF9EF3F6-C62D-4CD7-A5DF-9DA74392F5D7}"), "p2sp"},
      {platform::guid("{91453857-E5CB-4C2F-B0C5-74F961850055}"), "dispatcher"},
      {SID_GlobalDownloadSpeedLimit, "speed limit"},
      {SID_StatDat, "statistics"},
      {SID_FileIoSystem, "file io"},
      {SID_DownloadLibPeerId, "peer id"},
      {platform::guid("{0A0646D1-D8FD-4CD4-B97B-567062D4955D}"),
       "notifications"},
      {platform::guid("{807B1CD3-9260-43D7-B213-EFF3020D2F95}"), "cloud stat"},
      {SID_Plexa, "plexa"},
      {SID_UsbImport, "usb import"},
  };
  return names;
}

std::string name_of(REFGUID g) {
  auto it = service_names().find(g);
  return it == service_names().end() ? platform::guid_to_string(g) : it->second;
}

// Forwards the service slots to the frame_env's host and logs them into
// the links' log, so that one log shows the order of both.
class recording_host : public platform::com_object_root<IDownloadLib> {
 public:
  recording_host(IDownloadLib* inner, recording_links* log)
      : inner_(inner), log_(log) {}

  HRESULT Advise(IDownloadLibEvents* sink) override {
    log_->note("host: Advise");
    advised = sink;
    return S_OK;
  }
  HRESULT Unadvise(IDownloadLibEvents* sink) override {
    log_->note(sink == advised.get() ? "host: Unadvise"
                                     : "host: Unadvise(unknown)");
    advised.reset();
    return S_OK;
  }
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
  HRESULT RegisterService(REFGUID service, IUnknown* object) override {
    log_->note("host: RegisterService(" + name_of(service) + ")");
    return inner_->RegisterService(service, object);
  }
  HRESULT UnregisterService(REFGUID service) override {
    log_->note("host: UnregisterService(" + name_of(service) + ")");
    return inner_->UnregisterService(service);
  }
  HRESULT QueryService(REFGUID service, void** object) override {
    log_->note("host: QueryService(" + name_of(service) + ")");
    if (hidden.count(service)) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    return inner_->QueryService(service, object);
  }
  HRESULT FindService(REFGUID service, void** object) override {
    return inner_->FindService(service, object);
  }
  HRESULT CreateObject(REFCLSID, REFIID, void** object) override {
    *object = nullptr;
    return E_NOTIMPL;
  }
  HRESULT LoadPlugin(uint32_t, const char*, CLSID) override {
    return E_NOTIMPL;
  }
  HRESULT UnloadPlugin(uint32_t, const char*) override { return E_NOTIMPL; }
  HRESULT GetPluginNames(IStringArraySetter*) override { return E_NOTIMPL; }
  HRESULT SetAutoLoadDelay(uint32_t, const char*, int32_t) override {
    return E_NOTIMPL;
  }

  std::set<GUID> hidden;
  platform::com_ptr<IDownloadLibEvents> advised;

 private:
  IDownloadLib* const inner_;
  recording_links* const log_;
};

// A stand-in photo-import object.
class import_object : public platform::com_object_root<IUnknown> {};

// True when `expected` appears in `log` in this order (other lines between
// them allowed).
::testing::AssertionResult in_order(const std::vector<std::string>& log,
                                    const std::vector<std::string>& expected) {
  size_t at = 0;
  for (const std::string& line : log) {
    if (at < expected.size() && line == expected[at])
      ++at;
  }
  if (at == expected.size())
    return ::testing::AssertionSuccess();
  std::string text = "missing in order: \"" + expected[at] + "\"; log:";
  for (const std::string& line : log)
    text += "\n  " + line;
  return ::testing::AssertionFailure() << text;
}

class PluginTest : public ::testing::Test {
 protected:
  PluginTest() {
    // The plugin makes the module's factory and readers itself.
    dll_factory::setting::Destroy();
    frame_client::asyn_io_frame::Destroy();
    dll_factory::BaseComFactory::Destroy();
    host_ = platform::make_com_object<recording_host>(&env_.host(), &links_);
    set_plexa_links(&links_);
    plugin_ = platform::make_com_object<CDownloadLibPlugin>();
  }
  ~PluginTest() override {
    plugin_.reset();
    set_plexa_links(nullptr);
  }

  IPlexa2* query_engine() {
    IPlexa2* engine = nullptr;
    env_.host().QueryService(SID_Plexa, reinterpret_cast<void**>(&engine));
    return engine;
  }

  frame_env env_;
  recording_links links_;
  platform::com_ptr<recording_host> host_;
  platform::com_ptr<CDownloadLibPlugin> plugin_;
};

TEST_F(PluginTest, InitWiresTheEngineAndUninitTakesItDown) {
  links_.usb_import = platform::make_com_object<import_object>().get();
  ASSERT_EQ(plugin_->Init(host_.get()), S_OK);
  EXPECT_TRUE(in_order(
      links_.calls(),
      {"host: QueryService(frame)", "host: QueryService(setting)",
       "host: QueryService(p2sp)", "host: QueryService(dispatcher)",
       "host: QueryService(peer id)", "host: Advise",
       "host: QueryService(statistics)", "host: QueryService(setting)",
       "host: RegisterService(plexa)", "host: RegisterService(usb import)",
       "frame: attach_engine(ptr)", "frame: start_io_thread(ptr, ptr)",
       "host: QueryService(notifications)", "host: QueryService(cloud stat)",
       "frame: set_io_thread_services(ptr, null, null)"}));
  EXPECT_EQ(get_engine_plugin_host(), host_.get());
  EXPECT_NE(held_io_thread(), nullptr);
  EXPECT_NE(dll_factory::setting::GetInstance(), nullptr);
  EXPECT_EQ(dll_factory::peer_id_text_get(),
            "00112233445566778899AABBCCDDEEFF");
  platform::com_ptr<IPlexa2> engine =
      platform::com_ptr<IPlexa2>::adopt(query_engine());
  ASSERT_TRUE(engine);
  EXPECT_EQ(static_cast<IPlexa2*>(plugin_->engine()), engine.get());
  engine.reset();
  // The engine's centres hold frame timers while work is queued.
  event_center::GetInstance()->post_event("n", 0, info_data(1u));
  info_center::GetInstance()->set_info("i", 0, info_data(2u));
  EXPECT_GT(env_.frame().timer_count(), 0u);

  links_.clear();
  ASSERT_EQ(plugin_->Uninit(), S_OK);
  EXPECT_EQ(env_.frame().timer_count(), 0u) << "a timer outlived Uninit";
  EXPECT_EQ(env_.frame().queued_message_count(), 0u);
  EXPECT_TRUE(
      in_order(links_.calls(),
               {"frame: destroy_command_handlers()",
                "host: UnregisterService(plexa)", "frame: attach_engine(null)",
                "host: UnregisterService(usb import)", "host: Unadvise"}));
  EXPECT_EQ(query_engine(), nullptr);
  EXPECT_EQ(held_io_thread(), nullptr);
  EXPECT_EQ(get_engine_plugin_host(), nullptr);
  EXPECT_EQ(get_p2sp_service(), nullptr);
  EXPECT_EQ(dll_factory::setting::GetInstance(), nullptr);
  EXPECT_EQ(plugin_->engine(), nullptr);
}

TEST_F(PluginTest, WithoutAnImportObjectNothingIsRegisteredForIt) {
  ASSERT_EQ(plugin_->Init(host_.get()), S_OK);
  EXPECT_THAT(
      links_.calls(),
      ::testing::Not(::testing::Contains("host: RegisterService(usb import)")));
  plugin_->Uninit();
}

// A host that lacks a service the engine needs: E_FAIL, nothing registered,
// and nothing of the host kept (the host unloads the module without Uninit).
TEST_F(PluginTest, MissingHostServiceFailsInit) {
  for (const GUID& missing :
       {SID_DownloadLibPeerId, SID_FileIoSystem, SID_AsynFrame, SID_StatDat}) {
    links_.clear();
    host_->hidden = {missing};
    auto plugin = platform::make_com_object<CDownloadLibPlugin>();
    EXPECT_EQ(plugin->Init(host_.get()), E_FAIL) << name_of(missing);
    for (const std::string& line : links_.calls())
      EXPECT_EQ(line.find("RegisterService"), std::string::npos) << line;
    EXPECT_EQ(get_engine_plugin_host(), nullptr);
    EXPECT_EQ(host_->advised.get(), nullptr);
  }
}

TEST_F(PluginTest, EntryAnswers) {
  uint32_t value = 7;
  EXPECT_EQ(plugin_->GetReservedValue(&value), S_OK);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(plugin_->CanUnload(), S_FALSE);
  ASSERT_EQ(plugin_->Init(host_.get()), S_OK);
  // The sink advised on the host accepts every notification and does
  // nothing.
  ASSERT_TRUE(host_->advised);
  EXPECT_EQ(host_->advised->OnServiceRegistered(SID_Plexa, nullptr), S_OK);
  EXPECT_EQ(host_->advised->OnServiceUnregistered(SID_Plexa, nullptr), S_OK);
  EXPECT_EQ(host_->advised->OnHostStarted(), S_OK);
  EXPECT_EQ(host_->advised->OnHostStopping(), S_OK);
  plugin_->Uninit();
}

// A second Init keeps a single reference on the same host.
TEST_F(PluginTest, SecondInitKeepsOneHostReference) {
  ASSERT_EQ(plugin_->Init(host_.get()), S_OK);
  host_->AddRef();
  const ULONG refs = host_->Release();
  ASSERT_EQ(plugin_->Init(host_.get()), S_OK);
  host_->AddRef();
  EXPECT_EQ(host_->Release(), refs);
  plugin_->Uninit();
}

TEST(IoThreadHolder, CountsItsUsers) {
  EXPECT_EQ(held_io_thread(), nullptr);
  io_thread* first = acquire_io_thread();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(acquire_io_thread(), first);
  release_io_thread();
  EXPECT_EQ(held_io_thread(), first);
  release_io_thread();
  EXPECT_EQ(held_io_thread(), nullptr);
  release_io_thread();  // one too many: nothing to do
  EXPECT_NE(acquire_io_thread(), nullptr);
  release_io_thread();
  EXPECT_EQ(held_io_thread(), nullptr);
}

// Uninit while the client still holds the engine: the service goes, the
// object stays usable until the client's last Release, and only then are
// the engine's singletons deleted.
TEST_F(PluginTest, EngineOutlivesUninitInTheClientsHands) {
  ASSERT_EQ(plugin_->Init(host_.get()), S_OK);
  platform::com_ptr<IPlexa2> engine =
      platform::com_ptr<IPlexa2>::adopt(query_engine());
  ASSERT_TRUE(engine);
  static bool deleted;
  deleted = false;
  platform::at_exit_list::register_routine([](void*) { deleted = true; },
                                           nullptr);
  auto sink = platform::make_com_object<recording_sink>();
  ASSERT_EQ(engine->AddEventSink(sink.get()), S_OK);

  ASSERT_EQ(plugin_->Uninit(), S_OK);
  EXPECT_EQ(query_engine(), nullptr);
  EXPECT_FALSE(deleted);
  // Still answers; posting finds its sink unregistered and drops the work.
  EXPECT_EQ(engine->Reserved73(), S_OK);
  EXPECT_EQ(engine->GetShareList(), S_OK);
  EXPECT_EQ(engine->AcceptShare(1, 2), S_OK);
  EXPECT_EQ(engine->RemoveEventSink(sink.get()), S_OK);
  engine.reset();
  EXPECT_TRUE(deleted);
}

// The client forgot Uninitialize: Uninit stops the engine's threads, so none
// outlives the module.
TEST_F(PluginTest, UninitStopsAnEngineLeftRunning) {
  ASSERT_EQ(plugin_->Init(host_.get()), S_OK);
  platform::com_ptr<IPlexa2> engine =
      platform::com_ptr<IPlexa2>::adopt(query_engine());
  ASSERT_EQ(engine->Initialize(), S_OK);
  EXPECT_NE(sync_thread::instance(), nullptr);
  engine.reset();
  links_.clear();
  ASSERT_EQ(plugin_->Uninit(), S_OK);
  EXPECT_EQ(sync_thread::instance(), nullptr);
  EXPECT_EQ(history_db_thread::instance(), nullptr);
  EXPECT_TRUE(in_order(links_.calls(), {"sync_thread: dispatcher_stop()",
                                        "host: UnregisterService(plexa)"}));
}

}  // namespace

}  // namespace engine_test

}  // namespace engine
