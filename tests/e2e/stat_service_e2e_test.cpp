// The statistics service as the system runs it: stat.so loaded by the real
// host (surfload.so with framework.so and the stand-in plugins) when its
// service is asked for, records handed in through ICtStatistics from the
// test's thread, and the test cloud verifying and keeping the signed track
// posts. Then the engine: plexa.so signs in, uploads a file, and its named
// records reach the cloud with their members.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "common/com_utility/setter.h"
#include "common/com_utility/setting_view.h"
#include "common/dll_factory/host_test_util.h"
#include "interfaces/plexa.h"
#include "interfaces/stat.h"
#include "platform/fs/folders.h"
#include "platform/fs/test_folder_test_util.h"
#include "platform/com/object.h"
#include "platform/fs/whole_file.h"
#include "platform/sync/event.h"
#include "tests/cloud_server/testing/test_cloud.h"
#include "tests/e2e/cloud_control.h"
#include "tests/e2e/host_folder.h"
#include "tests/kit/eventually.h"
#include "tools/plexa_host/plexa_host.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

class StatServiceCloud : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cloud_.start()) << cloud_.last_error();
    dir_ = fresh_test_folder();
    ASSERT_NO_FATAL_FAILURE(e2e::lay_out_host_folder(dir_, &cloud_));
  }
  void TearDown() override { stop_host(); }

  void start_host() {
    ASSERT_NO_FATAL_FAILURE(dll_factory::start_host(dir_, &module_, &host_));
    platform::com_ptr<ISetting> s;
    ASSERT_EQ(host_->QueryService(SID_Setting, s.put_void()), S_OK);
    std::string folder;
    CStringSetter setter(folder);
    setting_view::get_string(s.get(), setting_name::kProfiles,
                             setting_name::kUserDataDir, &setter);
    if (!folder.empty() && folder.back() != '/')
      folder += '/';
    const std::string program = platform::executable_path();
    store_ = fs::path(folder) /
             (fs::path(program).stem().string() + ".st.dat");
    // Asking for the service loads stat.so.
    ASSERT_EQ(host_->QueryService(ICtStatistics::iid, statistics_.put_void()),
              S_OK);
  }
  void stop_host() {
    statistics_.reset();
    if (host_) {
      EXPECT_EQ(host_->Uninit(), S_OK);
      host_.reset();
    }
    if (module_) {
      platform::free_module(module_);
      module_ = nullptr;
    }
  }
  void add(const std::string& event, const std::string& n) {
    platform::com_ptr<ICtData> r;
    ASSERT_EQ(host_->CreateObject(CLSID_CtData, ICtData::iid, r.put_void()),
              S_OK);
    r->SetEvent(static_cast<uint32_t>(event.size()), event.data());
    r->SetProperty(1, "n", static_cast<uint32_t>(n.size()), n.data());
    r->SetString(6, "userid", 6, "100001");
    EXPECT_EQ(statistics_->AddCtData(4, "test", r.get()), S_OK);
  }
  json posts() {
    const auto reply = cloud_.control("GET", "/ctl/track");
    EXPECT_EQ(reply.status, 200) << reply.body;
    return json::parse(reply.body)["posts"];
  }
  // The "n" property of each event of a post.
  static std::vector<std::string> ns_of(const json& post) {
    std::vector<std::string> out;
    for (const json& e : post["document"][0]["events"])
      out.push_back(e["properties"].value("n", std::string("?")));
    return out;
  }

  cloud_testing::test_cloud cloud_;
  fs::path dir_;
  fs::path store_;
  platform::module_handle module_ = nullptr;
  platform::com_ptr<IDownloadLib> host_;
  platform::com_ptr<ICtStatistics> statistics_;
};

