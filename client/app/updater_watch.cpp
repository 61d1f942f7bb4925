/*
 * Gives a running updater time to finish, ends it if it does not, and closes the hidden window
 * when even that fails. WatchUpdaterProgram reaches the window through callbacks registered
 * beforehand, and processes and sleeping through an environment that tests can replace.
 */
#include "client/app/updater_watch.h"

#include <utility>

#include "client/coresync/system_utils.h"

namespace {

UpdaterWatchWindow g_window;  // UI thread
bool g_window_set = false;    // UI thread
UpdaterWatchEnvironment* g_test_environment = nullptr;

class RealEnvironment : public UpdaterWatchEnvironment {
 public:
  bool UpdaterRunning() override {
    uint32_t pid = 0;
    return FindProcessByName(u"renewer.exe", &pid);
  }
  void EndUpdater() override { TerminateProcessesByName(u"renewer.exe"); }
  void Sleep(int milliseconds) override { SleepFor(milliseconds); }
};

void CloseWindow() {
  // Calling an empty std::function throws, and it is empty until a window is registered.
  if (g_window.close)
    g_window.close();
}

}  // namespace

void SetUpdaterWatchWindow(UpdaterWatchWindow window) {
  if (g_window_set)
    return;
  g_window = std::move(window);
  g_window_set = true;
}

void SetUpdaterWatchEnvironmentForTesting(UpdaterWatchEnvironment* env) {
  g_test_environment = env;
}

void ResetUpdaterWatchWindowForTesting() {
  g_window = {};
  g_window_set = false;
}

void WatchUpdaterProgram(int mode) {
  RealEnvironment real;
  UpdaterWatchEnvironment* env =
      g_test_environment ? g_test_environment : &real;
  if (g_window.stop_timer)
    g_window.stop_timer();
  if (mode == 2) {
    CloseWindow();
    return;
  }
  // An updater that keeps running gets 10 x 200 = 2000 ms before it is ended; the caller is
  // blocked meanwhile.
  for (int check = 0; check < 10; ++check) {
    const bool running = env->UpdaterRunning();
    // Sleeps before the result is used, so even an absent updater costs 200 ms.
    env->Sleep(200);
    if (!running)
      return;
  }
  env->EndUpdater();
  env->Sleep(200);
  if (env->UpdaterRunning())
    CloseWindow();
}
