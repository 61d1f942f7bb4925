/*
 * Checks block values on their own and the block lists built from a HashInfo. The first test takes
 * a block_item through its defaults, emptying, assignment and the sharing of its bytes. The others
 * check the ranges derived from a file's size, and that a block held by two HashInfo copies is
 * destroyed by whichever thread drops the last reference.
 */
#include "engine/upload/block_item.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "engine/upload/hash_info.h"

namespace engine {

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

TEST(BlockItem, DefaultsCopiesAndData) {
  block_base fresh;
  EXPECT_EQ(fresh.get_index(), -1);
  EXPECT_EQ(fresh.get_range().position, 0u);
  EXPECT_EQ(fresh.get_range().length, byte_range::open_length);
  block_base copy = fresh;
  EXPECT_EQ(copy.get_index(), -1);
  EXPECT_EQ(copy.get_range().length, byte_range::open_length);

  block_item item;
  EXPECT_FALSE(item.is_ready());
  item.set_data("abc", 3);
  EXPECT_EQ(item.get_data(), "abc");
  item.set_data(nullptr, 3);
  EXPECT_TRUE(item.get_data().empty());
  // Filled again first, so that the zero length is what empties it, not the null pointer before.
  item.set_data("abc", 3);
  item.set_data("abc", 0);
  EXPECT_TRUE(item.get_data().empty());

  item.set_index(2);
  item.set_progress(9);
  item.set_hash(std::string(20, 'h'));
  item.set_md5(std::string(16, 'm'));
  item.set_range(byte_range(8 * kMiB, 5));
  item.set_data("\0\1\2\3\4", 5);  // bytes, not a C string
  item.set_file_gcid(std::string(20, 'g'));
  item.set_file_name("a.txt");
  item.set_ready(true);
  // Built first and assigned after, so this runs operator= and not the copy constructor.
  block_item sent;
  sent = item;
  EXPECT_EQ(sent.get_index(), 2);
  EXPECT_EQ(sent.get_progress(), 9u);
  EXPECT_EQ(sent.get_hash(), std::string(20, 'h'));
  EXPECT_EQ(sent.get_md5(), std::string(16, 'm'));
  EXPECT_EQ(sent.get_range().position, 8 * kMiB);
  EXPECT_EQ(sent.get_range().length, 5u);
  // The length is needed here too: the first byte is zero, and a C string would end there, empty.
  EXPECT_EQ(sent.get_data(), std::string("\0\1\2\3\4", 5));
  EXPECT_EQ(sent.get_file_gcid(), std::string(20, 'g'));
  EXPECT_EQ(sent.get_file_name(), "a.txt");
  EXPECT_TRUE(sent.is_ready());

  // Owned through the base, as the queues hold it.
  std::unique_ptr<block_base> owned = std::make_unique<block_item>(item);
  EXPECT_EQ(owned->get_index(), 2);

  // Copies share the bytes (a request's copy of a block is not a second
  // block in memory), yet new bytes for one never show in the other.
  block_item big;
  std::string bytes(4 * kMiB, 'b');
  // Read before the move. At 4 MiB the string lives on the heap, so moving it hands over the same
  // buffer and the address can be compared.
  const char* at = bytes.data();
  big.set_data(std::move(bytes));
  EXPECT_EQ(big.get_data().data(), at) << "taken over, not copied";
  block_item shared = big;
  EXPECT_EQ(shared.get_data().data(), big.get_data().data());
  shared.set_data("new", 3);
  EXPECT_EQ(shared.get_data(), "new");
  EXPECT_EQ(big.data_size(), 4 * kMiB);
  big.set_data(std::string());
  EXPECT_EQ(big.data_size(), 0u);
  EXPECT_EQ(shared.get_data(), "new");
}

TEST(HashInfo, BlockListRangesAtTheFourMebibyteBoundary) {
  // The last block starts at (blocks - 1) * 4 MiB and holds the rest: 4 MiB + 1 bytes make two
  // blocks, the last at 4 MiB with length 1. An exact multiple ends in a full block, with no empty
  // one after it.
  const struct {
    uint64_t size;
    size_t blocks;
    uint64_t last_position;
    uint64_t last_length;
  } cases[] = {
      {1, 1, 0, 1},
      {4 * kMiB - 1, 1, 0, 4 * kMiB - 1},
      {4 * kMiB, 1, 0, 4 * kMiB},
      {4 * kMiB + 1, 2, 4 * kMiB, 1},
      {12 * kMiB, 3, 8 * kMiB, 4 * kMiB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    HashInfo info;
    info.size = c.size;
    for (size_t i = 0; i < c.blocks; ++i) {
      HashInfo::block_ref block(new HashInfo::BlockHash);
      // Each block gets its own fill byte ('a' and 'A', then 'b' and 'B'), so digests in the wrong
      // order would show.
      block->gcid = std::string(20, static_cast<char>('a' + i));
      block->md5 = std::string(16, static_cast<char>('A' + i));
      info.blocks.push_back(block);
    }
    const std::vector<block_base> list = block_list_from_hash_info(info);
    // Stops the test on a mismatch, since the loop below indexes info.blocks by the list's
    // positions.
    ASSERT_EQ(list.size(), c.blocks);
    for (size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i].get_index(), static_cast<int32_t>(i));
      EXPECT_EQ(list[i].get_progress(), 0u);
      EXPECT_EQ(list[i].get_hash(), info.blocks[i]->gcid);
      EXPECT_EQ(list[i].get_md5(), info.blocks[i]->md5);
      EXPECT_EQ(list[i].get_range().position, i * 4 * kMiB);
    }
    EXPECT_EQ(list.back().get_range().position, c.last_position);
    EXPECT_EQ(list.back().get_range().length, c.last_length);
  }
}

// Counts its destructions, so the test sees where the last reference went.
struct counted_block : HashInfo::BlockHash {
  explicit counted_block(std::thread::id* died_on) : died_on_(died_on) {}
  ~counted_block() override { *died_on_ = std::this_thread::get_id(); }
  std::thread::id* died_on_;
};

TEST(HashInfo, LastReferenceDroppedOnAnotherThreadDestroysTheBlock) {
  std::thread::id died_on;
  HashInfo info;
  info.blocks.push_back(HashInfo::block_ref(new counted_block(&died_on)));
  HashInfo copy = info;  // copies share the block
  EXPECT_EQ(copy.blocks[0].get(), info.blocks[0].get());
  info.blocks.clear();
  // A default id stands for no thread, so equality means the destructor has not run.
  EXPECT_EQ(died_on, std::thread::id()) << "the copy still holds it";

  // Moving the vector passes its reference on without adding one, so clear() on the worker drops
  // the last.
  std::thread worker(
      [held = std::move(copy.blocks)]() mutable { held.clear(); });
  // Taken before join(), after which get_id() returns the default id.
  const std::thread::id worker_id = worker.get_id();
  worker.join();
  EXPECT_EQ(died_on, worker_id);
}

}  // namespace

}  // namespace engine
