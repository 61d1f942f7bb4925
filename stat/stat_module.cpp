// The module stat.so: the statistics plugin's class for the host.
#include "common/com_utility/module_exports.h"
#include "interfaces/stat.h"
#include "platform/com/class_factory.h"
#include "stat/CDownloadLibPlugin.h"

namespace {

const platform::class_entry kClasses[] = {
    {CLSID_StatPlugin,
     platform::create_class_factory<stat_service::CDownloadLibPlugin>},
};

}  // namespace

ZEMBRA_MODULE_CLASS_EXPORTS(kClasses)
