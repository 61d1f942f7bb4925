// The exports of plexa.so: the plugin entry class the host asks for, the
// unload answer from the module's lock count, and the module's version.
#include "common/com_utility/module_exports.h"
#include "common/com_utility/module_version.h"
#include "engine/facade/CDownloadLibPlugin.h"
#include "interfaces/plexa.h"

namespace {

const platform::class_entry kClasses[] = {
    {CLSID_PlexaPlugin,
     platform::create_class_factory<engine::CDownloadLibPlugin>},
};

}  // namespace

ZEMBRA_MODULE_CLASS_EXPORTS(kClasses)
ZEMBRA_MODULE_VERSION_EXPORT()
