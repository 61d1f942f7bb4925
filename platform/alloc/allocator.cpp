#include "platform/alloc/allocator.h"

#include <dlfcn.h>
#include <malloc.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {

enum class kind { unknown, glibc, tcmalloc, jemalloc, sanitizer };

// The calls of each allocator, looked up by name: a module must not name
// an allocator's library itself (it would load a second one into a program
// that runs another), so none of them is linked here.
using tc_numeric_fn = int (*)(const char*, size_t*);
using tc_release_fn = void (*)();
using tc_stats_fn = void (*)(char*, int);
using je_mallctl_fn = int (*)(const char*, void*, size_t*, void*, size_t);
using san_bytes_fn = size_t (*)();
using san_purge_fn = void (*)();

struct allocator {
  kind which = kind::unknown;
  tc_numeric_fn tc_numeric = nullptr;
  tc_release_fn tc_release = nullptr;
  tc_stats_fn tc_stats = nullptr;
  je_mallctl_fn je_mallctl = nullptr;
  san_bytes_fn san_bytes = nullptr;
  san_purge_fn san_purge = nullptr;
};

// The base of the object that defines `address`, or null.
const void* object_of(const void* address) {
  Dl_info info{};
  if (!address || !dladdr(address, &info))
    return nullptr;
  return info.dli_fbase;
}

// `name`'s definition when the object that defines malloc defines it too:
// an allocator's own calls, from the allocator that serves malloc and not
// from another library that happens to be loaded beside it.
void* beside_malloc(const char* name, const void* malloc_object) {
  void* found = dlsym(RTLD_DEFAULT, name);
  return found && object_of(found) == malloc_object ? found : nullptr;
}

allocator find_allocator() {
  allocator a;
  const void* malloc_object = object_of(dlsym(RTLD_DEFAULT, "malloc"));
  if (!malloc_object)
    return a;
  if (void* f = beside_malloc("__sanitizer_get_current_allocated_bytes",
                              malloc_object)) {
    a.which = kind::sanitizer;
    a.san_bytes = reinterpret_cast<san_bytes_fn>(f);
    a.san_purge = reinterpret_cast<san_purge_fn>(
        beside_malloc("__sanitizer_purge_allocator", malloc_object));
  } else if (void* f = beside_malloc("MallocExtension_GetNumericProperty",
                                     malloc_object)) {
    a.which = kind::tcmalloc;
    a.tc_numeric = reinterpret_cast<tc_numeric_fn>(f);
    a.tc_release = reinterpret_cast<tc_release_fn>(
        beside_malloc("MallocExtension_ReleaseFreeMemory", malloc_object));
    a.tc_stats = reinterpret_cast<tc_stats_fn>(
        beside_malloc("MallocExtension_GetStats", malloc_object));
  } else if (void* f = beside_malloc("mallctl", malloc_object)) {
    a.which = kind::jemalloc;
    a.je_mallctl = reinterpret_cast<je_mallctl_fn>(f);
#if defined(__GLIBC__)
  } else if (beside_malloc("mallinfo2", malloc_object) &&
             beside_malloc("malloc_trim", malloc_object)) {
    a.which = kind::glibc;
#endif
  }
  return a;
}

const allocator& the_allocator() {
  static const allocator a = find_allocator();
  return a;
}

}  // namespace

const char* allocator_name() {
  switch (the_allocator().which) {
    case kind::glibc:
      return "glibc";
    case kind::tcmalloc:
      return "tcmalloc";
    case kind::jemalloc:
      return "jemalloc";
    case kind::sanitizer:
      return "sanitizer";
    case kind::unknown:
      break;
  }
  return "unknown";
}

std::optional<size_t> heap_bytes_in_use() {
  const allocator& a = the_allocator();
  switch (a.which) {
    case kind::glibc: {
#if defined(__GLIBC__)
      const struct mallinfo2 m = ::mallinfo2();
      return m.uordblks + m.hblkhd;
#else
      break;
#endif
    }
    case kind::tcmalloc: {
      size_t bytes = 0;
      if (a.tc_numeric("generic.current_allocated_bytes", &bytes))
        return bytes;
      break;
    }
    case kind::jemalloc: {
      // The statistics are a snapshot taken at each new epoch.
      uint64_t epoch = 1;
      size_t bytes = 0;
      size_t length = sizeof bytes;
      if (a.je_mallctl("epoch", nullptr, nullptr, &epoch, sizeof epoch) == 0 &&
          a.je_mallctl("stats.allocated", &bytes, &length, nullptr, 0) == 0 &&
          length == sizeof bytes)
        return bytes;
      break;
    }
    case kind::sanitizer:
      return a.san_bytes();
    case kind::unknown:
      break;
  }
  return std::nullopt;
}

size_t heap_bytes_of(const void* block) {
  if (!block)
    return 0;
  const size_t usable = ::malloc_usable_size(const_cast<void*>(block));
  // The C library keeps a size word before each chunk's bytes; the others
  // keep their blocks' sizes apart from the blocks.
  return the_allocator().which == kind::glibc ? usable + sizeof(size_t)
                                              : usable;
}

namespace {

// Calls an allocator's give-back where it has one: whether it could.
bool ask(void (*release)()) {
  if (!release)
    return false;
  release();
  return true;
}

}  // namespace

bool release_free_memory() {
  const allocator& a = the_allocator();
  switch (a.which) {
    case kind::glibc:
#if defined(__GLIBC__)
      ::malloc_trim(0);
      return true;
#else
      return false;
#endif
    case kind::tcmalloc:
      return ask(a.tc_release);
    case kind::jemalloc:
      // Every arena's unused dirty pages (jemalloc's MALLCTL_ARENAS_ALL).
      return a.je_mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0) ==
             0;
    case kind::sanitizer:
      return ask(a.san_purge);
    case kind::unknown:
      break;
  }
  return false;
}

size_t write_allocator_stats(char* out, size_t size) {
  if (!out || size == 0)
    return 0;
  out[0] = '\0';
  const allocator& a = the_allocator();
  if (a.which == kind::tcmalloc && a.tc_stats) {
    // tcmalloc's own report, formatted into the buffer it is given.
    a.tc_stats(out, static_cast<int>(std::min<size_t>(size, INT_MAX)));
    out[size - 1] = '\0';
    return std::strlen(out);
  }
  int n = 0;
#if defined(__GLIBC__)
  if (a.which == kind::glibc) {
    const struct mallinfo2 m = ::mallinfo2();
    n = std::snprintf(out, size,
                      "glibc: arena %zu, in use %zu, free %zu, mapped %zu\n",
                      m.arena, m.uordblks, m.fordblks, m.hblkhd);
  }
#endif
  if (a.which != kind::glibc) {
    const std::optional<size_t> in_use = heap_bytes_in_use();
    n = in_use ? std::snprintf(out, size, "%s: in use %zu\n",
                               allocator_name(), *in_use)
               : std::snprintf(out, size, "%s: in use unknown\n",
                               allocator_name());
  }
  return n > 0 ? std::min(static_cast<size_t>(n), size - 1) : 0;
}

}  // namespace platform