TEST_F(StatServiceCloud, TwentyRecordsLeaveAsOneSignedPostAndARefusedOneIsSentAgain) {
  ASSERT_NO_FATAL_FAILURE(start_host());
  std::vector<std::string> first;
  for (int i = 0; i < 20; ++i) {
    first.push_back("a" + std::to_string(i));
    add("E1001", first.back());
  }
  ASSERT_TRUE(test_kit::eventually([&] { return posts().size() == 1; }))
      << posts().dump();
  json p = posts();
  EXPECT_EQ(ns_of(p[0]), first);
  EXPECT_EQ(p[0]["document"][0]["user_id"], "100001");
  EXPECT_EQ(p[0]["document"][0]["events"][0]["event"], "E1001");

  // The cloud asks for the next batch again: it is posted a second time
  // once ten seconds have passed.
  ASSERT_EQ(cloud_.control("POST", "/ctl/track", R"({"code":"101"})").status,
            200);
  std::vector<std::string> second;
  for (int i = 0; i < 19; ++i) {
    second.push_back("b" + std::to_string(i));
    add("E1002", second.back());
  }
  second.push_back("b19");
  add("E1122", "b19");
  ASSERT_TRUE(test_kit::eventually([&] { return posts().size() == 2; }));
  ASSERT_EQ(cloud_.control("POST", "/ctl/track", R"({"code":"0"})").status,
            200);
  ASSERT_TRUE(test_kit::eventually([&] { return posts().size() >= 3; }));
  p = posts();
  EXPECT_EQ(ns_of(p[1]), second);
  EXPECT_EQ(ns_of(p[2]), second);
  EXPECT_GE(p[2]["t"].get<int64_t>() - p[1]["t"].get<int64_t>(), 10);
  stop_host();
  EXPECT_EQ(posts().size(), 3u) << "nothing left to post at the unload";
  // The cloud has the third post, but its answer may reach the service only
  // after the stop began: that batch is then unconfirmed and goes to the
  // store file, as every unconfirmed batch does. Nothing else may be there.
  if (fs::exists(store_)) {
    std::string text;
    ASSERT_TRUE(platform::read_whole_file(store_.string(), &text));
    std::vector<std::string> stored;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (line.empty())
        continue;
      const json properties =
          json::parse(json::parse(line)["properties"].get<std::string>());
      stored.push_back(properties.value("n", std::string("?")));
    }
    EXPECT_EQ(stored, second);
  }
}

