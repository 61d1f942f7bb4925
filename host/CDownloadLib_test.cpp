// The host object in this program, loading real plugin modules: the test's
// own plugins (built beside the tests) and the frame module (the framework's
// own when it is built, else the stand-in), linked into a private folder that
// stands for the host's.
#include "host/CDownloadLib.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "common/com_utility/setter.h"
#include "common/com_utility/setting_view.h"
#include "host/host_folder.h"
#include "host/setting.h"
#include "host/test/test_plugin_setting.h"
#include "platform/fs/test_folder_test_util.h"
#include "platform/sync/event.h"

namespace host {

namespace {

namespace fs = std::filesystem;
using platform::com_ptr;

// The table carries this text as it stands, while the host's own ids elsewhere in these tests are
// upper case, so a match on raw text would show up here.
const char kClsidA[] = "{0b5d2a61-7c1e-4e0a-9f51-3a1f00000a01}";  // lower case
const char kClsidB[] = "{0B5D2A61-7C1E-4E0A-9F51-3A1F00000B01}";
const char kClsidC[] = "{0B5D2A61-7C1E-4E0A-9F51-3A1F00000C01}";
const char kServiceA[] = "{0B5D2A61-7C1E-4E0A-9F51-3A1F00000A02}";
const char kServiceB[] = "{0B5D2A61-7C1E-4E0A-9F51-3A1F00000B02}";
const char kServiceC[] = "{0B5D2A61-7C1E-4E0A-9F51-3A1F00000C02}";

// The check is EXPECT because ASSERT needs a function returning void. A text that does not parse
// therefore fails the test but lets it run on with whatever is in g.
GUID G(const char* text) {
  GUID g{};
  EXPECT_TRUE(platform::parse_guid(text, &g));
  return g;
}

// Signals when a given service is registered.
class registration_sink : public platform::com_object_root<IDownloadLibEvents> {
 public:
  explicit registration_sink(GUID watched) : watched_(watched) {}
  HRESULT OnServiceRegistered(REFGUID g, IUnknown*) override {
    {
      // Registrations can arrive on the frame thread while the test thread calls position(), so
      // events is touched under the lock. The inner block ends the lock before the event is set.
      std::lock_guard<std::mutex> guard(lock);
      events.push_back("+" + platform::guid_to_string(g));
    }
    // The entry is recorded before the signal, so a thread woken by the wait finds it in events.
    if (g == watched_)
      registered.set();
    return S_OK;
  }
  HRESULT OnServiceUnregistered(REFGUID g, IUnknown*) override {
    std::lock_guard<std::mutex> guard(lock);
    events.push_back("-" + platform::guid_to_string(g));
    return S_OK;
  }
  // Where `event` stands in the sequence seen so far; -1 when absent.
  int position(const std::string& event) {
    std::lock_guard<std::mutex> guard(lock);
    // The earliest match is returned, so a service registered twice is reported at its first
    // place. Callers comparing two positions must know the left one is present, since -1 is below
    // every real index.
    for (size_t i = 0; i < events.size(); ++i)
      if (events[i] == event)
        return static_cast<int>(i);
    return -1;
  }
  std::mutex lock;
  std::vector<std::string> events;
  HRESULT OnHostStarted() override {
    ++started;
    return S_OK;
  }
  HRESULT OnHostStopping() override { return S_OK; }
  // Manual reset keeps the event set, so a wait that begins after the registration returns at
  // once.
  platform::event registered{platform::event::manual_reset};
  int started = 0;

