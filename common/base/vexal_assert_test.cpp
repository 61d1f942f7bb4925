/*
 * Tests the small shared utilities together: the failed check's text and its fatal stop, the
 * socket exception's message, the heap's edge sizes and the mutex.
 */
#include "common/base/vexal_assert.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/base/heap.h"
#include "common/base/socket_exception.h"
#include "common/com_utility/mutex.h"

TEST(VexalAssert, TextLayout) {
  struct Case {
    const char* expr;
    std::string detail;
    const char* file;
    int line;
    std::string text;
  } cases[] = {
      {"a == b", "vexal_assert", ".\\asyn_io_frame", 42,
       "a == b not true, detail: vexal_assert file: .\\asyn_io_frame line: 42"},
      {"x", "", "f", 0, "x not true, detail:  file: f line: 0"},
      {"x", "d", "f", -7, "x not true, detail: d file: f line: -7"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vexal_assert_text(c.expr, c.detail, c.file, c.line), c.text);
}

// EXPECT_DEATH runs the statement in a child process and matches its standard error. The pattern
// leaves the line number open, so edits above do not break it, but it expects __FILE__ to hold the
// path from the source root.
TEST(VexalAssertDeathTest, FailedCheckStopsWithItsText) {
  EXPECT_DEATH(
      {
        int* p = nullptr;
        VEXAL_ASSERT(NULL != p);
      },
      "NULL != p not true, detail: vexal_assert file: "
      "common/base/vexal_assert_test.cpp line: [0-9]+");
}

TEST(VexalAssert, PassingCheckDoesNothing) {
  int calls = 0;
  VEXAL_ASSERT(++calls == 1);
  EXPECT_EQ(calls, 1);  // the condition is evaluated exactly once
}

TEST(SocketException, MessageCarriesUnsignedCode) {
  EXPECT_STREQ(socket_exception("asyn read request error", 10054).what(),
               "asyn read request error, error code: 10054");
  socket_exception e("connect", -1);
  EXPECT_STREQ(e.what(), "connect, error code: 4294967295");
  EXPECT_EQ(e.code(), -1);
}

// Zero bytes still give a real pointer, so null can only mean failure.
TEST(Heap, ZeroAndNegativeSizes) {
  void* p = heap_alloc(0);
  EXPECT_NE(p, nullptr);
  heap_free(p);
  EXPECT_EQ(heap_alloc(-1), nullptr);
}

TEST(Mutex, ReentrantAndExcludesOtherThreads) {
  mutex m;
  int counter = 0;
  {
    // Both locks are released at the end of this block; held any longer, they would leave the
    // thread waiting and join() hanging.
    mutex_scoped_lock outer(m);
    mutex_scoped_lock inner(m);  // same thread: does not deadlock
    ++counter;
  }
  std::thread t([&] {
    for (int i = 0; i < 10000; ++i) {
      mutex_scoped_lock g(m);
      ++counter;
    }
  });
  for (int i = 0; i < 10000; ++i) {
    mutex_scoped_lock g(m);
    ++counter;
  }
  t.join();
  // 1 from the nested locks plus 10000 from each thread; a lost update would give less.
  EXPECT_EQ(counter, 20001);
}
