// The plugin entry over a host of the test's own: the services it cannot
// start without (in the factory's order, with their check texts), what Init
// registers, and Uninit posting the queue before it keeps the rest in the
// store file of the running program.
#include "stat/CDownloadLibPlugin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "common/asyn_io_frame/asyn_io_frame.h"
#include "common/dll_factory/BaseComFactory.h"
#include "common/dll_factory/frame_env_test_util.h"
#include "common/dll_factory/setting.h"
#include "interfaces/framework.h"
#include "interfaces/stat.h"
#include "interfaces/tallomark.h"
#include "platform/fs/folders.h"
#include "platform/fs/test_folder_test_util.h"
#include "stat/CCtStatistic.h"
#include "stat/stat_plugin_state.h"
#include "stat/stat_service_test_util.h"
#include "stat/store_file.h"

namespace stat_service {

namespace {

namespace fs = std::filesystem;

// A loopback port nothing listens on.
uint16_t closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t n = sizeof(a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(fd);
  return ntohs(a.sin_port);
}

class StatPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    // The plugin makes the module's factory and readers itself.
    dll_factory::setting::Destroy();
    frame_client::asyn_io_frame::Destroy();
    dll_factory::BaseComFactory::Destroy();
    folder_ = fresh_test_folder();
    env_.settings().set_text("profiles", "user_data_dir", folder_.string());
    plugin_ = platform::make_com_object<CDownloadLibPlugin>();
  }
  void TearDown() override { plugin_->Uninit(); }

  bool registered() {
    platform::com_ptr<ICtStatistics> s;
    return env_.host().FindService(ICtStatistics::iid, s.put_void()) == S_OK;
  }

  dll_factory::frame_env env_;
  fs::path folder_;
  platform::com_ptr<CDownloadLibPlugin> plugin_;
};

TEST_F(StatPlugin, EachMissingServiceStopsInitInTheFactorysOrder) {
  const struct {
    GUID service;
    GUID iid;
    const char* check;
  } rows[] = {
      {SID_AsynFrame, IAsynFrame::iid, "m_spAsynFrame != NULL"},
      {SID_GlobalDownloadSpeedLimit, ISpeedLimit::iid,
       "m_spGlobalDownloadSpeedLimit != NULL"},
      {SID_Setting, ISetting::iid, "m_spSetting != NULL"},
      {SID_StatDat, IStatDat::iid, "m_spStatDat2 != NULL"},
      {SID_DownloadLibPeerId, IDownloadLibPeerId::iid,
       "m_spDownloadLibPeerId != NULL"},
  };
  // Taken away one after the other: each row's service is the first missing.
  struct kept_service {
    GUID service;
    GUID iid;
    platform::com_ptr<IUnknown> object;
  };
  std::vector<kept_service> kept;
  for (auto it = std::rbegin(rows); it != std::rend(rows); ++it) {
    SCOPED_TRACE(it->check);
    platform::com_ptr<IUnknown> object;
    env_.host().FindService(it->service, object.put_void());
    kept.push_back({it->service, it->iid, object});
    env_.host().withdraw(it->service);
    testing::internal::CaptureStderr();
    EXPECT_EQ(plugin_->Init(&env_.host()), E_FAIL);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(it->check), std::string::npos) << log;
    EXPECT_FALSE(registered());
    EXPECT_EQ(plugin_->statistics(), nullptr);
  }
  // Without the file-I/O service it starts all the same.
  for (const kept_service& k : kept)
    env_.host().publish(k.service, k.object.get(), k.iid);
  env_.host().withdraw(SID_FileIoSystem);
  ASSERT_EQ(plugin_->Init(&env_.host()), S_OK);
  EXPECT_TRUE(registered());
  EXPECT_EQ(peer_identity(), "00112233445566778899AABBCCDDEEFF");
  uint32_t value = 7;
  EXPECT_EQ(plugin_->GetReservedValue(&value), S_OK);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(plugin_->CanUnload(), 1);
  ASSERT_EQ(plugin_->Uninit(), S_OK);
  EXPECT_FALSE(registered());
  EXPECT_EQ(peer_identity(), "");
}

TEST_F(StatPlugin, UninitPostsTheQueueThenKeepsItForTheNextStart) {
  env_.settings().set_text("server", "http_stat_server", "127.0.0.1");
  env_.settings().set_number("server", "https_stat_port", closed_port());
  ASSERT_EQ(plugin_->Init(&env_.host()), S_OK);
  platform::com_ptr<ICtStatistics> service;
  ASSERT_EQ(env_.host().FindService(ICtStatistics::iid, service.put_void()),
            S_OK);
  service->AddCtData(0, nullptr,
                     stat_test::make_record("E1001", {{"k", "v"}}, "42").get());
  service->AddCtData(0, nullptr, stat_test::make_record("E1002").get());
  env_.frame().run_until_idle();
  EXPECT_EQ(plugin_->statistics()->queue()->queued_count(), 2u);

  // The synchronous post is refused (nothing listens), so both records end
  // in the store file named after this program.
  ASSERT_EQ(plugin_->Uninit(), S_OK);
  const std::string store =
      store_file_path(folder_.string() + "/", platform::executable_path());
  stat_batch kept;
  ASSERT_TRUE(take_store_file(store, &kept));
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].userid, "42");
  EXPECT_EQ(kept[1].event, "E1002");

  // A module that kept the service: later records are dropped, its last
  // Release frees the stopped object.
  EXPECT_EQ(service->AddCtData(0, nullptr, stat_test::make_record("E1").get()),
            S_OK);
  EXPECT_EQ(env_.frame().queued_message_count(), 0u);
  service.reset();
  EXPECT_FALSE(fs::exists(store));
}

}  // namespace

}  // namespace stat_service
