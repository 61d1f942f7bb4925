#include "engine/upload/small_bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/upload/block_base.h"

namespace engine {

namespace {

// Distinct bytes of every value, zeros and high bytes among them, so that a
// byte lost or moved shows.
std::string small_bytes_of(size_t n, char seed) {
  std::string out;
  for (size_t i = 0; i < n; ++i)
    out.push_back(static_cast<char>(seed + 37 * i));
  return out;
}

const std::vector<size_t> kLengths = {0, 1, 7, 8, 15, 16, 17, 20, 21, 40, 300};

// Every length in and out whole, on its own and through copies, moves and
// assignments between values of other lengths (kept in the value or on the
// heap), also from a view of the value's own bytes.
TEST(SmallBytes, EveryLengthComesBackWholeThroughCopiesMovesAndAssignments) {
  for (size_t a : kLengths) {
    for (size_t b : kLengths) {
      SCOPED_TRACE(testing::Message() << a << " then " << b);
      const std::string first = small_bytes_of(a, 'a');
      const std::string second = small_bytes_of(b, '\x90');

      small_bytes<20> v(first);
      EXPECT_EQ(v.size(), a);
      EXPECT_EQ(v.empty(), a == 0);
      EXPECT_EQ(v.str(), first);
      EXPECT_TRUE(v == first);
      EXPECT_EQ(a == 0 && b == 0, v == second);  // other bytes

      small_bytes<20> copy(v);
      v = second;  // the copy keeps its own bytes
      EXPECT_EQ(copy.str(), first);
      EXPECT_EQ(v.str(), second);

      small_bytes<20> moved(std::move(copy));
      EXPECT_EQ(moved.str(), first);
      moved = std::move(v);
      EXPECT_EQ(moved.str(), second);

      small_bytes<20> assigned;
      assigned = moved;
      EXPECT_EQ(assigned.str(), second);
      assigned = assigned;  // NOLINT: itself
      EXPECT_EQ(assigned.str(), second);
      assigned = assigned.view().substr(b / 2);  // its own bytes
      EXPECT_EQ(assigned.str(), second.substr(b / 2));
      assigned.clear();
      EXPECT_TRUE(assigned.empty());
      EXPECT_EQ(assigned.str(), "");
    }
  }
}

TEST(SmallBytes, FitsItsLengthInOneByteBeyondTheBytes) {
  EXPECT_EQ(sizeof(small_bytes<16>), 17u);
  EXPECT_EQ(sizeof(small_bytes<20>), 21u);
}

// A block keeps its digests in itself; any length still comes back whole.
TEST(SmallBytes, ABlockKeepsItsDigestsWhateverTheirLength) {
  for (size_t n : kLengths) {
    SCOPED_TRACE(n);
    block_base b;
    b.set_index(3);
    b.set_hash(small_bytes_of(n, 'h'));
    b.set_md5(small_bytes_of(n, 'm'));
    b.set_range(byte_range(8, 9));
    const block_base copy = b;
    b.set_hash(small_bytes_of(n + 1, 'x'));
    EXPECT_EQ(copy.get_hash(), small_bytes_of(n, 'h'));
    EXPECT_EQ(copy.get_md5(), small_bytes_of(n, 'm'));
    EXPECT_EQ(b.get_hash(), small_bytes_of(n + 1, 'x'));
    EXPECT_EQ(copy.get_index(), 3);
    EXPECT_EQ(copy.get_range().position, 8u);
    EXPECT_EQ(copy.get_range().length, 9u);
  }
}

}  // namespace

}  // namespace engine
