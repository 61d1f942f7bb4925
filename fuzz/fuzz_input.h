// Taking typed values off the front of a fuzz input.
//
// A target that needs more than one value (an operation code and its
// arguments, several texts) reads them through this cursor. Running out of
// input is not an error: every read then answers zero or the empty text, so a
// target never has to check lengths and any byte string is a valid input.
//
// Thread-safety: one input, one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class fuzz_input {
 public:
  fuzz_input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }

  uint8_t byte() {
    if (size_ == 0)
      return 0;
    --size_;
    return *data_++;
  }
  uint16_t u16() { return static_cast<uint16_t>(byte() | (byte() << 8)); }
  uint32_t u32() { return u16() | (uint32_t{u16()} << 16); }
  uint64_t u64() { return u32() | (uint64_t{u32()} << 32); }
  bool flag() { return byte() & 1; }

  // Up to `count` bytes (fewer when the input ends).
  std::string bytes(size_t count) {
    if (count > size_)
      count = size_;
    std::string out(reinterpret_cast<const char*>(data_), count);
    data_ += count;
    size_ -= count;
    return out;
  }
  // A text of up to 255 bytes, its length in the byte before it.
  std::string text() { return bytes(byte()); }
  // Everything left.
  std::string rest() { return bytes(size_); }

 private:
  const uint8_t* data_;
  size_t size_;
};

// A property a target checks: on failure the process aborts, which the
// fuzzer and the replay both report with the input that caused it.
#define FUZZ_CHECK(condition)                            \
  do {                                                   \
    if (!(condition))                                    \
      fuzz_check_failed(#condition, __FILE__, __LINE__); \
  } while (0)

[[noreturn]] void fuzz_check_failed(const char* condition,
                                    const char* file,
                                    int line);
