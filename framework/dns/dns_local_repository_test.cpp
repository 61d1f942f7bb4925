/*
 * Exercises the DNS client's stores from outside: the in-memory address cache, the success and
 * failure records of host_db, the profile file beneath them, and the dotted-address check. The
 * fixture supplies a settable clock and a temporary folder, so expiry is tested by moving the tick
 * count instead of waiting. Cache tests store entries with explicit ticks and read them back
 * through one helper, while host_db tests pass in a dns_request whose status and address list are
 * changed in place.
 */
#include "framework/dns/dns_local_repository.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "framework/dns/dns_test_util.h"
#include "framework/dns/profile_file.h"
#include "tests/kit/fake_clock.h"

namespace framework {

namespace {

class DnsStores : public ::testing::Test {
 protected:
  // Besides returning the addresses, this checks on each call that the result code and the output
  // agree: 0 goes with at least one address, anything else with an empty list.
  static std::vector<std::string> find(dns_local_repository& c,
                                       const std::string& host) {
    std::vector<std::string> out;
    int r = c.lookup(host, out);
    EXPECT_EQ(r == 0, !out.empty());
    return out;
  }

  using list = std::vector<std::string>;
  test_kit::fake_clock clock_{1000};
  dns_test::temp_folder dir_;
};

// A TTL is in seconds and the tick count in milliseconds: 300 s stored at tick 1000 still hits at
// 300999 and misses at 301000. In the last row 4294968 * 1000 passes 2^32 and would wrap to 704
// ms; saturating gives a life of 0xFFFFFFFF ms instead, so the last hit is 5 + 0xFFFFFFFE, which
// itself wraps to tick 3.
TEST_F(DnsStores, CacheEntryLivesExactlyItsTtl) {
  struct row {
    uint32_t stored;
    uint32_t ttl;
    uint32_t last_hit;  // the last tick that still hits
  } rows[] = {
      {1000, 300, 1000 + 299999},
      {0xFFFFFF00u, 1, 0xFFFFFF00u + 999},  // across the tick wrap
      {5, 4294968, 5 + 0xFFFFFFFEu},        // long TTLs saturate, never wrap
  };
  for (const auto& r : rows) {
    dns_local_repository c;
    c.store("host.example", {{"10.0.0.1", r.ttl, r.stored}});
    clock_.set(r.last_hit);
    EXPECT_EQ(find(c, "host.example"), list{"10.0.0.1"}) << r.ttl;
    clock_.set(r.last_hit + 1);
    EXPECT_EQ(find(c, "host.example"), list{}) << r.ttl;
    // Back at the store tick the entry's age is 0 again, so an entry that had merely been skipped
    // would answer here.
    clock_.set(r.stored);  // removed, not just hidden
    EXPECT_EQ(find(c, "host.example"), list{}) << r.ttl;
  }
}

TEST_F(DnsStores, ZeroTtlAndMalformedAddressesAreNotCached) {
  dns_local_repository c;
  c.store("a.example", {{"10.0.0.1", 0, 1000}});
  EXPECT_EQ(find(c, "a.example"), list{});

  c.store("a.example", {{"10.0.0.2", 60, 1000}});
  c.store("a.example", {{"10.0.0.3", 0, 1000}});  // leaves the entry alone
  EXPECT_EQ(find(c, "a.example"), list{"10.0.0.2"});

  c.store("b.example", {{"10.0.0.4", 60, 1000},
                        {"10.0.0", 60, 1000},
                        {"300.0.0.1", 60, 1000},
                        {"", 60, 1000},
                        {"10.0.0.5", 60, 1000}});
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(find(c, "b.example"), (list{"10.0.0.4", "10.0.0.5"}));
  EXPECT_EQ(find(c, "B.example"), list{});  // exact text only
}

TEST_F(DnsStores, MixedEntryAnswersItsLiveAddressesAndStays) {
  dns_local_repository c;
  c.store("m.example", {{"10.0.0.1", 10, 1000}, {"10.0.0.2", 300, 1000}});
  // At an age of exactly 10000 ms the 10 s address has expired while the 300 s one lives on. The
  // lookup is made twice to show that meeting an expired address does not remove the entry.
  clock_.set(1000 + 10000);
  EXPECT_EQ(find(c, "m.example"), list{"10.0.0.2"});
  EXPECT_EQ(find(c, "m.example"), list{"10.0.0.2"});
}

TEST(DnsAddressText, OnlyDottedQuadsPass) {
  struct row {
    const char* text;
    bool ok;
  } rows[] = {
      {"1.2.3.4", true},    {"255.255.255.255", true}, {"0.0.0.0", true},
      {"01.2.3.4", true},   {"1.2.3", false},          {"1.2.3.4.", false},
      {"1.2.3.256", false}, {"1.2.3.1000", false},     {"0x1.2.3.4", false},
      {"1.2.3.4 ", false},  {" 1.2.3.4", false},       {"", false},
      {"a.b.c.d", false},   {"1..2.3", false},
  };
  for (const auto& r : rows)
    EXPECT_EQ(is_dotted_ipv4(r.text), r.ok) << r.text;
}

TEST_F(DnsStores, FailedDomainsFailAgainOnlyWhenEnabled) {
  std::string path = dir_.file("host_db.dat");
  dns_test::write_file(path,
                       "[domain_fail]\r\nenable=1\r\ncache_timeout=5000\r\n");
  // cache_timeout is in milliseconds: with 5000, a failure recorded at tick 1000 holds through
  // 5999 and is over at 6000.
  host_db on(path);
  EXPECT_FALSE(on.failed_recently("bad.example"));
  on.record_failure("bad.example");
  clock_.set(1000 + 4999);
  EXPECT_TRUE(on.failed_recently("bad.example"));
  EXPECT_FALSE(on.failed_recently("other.example"));
  clock_.set(1000 + 5000);
  EXPECT_FALSE(on.failed_recently("bad.example"));

  // Defaults (no file): nothing is recorded.
  host_db off(dir_.file("missing.dat"));
  // The clock stands still between recording and asking, so a false result here cannot come from
  // expiry.
  off.record_failure("bad.example");
  EXPECT_FALSE(off.failed_recently("bad.example"));
}

TEST_F(DnsStores, SuccessRecordsOfServiceHostsAreWrittenAndUsed) {
  std::string path = dir_.file("host_db.dat");
  host_db db(path);
  std::vector<std::string> good = {"10.1.0.1", "10.1.0.2"};
  dns_request ok{"api.zembra.com", -1, dns_status_resolved, &good, nullptr};
  db.update_success_record(ok);
  EXPECT_EQ(dns_test::read_file(path),
            "[domain_succ]\r\napi.zembra.com=10.1.0.1|10.1.0.2|\r\n");

  // A failed lookup with a stored record is turned into a success: the status goes from 1 or 7 to
  // 0 and the addresses are filled in. Without a record the failure stands.
  struct row {
    const char* host;
    int32_t status;
    int32_t status_after;
    list addresses_after;
  } rows[] = {
      {"api.zembra.com", dns_status_failed, 0, {"10.1.0.1", "10.1.0.2"}},
      {"api.zembra.com",
       dns_status_failed_recently,
       0,
       {"10.1.0.1", "10.1.0.2"}},
      {"other.zembra.com", dns_status_failed, 1, {}},  // no record
      {"api.example.com", dns_status_failed, 1, {}},   // outside the suffix
  };
  for (const auto& r : rows) {
    list addresses;
    dns_request failed{r.host, -1, r.status, &addresses, nullptr};
    db.update_success_record(failed);
    EXPECT_EQ(failed.status, r.status_after) << r.host;
    EXPECT_EQ(addresses, r.addresses_after) << r.host;
  }

  // The bare domain is not under the suffix: nothing is written for it.
  std::string before = dns_test::read_file(path);
  dns_request bare{"zembra.com", -1, dns_status_resolved, &good, nullptr};
  db.update_success_record(bare);
  // A name that would add lines of its own to the file is not written.
  dns_request forged{"x\r\n[domain_fail]\r\nenable=1\r\n.zembra.com", -1,
                     dns_status_resolved, &good, nullptr};
  // The name does end in the suffix, so a suffix test alone would let its line breaks through into
  // the file.
  db.update_success_record(forged);
  EXPECT_EQ(dns_test::read_file(path), before);
}

TEST_F(DnsStores, StoredRecordsAreCheckedBeforeUse) {
  std::string path = dir_.file("host_db.dat");
  dns_test::write_file(
      path,
      "[domain_succ]\r\n"
      "a.zembra.com = 10.2.0.1|evil.example|300.1.1.1|10.2.0.2|"
      "\r\nb.zembra.com=nonsense|\r\n");
  host_db db(path);
  list a, b;
  dns_request ra{"a.zembra.com", -1, dns_status_failed, &a, nullptr};
  dns_request rb{"b.zembra.com", -1, dns_status_failed, &b, nullptr};
  db.update_success_record(ra);
  db.update_success_record(rb);
  EXPECT_EQ(ra.status, 0);
  EXPECT_EQ(a, (list{"10.2.0.1", "10.2.0.2"}));
  EXPECT_EQ(rb.status, 1);
  EXPECT_EQ(b, list{});
}

TEST_F(DnsStores, ProfileFileKeepsOtherSectionsAndKeys) {
  std::string path = dir_.file("p.ini");
  dns_test::write_file(path,
                       "; note\r\n[Domain_Fail]\r\nEnable=7\r\n\r\n"
                       "[domain_succ]\r\nx=1\r\n");
  EXPECT_EQ(profile_file::get_int(path, "domain_fail", "enable", 0), 7);
  EXPECT_EQ(profile_file::get_int(path, "domain_fail", "cache_timeout", 20000),
            20000);
  // A new key goes after the section's last filled line and before the blank one that follows it.
  // Section and key names match without regard to case, and the file keeps its own spelling.
  ASSERT_TRUE(
      profile_file::set_string(path, "domain_fail", "cache_timeout", "900"));
  ASSERT_TRUE(profile_file::set_string(path, "domain_succ", "x", "2"));
  ASSERT_TRUE(profile_file::set_string(path, "new", "k", "v"));
  EXPECT_EQ(dns_test::read_file(path),
            "; note\r\n[Domain_Fail]\r\nEnable=7\r\ncache_timeout=900\r\n\r\n"
            "[domain_succ]\r\nx=2\r\n[new]\r\nk=v\r\n");
  EXPECT_EQ(profile_file::get_string(path, "NEW", "K", "", 1023), "v");
  EXPECT_EQ(profile_file::get_int(path, "domain_succ", "x", 0), 2);
  EXPECT_FALSE(profile_file::set_string(path, "new", "a=b", "v"));
  EXPECT_FALSE(profile_file::set_string(path, "new", "k", "v\nq=1"));
}

// Names with blanks around them are written trimmed and found again, and a
// second write updates the key in place instead of adding a section.
TEST_F(DnsStores, ProfileFileNamesWithBlanksReadBack) {
  struct {
    const char* section;
    const char* key;
  } cases[] = {
      {" lead", "key"}, {"trail ", "key"},   {"s", " lead"},
      {"s", "trail\t"}, {" \tboth ", " k "},
  };
  for (const auto& c : cases) {
    std::string path = dir_.file("blanks.ini");
    // Each case starts without a file; otherwise sections and keys left by the case before would
    // spoil the counts below.
    std::remove(path.c_str());
    ASSERT_TRUE(profile_file::set_string(path, c.section, c.key, "1"));
    ASSERT_TRUE(profile_file::set_string(path, c.section, c.key, "2"));
    EXPECT_EQ(profile_file::get_string(path, c.section, c.key, "none", 1023),
              "2")
        << "[" << c.section << "] " << c.key;
    std::string text = dns_test::read_file(path);
    EXPECT_EQ(std::count(text.begin(), text.end(), '['), 1) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '='), 1) << text;
  }
}

}  // namespace

}  // namespace framework
