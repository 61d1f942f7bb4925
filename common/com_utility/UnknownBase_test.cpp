/*
 * Exercises both counting bases through derived probes whose destructors set a flag in a Probe
 * that outlives them, so a test can tell that an object is gone without touching it. One template
 * checks counts and module lock for both bases, another test has several threads share one count,
 * and the death tests destroy objects that are still held.
 */
#include "common/com_utility/UnknownBase.h"

#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/com/module_lock.h"

namespace {

struct Probe {
  bool destroyed = false;
};

class CSingleProbe : public CUnknownSingleThread {
 public:
  explicit CSingleProbe(Probe* p)
      : CUnknownSingleThread("CSingleProbe"), probe_(p) {}
  ~CSingleProbe() override { probe_->destroyed = true; }

 private:
  Probe* probe_;
};

class CMultiProbe : public CUnknownMultiThread {
 public:
  explicit CMultiProbe(Probe* p)
      : CUnknownMultiThread("CMultiProbe"), probe_(p) {}
  ~CMultiProbe() override { probe_->destroyed = true; }

 private:
  Probe* probe_;
};

template <class T>
void check_counting() {
  // The lock counts expected below are absolute, so nothing else in the process may hold a module
  // lock when this starts.
  ASSERT_EQ(platform::module_lock_count(), 0);
  Probe probe;
  T* object = new T(&probe);
  EXPECT_EQ(platform::module_lock_count(), 1);
  EXPECT_EQ(object->AddRef(), 2u);
  EXPECT_EQ(object->AddRef(), 3u);
  EXPECT_EQ(object->Release(), 2u);
  EXPECT_EQ(object->Release(), 1u);
  EXPECT_FALSE(probe.destroyed);
  // The creator's reference is the last: the object goes, with a count of 1,
  // so the destruction check passes.
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_TRUE(probe.destroyed);
  EXPECT_EQ(platform::module_lock_count(), 0);
}

TEST(UnknownBaseTest, CountStartsAtOneAndLastReleaseDestroys) {
  check_counting<CSingleProbe>();
  check_counting<CMultiProbe>();
}

TEST(UnknownBaseTest, MultiThreadCountIsInterlocked) {
  Probe probe;
  CMultiProbe* object = new CMultiProbe(&probe);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread pairs its calls, so the count stays between 1 and 5 and ends at 1, the creator's
    // reference. A lost update would destroy the object early or make the final Release return
    // something other than 0.
    threads.emplace_back([object] {
      for (int i = 0; i < 20000; ++i) {
        object->AddRef();
        object->Release();
      }
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_FALSE(probe.destroyed);
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_TRUE(probe.destroyed);
}

TEST(UnknownBaseDeathTest, DestroyingAHeldObjectStopsWithTheClassAndModule) {
  // This style starts the test program afresh for each death test instead of continuing from a
  // fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Probe probe;
  // Leaving the scope destroys the object with a count of 2. The expected text stops before the
  // line number, so edits to the source do not break the match.
  EXPECT_DEATH(
      {
        CSingleProbe object(&probe);
        object.AddRef();
      },
      testing::HasSubstr(
          "(\"某 CUnknownSingleThread 派生类析构时引用计数不正确\",m_dwRef == "
          "1) not true, detail: CSingleProbe@com_utility_test file: "
          ".\\com_utility\\UnknownBase line: "));
  // A direct delete bypasses Release, so the destructor finds a count of 3.
  EXPECT_DEATH(
      {
        CMultiProbe* object = new CMultiProbe(&probe);
        object->AddRef();
        object->AddRef();
        delete object;
      },
      testing::HasSubstr(
          "(\"某 CUnknownMultiThread 派生类析构时引用计数不正确\",m_dwRef == "
          "1) not true, detail: CMultiProbe@com_utility_test file: "
          ".\\com_utility\\UnknownBase line: "));
}

}  // namespace