 private:
  GUID watched_;
};

// Gives each test a folder of its own with links to the modules, and a host on which Init has not
// been called. A test writes the ini and the plugin settings it needs, calls init(), and then
// calls Uninit once for each init.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_test_folder();
    fs::create_directories(dir_ / "base");
    // ZEMBRA_TEST_MODULES and ZEMBRA_BIN_DIR must both be set in the environment, since an
    // fs::path cannot be built from a null pointer.
    const fs::path modules = std::getenv("ZEMBRA_TEST_MODULES");
    const fs::path real_frame =
        fs::path(std::getenv("ZEMBRA_BIN_DIR")) / "framework.so";
    // Whichever module is chosen, the link has the same name, so the host finds it the same way.
    // Because these are links, a test can remove one without touching the built module.
    fs::create_symlink(
        fs::exists(real_frame) ? real_frame : modules / "fake_framework.so",
        dir_ / "framework.so");
    // The links end in .so while the tables and lists say .dll: a row for "b.dll" is loaded from
    // b.so in this folder.
    for (const char* p : {"a", "b", "c"})
      fs::create_symlink(modules / (std::string("test_plugin_") + p + ".so"),
                         dir_ / (std::string(p) + ".so"));
    set_host_module_dir(dir_.string());
    host_ = platform::make_com_object<CDownloadLib>();
  }
  void TearDown() override {
    // The host goes first, so the module folder does not change under a live host.
    host_.reset();
    set_host_module_dir("");
  }
  void write_ini(const std::string& text) {
    // Opening the stream truncates the file, so a second call replaces the whole text. The
    // temporary is closed at the end of the statement, which puts the text on disk before a
    // following init() reads it.
    std::ofstream(dir_ / "i18n_config.ini") << text;
  }
  // A table of the three test plugins, each known by its service.
  std::string table(int delay_a, int delay_b, int delay_c) {
    // Rows are numbered from 1 up to count. The first section gives each module its class id and
    // delay; the second maps a service id to the module that offers it, which is how a fetch finds
    // what to load. For example, table(-1, 1500, -2) schedules b.dll alone, 1.5 seconds on.
    return "[com_plugin]\ncount=3\n"
           "dll_1=a.dll\nclsid_1=" +
           std::string(kClsidA) + "\nload_delay_1=" + std::to_string(delay_a) +
           "\ndll_2=b.dll\nclsid_2=" + kClsidB +
           "\nload_delay_2=" + std::to_string(delay_b) +
           "\ndll_3=c.dll\nclsid_3=" + kClsidC +
           "\nload_delay_3=" + std::to_string(delay_c) +
           "\n[riid2dll]\ncount=3\n"
           "iid_1=" +
           kServiceA +
           "\ndll_1=a.dll\n"
           "iid_2=" +
           kServiceB +
           "\ndll_2=b.dll\n"
           "iid_3=" +
           kServiceC + "\ndll_3=c.dll\n";
  }
  // Passes orders to the test plugins, which read this section: a_fetch names a service that
  // plugin a fetches during its Init, and c_fail makes the Init of plugin c fail. It works before
  // init() because the setting service answers from the start.
  void set(const std::string& key, const std::string& value) {
    com_ptr<ISetting> s;
    // A failed ASSERT leaves this helper only; the calling test goes on.
    ASSERT_EQ(host_->FindService(SID_Setting, s.put_void()), S_OK);
    setting_view::set_string(s.get(), kTestPluginSection, key, value);
  }
  // Returns the trace the plugins write, "init:a;" or "uninit:a;" for each call, joined in order.
  // It is kept as a setting in the host, so it can still be read after Uninit and runs on over
  // several cycles.
  std::string log() {
    com_ptr<ISetting> s;
    host_->FindService(SID_Setting, s.put_void());
    std::string out;
    CStringSetter setter(out);
    setting_view::get_string(s.get(), kTestPluginSection, kTestPluginLog,
                             &setter);
    return out;
  }
  // The names come in the order in which the plugins' Init finished, which can differ from the
  // order in which they started.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    CStringArraySetter setter(out);
    host_->GetPluginNames(&setter);
    return out;
  }
  // With an empty list the plugins come from the ini's table; a list that is given takes the
  // table's place. The base folder is passed with its closing slash, and the host puts "User
  // Data/" straight after it.
  HRESULT init(const std::string& list = "") {
    std::string base = (dir_ / "base").string() + "/";
    return host_->Init(static_cast<uint32_t>(list.size()), list.data(),
                       static_cast<uint32_t>(base.size()), base.data(), 0, "");
  }
  // The fetched reference is dropped on return, so the test holds no plugin object when the module
  // is unloaded later.
  HRESULT query(const char* service) {
    com_ptr<IUnknown> p;
    return host_->QueryService(G(service), p.put_void());
  }

  fs::path dir_;
  com_ptr<CDownloadLib> host_;
};

