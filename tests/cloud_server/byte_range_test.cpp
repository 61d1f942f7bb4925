/*
 * Checks resolve_range against a table of header values and sizes, covering plain, clamped,
 * unsatisfiable and ignored ranges. The span is compared only for rows that expect partial, as the
 * other outcomes leave it at its defaults.
 */
#include "tests/cloud_server/byte_range.h"

#include <gtest/gtest.h>

#include <string>

namespace cloud {
namespace {

TEST(CloudByteRange, HeaderResolvesAgainstSize) {
  struct {
    const char* header;  // null: no Range header
    uint64_t size;
    range_outcome want;
    uint64_t first, last;
  } cases[] = {
      {nullptr, 10, range_outcome::whole, 0, 0},
      {"bytes=0-3", 10, range_outcome::partial, 0, 3},
      {"bytes=4-", 10, range_outcome::partial, 4, 9},
      {"bytes=-3", 10, range_outcome::partial, 7, 9},
      {"bytes=-30", 10, range_outcome::partial, 0, 9},
      {"bytes=5-100", 10, range_outcome::partial, 5, 9},
      {"bytes=9-9", 10, range_outcome::partial, 9, 9},
      {"bytes=10-", 10, range_outcome::unsatisfiable, 0, 0},
      {"bytes=10-20", 10, range_outcome::unsatisfiable, 0, 0},
      {"bytes=-0", 10, range_outcome::unsatisfiable, 0, 0},
      {"bytes=0-", 0, range_outcome::unsatisfiable, 0, 0},
      {"bytes=5-2", 10, range_outcome::whole, 0, 0},
      {"bytes=0-1,4-5", 10, range_outcome::whole, 0, 0},
      {"items=0-1", 10, range_outcome::whole, 0, 0},
      {"bytes=a-", 10, range_outcome::whole, 0, 0},
      {"bytes=", 10, range_outcome::whole, 0, 0},
  };
  for (const auto& c : cases) {
    // A std::string cannot be built from a null pointer, so the row without a header gets an empty
    // text here and the call below passes null in its place.
    std::string text = c.header ? c.header : "";
    byte_range r;
    SCOPED_TRACE(c.header ? c.header : "(none)");
    ASSERT_EQ(resolve_range(c.header ? &text : nullptr, c.size, r), c.want);
    if (c.want == range_outcome::partial) {
      EXPECT_EQ(r.first, c.first);
      EXPECT_EQ(r.last, c.last);
    }
  }
}

}  // namespace
}  // namespace cloud
