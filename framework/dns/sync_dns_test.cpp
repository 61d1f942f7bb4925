/*
 * Tests the exported lookup functions in two ways: called directly, on the DnsClient fixture with
 * its test server and clock, and loaded by name from framework.so. The fixture tests cover
 * requests answered at once, buffer limits, an answer from the server, withdrawal of a queued
 * lookup and polling without an event. Each handle obtained is given back through the cancel
 * function, and the first test also checks that it is unknown afterwards.
 */
#include "framework/dns/sync_dns.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "framework/dns/dns_client_fixture.h"
#include "platform/module/module.h"
#include "tests/kit/eventually.h"

namespace framework {

namespace {

using dns_test::DnsClient;
using list = std::vector<std::string>;

// The count is 0 while the lookup is pending, so this gives the full list only after it has ended.
list addresses_of(void* handle) {
  list out;
  for (int i = 0; i < sync_dns_count(handle); ++i) {
    char buffer[256] = {};
    EXPECT_EQ(sync_dns_address(handle, i, buffer, 255), 0);
    out.push_back(buffer);
  }
  return out;
}

TEST_F(DnsClient, ExportsAnswerTheirTableOfCases) {
  platform::event ev(platform::event::manual_reset);
  struct row {
    const char* host;
    uint32_t guard;
    bool handle;
    int status;
    list addresses;
  } rows[] = {
      {"10.0.0.1", kSyncDnsGuard, true, 0, {"10.0.0.1"}},
      {"hosted.example", kSyncDnsGuard, true, 0, {"10.5.5.5"}},
      {"", kSyncDnsGuard, true, 3, {}},
      {nullptr, kSyncDnsGuard, true, 3, {}},
      {"10.0.0.1", kSyncDnsGuard ^ 1, false, 0, {}},
      {"10.0.0.1", 0, false, 0, {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.host ? r.host : "(null)");
    // The event is shared by the rows and stays set until reset; without this a refused row would
    // see the signal of the row before.
    ev.reset();
    void* h = sync_dns_request(r.host, ev.fd(), r.guard);
    ASSERT_EQ(h != nullptr, r.handle);
    // Answered at once: the event is already set (and never for a refusal).
    EXPECT_EQ(ev.try_wait(), r.handle);
    if (!h)
      continue;
    EXPECT_EQ(sync_dns_result(h), r.status);
    EXPECT_EQ(addresses_of(h), r.addresses);
    EXPECT_EQ(sync_dns_cancel(h), 0);
    // The handle is unknown from now on.
    char buffer[16] = "x";
    EXPECT_EQ(sync_dns_result(h), -1);
    EXPECT_EQ(sync_dns_count(h), 0);
    // The buffer starts as "x", so the empty text shows that the failing call wrote the
    // terminator.
    EXPECT_EQ(sync_dns_address(h, 0, buffer, sizeof(buffer)), -1);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(sync_dns_cancel(h), -1);
  }
  // A valid address that was never handed out as a handle must be treated like a freed one.
  int never_issued = 0;
  EXPECT_EQ(sync_dns_result(&never_issued), -1);
  EXPECT_EQ(sync_dns_count(&never_issued), 0);
  EXPECT_EQ(sync_dns_cancel(&never_issued), -1);
}

TEST_F(DnsClient, ExportedAddressesKeepWithinTheBuffer) {
  // A literal address is answered at once, so the test needs neither an event nor a wait.
  void* h = sync_dns_request("10.0.0.1", -1, kSyncDnsGuard);
  ASSERT_NE(h, nullptr);
  struct row {
    int index;
    int size;
    int result;
    const char* text;
  } rows[] = {
      {0, 9, 0, "10.0.0.1"},  // text and terminator fit exactly
      {0, 8, -1, ""},         // one byte short
      {1, 16, -1, ""},        // beyond the count
      {-1, 16, -1, ""},
  };
  for (const auto& r : rows) {
    char buffer[16];
    // With no terminator in the fill, the text compared below can only end where the call put a
    // zero.
    std::memset(buffer, 'z', sizeof(buffer));
    EXPECT_EQ(sync_dns_address(h, r.index, buffer, r.size), r.result)
        << r.index << "/" << r.size;
    EXPECT_STREQ(buffer, r.text);
  }
  EXPECT_EQ(sync_dns_cancel(h), 0);
}

TEST_F(DnsClient, ExportsResolveThroughTheServerAndCancelQueuedLookups) {
  server_.answer("exported.example", {"10.4.0.1", "10.4.0.2"});
  platform::event ev(platform::event::manual_reset);
  void* h = sync_dns_request("exported.example", ev.fd(), kSyncDnsGuard);
  ASSERT_TRUE(ev.wait(10000));
  EXPECT_EQ(sync_dns_result(h), 0);
  EXPECT_EQ(addresses_of(h), (list{"10.4.0.1", "10.4.0.2"}));
  EXPECT_EQ(sync_dns_cancel(h), 0);

  platform::event quiet(platform::event::manual_reset);
  void* q = sync_dns_request("unanswered.example", quiet.fd(), kSyncDnsGuard);
  // The server counts queries over the whole test: one for exported.example, one for this name.
  ASSERT_TRUE(server_.wait_queries(2));
  EXPECT_EQ(sync_dns_result(q), 5);
  EXPECT_EQ(sync_dns_cancel(q), 0);
  EXPECT_EQ(dns_query_tries("unanswered.example"), -1);
  // Gives a request still in the queue the chance to time out and signal; the withdrawn one must
  // stay silent.
  clock_.advance(40000);
  dns_check_timeouts();
  EXPECT_FALSE(quiet.try_wait());
}

TEST_F(DnsClient, ExportsMayBePolledWhileTheLookupRuns) {
  // No event: the caller reads the status until the lookup has ended, while
  // the resolver thread completes it (a ThreadSanitizer build checks that
  // the two never touch the request unordered).
  server_.answer("polled.example", {"10.4.0.3"});
  void* h = sync_dns_request("polled.example", -1, kSyncDnsGuard);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(test_kit::eventually([&] {
    // 0 while pending, 1 once done; which one depends on the resolver thread's progress, so only
    // the upper bound is checked.
    EXPECT_LE(sync_dns_count(h), 1);
    return sync_dns_result(h) != 5;
  }));
  EXPECT_EQ(sync_dns_result(h), 0);
  EXPECT_EQ(addresses_of(h), (list{"10.4.0.3"}));
  EXPECT_EQ(sync_dns_cancel(h), 0);
}

}  // namespace

namespace {

// The exports are reachable by name in framework.so itself.
TEST(SyncDnsModule, FrameworkModuleExportsTheFunctions) {
  // The variable must name the folder that holds framework.so; without it the test fails rather
  // than skips.
  const char* bin = std::getenv("ZEMBRA_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  platform::module_handle m =
      platform::load_module(std::string(bin) + "/framework.so");
  ASSERT_NE(m, nullptr) << platform::last_module_error();
  // A symbol looked up by name carries no type, so these casts must be kept in step with the
  // declarations in sync_dns.h by hand.
  auto request = reinterpret_cast<void* (*)(const char*, int, uint32_t)>(
      platform::module_symbol(m, "sync_dns_request"));
  auto result = reinterpret_cast<int (*)(void*)>(
      platform::module_symbol(m, "sync_dns_result"));
  auto count = reinterpret_cast<int (*)(void*)>(
      platform::module_symbol(m, "sync_dns_count"));
  auto address = reinterpret_cast<int (*)(void*, int, char*, int)>(
      platform::module_symbol(m, "sync_dns_address"));
  auto cancel_handle = reinterpret_cast<int (*)(void*)>(
      platform::module_symbol(m, "sync_dns_cancel"));
  ASSERT_TRUE(request && result && count && address && cancel_handle);
  platform::event ev(platform::event::manual_reset);
  void* h = request("127.0.0.1", ev.fd(), kSyncDnsGuard);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(ev.try_wait());
  EXPECT_EQ(result(h), 0);
  EXPECT_EQ(count(h), 1);
  char buffer[256] = {};
  EXPECT_EQ(address(h, 0, buffer, 255), 0);
  EXPECT_STREQ(buffer, "127.0.0.1");
  EXPECT_EQ(cancel_handle(h), 0);
  EXPECT_EQ(result(h), -1);
  // Comes last, because the function pointers point into the module.
  platform::free_module(m);
}

}  // namespace

}  // namespace framework
