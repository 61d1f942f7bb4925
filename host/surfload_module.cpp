// The exports of surfload.so: the host class through its class factory, and
// whether the library's objects are all gone.
#include "common/com_utility/module_exports.h"
#include "host/CDownloadLib.h"
#include "platform/com/class_factory.h"

namespace {
const platform::class_entry kClasses[] = {
    {CLSID_DownloadLib, platform::create_class_factory<host::CDownloadLib>},
};
}  // namespace

ZEMBRA_MODULE_CLASS_EXPORTS(kClasses)
