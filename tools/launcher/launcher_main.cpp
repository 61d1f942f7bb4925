// zembra: the launcher of the client (client_loader.h).
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/log/log.h"
#include "tools/launcher/client_loader.h"

#if defined(__SANITIZE_ADDRESS__)
// The client's windows use fontconfig, which keeps its caches for the
// process's life; LeakSanitizer would report them at exit.
extern "C" __attribute__((visibility("default"))) const char*
__lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
#endif

int main(int argc, char** argv) {
  const std::string folder = launcher::GetExeDirectory();
  // The launcher's error lines are appended to "debug.log" in the program
  // folder; all but the crash layer's notes go to standard error too.
  if (!folder.empty())
    platform::set_log_file(folder + "debug.log");
  // The client places windows at fixed screen positions, which Wayland does
  // not allow: on a Wayland desktop it runs through XWayland.
  if (!::getenv("QT_QPA_PLATFORM") && ::getenv("DISPLAY"))
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  int code = 0;
  {
    launcher::ClientLoader loader(std::vector<std::string>(argv + 1, argv + argc));
    code = loader.Launch(nullptr);
    loader.Relaunch();
  }
  platform::set_log_file(std::string());
  return code;
}
