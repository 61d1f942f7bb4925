/*
 * Fixes the filter's table, hashes and bit positions to known values, then checks membership
 * through the public calls. Each test gets a freshly initialised filter, and since the table is
 * always the same, the expected misses are repeatable and not a matter of chance.
 */
#include "engine/database/path_filter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace engine {

namespace {

class PathFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // On the heap because the filter is larger than 1 MiB, too much for some stacks.
    filter_ = std::make_unique<path_filter>();
    std::memset(filter_.get(), 0xAB, sizeof(path_filter));  // init clears it
    path_filter_init(filter_.get());
  }
  bool has(const char16_t* p) {
    return path_filter_test(*filter_, server_path(p));
  }
  void add(const char16_t* p) {
    bloom_filter_add(filter_.get(), server_path(p));
  }

  std::unique_ptr<path_filter> filter_;
};

TEST_F(PathFilterTest, TableAndRootHashVectors) {
  EXPECT_EQ(filter_->table[0], 0x55C636E2u);    // column 0, row 0
  EXPECT_EQ(filter_->table[256], 0x76F8C1B1u);  // column 0, row 1
  EXPECT_EQ(filter_->table[1], 0x02BE0170u);    // column 1, row 0
  const uint32_t root[] = {0x256ABA4C, 0xF610D733, 0xCF5DF75B};
  for (uint32_t row = 0; row < 3; ++row)
    EXPECT_EQ(path_filter_hash(*filter_, u"/", row), root[row]) << row;
  EXPECT_EQ(path_filter_hash(*filter_, u"", 0), 0u);

  for (size_t i = 0; i < path_filter_size; ++i)
    ASSERT_EQ(filter_->bits[i], 0) << i;
  add(u"/");
  // Worked from the hashes above: 0x256ABA4C / 8, modulo 1 MiB, is byte 874313, and its low three
  // bits give bit 4.
  struct {
    size_t byte;
    uint8_t bits;
  } set[] = {{874313, 1 << 4}, {137958, 1 << 3}, {769771, 1 << 3}};
  size_t nonzero = 0;
  for (size_t i = 0; i < path_filter_size; ++i)
    nonzero += filter_->bits[i] != 0;
  EXPECT_EQ(nonzero, 3u);
  for (const auto& s : set)
    EXPECT_EQ(filter_->bits[s.byte], s.bits) << s.byte;
}

TEST_F(PathFilterTest, MembershipFoldsAsciiCaseOnly) {
  EXPECT_FALSE(has(u"/"));
  EXPECT_FALSE(has(u"/Docs"));
  add(u"/");
  add(u"/Docs");
  struct {
    const char16_t* path;
    bool present;
  } cases[] = {
      {u"/", true},     {u"/Docs", true},       {u"/docs", true},
      {u"/DOCS", true}, {u"/D\u00f6cs", false}, {u"/Docs/a", false},
      {u"/Doc", false}, {u"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(has(c.path), c.present) << std::u16string(c.path).size();

  // A snapshot of the whole filter: adding the same path again, in either case, must not change a
  // single bit.
  auto before = std::make_unique<path_filter>(*filter_);
  add(u"/Docs");
  add(u"/docs");
  EXPECT_EQ(std::memcmp(before->bits, filter_->bits, path_filter_size), 0);
}

}  // namespace

}  // namespace engine
