// The cloud statistics service as the system runs it: cloudtally.so loaded
// by the real host (surfload.so with framework.so, tallomark.so and stat.so)
// against the test cloud, which serves the ping task list and the upload
// server list and keeps what the statistics service posts. The probes are
// real echoes of loopback addresses; where the machine allows no ICMP
// socket the tests are skipped.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/com_utility/setter.h"
#include "common/com_utility/setting_view.h"
#include "common/dll_factory/host_test_util.h"
#include "interfaces/cloudtally.h"
#include "interfaces/stat.h"
#include "platform/fs/test_folder_test_util.h"
#include "platform/net/icmp_socket.h"
#include "tests/cloud_server/testing/test_cloud.h"
#include "tests/e2e/host_folder.h"
#include "tests/kit/eventually.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Why no echo can be sent here; empty when one can.
std::string no_icmp_reason() {
  if (platform::net::icmp_socket::datagram_allowed())
    return std::string();
  platform::net::icmp_socket raw;
  int32_t error = 0;
  if (raw.open(platform::net::icmp_socket::raw, &error))
    return std::string();
  return "neither an ICMP datagram socket (net.ipv4.ping_group_range) nor a "
         "raw one (not root) can be opened";
}

class CloudtallyCloud : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = no_icmp_reason();
    if (!why.empty())
      GTEST_SKIP() << why;
    ASSERT_TRUE(cloud_.start()) << cloud_.last_error();
    dir_ = fresh_test_folder();
    ASSERT_NO_FATAL_FAILURE(e2e::lay_out_host_folder(dir_, &cloud_));
  }
  void TearDown() override { stop_host(); }

  void start_host() {
    ASSERT_NO_FATAL_FAILURE(dll_factory::start_host(dir_, &module_, &host_));
    ASSERT_EQ(host_->QueryService(SID_Setting, settings_.put_void()), S_OK);
    ISetting* s = settings_.get();
    // Both lists come from the test cloud and loopback addresses may be
    // probed, as the layout's settings say; here the first fetch comes at
    // once, with one group per ping job and short passes.
    setting_view::set_int64(s, "cloudtally", "deploy_stat_first", 1);
    setting_view::set_int64(s, "cloudtally", "ping_group_count", 0);
    setting_view::set_int64(s, "cloudtally", "ping_group_interval", 100);
    // One echo per address: a loaded machine must not turn it into a
    // silent one.
    setting_view::set_int64(s, "cloudtally", "ping_timeout", 10000);
  }
  void stop_host() {
    cloud_stat_.reset();
    statistics_.reset();
    settings_.reset();
    if (host_) {
      EXPECT_EQ(host_->Uninit(), S_OK);
      host_.reset();
    }
    if (module_) {
      platform::free_module(module_);
      module_ = nullptr;
    }
  }
  std::vector<std::string> plugins() {
    std::vector<std::string> names;
    CStringArraySetter setter(names);
    host_->GetPluginNames(&setter);
    return names;
  }
  std::string query_upload(const std::string& key) {
    std::string answer = "stale";
    CStringSetter setter(answer);
    EXPECT_EQ(cloud_stat_->QueryUploadStat(static_cast<int32_t>(key.size()),
                                           key.data(), &setter),
              S_OK);
    return answer;
  }
  // Every event the cloud was posted, in order, with its properties.
  std::vector<std::pair<std::string, json>> events() {
    std::vector<std::pair<std::string, json>> out;
    const auto reply = cloud_.control("GET", "/ctl/track");
    EXPECT_EQ(reply.status, 200) << reply.body;
    const json track = json::parse(reply.body);
    for (const json& post : track["posts"])
      for (const json& e : post["document"][0]["events"])
        out.emplace_back(e["event"].get<std::string>(), e["properties"]);
    return out;
  }
  bool seen(const std::string& event, const std::string& member = "") {
    for (const auto& [name, properties] : events())
      if (name == event && (member.empty() || properties.contains(member)))
        return true;
    return false;
  }
  // Has the statistics service post what it holds (an "E1122" record sends
  // its queue at once) until the cloud has `event` with `member`.
  bool flush_until(const std::string& event, const std::string& member = "") {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < until) {
      const size_t before = events().size();
      platform::com_ptr<ICtData> r;
      if (host_->CreateObject(CLSID_CtData, ICtData::iid, r.put_void()) != S_OK)
        return false;
      r->SetEvent(5, "E1122");
      statistics_->AddCtData(4, "test", r.get());
      if (!test_kit::eventually([&] { return events().size() > before; }))
        return false;
      if (seen(event, member))
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  cloud_testing::test_cloud cloud_;
  fs::path dir_;
  platform::module_handle module_ = nullptr;
  platform::com_ptr<IDownloadLib> host_;
  platform::com_ptr<ISetting> settings_;
  platform::com_ptr<ICloudStat> cloud_stat_;
  platform::com_ptr<ICtStatistics> statistics_;
};

