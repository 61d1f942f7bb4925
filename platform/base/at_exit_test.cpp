/*
 * Checks order and nesting of at-exit lists through a shared log: each routine appends one letter,
 * so the text shows what ran and when. The tests that read g_log clear it first.
 */
#include "platform/base/at_exit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::at_exit_list;

std::string g_log;

void note_a(void*) {
  g_log += 'a';
}
void note_b(void*) {
  g_log += 'b';
}
void note_arg(void* arg) {
  g_log += *static_cast<const char*>(arg);
}
// Registers note_a while the list runs.
void register_more(void*) {
  g_log += 'r';
  at_exit_list::register_routine(&note_a, nullptr);
}

TEST(AtExitList, RunsLastRegisteredFirst) {
  g_log.clear();
  static const char c = 'c';
  {
    at_exit_list exits;
    EXPECT_TRUE(at_exit_list::register_routine(&note_a, nullptr));
    EXPECT_TRUE(at_exit_list::register_routine(&note_b, nullptr));
    EXPECT_TRUE(
        at_exit_list::register_routine(&note_arg, const_cast<char*>(&c)));
  }
  EXPECT_EQ(g_log, "cba");
}

TEST(AtExitList, NoListNoRegistration) {
  // Relies on no other test leaving a list alive.
  EXPECT_FALSE(at_exit_list::exists());
  EXPECT_FALSE(at_exit_list::register_routine(&note_a, nullptr));
}

TEST(AtExitList, ARoutineRegisteredWhileRunningRunsInTheSamePass) {
  g_log.clear();
  at_exit_list exits;
  at_exit_list::register_routine(&note_b, nullptr);
  at_exit_list::register_routine(&register_more, nullptr);
  at_exit_list::run_now();
  // register_more is on top, so it logs "r" and pushes note_a above the waiting note_b; "a"
  // therefore comes before "b".
  EXPECT_EQ(g_log, "rab");
  at_exit_list::run_now();
  EXPECT_EQ(g_log, "rab") << "nothing left";
}

TEST(AtExitList, AnInnerListShadowsTheOuterUntilItEnds) {
  g_log.clear();
  {
    at_exit_list outer;
    at_exit_list::register_routine(&note_a, nullptr);
    {
      at_exit_list inner;
      at_exit_list::register_routine(&note_b, nullptr);
    }
    // Only inner has been destroyed here; note_a still waits on outer.
    EXPECT_EQ(g_log, "b");
    EXPECT_TRUE(at_exit_list::exists());
  }
  EXPECT_EQ(g_log, "ba");
  EXPECT_FALSE(at_exit_list::exists());
}

}  // namespace
