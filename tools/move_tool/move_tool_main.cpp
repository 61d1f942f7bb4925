// ZembraMoveTool: moves the sync folder while the client is not running
// (move_tool_host.h, main_dlg.h).
//
//   ZembraMoveTool "<old folder> ? <new folder> ? <profile>"
#include <QApplication>

#include <string>
#include <vector>

#include "tools/move_tool/move_arguments.h"
#include "tools/move_tool/move_tool_host.h"

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig keeps its caches for the process's life; LeakSanitizer would
// report them at exit.
extern "C" __attribute__((visibility("default"))) const char*
__lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
#endif

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // A bad command line ends at once, before any window system is reached.
  move_tool::MoveArguments parsed;
  if (!move_tool::ParseMoveArguments(move_tool::ArgumentText(args), &parsed))
    return 0;
  QApplication app(argc, argv);
  return move_tool::MoveToolMain(args);
}