TEST_F(StatServiceCloud, WhatTheCloudRefusesAtUnloadIsKeptAndSentAtTheNextStart) {
  ASSERT_NO_FATAL_FAILURE(start_host());
  add("E1001", "k1");
  add("E1002", "k2");
  cloud_.add_rule(
      R"({"match":{"path":"/track"},"action":"status","http":503,"times":0})");
  stop_host();
  ASSERT_TRUE(fs::exists(store_));
  std::string text;
  ASSERT_TRUE(platform::read_whole_file(store_.string(), &text));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  EXPECT_EQ(fs::status(store_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(posts().empty());

  cloud_.clear_rules();
  ASSERT_NO_FATAL_FAILURE(start_host());
  ASSERT_TRUE(test_kit::eventually([&] { return posts().size() == 1; }));
  EXPECT_EQ(ns_of(posts()[0]), (std::vector<std::string>{"k1", "k2"}));
  EXPECT_FALSE(fs::exists(store_));
}

// A statistics source reported over the binary protocol: its name and
// record, and the answer the statistics server gives it.
class report_source : public platform::com_object_root<IStatObject> {
 public:
  explicit report_source(platform::com_ptr<ICtData> record)
      : record_(std::move(record)) {}
  HRESULT GetStatName(IStringSetter* setter) override {
    return setter->Set(11, "test_source");
  }
  HRESULT GetStatData(ICtData** record) override {
    *record = record_.get();
    record_->AddRef();
    return S_OK;
  }
  HRESULT OnStatResult(GUID, int32_t result, ICtData*) override {
    results_.push_back(result);
    answered_.set();
    return S_OK;
  }
  platform::event answered_{platform::event::manual_reset};
  std::vector<int32_t> results_;  // written on the frame thread, read after

 private:
  platform::com_ptr<ICtData> record_;
};

// The engine's named records, through the engine's join, the host and
// stat.so, reach the cloud's track posts with their members; a source
// reported over the binary protocol reaches the cloud's report listener
// through hopwire.so's channel. The host folder is the install layout, whose
// settings name both.
TEST(StatServiceEngine, SignInAndUploadRecordsReachTheCloudWithTheirMembers) {
  cloud_testing::test_cloud cloud;
  ASSERT_TRUE(cloud.start()) << cloud.last_error();
  e2e::cloud_control ctl(&cloud);
  ASSERT_NE(ctl.seed_account("ann", "pw-1"), 0);
  const fs::path dir = fresh_test_folder();
  const fs::path root = dir / "root";
  fs::create_directories(root);
  std::ofstream(root / "notes.txt", std::ios::binary) << "statistics";

  tools::plexa_host::options o = e2e::host_options(dir / "host", &cloud);
  o.stat_period_ms = 1000;
  tools::plexa_host host(o);
  std::string error;
  ASSERT_TRUE(host.start(&error)) << error;
  ASSERT_TRUE(host.sign_in("ann", "pw-1", &error)) << error;
  ASSERT_TRUE(host.start_sync(root, &error)) << error;
  ASSERT_TRUE(test_kit::eventually(
      [&] { return ctl.tree().count("/notes.txt") == 1; }, 180000));

  // A client record with the sweep, then an "E1122" behind it on the same
  // road: the service posts everything before it at once.
  auto client_record = [&](const char* event, int32_t flag) {
    platform::com_ptr<ICtData> r;
    ASSERT_EQ(host.host()->CreateObject(CLSID_CtData, ICtData::iid,
                                        r.put_void()),
              S_OK);
    r->SetEvent(5, event);
    EXPECT_EQ(host.engine()->ReportGlintSyncStatData(r.get(), flag), S_OK);
  };
  client_record("E1001", 1);
  client_record("E1122", 0);
  auto events = [&] {
    std::map<std::string, json> seen;
    const auto reply = cloud.control("GET", "/ctl/track");
    const json track = json::parse(reply.body);
    for (const json& post : track["posts"])
      for (const json& e : post["document"][0]["events"])
        seen[e["event"].get<std::string>()] = e["properties"];
    return seen;
  };
  ASSERT_TRUE(test_kit::eventually([&] { return events().count("E1122"); }));

  // The binary report of a source, as a module reports one (the host's
  // objects go before the host does).
  {
    platform::com_ptr<ICtStatistics> statistics;
    ASSERT_EQ(host.host()->QueryService(ICtStatistics::iid,
                                        statistics.put_void()),
              S_OK);
    platform::com_ptr<ICtData> data;
    ASSERT_EQ(host.host()->CreateObject(CLSID_CtData, ICtData::iid,
                                        data.put_void()),
              S_OK);
    data->SetName(9, "dl_totals");
    data->SetString(5, "bytes", 4, "4096");
    auto source = platform::make_com_object<report_source>(data);
    ASSERT_EQ(statistics->AddActiveSource(source.get()), S_OK);
    ASSERT_EQ(statistics->ReportSource(
                  platform::guid("{6A0C2F4E-93B1-4D2A-8C55-0B1E7A3D9F01}"),
                  source.get()),
              S_OK);
    ASSERT_TRUE(source->answered_.wait(test_kit::kWaitMs));
    EXPECT_EQ(source->results_, std::vector<int32_t>{0});
    const json reports =
        json::parse(cloud.control("GET", "/ctl/stat_reports").body)["reports"];
    ASSERT_EQ(reports.size(), 1u) << reports.dump();
    EXPECT_EQ(reports[0]["module_name"], "test_source") << reports.dump();
    EXPECT_EQ(reports[0]["stat_data_name"], "dl_totals") << reports.dump();
    EXPECT_EQ(statistics->RemoveActiveSource(source.get()), S_OK);
  }
  EXPECT_TRUE(host.stop());

  const std::map<std::string, json> seen = events();
  for (const char* name : {"login_st", "login01", "commit01", "E1001"})
    EXPECT_EQ(seen.count(name), 1u) << name << " in " << json(seen).dump();
  ASSERT_EQ(seen.count("commit01"), 1u);
  // The commit counter's members, as its records hold them. Each sweep
  // reports and resets the counters, so the commit's request and its answer
  // may fall into two sweeps: the sends are added up over every record.
  int sends = 0;
  const json track = json::parse(cloud.control("GET", "/ctl/track").body);
  for (const json& post : track["posts"])
    for (const json& e : post["document"][0]["events"]) {
      if (e["event"] != "commit01")
        continue;
      const json& commit = e["properties"];
      ASSERT_TRUE(commit.is_object()) << commit.dump();
      EXPECT_TRUE(commit.contains("send")) << commit.dump();
      EXPECT_TRUE(commit.contains("recv")) << commit.dump();
      EXPECT_TRUE(commit.contains("userid")) << commit.dump();
      if (commit.contains("send"))
        sends += std::stoi(commit["send"].get<std::string>());
    }
  EXPECT_GE(sends, 1) << track.dump();
  EXPECT_TRUE(seen.at("login_st").contains("Channel"))
      << seen.at("login_st").dump();
  // The engine's start gave this run its login id, which its records carry.
  ASSERT_EQ(seen.count("login01"), 1u);
  const json& login = seen.at("login01");
  ASSERT_TRUE(login.contains("LoginID")) << login.dump();
  EXPECT_TRUE(std::regex_match(login["LoginID"].get<std::string>(),
                               std::regex("[0-9a-f]{32}")))
      << login.dump();
}

}  // namespace
