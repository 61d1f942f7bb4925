// The update service end to end: zembra_update.so loaded by the real host
// (surfload.so) from a host folder in the install layout, against the test
// cloud: with the recording download service in peerfetch.so's place (what
// the update service asks of it is checked), and with the real download
// manager. The version list comes from the cloud over verified TLS (or plain
// HTTP where the setting allows it), the package through the download
// service, and what is unpacked is checked on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "common/com_utility/setter.h"
#include "common/com_utility/setting_view.h"
#include "common/dll_factory/host_test_util.h"
#include "interfaces/peerfetch.h"
#include "interfaces/zembra_update.h"
#include "platform/fs/test_folder_test_util.h"
#include "platform/fs/whole_file.h"
#include "platform/module/module.h"
#include "platform/text/utf.h"
#include "tests/cloud_server/testing/test_cloud.h"
#include "tests/e2e/host_folder.h"
#include "tests/kit/eventually.h"
#include "update/test/fake_p2sp.h"
#include "update/test/zip_fixture.h"

namespace {

namespace fs = std::filesystem;
using platform::com_ptr;

// The events as lines, waited for from the test's thread.
class event_lines : public platform::com_object_root<IZembraUpdateEvents> {
 public:
  HRESULT OnCheckingForUpdate() override { return add("checking"); }
  HRESULT OnUpdateAvailable(const char16_t* v, int32_t force) override {
    return add("available " + platform::utf16_to_utf8(v) + " " +
               std::to_string(force));
  }
  HRESULT OnWaitingToDownload() override { return add("waiting"); }
  HRESULT OnDownloading(const char16_t* text) override {
    // Progress texts depend on timing: only the first ("...") is kept.
    const std::string t = platform::utf16_to_utf8(text);
    return t == "..." ? add("downloading ...") : S_OK;
  }
  HRESULT OnComplete(int32_t stage, int32_t code) override {
    return add("complete " + std::to_string(stage) + " " +
               std::to_string(code));
  }
  HRESULT OnPackageInfo(const char* version,
                        const char16_t* path,
                        int32_t force,
                        const char* url) override {
    package_path = platform::utf16_to_utf8(path);
    return add(std::string("package ") + version + " " + std::to_string(force) +
               " " + url);
  }

  // Waits (bounded) until a line starting with "package" or "complete"
  // arrived; the lines so far.
  std::vector<std::string> wait_for_end() {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait_for(hold, std::chrono::milliseconds(test_kit::kWaitMs * 6),
                      [&] { return ended_; });
    return lines_;
  }
  std::string package_path;

