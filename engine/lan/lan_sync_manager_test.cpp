#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/dll_factory/setting.h"
#include "common/udp_channel/udp_test_util.h"
#include "engine/lan/lan_bytes_test_util.h"
#include "engine/lan/lan_search_record.h"
#include "engine/lan/lan_sync_cmd.h"
#include "engine/lan/lan_sync_links.h"
#include "engine/lan/lan_sync_manager.h"
#include "engine/lan/lan_sync_search_cache.h"
#include "platform/base/task_thread.h"
#include "platform/base/waitable_task.h"
#include "tests/kit/eventually.h"
#include "tests/kit/fake_clock.h"
#include "tests/kit/fake_settings.h"

namespace engine {

namespace {

using lan_test::bytes;
using lan_test::operator+;
using listener = frame_client::udp_test::raw_socket;

bytes be16(uint16_t v) {
  return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}
bytes be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

// The header this process writes: release id 7, user id 0 (the manager never
// puts the account's id on the network).
bytes header(uint8_t type, uint32_t body_length) {
  return bytes{0x01, type, 0x00, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0} +
         be32(body_length);
}
// A header of another machine, with the user id it declares.
bytes foreign_header(uint8_t type, uint32_t body_length, uint64_t user) {
  bytes h{0x01, type, 0x00, 0, 0, 0, 7};
  for (int shift = 56; shift >= 0; shift -= 8)
    h.push_back(static_cast<uint8_t>(user >> shift));
  return h + be32(body_length);
}

bytes answer_bytes(const std::string& gcid, uint16_t http_port) {
  return foreign_header(102, 6 + static_cast<uint32_t>(gcid.size()), 99) +
         be16(http_port) + be32(static_cast<uint32_t>(gcid.size())) + gcid;
}

bytes search_bytes(const std::string& gcid,
                   uint16_t udp_port,
                   uint64_t nsid,
                   uint64_t user = 99) {
  bytes body = be16(udp_port) + be32(static_cast<uint32_t>(gcid.size())) +
               gcid + bytes(8, 0);
  for (int shift = 56; shift >= 0; shift -= 8)
    body.push_back(static_cast<uint8_t>(nsid >> shift));
  return foreign_header(2, static_cast<uint32_t>(body.size()), user) + body;
}

std::string gcid_of(char c) {
  return std::string(40, c);
}

// The engine around the manager: sync-thread work queued for the test to
// run (or, with a thread given, run there), results recorded as they would
// reach the network thread, a journal of (content id, namespace) -> file.
class recording_links : public lan_sync_links {
 public:
  bool post_to_sync(std::function<void()> task) override {
    if (sync_thread)
      return sync_thread->post_task(FROM_HERE, std::move(task));
    std::lock_guard<std::mutex> hold(lock);
    queued.push_back(std::move(task));
    return true;
  }
  bool post_results(const lan_search_done& callback,
                    std::unique_ptr<lan_search_results> results) override {
    callback(std::move(results));
    return true;
  }
  void post_search_hit(std::unique_ptr<lan_search_hit> hit) override {
    std::lock_guard<std::mutex> hold(lock);
    hits.push_back(*hit);
  }
  void post_bind_port(uint16_t port) override { bind_ports.push_back(port); }
  bool find_file(const std::string& gcid,
                 uint64_t nsid,
                 std::u16string* path,
                 uint64_t* size) override {
    auto it = files.find({gcid, nsid});
    if (it == files.end())
      return false;
    *path = it->second;
    *size = 4242;
    return true;
  }

  size_t run_sync() {
    std::vector<std::function<void()>> now;
    {
      std::lock_guard<std::mutex> hold(lock);
      now.swap(queued);
    }
    for (auto& task : now)
      task();
    return now.size();
  }
  std::vector<lan_search_hit> hits_seen() {
    std::lock_guard<std::mutex> hold(lock);
    return hits;
  }