// Init is never called here, so these answers come from a host without a frame or plugins.
TEST_F(HostTest, RegistryAnswersAsTheTableSays) {
  auto one = platform::make_com_object<registration_sink>(GUID_NULL);
  auto two = platform::make_com_object<registration_sink>(GUID_NULL);
  const GUID g = G(kServiceA);
  // The cast goes through the events interface, the one a fetch by that IID answers with, so the
  // pointer comparison further down is exact.
  IUnknown* first = static_cast<IDownloadLibEvents*>(one.get());
  IUnknown* second = static_cast<IDownloadLibEvents*>(two.get());
  EXPECT_EQ(host_->RegisterService(g, first), S_OK);
  // An id that is taken is refused even for a different object, and the first registration stands
  // until it is removed.
  EXPECT_EQ(host_->RegisterService(g, second), E_UNEXPECTED);
  com_ptr<IUnknown> found;
  EXPECT_EQ(host_->FindService(g, found.put_void()), E_NOINTERFACE)
      << "the object answers its own IID only";
  EXPECT_EQ(host_->UnregisterService(g), S_OK);
  EXPECT_EQ(host_->UnregisterService(g), E_UNEXPECTED);
  const GUID events = IDownloadLibEvents::iid;
  // Registered under an IID the sink does implement, the same object can now be fetched.
  EXPECT_EQ(host_->RegisterService(events, first), S_OK);
  EXPECT_EQ(host_->FindService(events, found.put_void()), S_OK);
  EXPECT_EQ(found.get(), first);
  EXPECT_EQ(host_->UnregisterService(events), S_OK);
  EXPECT_EQ(host_->FindService(events, found.put_void()), E_NOINTERFACE);
  // Built-in services answer before any Init; the speed limit only with a
  // frame.
  EXPECT_EQ(host_->FindService(SID_Setting, found.put_void()), S_OK);
  EXPECT_EQ(host_->FindService(SID_StatDat, found.put_void()), S_OK);
  EXPECT_EQ(host_->FindService(SID_GlobalDownloadSpeedLimit, found.put_void()),
            E_NOINTERFACE);
  // One object under IDownloadLib and IDownloadLib2; the setting sink is not
  // answered.
  com_ptr<IDownloadLib> lib;
  com_ptr<IDownloadLib2> lib2;
  ASSERT_EQ(host_->QueryInterface(IDownloadLib::iid, lib.put_void()), S_OK);
  ASSERT_EQ(host_->QueryInterface(IDownloadLib2::iid, lib2.put_void()), S_OK);
  // IDownloadLib2 is converted to its base before the addresses are compared, as two interface
  // pointers of different types need not be equal as raw addresses.
  EXPECT_EQ(static_cast<void*>(lib.get()),
            static_cast<void*>(static_cast<IDownloadLib*>(lib2.get())));
  EXPECT_EQ(host_->QueryInterface(ISettingEvents::iid, found.put_void()),
            E_NOINTERFACE);
  // The host makes analytics records, and nothing else.
  com_ptr<ICtData> r1, r2;
  EXPECT_EQ(host_->CreateObject(CLSID_CtData, ICtData::iid, r1.put_void()),
            S_OK);
  EXPECT_EQ(host_->CreateObject(CLSID_CtData, ICtData::iid, r2.put_void()),
            S_OK);
  ASSERT_TRUE(r1 && r2);
  EXPECT_NE(r1.get(), r2.get());
  // Class and interface must both match: the right class asked for as IUnknown is refused just
  // like a wrong class.
  EXPECT_EQ(host_->CreateObject(CLSID_CtData, IUnknown::iid, found.put_void()),
            E_NOTIMPL);
  EXPECT_EQ(
      host_->CreateObject(CLSID_DownloadLib, ICtData::iid, found.put_void()),
      E_NOTIMPL);
  // Module names that could leave the host's folder are never loaded.
  EXPECT_EQ(host_->LoadPlugin(9, "../a.dll", G(kClsidA)), E_FAIL);
}

