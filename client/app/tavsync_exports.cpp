// The two exports of tavsync.so, which the launcher calls one after the
// other (client/app/zembra_main.h).
#include "client/app/zembra_main.h"
#include "platform/com/com.h"

ZEMBRA_EXPORT int ZembraMain(void* instance) {
  return RunZembraMain(instance);
}

ZEMBRA_EXPORT int RelaunchZembraWithNewCommandLineIfNeeded() {
  return RelaunchIfNeeded();
}