 private:
  HRESULT add(const std::string& line) {
    std::lock_guard<std::mutex> hold(lock_);
    lines_.push_back(line);
    if (line.rfind("package", 0) == 0 || line.rfind("complete", 0) == 0)
      ended_ = true;
    changed_.notify_all();
    return S_OK;
  }
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool ended_ = false;
};

typedef std::vector<std::string> lines;

class UpdateService : public ::testing::Test {
 protected:
  // The recording download service in peerfetch.so's place, or the real
  // download manager.
  virtual bool recording() const { return true; }
  void SetUp() override {
    ASSERT_TRUE(cloud_.start()) << cloud_.last_error();
    dir_ = fresh_test_folder();
    base_ = dir_ / "updates";
    std::vector<std::pair<std::string, fs::path>> stand_ins;
    if (recording())
      stand_ins.emplace_back(
          "peerfetch.so",
          fs::path(std::getenv("ZEMBRA_TEST_MODULES")) / "fake_peerfetch.so");
    // The layout's settings name the cloud's version list and its CA.
    ASSERT_NO_FATAL_FAILURE(
        e2e::lay_out_host_folder(dir_, &cloud_, {}, stand_ins));
    ASSERT_NO_FATAL_FAILURE(dll_factory::start_host(dir_, &module_, &host_));
    ASSERT_EQ(host_->QueryService(SID_Setting, settings_.put_void()), S_OK);
  }
  void TearDown() override {
    if (service_) {
      service_->Stop();
      service_->ClearEvents(nullptr);
      service_.reset();
    }
    settings_.reset();
    if (host_) {
      host_->Uninit();
      host_.reset();
    }
    if (module_)
      platform::free_module(module_);
  }
  void set_text(const char* section, const char* key, const std::string& v) {
    ASSERT_EQ(setting_view::set_string(settings_.get(), section, key, v), S_OK);
  }
  void set_number(const char* section, const char* key, int64_t v) {
    ASSERT_EQ(setting_view::set_int64(settings_.get(), section, key, v), S_OK);
  }
  // Serves the package and a list offering it as build 9 of "2.1", its
  // address https (or plain http).
  std::string offer(const std::string& package,
                    const std::string& md5,
                    bool tls = true) {
    EXPECT_TRUE(cloud_.put_content("dl/pkg/zembra_upgrade.zip", package));
    const std::string url =
        (tls ? "https://127.0.0.1:" + std::to_string(cloud_.https_port())
             : "http://127.0.0.1:" + std::to_string(cloud_.http_port())) +
        "/dl/pkg/zembra_upgrade.zip";
    const std::string list =
        R"({"versions":[{"build":"9","name":"2.1","file_length":)" +
        std::to_string(package.size()) +
        R"(,"force_update":true,"auto_update":false,"addition_file_url":")" +
        url + R"(","addition_file_md5":")" + md5 + R"("}]})";
    EXPECT_EQ(cloud_.control("POST", "/ctl/updates", list).status, 200);
    return url;
  }
  // Loads the service (and with it the download service) and starts a run.
  std::vector<std::string> run() {
    EXPECT_EQ(host_->QueryService(SID_ZembraUpdate, service_.put_void()), S_OK);
    if (!service_)
      return {};
    service_->SetEvents(events_.get());
    const std::u16string base = platform::utf8_to_utf16(base_.string());
    service_->StartUpdate(u"zembra", u"1.0.0.5", 0, u"10001", base.c_str());
    return events_->wait_for_end();
  }
  std::string download_log() {
    com_ptr<IP2sp> p2sp;
    com_ptr<update_test::IFakeP2spRecorder> recorder;
    std::string log;
    if (SUCCEEDED(host_->FindService(SID_P2sp, p2sp.put_void())) &&
        SUCCEEDED(p2sp->QueryInterface(update_test::IFakeP2spRecorder::iid,
                                       recorder.put_void()))) {
      CStringSetter setter(log);
      recorder->GetLog(&setter);
    }
    return log;
  }

  cloud_testing::test_cloud cloud_;
  fs::path dir_, base_;
  platform::module_handle module_ = nullptr;
  com_ptr<IDownloadLib> host_;
  com_ptr<ISetting> settings_;
  com_ptr<IZembraUpdate> service_;
  com_ptr<event_lines> events_ = platform::make_com_object<event_lines>();
};

TEST_F(UpdateService, NewerVersionIsFetchedVerifiedAndUnpacked) {
  // An installer packs to about its own size (a package that inflates far
  // beyond its listed size is refused).
  std::string installer(300000, 'i');
  std::mt19937 random(7);
  for (char& c : installer)
    c = static_cast<char>(random());
  const std::string zip = update_test::make_zip(
      {{"app/", ""}, {"app/setup.exe", installer}, {"app/readme.txt", "hi"}});
  const std::string url = offer(zip, update_test::md5_hex(zip));
  EXPECT_EQ(run(), (lines{"checking", "available 2.1.9 1", "waiting",
                          "downloading ...", "package 2.1.9 1 " + url}));
  const fs::path folder = base_ / "2.1.9";
  EXPECT_EQ(events_->package_path, (folder / "app").string());
  std::string bytes;
  ASSERT_TRUE(platform::read_whole_file((folder / "app" / "setup.exe").string(),
                                        &bytes));
  EXPECT_EQ(bytes, installer);
  ASSERT_TRUE(platform::read_whole_file(
      (folder / "zembra_upgrade.zip").string(), &bytes));
  EXPECT_EQ(bytes, zip);
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all,
            fs::perms::owner_all);

  // The download service was asked as the update service asks it.
  const std::string log = download_log();
  EXPECT_NE(log.find("create " + url + " " + folder.string() +
                     "/ zembra_upgrade.zip " + std::to_string(zip.size())),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("mode 2\nstart\nend 11\n"), std::string::npos) << log;
  // The list came over TLS.
  EXPECT_EQ(cloud_.logged_count("GET", "/zembra-windows/updates.json"), 1u);
  const std::string entries = cloud_.control("GET", "/ctl/log").body;
  EXPECT_NE(entries.find(R"("listener":"https")"), std::string::npos)
      << entries;
}

