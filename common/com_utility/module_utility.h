// Creating components from a module without any registry, and naming the
// module whose code implements an interface pointer.
//
// Module names in texts are file names (the part of the path after the last
// '/'), e.g. "surfload.so". Texts are at most 259 characters, as the fixed
// buffers of the original texts allowed.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <string>

#include "platform/com/com.h"
#include "platform/module/module.h"

// Asks `module`'s exported DllGetClassObject for the class factory of `clsid`
// and that factory for a new object answering `iid` (no outer object), into
// *object. True only when *object is set; false (with *object null) when the
// export, the class or the interface is missing.
bool create_object_from_module(platform::module_handle module,
                               REFCLSID clsid,
                               REFIID iid,
                               void** object);

// Loads the module at the absolute `path` and creates an object as above.
// Returns the module's handle, which the caller frees once the object is
// released; null (the module freed again, *object null) on any failure.
platform::module_handle load_module_and_create_object(const std::string& path,
                                                      REFCLSID clsid,
                                                      REFIID iid,
                                                      void** object);

// True when the module exports DllCanUnloadNow and it answers S_OK.
bool module_can_unload(platform::module_handle module);

// The file name of the module whose code implements the first slot
// (QueryInterface) of `object`. The pointer, its table and the slot's code are
// checked before use; any failed check, or code that no loaded module holds,
// gives the empty text.
std::string get_module_name_of_interface(const void* object);

// "<module file>:0x<module base>[<offset of slot `slot`'s code from the
// base>]" in upper-case hexadecimal, or "Bad IUnknown:0x<object>" when the
// module cannot be named. The pointer is checked as above, so a bad one gives
// the second text rather than a fault.
std::string describe_interface_module(const void* object, int slot);

// As describe_interface_module, with the module's version after its name:
// "<module file>[<major>.<minor>.<build>.<revision>]:0x<base>[<offset>]". The
// version is what the module's zembra_module_version export answers (see
// module_version.h), or 0.0.0.0 for a module without that export.
std::string describe_interface_module_with_version(const void* object,
                                                   int slot);
