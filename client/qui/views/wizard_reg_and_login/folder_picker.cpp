/*
 * Gets a folder from the user through the installed replacement picker or, without one, through
 * Qt's dialog opened at the home directory; a cancelled dialog gives an empty string and leaves
 * *path untouched.
 */
#include "client/qui/views/wizard_reg_and_login/folder_picker.h"

#include <QDir>
#include <QFileDialog>

#include "client/qui/views/kit.h"

namespace {

FolderPicker* g_picker = nullptr;

}  // namespace

bool PickFolder(QWidget* owner,
                const std::u16string& title,
                std::u16string* path) {
  if (g_picker)
    return g_picker->Pick(owner, title, path);
  const QString picked = QFileDialog::getExistingDirectory(
      owner, qui::ToQString(title), QDir::homePath(),
      QFileDialog::ShowDirsOnly);
  if (picked.isEmpty())
    return false;
  *path = qui::FromQString(picked);
  return true;
}

void SetFolderPickerForTesting(FolderPicker* picker) {
  g_picker = picker;
}
