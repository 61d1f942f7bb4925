/*
 * Looks a class up in a module's table and lets that entry make the factory, and turns the
 * module's lock count into the unload answer.
 */
#include "platform/com/class_factory.h"

namespace platform {

HRESULT get_class_object(const class_entry* classes,
                         size_t count,
                         REFCLSID clsid,
                         REFIID riid,
                         void** object) {
  if (!object)
    return E_POINTER;
  *object = nullptr;
  // The first match wins; a later duplicate clsid is never reached.
  for (size_t i = 0; i < count; ++i) {
    if (classes[i].clsid == clsid)
      return classes[i].create_factory(riid, object);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT can_unload_now() {
  return module_lock_count() == 0 ? S_OK : S_FALSE;
}

}  // namespace platform
