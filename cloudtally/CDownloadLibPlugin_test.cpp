// The plugin entry over a host of the test's own on the manual frame: what
// Init needs and leaves behind, the service object, Uninit, the counted
// singletons, and the reports without a statistics service.
#include "cloudtally/CDownloadLibPlugin.h"

#include <gtest/gtest.h>

#include <string>

#include "cloudtally/CCloudStat.h"
#include "cloudtally/deploy_stat.h"
#include "cloudtally/reports.h"
#include "cloudtally/service_test_util.h"
#include "cloudtally/singleton_ex.h"
#include "cloudtally/upload_stat.h"
#include "common/asyn_io_frame/proxy_info.h"
#include "interfaces/cloudtally.h"

namespace cloudtally {

namespace {

using cloudtally_test::service_env;

class CloudtallyPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    // The plugin makes the module's factory and readers itself.
    dll_factory::setting::Destroy();
    frame_client::asyn_io_frame::Destroy();
    dll_factory::BaseComFactory::Destroy();
    CDownloadLibPlugin::set_helpers_for_testing(env_.pingers(),
                                                env_.lookups());
    plugin_ = platform::make_com_object<CDownloadLibPlugin>();
  }
  void TearDown() override {
    plugin_->Uninit();
    CDownloadLibPlugin::set_helpers_for_testing(nullptr, nullptr);
  }
  platform::com_ptr<ICloudStat> service() {
    platform::com_ptr<ICloudStat> s;
    env_.host().QueryService(SID_CloudStat, s.put_void());
    return s;
  }

  service_env env_;
  platform::com_ptr<CDownloadLibPlugin> plugin_;
};

TEST_F(CloudtallyPlugin, WithoutHostFrameOrSettingsInitFailsAndLeavesNothing) {
  EXPECT_EQ(plugin_->Init(nullptr), E_FAIL);
  for (const GUID& missing : {SID_AsynFrame, SID_Setting}) {
    auto host = platform::make_com_object<cloudtally_test::record_host>();
    if (!(missing == SID_AsynFrame)) {
      platform::com_ptr<IUnknown> frame;
      env_.frame().QueryInterface(IUnknown::iid, frame.put_void());
      host->publish(SID_AsynFrame, frame.get(), IAsynFrame::iid);
    }
    if (!(missing == SID_Setting)) {
      platform::com_ptr<IUnknown> settings;
      env_.settings().QueryInterface(IUnknown::iid, settings.put_void());
      host->publish(SID_Setting, settings.get(), ISetting::iid);
    }
    EXPECT_EQ(plugin_->Init(host.get()), E_FAIL);
    EXPECT_FALSE(host->has(SID_CloudStat));
    EXPECT_EQ(singleton_ex<upload_stat>::count(), 0);
    EXPECT_EQ(singleton_ex<deploy_stat>::count(), 0);
    EXPECT_EQ(dll_factory::setting::GetInstance(), nullptr);
  }
}

TEST_F(CloudtallyPlugin, PublishesTheServiceUntilUninit) {
  ASSERT_EQ(plugin_->Init(&env_.host()), S_OK);
  platform::com_ptr<ICloudStat> s = service();
  ASSERT_TRUE(s);
  EXPECT_EQ(singleton_ex<upload_stat>::count(), 1);
  EXPECT_EQ(singleton_ex<deploy_stat>::count(), 1);

  // The first query starts the measurements and hands over an empty text.
  std::string answer = "stale";
  {
    CStringSetter setter(answer);
    EXPECT_EQ(s->QueryUploadStat(0, nullptr, &setter), S_OK);
  }
  EXPECT_EQ(answer, "");
  // An empty probe host still goes to the deployment statistics.
  const size_t queued = env_.frame().queued_message_count();
  EXPECT_EQ(s->AddProbeHost(0, nullptr), S_OK);
  EXPECT_EQ(s->AddProbeHost2(7, "t.test!"), S_OK);
  EXPECT_EQ(env_.frame().queued_message_count(), queued + 2);
  env_.frame().run_until_idle();
  EXPECT_EQ(env_.looked_up(), (std::vector<std::string>{"", "t.test!"}));

  EXPECT_EQ(plugin_->Uninit(), S_OK);
  EXPECT_FALSE(service());
  EXPECT_EQ(singleton_ex<upload_stat>::count(), 0);
  EXPECT_EQ(singleton_ex<deploy_stat>::count(), 0);
  // A holder that kept the object gets empty answers.
  answer = "stale";
  {
    CStringSetter setter(answer);
    EXPECT_EQ(s->QueryUploadStat(3, "a.b", &setter), S_OK);
  }
  EXPECT_EQ(answer, "");
  EXPECT_EQ(s->AddProbeHost(3, "a.b"), S_OK);
}

