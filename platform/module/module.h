// Loading modules (shared objects) by path and finding the module that holds
// an address: the layer under the component kit's module functions and the
// folder layer's "folder of this module".
//
// Only absolute paths are ever passed to the dynamic loader, so a module name
// can never be resolved through the library search path.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// An opaque handle of a loaded module; null means none.
typedef void* module_handle;

// Loads the module at `path` (resolving its symbols now, keeping them local to
// it). Returns null when `path` is not absolute or the module cannot be
// loaded; last_module_error() then tells why. Each successful call must be
// paired with free_module().
module_handle load_module(const std::string& path);

// The handle of a module that is already loaded, with one more reference that
// free_module() gives back; null when it is not loaded (it is never loaded by
// this call) or `path` is not absolute.
module_handle find_loaded_module(const std::string& path);

// The address of the exported symbol `name`, or null.
void* module_symbol(module_handle module, const char* name);

// Gives back one reference; the module is unloaded with its last one. A null
// handle is ignored.
void free_module(module_handle module);

// The reason the last load on this thread failed.
std::string last_module_error();

// The module that holds an address: its absolute path (for the main program,
// the program's own path) and the address it is mapped at.
struct module_info {
  std::string path;
  uintptr_t base = 0;
};

// Fills *out for the module whose mapping holds `address`. Returns false (and
// leaves *out untouched) when no loaded module holds it.
bool module_of_address(const void* address, module_info* out);

// The path of the module that holds `address`, or the empty text.
std::string module_path_of_address(const void* address);

// The part of a path after its last '/'.
std::string module_file_name(const std::string& path);

// True when the `size` bytes at `address` can be read without a fault. The
// check reads through the kernel, so a bad address gives false rather than a
// crash; the answer may be stale if another thread unmaps the memory.
bool is_readable_memory(const void* address, size_t size);

}  // namespace platform
