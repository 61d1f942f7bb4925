// backupagent, the measurement helper: runs the outside measurement layer
// olv.so for a moment. It loads olv.so from its own folder (by absolute
// path), calls AppStart, waits 2000 ms, calls AppShutdown and ends with exit
// code 0 in every case. One instance runs at a time.
//
// MeasurementLibrary is the process-wide holder of the layer's four entry
// points (each null when missing) and its module (null when not loaded);
// every call through it does nothing and answers 0 when its entry is
// missing.
//
// Thread-safety: single-threaded program; Create/Instance are not locked.
#pragma once

#include <string>

#include "platform/module/module.h"

namespace backupagent {

constexpr char kMeasurementLibraryFile[] = "olv.so";
constexpr char kDefaultLibraryFile[] = "OlvAppCodeDll.so";
// The single-instance names.
constexpr char kMutexName[] =
    "backupagent_Mutex_Name_BE414F4E_57EC_42A5_B6D5_4A88B9D3ADEF";
constexpr char kWindowName[] =
    "backupagent_Window_Name_BE414F4E_57EC_42A5_B6D5_4A88B9D3ADEF";
constexpr int kPauseMs = 2000;

class MeasurementLibrary {
 public:
  // Makes the object and loads `name` (the default name when empty) from the
  // program's folder; nothing when the object exists. The object exists
  // afterwards even when loading failed. Answers the new object or null.
  static MeasurementLibrary* Create(const std::string& name);
  // The object, made with the default name when absent.
  static MeasurementLibrary* Instance();
  // Frees the object (tests; the program leaves it to the process's end).
  static void DestroyForTesting();

  // 0 on success (also when loaded already), -1 when it cannot be loaded.
  int Load(const std::string& name);
  void Unload();

  int Start();
  int Record(int value);
  int Shutdown();
  int GetUID();

 private:
  MeasurementLibrary() = default;

  int (*app_start_)() = nullptr;
  int (*app_record_)(int) = nullptr;
  int (*app_shutdown_)() = nullptr;
  int (*app_get_uid_)() = nullptr;
  platform::module_handle module_ = nullptr;
};

// The full path of the module holding this code (the program), found from
// the address of its own code; empty when it cannot be found.
std::string GetModuleFilePath();
// That path up to and including its last '/'; empty when there is none.
std::string GetModuleDirectory();

// The program's whole run; `pause` waits the given milliseconds (a test may
// count instead of sleeping). Answers the exit code (0).
int BackupAgentMain(void (*pause)(int ms));

}  // namespace backupagent
