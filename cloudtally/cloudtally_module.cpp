// The module cloudtally.so: the cloud statistics plugin's class for the host.
#include "cloudtally/CDownloadLibPlugin.h"
#include "common/com_utility/module_exports.h"
#include "interfaces/cloudtally.h"
#include "platform/com/class_factory.h"

namespace {

const platform::class_entry kClasses[] = {
    {CLSID_CloudtallyPlugin,
     platform::create_class_factory<cloudtally::CDownloadLibPlugin>},
};

}  // namespace

ZEMBRA_MODULE_CLASS_EXPORTS(kClasses)
