// Test fixture of the DNS client: a running client whose resolver
// configuration, hosts file and host_db.dat lie in a temporary folder, whose
// only DNS server is a dns_test::server on loopback, whose system resolver is
// a table in the process, and whose clock is injected.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "framework/dns/dns_config.h"
#include "framework/dns/dns_local_repository.h"
#include "framework/dns/dns_resolver.h"
#include "framework/dns/dns_test_server.h"
#include "framework/dns/dns_test_util.h"
#include "platform/sync/event.h"
#include "tests/kit/fake_clock.h"

namespace framework {

namespace dns_test {

// The system resolver of the tests: answers names from its table, fails the
// others; when `block` is set every call first waits for the gate.
struct fake_system_resolver {
  std::mutex lock;
  std::condition_variable called;
  std::map<std::string, std::vector<std::string>> table;  // guarded by lock
  std::vector<std::string> calls;                         // guarded by lock
  std::atomic<bool> block{false};
  // Never destroyed: workers of a finished test may still wait on it.
  platform::event* gate = new platform::event(platform::event::manual_reset);

  static fake_system_resolver& get() {
    static fake_system_resolver* f = new fake_system_resolver();
    return *f;
  }
  static bool resolve(const std::string& name,
                      std::vector<std::string>& addresses) {
    fake_system_resolver& f = get();
    {
      std::lock_guard<std::mutex> g(f.lock);
      f.calls.push_back(name);
    }
    f.called.notify_all();
    if (f.block)
      f.gate->wait(10000);
    std::lock_guard<std::mutex> g(f.lock);
    auto it = f.table.find(name);
    if (it == f.table.end())
      return false;
    addresses = it->second;
    return true;
  }
  size_t calls_for(const std::string& name) {
    std::lock_guard<std::mutex> g(lock);
    size_t n = 0;
    for (const std::string& c : calls)
      n += c == name;
    return n;
  }
  bool wait_calls(const std::string& name, size_t n) {
    std::unique_lock<std::mutex> g(lock);
    return called.wait_for(g, std::chrono::seconds(10), [&] {
      size_t k = 0;
      for (const std::string& c : calls)
        k += c == name;
      return k >= n;
    });
  }
};

// One synchronous-style lookup with its event; withdrawn when it goes out of
// scope unfinished.
struct lookup {
  explicit lookup(const std::string& host) {
    request.host = host;
    request.event = done.fd();
    request.addresses = &addresses;
  }
  ~lookup() { cancel(&request); }
  void start() { start_lookup(&request); }
  bool finished(uint32_t ms = 10000) { return done.wait(ms); }
  bool finished_now() { return done.wait(0); }

  platform::event done{platform::event::manual_reset};
  std::vector<std::string> addresses;
  dns_request request;
};

class DnsClient : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_.file("resolv.conf"), "# test\nnameserver 127.0.0.1\n");
    write_file(dir_.file("hosts"), "10.5.5.5 hosted.example\n");
    before_start();
    dns_config::set_resolv_conf_path(dir_.file("resolv.conf"));
    dns_config::set_hosts_path(dir_.file("hosts"));
    dns_config::set_server_port(server_.port());
    dns_config::set_user_data_dir(dir_.path());
    dns_config::set_system_resolver(&fake_system_resolver::resolve);
    fake_system_resolver& f = fake_system_resolver::get();
    {
      std::lock_guard<std::mutex> g(f.lock);
      f.table.clear();
      f.calls.clear();
    }
    f.block = false;
    f.gate->reset();
    host_db::reset_process();
    dns_start();
  }
  void TearDown() override {
    fake_system_resolver::get().gate->set();
    dns_stop();
    host_db::reset_process();
    dns_config::set_resolv_conf_path("/etc/resolv.conf");
    dns_config::set_hosts_path("/etc/hosts");
    dns_config::set_server_port(53);
    dns_config::set_user_data_dir("");
  }
  // Runs before the client starts (files the start reads).
  virtual void before_start() {}

  fake_system_resolver& system() { return fake_system_resolver::get(); }

  test_kit::fake_clock clock_{1000};
  temp_folder dir_;
  server server_;
};

}  // namespace dns_test

}  // namespace framework
