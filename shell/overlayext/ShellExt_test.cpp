// The overlay rules over the engine's states, the sync-root test, the root
// cache on an injected tick, and no traffic while the client is away.
#include "shell/overlayext/ShellExt.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "shell/common/fake_engine_server.h"

namespace shell {
namespace {

unsigned Kinds(std::initializer_list<int> kinds) {
  unsigned bits = 0;
  for (int k : kinds)
    bits |= 1u << k;
  return bits;
}

unsigned KindsOf(uint8_t state) {
  unsigned bits = 0;
  for (int k = kOverlaySynced; k <= kOverlayError; ++k)
    if (IsStateOfKind(k, state))
      bits |= 1u << k;
  return bits;
}

TEST(OverlayRulesTest, StatesToKinds) {
  const unsigned synced = Kinds({kOverlaySynced});
  const unsigned syncing = Kinds({kOverlaySyncing});
  const unsigned ignored = Kinds({kOverlayIgnored});
  const unsigned error = Kinds({kOverlayError});
  const std::pair<uint8_t, unsigned> rows[] = {
      {0x00, synced},  {0x02, synced},
      {0x20, synced},  {0x40, synced},
      {0x62, synced},  {0x08, syncing},
      {0x10, syncing}, {0x0C, ignored},  // 0x04 blocks syncing and synced
      {0x88, error},                     // 0x80 blocks syncing
      {0x05, ignored}, {0x1D, ignored},
      {0x1C, ignored}, {0x84, ignored | error},  // kinds are independent
      {0x01, 0},                                 // not yet known to the engine
  };
  for (const auto& [state, want] : rows)
    EXPECT_EQ(KindsOf(state), want) << std::hex << int(state);
  EXPECT_FALSE(IsStateOfKind(0, 0));
  EXPECT_FALSE(IsStateOfKind(5, 0));
  EXPECT_STREQ(CShellExt::GetOverlayInfo(kOverlaySyncing),
               "emblem-zembra-syncing");
  EXPECT_STREQ(CShellExt::GetOverlayInfo(kOverlayError), "emblem-zembra-error");
}

TEST(OverlayRulesTest, CandidatesLieStrictlyInsideTheRoot) {
  const std::string root = "/home/u/Sync";
  const std::pair<const char*, bool> rows[] = {
      {"/home/u/Sync/a", true},   {"/home/u/Sync/a/b.txt", true},
      {"/home/u/Sync2/a", false}, {"/home/u/sync/a", false},
      {"/home/u/Sync", false},    {"/home/u/Syncx", false},
      {"/home/u", false},         {"", false},
      {"/home/u/Sync/", true},  // below the root at "/", however odd
  };
  for (const auto& [path, want] : rows)
    EXPECT_EQ(IsOverlayCandidate(root, path), want) << path;
  EXPECT_TRUE(IsOverlayCandidate("/", "/a"));
  EXPECT_FALSE(IsOverlayCandidate("", "/a"));
}

class ShellExtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.listening());
    server_.Start([this](const bytes& request) {
      if (request == bytes{1}) {
        if (fail_root_)
          return Answer::Reply({2});
        return Answer::Reply(
            RootReply(other_root_ ? u"/home/u/Other" : u"/home/u/Sync"));
      }
      if (fail_state_)
        return Answer::Reply({2});
      return Answer::Reply(StateReply(state_));
    });
  }
  void TearDown() override { server_.Stop(); }

  size_t RootQueries() {
    size_t n = 0;
    for (const bytes& r : server_.requests())
      n += r == bytes{1};
    return n;
  }

  PrivateRuntimeFolder runtime_;
  FakeEngineServer server_;
  std::atomic<bool> fail_root_{false};
  std::atomic<bool> fail_state_{false};
  std::atomic<bool> other_root_{false};  // "/home/u/Other", else "/home/u/Sync"
  std::atomic<uint8_t> state_{0x02};
  std::atomic<bool> present_{true};
  std::atomic<uint32_t> tick_{50000};
  CShellExt overlay_{[this] { return present_.load(); },
                     [this] { return tick_.load(); }};
};