TEST_F(HostTest, PluginListLoadsAtFrameStartAndNothingOnDemand) {
  // The list is made of name and class id pairs, each item closed by a semicolon. The frame module
  // may stand after a plugin: it is still started first, and it does not appear among the plugin
  // names.
  std::string list = std::string("a.dll;") + kClsidA +
                     ";framework.dll;{418A6572-27A1-4c14-9DB2-FBDD7BAFE6AA};";
  auto sink = platform::make_com_object<registration_sink>(GUID_NULL);
  // The sink is advised before init() and stays until after the last Uninit, so it sees the whole
  // sequence of registrations and removals.
  host_->Advise(sink.get());
  ASSERT_EQ(init(list), S_OK);
  EXPECT_EQ(sink->started, 1);
  // This is read straight after init() with no wait, so it relies on Init returning only when the
  // frame-start loads are done.
  EXPECT_EQ(log(), "init:a;");
  EXPECT_EQ(names(), std::vector<std::string>{"a.dll"});
  EXPECT_EQ(init(list), S_OK);  // counted only
  EXPECT_EQ(sink->started, 1);
  // With a list the service table is empty: nothing loads on demand.
  EXPECT_EQ(query(kServiceB), E_NOINTERFACE);
  com_ptr<ISpeedLimit> limit;
  EXPECT_EQ(host_->FindService(SID_GlobalDownloadSpeedLimit, limit.put_void()),
            S_OK);
  limit.reset();  // made by the frame module, which goes with the last Uninit
  com_ptr<ISetting> s;
  host_->FindService(SID_Setting, s.put_void());
  std::string folder;
  {
    CStringSetter setter(folder);
    setting_view::get_string(s.get(), setting_name::kProfiles,
                             setting_name::kUserDataDir, &setter);
  }
  EXPECT_EQ(folder, (dir_ / "base").string() + "/User Data/");
  com_ptr<IUnknown> ml;
  EXPECT_EQ(host_->FindService(
                platform::guid("{DCCFC164-2B38-11D2-B7EC-00C04F8F5D9A}"),
                ml.put_void()),
            S_OK);
  ml.reset();
  // SetUp made only "base", so the folder below it was created by the host.
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(host_->Uninit(), S_OK);  // first: counts down
  // Two inits need two Uninits. After the first the count is still 1, so plugin a has not been
  // unloaded.
  EXPECT_EQ(log(), "init:a;");
  EXPECT_EQ(host_->Uninit(), S_OK);
  EXPECT_EQ(log(), "init:a;uninit:a;");
  EXPECT_EQ(host_->FindService(SID_GlobalDownloadSpeedLimit, limit.put_void()),
            E_NOINTERFACE);
  // The speed limit is announced before the frame that makes it, and goes
  // after it; a plugin's service comes and goes with the plugin.
  const std::string frame = platform::guid_to_string(SID_AsynFrame);
  const std::string speed =
      platform::guid_to_string(SID_GlobalDownloadSpeedLimit);
  const std::string service_a = platform::guid_to_string(G(kServiceA));
  // This check carries the next two: an absent event has position -1, which would pass as
  // "earlier". With the speed limit known to be at 0 or later, the frame and then the plugin's
  // service must be present too.
  EXPECT_GE(sink->position("+" + speed), 0);
  EXPECT_LT(sink->position("+" + speed), sink->position("+" + frame));
  EXPECT_LT(sink->position("+" + frame), sink->position("+" + service_a));
  EXPECT_LT(sink->position("-" + service_a), sink->position("-" + frame));
  EXPECT_LT(sink->position("-" + frame), sink->position("-" + speed));
  host_->Unadvise(sink.get());
}

TEST_F(HostTest, ASecondCycleOnTheSameObjectStartsAfresh) {
  std::string list = std::string("a.dll;") + kClsidA + ";";
  for (int cycle = 0; cycle < 2; ++cycle) {
    ASSERT_EQ(init(list), S_OK);
    EXPECT_EQ(names(), std::vector<std::string>{"a.dll"});
    EXPECT_EQ(host_->Uninit(), S_OK);
  }
  // The host keeps its settings between cycles, so both cycles are in one text. The second
  // "init:a;" shows that the load in the first cycle does not block a load in the next.
  EXPECT_EQ(log(), "init:a;uninit:a;init:a;uninit:a;");
}

