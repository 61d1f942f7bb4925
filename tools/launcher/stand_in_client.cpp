// A stand-in for tavsync.so in the launcher's tests: each call appends a
// line to the file named by ZEMBRA_LAUNCHER_RECORD, with what the launcher
// promised to have done before it (the working folder, "ZEMBRA_VERSION").
// Built twice: as a whole client, and (STAND_IN_WITHOUT_ENTRY) without
// ZembraMain.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/com/com.h"

namespace {

void Record(const std::string& line) {
  const char* path = ::getenv("ZEMBRA_LAUNCHER_RECORD");
  if (!path)
    return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

}  // namespace

#ifndef STAND_IN_WITHOUT_ENTRY
ZEMBRA_EXPORT int ZembraMain(void* /*instance*/) {
  char cwd[4096] = {};
  const char* version = ::getenv("ZEMBRA_VERSION");
  Record(std::string("main cwd=") + (::getcwd(cwd, sizeof cwd) ? cwd : "?") +
         " version=" +
         (version ? std::string("[").append(version).append("]") : "unset"));
  const char* code = ::getenv("ZEMBRA_LAUNCHER_EXIT");
  return code ? std::atoi(code) : 0;
}
#endif

ZEMBRA_EXPORT int RelaunchZembraWithNewCommandLineIfNeeded() {
  Record("relaunch");
  return 0;
}
