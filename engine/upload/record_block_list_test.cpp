/*
 * Runs a table of block lists through record_block_list and compares what comes out with what went
 * in. Each case is built twice, by assigning the whole vector and by pushing block by block, since
 * the two paths choose between the in-place form and the heap vector separately. The assigned list
 * is then copied, moved and copy-assigned in a chain, and each copy's source is altered before the
 * copy is read, so shared storage would show.
 */
#include "engine/upload/record_block_list.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace engine {

namespace {

block_base block(int32_t index,
                 uint64_t progress,
                 uint64_t position,
                 uint64_t length,
                 std::string hash,
                 std::string md5) {
  block_base b;
  b.set_index(index);
  b.set_progress(progress);
  b.set_range(byte_range(position, length));
  b.set_hash(hash);
  b.set_md5(md5);
  return b;
}

void expect_same(const std::vector<block_base>& want,
                 const std::vector<block_base>& got,
                 const std::string& what) {
  // A size mismatch returns from this helper only, which keeps got[i] below in range; the calling
  // test carries on with its next check.
  ASSERT_EQ(want.size(), got.size()) << what;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(want[i].get_index(), got[i].get_index()) << what << " #" << i;
    EXPECT_EQ(want[i].get_progress(), got[i].get_progress()) << what;
    EXPECT_EQ(want[i].get_range().position, got[i].get_range().position)
        << what;
    EXPECT_EQ(want[i].get_range().length, got[i].get_range().length) << what;
    EXPECT_EQ(want[i].get_hash(), got[i].get_hash()) << what;
    EXPECT_EQ(want[i].get_md5(), got[i].get_md5()) << what;
  }
}

// Every list, in whichever form it is kept, comes out as it went in: by
// assignment and by push_back, through copies and moves, and a copy is its
// own.
TEST(RecordBlockList, EveryListComesOutFieldByFieldInOrder) {
  const std::string h1(20, 'a'), h2(20, 'b'), m1(16, 'A'), m2(16, 'B');
  // Only a lone block with index 0, progress 0 and position 0 stays in place; its length and
  // digests do not matter, so the 40 and 33 byte digests go to the heap inside small_bytes while
  // the list itself makes no vector.
  const struct {
    const char* name;
    std::vector<block_base> blocks;
  } cases[] = {
      {"none", {}},
      {"one first block", {block(0, 0, 0, 5000, h1, m1)}},
      {"one first block, open-ended", {block(0, 0, 0, byte_range::open_length,
                                             h1, m1)}},
      {"one first block, empty digests", {block(0, 0, 0, 0, "", "")}},
      {"one first block, long digests",
       {block(0, 0, 0, 9, std::string(40, 'x'), std::string(33, 'y'))}},
      {"one block, not the first", {block(3, 0, 12, 5, h1, m1)}},
      {"one first block with progress", {block(0, 7, 0, 5, h1, m1)}},
      {"one block at a later byte", {block(0, 0, 4, 5, h1, m1)}},
      {"a new block (number -1)", {block_base()}},
      {"two blocks",
       {block(0, 0, 0, 4194304, h1, m1), block(1, 0, 4194304, 10, h2, m2)}},
      {"two blocks, the second first",
       {block(1, 0, 4194304, 10, h2, m2), block(0, 0, 0, 4194304, h1, m1)}},
  };
  for (const auto& c : cases) {
    record_block_list assigned;
    // Index 5 forces the heap vector, so the next assignment must drop it even when the new list
    // is empty or kept in place.
    assigned = std::vector<block_base>{block(5, 5, 5, 5, h2, m2)};  // replaced
    assigned = c.blocks;
    EXPECT_EQ(c.blocks.size(), assigned.size()) << c.name;
    EXPECT_EQ(c.blocks.empty(), assigned.empty()) << c.name;
    expect_same(c.blocks, assigned.get(), c.name);
    for (size_t i = 0; i < c.blocks.size(); ++i)
      expect_same({c.blocks[i]}, {assigned[i]}, c.name);

    // With two blocks in file order, the first push is kept in place and the second, at 4194304,
    // moves it into a new vector ahead of itself.
    record_block_list pushed;
    for (const block_base& b : c.blocks)
      pushed.push_back(b);
    expect_same(c.blocks, pushed.get(), std::string(c.name) + ", pushed");

    record_block_list copy(assigned);
    assigned.push_back(block(9, 0, 90, 1, h2, m2));
    assigned.clear();
    expect_same(c.blocks, copy.get(), std::string(c.name) + ", copied");
    record_block_list moved(std::move(copy));
    expect_same(c.blocks, moved.get(), std::string(c.name) + ", moved");
    EXPECT_TRUE(copy.empty()) << c.name;  // NOLINT: moved from on purpose
    record_block_list assigned_copy;
    assigned_copy = moved;
    // Emptied before the comparison, which reads assigned_copy through its implicit conversion to
    // a vector.
    moved = std::vector<block_base>{};
    expect_same(c.blocks, assigned_copy,
                std::string(c.name) + ", copy-assigned");
    EXPECT_TRUE(moved.empty()) << c.name;
  }
}
}  // namespace

}  // namespace engine
