/*
 * Runs a real connect_manager in a test frame against loopback sockets, with names answered by a
 * fake set of DNS exports. A test starts connects on the frame thread through f.run, waits until
 * the sink has seen the expected number of completions, then compares errors, the steps a listener
 * recorded, and the manager's counts and rankings. The fake DNS state is one global that the
 * fixture resets between tests. Sockets and operations are kept under the same index, and a socket
 * stays counted as a connection until it is closed, so tests close one only when they want its
 * place freed.
 */
#include "framework/sockets/connect_manager.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/com_utility/com_string.h"
#include "common/com_utility/setting_test_util.h"
#include "framework/core/frame_settings.h"
#include "framework/sockets/CAsynTcpSocket.h"
#include "framework/sockets/CConnectManager.h"
#include "framework/sockets/socket_test_util.h"
#include "interfaces/surfload.h"
#include "platform/sync/event.h"

namespace framework {

namespace {

using socket_test::make_op;
using socket_test::plain_listener;
using socket_test::recording_sink;
using socket_test::refused_port;
using socket_test::socket_frame;

// A DNS stand-in: names answer from a table; a "held" name answers only when
// the test lets it go.
struct fake_lookup {
  std::string host;
  // Belongs to the manager's request: the lookup sets it but does not free it.
  platform::event* event;
  // Stays 1 for a name missing from the table, which the manager takes as a failed lookup; 0 means
  // resolved.
  int status = 1;
  std::vector<std::string> addresses;
};
struct fake_dns {
  // Taken by the exports and by release_held, because lookups start on the frame thread while held
  // ones are let go from the test's thread.
  std::mutex lock;
  std::map<std::string, std::pair<int, std::vector<std::string>>> names;
  std::vector<std::string> held;
  // Held lookups whose event is still unset. The list does not own them; dns_cancel frees them.
  std::vector<fake_lookup*> waiting;
  // Counts calls to cancel, which is also how a finished lookup's handle is freed, so it is not a
  // count of withdrawn lookups alone.
  int cancelled = 0;
} g_dns;

// The answer is copied from the table when the request is made, so the handle needs no further
// look at the table. The event is set before returning for an ordinary name, and by release_held
// for a held one.
void* dns_request(const char* host, platform::event* event, uint32_t guard) {
  if (guard != kConnectDnsGuard)
    return nullptr;
  auto* l = new fake_lookup{host, event, 1, {}};
  std::lock_guard<std::mutex> g(g_dns.lock);
  auto it = g_dns.names.find(host);
  if (it != g_dns.names.end()) {
    l->status = it->second.first;
    l->addresses = it->second.second;
  }
  // A held name has its answer but not its signal: with the event unset, the attempt stays under
  // way and keeps its place in the attempt limit until release_held or a cancel.
  for (auto& h : g_dns.held) {
    if (h == host) {
      g_dns.waiting.push_back(l);
      return l;
    }
  }
  event->set();
  return l;
}
int dns_result(void* h) {
  return static_cast<fake_lookup*>(h)->status;
}
int dns_count(void* h) {
  return static_cast<int>(static_cast<fake_lookup*>(h)->addresses.size());
}
// An index outside the list throws from at(), and snprintf always ends the text with a zero, as
// the exports require.
int dns_address(void* h, int i, char* buf, int size) {
  auto& a = static_cast<fake_lookup*>(h)->addresses.at(i);
  snprintf(buf, size, "%s", a.c_str());
  return 0;
}
int dns_cancel(void* h) {
  std::lock_guard<std::mutex> g(g_dns.lock);
  auto& w = g_dns.waiting;
  // Must come before the delete: a record left in the list would have its event set by
  // release_held after it was freed. For a lookup that was not held, nothing is found and nothing
  // is erased.
  w.erase(std::remove(w.begin(), w.end(), h), w.end());
  ++g_dns.cancelled;
  delete static_cast<fake_lookup*>(h);
  return 0;
}
const dns_exports kFakeDns = {dns_request, dns_result, dns_count, dns_address,
                              dns_cancel};

// Records the manager's steps.
class step_recorder : public connect_manager_events {
 public:
  void on_connect_request(asyn_io_operation* op,
                          const std::string& host,
                          uint16_t,
                          int32_t) override {
    hosts[op] = host;
  }
  void on_name_resolved(asyn_io_operation*,
                        int32_t status,
                        const std::vector<std::string>& a) override {
    resolved.push_back({status, a});
  }
  void on_connect_signalled(asyn_io_operation*,
                            int32_t error,
                            const std::string& address) override {
    tried.push_back({address, error});
  }
  void on_connect_finished(asyn_io_operation* op, int32_t error) override {
    finished.push_back({op, error});
  }
  std::map<asyn_io_operation*, std::string> hosts;
  std::vector<std::pair<int32_t, std::vector<std::string>>> resolved;
  std::vector<std::pair<std::string, int32_t>> tried;
  // Kept in order of completion, which is what the queue test reads to see in which order requests
  // were let through.
  std::vector<std::pair<asyn_io_operation*, int32_t>> finished;
};

class ConnectManagerTest : public ::testing::Test {
 protected:
  // Resets the global DNS state, then installs the fake exports and the recorder on the frame
  // thread before the test body can connect, so names are looked up in the table from the first
  // request on.
  void SetUp() override {
    {
      std::lock_guard<std::mutex> g(g_dns.lock);
      g_dns.names.clear();
      g_dns.held.clear();
      g_dns.cancelled = 0;
    }
    sink = platform::make_com_object<recording_sink>(f.manager());
    f.run([&] {
      f.connect->set_dns_exports(&kFakeDns);
      f.connect->add_listener(&steps);
    });
  }
  // Closes the sockets while the manager is still there to release them. The recorder has to be
  // removed here because steps is declared after f and so is destroyed before it; the manager
  // would otherwise keep a pointer to a dead listener.
  void TearDown() override {
    f.run([&] {
      for (auto& s : sockets)
        s->Close();
      sockets.clear();
      ops.clear();
      f.connect->remove_listener(&steps);
    });
  }
  // Starts a connect of a new socket; answers the operation's record.
  asyn_io_operation* connect(const std::string& host,
                             uint16_t port,
                             int32_t bonus,
                             HRESULT expected = S_OK) {
    auto s = platform::make_com_object<CAsynTcpSocket>(f.registry());
    auto op = make_op(f.registry(), sink.get(), 0);
    EXPECT_EQ(s->Connect(op.get(), static_cast<uint32_t>(host.size()),
                         host.data(), port, bonus),
              expected);
    // Both vectors grow together, so sockets[i] and ops[i] belong to the i-th connect of the test,
    // which is also the index error_of takes.
    sockets.emplace_back(s.get());
    ops.push_back(op);
    // The record is the pointer the manager hands to its listeners, so the caller can match it
    // against steps.finished.
    return CAsynIoOperation::resolve(op.get())->record();
  }
  // Lets every held lookup finish.
  void release_held() {
    std::vector<fake_lookup*> w;
    {
      std::lock_guard<std::mutex> g(g_dns.lock);
      // The list is taken over under the lock and the events are set after it is given back.
      // Clearing held as well means that a later request for the same name is answered at once.
      w = g_dns.waiting;
      g_dns.waiting.clear();
      g_dns.held.clear();
    }
    for (auto* l : w)
      l->event->set();
  }
  int32_t error_of(size_t i) {
    // No test expects -999, so an operation that has written no result fails the comparison
    // instead of passing as 0.
    int32_t e = -999;
    ops.at(i)->GetResult(&e, nullptr);
    return e;
  }

