/*
 * Drives the evaluator with fixed texts and checks both the success flag and the value. Most of
 * the coverage sits in one table of accepted and refused expressions, run against two variables
 * and a clock set up beforehand. Separate tests check the shared random generator, variable lookup
 * and the nesting cap. Each test builds its own evaluator, so variables never carry over between
 * tests.
 */
#include "common/values/expression_evaluator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/kit/fake_clock.h"

namespace {

TEST(ExpressionEvaluator, ValuesAndFailures) {
  expression_evaluator ev;
  ev.set_variable("x", 5);
  ev.set_variable("Rate", 0.25);
  // 0xFFFFFFF0 is 4294967280, the value the GetTickCount row expects. It lies above the signed
  // 32-bit range, so a conversion through a signed int would show up as a negative result.
  test_kit::fake_clock clock(0xFFFFFFF0u);
  struct {
    const char* text;
    bool ok;
    double want;
  } cases[] = {
      {"add(1,2)", true, 3},
      {"sub(10,4)", true, 6},
      {"mul(x,2)", true, 10},
      {"mul(Rate,8)", true, 2},
      {"div(7,2)", true, 3.5},
      {"div(1,0.5)", false, 0},  // divisor truncates to 0
      {"div(1,-0.9)", false, 0},
      {"div(3,-1.5)", true, -2},
      {"mod(7,3)", true, 1},
      {"mod(7,0.5)", false, 0},
      {"mod(7.9,3.9)", true, 1},
      {"mod(-1,10)", true, 5},         // 0xFFFFFFFF % 10
      {"mod(4294967301,7)", true, 5},  // low 32 bits: 5
      {"mod(4294967296,1)", true, 0},
      {"max(2,9)", true, 9},
      {"min(2,9)", true, 2},
      {"and(1,2)", true, 1},
      {"and(1,-2)", true, 0},
      {"or(-1,2)", true, 1},
      {"or(-1,-2)", true, 0},
      {"cmp(2,1)", true, 1},
      {"cmp(1,2)", true, -1},
      {"cmp(x,5)", true, 0},
      {"equal(x,5)", true, 1},
      {"equal(x,6)", true, 0},
      {"greater(2,1)", true, 1},
      {"less(2,1)", true, 0},
      {"less(1,2)", true, 1},
      {"log10(0.5,5)", true, 0},  // raised to 1
      {"log10(1000,5)", true, 3},
      {"log10(0,5)", false, 0},  // the literal 0 fails
      {"pow(2,10)", true, 1024},
      {"add(mul(2,3),sub(10,max(4,x)))", true, 11},
      // Text after a complete expression or number is refused.
      {"add(1,2)xyz", false, 0},
      {"add(1,2))", false, 0},
      {"add(1,2)(", false, 0},
      {"add(1,2junk)", false, 0},
      {"add(mul(2,3)x,1)", false, 0},
      {"5junk", false, 0},
      {"\t5", false, 0},
      {"1e2", true, 100},
      {"sub(1,1)", true, 0},
      {"GetTickCount", true, 4294967280.0},
      {"x", true, 5},
      {"2.5", true, 2.5},
      {"-3", true, -3},
      {"0", false, 0},
      {"0.0", false, 0},
      {"abc", false, 0},
      {"X", false, 0},  // names are case-sensitive
      {"", false, 0},
      {"add(1, 2)", false, 0},
      {"add(1,2,3)", false, 0},
      {"foo(1,2)", false, 0},
      {"add(1,abc)", false, 0},
      {"add(1,2", false, 0},
      {"add)1,2(", false, 0},
      {"1,2", false, 0},
      {"(1,2)", false, 0},
  };
  for (const auto& c : cases) {
    // No row expects -12345, so an evaluation that reports success without storing a value fails
    // the comparison below.
    double v = -12345;
    bool ok = ev.evaluate(c.text, &v);
    EXPECT_EQ(ok, c.ok) << c.text;
    // The value is compared only when success was both expected and reported, because a failed
    // evaluation leaves it unspecified.
    if (ok && c.ok) {
      EXPECT_DOUBLE_EQ(v, c.want) << c.text;
    }
  }
}

TEST(ExpressionEvaluator, RandIsTheLibraryGenerator) {
  expression_evaluator ev;
  std::srand(77);
  int first = std::rand();
  // Seeding again with the same number restarts the sequence, so the evaluator's draw must equal
  // the one taken directly above.
  std::srand(77);
  double v = -1;
  ASSERT_TRUE(ev.evaluate("rand", &v));
  EXPECT_EQ(v, first);
}

TEST(ExpressionEvaluator, FindVariable) {
  expression_evaluator ev;
  EXPECT_EQ(ev.find_variable("x"), nullptr);
  ev.set_variable("x", 5);
  // Setting a name again replaces its value, so 6 is expected below.
  ev.set_variable("x", 6);
  ASSERT_NE(ev.find_variable("x"), nullptr);
  EXPECT_EQ(*ev.find_variable("x"), 6);
  EXPECT_EQ(ev.find_variable("x "), nullptr);
}

TEST(ExpressionEvaluator, NestingIsBounded) {
  // Wraps the literal 1 in n calls that each add 1, so the value is n + 1: n = 2 gives
  // add(add(1,1),1), which is 3.
  auto nested = [](int n) {
    std::string t;
    for (int i = 0; i < n; ++i)
      t += "add(";
    t += "1";
    for (int i = 0; i < n; ++i)
      t += ",1)";
    return t;
  };
  expression_evaluator ev;
  double v = 0;
  ASSERT_TRUE(ev.evaluate(nested(expression_evaluator::max_depth), &v));
  EXPECT_EQ(v, expression_evaluator::max_depth + 1);
  EXPECT_FALSE(ev.evaluate(nested(expression_evaluator::max_depth + 1), &v));
  // Deep input is refused at the cap, not walked level by level.
  EXPECT_FALSE(ev.evaluate(nested(20000), &v));
}

}  // namespace
