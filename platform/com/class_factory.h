// The class factory of the component model and the helpers behind a module's
// exported DllGetClassObject and DllCanUnloadNow.
//
//   const platform::class_entry kClasses[] = {
//       {CLSID_Thing, platform::create_class_factory<CThing>},
//   };
//   ZEMBRA_EXPORT HRESULT DllGetClassObject(REFCLSID c, REFIID i, void** o) {
//     return platform::get_class_object(kClasses, c, i, o);
//   }
//   ZEMBRA_EXPORT HRESULT DllCanUnloadNow() {
//     return platform::can_unload_now();
//   }
//
// A factory is an object like any other: it holds a lock on its module while
// a caller keeps it, so a module is never unloaded under a factory pointer.
// LockServer(TRUE) adds a further lock until LockServer(FALSE).
//
// Thread-safety: everything here may be called from any thread.
#pragma once

#include <cstddef>

#include "platform/com/com.h"
#include "platform/com/module_lock.h"
#include "platform/com/object.h"

namespace platform {

template <class T>
class class_factory : public com_object_root<IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (!object)
      return E_POINTER;
    *object = nullptr;
    if (outer)
      return CLASS_E_NOAGGREGATION;
    return create_com_object<T>(riid, object);
  }

  HRESULT LockServer(BOOL lock) override {
    if (lock)
      module_lock();
    else
      module_unlock();
    return S_OK;
  }
};

// Makes the class factory of T, asked for `riid`.
template <class T>
HRESULT create_class_factory(REFIID riid, void** object) {
  return create_com_object<class_factory<T>>(riid, object);
}

// One class a module offers: its class id and how to make its factory.
struct class_entry {
  GUID clsid;
  HRESULT (*create_factory)(REFIID riid, void** object);
};

// DllGetClassObject over a table of classes: the factory of `clsid` asked for
// `riid`; CLASS_E_CLASSNOTAVAILABLE for a class the table does not hold.
// *object is cleared first and set only on success.
HRESULT get_class_object(const class_entry* classes,
                         size_t count,
                         REFCLSID clsid,
                         REFIID riid,
                         void** object);

template <size_t N>
HRESULT get_class_object(const class_entry (&classes)[N],
                         REFCLSID clsid,
                         REFIID riid,
                         void** object) {
  return get_class_object(classes, N, clsid, riid, object);
}

// DllCanUnloadNow of a module whose code is needed only while locked: S_OK
// when this module's lock count is 0, S_FALSE otherwise.
HRESULT can_unload_now();

}  // namespace platform
