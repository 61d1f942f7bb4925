// A module with no component exports at all, for the kit's failure paths.
#include "platform/com/com.h"

ZEMBRA_EXPORT int kit_bare_module_answer() {
  return 42;
}
