// ZembraNotify: the notification pop-up program the client starts when the
// notifications service has new messages (see notify_main.h).
#include <QApplication>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/utils/app_path.h"
#include "platform/process/process.h"
#include "tools/notify/notify_config.h"
#include "tools/notify/notify_main.h"

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig keeps its caches for the process's life; LeakSanitizer would
// report them at exit.
extern "C" __attribute__((visibility("default"))) const char*
__lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
#endif

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  // The pop-up is placed at fixed screen positions, which Wayland does not
  // let a window choose: on a desktop with an X server it runs through it,
  // as the client does.
  if (!std::getenv("QT_QPA_PLATFORM") && std::getenv("DISPLAY"))
    setenv("QT_QPA_PLATFORM", "xcb", 0);
  QApplication app(argc, argv);
  notify::NotifyEnvironment env;
  env.program_dir = get_exe_dir();
  env.opener = platform::desktop_opener_path();
  return notify::NotifyMain(notify::JoinCommandLine(arguments), env);
}
