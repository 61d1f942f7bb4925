#include "engine/core/engine_singleton.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/daily_event_gate.h"
#include "platform/base/at_exit.h"
#include "platform/base/clock.h"
#include "tests/kit/eventually.h"

namespace engine {

namespace {

std::string g_deleted;

// Singletons that note their deletion.
template <char Tag>
class tagged {
 public:
  static tagged* GetInstance() { return engine_singleton<tagged>::get(); }

 private:
  friend class engine_singleton<tagged>;
  tagged() = default;
  ~tagged() { g_deleted += Tag; }
};

TEST(EngineSingleton, DeletedLastMadeFirstWhenTheListRuns) {
  g_deleted.clear();
  {
    platform::at_exit_list exits;
    tagged<'a'>* a = tagged<'a'>::GetInstance();
    ASSERT_NE(a, nullptr);
    tagged<'c'>::GetInstance();
    tagged<'b'>::GetInstance();
    EXPECT_EQ(tagged<'a'>::GetInstance(), a) << "one instance";
    EXPECT_TRUE(engine_singleton<tagged<'a'>>::exists());
  }
  EXPECT_EQ(g_deleted, "bca");
  EXPECT_FALSE(engine_singleton<tagged<'a'>>::exists());
  EXPECT_FALSE(engine_singleton<tagged<'b'>>::exists());
  EXPECT_FALSE(engine_singleton<tagged<'c'>>::exists());

  g_deleted.clear();
  {
    platform::at_exit_list exits;
    tagged<'a'>::GetInstance();  // made anew after the list ran
  }
  EXPECT_EQ(g_deleted, "a");
}

// Counts its constructions; the constructor holds until every caller of the
// test has started asking, so that they meet it while it is being made.
constexpr int kCallers = 8;
std::atomic<int> g_constructed{0};
std::atomic<int> g_asking{0};

class contended {
 public:
  static contended* GetInstance() { return engine_singleton<contended>::get(); }

 private:
  friend class engine_singleton<contended>;
  contended() {
    ++g_constructed;
    test_kit::eventually([] { return g_asking.load() == kCallers; });
  }
};

TEST(EngineSingleton, ConcurrentCallersGetTheOneObjectMadeOnce) {
  g_constructed = 0;
  g_asking = 0;
  platform::at_exit_list exits;
  std::vector<contended*> got(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i)
    callers.emplace_back([&got, i] {
      ++g_asking;
      got[i] = contended::GetInstance();
    });
  for (auto& t : callers)
    t.join();
  EXPECT_EQ(g_constructed.load(), 1);
  for (contended* p : got)
    EXPECT_EQ(p, got[0]);
  EXPECT_NE(got[0], nullptr);
}

bool g_throw = false;
bool g_no_memory = false;

class fragile {
 public:
  static fragile* GetInstance() { return engine_singleton<fragile>::get(); }

  // Allocation that fails on demand. The deallocations are defined below
  // the class rather than inline in it: inlined into the singleton's new
  // expression, their call of the global delete would meet the class's own
  // allocation there, which the compiler reports as a mismatched pair.
  static void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return g_no_memory ? nullptr : ::operator new(n, std::nothrow);
  }
  static void operator delete(void* p);
  // Frees the memory when the constructor throws.
  static void operator delete(void* p, const std::nothrow_t&) noexcept;

 private:
  friend class engine_singleton<fragile>;
  fragile() {
    if (g_throw)
      throw std::runtime_error("cannot make it");
  }
};

void fragile::operator delete(void* p) {
  ::operator delete(p);
}

void fragile::operator delete(void* p, const std::nothrow_t&) noexcept {
  ::operator delete(p, std::nothrow);
}

TEST(EngineSingleton, AFailedConstructionLeavesTheSlotEmpty) {
  platform::at_exit_list exits;
  g_throw = true;
  EXPECT_THROW(fragile::GetInstance(), std::runtime_error);
  EXPECT_FALSE(engine_singleton<fragile>::exists());
  EXPECT_THROW(fragile::GetInstance(), std::runtime_error)
      << "tried again, not stuck waiting";
  g_throw = false;

  g_no_memory = true;
  EXPECT_EQ(fragile::GetInstance(), nullptr);
  EXPECT_FALSE(engine_singleton<fragile>::exists());
  g_no_memory = false;

  fragile* made = fragile::GetInstance();
  EXPECT_NE(made, nullptr);
  EXPECT_EQ(fragile::GetInstance(), made);
}

TEST(DailyEventGate, OpensOncePerLocalDay) {
  constexpr int64_t kUs = 1000000;
  constexpr uint64_t kHour = 3600 * 1000;
  // 2024-01-01 23:59:59 at UTC+8, a second before local midnight.
  const int64_t before_midnight = (1704038400LL + 86400 - 1) * kUs;
  struct ask_case {
    uint64_t advance_ms;  // before asking
    int gate;
    bool open;
  } steps[] = {
      {0, 1, true},            // 23:59:59.000
      {0, 1, false},           //
      {0, 2, true},            // each gate on its own
      {0, 3, true},            //
      {0, 3, false},           //
      {999, 1, false},         // 23:59:59.999
      {1, 1, true},            // local midnight
      {1, 1, false},           //
      {0, 2, true},            //
      {23 * kHour, 1, false},  // 23:00:00.002
      {1 * kHour, 1, true},    // the next midnight
      {0, 0, false},           // no such gates
      {0, 4, false},           //
  };
  platform::manual_clock clock(0, before_midnight, 8 * 3600);
  platform::set_current_clock_for_testing(&clock);
  {
    platform::at_exit_list exits;
    daily_event_gate* g = daily_event_gate::GetInstance();
    int n = 0;
    for (const auto& s : steps) {
      clock.advance(s.advance_ms);
      EXPECT_EQ(g->ask(s.gate), s.open) << "step " << n;
      ++n;
    }
    // A clock set back to an earlier day opens the gate again.
    clock.set_wall_time_us(before_midnight);
    EXPECT_TRUE(g->ask(1));
  }
  platform::set_current_clock_for_testing(nullptr);
}

}  // namespace

}  // namespace engine
