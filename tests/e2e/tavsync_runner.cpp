// Stands in for the launcher until it exists: loads the client library
// named by ZEMBRA_TAVSYNC (an absolute path), calls ZembraMain and then
// RelaunchZembraWithNewCommandLineIfNeeded, prints how many threads the
// process has left ("threads=N") and exits with ZembraMain's result (6
// when the library does not load, 5 when it has no ZembraMain).
#include <dirent.h>

#include <cstdio>
#include <cstdlib>

#include "platform/module/module.h"

int main() {
  const char* library = std::getenv("ZEMBRA_TAVSYNC");
  platform::module_handle module =
      library ? platform::load_module(library) : nullptr;
  if (!module) {
    std::fprintf(stderr, "cannot load the client: %s\n",
                 platform::last_module_error().c_str());
    return 6;
  }
  auto zembra_main = reinterpret_cast<int (*)(void*)>(
      platform::module_symbol(module, "ZembraMain"));
  if (!zembra_main)
    return 5;
  const int code = zembra_main(nullptr);
  if (auto relaunch = reinterpret_cast<int (*)()>(platform::module_symbol(
          module, "RelaunchZembraWithNewCommandLineIfNeeded")))
    relaunch();
  int threads = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      threads += e->d_name[0] != '.';
    closedir(d);
  }
  std::printf("threads=%d\n", threads);
  std::fflush(stdout);
  return code;
}
