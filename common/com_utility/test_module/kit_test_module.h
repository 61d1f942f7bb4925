// The interface of the component kit's test module: a real module, loaded by
// path, whose objects are built on the kit, so that the tests see module lock
// counts, module names and versions as a plugin's would be.
#pragma once

#include "common/com_utility/setter.h"
#include "platform/com/com.h"

constexpr GUID CLSID_KitTestObject =
    platform::guid("{0C6A61E2-5B0C-4C57-8D0B-7F2A3E6B9101}");
constexpr GUID CLSID_KitTestAbsent =
    platform::guid("{0C6A61E2-5B0C-4C57-8D0B-7F2A3E6B91FF}");

struct IKitTestCallback : IUnknown {
  static constexpr GUID iid =
      platform::guid("{0C6A61E2-5B0C-4C57-8D0B-7F2A3E6B9102}");
  // Called with a setter that lives in the module's own scope.
  virtual HRESULT Called(IStringSetter* module_setter) = 0;  // 3
};

struct IKitTest : IUnknown {
  static constexpr GUID iid =
      platform::guid("{0C6A61E2-5B0C-4C57-8D0B-7F2A3E6B9103}");
  // A new object of the module built on CUnknownMultiThread, with count 1.
  virtual HRESULT CreateCounted(IUnknown** object) = 0;  // 3
  // Makes a CStringSetter in the module's scope, passes it to `callback`,
  // then hands what the callback set to `result`.
  virtual HRESULT CallWithSetter(IKitTestCallback* callback,
                                 IStringSetter* result) = 0;  // 4
  // Destroys a module setter that still holds an extra reference.
  virtual void BreakDestruction() = 0;  // 5
};
