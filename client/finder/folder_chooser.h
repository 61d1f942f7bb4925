// The browser's folder dialog: "download to" (command 53425 and the add-file
// view's download), copy to and move to. A directory-only QFileDialog run
// modally on the UI thread (its own event loop keeps the browser painting);
// the caller reads what it needs only once it has closed.
//
//   FolderChoice choice;
//   choice.title = GetLocalizedString(13419);
//   std::u16string folder = ChooseFolderDialog(parent, choice);  // "" cancelled
//
// Thread-safety: the UI thread.
#pragma once

#include <functional>
#include <string>

class QWidget;

struct FolderChoice {
  std::u16string title;         // the window title
  std::u16string prompt;        // shown above the folders (may be empty)
  std::u16string accept_label;  // the OK button's text (empty: the dialog's)
  std::u16string start_folder;  // the folder shown first (empty: home)
};

// The chosen folder, or empty when the dialog was cancelled.
std::u16string ChooseFolderDialog(QWidget* parent, const FolderChoice& choice);
// Whether the user may create entries in `folder`: an existing directory
// with write and search rights (faccessat, effective ids).
bool IsWritableFolder(const std::u16string& folder);
// Tests: answers the dialog instead of showing it (null: the dialog).
void SetFolderDialogHookForTesting(
    std::function<std::u16string(const FolderChoice&)> hook);