  platform::task_thread* sync_thread = nullptr;
  std::mutex lock;
  std::vector<std::function<void()>> queued;
  std::vector<lan_search_hit> hits;
  std::vector<uint16_t> bind_ports;
  std::map<std::pair<std::string, uint64_t>, std::u16string> files;
};

// Result lists as the callbacks got them, in order.
struct result_log {
  lan_search_done callback(const std::string& tag) {
    return [this, tag](std::unique_ptr<lan_search_results> r) {
      std::lock_guard<std::mutex> hold(lock);
      lists.emplace_back(tag, *r);
    };
  }
  size_t size() {
    std::lock_guard<std::mutex> hold(lock);
    return lists.size();
  }
  std::mutex lock;
  std::vector<std::pair<std::string, lan_search_results>> lists;
};

// "address:port:status" for each entry.
std::vector<std::string> entries(const lan_search_results& list) {
  std::vector<std::string> out;
  for (const auto& [address, r] : list) {
    EXPECT_EQ(address, r.peer_address);
    out.push_back(address + ":" + std::to_string(r.peer_port) + ":" +
                  std::to_string(r.status));
  }
  return out;
}

class LanSyncManager : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_ = platform::make_com_object<test_kit::fake_settings>();
    settings_->set_number("env", "product_release_id", 7);
    settings_->set_number("plexa", "lan_serve", 1);
    dll_factory::setting::Create(settings_.get());
    set_lan_sync_user_id(0);
  }
  void TearDown() override { dll_factory::setting::Destroy(); }

  // Started on loopback; what it would multicast reaches `group_`.
  void start(lan_sync_manager& m, uint64_t user = 5, uint16_t http = 5630) {
    frame_client::udp_start_settings channel;
    channel.mode = frame_client::udp_socket::mode_plain;
    m.set_unicast_for_testing(channel, "127.0.0.1", group_.port());
    ASSERT_TRUE(m.start(user, http));
    bytes keepalive;
    ASSERT_TRUE(group_.receive(&keepalive));
    // The first keepalive: the bound port, the block server, no user id.
    EXPECT_EQ(header(1, 8) + be16(m.transmitter().local_port()) + be16(http) +
                  be32(0),
              keepalive);
  }
  void feed(lan_sync_manager& m,
            const bytes& datagram,
            const std::string& from = "10.0.0.2") {
    m.on_recv(datagram.size() > 1 ? datagram[1] : 0,
              reinterpret_cast<const char*>(datagram.data()),
              static_cast<uint32_t>(datagram.size()), from, nullptr);
  }

  platform::com_ptr<test_kit::fake_settings> settings_;
  listener group_;
  recording_links links_;
  result_log results_;
};

