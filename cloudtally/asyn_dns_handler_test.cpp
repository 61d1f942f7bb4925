// Host-name lookups on the framework's real frame, with every name answered
// by a DNS server of the test's own on loopback (the machine's resolver is
// never asked: the system resolver is a table that knows no name).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

#include "cloudtally/asyn_dns_handler.h"
#include "cloudtally/frame_env_test_util.h"
#include "cloudtally/ip_operation.h"
#include "cloudtally/message_recorder_test_util.h"
#include "framework/dns/dns_config.h"
#include "framework/dns/dns_local_repository.h"
#include "framework/dns/dns_test_server.h"
#include "framework/dns/dns_test_util.h"

namespace cloudtally {

namespace {

namespace dns_config = framework::dns_config;
namespace dns_test = framework::dns_test;
using cloudtally_test::message_recorder;

bool no_system_names(const std::string&, std::vector<std::string>&) {
  return false;
}

// The DNS client's inputs in a temporary folder; set before the frame
// starts (it starts the DNS client), restored after it stopped.
struct dns_inputs {
  dns_inputs() {
    dns_test::write_file(dir.file("resolv.conf"), "nameserver 127.0.0.1\n");
    dns_test::write_file(dir.file("hosts"), "");
    dns_config::set_resolv_conf_path(dir.file("resolv.conf"));
    dns_config::set_hosts_path(dir.file("hosts"));
    dns_config::set_server_port(server.port());
    dns_config::set_user_data_dir(dir.path());
    dns_config::set_system_resolver(&no_system_names);
    framework::host_db::reset_process();
  }
  ~dns_inputs() {
    framework::host_db::reset_process();
    dns_config::set_resolv_conf_path("/etc/resolv.conf");
    dns_config::set_hosts_path("/etc/hosts");
    dns_config::set_server_port(53);
    dns_config::set_user_data_dir("");
    dns_config::set_system_resolver(nullptr);
  }
  dns_test::temp_folder dir;
  dns_test::server server;
};

class DnsLookup : public ::testing::Test {
 protected:
  ~DnsLookup() override {
    env_->on_frame([&] { handlers_.clear(); });
    sender_.reset();
    env_.reset();
  }
  // A handler for `host` reporting to the recorder, started on the frame.
  asyn_dns_handler* start(const std::string& host) {
    asyn_dns_handler* h = nullptr;
    env_->on_frame([&] {
      handlers_.push_back(
          std::make_unique<asyn_dns_handler>(host, sender_.get()));
      h = handlers_.back().get();
      h->start();
    });
    return h;
  }
  std::vector<std::string> addresses(asyn_dns_handler* h) {
    std::vector<std::string> out = {"stale"};
    env_->on_frame([&] { h->get_addresses(&out); });
    return out;
  }
  bool resolving(asyn_dns_handler* h) {
    bool r = true;
    env_->on_frame([&] { r = h->resolving(); });
    return r;
  }

  dns_inputs inputs_;  // before the frame: the frame starts the DNS client
  std::unique_ptr<cloudtally_test::frame_env> env_ =
      std::make_unique<cloudtally_test::frame_env>();
  message_recorder recorder_;
  std::unique_ptr<plugin_client::asyn_message_sender> sender_ =
      std::make_unique<plugin_client::asyn_message_sender>(&recorder_);
  std::vector<std::unique_ptr<asyn_dns_handler>> handlers_;  // frame thread
};

TEST_F(DnsLookup, EveryAddressInOrderAndOneOfThemChosen) {
  const std::vector<std::string> three = {"192.0.2.1", "192.0.2.2",
                                          "192.0.2.3"};
  inputs_.server.answer("multi.test", three);
  asyn_dns_handler* h = start("multi.test");
  ASSERT_TRUE(recorder_.wait_for(kDnsResultMessage, 1));
  const cloudtally_test::message m = recorder_.messages()[0];
  EXPECT_EQ(m.second, 0u);
  const std::string chosen =
      ip_operation::address_to_string(static_cast<uint32_t>(m.first));
  EXPECT_NE(std::find(three.begin(), three.end(), chosen), three.end());
  env_->on_frame([&] { EXPECT_EQ(h->chosen_address(), chosen); });
  EXPECT_EQ(addresses(h), three);
  EXPECT_FALSE(resolving(h));

  // A second lookup by the same handler appends its answer.
  env_->on_frame([&] { h->start(); });
  ASSERT_TRUE(recorder_.wait_for(kDnsResultMessage, 2));
  std::vector<std::string> six = three;
  six.insert(six.end(), three.begin(), three.end());
  EXPECT_EQ(addresses(h), six);
}

TEST_F(DnsLookup, DottedHostIsChosenFromTheStart) {
  asyn_dns_handler* h = nullptr;
  env_->on_frame([&] {
    handlers_.push_back(
        std::make_unique<asyn_dns_handler>("198.51.100.4", sender_.get()));
    h = handlers_.back().get();
    EXPECT_EQ(h->chosen_address(), "198.51.100.4");
    EXPECT_FALSE(h->resolving());
    h->start();
    EXPECT_TRUE(h->resolving());  // a lookup runs all the same
  });
  ASSERT_TRUE(recorder_.wait_for(kDnsResultMessage, 1));
  EXPECT_EQ(ip_operation::address_to_string(
                static_cast<uint32_t>(recorder_.messages()[0].first)),
            "198.51.100.4");
  EXPECT_EQ(addresses(h), std::vector<std::string>{"198.51.100.4"});
}

TEST_F(DnsLookup, FailuresReportZeroAndTheCode) {
  inputs_.server.nxdomain("missing.test");
  asyn_dns_handler* missing = start("missing.test");
  ASSERT_TRUE(recorder_.wait_for(kDnsResultMessage, 1));
  cloudtally_test::message m = recorder_.messages()[0];
  EXPECT_EQ(m.first, 0u);
  EXPECT_EQ(static_cast<int32_t>(m.second), 1);  // every try failed
  EXPECT_FALSE(resolving(missing));
  EXPECT_EQ(addresses(missing), std::vector<std::string>{});

  // Refused by the resolver at once: reported, not left resolving.
  asyn_dns_handler* empty = start("");
  ASSERT_EQ(recorder_.count(kDnsResultMessage), 2u);  // sent inline
  m = recorder_.messages()[1];
  EXPECT_EQ(m.first, 0u);
  EXPECT_EQ(static_cast<HRESULT>(static_cast<uint32_t>(m.second)),
            E_INVALIDARG);
  EXPECT_FALSE(resolving(empty));
}

TEST_F(DnsLookup, DestroyedHandlerSaysNothing) {
  inputs_.server.hold("slow.test");
  asyn_dns_handler* h = start("slow.test");
  ASSERT_TRUE(inputs_.server.wait_queries(1));
  env_->on_frame([&] {
    EXPECT_TRUE(h->resolving());
    handlers_.clear();
  });
  // The answer arrives after all; a new handler of the same name hears it.
  const dns_test::query q = inputs_.server.held()[0];
  inputs_.server.send(q, dns_test::response(q, 0, {"192.0.2.77"}));
  start("slow.test");
  ASSERT_TRUE(recorder_.wait_for(kDnsResultMessage, 1));
  env_->on_frame([] {});  // anything queued for the frame has run
  EXPECT_EQ(recorder_.count(kDnsResultMessage), 1u);
  EXPECT_EQ(ip_operation::address_to_string(
                static_cast<uint32_t>(recorder_.messages()[0].first)),
            "192.0.2.77");
}

}  // namespace

}  // namespace cloudtally