TEST_F(HostTest, NestedLoadsUnloadInReverseAndFailedInitIsDropped) {
  write_ini(table(-1, -1, -1));
  set("a_fetch", kServiceB);
  set("c_fail", "1");
  // A delay of -1 keeps all three plugins off the schedule, so each load below comes from a fetch
  // or a LoadPlugin call.
  ASSERT_EQ(init(), S_OK);
  EXPECT_EQ(log(), "");
  EXPECT_EQ(names(), std::vector<std::string>{});
  // From this thread: carried to the frame thread; a's Init loads b.
  EXPECT_EQ(query(kServiceA), S_OK);
  EXPECT_EQ(log(), "init:a;init:b;");
  // The log says a then b, the list b then a: a starts, fetches b's service during its Init, b is
  // loaded and finishes, and only then does a finish and join the list.
  EXPECT_EQ((names()), (std::vector<std::string>{"b.dll", "a.dll"}));
  // A plugin whose Init fails is dropped, and tried again on each fetch.
  EXPECT_EQ(query(kServiceC), E_NOINTERFACE);
  EXPECT_EQ(query(kServiceC), E_NOINTERFACE);
  // The second "init:c;" shows the retry. No "uninit:c;" follows, here or at the end, so a plugin
  // whose Init failed is not sent through the usual unload.
  EXPECT_EQ(log(), "init:a;init:b;init:c;init:c;");
  EXPECT_EQ((names()), (std::vector<std::string>{"b.dll", "a.dll"}));
  // Class ids compare as GUIDs, whatever their letter case.
  EXPECT_EQ(host_->LoadPlugin(5, "a.dll", G(kClsidA)), S_OK);
  // The module is already loaded under another class id, which is refused. The call before it,
  // with the matching id, succeeded without a second "init:a;" in the log.
  EXPECT_EQ(host_->LoadPlugin(5, "a.dll", G(kClsidB)), E_UNEXPECTED);
  EXPECT_EQ(host_->UnloadPlugin(5, "b.dll"), S_OK);
  EXPECT_EQ(host_->UnloadPlugin(5, "b.dll"), E_UNEXPECTED);
  EXPECT_EQ(names(), std::vector<std::string>{"a.dll"});
  // A plugin loaded again goes to the end of the list, so the order is now a, b and the final
  // Uninit, which runs backwards, takes b first.
  EXPECT_EQ(host_->LoadPlugin(5, "b.dll", G(kClsidB)), S_OK);
  EXPECT_EQ((names()), (std::vector<std::string>{"a.dll", "b.dll"}));
  host_->Uninit();
  // The first "uninit:b;" is from UnloadPlugin and the "init:b;" after it from LoadPlugin. The
  // last two entries are the host's Uninit walking the list in reverse.
  EXPECT_EQ(log(),
            "init:a;init:b;init:c;init:c;uninit:b;init:b;uninit:b;uninit:a;");
}

TEST_F(HostTest, DelayedPluginLoadsOnceItsDelayHasPassed) {
  // Only b has a delay to wait for. The -2 for c checks that a negative value other than -1 is not
  // scheduled either.
  write_ini(table(-1, 1500, -2));
  auto sink = platform::make_com_object<registration_sink>(G(kServiceB));
  host_->Advise(sink.get());
  ASSERT_EQ(init(), S_OK);
  EXPECT_EQ(log(), "");  // not at frame start
  // 15 seconds is only an upper limit; the wait ends as soon as b's service is registered, about
  // 1.5 seconds after the start.
  ASSERT_TRUE(sink->registered.wait(15000));
  EXPECT_EQ(names(), std::vector<std::string>{"b.dll"});
  EXPECT_EQ(log(), "init:b;");
  host_->Uninit();
  host_->Unadvise(sink.get());
}

