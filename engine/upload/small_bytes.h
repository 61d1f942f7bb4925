// small_bytes<N>: a byte string that keeps up to N bytes in itself and only a
// longer one on the heap. The digests and keys of the upload records and of
// block lists are 16 or 20 raw bytes, one past what std::string keeps without
// an allocation, and a first sync holds one of each per waiting file:
//
//   small_bytes<20> hash("...20 raw bytes...");
//   std::string copy = hash.str();
//   if (hash == other_string) ...
//
// Any length is kept exactly (a longer value costs one allocation of its
// length and bytes, as a std::string's would); the size is N + 1 bytes with
// no alignment beyond a byte, so a few of them pack tightly in a record.
//
// A value type; no locking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

namespace engine {

template <size_t N>
class small_bytes {
  static_assert(N >= sizeof(char*) && N < 255,
                "room for the heap pointer and a one-byte length");

 public:
  small_bytes() = default;
  small_bytes(std::string_view bytes) { set(bytes); }  // NOLINT: a value
  small_bytes(const std::string& bytes)                 // NOLINT: a value
      : small_bytes(std::string_view(bytes)) {}
  small_bytes(const char* bytes)  // NOLINT: a value
      : small_bytes(std::string_view(bytes)) {}
  small_bytes(const small_bytes& other) { set(other.view()); }
  small_bytes(small_bytes&& other) noexcept {
    std::memcpy(buf_, other.buf_, N);
    size_ = other.size_;
    other.size_ = 0;
  }
  small_bytes& operator=(const small_bytes& other) {
    if (this != &other)
      assign(other.view());
    return *this;
  }
  small_bytes& operator=(small_bytes&& other) noexcept {
    if (this != &other) {
      release();
      std::memcpy(buf_, other.buf_, N);
      size_ = other.size_;
      other.size_ = 0;
    }
    return *this;
  }
  small_bytes& operator=(std::string_view bytes) { return assign(bytes); }
  small_bytes& operator=(const std::string& bytes) {
    return assign(std::string_view(bytes));
  }
  small_bytes& operator=(const char* bytes) {
    return assign(std::string_view(bytes));
  }
  ~small_bytes() { release(); }

  small_bytes& assign(std::string_view bytes) {
    if (on_heap()) {
      char* old = heap();  // `bytes` may be its own
      size_ = 0;
      try {
        set(bytes);
      } catch (...) {
        size_ = kHeap;  // buf_ still holds `old`
        throw;
      }
      std::free(old);
      return *this;
    }
    set(bytes);
    return *this;
  }

  std::string_view view() const {
    if (on_heap()) {
      const char* p = heap();
      size_t n;
      std::memcpy(&n, p, sizeof n);
      return std::string_view(p + sizeof n, n);
    }
    return std::string_view(buf_, size_);
  }
  operator std::string_view() const { return view(); }  // NOLINT: a view
  std::string str() const { return std::string(view()); }
  const char* data() const { return view().data(); }
  size_t size() const { return view().size(); }
  bool empty() const { return size_ == 0 || (on_heap() && size() == 0); }
  void clear() { assign(std::string_view()); }

  friend bool operator==(const small_bytes& a, const small_bytes& b) {
    return a.view() == b.view();
  }
  friend bool operator==(const small_bytes& a, std::string_view b) {
    return a.view() == b;
  }
  friend bool operator==(const small_bytes& a, const std::string& b) {
    return a.view() == std::string_view(b);
  }
  friend bool operator==(const small_bytes& a, const char* b) {
    return a.view() == std::string_view(b);
  }

 private:
  static constexpr uint8_t kHeap = 255;

  bool on_heap() const { return size_ == kHeap; }
  // A longer value's block: its length (a size_t), then its bytes.
  char* heap() const {
    char* p;
    std::memcpy(&p, buf_, sizeof p);
    return p;
  }
  // Stores `bytes` in a value that holds nothing on the heap (they may be
  // its own bytes).
  void set(std::string_view bytes) {
    if (bytes.size() <= N) {
      if (!bytes.empty())
        std::memmove(buf_, bytes.data(), bytes.size());
      size_ = static_cast<uint8_t>(bytes.size());
      return;
    }
    const size_t n = bytes.size();
    char* p = static_cast<char*>(std::malloc(sizeof n + n));
    if (!p)
      throw std::bad_alloc();
    std::memcpy(p, &n, sizeof n);
    std::memcpy(p + sizeof n, bytes.data(), n);
    std::memcpy(buf_, &p, sizeof p);
    size_ = kHeap;
  }
  void release() {
    if (on_heap())
      std::free(heap());
    size_ = 0;
  }

  uint8_t size_ = 0;  // kHeap: buf_ holds a std::string*
  char buf_[N];
};

}  // namespace engine
