// The exports of peerfetch.so: the plugin entry class the host asks for, the
// unload answer from the module's lock count, and the module's version.
#include "common/com_utility/module_exports.h"
#include "common/com_utility/module_version.h"
#include "interfaces/peerfetch.h"
#include "p2sp/CDownloadLibPlugin.h"

namespace {

const platform::class_entry kClasses[] = {
    {CLSID_P2spPlugin,
     platform::create_class_factory<p2sp::CDownloadLibPlugin>},
};

}  // namespace

ZEMBRA_MODULE_CLASS_EXPORTS(kClasses)
ZEMBRA_MODULE_VERSION_EXPORT()
