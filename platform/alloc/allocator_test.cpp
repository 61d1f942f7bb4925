#include "platform/alloc/allocator.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

// The bytes of this process resident now.
size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

size_t heap_now() {
  const std::optional<size_t> bytes = platform::heap_bytes_in_use();
  EXPECT_TRUE(bytes) << platform::allocator_name();
  return bytes.value_or(0);
}

// `count` blocks of `size` bytes, each written through (so its pages are
// resident), freed when the holder goes.
class blocks {
 public:
  blocks(size_t size, size_t count) : size_(size) { list_.reserve(count); }
  void fill() {
    for (size_t i = list_.size(); i < list_.capacity(); ++i) {
      void* p = std::malloc(size_);
      ASSERT_NE(p, nullptr);
      std::memset(p, static_cast<int>(i), size_);
      list_.push_back(p);
    }
  }
  void free_all() {
    for (void* p : list_)
      std::free(p);
    list_.clear();
  }
  ~blocks() { free_all(); }

 private:
  size_t size_ = 0;
  std::vector<void*> list_;
};

}  // namespace

// The build links one allocator into its programs and tests (the sanitizer
// trees run the sanitizer's); the layer must find that one, or its figures
// are some other allocator's.
TEST(ProcessAllocator, IsTheOneTheBuildLinks) {
  const char* expected = std::getenv("ZEMBRA_TEST_ALLOCATOR");
  ASSERT_NE(expected, nullptr);
  EXPECT_STREQ(platform::allocator_name(), expected);
}

// The heap in use rises by what is allocated (at most a chunk header and the
// rounding to a size class more a block) and falls back when it is freed.
TEST(ProcessAllocator, HeapInUseFollowsAllocationsAndFrees) {
  constexpr size_t kTotal = 48 << 20;
  const struct {
    size_t size;
    double most_per_byte;  // the allocator's rounding and headers at most
  } cases[] = {
      {48, 1.5},  // a header of 8 bytes, rounded to 16
      {1000, 1.15},
      {40 << 10, 1.15},
      {3 << 20, 1.05},  // a mapping of its own, or pages of a span
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    blocks held(c.size, kTotal / c.size);
    const size_t before = heap_now();
    held.fill();
    const size_t full = heap_now();
    ASSERT_GE(full, before);
    const double rise = static_cast<double>(full - before);
    EXPECT_GE(rise, 0.98 * kTotal);
    EXPECT_LE(rise, c.most_per_byte * kTotal);
    held.free_all();
    const size_t after = heap_now();
    // What the allocator's per-thread caches keep of the freed blocks, if
    // it counts them as in use (the C library does), is small.
    EXPECT_LE(after, before + (kTotal / 32)) << after - before;
  }
}

// Freed memory below a block still in use stays with the allocator until it
// is given back.
TEST(ProcessAllocator, ReleaseGivesFreedMemoryBack) {
  constexpr size_t kTotal = 96 << 20;
  blocks held(256, kTotal / 256);
  const size_t start = resident_bytes();
  held.fill();
  // A block after them keeps the heap's top in use: the C library would
  // otherwise give a freed top back by itself.
  void* pin = std::malloc(256);
  ASSERT_NE(pin, nullptr);
  std::memset(pin, 1, 256);
  const size_t full = resident_bytes();
  ASSERT_GE(full, start + kTotal * 9 / 10);
  held.free_all();
  if (!platform::release_free_memory()) {
    std::free(pin);
    GTEST_SKIP() << platform::allocator_name()
                 << " has no call that gives freed memory back";
  }
  const size_t released = resident_bytes();
  EXPECT_LE(released, start + kTotal / 4)
      << "resident " << start << " at the start, " << full << " full, "
      << released << " after the release";
  std::free(pin);
}

// The out-of-memory report: the allocator's text within the buffer given,
// ended by a zero byte, however small the buffer; never past its end.
TEST(ProcessAllocator, StatsAreWrittenWithinTheBufferGiven) {
  for (size_t size : {size_t{1}, size_t{16}, size_t{200}, size_t{32768}}) {
    SCOPED_TRACE(size);
    std::vector<char> buffer(size + 64, '#');
    const size_t n = platform::write_allocator_stats(buffer.data(), size);
    ASSERT_LT(n, size);
    EXPECT_EQ(buffer[n], '\0');
    EXPECT_EQ(std::strlen(buffer.data()), n);
    for (size_t i = size; i < buffer.size(); ++i)
      ASSERT_EQ(buffer[i], '#') << "written past the end at " << i;
    if (size >= 200) {
      // Enough room for a report that says something.
      EXPECT_GT(n, 16u);
      const std::string text(buffer.data(), n);
      EXPECT_EQ(text.find("unknown"), std::string::npos) << text;
    }
  }
}
