#include "dispatcher/CDispatcherMain.h"

#include <gtest/gtest.h>

#include "common/com_utility/setter.h"
#include "dispatcher/global_dispatcher.h"
#include "dispatcher/plugin_state.h"
#include "dispatcher/test/dispatch_fakes.h"

namespace dispatcher {

namespace {

using dispatch_test::fake_host;
using dispatch_test::fake_record;
using dispatch_test::fake_stat_store;
using dispatch_test::fake_task;
using dispatch_test::timer_frame;

// A settings service that takes sinks, so Init's advise can be seen.
class advising_settings : public test_kit::fake_settings {
 public:
  HRESULT Advise(ISettingEvents* sink) override {
    sinks.emplace_back(sink);
    return S_OK;
  }
  HRESULT Unadvise(ISettingEvents* sink) override {
    for (auto it = sinks.begin(); it != sinks.end(); ++it) {
      if (it->get() == sink) {
        sinks.erase(it);
        return S_OK;
      }
    }
    return E_UNEXPECTED;
  }
  std::vector<platform::com_ptr<ISettingEvents>> sinks;
};

class DispatcherMainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = platform::make_com_object<fake_host>();
    settings_ = platform::make_com_object<advising_settings>();
    stats_ = platform::make_com_object<fake_stat_store>();
    frame_ = platform::make_com_object<timer_frame>();
    main_ = platform::make_com_object<CDispatcherMain>();
  }
  void TearDown() override {
    if (main_)
      main_->Uninit();
  }
  void provide_all() {
    host_->provide(SID_AsynFrame, static_cast<IAsynFrame*>(frame_.get()));
    host_->provide(SID_Setting, static_cast<ISetting*>(settings_.get()));
    host_->provide(SID_StatDat, static_cast<IStatDat*>(stats_.get()));
  }
  void init() {
    provide_all();
    ASSERT_EQ(main_->Init(host_.get()), S_OK);
  }
  platform::com_ptr<IDownloadDispatcher> service() {
    platform::com_ptr<IDownloadDispatcher> d;
    host_->QueryService(SID_DownloadDispatcher, d.put_void());
    return d;
  }

  platform::com_ptr<fake_host> host_;
  platform::com_ptr<advising_settings> settings_;
  platform::com_ptr<fake_stat_store> stats_;
  platform::com_ptr<timer_frame> frame_;
  platform::com_ptr<CDispatcherMain> main_;
};

TEST_F(DispatcherMainTest, InitPublishesTheServiceAndUninitTakesItDown) {
  ASSERT_NO_FATAL_FAILURE(init());
  EXPECT_TRUE(host_->registered(SID_DownloadDispatcher));
  EXPECT_EQ(host_->advised_count(), 1u);
  EXPECT_EQ(settings_->sinks.size(), 1u);
  // The global dispatcher's timer runs every 2000 ms.
  ASSERT_NE(global_dispatcher::existing(), nullptr);
  EXPECT_EQ(frame_->period_of(global_dispatcher::existing()->timer_sink(), 0),
            2000u);
  platform::com_ptr<IDownloadDispatcher2> second;
  EXPECT_EQ(service().query(&second), S_OK);

  EXPECT_EQ(main_->Uninit(), S_OK);
  EXPECT_FALSE(host_->registered(SID_DownloadDispatcher));
  EXPECT_EQ(host_->advised_count(), 0u);
  EXPECT_EQ(settings_->sinks.size(), 0u);
  EXPECT_EQ(frame_->timer_count(), 0u);
  EXPECT_EQ(global_dispatcher::existing(), nullptr);
  // The bandwidth history was stored on the way.
  EXPECT_EQ(stats_->get("bandwidth_detector", "local_history_bandwidth"),
            51200);
}

// Without one of the three services the dispatcher cannot work: Init fails
// and leaves nothing registered, advised or made.
TEST_F(DispatcherMainTest, InitFailsCleanlyWithoutARequiredService) {
  const GUID kRequired[] = {SID_AsynFrame, SID_Setting, SID_StatDat};
  for (const GUID& missing : kRequired) {
    SCOPED_TRACE(platform::guid_to_string(missing));
    auto host = platform::make_com_object<fake_host>();
    if (!(missing == SID_AsynFrame))
      host->provide(SID_AsynFrame, static_cast<IAsynFrame*>(frame_.get()));
    if (!(missing == SID_Setting))
      host->provide(SID_Setting, static_cast<ISetting*>(settings_.get()));
    if (!(missing == SID_StatDat))
      host->provide(SID_StatDat, static_cast<IStatDat*>(stats_.get()));
    auto main = platform::make_com_object<CDispatcherMain>();
    EXPECT_EQ(main->Init(host.get()), E_FAIL);
    EXPECT_FALSE(host->registered(SID_DownloadDispatcher));
    EXPECT_EQ(host->advised_count(), 0u);
    EXPECT_TRUE(settings_->sinks.empty());
    EXPECT_EQ(frame_->timer_count(), 0u);
    EXPECT_EQ(global_dispatcher::existing(), nullptr);
    EXPECT_EQ(main->Uninit(), S_OK);
  }
}

