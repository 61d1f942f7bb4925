/*
 * Runs the client out of a shared library: Launch loads it, prepares the environment and the crash
 * layer, then blocks in the library's entry function until the client is done. The handle stays in
 * client_, where Relaunch looks up a second export, so Launch has to come first. The library path
 * that Load fills in also tells RegisterCrashHandler where to look and is handed to both virtual
 * hooks.
 */
#include "tools/launcher/client_loader.h"

#include <stdlib.h>
#include <unistd.h>

#include "common/utils/app_path.h"
#include "platform/fs/folders.h"
#include "platform/log/log.h"
#include "platform/text/utf.h"
#include "tools/text/split_fields.h"

namespace launcher {

namespace {

// Export names are resolved at run time, so a mismatch with the client library still builds; it
// shows up as kExitNoEntry or as Relaunch's error line.
constexpr char kEntryName[] = "ZembraMain";
constexpr char kRelaunchName[] = "RelaunchZembraWithNewCommandLineIfNeeded";

using ZembraMainFn = int (*)(void*);
using RelaunchFn = int (*)();
using RegisterCrashFn = void (*)(const char16_t*,
                                 const char16_t*,
                                 const char16_t*,
                                 const char16_t*);

std::string JoinParts(const std::vector<std::string>& parts) {
  std::string joined;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0)
      joined += '.';  // also after an empty part
    joined += parts[i];
  }
  return joined;
}

// Matches "--name" and "--name=value" whatever the value, so "--disable-breakpad=0" still counts
// as given, while "--disable-breakpad-x" does not. A bare "--" ends the search, and switches after
// it are ignored.
bool HasSwitch(const std::vector<std::string>& args, const std::string& name) {
  for (const std::string& arg : args) {
    if (arg == "--")
      return false;
    if (arg == "--" + name || arg.rfind("--" + name + "=", 0) == 0)
      return true;
  }
  return false;
}

}  // namespace

std::string GetExeDirectory() {
  const std::string path = platform::executable_path();
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return std::string();
  // Keeps the slash, so callers append a file name directly: "/opt/app/zembra" gives "/opt/app/".
  return path.substr(0, slash + 1);
}

std::string NormalizeVersionText(const std::string& text) {
  std::vector<std::string> parts = tools::SplitAndTrim(text, '.');
  if (parts.size() != 4)
    parts = tools::SplitAndTrim(text, ',');
  // "3.2.8" yields four parts with neither separator and comes back untouched, inner spaces
  // included.
  return parts.size() == 4 ? JoinParts(parts) : text;
}

// The crash layer's trouble is a note for the log file ("debug.log" in the
// program folder), not a line on the user's terminal: the client runs on
// without crash reporting.
void CrashLayerNote(int line, const std::string& text) {
  // The caller passes its own __LINE__, so the note points at the check that failed rather than at
  // this helper.
  platform::log_write_to_file(platform::log_level::error, __FILE__, line, text);
}

void RegisterCrashHandler(const std::vector<std::string>& args,
                          const std::string& library_path) {
  if (HasSwitch(args, kDisableCrashSwitch))
    return;
  const std::string folder = library_path.substr(0, library_path.rfind('/') + 1);
  platform::module_handle module =
      platform::load_module(folder + kCrashLayerFile);
  if (!module) {
    CrashLayerNote(__LINE__, "No found faultcatch.so");
    return;
  }
  // The cast is unchecked: RegisterCrashFn must match the real signature of the export.
  auto reg = reinterpret_cast<RegisterCrashFn>(
      platform::module_symbol(module, "RegisterCrash"));
  if (!reg) {
    CrashLayerNote(__LINE__, "No found function RegisterCrash");
    return;
  }
  const std::string exe_dir = GetExeDirectory();
  if (exe_dir.empty()) {
    CrashLayerNote(__LINE__, "Get ExePath FAILED");
    return;
  }
  // The build's version note of the launcher in the program folder; a
  // missing file or note gives an empty version (the client still starts).
  const std::u16string version = platform::utf8_to_utf16(
      NormalizeVersionText(make_version_string(exe_dir + kLauncherFile)));
  reg(u"zembra", version.c_str(), u"", u"");
  // The crash layer stays loaded for the life of the process.
}

ClientLoader::ClientLoader(std::vector<std::string> args)
    : args_(std::move(args)) {}

ClientLoader::~ClientLoader() = default;

// A failed chdir is only a warning, because the library path is built from the program folder and
// not from the working folder. library_path is set even when null is returned.
platform::module_handle ClientLoader::Load(std::string* /*version*/,
                                           std::string* library_path) {
  const std::string folder = GetExeDirectory();
  if (!folder.empty() && ::chdir(folder.c_str()) != 0)
    ZLOG_WARNING("cannot enter the program folder " + folder);
  *library_path = folder + kClientLibraryFile;
  // An absolute path only: never a name the library search would resolve.
  platform::module_handle module = platform::load_module(*library_path);
  if (!module) {
    ZLOG_ERROR("Failed to load tavsync.so from " + *library_path);
    ZLOG_INFO(platform::last_module_error());
  }
  return module;
}

// The version variable is set and the hook has run before the entry is called, so ZembraMain can
// rely on both. The two early failure returns bypass OnBeforeExit.
int ClientLoader::Launch(void* instance) {
  std::string version;
  std::string library_path;
  client_ = Load(&version, &library_path);
  if (!client_)
    return kExitNoClientLibrary;
  ::setenv(kVersionVariable, version.c_str(), 1);
  RegisterCrashHandler(args_, library_path);
  OnBeforeLaunch(library_path);
  auto entry = reinterpret_cast<ZembraMainFn>(
      platform::module_symbol(client_, kEntryName));
  if (!entry)
    return kExitNoEntry;
  const int code = entry(instance);
  return OnBeforeExit(code, library_path);
}

// Can be called after a failed Launch: a null client_ skips the lookup and ends in the same error
// line as a missing export. The result of the export is dropped and does not affect the exit code.
void ClientLoader::Relaunch() {
  auto relaunch = client_ ? reinterpret_cast<RelaunchFn>(platform::module_symbol(
                                client_, kRelaunchName))
                          : nullptr;
  if (!relaunch) {
    ZLOG_ERROR(std::string("Could not find exported function ") +
               kRelaunchName);
    return;
  }
  relaunch();
}

void ClientLoader::OnBeforeLaunch(const std::string& /*library_path*/) {}

int ClientLoader::OnBeforeExit(int code, const std::string& /*library_path*/) {
  return code;
}

}  // namespace launcher
