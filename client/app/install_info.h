// The install facts and the watch over the outside updater program.
//
// The installer records the channel and the version in the machine-wide
// install key ("SOFTWARE\Zembra Network\Zembra" of the HKLM hive of
// platform/registry, else its "Wow6432Node" twin). The running version is
// the recorded one, else the launcher's own version note ("zembra" beside
// the running program, platform/fs/file_version.h).
//
// The updater program "renewer" (the callers' "renewer.exe") lies outside
// this system; the watch only finds it among our processes and ends it.
//
// Thread-safety: the readers any thread; the watch the UI thread.
#pragma once

#include <string>
#include <string_view>

// "10001" when neither key opens; else the key's "Channel" (empty when
// missing).
std::u16string GetInstallChannel();
// The named value of the install key; empty when the name is empty, no key
// opens, the value is missing or longer than 31 characters.
std::u16string ReadInstallValue(const std::u16string& name);
// The recorded "Version", else the launcher's version as four numbers
// joined by '.'; empty when neither is there.
std::u16string GetProductVersion();
std::u16string GetProductVersionIn(const std::string& launcher_folder);
// A product version text split at '.' (else at ','): its four parts joined
// by '.', or empty when it does not have exactly four.
std::u16string NormalizeProductVersion(std::u16string_view text);

// Remembers the hidden window (the first one only).
void SetUpdaterWatchWindow();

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
