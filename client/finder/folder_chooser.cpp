/*
 * Asks the user for a directory through a modal Qt dialog and tests whether a directory can be
 * written to.
 */
#include "client/finder/folder_chooser.h"

#include <QFileDialog>
#include <QPointer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/text/utf.h"

namespace {
std::function<std::u16string(const FolderChoice&)> g_hook;
}

std::u16string ChooseFolderDialog(QWidget* parent, const FolderChoice& choice) {
  // A set hook answers before any widget is created; it stays in force until an empty one replaces
  // it.
  if (g_hook)
    return g_hook(choice);
  // On the heap: a parent closed while the dialog runs takes it along,
  // which the guard sees.
  QPointer<QFileDialog> dialog =
      new QFileDialog(parent, QString::fromStdU16String(choice.title));
  dialog->setOption(QFileDialog::DontUseNativeDialog, true);
  dialog->setOption(QFileDialog::ShowDirsOnly, true);
  dialog->setFileMode(QFileDialog::Directory);
  if (!choice.accept_label.empty())
    dialog->setLabelText(QFileDialog::Accept,
                         QString::fromStdU16String(choice.accept_label));
  if (!choice.prompt.empty())
    dialog->setLabelText(QFileDialog::LookIn,
                         QString::fromStdU16String(choice.prompt));
  if (!choice.start_folder.empty())
    dialog->setDirectory(QString::fromStdU16String(choice.start_folder));
  const int answer = dialog->exec();
  // The guard is null when the dialog was destroyed during exec(), so neither the selection nor
  // the delete below may touch it. The caller gets the same empty answer as for a cancel.
  if (!dialog)
    return std::u16string();
  std::u16string chosen;
  if (answer == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
    chosen = dialog->selectedFiles().front().toStdU16String();
  delete dialog.data();
  return chosen;
}

bool IsWritableFolder(const std::u16string& folder) {
  const std::string path = platform::utf16_to_utf8(folder);
  struct stat st {};
  // The tests stop at the first failure, so `st` is read only after stat() has filled it. stat()
  // follows links: a link to a directory passes as one.
  return !path.empty() && ::stat(path.c_str(), &st) == 0 &&
         S_ISDIR(st.st_mode) &&
         ::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

void SetFolderDialogHookForTesting(
    std::function<std::u16string(const FolderChoice&)> hook) {
  g_hook = std::move(hook);
}
