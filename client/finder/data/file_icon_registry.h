// The browser's registry of system icons, standing in for the shell's
// system image list: each file type (the MIME type the name's extension
// gives, QMimeDatabase) gets one index, 1 upward, for the process's life;
// the views draw the theme icon of an index, with a generic fallback.
//
//   int index = FileIconIndexForName(u"setup.exe");   // by name only
//   QIcon icon = FileIconForIndex(index);            // UI thread
//
// Thread-safety: FileIconIndexForName and FileIconNameForIndex from any
// thread (one lock guards the table); FileIconForIndex on the UI thread.
#pragma once

#include <string>

class QIcon;

// The index of the icon of a file named `name` (0 for an empty name). No
// file is read: the type comes from the name alone.
int FileIconIndexForName(const std::u16string& name);
// The theme icon name of an index ("" for an unknown one).
std::string FileIconNameForIndex(int index);
// The icon of an index: the theme's, else its generic one, else a plain
// file icon of the style.
QIcon FileIconForIndex(int index);
