// The exports of framework.so.
#include "common/com_utility/module_exports.h"
#include "framework/module/CDownloadLibPlugin.h"
#include "platform/com/class_factory.h"

namespace {
// A further class needs its own row here, because the class-object export below is given just this
// table to look ids up in.
const platform::class_entry kClasses[] = {
    {CLSID_AsynFrameworkPlugin,
     platform::create_class_factory<framework::CDownloadLibPlugin>},
};
}  // namespace

ZEMBRA_DLL_GET_CLASS_OBJECT_EXPORT(kClasses)
ZEMBRA_DLL_CAN_UNLOAD_NOW_EXPORT(framework::framework_can_unload_now())
