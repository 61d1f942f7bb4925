// The desktop's programs for a file type, from the freedesktop MIME
// associations: "mimeapps.list" of the user's configuration folder and of
// the data folders, and "mimeinfo.cache" with the ".desktop" files of the
// data folders' "applications" folders ($XDG_DATA_HOME, then
// $XDG_DATA_DIRS).
//
//   for (const DesktopApp& app : AppsForMimeType("image/png")) ...
//   LaunchDesktopApp(app, "/home/u/a.png");   // by argv, never a shell
//
// Thread-safety: pure reads of the files; any thread.
#pragma once

#include <string>
#include <vector>

struct DesktopApp {
  std::string id;    // the desktop file's name ("org.gnome.eog.desktop")
  std::string name;  // Name=
  std::string exec;  // Exec=
  std::string icon;  // Icon=
};

// The programs for `mime`: the defaults and added associations first, then
// the others of the cache; each once; removed associations, hidden and
// NoDisplay entries and entries without Exec left out.
std::vector<DesktopApp> AppsForMimeType(const std::string& mime);
// The "[Desktop Entry]" group of a desktop file's text: Name, Exec and Icon
// with their string escapes (\s, \n, \t, \r, \\) read; false for a hidden
// or NoDisplay entry and one without Name or Exec. `out->id` is kept.
bool ParseDesktopEntry(const std::string& text, DesktopApp* out);
// The desktop file `id` of the data folders; false when none is usable.
bool ReadDesktopApp(const std::string& id, DesktopApp* out);
// The argument vector of an Exec line (its escapes already read) for
// `file`: arguments split at blanks, double-quoted ones unquoted (a
// backslash takes the next character literally), %f %F the file, %u %U its
// file:// address, %% a percent sign, the other field codes dropped. The
// file is one argument whatever it holds. Empty for an unclosed quote.
std::vector<std::string> ExpandDesktopExec(const std::string& exec,
                                           const std::string& file);
// Starts the program with `file` (its program looked up in $PATH when not
// absolute); false when it cannot be started.
bool LaunchDesktopApp(const DesktopApp& app, const std::string& file);
