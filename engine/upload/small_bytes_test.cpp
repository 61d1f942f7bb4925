#include "engine/upload/small_bytes.h"

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <utility>
#include <vector>

#include "engine/upload/block_base.h"
#include "engine/upload/rare_field.h"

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

const std::vector<size_t> kLengths = {0,  1,  7,  8,  15, 16, 17,
                                      20, 21, 22, 23, 24, 40, 300};

// Every length in and out whole, on its own and through copies, moves and
// assignments between values of other lengths (kept in the value or on the
// heap), also from a view of the value's own bytes.
template <size_t N>
void every_length_comes_back_whole() {
  for (size_t a : kLengths) {
    for (size_t b : kLengths) {
      SCOPED_TRACE(testing::Message() << a << " then " << b);
      const std::string first = small_bytes_of(a, 'a');
      const std::string second = small_bytes_of(b, '\x90');

      small_bytes<N> v(first);
      EXPECT_EQ(v.size(), a);
      EXPECT_EQ(v.empty(), a == 0);
      EXPECT_EQ(v.str(), first);
      EXPECT_TRUE(v == first);
      EXPECT_EQ(a == 0 && b == 0, v == second);  // other bytes

      small_bytes<N> copy(v);
      v = second;  // the copy keeps its own bytes
      EXPECT_EQ(copy.str(), first);
      EXPECT_EQ(v.str(), second);

      small_bytes<N> moved(std::move(copy));
      EXPECT_EQ(moved.str(), first);
      moved = std::move(v);
      EXPECT_EQ(moved.str(), second);

      small_bytes<N> assigned;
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

TEST(SmallBytes, EveryLengthComesBackWholeThroughCopiesMovesAndAssignments) {
  every_length_comes_back_whole<20>();
  every_length_comes_back_whole<23>();
}

TEST(SmallBytes, FitsItsLengthInOneByteBeyondTheBytes) {
  EXPECT_EQ(sizeof(small_bytes<16>), 17u);
  EXPECT_EQ(sizeof(small_bytes<20>), 21u);
  EXPECT_EQ(sizeof(small_bytes<23>), 24u);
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

// The fields few upload records fill: each value comes back whole through
// copies (deep: a copy changed later leaves its source alone), moves and
// assignments, and reads "" or nothing while never set.
TEST(RareFields, AStorageIdComesBackWholeThroughCopiesAndMoves) {
  for (size_t n : kLengths) {
    SCOPED_TRACE(n);
    const std::string id = small_bytes_of(n, 'i');
    rare_string never;
    EXPECT_TRUE(never.empty());
    EXPECT_EQ(never.str(), "");
    rare_string v;
    v = id;
    EXPECT_EQ(v.str(), id);
    EXPECT_EQ(v.empty(), n == 0);
    EXPECT_EQ(v.size(), n);
    EXPECT_TRUE(v == id);
    rare_string copy(v);
    v = "other";
    EXPECT_EQ(copy.str(), id) << "the copy keeps its own bytes";
    EXPECT_EQ(v.str(), "other");
    const std::string& as_string = copy;
    EXPECT_EQ(as_string, id);
    rare_string moved(std::move(copy));
    EXPECT_EQ(moved.str(), id);
    moved = v;
    EXPECT_EQ(moved.str(), "other");
    moved = never;
    EXPECT_TRUE(moved.empty());
  }
}

TEST(RareFields, ABlockListKeepsItsBlocksInOrderThroughCopies) {
  auto indexes = [](const std::list<block_base>& blocks) {
    std::vector<int32_t> out;
    for (const block_base& b : blocks)
      out.push_back(b.get_index());
    return out;
  };
  auto block = [](int32_t index) {
    block_base b;
    b.set_index(index);
    b.set_hash(small_bytes_of(20, static_cast<char>('a' + index)));
    return b;
  };
  rare_block_list l;
  EXPECT_TRUE(l.empty());
  EXPECT_EQ(l.size(), 0u);
  EXPECT_EQ(indexes(l), std::vector<int32_t>{});
  l.push_back(block(1));
  l.push_back(block(2));
  l.push_front(block(0));
  EXPECT_EQ(indexes(l), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(l.front().get_hash(), small_bytes_of(20, 'a'));
  EXPECT_EQ(l.back().get_hash(), small_bytes_of(20, 'c'));

  rare_block_list copy(l);
  l.pop_front();
  EXPECT_EQ(indexes(l), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(indexes(copy), (std::vector<int32_t>{0, 1, 2}));
  copy.erase(copy.begin(), std::next(copy.begin(), 2));
  EXPECT_EQ(indexes(copy), (std::vector<int32_t>{2}));

  const std::vector<block_base> listed = {block(5), block(6)};
  l.assign(listed.begin(), listed.end());
  EXPECT_EQ(indexes(l), (std::vector<int32_t>{5, 6}));
  rare_block_list moved(std::move(l));
  EXPECT_EQ(indexes(moved), (std::vector<int32_t>{5, 6}));
  moved = rare_block_list();
  EXPECT_TRUE(moved.empty());
  moved.assign(listed.end(), listed.end());
  EXPECT_TRUE(moved.empty());
}

}  // namespace

}  // namespace engine
