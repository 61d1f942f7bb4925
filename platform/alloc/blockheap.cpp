#include "platform/alloc/blockheap.h"

#include <cstdlib>
#include <mutex>
#include <vector>

namespace platform {

namespace {

// One page per slip buffer: the unit of scattered and gathered file I/O.
constexpr uint32_t kSlipSize = 4096;
// Buffers kept for reuse beyond this many are given back to the heap.
constexpr size_t kSlipPoolMax = 256;

struct slip_pool {
  std::mutex lock;
  std::vector<void*> free_list;  // guarded by lock
  ~slip_pool() {
    for (void* p : free_list)
      std::free(p);
  }
};

slip_pool& pool() {
  static slip_pool p;
  return p;
}

}  // namespace

void* block_alloc(uint32_t size) {
  return std::malloc(size == 0 ? 1 : size);
}

void block_free(void* p) {
  std::free(p);
}

void* slip_alloc() {
  {
    slip_pool& sp = pool();
    std::lock_guard<std::mutex> g(sp.lock);
    if (!sp.free_list.empty()) {
      void* p = sp.free_list.back();
      sp.free_list.pop_back();
      return p;
    }
  }
  return std::aligned_alloc(kSlipSize, kSlipSize);
}

void slip_free(void* p) {
  if (!p)
    return;
  slip_pool& sp = pool();
  std::lock_guard<std::mutex> g(sp.lock);
  if (sp.free_list.size() < kSlipPoolMax) {
    sp.free_list.push_back(p);
    return;
  }
  std::free(p);
}

uint32_t slip_size() {
  return kSlipSize;
}

}  // namespace platform
