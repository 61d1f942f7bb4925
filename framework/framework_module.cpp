// The exports of framework.so.
#include "framework/CDownloadLibPlugin.h"
#include "platform/com/class_factory.h"

namespace {
// DllGetClassObject answers from this table alone, so a class needs an entry here, its id paired
// with a factory, before the host can create it.
const platform::class_entry kClasses[] = {
    {CLSID_AsynFrameworkPlugin,
     platform::create_class_factory<CDownloadLibPlugin>},
};
}  // namespace

ZEMBRA_EXPORT HRESULT DllGetClassObject(REFCLSID clsid,
                                        REFIID iid,
                                        void** object) {
  return platform::get_class_object(kClasses, clsid, iid, object);
}

ZEMBRA_EXPORT HRESULT DllCanUnloadNow() {
  return framework_can_unload_now();
}
