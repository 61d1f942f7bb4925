// The exports of plexa.so.
#include "common/com_utility/module_version.h"

ZEMBRA_MODULE_VERSION_EXPORT()
