// The folder picker of the choose-sync-folder panel: the desktop's
// directory dialog (QFileDialog::getExistingDirectory, folders only),
// behind an interface the tests replace.
//
//   std::u16string path;
//   if (PickFolder(window, title, &path)) ...   // false: cancelled
//
// Thread-safety: the UI thread.
#pragma once

#include <string>

class QWidget;

class FolderPicker {
 public:
  // True with the picked folder's path; false when cancelled.
  virtual bool Pick(QWidget* owner,
                    const std::u16string& title,
                    std::u16string* path) = 0;

 protected:
  virtual ~FolderPicker() = default;
};

bool PickFolder(QWidget* owner,
                const std::u16string& title,
                std::u16string* path);
// Tests: the picker asked instead of the dialog (null: the dialog again).
void SetFolderPickerForTesting(FolderPicker* picker);
