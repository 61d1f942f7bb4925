// Shows a file or folder selected in a window of the desktop's file manager
// on its parent folder: the file manager's ShowItems over the session bus,
// else the desktop's opener on the parent folder (finder_shell.h). A path
// that does not exist opens nothing.
//
//   show_in_explorer(get_explorer_selector(), u"/home/u/Zembra/a.txt");
//
// Thread-safety: the UI thread.
#pragma once

#include <string>

class ExplorerSelector;

// The process's selector (stateless, never freed).
ExplorerSelector* get_explorer_selector();
void show_in_explorer(ExplorerSelector* selector, const std::u16string& path);
