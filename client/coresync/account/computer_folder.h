// The sync folder among the places of the file manager and the file
// dialogs: one line of the GTK bookmarks file ($XDG_CONFIG_HOME/gtk-3.0/
// bookmarks), "file://<escaped path> <display name>", the display name being
// locale text 10069. The line is ours by its display name: registering
// replaces our line (one line whatever the number of calls), unregistering
// removes only ours; every other line stays as it was. The file is replaced
// atomically and keeps its mode (0600 when it is made).
//
// Thread-safety: the UI thread.
#pragma once

#include <string>

struct ComputerFolderName {
  ComputerFolderName();
  std::u16string name;
};

bool RegisterComputerFolder(const std::u16string& sync_folder,
                            const ComputerFolderName& name);
bool UnregisterComputerFolder(const ComputerFolderName& name);
// Our line is in the bookmarks file.
bool IsMyComputerEntryRegistered();
// The bookmarks file's path.
std::string BookmarksFilePath();
// "file://" and the path with every byte outside the unreserved set and '/'
// escaped as %XX.
std::string FileUri(const std::string& path);
