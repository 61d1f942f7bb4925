// The module zembra_update.so: the update plugin's class for the host.
#include "common/com_utility/module_exports.h"
#include "interfaces/zembra_update.h"
#include "platform/com/class_factory.h"
#include "update/CDownloadLibPlugin.h"

namespace {

const platform::class_entry kClasses[] = {
    {CLSID_ZembraUpdatePlugin,
     platform::create_class_factory<zembra_update::CDownloadLibPlugin>},
};

}  // namespace

ZEMBRA_MODULE_CLASS_EXPORTS(kClasses)
