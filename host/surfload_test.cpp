// surfload.so as a process uses it: loaded by path, the host made through its
// DllGetClassObject, initialised with the built-in plugin table, a plugin's
// service fetched (which loads that plugin), and shut down again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/com_utility/setter.h"
#include "interfaces/surfload.h"
#include "interfaces/tallomark.h"
#include "platform/module/module.h"

namespace host {

namespace {

namespace fs = std::filesystem;
using platform::com_ptr;

class SurfloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(std::getenv("HOME")) / "surfload";
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "base");
    const fs::path bin = std::getenv("ZEMBRA_BIN_DIR");
    const fs::path modules = std::getenv("ZEMBRA_TEST_MODULES");
    // The host's folder: the host, the frame module (the framework's own
    // when built, else the stand-in) and the peer-identity plugin.
    for (const char* m : {"surfload.so", "tallomark.so", "stashwell.so"})
      fs::create_symlink(bin / m, dir_ / m);
    fs::create_symlink(fs::exists(bin / "framework.so")
                           ? bin / "framework.so"
                           : modules / "fake_framework.so",
                       dir_ / "framework.so");
  }

  // Runs one life of the host; returns the peer id the plugin handed out.
  // `at_start`: the plugins loaded when Init returned.
  std::string one_run(std::vector<std::string>* at_start) {
    platform::module_handle module =
        platform::load_module((dir_ / "surfload.so").string());
    EXPECT_NE(module, nullptr) << platform::last_module_error();
    if (!module)
      return "";
    auto get = reinterpret_cast<DllGetClassObjectFn>(
        platform::module_symbol(module, "DllGetClassObject"));
    auto can_unload = reinterpret_cast<DllCanUnloadNowFn>(
        platform::module_symbol(module, "DllCanUnloadNow"));
    EXPECT_TRUE(get && can_unload);
    std::string id;
    {
      com_ptr<IClassFactory> factory;
      EXPECT_EQ(get(CLSID_DownloadLib, IClassFactory::iid, factory.put_void()),
                S_OK);
      com_ptr<IDownloadLib> host;
      EXPECT_EQ(
          factory->CreateInstance(nullptr, IDownloadLib::iid, host.put_void()),
          S_OK);
      factory.reset();
      std::string base = (dir_ / "base").string() + "/";
      EXPECT_EQ(host->Init(0, "", static_cast<uint32_t>(base.size()),
                           base.data(), 0, ""),
                S_OK);
      EXPECT_EQ(can_unload(), S_FALSE);
      {
        CStringArraySetter setter(*at_start);
        host->GetPluginNames(&setter);
      }
      // Kept in zembra.dat; takes effect at the next start.
      EXPECT_EQ(host->SetAutoLoadDelay(13, "tallomark.dll", 0), S_OK);
      {
        com_ptr<IDownloadLibPeerId> peer;
        EXPECT_EQ(host->QueryService(SID_DownloadLibPeerId, peer.put_void()),
                  S_OK);
        if (peer) {
          CStringSetter setter(id);
          EXPECT_EQ(peer->GetPeerId(&setter), S_OK);
        }
      }
      std::vector<std::string> names;
      {
        CStringArraySetter setter(names);
        host->GetPluginNames(&setter);
      }
      EXPECT_EQ(names, std::vector<std::string>{"tallomark.dll"});
      EXPECT_EQ(host->Uninit(), S_OK);
      // A record made by the host keeps the library loaded until released.
      com_ptr<ICtData> record;
      EXPECT_EQ(
          host->CreateObject(CLSID_CtData, ICtData::iid, record.put_void()),
          S_OK);
      host.reset();
      EXPECT_EQ(can_unload(), S_FALSE);
    }
    EXPECT_EQ(can_unload(), S_OK);
    // The module stays loaded: the shared digest code keeps its fetched
    // libcrypto algorithms for the life of the module, which the leak checker
    // would report once the module's code and data are gone.
    return id;
  }

  fs::path dir_;
};

TEST_F(SurfloadTest, LoadsByPathServesAPluginAndShutsDownCleanly) {
  std::vector<std::string> at_start;
  std::string first = one_run(&at_start);
  EXPECT_EQ(first.size(), 32u);
  // The built-in table loads nothing at frame start by default.
  EXPECT_EQ(at_start, std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(dir_ / "base" / "User Data" / "peer_id"));
  EXPECT_TRUE(fs::exists(dir_ / "base" / "User Data" / "zembra.dat"));
  // The id is kept in the user-data folder: the next life hands out the same,
  // and the stored load delay 0 has the plugin loaded at frame start.
  EXPECT_EQ(one_run(&at_start), first);
  EXPECT_EQ(at_start, std::vector<std::string>{"tallomark.dll"});
}

}  // namespace

}  // namespace host
