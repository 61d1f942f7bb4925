// The exports of blockdispatch.so: the plugin entry class the host asks for,
// the unload answer from the module's lock count, and the module's version.
#include "common/com_utility/module_exports.h"
#include "common/com_utility/module_version.h"
#include "dispatcher/CDispatcherMain.h"
#include "interfaces/blockdispatch.h"

namespace {

const platform::class_entry kClasses[] = {
    {CLSID_DispatcherMain,
     platform::create_class_factory<dispatcher::CDispatcherMain>},
};

}  // namespace

ZEMBRA_MODULE_CLASS_EXPORTS(kClasses)
ZEMBRA_MODULE_VERSION_EXPORT()