TEST_F(DispatcherMainTest, LimitSettersStoreTheirValues) {
  ASSERT_NO_FATAL_FAILURE(init());
  auto d = service();
  struct row {
    HRESULT (IDownloadDispatcher::*set)(uint32_t);
    uint32_t (*get)();
    uint32_t value;
    uint32_t stored;
  } rows[] = {
      {&IDownloadDispatcher::SetGlobalConnectionLimit,
       &global_dispatcher::get_global_connection_limit, 0, 1},
      {&IDownloadDispatcher::SetGlobalConnectionLimit,
       &global_dispatcher::get_global_connection_limit, 1, 1},
      {&IDownloadDispatcher::SetGlobalConnectionLimit,
       &global_dispatcher::get_global_connection_limit, 2, 2},
      {&IDownloadDispatcher::SetTcpConnectionLimit,
       &global_dispatcher::get_tcp_connection_limit, 0, 1},
      {&IDownloadDispatcher::SetTcpConnectionLimit,
       &global_dispatcher::get_tcp_connection_limit, 10, 10},
      {&IDownloadDispatcher::SetUdtConnectionLimit,
       &global_dispatcher::get_udt_connection_limit, 1, 1},
      {&IDownloadDispatcher::SetUdtConnectionLimit,
       &global_dispatcher::get_udt_connection_limit, 0xFFFFFFFF, 0xFFFFFFFF},
      // "syn_num_for_others" is 2: 0..3 store 1, 10 stores 8.
      {&IDownloadDispatcher::SetSynConnectionLimit,
       &global_dispatcher::get_syn_connection_limit, 0, 1},
      {&IDownloadDispatcher::SetSynConnectionLimit,
       &global_dispatcher::get_syn_connection_limit, 3, 1},
      {&IDownloadDispatcher::SetSynConnectionLimit,
       &global_dispatcher::get_syn_connection_limit, 4, 2},
      {&IDownloadDispatcher::SetSynConnectionLimit,
       &global_dispatcher::get_syn_connection_limit, 10, 8},
      {&IDownloadDispatcher::SetSynConnectionLimit,
       &global_dispatcher::get_syn_connection_limit, 0xFFFFFFFF, 0xFFFFFFFD},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.value);
    EXPECT_EQ(((*d).*r.set)(r.value), S_OK);
    EXPECT_EQ(r.get(), r.stored);
  }
}

TEST_F(DispatcherMainTest, FollowsOnlyExactEnvKeys) {
  ASSERT_NO_FATAL_FAILURE(init());
  ASSERT_EQ(settings_->sinks.size(), 1u);
  ISettingEvents* sink = settings_->sinks[0].get();
  auto change = [&](const std::string& section, const std::string& key,
                    int64_t value) {
    sink->OnInt64Changed(static_cast<uint32_t>(section.size()), section.data(),
                         static_cast<uint32_t>(key.size()), key.data(), 0,
                         value);
  };
  change("env", "user_global_udt_connection_limit", 7);
  EXPECT_EQ(global_dispatcher::get_udt_connection_limit(), 7u);
  change("ENV", "user_global_udt_connection_limit", 9);
  change("env", "user_global_udt_connection_limit ", 9);
  change("other", "user_global_udt_connection_limit", 9);
  EXPECT_EQ(global_dispatcher::get_udt_connection_limit(), 7u);
  change("env", "user_syn_connection_limit", 10);
  EXPECT_EQ(global_dispatcher::get_syn_connection_limit(), 8u);
  change("env", "user_download_speed_limit", 0);
  EXPECT_EQ(global_dispatcher::existing()->download_speed_limit(), 1u);
  change("env", "user_download_speed_limit", int64_t{1} << 40);
  // Only the low 32 bits count: 0 is stored as 1.
  EXPECT_EQ(global_dispatcher::existing()->download_speed_limit(), 1u);
  change("env", "user_download_speed_limit", 0x50000000);
  EXPECT_EQ(global_dispatcher::existing()->download_speed_limit(), 1u << 30);
}

TEST_F(DispatcherMainTest, InUseFollowsLiveBridges) {
  ASSERT_NO_FATAL_FAILURE(init());
  auto d = service();
  auto task = platform::make_com_object<fake_task>();
  EXPECT_EQ(main_->CanUnload(), S_OK);
  platform::com_ptr<IDispatcherBridge> first, second;
  ASSERT_EQ(d->CreateBridge(nullptr, nullptr, nullptr, task.get(), first.put()),
            S_OK);
  ASSERT_EQ(d->CreateBridge(task.get(), task.get(), task.get(), task.get(),
                            second.put()),
            S_OK);
  EXPECT_EQ(main_->CanUnload(), S_FALSE);
  first.reset();
  EXPECT_EQ(main_->CanUnload(), S_FALSE);
  second.reset();
  EXPECT_EQ(main_->CanUnload(), S_OK);
}

TEST_F(DispatcherMainTest, StatisticsReportTheByteTotal) {
  ASSERT_NO_FATAL_FAILURE(init());
  std::string name;
  {
    CStringSetter setter(name);
    EXPECT_EQ(main_->GetStatName(&setter), S_OK);
  }
  EXPECT_EQ(name, "dispatch_stat");
  platform::com_ptr<ICtData> data;
  ASSERT_EQ(main_->GetStatData(data.put()), S_OK);
  EXPECT_EQ(
      static_cast<fake_record*>(data.get())->integer("total_download_bytes"),
      0);
  add_total_download_bytes(5000);
  ASSERT_EQ(main_->GetStatData(data.put()), S_OK);
  EXPECT_EQ(
      static_cast<fake_record*>(data.get())->integer("total_download_bytes"),
      5000);
}

}  // namespace

}  // namespace dispatcher
