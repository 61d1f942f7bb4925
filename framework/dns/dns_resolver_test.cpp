#include "framework/dns/dns_resolver.h"

#include <gtest/gtest.h>

#include <set>

#include "framework/dns/dns_client_fixture.h"
#include "framework/dns/dns_package.h"

namespace framework {

namespace {

using dns_test::DnsClient;
using dns_test::lookup;
using list = std::vector<std::string>;

TEST_F(DnsClient, ImmediateAnswersCompleteBeforeStartReturns) {
  struct row {
    const char* host;
    int32_t status;
    list addresses;
  } rows[] = {
      {"", dns_status_empty_host, {}},
      {"10.0.0.1", dns_status_resolved, {"10.0.0.1"}},
      {"hosted.example", dns_status_resolved, {"10.5.5.5"}},
  };
  // No server answer is set up for these rows and finished_now does not wait, so a row passes only
  // if start_lookup completes it on this thread. hosted.example can get its address only from the
  // hosts file.
  for (const auto& r : rows) {
    lookup l(r.host);
    l.start();
    EXPECT_TRUE(l.finished_now()) << r.host;
    EXPECT_EQ(l.request.status, r.status) << r.host;
    EXPECT_EQ(l.addresses, r.addresses) << r.host;
  }
  // 255.255.255.255 is no literal address: it is asked as a name.
  server_.answer("255.255.255.255", {"10.6.6.6"});
  lookup l("255.255.255.255");
  l.start();
  ASSERT_TRUE(l.finished());
  EXPECT_EQ(l.request.status, dns_status_resolved);
  EXPECT_EQ(l.addresses, list{"10.6.6.6"});
  // The count covers the whole test, so it also proves that the three rows above sent nothing.
  EXPECT_EQ(server_.queries().size(), 1u);
}

TEST_F(DnsClient, AnswerIsCachedForItsTtl) {
  server_.answer("www.test.example", {"10.9.0.1", "10.9.0.2"}, 60);
  lookup first("www.test.example");
  first.start();
  ASSERT_TRUE(first.finished());
  EXPECT_EQ(first.request.status, dns_status_resolved);
  EXPECT_EQ(first.addresses, (list{"10.9.0.1", "10.9.0.2"}));

  // A TTL of 60 seconds is 60000 ms. Stored at 1000, the answer is still good at 60999 and has
  // expired at 61000, the time set further down.
  clock_.set(1000 + 59999);
  lookup cached("www.test.example");
  cached.start();
  EXPECT_TRUE(cached.finished_now());
  EXPECT_EQ(cached.addresses, (list{"10.9.0.1", "10.9.0.2"}));
  EXPECT_EQ(server_.count("www.test.example"), 1u);

  // From here the server keeps its answer back, so that a lookup that goes
  // to the network cannot finish before the test looks.
  server_.on("www.test.example", {});
  server_.hold("www.test.example");
  clock_.set(1000 + 60000);
  lookup expired("www.test.example");
  expired.start();
  ASSERT_TRUE(server_.wait_queries(2));
  EXPECT_EQ(server_.count("www.test.example"), 2u);
  EXPECT_FALSE(expired.finished_now());
  dns_test::query asked = server_.held().at(0);
  server_.send(asked, dns_test::response(asked, 0, {"10.9.0.3"}));
  ASSERT_TRUE(expired.finished());
  EXPECT_EQ(expired.addresses, list{"10.9.0.3"});
}

TEST_F(DnsClient, LookupsOfANameInFlightShareItsAnswer) {
  server_.hold("share.example");
  lookup a("share.example"), b("share.example"), dotted("share.example.");
  a.start();
  b.start();
  dotted.start();  // a record of its own, asking the same question
  // Two queries for three lookups: a and b wait on one record, while the dotted name has its own.
  ASSERT_TRUE(server_.wait_queries(2));
  EXPECT_FALSE(a.finished_now());
  dns_test::query first = server_.held().at(0);
  // Only one of the two held queries is answered, yet all three lookups must finish and both
  // records must go, because the answer serves every record that asks the same question.
  server_.send(first, dns_test::response(first, 0, {"10.3.0.1"}));
  for (lookup* l : {&a, &b, &dotted}) {
    ASSERT_TRUE(l->finished()) << l->request.host;
    EXPECT_EQ(l->request.status, dns_status_resolved);
    EXPECT_EQ(l->addresses, list{"10.3.0.1"});
  }
  EXPECT_EQ(server_.count("share.example"), 2u);
  EXPECT_EQ(dns_query_tries("share.example"), -1);
  EXPECT_EQ(dns_query_tries("share.example."), -1);
  // The cache keys on the exact text: the dotted name is not in it.
  lookup again("share.example"), again_dotted("share.example.");
  again.start();
  again_dotted.start();
  EXPECT_TRUE(again.finished_now());
  // The server still holds this name, so the lookup cannot finish between its start and this
  // check.
  EXPECT_FALSE(again_dotted.finished_now());
}

// The resolver thread checks the time-outs on its own, once a second, while
// a query is under way (and sleeps while none is): the retry goes out with
// nobody calling dns_check_timeouts.
TEST_F(DnsClient, TheResolversOwnTimerChecksAQueryUnderWay) {
  // A retry also asks the system resolver. Blocking that keeps its result from ending the lookup
  // before the checks below.
  system().block = true;
  lookup l("slow.example");
  l.start();
  ASSERT_TRUE(server_.wait_queries(1));
  clock_.set(1000 + 1000);  // the first try has timed out
  ASSERT_TRUE(server_.wait_queries(2));
  EXPECT_EQ(dns_query_tries("slow.example"), 1);
  EXPECT_FALSE(l.finished_now());
}

TEST_F(DnsClient, SilentServerIsRetriedOnScheduleThenFails) {
  system().block = true;  // system-resolver tries stay running
  lookup l("slow.example");
  l.start();
  ASSERT_TRUE(server_.wait_queries(1));
  // The time-outs add up to deadlines at 1000, 2000, 4000, 8000, 16000 and 32000 ms. Each is
  // probed one millisecond early, where nothing may change, and then exactly on time. The tries
  // value starts at 0 for the first query, so it stays one below the number of queries.
  struct step {
    uint32_t at;  // ms after the first try
    int tries;
    size_t queries;
  } steps[] = {
      {999, 0, 1},   {1000, 1, 2},  {1999, 1, 2},  {2000, 2, 3},
      {3999, 2, 3},  {4000, 3, 4},  {7999, 3, 4},  {8000, 4, 5},
      {15999, 4, 5}, {16000, 5, 6}, {31999, 5, 6},
  };
  for (const auto& s : steps) {
    clock_.set(1000 + s.at);
    dns_check_timeouts();
    EXPECT_EQ(dns_query_tries("slow.example"), s.tries) << s.at;
    EXPECT_TRUE(server_.wait_queries(s.queries)) << s.at;
    // The wait above shows that the query arrived; this exact count shows that no extra one did.
    EXPECT_EQ(server_.count("slow.example"), s.queries) << s.at;
    EXPECT_FALSE(l.finished_now()) << s.at;
  }
  // Every retry also asked the system resolver.
  EXPECT_TRUE(system().wait_calls("slow.example", 5));

  clock_.set(1000 + 32000);
  dns_check_timeouts();
  // The pass completes the request on the calling thread, so no wait is needed here.
  ASSERT_TRUE(l.finished_now());
  EXPECT_EQ(l.request.status, dns_status_failed);
  EXPECT_TRUE(l.addresses.empty());
  EXPECT_EQ(dns_query_tries("slow.example"), -1);

  // Each try went out with a fresh id from a fresh port.
  std::set<uint16_t> ids, ports;
  for (const auto& q : server_.queries()) {
    ids.insert(q.id);
    ports.insert(q.from.sin_port);
  }
  // Ids and ports are random and may repeat among six tries, so the test asks only for more than
  // one distinct value, not for six.
  EXPECT_GT(ids.size(), 1u);
  EXPECT_GT(ports.size(), 1u);
}

// Seeds host_db.dat with the settings the next tests rest on: failures are recorded and hold for
// 5000 ms, and api.zembra.com has one stored address. Changing the time-out here means changing
// the clock step that relies on it.
class DnsClientFailuresRecorded : public DnsClient {
  void before_start() override {
    dns_test::write_file(dir_.file("host_db.dat"),
                         "[domain_fail]\r\nenable=1\r\ncache_timeout=5000\r\n"
                         "[domain_succ]\r\napi.zembra.com=10.20.0.1|\r\n");
  }
};

TEST_F(DnsClientFailuresRecorded, NegativeAnswersRetryAtOnceUntilTheLastTry) {
  server_.nxdomain("missing.example");
  lookup l("missing.example");
  l.start();
  ASSERT_TRUE(l.finished());  // no clock step needed
  EXPECT_EQ(l.request.status, dns_status_failed);
  // All six tries are used up with the clock standing still: a negative answer ends its try and
  // starts the next at once instead of waiting for the time-out.
  EXPECT_EQ(server_.count("missing.example"), 6u);

  // Recorded: the name fails at once for cache_timeout ms.
  clock_.advance(4999);
  lookup again("missing.example");
  again.start();
  EXPECT_TRUE(again.finished_now());
  EXPECT_EQ(again.request.status, dns_status_failed_recently);
  EXPECT_EQ(server_.count("missing.example"), 6u);
}

TEST_F(DnsClientFailuresRecorded, ServiceHostsFallBackOnTheirLastAddresses) {
  server_.nxdomain("api.zembra.com");
  lookup rescued("api.zembra.com");
  rescued.start();
  ASSERT_TRUE(rescued.finished());
  // The server denies the name on every try, so the resolved status and the address come from the
  // record seeded in host_db.dat.
  EXPECT_EQ(rescued.request.status, dns_status_resolved);
  EXPECT_EQ(rescued.addresses, list{"10.20.0.1"});

  server_.answer("cdn.zembra.com", {"10.20.0.2", "10.20.0.3"});
  lookup stored("cdn.zembra.com");
  stored.start();
  ASSERT_TRUE(stored.finished());
  // The file can be read as soon as the lookup has finished, because complete_request updates the
  // records before it signals. Each stored address is followed by a bar, the last one too.
  EXPECT_NE(dns_test::read_file(dir_.file("host_db.dat"))
                .find("cdn.zembra.com=10.20.0.2|10.20.0.3|\r\n"),
            std::string::npos);
}

TEST_F(DnsClient, ShortNamesAndServerlessMachinesUseTheSystemResolver) {
  {
    // Worker threads read this table, so it is filled under its lock; the block releases the lock
    // before any lookup starts.
    std::lock_guard<std::mutex> g(system().lock);
    system().table["printserver"] = {"10.7.7.7"};
    system().table["noserver.example"] = {"10.7.7.9"};
  }
  server_.answer("printserver1", {"10.7.7.8"});
  lookup short_name("printserver"), digit("printserver1");
  short_name.start();
  digit.start();
  ASSERT_TRUE(short_name.finished());
  ASSERT_TRUE(digit.finished());
  EXPECT_EQ(short_name.addresses, list{"10.7.7.7"});
  EXPECT_EQ(digit.addresses, list{"10.7.7.8"});
  EXPECT_EQ(server_.count("printserver"), 0u);
  // The digit makes this name not short, and the server answers its first try, so no retry reaches
  // the system resolver.
  EXPECT_EQ(system().calls_for("printserver1"), 0u);

  // The file is replaced while the client is running, so the next lookup must go by the new
  // contents and not by a server list kept from earlier.
  dns_test::write_file(dir_.file("resolv.conf"), "# no servers\n");
  lookup serverless("noserver.example");
  serverless.start();
  ASSERT_TRUE(serverless.finished());
  EXPECT_EQ(serverless.addresses, list{"10.7.7.9"});
  EXPECT_EQ(server_.count("noserver.example"), 0u);

  // The limit lies between a 15-letter name and the same name with one letter more. A digit, a dot
  // or an empty name also rules a name out.
  struct row {
    const char* name;
    bool is_short;
  } rows[] = {{"printserver", true},
              {"print-server", true},
              {"abcdefghijklmno", true},
              {"abcdefghijklmnop", false},
              {"printserver1", false},
              {"printserver.corp", false},
              {"", false}};
  for (const auto& r : rows)
    EXPECT_EQ(is_short_name(r.name), r.is_short) << r.name;
}

TEST_F(DnsClient, AnswersThatDoNotMatchTheQueryAreDropped) {
  server_.on(
      "strict.example", [](dns_test::server& s, const dns_test::query& q) {
        // Another id.
        dns_test::query wrong_id = q;
        // The id is the first two bytes of a DNS message, high byte first, so this flips the
        // lowest bit of the id.
        wrong_id.raw[1] ^= 0x01;
        s.send(q, dns_test::response(wrong_id, 0, {"10.66.0.1"}));
        // Another question with the right id.
        dns_test::query other = q;
        uint8_t buffer[512];
        uint32_t n = sizeof(buffer);
        // n goes in as the buffer's capacity and comes back as the encoded length, which the next
        // line uses.
        dns_package("other.example", q.id).encode(buffer, n);
        other.raw.assign(buffer, buffer + n);
        s.send(q, dns_test::response(other, 0, {"10.66.0.2"}));
        // Type AAAA instead of A.
        dns_test::query aaaa = q;
        // The query ends with two bytes of type and two of class, so the third byte from the end
        // is the low byte of the type; 28 is AAAA.
        aaaa.raw[aaaa.raw.size() - 3] = 28;
        s.send(q, dns_test::response(aaaa, 0, {"10.66.0.3"}));
        // The right answer from another port of the server's host.
        int spoof = ::socket(AF_INET, SOCK_DGRAM, 0);
        // Id and question are both right here, so only the connected socket's check of the sender
        // can reject this one.
        auto forged = dns_test::response(q, 0, {"10.66.0.4"});
        ::sendto(spoof, forged.data(), forged.size(), 0,
                 reinterpret_cast<const sockaddr*>(&q.from), sizeof(q.from));
        ::close(spoof);
        // The genuine answer, last.
        s.send(q, dns_test::response(q, 0, {"10.1.2.3"}));
      });
  lookup l("strict.example");
  l.start();
  ASSERT_TRUE(l.finished());
  EXPECT_EQ(l.request.status, dns_status_resolved);
  EXPECT_EQ(l.addresses, list{"10.1.2.3"});
}

TEST_F(DnsClient, CancelledRequestsNeverComplete) {
  server_.hold("quiet.example");
  lookup a("quiet.example"), b("quiet.example"), alone("alone.example");
  a.start();
  b.start();
  alone.start();
  ASSERT_TRUE(server_.wait_queries(2));

  cancel(&a.request);  // b still waits: the query stays
  EXPECT_EQ(dns_query_tries("quiet.example"), 0);
  cancel(&alone.request);  // the last request of its name: the query goes
  EXPECT_EQ(dns_query_tries("alone.example"), -1);

  // Only quiet.example is held, so the first held query is the one b still waits for.
  dns_test::query first = server_.held().at(0);
  server_.send(first, dns_test::response(first, 0, {"10.8.0.1"}));
  ASSERT_TRUE(b.finished());
  EXPECT_EQ(b.addresses, list{"10.8.0.1"});
  EXPECT_FALSE(a.finished_now());
  EXPECT_EQ(a.request.status, dns_status_pending);
  EXPECT_TRUE(a.addresses.empty());
  dns_check_timeouts();
  EXPECT_FALSE(alone.finished_now());
  EXPECT_EQ(alone.request.status, dns_status_pending);
}

TEST_F(DnsClient, StoppingEndsQueuedRequestsWithStatusTwo) {
  lookup a("stop1.example"), b("stop2.example");
  a.start();
  b.start();
  ASSERT_TRUE(server_.wait_queries(2));
  // Starts and stops are counted. This one balances the fixture's start, so the resolver thread
  // really ends, and both requests must be complete by the time the call returns.
  dns_stop();
  for (lookup* l : {&a, &b}) {
    EXPECT_TRUE(l->finished_now());
    EXPECT_EQ(l->request.status, dns_status_stopped);
  }
  // A lookup while the client is stopped does not wait for ever.
  lookup late("late.example");
  late.start();
  EXPECT_TRUE(late.finished_now());
  EXPECT_EQ(late.request.status, dns_status_stopped);
  dns_start();  // for the fixture's own stop
}

}  // namespace

}  // namespace framework
