// The watch over the outside updater program. The updater program
// "renewer" (the callers' "renewer.exe") lies outside this system; the watch
// only finds it among our processes and ends it, and closes the hidden
// window when it will not end. The window's owner hands the watch what it
// may do to the window; the watch knows nothing else of it.
//
// Thread-safety: the UI thread.
#pragma once

#include <functional>

// What the watch does to the hidden window: stop its timer 10, and close it.
// Each does nothing once the window is gone.
struct UpdaterWatchWindow {
  std::function<void()> stop_timer;
  std::function<void()> close;
};

// Remembers the hidden window (the first one only).
void SetUpdaterWatchWindow(UpdaterWatchWindow window);

// What the watch asks of the system.
class UpdaterWatchEnvironment {
 public:
  virtual ~UpdaterWatchEnvironment() = default;
  virtual bool UpdaterRunning() = 0;
  virtual void EndUpdater() = 0;
  virtual void Sleep(int milliseconds) = 0;
};
// Tests: the environment the watch uses (null: the real one). Not owned.
void SetUpdaterWatchEnvironmentForTesting(UpdaterWatchEnvironment* env);
// Forgets the remembered window (tests).
void ResetUpdaterWatchWindowForTesting();

// Stops the window's timer 10; mode 2 closes the window; any other mode
// looks for the updater up to 10 times, 200 ms apart, and stops as soon as
// it is not running; running at every check, it is ended, and still running
// 200 ms later, the window is closed.
void WatchUpdaterProgram(int mode);
