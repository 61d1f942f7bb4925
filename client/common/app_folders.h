// The client's application folders and its autostart entry.
//
// Folders (each answers false, and no path, when its source fails; none is
// created here):
//   GetUserDataDirectory           <app data>/Zembra Network/Zembra/User Data
//   GetUserDocumentsDirectory      the user's documents folder (XDG)
//   GetUserDownloadsDirectorySafe  documents + "/Downloads"
//   GetUserDesktop                 the user's desktop folder (XDG)
//   GetDefaultDownloadDirectory    the user's downloads folder (XDG), else
//                                  GetUserDownloadsDirectorySafe
// where <app data> is $XDG_CONFIG_HOME (default ~/.config), the roaming
// application data of this build.
//
// Autostart: the desktop's autostart file $XDG_CONFIG_HOME/autostart/
// zembra.desktop stands for the Run value "Zembra"; its Exec line holds the
// command: the program's path in double quotes, then
// " --glintsync_auto_startup".
//
// Thread-safety: plain functions, any thread.
#pragma once

#include <string>

bool GetUserDataDirectory(std::string* out);
bool GetUserDocumentsDirectory(std::string* out);
bool GetUserDownloadsDirectorySafe(std::string* out);
bool GetUserDesktop(std::string* out);
bool GetDefaultDownloadDirectory(std::string* out);
// <app data>/Zembra Network/Zembra: where the previous client generation
// kept its settings.
bool GetOldClientDirectory(std::string* out);
// <app data>/Zembra Network/Update.
bool GetUpdateDirectory(std::string* out);

extern const char kAutoStartSwitch[];  // " --glintsync_auto_startup"

// The autostart file's path; empty without a configuration folder.
std::string AutoStartFilePath();
// The command the autostart entry would hold for the running program.
std::string AutoStartCommandForThisProgram();
// Writes the entry when enabling (only when it is missing, empty or differs
// from the command other than in letter case); removes a non-empty entry
// when disabling.
void SetAutoStart(bool enable);
// The entry's command when the entry can be read (also when it is empty).
bool GetAutoStartCommand(std::string* out);