TEST_F(CloudtallyPlugin, TheUsersProxyStaysAsItWas) {
  const std::string saved = "2;proxy.test;3128;;;0;";
  env_.settings().set_text("env", "proxy_info", saved);
  frame_client::proxy_info mine;
  mine.type = frame_client::proxy_type_http;
  mine.host = "proxy.test";
  mine.port = 3128;
  frame_client::set_proxy_info_for_testing(mine);
  ASSERT_EQ(plugin_->Init(&env_.host()), S_OK);
  frame_client::proxy_info now;
  frame_client::get_proxy_info(&now, nullptr);
  EXPECT_EQ(now, frame_client::proxy_info()) << "this module's copy is reset";
  std::string stored;
  {
    CStringSetter setter(stored);
    EXPECT_EQ(env_.settings().GetString(3, "env", 10, "proxy_info", &setter),
              S_OK);
  }
  EXPECT_EQ(stored, saved);
}

TEST_F(CloudtallyPlugin, UninitStopsTheRealPingManagersThreads) {
  CDownloadLibPlugin::set_helpers_for_testing(nullptr, env_.lookups());
  env_.settings().set_number("cloudtally", "ping_timeout", 60000);
  ASSERT_EQ(plugin_->Init(&env_.host()), S_OK);
  // The deployment statistics' manager: a dotted login host is pinged.
  service()->AddProbeHost(9, "127.0.0.1");
  env_.frame().run_until_idle();
  // The upload server statistics' manager: a cycle up to its ping job.
  std::string answer;
  CStringSetter setter(answer);
  service()->QueryUploadStat(0, nullptr, &setter);
  env_.frame().run_until_idle();
  singleton_ex<upload_stat>::use([&](upload_stat* u) {
    vcmd_get_up_list list;
    list.up_list["127.0.0.1"] = {0, "127.0.0.1"};
    u->OnUpList(&list);
  });
  env_.frame().run_until_idle();
  ASSERT_EQ(env_.looked_up().back(), "127.0.0.1");
  env_.lookup()->complete({"127.0.0.1"});
  // Both threads echo now (or have ended, where no ICMP socket opens);
  // Uninit joins them without waiting for the echoes' time-out.
  EXPECT_EQ(plugin_->Uninit(), S_OK);
}

struct counted {
  counted() { ++live; }
  ~counted() { --live; }
  static inline int live = 0;
};

TEST(SingletonEx, CountsAcquiresAndDeletesAtTheLastRelease) {
  counted* first = singleton_ex<counted>::acquire();
  EXPECT_EQ(singleton_ex<counted>::acquire(), first);
  EXPECT_EQ(counted::live, 1);
  singleton_ex<counted>::release();
  EXPECT_EQ(counted::live, 1);
  EXPECT_TRUE(singleton_ex<counted>::use([&](counted* c) { EXPECT_EQ(c, first); }));
  singleton_ex<counted>::release();
  EXPECT_EQ(counted::live, 0);
  EXPECT_FALSE(singleton_ex<counted>::use([](counted*) {}));
  singleton_ex<counted>::release();  // without an instance: only the count
  EXPECT_EQ(singleton_ex<counted>::count(), -1);
  singleton_ex<counted>::acquire();
  EXPECT_EQ(singleton_ex<counted>::count(), 1);
  singleton_ex<counted>::release();
  EXPECT_EQ(counted::live, 0);
}

TEST(CloudtallyReports, WithoutTheStatisticsServiceReportsAreDropped) {
  service_env env;
  set_statistics_service(nullptr);
  for (int i = 0; i < 2; ++i) {
    dll_factory::ct_data record;
    record.set_name("ping_stat");
    record.add_int64("192.0.2.1", 5);
    hand_report(record, "deploy_stat");
  }
  EXPECT_EQ(reports_dropped(), 2u);
  EXPECT_TRUE(env.statistics().reports.empty());
}

}  // namespace

}  // namespace cloudtally
