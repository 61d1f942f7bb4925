// The ground of the plugin's component tests: the manual frame and clock of
// dll_factory::frame_env, a host of the test's own that makes the host's
// analytics records, a recording statistics service, and stand-ins for the
// ping manager and the name lookups that the test drives by hand.
//
//   service_env env;                      // factory and readers over it
//   upload_stat u(env.pingers(), env.lookups());
//   ... env.lookup("up.test")->complete({"192.0.2.1"});
//   ... env.pinger()->finish({{"192.0.2.1", 30}});
//
// Thread-safety: the test's thread, which is the frame thread.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cloudtally/asyn_dns_handler.h"
#include "cloudtally/ping_manager.h"
#include "cloudtally/reports.h"
#include "cloudtally/upload_stat.h"
#include "common/asyn_io_frame/asyn_io_frame.h"
#include "common/com_utility/setter.h"
#include "common/dll_factory/BaseComFactory.h"
#include "common/dll_factory/frame_env_test_util.h"
#include "common/dll_factory/setting.h"
#include "host/CCtData.h"
#include "interfaces/stat.h"

namespace cloudtally {

namespace cloudtally_test {

// What the statistics service was handed.
struct report {
  std::string source;
  std::string event;
  std::string properties;  // the record's JSON object text
};

class recording_statistics : public platform::com_object_root<ICtStatistics> {
 public:
  HRESULT AddPassiveSource(IStatObject*) override { return E_NOTIMPL; }
  HRESULT RemovePassiveSource(IStatObject*) override { return E_NOTIMPL; }
  HRESULT AddActiveSource(IStatObject*) override { return E_NOTIMPL; }
  HRESULT RemoveActiveSource(IStatObject*) override { return E_NOTIMPL; }
  HRESULT ReportSource(GUID, IStatObject*) override { return E_NOTIMPL; }
  HRESULT AddCtData(uint32_t length,
                    const char* name,
                    ICtData* record) override {
    report r;
    r.source.assign(name, length);
    if (record) {
      CStringSetter e(r.event), p(r.properties);
      record->GetEvent(&e);
      record->GetProperties(&p);
    }
    reports.push_back(std::move(r));
    return S_OK;
  }
  std::vector<report> reports;
};

// A test host that also makes the host's analytics records.
class record_host : public dll_factory::test_host {
 public:
  HRESULT CreateObject(REFCLSID clsid, REFIID iid, void** object) override {
    if (!(clsid == CLSID_CtData))
      return dll_factory::test_host::CreateObject(clsid, iid, object);
    return host::CCtData::CreateInstance(iid, object);
  }
};

class fake_pinger : public ping_jobs {
 public:
  struct job {
    std::set<std::string> addresses;
    int timeout_ms;
    bool trace;
  };
  explicit fake_pinger(plugin_client::asyn_message_sender* owner)
      : owner_(owner) {}
  void RequestPing(const std::set<std::string>& a, int timeout) override {
    jobs.push_back({a, timeout, false});
  }
  void RequestTrace(const std::set<std::string>& a, int timeout) override {
    jobs.push_back({a, timeout, true});
  }
  ping_summary GetPingSummary() override { return summary; }
  trace_results GetTraceResults() override { return traces; }
  void StartWorker() override { ++starts; }

  // A ping job ends with `s`: the owner hears 521512 (delivered by the
  // frame when the test runs it).
  void finish(ping_summary s) {
    summary = std::move(s);
    owner_->PostMessage(kPingFinishedMessage, 0, 0);
  }
  void finish_trace(trace_results t) {
    traces = std::move(t);
    owner_->PostMessage(kTraceFinishedMessage, 0, 0);
  }

  std::vector<job> jobs;
  int starts = 0;
  ping_summary summary;
  trace_results traces;

 private:
  plugin_client::asyn_message_sender* const owner_;
};

class fake_lookup : public asyn_dns_handler {
 public:
  fake_lookup(std::string host,
              plugin_client::asyn_message_sender* sender,
              std::vector<std::string>* log)
      : asyn_dns_handler(host, sender), sender_(sender) {
    log->push_back(host);
  }
  void start() override { started = true; }
  void get_addresses(std::vector<std::string>* out) const override {
    *out = found;
  }
  // The lookup's outcome: the addresses (none: error 1).
  void complete(std::vector<std::string> addresses) {
    found = std::move(addresses);
    sender_->SendMessage(kDnsResultMessage, 0, found.empty() ? 1 : 0);
  }
  bool started = false;
  std::vector<std::string> found;

 private:
  plugin_client::asyn_message_sender* const sender_;
};

class service_env {
 public:
  service_env()
      : host_(platform::make_com_object<record_host>()),
        statistics_(platform::make_com_object<recording_statistics>()) {
    platform::com_ptr<IUnknown> frame, settings;
    env_.frame().QueryInterface(IUnknown::iid, frame.put_void());
    env_.settings().QueryInterface(IUnknown::iid, settings.put_void());
    host_->publish(SID_AsynFrame, frame.get(), IAsynFrame::iid);
    host_->publish(SID_Setting, settings.get(), ISetting::iid);
    host_->publish(ICtStatistics::iid, statistics_.get(), ICtStatistics::iid);
    // The module's factory over this host, with the plugin's service set.
    frame_client::asyn_io_frame::Destroy();
    dll_factory::BaseComFactory::Destroy();
    EXPECT_TRUE(dll_factory::BaseComFactory::Create(
        host_.get(), dll_factory::kCloudtallyFactory));
    set_statistics_service(statistics_.get());
    reset_reports_dropped();
    // Probes of loopback addresses in the tables are allowed.
    env_.settings().set_number("cloudtally", "probe_private", 1);
  }
  ~service_env() { set_statistics_service(nullptr); }

  dll_factory::frame_env& env() { return env_; }
  test_kit::fake_settings& settings() { return env_.settings(); }
  dll_factory::manual_frame& frame() { return env_.frame(); }
  record_host& host() { return *host_; }
  recording_statistics& statistics() { return *statistics_; }

  ping_jobs_maker pingers() {
    return [this](plugin_client::asyn_message_sender* owner) {
      auto p = std::make_unique<fake_pinger>(owner);
      pingers_.push_back(p.get());
      return std::unique_ptr<ping_jobs>(std::move(p));
    };
  }
  lookup_maker lookups() {
    return [this](const std::string& name,
                  plugin_client::asyn_message_sender* sender) {
      auto l = std::make_unique<fake_lookup>(name, sender, &looked_up_);
      last_lookup_ = l.get();
      return std::unique_ptr<asyn_dns_handler>(std::move(l));
    };
  }
  // The one ping manager made so far (the owner keeps it).
  fake_pinger* pinger() {
    EXPECT_EQ(pingers_.size(), 1u);
    return pingers_.empty() ? nullptr : pingers_.back();
  }
  size_t pinger_count() const { return pingers_.size(); }
  // The lookup running now (the owner deletes the previous one).
  fake_lookup* lookup() { return last_lookup_; }
  // The names looked up, in order.
  const std::vector<std::string>& looked_up() const { return looked_up_; }

  // The events reported, in order.
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const report& r : statistics_->reports)
      out.push_back(r.event);
    return out;
  }

 private:
  dll_factory::frame_env env_;
  platform::com_ptr<record_host> host_;
  platform::com_ptr<recording_statistics> statistics_;
  std::vector<fake_pinger*> pingers_;
  fake_lookup* last_lookup_ = nullptr;
  std::vector<std::string> looked_up_;
};

}  // namespace cloudtally_test

}  // namespace cloudtally
