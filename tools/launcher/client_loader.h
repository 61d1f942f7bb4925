// The launcher `zembra`: the program that runs the client. It holds no client
// logic: it makes its own folder the working folder, loads the client
// library tavsync.so from that folder by absolute path, publishes
// "ZEMBRA_VERSION" (empty), registers the crash layer faultcatch.so when one
// lies beside it, and hands control to tavsync's `ZembraMain`. When that
// returns it calls `RelaunchZembraWithNewCommandLineIfNeeded` and ends with
// ZembraMain's result.
//
//   ClientLoader loader(CommandLine::ForCurrentProcess());
//   int code = loader.Launch(nullptr);
//   loader.Relaunch();
//
// Exit codes of the launcher's own failures: 6 when tavsync.so cannot be
// loaded, 5 when it has no ZembraMain. Failures are logged at error level
// (the log file is "debug.log" in the program folder, see launcher_main).
// Nothing is unloaded before the process ends.
//
// Thread-safety: single-threaded; everything runs on the main thread before
// and after ZembraMain (which makes the client's own threads).
#pragma once

#include <string>
#include <vector>

#include "platform/module/module.h"

namespace launcher {

constexpr char kClientLibraryFile[] = "tavsync.so";
constexpr char kCrashLayerFile[] = "faultcatch.so";
// The program whose version the crash layer is told, whatever this copy of
// the launcher is called.
constexpr char kLauncherFile[] = "zembra";
constexpr char kVersionVariable[] = "ZEMBRA_VERSION";
constexpr char kDisableCrashSwitch[] = "disable-breakpad";
constexpr int kExitNoClientLibrary = 6;
constexpr int kExitNoEntry = 5;

// The running program's folder ending in '/', or empty when it cannot be
// found.
std::string GetExeDirectory();

// The crash layer's view of a version text: split at '.' into trimmed parts;
// unless there are four, split at ',' instead; four parts are joined by '.',
// anything else is answered as given ("3,2,8,680" -> "3.2.8.680").
std::string NormalizeVersionText(const std::string& text);

// Registers the program with faultcatch.so beside `library_path` unless
// `args` carry --disable-breakpad. The crash layer stays loaded.
void RegisterCrashHandler(const std::vector<std::string>& args,
                          const std::string& library_path);

class ClientLoader {
 public:
  // `args`: the process's arguments without the program (for the switch
  // that turns the crash layer off).
  explicit ClientLoader(std::vector<std::string> args);
  virtual ~ClientLoader();

  // Loads the client and runs ZembraMain: its result, or 6 / 5 (above).
  int Launch(void* instance);
  // Calls the client's relaunch export; logs when it is missing (also when
  // nothing was loaded).
  void Relaunch();

 protected:
  // Called after the crash layer is registered, before the entry is looked
  // up; does nothing here.
  virtual void OnBeforeLaunch(const std::string& library_path);
  // Called with ZembraMain's result; answers the exit code (unchanged here).
  virtual int OnBeforeExit(int code, const std::string& library_path);

 private:
  // Makes the program folder the working folder and loads tavsync.so from
  // it. The version is never filled (it stays empty).
  platform::module_handle Load(std::string* version, std::string* library_path);

  std::vector<std::string> args_;
  platform::module_handle client_ = nullptr;
};

}  // namespace launcher