TEST_F(CloudtallyCloud, ProbesTheListedHostsReportsThemAndRecommendsAnUploadServer) {
  const json list = {
      {"lastmodifytime", "20240101000000"},
      {"tasklist",
       {{{"taskid", "1"},
         {"iplist", {"127.0.0.1", "127.0.0.2", "localhost"}}}}}};
  ASSERT_EQ(cloud_.control("POST", "/ctl/ping_list",
                           json({{"document", list}}).dump())
                .status,
            200);
  ASSERT_NO_FATAL_FAILURE(start_host());
  // Asking for the service loads the plugin at once; its Init asks for the
  // statistics service, which loads stat.so (and tallomark.so) first.
  ASSERT_EQ(host_->QueryService(SID_CloudStat, cloud_stat_.put_void()), S_OK);
  ASSERT_EQ(host_->QueryService(ICtStatistics::iid, statistics_.put_void()),
            S_OK);
  const std::vector<std::string> loaded = plugins();
  const auto at = [&](const char* name) {
    return std::find(loaded.begin(), loaded.end(), name) - loaded.begin();
  };
  ASSERT_LT(at("cloudtally.dll"), static_cast<ptrdiff_t>(loaded.size()));
  EXPECT_LT(at("stat.dll"), at("cloudtally.dll"))
      << "the host unloads in reverse: cloudtally before stat";

  // From the test's thread: the first query answers empty and starts the
  // cycle; the up list (127.0.0.1 of kind 0, localhost of kind 1, both one
  // address) then makes 127.0.0.1 the host to use.
  EXPECT_EQ(query_upload(""), "");
  ASSERT_TRUE(test_kit::eventually([&] { return query_upload("") == "127.0.0.1"; }));
  EXPECT_EQ(query_upload("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(query_upload("other.test"), "other.test");

  // The deployment statistics: the list fetched, localhost resolved, both
  // addresses pinged and reported.
  ASSERT_TRUE(flush_until("ping_stat")) << json(events()).dump();
  // Each later ping job (a new login host) is taken by a pass after the
  // trace that the report started; two of them in turn mean that trace has
  // finished (a job queued while a trace waits may share its pass).
  for (const char* login : {"127.0.0.9", "127.0.0.10"}) {
    ASSERT_EQ(cloud_stat_->AddProbeHost(static_cast<int32_t>(strlen(login)),
                                        login),
              S_OK);
    ASSERT_TRUE(flush_until("ping_login_stat", login)) << login;
  }
  // Whatever is still queued goes with the unload.
  stop_host();

  bool ping_stat = false;
  for (const auto& [name, properties] : events()) {
    EXPECT_EQ(name.rfind("tracert", 0), std::string::npos)
        << "a one-hop trace is not usable: " << properties.dump();
    if (name != "ping_stat")
      continue;
    ping_stat = true;
    for (const char* address : {"127.0.0.1", "127.0.0.2"}) {
      ASSERT_TRUE(properties.contains(address)) << properties.dump();
      EXPECT_GE(std::stoi(properties[address].get<std::string>()), 0)
          << properties.dump();
    }
  }
  EXPECT_TRUE(ping_stat);
}

TEST_F(CloudtallyCloud, TheHostsTableLoadsThePluginAfterItsDelay) {
  ASSERT_NO_FATAL_FAILURE(start_host());
  // Kept in the host's statistics file; the next start loads it after 1 ms.
  ASSERT_EQ(host_->SetAutoLoadDelay(14, "cloudtally.dll", 1), S_OK);
  stop_host();
  ASSERT_NO_FATAL_FAILURE(start_host());
  ASSERT_TRUE(test_kit::eventually([&] {
    const std::vector<std::string> names = plugins();
    return std::count(names.begin(), names.end(), "cloudtally.dll") == 1;
  }));
  platform::com_ptr<IUnknown> found;
  EXPECT_EQ(host_->FindService(SID_CloudStat, found.put_void()), S_OK);
}

}  // namespace