TEST_F(HostTest, BaseFolderIsReadByLengthAndSpeedLimitTakesLow32Bits) {
  com_ptr<ISetting> s;
  ASSERT_EQ(host_->FindService(SID_Setting, s.put_void()), S_OK);
  // 0x1000004D2 is 4294968530, or 2^32 + 1234. Its low 32 bits are 0x4D2, the 1234 expected below.
  // The value is stored before Init because the speed limit comes into being with the frame.
  setting_view::set_int64(s.get(), setting_name::kEnv,
                          setting_name::kUserDownloadSpeedLimit, 0x1000004D2LL);
  // The caller's text goes on past the length it gives.
  const std::string base = (dir_ / "base").string() + "/";
  const std::string buffer = base + "JUNK";
  // The length covers base alone. A host that read up to the terminating zero would give
  // ".../base/JUNKUser Data/" instead.
  ASSERT_EQ(host_->Init(0, "", static_cast<uint32_t>(base.size()),
                        buffer.data(), 0, ""),
            S_OK);
  std::string folder;
  {
    CStringSetter setter(folder);
    setting_view::get_string(s.get(), setting_name::kProfiles,
                             setting_name::kUserDataDir, &setter);
  }
  EXPECT_EQ(folder, base + "User Data/");
  {
    // The inner block releases the limit before Uninit, because the object is made by the frame
    // module, which is unloaded there.
    com_ptr<ISpeedLimit> limit;
    ASSERT_EQ(
        host_->FindService(SID_GlobalDownloadSpeedLimit, limit.put_void()),
        S_OK);
    uint32_t value = 0;
    limit->GetLimit(&value);
    EXPECT_EQ(value, 1234u);
  }
  s.reset();
  host_->Uninit();
}

TEST_F(HostTest, PeerToPeerPluginIsNotLoadedWhileForbidden) {
  fs::create_symlink(
      fs::path(std::getenv("ZEMBRA_TEST_MODULES")) / "test_plugin_a.so",
      dir_ / "dorvin.so");
  // The row has no load_delay, which counts as loading at frame start, so an empty name list after
  // init() means the switch stopped it. The module behind the link is plugin a, hence its class
  // id.
  const std::string table = std::string(
                                "[com_plugin]\ncount=1\ndll_1=dorvin.dll\n"
                                "clsid_1=") +
                            kClsidA + "\n";
  write_ini(table + "[env]\nuser_forbid_p2p_service=1\n");
  ASSERT_EQ(init(), S_OK);
  EXPECT_EQ(names(), std::vector<std::string>{});
  // The refusal does not depend on how the name is written: with .dll, with .so or with no ending,
  // the module is turned away.
  EXPECT_EQ(host_->LoadPlugin(10, "dorvin.dll", G(kClsidA)), E_FAIL);
  EXPECT_EQ(host_->LoadPlugin(9, "dorvin.so", G(kClsidA)), E_FAIL);
  EXPECT_EQ(host_->LoadPlugin(6, "dorvin", G(kClsidA)), E_FAIL);
  // An empty log shows that the plugin's Init never ran, not merely that it was left out of the
  // names.
  EXPECT_EQ(log(), "");
  host_->Uninit();
  host_.reset();

  // Without the switch the same table loads it at frame start.
  write_ini(table);
  // Settings live in the host object, so a new one is made to read the rewritten file without the
  // switch.
  host_ = platform::make_com_object<CDownloadLib>();
  ASSERT_EQ(init(), S_OK);
  EXPECT_EQ(names(), std::vector<std::string>{"dorvin.dll"});
  host_->Uninit();
}

