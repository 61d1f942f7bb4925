// The factories and readers of a plugin against the real host: surfload.so
// loaded by path from a private folder holding the frame module (the
// framework's own when built, else the stand-in) and, per test, the
// peer-identity and file-I/O plugins.
#include "common/dll_factory/BaseComFactory.h"
#include "common/dll_factory/host_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "common/asyn_io_frame/asyn_io_frame.h"
#include "common/com_utility/setter.h"
#include "common/com_utility/setting_view.h"
#include "common/dll_factory/setting.h"
#include "platform/fs/test_folder_test_util.h"
#include "platform/module/module.h"
#include "platform/sync/event.h"

namespace dll_factory {

namespace {

namespace fs = std::filesystem;
using platform::com_ptr;

// Builds a fresh folder of links to the modules and starts the host from it. Each test names its
// plugins, so leaving one out makes its service missing.
class HostedTest : public ::testing::Test {
 protected:
  void start(std::initializer_list<const char*> plugins) {
    dir_ = fresh_test_folder();
    fs::create_directories(dir_ / "base");
    // Both environment variables must be set: getenv gives null otherwise, and a path cannot be
    // built from null.
    const fs::path bin = std::getenv("ZEMBRA_BIN_DIR");
    const fs::path modules = std::getenv("ZEMBRA_TEST_MODULES");
    fs::create_symlink(bin / "surfload.so", dir_ / "surfload.so");
    // Either module is linked under the same name, so the rest of the set-up does not depend on
    // which was found.
    fs::create_symlink(fs::exists(bin / "framework.so")
                           ? bin / "framework.so"
                           : modules / "fake_framework.so",
                       dir_ / "framework.so");
    for (const char* p : plugins)
      fs::create_symlink(bin / p, dir_ / p);
    start_host(dir_, &module_, &host_);
  }
  // The host is shut down and released before its module is unloaded, because both steps run code
  // inside that module. The null checks cover a test that stopped before start() had finished.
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
  com_ptr<IDownloadLib> host_;
};

// Peer id is the last service Init fetches, so when it is the one missing, the other five are
// already held.
TEST_F(HostedTest, MissingPeerIdServiceFailsCreateAndKeepsTheRest) {
  start({"stashwell.so"});
  EXPECT_FALSE(BaseComFactory::Create(host_.get()));
  BaseComFactory* f = BaseComFactory::GetInstance();
  EXPECT_EQ(f->failure(), "m_spDownloadLibPeerId != NULL");
  EXPECT_NE(f->GetAsynFrame(), nullptr);
  EXPECT_NE(f->GetGlobalDownloadSpeedLimit(), nullptr);
  EXPECT_NE(f->GetSetting(), nullptr);
  EXPECT_NE(f->GetStatDat2(), nullptr);
  EXPECT_NE(f->GetFileIoSystem(), nullptr);
  EXPECT_EQ(f->GetDownloadLibPeerId(), nullptr);
  // Needed even though Create returned false: a leftover instance would stop the process at the
  // next test's Create.
  BaseComFactory::Destroy();
}

// Records settings notices and signals on the key "done".
struct notices : frame_client::setting_events {
  // Each notice becomes one text such as "env/done=1", so a single list comparison checks content
  // and order.
  void on_int64_changed(const std::string& s,
                        const std::string& k,
                        int64_t,
                        int64_t n) override {
    add(s + "/" + k + "=" + std::to_string(n));
  }
  void on_bool_changed(const std::string&,
                       const std::string&,
                       bool,
                       bool) override {}
  void on_string_changed(const std::string& s,
                         const std::string& k,
                         const std::string&,
                         const std::string& n) override {
    add(s + "/" + k + "=" + n);
  }
  // The text is stored before the event is set, so a woken waiter finds it in the list. The lock
  // is dropped first, so that waiter need not block on it.
  void add(const std::string& text) {
    {
      std::lock_guard<std::mutex> g(lock);
      seen.push_back(text);
    }
    // rfind from position 0 is a prefix test, so any value written to the key signals.
    if (text.rfind("env/done", 0) == 0)
      done.set();
  }
  std::mutex lock;
  std::vector<std::string> seen;
  // Stays set once signalled, so a wait that starts after the notice returns at once.
  platform::event done{platform::event::manual_reset};
};

TEST_F(HostedTest, AllServicesHeldReadersAndAdaptersWork) {
  start({"stashwell.so", "tallomark.so"});
  ASSERT_TRUE(BaseComFactory::Create(host_.get()));
  BaseComFactory* f = BaseComFactory::GetInstance();
  EXPECT_EQ(f->failure(), "");
  // The wrapper must work on the very frame the factory holds.
  EXPECT_EQ(frame_client::asyn_io_frame::GetInstance()->frame(),
            f->GetAsynFrame());

  std::string id;
  {
    CStringSetter setter(id);
    ASSERT_EQ(f->GetDownloadLibPeerId()->GetPeerId(&setter), S_OK);
  }
  peer_id_text_set(id);
  EXPECT_EQ(peer_id_text_get().size(), 32u);

  // A settings sink made by the factory hears "env" changes on the frame
  // thread (advised first: a notice goes to the sinks advised when it is
  // delivered).
  notices listener;
  com_ptr<ISettingEvents> sink;
  ASSERT_EQ(f->CreateSettingEvents(sink.put(), &listener), S_OK);
  ASSERT_EQ(f->GetSetting()->Advise(sink.get()), S_OK);

  setting::Create(f->GetSetting());
  setting* s = setting::GetInstance();
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(s->GetVexalVersion().empty());
  // Nothing has written the name yet. The same call returns "bob" further down, which shows that
  // the reader does not keep its first answer.
  EXPECT_EQ(s->GetUserName(), "");
  setting_view::set_int64(f->GetSetting(), setting_name::kEnv,
                          setting_name::kUserUploadSpeedLimit, 0x100000005LL);
  EXPECT_EQ(s->GetUserUploadSpeedLimit(), 5u);  // low 32 bits
  EXPECT_EQ(s->GetNumber("absent", "k", 77), 77u);
  EXPECT_EQ(s->GetString("absent", "k", "dflt"), "dflt");
  s->SetString("x", "flag", "1");
  // With a default of false, true can come only from the stored "1"; the next line turns this
  // round with an absent key.
  EXPECT_TRUE(s->GetBool("x", "flag", false));
  EXPECT_TRUE(s->GetBool("absent", "flag", true));

  stat_data::Create(f->GetStatDat2());
  ASSERT_NE(stat_data::GetInstance(), nullptr);
  EXPECT_EQ(stat_data::GetInstance()->service(), f->GetStatDat2());

  setting_view::set_string(f->GetSetting(), setting_name::kEnv,
                           setting_name::kUserName, "bob");
  // Written last as an end marker: notices are expected in the order of the writes, so the earlier
  // ones are in the list when this one signals.
  setting_view::set_int64(f->GetSetting(), setting_name::kEnv, "done", 1);
  ASSERT_TRUE(listener.done.wait(10000));
  {
    std::lock_guard<std::mutex> g(listener.lock);
    // The sink gets the full 64-bit value: 0x100000005 is 4294967296 + 5 = 4294967301, where the
    // reader above returned 5. The write to "x" is not in the list, which holds "env" changes
    // only.
    EXPECT_EQ(listener.seen, (std::vector<std::string>{
                                 "env/user_upload_speed_limit=4294967301",
                                 "env/user_name=bob", "env/done=1"}));
  }
  EXPECT_EQ(s->GetUserName(), "bob");
  // The sink is bound to the local listener, so it is taken off the service before the listener
  // goes out of scope.
  f->GetSetting()->Unadvise(sink.get());
  sink.reset();

  // The readers go before the factory whose services they were given, and all of them go before
  // TearDown shuts the host down.
  stat_data::Destroy();
  setting::Destroy();
  frame_client::asyn_io_frame::Destroy();
  BaseComFactory::Destroy();
  peer_id_text_release();
}

}  // namespace

}  // namespace dll_factory
