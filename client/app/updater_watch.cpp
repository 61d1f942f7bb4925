#include "client/app/updater_watch.h"

#include <memory>

#include "client/app/message_observer.h"
#include "client/coresync/system_utils.h"

namespace {

constexpr uintptr_t kWatchTimer = 10;

std::weak_ptr<HiddenWindow> g_window;  // UI thread
bool g_window_set = false;             // UI thread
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
  if (auto window = g_window.lock())
    window->PostClose();
}

}  // namespace

void SetUpdaterWatchWindow() {
  if (g_window_set)
    return;
  if (MessageObserver* observer = MessageObserver::GetInstance()) {
    g_window = observer->hwnd();
    g_window_set = true;
  }
}

void SetUpdaterWatchEnvironmentForTesting(UpdaterWatchEnvironment* env) {
  g_test_environment = env;
}

void ResetUpdaterWatchWindowForTesting() {
  g_window.reset();
  g_window_set = false;
}

void WatchUpdaterProgram(int mode) {
  RealEnvironment real;
  UpdaterWatchEnvironment* env =
      g_test_environment ? g_test_environment : &real;
  if (auto window = g_window.lock())
    window->KillTimer(kWatchTimer);
  if (mode == 2) {
    CloseWindow();
    return;
  }
  for (int check = 0; check < 10; ++check) {
    const bool running = env->UpdaterRunning();
    env->Sleep(200);
    if (!running)
      return;
  }
  env->EndUpdater();
  env->Sleep(200);
  if (env->UpdaterRunning())
    CloseWindow();
}