TEST_F(LanSyncManager, SearchesEndOnceTheirTimeOutHasPassed) {
  test_kit::fake_clock clock(0xFFFFF000u);  // wraps during the searches
  lan_sync_manager m(&links_);

  // Stopped: failed at once.
  m.search(gcid_of('a'), 9, results_.callback("stopped"), 3000);
  ASSERT_EQ(1u, results_.size());
  EXPECT_EQ((std::vector<std::string>{":0:2"}),
            entries(results_.lists[0].second));
  EXPECT_EQ(gcid_of('a'), results_.lists[0].second.at("").content_id);

  start(m);
  m.search(gcid_of('a'), 0x0102030405060708ULL, results_.callback("a"), 3000);
  bytes sent;
  ASSERT_TRUE(group_.receive(&sent));
  const bytes nsid_bytes{1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(header(2, 62) + be16(m.transmitter().local_port()) + be32(40) +
                gcid_of('a') + bytes(8, 0) + nsid_bytes,
            sent);

  // A second search for the same content: failed at once, the first goes on.
  m.search(gcid_of('a'), 9, results_.callback("again"), 3000);
  ASSERT_EQ(2u, results_.size());
  EXPECT_EQ("again", results_.lists[1].first);
  EXPECT_EQ((std::vector<std::string>{":0:2"}),
            entries(results_.lists[1].second));

  m.search(gcid_of('b'), 9, results_.callback("b"), 1000);
  ASSERT_TRUE(group_.receive(&sent));

  // Three machines answer, one of them twice (the first answer stays);
  // answers that cannot belong to the search are not counted.
  feed(m, answer_bytes(gcid_of('a'), 7001), "10.0.0.2");
  feed(m, answer_bytes(gcid_of('a'), 7009), "10.0.0.2");
  feed(m, answer_bytes(gcid_of('a'), 7002), "10.0.0.3");
  feed(m, answer_bytes(gcid_of('a'), 7003), "10.0.0.4");
  feed(m, answer_bytes(gcid_of('c'), 7004), "10.0.0.5");  // not pending
  feed(m, answer_bytes(gcid_of('a'), 0), "10.0.0.6");     // no server
  feed(m, answer_bytes(std::string(39, 'a'), 7005), "10.0.0.7");
  bytes trailing = answer_bytes(gcid_of('a'), 7006) + bytes{0};
  feed(m, trailing, "10.0.0.8");
  bytes cut = answer_bytes(gcid_of('a'), 7007);
  cut.pop_back();
  feed(m, cut, "10.0.0.9");
  feed(m, bytes(cut.begin(), cut.begin() + 18), "10.0.0.10");

  clock.advance(999);
  m.OnTimerCheckResult();
  EXPECT_EQ(2u, results_.size());
  clock.advance(1);  // b's time-out: nobody answered
  m.OnTimerCheckResult();
  ASSERT_EQ(3u, results_.size());
  EXPECT_EQ("b", results_.lists[2].first);
  EXPECT_EQ((std::vector<std::string>{":0:1"}),
            entries(results_.lists[2].second));

  clock.advance(1999);
  m.OnTimerCheckResult();
  EXPECT_EQ(3u, results_.size());
  clock.advance(1);
  m.OnTimerCheckResult();
  ASSERT_EQ(4u, results_.size());
  EXPECT_EQ("a", results_.lists[3].first);
  EXPECT_EQ((std::vector<std::string>{"10.0.0.2:7001:0", "10.0.0.3:7002:0",
                                      "10.0.0.4:7003:0"}),
            entries(results_.lists[3].second));
  EXPECT_EQ(0x0102030405060708ULL,
            results_.lists[3].second.at("10.0.0.3").nsid);

  // Delivered once: nothing is pending any more.
  clock.advance(10000);
  m.OnTimerCheckResult();
  EXPECT_EQ(4u, results_.size());
  EXPECT_EQ(0u, m.pending_count());
}

TEST_F(LanSyncManager, StopEndsEverySearchAndDropsItsAnswers) {
  test_kit::fake_clock clock;
  lan_sync_manager m(&links_);
  start(m, 5, 5630);
  EXPECT_EQ((std::vector<uint16_t>{m.transmitter().local_port()}),
            links_.bind_ports);

  // Started again: only the user id and the port change.
  EXPECT_TRUE(m.start(6, 5631));
  EXPECT_EQ(6u, m.user_id());
  EXPECT_EQ(5631, m.http_port());
  EXPECT_EQ(1u, links_.bind_ports.size());

  m.search(gcid_of('a'), 1, results_.callback("a"), 3000);
  m.search(gcid_of('b'), 1, results_.callback("b"), 3000);
  feed(m, answer_bytes(gcid_of('a'), 7001));
  m.stop();
  ASSERT_EQ(2u, results_.size());
  for (const auto& [tag, list] : results_.lists)
    EXPECT_EQ((std::vector<std::string>{":0:1"}), entries(list)) << tag;
  EXPECT_FALSE(m.started());
  EXPECT_EQ(0, m.http_port());

  // Answers after the stop find nothing to join.
  feed(m, answer_bytes(gcid_of('a'), 7001));
  clock.advance(5000);
  m.OnTimerCheckResult();
  EXPECT_EQ(2u, results_.size());
}

TEST_F(LanSyncManager, ReceivedSearchesAreAnsweredOnlyForHeldNamespaces) {
  lan_sync_manager m(&links_);
  links_.files[{gcid_of('a'), 9}] = u"/sync/a.bin";
  links_.files[{gcid_of('b'), 9}] = u"/sync/b.bin";
  start(m, 5, 5630);
  listener searcher;

  // Before the local scan has finished nothing is served.
  feed(m, search_bytes(gcid_of('a'), searcher.port(), 9), "127.0.0.1");
  ASSERT_EQ(1u, links_.run_sync());
  m.set_serving_enabled();

  struct row {
    const char* what;
    bytes datagram;
    size_t queued;  // work for the sync thread
  };
  const row rows[] = {
      {"39 digits", search_bytes(std::string(39, 'a'), searcher.port(), 9), 0},
      {"41 digits", search_bytes(std::string(41, 'a'), searcher.port(), 9), 0},
      {"a namespace not held", search_bytes(gcid_of('a'), searcher.port(), 8),
       1},
      // The searcher claims this account's user id: that proves nothing, so
      // the namespace still has to be one this machine holds.
      {"the claimed own user id",
       search_bytes(gcid_of('a'), searcher.port(), 8, 5), 1},
      {"bytes after the body",
       search_bytes(gcid_of('a'), searcher.port(), 9) + bytes{0}, 0},
      {"a keepalive", foreign_header(1, 8, 99) + bytes{0, 1, 0, 2, 0, 0, 0, 0},
       0},
      {"the answer", search_bytes(gcid_of('b'), searcher.port(), 9), 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    feed(m, r.datagram, "127.0.0.1");
    EXPECT_EQ(r.queued, links_.run_sync());
  }
  // Only the last search was answered: the first datagram is its answer.
  bytes got;
  ASSERT_TRUE(searcher.receive(&got));
  EXPECT_EQ(header(102, 46) + be16(5630) + be32(40) + gcid_of('b'), got);

  // Every handled search reached the cache; only the held one with a path.
  const std::vector<lan_search_hit> hits = links_.hits_seen();
  ASSERT_EQ(4u, hits.size());
  EXPECT_TRUE(hits[0].local_path.empty());  // before the scan
  EXPECT_TRUE(hits[1].local_path.empty());
  EXPECT_EQ(99u, hits[1].searcher_user_id);
  EXPECT_TRUE(hits[2].local_path.empty());
  EXPECT_EQ(5u, hits[2].searcher_user_id);
  EXPECT_EQ(u"/sync/b.bin", hits[3].local_path);
  EXPECT_EQ(4242u, hits[3].size);
  EXPECT_EQ(9u, hits[3].nsid);
}

TEST_F(LanSyncManager, ServingNeedsTheSettingAndABlockServerPort) {
  // LAN transfer off: nothing is bound, nothing announced, and a search
  // ends at once.
  settings_->set_number("plexa", "lan_serve", 0);
  lan_sync_manager off(&links_);
  frame_client::udp_start_settings channel;
  channel.mode = frame_client::udp_socket::mode_plain;
  off.set_unicast_for_testing(channel, "127.0.0.1", group_.port());
  EXPECT_FALSE(off.start(5, 5630));
  EXPECT_FALSE(off.started());
  EXPECT_FALSE(off.transmitter().started());
  EXPECT_TRUE(links_.bind_ports.empty());
  off.search(gcid_of('a'), 9, results_.callback("off"), 3000);
  ASSERT_EQ(1u, results_.size());
  EXPECT_EQ((std::vector<std::string>{":0:2"}),
            entries(results_.lists[0].second));

  // On, but without a block server port: searches are not even looked at.
  settings_->set_number("plexa", "lan_serve", 1);
  lan_sync_manager on(&links_);
  links_.files[{gcid_of('a'), 9}] = u"/sync/a.bin";
  start(on, 5, 5630);
  EXPECT_TRUE(on.serving_allowed());
  on.set_serving_enabled();
  on.set_http_port(0);
  listener searcher;
  feed(on, search_bytes(gcid_of('a'), searcher.port(), 9), "127.0.0.1");
  EXPECT_EQ(0u, links_.run_sync());
}

TEST_F(LanSyncManager, ReceivedSearchesWaitingForTheSyncThreadAreBounded) {
  lan_sync_manager m(&links_);
  start(m);
  const bytes search = search_bytes(gcid_of('a'), 4000, 9);
  for (uint32_t i = 0; i < lan_sync_manager::kMaxQueuedSearches + 5; ++i)
    feed(m, search, "127.0.0.1");
  EXPECT_EQ(lan_sync_manager::kMaxQueuedSearches, links_.run_sync());
  // Room again once they ran.
  feed(m, search, "127.0.0.1");
  EXPECT_EQ(1u, links_.run_sync());
}

TEST_F(LanSyncManager, AnswersPerSearchAreBounded) {
  test_kit::fake_clock clock;
  lan_sync_manager m(&links_);
  start(m);
  m.search(gcid_of('a'), 1, results_.callback("a"), 100);
  for (int i = 0; i < 100; ++i)
    feed(m, answer_bytes(gcid_of('a'), 7000), "10.0.1." + std::to_string(i));
  clock.advance(100);
  m.OnTimerCheckResult();
  ASSERT_EQ(1u, results_.size());
  EXPECT_EQ(lan_sync_manager::kMaxAnswers, results_.lists[0].second.size());
}

// Two engines' discovery on loopback, each on a sync thread of its own and
// sending to the other by unicast where it would multicast.
TEST_F(LanSyncManager, TwoEnginesFindEachOther) {
  platform::task_thread sync_a("lan_a");
  platform::task_thread sync_b("lan_b");
  ASSERT_TRUE(sync_a.start());
  ASSERT_TRUE(sync_b.start());
  recording_links links_a;
  recording_links links_b;
  links_a.sync_thread = &sync_a;
  links_b.sync_thread = &sync_b;
  links_a.files[{gcid_of('e'), 3}] = u"/sync/e.bin";
  auto a = std::make_unique<lan_sync_manager>(&links_a);
  auto b = std::make_unique<lan_sync_manager>(&links_b);

  struct call : platform::waitable_task {
    explicit call(std::function<void()> f) : fn(std::move(f)) {}
    void Run() override { fn(); }
    std::function<void()> fn;
  };
  auto on = [](platform::task_thread& t, std::function<void()> fn) {
    ASSERT_TRUE(platform::run_waitable_task(
        *t.task_runner(), FROM_HERE, std::make_unique<call>(std::move(fn))));
  };
  // Each channel first, so that each knows where the other listens.
  listener placeholder;
  frame_client::udp_start_settings channel;
  channel.mode = frame_client::udp_socket::mode_plain;
  bool started_a = false;
  bool started_b = false;
  a->set_unicast_for_testing(channel, "127.0.0.1", placeholder.port());
  b->set_unicast_for_testing(channel, "127.0.0.1", placeholder.port());
  on(sync_a, [&] { started_a = a->start(11, 5630); });
  on(sync_b, [&] { started_b = b->start(11, 5631); });
  ASSERT_TRUE(started_a && started_b);
  a->set_serving_enabled();
  on(sync_b, [&] {
    b->stop();
    b->set_unicast_for_testing(channel, "127.0.0.1",
                               a->transmitter().local_port());
    started_b = b->start(11, 5631);
  });
  ASSERT_TRUE(started_b);

  result_log found;
  on(sync_b, [&] { b->search(gcid_of('e'), 3, found.callback("e"), 300); });
  ASSERT_TRUE(test_kit::eventually([&] { return found.size() == 1; }));
  EXPECT_EQ((std::vector<std::string>{"127.0.0.1:5630:0"}),
            entries(found.lists[0].second));
  ASSERT_TRUE(
      test_kit::eventually([&] { return !links_a.hits_seen().empty(); }));
  EXPECT_EQ(u"/sync/e.bin", links_a.hits_seen()[0].local_path);

  // Content A does not hold: B's search ends empty at its time-out.
  on(sync_b, [&] { b->search(gcid_of('f'), 3, found.callback("f"), 300); });
  ASSERT_TRUE(test_kit::eventually([&] { return found.size() == 2; }));
  EXPECT_EQ((std::vector<std::string>{":0:1"}), entries(found.lists[1].second));

  on(sync_a, [&] { a.reset(); });
  on(sync_b, [&] { b.reset(); });
  sync_a.stop();
  sync_b.stop();
}

}  // namespace

}  // namespace engine