  socket_frame f;
  step_recorder steps;
  platform::com_ptr<recording_sink> sink;
  std::vector<platform::com_ptr<IAsynTcpSocketFull>> sockets;
  std::vector<platform::com_ptr<IAsynIoOperation>> ops;
};

TEST_F(ConnectManagerTest, HostForms) {
  plain_listener server;
  g_dns.names["loop.test"] = {0, {"127.0.0.1"}};
  g_dns.names["nowhere.test"] = {1, {}};
  g_dns.names["empty.test"] = {0, {}};
  struct row {
    std::string host;
    int32_t error;
    size_t lookups;  // lookups reported by the time it finished
  } rows[] = {
      {"127.0.0.1", 0, 0},         // literal: no lookup
      {"127.0.0.1.", 0, 0},        // literal with a trailing dot: no lookup
      {"loop.test", 0, 1},         // resolved
      {"nowhere.test", 11001, 2},  // the lookup failed
      {"empty.test", 11001, 3},    // resolved to nothing
  };
  for (const row& r : rows) {
    // Rows run one after another, each waiting for one more completion than before. That makes the
    // lookup counts in the table running totals: 0, 0, 1, 2, 3.
    size_t before = sink->seen().size();
    f.run([&] { connect(r.host, server.port, 0); });
    ASSERT_TRUE(sink->wait_for(before + 1)) << r.host;
    EXPECT_EQ(sink->seen()[before].error, r.error) << r.host;
    EXPECT_EQ(steps.resolved.size(), r.lookups) << r.host;
  }
  f.run([&] {
    // A failed name ranks 0 from now on; a good one ranks high.
    EXPECT_EQ(f.connect->ranking("nowhere.test", server.port), 0);
    // 80 or 90, depending on whether the answer took 0 ms; an answer slower than the threshold
    // would give 20 and fail here.
    EXPECT_GE(f.connect->ranking("loop.test", server.port), 80);
    EXPECT_EQ(f.connect->ranking("never.test", server.port), 50);
    // Answers are remembered per port, so the next port of a known host is still unknown and ranks
    // 50.
    EXPECT_EQ(f.connect->ranking("loop.test", server.port + 1), 50);
    // The two failed connects count too: their sockets are still open, and only a release takes a
    // socket out of the live set.
    EXPECT_EQ(f.connect->connection_count(), 5u);
  });
}

// The attempt limit keeps two places back and is then held between 1 and 254: 60 gives 58, 3 gives
// 1, 2 would give 0 and becomes 1, 1000 gives 254. The connection limit has no such reserve: 7
// stays 7, 0 becomes 1, and 5000 is cut to 1000.
TEST_F(ConnectManagerTest, LimitSetters) {
  f.run([&] {
    struct row {
      bool syn;
      uint32_t set;
      uint32_t expected;
    } rows[] = {{true, 60, 58},      {true, 1, 1},  {true, 0, 1},
                {true, 2, 1},        {true, 3, 1},  {true, 1000, 254},
                {false, 5000, 1000}, {false, 0, 1}, {false, 1, 1},
                {false, 7, 7}};
    for (const row& r : rows) {
      if (r.syn) {
        f.connect->set_max_syn(r.set);
        EXPECT_EQ(f.connect->max_syn(), r.expected) << r.set;
      } else {
        f.connect->set_max_connection(r.set);
        EXPECT_EQ(f.connect->max_connection(), r.expected) << r.set;
      }
    }
  });
}

// With one attempt at a time, waiting requests leave the queue by priority
// (bonus plus ranking), equal priorities oldest first.
TEST_F(ConnectManagerTest, QueueOrderByRankThenAge) {
  plain_listener server;
  refused_port refused;
  // A failed attempt ranks its address and port 0 from now on.
  f.run([&] { connect("127.0.0.1", refused.port, 0); });
  ASSERT_TRUE(sink->wait_for(1));
  g_dns.names["slow.test"] = {0, {"127.0.0.1"}};
  g_dns.held = {"slow.test"};
  asyn_io_operation *first = nullptr, *failed_before = nullptr, *low = nullptr,
                    *high1 = nullptr, *high2 = nullptr;
  f.run([&] {
    // Drops the refused attempt made above, so that index 0 is the slow.test request.
    steps.finished.clear();
    f.connect->set_max_syn(1);
    // Takes the single attempt place and keeps it, because its lookup is held; the four requests
    // after it have to queue.
    first = connect("slow.test", server.port, 0);
    failed_before = connect("127.0.0.1", refused.port, 40);  // 40 + 0
    low = connect("127.0.0.1", server.port, 0);              // 0 + 50
    high1 = connect("127.0.0.1", server.port, 10);           // 10 + 50
    high2 = connect("127.0.0.1", server.port, 10);
    // One attempt under way plus four waiting.
    EXPECT_EQ(f.connect->syn_count(), 5u);
    EXPECT_EQ(f.connect->connection_count(), 2u);  // with the failed one's
  });
  release_held();
  // Six completions: the refused one from the beginning and the five queued here.
  ASSERT_TRUE(sink->wait_for(6));
  f.run([&] {
    ASSERT_EQ(steps.finished.size(), 5u);
    EXPECT_EQ(steps.finished[0].first, first);
    // The priorities are 60, 60, 50 and 40. The bonus of 40 does not help failed_before, as its
    // address and port now rank 0 and 40 is below the 50 of low.
    EXPECT_EQ(steps.finished[1].first, high1);
    EXPECT_EQ(steps.finished[2].first, high2);
    EXPECT_EQ(steps.finished[3].first, low);
    EXPECT_EQ(steps.finished[4].first, failed_before);
    EXPECT_EQ(f.connect->syn_count(), 0u);
  });
}

TEST_F(ConnectManagerTest, ConnectionLimitAndReleaseWhileWaiting) {
  plain_listener server;
  f.run([&] {
    // With room for one connection, the first socket fills the limit for as long as it stays open,
    // even after its connect has finished.
    f.connect->set_max_connection(1);
    connect("127.0.0.1", server.port, 0);
  });
  ASSERT_TRUE(sink->wait_for(1));
  EXPECT_EQ(error_of(0), 0);
  f.run([&] {
    connect("127.0.0.1", server.port, 0);
    connect("127.0.0.1", server.port, 0);
    // Both wait: the one connection held counts against the limit.
    EXPECT_EQ(f.connect->syn_count(), 2u);
    EXPECT_EQ(f.connect->connection_count(), 1u);
    // Closing a waiting socket aborts its connect.
    EXPECT_EQ(sockets[2]->Close(), S_OK);
    // The closed socket's request left the queue within Close itself; its completion reaches the
    // sink afterwards.
    EXPECT_EQ(f.connect->syn_count(), 1u);
  });
  ASSERT_TRUE(sink->wait_for(2));
  EXPECT_EQ(error_of(2), 995);
  // The other one still waits.
  f.run([&] {
    // The completions so far are the first connect and the aborted one. Closing a socket that only
    // waited frees no connection, so the remaining request must not have moved.
    EXPECT_EQ(sink->seen().size(), 2u);
    EXPECT_EQ(sink->seen()[1].op, ops[2].get());
    EXPECT_EQ(f.connect->syn_count(), 1u);
  });
  f.run([&] { EXPECT_EQ(sockets[0]->Close(), S_OK); });
  // The released connection lets the waiting request through.
  ASSERT_TRUE(sink->wait_for(3));
  EXPECT_EQ(error_of(1), 0);
}

TEST_F(ConnectManagerTest, RaisedLimitOffFrameThreadDispatches) {
  plain_listener server;
  f.run([&] {
    f.connect->set_max_connection(1);
    connect("127.0.0.1", server.port, 0);
    connect("127.0.0.1", server.port, 0);
  });
  ASSERT_TRUE(sink->wait_for(1));
  // Called on the test's thread, outside f.run. No socket is closed and no connect is added, so
  // the second completion can only come from the raise itself dispatching the waiting request.
  f.connect->set_max_connection(2);
  ASSERT_TRUE(sink->wait_for(2));
  EXPECT_EQ(error_of(1), 0);
}

// Two of a name's three addresses refuse: the request succeeds on the one
// that answers, and only that address and the name are remembered.
TEST_F(ConnectManagerTest, TriesEachAddressUntilOneAnswers) {
  plain_listener server;  // 127.0.0.1 only: .2 and .3 refuse the port
  g_dns.names["three.test"] = {0, {"127.0.0.2", "127.0.0.3", "127.0.0.1"}};
  f.run([&] { connect("three.test", server.port, 0); });
  ASSERT_TRUE(sink->wait_for(1));
  EXPECT_EQ(error_of(0), 0);
  f.run([&] {
    ASSERT_FALSE(steps.tried.empty());
    EXPECT_EQ(steps.tried.front(),
              std::make_pair(std::string("127.0.0.2"), int32_t{10061}));
    EXPECT_EQ(steps.tried.back().first, "127.0.0.1");
    // A refusal is not remembered while another address of the name can still answer, so both stay
    // at 50, as if never tried.
    EXPECT_EQ(f.connect->ranking("127.0.0.2", server.port), 50);
    EXPECT_EQ(f.connect->ranking("127.0.0.3", server.port), 50);
    EXPECT_GE(f.connect->ranking("127.0.0.1", server.port), 80);
    EXPECT_GE(f.connect->ranking("three.test", server.port), 80);
    // The socket that answered replaced the refused one and still sends
    // without delay.
    EXPECT_TRUE(socket_test::sends_without_delay(
        static_cast<CAsynTcpSocket*>(sockets[0].get())
            ->socket_device()
            ->handle()));
  });
}

TEST_F(ConnectManagerTest, RefusedLiteralRanksZero) {
  refused_port refused;
  f.run([&] { connect("127.0.0.1", refused.port, 0); });
  ASSERT_TRUE(sink->wait_for(1));
  EXPECT_EQ(error_of(0), 10061);
  // A literal has no other address to fall back on, so its refusal is final and is remembered as
  // 0, unlike the refused addresses of a name that connected in the end.
  f.run([&] { EXPECT_EQ(f.connect->ranking("127.0.0.1", refused.port), 0); });
}

TEST_F(ConnectManagerTest, CloseDuringLookupCancelsIt) {
  // Held, so the lookup is certain to be unfinished when the socket closes.
  g_dns.held = {"held.test"};
  f.run([&] {
    connect("held.test", 80, 0);
    EXPECT_EQ(sockets[0]->Close(), S_OK);
  });
  ASSERT_TRUE(sink->wait_for(1));
  EXPECT_EQ(error_of(0), 995);
  std::lock_guard<std::mutex> g(g_dns.lock);
  // The lookup was withdrawn through the exports exactly once, and the empty waiting list shows
  // that its record is gone.
  EXPECT_EQ(g_dns.cancelled, 1);
  EXPECT_TRUE(g_dns.waiting.empty());
}

// A statistics store that keeps 64-bit values in memory.
class memory_stats : public setting_test::stat_stub {
 public:
  HRESULT SetInt64(uint32_t section_length,
                   const char* section,
                   uint32_t key_length,
                   const char* key,
                   int64_t value) override {
    // Stored under "section/key", the form in which the statistics test fills and reads the map.
    values[setting_test::key_of(section_length, section, key_length, key)] =
        value;
    return S_OK;
  }
  HRESULT GetInt64(uint32_t section_length,
                   const char* section,
                   uint32_t key_length,
                   const char* key,
                   int64_t* value) override {
    return setting_test::find_value(values, section_length, section, key_length,
                                    key, value);
  }
  std::map<std::string, int64_t> values;
};

TEST_F(ConnectManagerTest, StatisticsWrittenAtStop) {
  plain_listener server;
  g_dns.names["loop.test"] = {0, {"127.0.0.1"}};
  auto stats = platform::make_com_object<memory_stats>();
  // The long-term section already holds averages: the new ones are folded
  // in as (stored + new) / 2.
  stats->values["connect_manager/request_time_average"] = 1000;
  // A stored 0 counts as no average yet: the test expects the new value as it is, not half of it.
  stats->values["connect_manager/dns_time_average"] = 0;
  asyn_frame::stat_data wrapper(stats.get());
  f.run([&] {
    connect("loop.test", server.port, 0);
    // A literal address needs no lookup, so loop.test alone supplies a lookup time.
    connect("127.0.0.1", server.port, 0);
  });
  ASSERT_TRUE(sink->wait_for(2));
  f.run([&] {
    // The store has to be in the registry before the manager is destroyed, since the destructor
    // writes the averages. It is taken out again afterwards because wrapper lives only as long as
    // this test.
    f.frame.registry.statistics = &wrapper;
    f.connect->remove_listener(&steps);
    f.connect->stop();
    // Cleared before the manager goes, so the registry does not point at a destroyed one.
    f.frame.registry.connect = nullptr;
    f.connect.reset();
    f.frame.registry.statistics = nullptr;
  });
  auto& v = stats->values;
  ASSERT_TRUE(v.count("connect_manager_once/request_time_average"));
  ASSERT_TRUE(v.count("connect_manager_once/connect_time_average"));
  ASSERT_TRUE(v.count("connect_manager_once/dns_time_average"));
  int64_t once = v["connect_manager_once/request_time_average"];
  // With a new average of 20, for example, the long-term value becomes (1000 + 20) / 2 = 510.
  EXPECT_EQ(v["connect_manager/request_time_average"], (1000 + once) / 2);
  // Nothing was stored under this key beforehand, so the new average is taken over unhalved.
  EXPECT_EQ(v["connect_manager/connect_time_average"],
            v["connect_manager_once/connect_time_average"]);
  EXPECT_EQ(v["connect_manager/dns_time_average"],
            v["connect_manager_once/dns_time_average"]);
  // The fixture's own teardown needs a manager again.
  f.run([&] {
    f.connect = std::make_unique<connect_manager>(f.registry());
    f.connect->set_dns_exports(&kFakeDns);
    f.connect->start();
    f.frame.registry.connect = f.connect.get();
  });
}

// The service raises each step as IConnectManagerEvents with the operation's
// COM face.
class event_recorder : public platform::com_object_root<IConnectManagerEvents> {
 public:
  HRESULT OnConnectRequest(IAsynIoOperation* op,
                           uint32_t n,
                           const char* host,
                           uint16_t port,
                           int32_t bonus) override {
    // The host comes with its length, so the text is built from both and does not rely on a
    // closing zero. The bonus is logged as the caller gave it, without the host's ranking.
    log.push_back("request " + std::string(host, n) + ":" +
                  std::to_string(port) + " " + std::to_string(bonus));
    // Kept without a reference, for comparing pointers only; the fixture's ops vector holds the
    // operation meanwhile.
    ops.push_back(op);
    return S_OK;
  }
  HRESULT OnNameResolved(IAsynIoOperation* op,
                         int32_t status,
                         const tagSTRING_ARRAY* list) override {
    std::vector<std::string> a;
    string_array_to_vector(*list, a);
    std::string joined;
    for (auto& x : a)
      joined += " " + x;
    log.push_back("resolved " + std::to_string(status) + joined);
    ops.push_back(op);
    return S_OK;
  }
  HRESULT OnConnectSignalled(IAsynIoOperation* op,
                             int32_t error,
                             uint32_t n,
                             const char* address) override {
    log.push_back("signalled " + std::to_string(error) + " " +
                  std::string(address, n));
    ops.push_back(op);
    return S_OK;
  }
  HRESULT OnConnectFinished(IAsynIoOperation* op, int32_t error) override {
    log.push_back("finished " + std::to_string(error));
    ops.push_back(op);
    return S_OK;
  }
  std::vector<std::string> log;
  std::vector<IAsynIoOperation*> ops;
};

TEST_F(ConnectManagerTest, ServiceRaisesEachStep) {
  plain_listener server;
  g_dns.names["loop.test"] = {0, {"127.0.0.1"}};
  auto service = platform::make_com_object<CConnectManager>();
  auto events = platform::make_com_object<event_recorder>();
  EXPECT_EQ(service->Advise(events.get()), S_OK);
  // A sink can be advised once; the second try is refused, as is a second Unadvise at the end.
  EXPECT_EQ(service->Advise(events.get()), E_UNEXPECTED);
  f.run([&] {
    f.connect->add_listener(service.get());
    connect("loop.test", server.port, 3);
  });
  ASSERT_TRUE(sink->wait_for(1));
  // The service is local to this test, so it must leave the manager's listener list before it goes
  // out of scope.
  f.run([&] { f.connect->remove_listener(service.get()); });
  const std::string port = std::to_string(server.port);
  // The signal may come after the connect already finished at once.
  std::vector<std::string> expected = {"request loop.test:" + port + " 3",
                                       "resolved 0 127.0.0.1",
                                       "signalled 0 127.0.0.1", "finished 0"};
  // When the connect finishes at once, three steps are logged and the signal is missing, so it is
  // dropped from the expected list too.
  if (events->log.size() == 3)
    expected.erase(expected.begin() + 2);
  EXPECT_EQ(events->log, expected);
  for (IAsynIoOperation* o : events->ops)
    EXPECT_EQ(o, ops[0].get());
  EXPECT_EQ(service->Unadvise(events.get()), S_OK);
  EXPECT_EQ(service->Unadvise(events.get()), E_UNEXPECTED);
}

}  // namespace

}  // namespace framework
