// A stand-in for the measurement layer olv.so in backupagent's tests: each
// entry appends "<entry> <pid>" to the file named by ZEMBRA_OLV_RECORD.
// AppStart then waits (bounded) while the file named by ZEMBRA_OLV_GATE is
// missing, so a test can hold a first instance inside its run.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/com/com.h"

namespace {

void Record(const char* entry) {
  const char* path = ::getenv("ZEMBRA_OLV_RECORD");
  if (!path)
    return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s %d\n", entry, static_cast<int>(::getpid()));
    std::fclose(f);
  }
}

}  // namespace

ZEMBRA_EXPORT int AppStart() {
  Record("AppStart");
  const char* gate = ::getenv("ZEMBRA_OLV_GATE");
  for (int i = 0; gate && i < 6000 && ::access(gate, F_OK) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return 0;
}

ZEMBRA_EXPORT int AppShutdown() {
  Record("AppShutdown");
  return 0;
}

ZEMBRA_EXPORT int AppRecord(int) {
  Record("AppRecord");
  return 0;
}

ZEMBRA_EXPORT int AppGetUID() {
  Record("AppGetUID");
  return 0;
}
