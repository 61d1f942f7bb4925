#include "tools/backupagent/measurement_library.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "common/utils/app_path.h"
#include "platform/ipc/user_socket.h"
#include "platform/log/log.h"
#include "platform/module/module.h"

namespace backupagent {

namespace {

MeasurementLibrary* g_instance = nullptr;

// The single-instance lock: a flock() on a file of the mutex's name in the
// product's user-data folder, held (descriptor open) until the process ends.
// False when another process holds it or it cannot be taken.
bool TakeInstanceLock() {
  const std::string folder = get_app_data_dir(true, false);
  const std::string path = folder + kMutexName;
  const int fd =
      ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  return true;  // the descriptor stays open with the process
}

// A window of the single-instance title: a user socket of that name that
// answers.
bool WindowExists() {
  const int fd = platform::connect_user_socket("zembra", kWindowName);
  if (fd < 0)
    return false;
  ::close(fd);
  return true;
}

}  // namespace

MeasurementLibrary* MeasurementLibrary::Create(const std::string& name) {
  if (g_instance)
    return nullptr;
  g_instance = new MeasurementLibrary();
  g_instance->Load(name.empty() ? kDefaultLibraryFile : name);
  return g_instance;
}

MeasurementLibrary* MeasurementLibrary::Instance() {
  if (!g_instance)
    Create(std::string());
  return g_instance;
}

void MeasurementLibrary::DestroyForTesting() {
  if (g_instance)
    g_instance->Unload();
  delete g_instance;
  g_instance = nullptr;
}

int MeasurementLibrary::Load(const std::string& name) {
  if (module_)
    return 0;
  const std::string folder = GetModuleDirectory();
  // Only a plain file name in the program's own folder is ever loaded.
  if (folder.empty() || name.find('/') != std::string::npos)
    return -1;
  module_ = platform::load_module(folder + name);
  if (!module_)
    return -1;
  app_start_ =
      reinterpret_cast<int (*)()>(platform::module_symbol(module_, "AppStart"));
  app_record_ = reinterpret_cast<int (*)(int)>(
      platform::module_symbol(module_, "AppRecord"));
  app_shutdown_ = reinterpret_cast<int (*)()>(
      platform::module_symbol(module_, "AppShutdown"));
  app_get_uid_ = reinterpret_cast<int (*)()>(
      platform::module_symbol(module_, "AppGetUID"));
  return 0;
}

void MeasurementLibrary::Unload() {
  app_start_ = nullptr;
  app_record_ = nullptr;
  app_shutdown_ = nullptr;
  app_get_uid_ = nullptr;
  platform::free_module(module_);
  module_ = nullptr;
}

int MeasurementLibrary::Start() {
  return app_start_ ? app_start_() : 0;
}

int MeasurementLibrary::Record(int value) {
  return app_record_ ? app_record_(value) : 0;
}

int MeasurementLibrary::Shutdown() {
  return app_shutdown_ ? app_shutdown_() : 0;
}

int MeasurementLibrary::GetUID() {
  return app_get_uid_ ? app_get_uid_() : 0;
}

std::string GetModuleFilePath() {
  return platform::module_path_of_address(
      reinterpret_cast<const void*>(&GetModuleFilePath));
}

std::string GetModuleDirectory() {
  const std::string path = GetModuleFilePath();
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

int BackupAgentMain(void (*pause)(int ms)) {
  if (!TakeInstanceLock() || WindowExists())
    return 0;
  MeasurementLibrary::Create(kMeasurementLibraryFile);
  MeasurementLibrary::Instance()->Start();
  pause(kPauseMs);
  MeasurementLibrary::Instance()->Shutdown();
  // The library stays loaded until the process ends.
  return 0;
}

}  // namespace backupagent
