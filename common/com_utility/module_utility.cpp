/*
 * Creates COM objects straight from a module's exported class factory, and turns an interface
 * pointer into a text naming the module that holds its code. Creation goes from the module handle
 * through DllGetClassObject to a factory and on to the object; the loading variant gives its
 * handle back unless an object results. The describing functions share locate_slot, which follows
 * object, table and code with a check before each read, and they format what it finds into a fixed
 * buffer.
 */
#include "common/com_utility/module_utility.h"

#include <cinttypes>
#include <cstdio>

#include "common/com_utility/module_version.h"

namespace {

// The fixed size of every text these functions build.
constexpr size_t kTextBuffer = 260;

// Where slot `slot` of `object` leads, after checking that the pointer, its
// table entry and the code can be read and that a loaded module holds the
// code. False on any failed check.
bool locate_slot(const void* object,
                 int slot,
                 const void** code,
                 platform::module_info* module) {
  // The first word of the object is about to be read as its table address, so one pointer's worth
  // of memory has to be readable.
  if (slot < 0 || !platform::is_readable_memory(object, sizeof(void*)))
    return false;
  const void* const* table = *static_cast<const void* const* const*>(object);
  if (!platform::is_readable_memory(table + slot, sizeof(void*)))
    return false;
  const void* target = table[slot];
  // The code is not called, only looked up by address, so one readable byte is enough. Readable
  // memory outside every loaded module, such as a heap block, passes this test and is turned down
  // by the module lookup.
  if (!platform::is_readable_memory(target, 1) ||
      !platform::module_of_address(target, module))
    return false;
  *code = target;
  return true;
}

std::string bad_unknown(const void* object) {
  char buf[kTextBuffer];
  // The address is padded to eight digits: null gives 0x00000000 and 16 gives 0x00000010.
  std::snprintf(buf, sizeof buf, "Bad IUnknown:0x%08" PRIXPTR,
                reinterpret_cast<uintptr_t>(object));
  return buf;
}

// The four version numbers from the module's own export, zeros without it.
void module_version(const std::string& path, DWORD* ms, DWORD* ls) {
  *ms = 0;
  *ls = 0;
  platform::module_handle h = platform::find_loaded_module(path);
  if (!h)
    return;
  auto fn = reinterpret_cast<zembra_module_version_fn>(
      platform::module_symbol(h, kModuleVersionExport));
  if (fn)
    fn(ms, ls);
  // The handle is given back only after the export has run, since `fn` points into that module.
  platform::free_module(h);
}

}  // namespace

bool create_object_from_module(platform::module_handle module,
                               REFCLSID clsid,
                               REFIID iid,
                               void** object) {
  if (!object)
    return false;
  *object = nullptr;
  auto get_class_object = reinterpret_cast<DllGetClassObjectFn>(
      platform::module_symbol(module, "DllGetClassObject"));
  if (!get_class_object)
    return false;
  IClassFactory* factory = nullptr;
  HRESULT hr = get_class_object(clsid, IClassFactory::iid,
                                reinterpret_cast<void**>(&factory));
  if (FAILED(hr) || !factory)
    return false;
  hr = factory->CreateInstance(nullptr, iid, object);
  // The factory serves for one object only. It is released before the result is examined, so
  // success and failure both give it back.
  factory->Release();
  if (FAILED(hr) && *object) {
    // A factory that fails and still hands out an object: do not keep it.
    static_cast<IUnknown*>(*object)->Release();
    *object = nullptr;
  }
  // A factory that reports success but leaves the pointer null counts as a failure too.
  return *object != nullptr;
}

platform::module_handle load_module_and_create_object(const std::string& path,
                                                      REFCLSID clsid,
                                                      REFIID iid,
                                                      void** object) {
  if (!object)
    return nullptr;
  *object = nullptr;
  platform::module_handle module = platform::load_module(path);
  if (!module)
    return nullptr;
  if (create_object_from_module(module, clsid, iid, object))
    return module;
  platform::free_module(module);
  return nullptr;
}

bool module_can_unload(platform::module_handle module) {
  auto can_unload = reinterpret_cast<DllCanUnloadNowFn>(
      platform::module_symbol(module, "DllCanUnloadNow"));
  // A module without the export answers false, as if it were still in use.
  return can_unload && can_unload() == S_OK;
}

std::string get_module_name_of_interface(const void* object) {
  const void* code = nullptr;
  platform::module_info module;
  if (!locate_slot(object, 0, &code, &module))
    return std::string();
  // Cut to 259 characters, the longest text that the 260-byte buffers of the other functions can
  // hold with their terminator.
  return platform::module_file_name(module.path).substr(0, kTextBuffer - 1);
}

std::string describe_interface_module(const void* object, int slot) {
  const void* code = nullptr;
  platform::module_info module;
  if (!locate_slot(object, slot, &code, &module))
    return bad_unknown(object);
  char buf[kTextBuffer];
  // The offset is the code address less the module base, so it does not depend on where the module
  // was loaded: base 0x7F0000001000 and code 0x7F0000003A40 give [2A40]. Only the base is padded
  // to eight digits.
  std::snprintf(buf, sizeof buf, "%s:0x%08" PRIXPTR "[%" PRIXPTR "]",
                platform::module_file_name(module.path).c_str(), module.base,
                reinterpret_cast<uintptr_t>(code) - module.base);
  return buf;
}

std::string describe_interface_module_with_version(const void* object,
                                                   int slot) {
  const void* code = nullptr;
  platform::module_info module;
  if (!locate_slot(object, slot, &code, &module))
    return bad_unknown(object);
  DWORD ms = 0, ls = 0;
  module_version(module.path, &ms, &ls);
  char buf[kTextBuffer];
  std::snprintf(buf, sizeof buf,
                "%s[%u.%u.%u.%u]:0x%08" PRIXPTR "[%" PRIXPTR "]",
                platform::module_file_name(module.path).c_str(), ms >> 16,
                ms & 0xFFFFu, ls >> 16, ls & 0xFFFFu, module.base,
                reinterpret_cast<uintptr_t>(code) - module.base);
  return buf;
}
