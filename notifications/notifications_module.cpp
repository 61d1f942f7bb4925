// The module notifications.so: the notifications plugin's class for the host.
#include "common/com_utility/module_exports.h"
#include "interfaces/notifications.h"
#include "notifications/CDownloadLibPlugin.h"
#include "platform/com/class_factory.h"

namespace {

const platform::class_entry kClasses[] = {
    {CLSID_NotificationsPlugin,
     platform::create_class_factory<notifications::CDownloadLibPlugin>},
};

}  // namespace

ZEMBRA_MODULE_CLASS_EXPORTS(kClasses)