TEST_F(UpdateService, WrongDigestUnpacksNothing) {
  const std::string zip = update_test::make_zip({{"setup.exe", "x"}});
  offer(zip, update_test::md5_hex("another package"));
  EXPECT_EQ(run(), (lines{"checking", "available 2.1.9 1", "waiting",
                          "downloading ...", "complete 2 8"}));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(base_ / "2.1.9"))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, lines{"zembra_upgrade.zip"});
}

TEST_F(UpdateService, VersionListTransport) {
  const std::string zip = update_test::make_zip({{"setup.exe", "x"}});
  offer(zip, update_test::md5_hex(zip));
  // Without the cloud's CA its certificate is refused: the check fails
  // and nothing is asked of the server.
  set_text("ssl", "ca_file", "");
  EXPECT_EQ(run(), (lines{"checking", "complete 2 4"}));
  EXPECT_EQ(cloud_.logged_count("GET", "/zembra-windows/updates.json"), 0u);
}

// A package address in clear is not fetched while the list comes over TLS.
TEST_F(UpdateService, APlainHttpPackageIsNotFetched) {
  const std::string zip = update_test::make_zip({{"setup.exe", "x"}});
  offer(zip, update_test::md5_hex(zip), false);
  EXPECT_EQ(run(), (lines{"checking", "complete 2 4"}));
  EXPECT_EQ(cloud_.logged_count("GET", "/dl/pkg/zembra_upgrade.zip"), 0u);
  EXPECT_EQ(download_log().find("create"), std::string::npos);
}

TEST_F(UpdateService, PlainHttpOnlyWhenAllowed) {
  offer(update_test::make_zip({{"setup.exe", "x"}}), "0", false);
  set_number("plexa_update", "allow_plain_http", 1);
  set_number("plexa_update", "port", cloud_.http_port());
  const std::vector<std::string> got = run();
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[1], "available 2.1.9 1");
  const std::string entries = cloud_.control("GET", "/ctl/log").body;
  EXPECT_NE(entries.find(R"("listener":"http")"), std::string::npos) << entries;
}

// The same runs through the real download manager (peerfetch.so with the
// block dispatcher), as the client's update check makes them.
class UpdateThroughTheDownloadManager : public UpdateService {
 protected:
  bool recording() const override { return false; }
};

TEST_F(UpdateThroughTheDownloadManager, NoNewerVersionEndsTheRunAtTheCheck) {
  EXPECT_EQ(run(), (lines{"checking", "complete 1 5"}));
  EXPECT_EQ(cloud_.logged_count("GET", "/zembra-windows/updates.json"), 1u);
  EXPECT_FALSE(fs::exists(base_ / "2.1.9"));
}

TEST_F(UpdateThroughTheDownloadManager, ANewerPackageIsDownloadedCheckedAndUnpacked) {
  // Large enough to come in ranges over more than one connection.
  std::string installer(3 * 1024 * 1024, '\0');
  for (size_t i = 0; i < installer.size(); ++i)
    installer[i] = static_cast<char>((i * 2654435761u) >> 13);
  const std::string zip = update_test::make_zip(
      {{"app/", ""}, {"app/setup.exe", installer, true}, {"app/readme.txt", "hi"}});
  const std::string url = offer(zip, update_test::md5_hex(zip));
  EXPECT_EQ(run(), (lines{"checking", "available 2.1.9 1", "waiting",
                          "downloading ...", "package 2.1.9 1 " + url}));
  const fs::path folder = base_ / "2.1.9";
  EXPECT_EQ(events_->package_path, (folder / "app").string());
  std::string bytes;
  ASSERT_TRUE(platform::read_whole_file((folder / "app" / "setup.exe").string(),
                                        &bytes));
  EXPECT_TRUE(bytes == installer);
  ASSERT_TRUE(platform::read_whole_file(
      (folder / "zembra_upgrade.zip").string(), &bytes));
  EXPECT_TRUE(bytes == zip);
  // The package came from the cloud's static files, through the download
  // manager: no side file of the download is left beside it.
  EXPECT_GE(cloud_.logged_count("GET", "/dl/pkg/zembra_upgrade.zip"), 1u);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (lines{"app", "zembra_upgrade.zip"}));
}

}  // namespace
