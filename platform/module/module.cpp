/*
 * Wraps the dynamic loader and answers questions about addresses in this process. Loading and
 * finding both go through dlopen and take a reference that free_module gives back, while address
 * lookups take none. The memory check lets the kernel do the reading, first with process_vm_readv
 * and, where that fails for a reason other than a bad address, through a pipe.
 */
#include "platform/module/module.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstring>

#include "platform/fs/folders.h"

namespace platform {

namespace {

// One text per thread, so no lock is needed. Only a failed load_module writes it; a later success
// leaves the old text in place.
thread_local std::string t_last_error;

// A null inside the path is refused because dlopen would see only the part before it: "/a.so", a
// null and "x" would load "/a.so".
bool is_absolute(const std::string& path) {
  return !path.empty() && path[0] == '/' &&
         path.find('\0') == std::string::npos;
}

// Reads through a pipe: the kernel reports a bad source address as EFAULT
// instead of faulting. Used when reading our own memory through
// process_vm_readv is not allowed (some sandboxes filter it).
bool readable_through_pipe(const void* address, size_t size) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    return false;
  bool ok = true;
  const char* p = static_cast<const char*>(address);
  char sink[512];
  while (size > 0 && ok) {
    size_t chunk = size < sizeof sink ? size : sizeof sink;
    // Each chunk is at most 512 bytes and is read back at once, so the pipe stays nearly empty and
    // the write does not block. A short write moves `p` on by what was taken; the next round then
    // starts at the bad address and fails.
    ssize_t w = write(fds[1], p, chunk);
    if (w <= 0) {
      ok = false;
      break;
    }
    if (read(fds[0], sink, static_cast<size_t>(w)) != w)
      ok = false;
    p += w;
    size -= static_cast<size_t>(w);
  }
  close(fds[0]);
  close(fds[1]);
  return ok;
}

}  // namespace

module_handle load_module(const std::string& path) {
  if (!is_absolute(path)) {
    t_last_error = "not an absolute path: " + path;
    return nullptr;
  }
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* e = dlerror();
    t_last_error = e ? e : "cannot load " + path;
  }
  return h;
}

module_handle find_loaded_module(const std::string& path) {
  if (!is_absolute(path))
    return nullptr;
  // RTLD_NOLOAD gives a handle only if the module is already loaded, and still adds a reference.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (!h)
    dlerror();  // clear the pending error text
  return h;
}

void* module_symbol(module_handle module, const char* name) {
  if (!module || !name)
    return nullptr;
  dlerror();
  return dlsym(module, name);
}

void free_module(module_handle module) {
  if (module)
    dlclose(module);
}

std::string last_module_error() {
  return t_last_error;
}

// `out` is written only after the lookup has succeeded, which is what keeps it untouched on
// failure.
bool module_of_address(const void* address, module_info* out) {
  Dl_info info{};
  struct link_map* map = nullptr;
  if (!address ||
      !dladdr1(address, &info, reinterpret_cast<void**>(&map),
               RTLD_DL_LINKMAP) ||
      !info.dli_fbase)
    return false;
  std::string path;
  // The main program's map has no name of its own; dladdr would give argv[0],
  // which may be relative, so ask the kernel for its path instead.
  if (!map || !map->l_name || map->l_name[0] == '\0')
    path = executable_path();
  else
    path = map->l_name;
  if (path.empty() && info.dli_fname)
    path = info.dli_fname;
  out->path = path;
  out->base = reinterpret_cast<uintptr_t>(info.dli_fbase);
  return true;
}

std::string module_path_of_address(const void* address) {
  module_info info;
  if (!module_of_address(address, &info))
    return std::string();
  return info.path;
}

std::string module_file_name(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A null address is false even for size 0; any other address with size 0 is true without a read.
// Otherwise the range is copied in pieces: 600 bytes go as 256, 256 and 88.
bool is_readable_memory(const void* address, size_t size) {
  if (!address)
    return false;
  if (size == 0)
    return true;
  char buf[256];
  const char* p = static_cast<const char*>(address);
  while (size > 0) {
    size_t chunk = size < sizeof buf ? size : sizeof buf;
    iovec local{buf, chunk};
    iovec remote{const_cast<char*>(p), chunk};
    ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (n < 0) {
      if (errno == EFAULT)
        return false;
      // Only the rest is probed through the pipe, as the chunks before `p` have already been read.
      return readable_through_pipe(p, size);
    }
    if (static_cast<size_t>(n) != chunk)
      return false;
    p += chunk;
    size -= chunk;
  }
  return true;
}

}  // namespace platform