// Records the texts written to "env"/"missing_modules" as the settings
// service announces them (on the frame thread).
class missing_modules_sink : public platform::com_object_root<ISettingEvents> {
 public:
  HRESULT OnInt64Changed(uint32_t, const char*, uint32_t, const char*, int64_t,
                         int64_t) override {
    return S_OK;
  }
  HRESULT OnIntChanged(uint32_t, const char*, uint32_t, const char*, int32_t,
                       int32_t) override {
    return S_OK;
  }
  HRESULT OnStringChanged(uint32_t section_length, const char* section,
                          uint32_t key_length, const char* key, uint32_t,
                          const char*, uint32_t value_length,
                          const char* value) override {
    // Texts arrive with their lengths, so each string is built from pointer and length and does
    // not count on a terminating zero.
    if (std::string(section, section_length) == "env" &&
        std::string(key, key_length) == setting_name::kMissingModules) {
      std::lock_guard<std::mutex> guard(lock);
      texts.emplace_back(value, value_length);
      // The test expects two texts, one for each module that fails, so the second one ends its
      // wait.
      if (texts.size() == 2)
        second.set();
    }
    return S_OK;
  }
  std::mutex lock;
  std::vector<std::string> texts;
  platform::event second{platform::event::manual_reset};
};

// A module asked for that does not load is said once, with its name, its
// path and the loader's reason, and listed for the programs that watch the
// settings service; so is one whose Init refuses to start.
TEST_F(HostTest, AModuleThatDoesNotLoadIsSaidOnceWithItsReason) {
  write_ini(table(-1, -1, -1));
  // This makes b fail in the loader, while c_fail makes c load and then fail in Init, so both
  // kinds of reason are covered.
  fs::remove(dir_ / "b.so");
  set("c_fail", "1");
  ASSERT_EQ(init(), S_OK);
  com_ptr<ISetting> s;
  ASSERT_EQ(host_->FindService(SID_Setting, s.put_void()), S_OK);
  // Advising after init() misses nothing, as no plugin is on the schedule and none has been
  // fetched yet.
  auto sink = platform::make_com_object<missing_modules_sink>();
  ASSERT_EQ(s->Advise(sink.get()), S_OK);
  // Each failing service is fetched twice to show that the second failure adds no line, though the
  // load itself is tried again.
  EXPECT_EQ(query(kServiceB), E_NOINTERFACE);
  EXPECT_EQ(query(kServiceB), E_NOINTERFACE);
  EXPECT_EQ(query(kServiceC), E_NOINTERFACE);
  EXPECT_EQ(query(kServiceC), E_NOINTERFACE);
  EXPECT_EQ(query(kServiceA), S_OK);
  // Writes are announced on the frame thread, so the fetches can return before the sink has been
  // called.
  ASSERT_TRUE(sink->second.wait(15000));
  std::string text;
  {
    CStringSetter setter(text);
    setting_view::get_string(s.get(), setting_name::kEnv,
                             setting_name::kMissingModules, &setter);
  }
  const std::string b_path = (dir_ / "b.so").string();
  // The path appears twice: once from the host, in brackets, and once at the start of the loader's
  // own message.
  const std::string first =
      "cannot load the module b.dll (" + b_path + "): " + b_path +
      ": cannot open shared object file: No such file or directory";
  // 0x80004005 is E_FAIL, the result of plugin c's Init.
  const std::string second =
      "cannot load the module c.dll (" + (dir_ / "c.so").string() +
      "): it did not start (its Init answered 0x80004005)";
  EXPECT_EQ(text, first + "\n" + second);
  {
    std::lock_guard<std::mutex> guard(sink->lock);
    // Each write carries the full text so far, not just the new line: first b's line alone, then
    // b's and c's joined by a line break.
    EXPECT_EQ(sink->texts, (std::vector<std::string>{first, text}));
  }
  EXPECT_EQ(s->Unadvise(sink.get()), S_OK);
  s.reset();
  host_->Uninit();
}

TEST_F(HostTest, InitWithoutTheFrameModuleFails) {
  fs::remove(dir_ / "framework.so");
  // Init fails but is still counted, so the host is at 1 here and at 2 after the next call.
  EXPECT_EQ(init(), E_FAIL);
  com_ptr<ISetting> s;
  EXPECT_EQ(host_->FindService(SID_Setting, s.put_void()), S_OK);
  EXPECT_EQ(init(), S_OK);  // counted: the first one stands
  // One Uninit for each Init, the failed one included, brings the count back to 0.
  host_->Uninit();
  host_->Uninit();
}

}  // namespace

}  // namespace host
