// A stand-in for the crash layer faultcatch.so in the launcher's tests: its
// RegisterCrash appends "register <program> <version> [<a>] [<b>]" to the
// file named by ZEMBRA_LAUNCHER_RECORD.
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "platform/com/com.h"
#include "platform/text/utf.h"

ZEMBRA_EXPORT void RegisterCrash(const char16_t* program,
                                 const char16_t* version,
                                 const char16_t* a,
                                 const char16_t* b) {
  const char* path = ::getenv("ZEMBRA_LAUNCHER_RECORD");
  if (!path)
    return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "register %s %s [%s] [%s]\n",
                 platform::utf16_to_utf8(program).c_str(),
                 platform::utf16_to_utf8(version).c_str(),
                 platform::utf16_to_utf8(a).c_str(),
                 platform::utf16_to_utf8(b).c_str());
    std::fclose(f);
  }
}
