// The exports of surfload.so: the host class through its class factory, and
// whether the library's objects are all gone.
#include "host/DownloadLib.h"
#include "platform/com/class_factory.h"

namespace {
const platform::class_entry kClasses[] = {
    {CLSID_DownloadLib, platform::create_class_factory<CDownloadLib>},
};
}  // namespace

ZEMBRA_EXPORT HRESULT DllGetClassObject(REFCLSID clsid,
                                        REFIID iid,
                                        void** object) {
  return platform::get_class_object(kClasses, clsid, iid, object);
}

ZEMBRA_EXPORT HRESULT DllCanUnloadNow() {
  return platform::can_unload_now();
}