TEST_F(ShellExtTest, OneStateQueryServesEveryKind) {
  state_ = 0x84;
  EXPECT_EQ(overlay_.MemberKinds("/home/u/Sync/a.txt"),
            Kinds({kOverlayIgnored, kOverlayError}));
  // The root and one state: two requests for four kinds.
  EXPECT_EQ(server_.requests().size(), 2u);
  EXPECT_TRUE(overlay_.IsMemberOf("/home/u/Sync/a.txt", kOverlayError));
  EXPECT_FALSE(overlay_.IsMemberOf("/home/u/Sync/a.txt", kOverlaySynced));

  // Outside the root, and the root itself: no state asked.
  const size_t before = server_.requests().size();
  EXPECT_EQ(overlay_.MemberKinds("/home/u/Sync"), 0u);
  EXPECT_EQ(overlay_.MemberKinds("/home/u/Sync2/a"), 0u);
  EXPECT_EQ(overlay_.MemberKinds("/home/u/sync/a"), 0u);
  EXPECT_EQ(server_.requests().size(), before);
}

TEST_F(ShellExtTest, TheRootIsKeptTenSecondsAndAFailedFetchRetried) {
  EXPECT_EQ(overlay_.MemberKinds("/home/u/Sync/a"), Kinds({kOverlaySynced}));
  EXPECT_EQ(RootQueries(), 1u);
  tick_ += kRootCacheMs;  // not past the 10000 ms
  other_root_ = true;
  EXPECT_NE(overlay_.MemberKinds("/home/u/Sync/a"), 0u);
  EXPECT_EQ(RootQueries(), 1u);

  tick_ += 1;  // past: fetched again, and the new root holds
  EXPECT_EQ(overlay_.MemberKinds("/home/u/Sync/a"), 0u);
  EXPECT_EQ(RootQueries(), 2u);
  EXPECT_NE(overlay_.MemberKinds("/home/u/Other/a"), 0u);
  EXPECT_EQ(RootQueries(), 2u);

  // A failed fetch gives no overlay and is tried again on the next item.
  tick_ += kRootCacheMs + 1;
  fail_root_ = true;
  EXPECT_EQ(overlay_.MemberKinds("/home/u/Other/a"), 0u);
  EXPECT_EQ(RootQueries(), 3u);
  fail_root_ = false;
  EXPECT_NE(overlay_.MemberKinds("/home/u/Other/a"), 0u);
  EXPECT_EQ(RootQueries(), 4u);

  // The 32-bit tick wraps: the interval is still measured right.
  tick_ = 0xFFFFFFF0u;
  EXPECT_NE(overlay_.MemberKinds("/home/u/Other/a"), 0u);
  const size_t fetched = RootQueries();
  tick_ = 0x00000010u;  // 32 ms later
  EXPECT_NE(overlay_.MemberKinds("/home/u/Other/a"), 0u);
  EXPECT_EQ(RootQueries(), fetched);
}

TEST_F(ShellExtTest, EngineFailureGivesNoOverlay) {
  fail_state_ = true;  // the single failure byte
  EXPECT_EQ(overlay_.MemberKinds("/home/u/Sync/a"), 0u);
  fail_state_ = false;
  state_ = 0x00;
  EXPECT_EQ(overlay_.MemberKinds("/home/u/Sync/a"), Kinds({kOverlaySynced}));
}

// The file manager asks from several worker threads at once.
TEST_F(ShellExtTest, ItemsAskedFromSeveralThreads) {
  state_ = 0x10;
  std::atomic<int> right{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        // Now and then past the cache's age: the root is fetched again.
        if (t == 0 && i % 5 == 0)
          tick_ += kRootCacheMs + 1;
        if (overlay_.MemberKinds("/home/u/Sync/f" + std::to_string(i)) ==
            Kinds({kOverlaySyncing}))
          ++right;
      }
    });
  }
  for (std::thread& t : threads)
    t.join();
  EXPECT_EQ(right, 80);
  EXPECT_EQ(server_.overlaps(), 0);
}

TEST_F(ShellExtTest, NoClientNoTraffic) {
  present_ = false;
  for (const char* path : {"/home/u/Sync/a", "/home/u/Sync/b/c"})
    EXPECT_EQ(overlay_.MemberKinds(path), 0u) << path;
  EXPECT_EQ(server_.connections(), 0);
}

}  // namespace
}  // namespace shell
