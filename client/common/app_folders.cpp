/*
 * Derives the client's folders from the platform's known folders and keeps the desktop autostart
 * entry in step with the running program. The folder functions share one pattern: ask Known for a
 * base, append a fixed suffix, and leave the output untouched on failure. The autostart functions
 * share one file path; SetAutoStart first reads the present entry through GetAutoStartCommand and
 * touches the disk only when that answer calls for it.
 */
#include "client/common/app_folders.h"

#include <strings.h>

#include "client/common/locale_pack.h"
#include "platform/config/ini_file.h"
#include "platform/fs/folders.h"
#include "platform/fs/whole_file.h"
#include "platform/text/utf.h"

namespace {

constexpr char kDesktopGroup[] = "Desktop Entry";
// The Run value's buffer held 260 characters with its terminating zero.
constexpr size_t kMaxCommand = 259;

// An empty path from the platform means failure; `out` is written only on success, so callers can
// keep a preset value.
bool Known(platform::known_folder f, std::string* out) {
  std::string path = platform::known_folder_path(f);
  if (path.empty())
    return false;
  *out = path;
  return true;
}

bool ReadEntry(platform::ini_file* file) {
  const std::string path = AutoStartFilePath();
  std::string text;
  if (path.empty() || !platform::read_whole_file(path, &text))
    return false;
  file->parse(text);
  return true;
}

}  // namespace

// The leading space is part of the value, so it can be appended straight after the closing quote.
const char kAutoStartSwitch[] = " --glintsync_auto_startup";

bool GetUserDataDirectory(std::string* out) {
  std::string base;
  if (!Known(platform::known_folder::app_data, &base))
    return false;
  *out = base + "/Zembra Network/Zembra/User Data";
  return true;
}

bool GetOldClientDirectory(std::string* out) {
  std::string base;
  if (!Known(platform::known_folder::app_data, &base))
    return false;
  *out = base + "/Zembra Network/Zembra";
  return true;
}

bool GetUpdateDirectory(std::string* out) {
  std::string base;
  if (!Known(platform::known_folder::app_data, &base))
    return false;
  *out = base + "/Zembra Network/Update";
  return true;
}

bool GetUserDocumentsDirectory(std::string* out) {
  return Known(platform::known_folder::documents, out);
}

bool GetUserDownloadsDirectorySafe(std::string* out) {
  std::string docs;
  if (!GetUserDocumentsDirectory(&docs))
    return false;
  *out = docs + "/Downloads";
  return true;
}

bool GetUserDesktop(std::string* out) {
  return Known(platform::known_folder::desktop, out);
}

// Falls back to the "Downloads" folder under documents; it fails only when both sources do.
bool GetDefaultDownloadDirectory(std::string* out) {
  if (Known(platform::known_folder::downloads, out))
    return true;
  return GetUserDownloadsDirectorySafe(out);
}

std::string AutoStartFilePath() {
  std::string base;
  if (!Known(platform::known_folder::app_data, &base))
    return std::string();
  return base + "/autostart/zembra.desktop";
}

// The quotes keep a path with spaces in one piece: /opt/my apps/zembra gives "/opt/my apps/zembra"
// --glintsync_auto_startup.
std::string AutoStartCommandForThisProgram() {
  std::string command(1, '"');
  command += platform::executable_path();
  command += '"';
  command += kAutoStartSwitch;
  return command;
}

bool GetAutoStartCommand(std::string* out) {
  platform::ini_file file;
  if (!ReadEntry(&file))
    return false;
  const std::string* exec = file.find(kDesktopGroup, "Exec");
  // The length is counted in bytes: 259 is accepted, 260 is answered like a missing entry.
  if (!exec || exec->size() > kMaxCommand)
    return false;
  *out = *exec;
  return true;
}

void SetAutoStart(bool enable) {
  const std::string path = AutoStartFilePath();
  if (path.empty())
    return;
  std::string current;
  const bool has = GetAutoStartCommand(&current);
  if (!enable) {
    // Only an entry that reads back with a command is removed; an empty Exec line leaves the file
    // in place.
    if (has && !current.empty())
      platform::remove_file(path);
    return;
  }
  const std::string command = AutoStartCommandForThisProgram();
  // A command that differs only in letter case counts as the same, so the file, including its
  // displayed name, is left as it is.
  if (has && !current.empty() &&
      ::strcasecmp(current.c_str(), command.c_str()) == 0)
    return;
  // The path ends in "/autostart/zembra.desktop", so a slash is always found; the part before it
  // is the folder to create.
  const size_t slash = path.rfind('/');
  if (!platform::make_dir_chain(path.substr(0, slash)))
    return;
  // Starts from an empty file, so keys added to an earlier entry do not survive a rewrite.
  platform::ini_file file;
  file.set(kDesktopGroup, "Type", "Application");
  // The desktop shows these: the product's name and what it does, in the
  // language of the loaded pack.
  const std::u16string name = LocalePackString(10000);
  const std::u16string comment = LocalePackString(17681);
  file.set(kDesktopGroup, "Name",
           name.empty() ? "Zembra" : platform::utf16_to_utf8(name));
  // The name has a fixed fallback, while a pack without the description simply yields no Comment
  // line.
  if (!comment.empty())
    file.set(kDesktopGroup, "Comment", platform::utf16_to_utf8(comment));
  file.set(kDesktopGroup, "Exec", command);
  file.set(kDesktopGroup, "X-GNOME-Autostart-enabled", "true");
  platform::write_file_atomic(path, file.serialize());
}
