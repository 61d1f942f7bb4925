/*
 * Turns the first selected path into an Open With submenu and remembers which desktop entry each
 * menu id stands for. SetFiles stores the path, Query builds the submenu from it and fills the id
 * map as a side effect, and GetOpenWithCommands hands out a copy of that map. The map therefore
 * describes the latest Query and is empty before one, after new files are set, and for a folder or
 * an empty selection.
 */
#include "client/finder/shell_context_menu.h"

#include <QFileInfo>
#include <QIcon>
#include <QMimeDatabase>

#include <algorithm>

#include "client/finder/data/desktop_apps.h"
#include "client/qui/views/kit.h"
#include "platform/text/utf.h"

ShellContextMenu::ShellContextMenu() = default;
ShellContextMenu::~ShellContextMenu() = default;

void ShellContextMenu::SetFiles(const std::vector<std::u16string>& paths) {
  first_path_ = paths.empty() ? std::u16string() : paths.front();
  open_with_programs_.clear();
}

void ShellContextMenu::Query(ShellMenuRecords* items,
                             ShellMenuRecord* one,
                             ShellMenuRecords* open_with) {
  items->clear();
  open_with->clear();
  *one = ShellMenuRecord();
  open_with_programs_.clear();
  if (first_path_.empty())
    return;
  // Folders open in the browser itself.
  if (QFileInfo(QString::fromStdU16String(first_path_)).isDir())
    return;
  ShellMenuRecord entry;
  entry.id = kOpenWithMenuId;
  entry.label = qui::LocalizedStringOr(18410, u"打开方式(&H)");
  entry.children = BuildOpenWithPrograms(first_path_, &open_with_programs_);
  open_with->push_back(std::move(entry));
}

ShellMenuRecords ShellContextMenu::BuildOpenWithPrograms(
    const std::u16string& path,
    std::map<int, std::u16string>* programs) {
  programs->clear();
  const QString file = QString::fromStdU16String(path);
  const std::string mime =
      QMimeDatabase().mimeTypeForFile(file).name().toStdString();
  ShellMenuRecords records;
  // One below the first id, because the loop increments before use: the first program gets 53901
  // and the 99th 53999, just under the chooser's 54000.
  int id = kFirstProgramId - 1;
  for (const DesktopApp& app : AppsForMimeType(mime)) {
    if (static_cast<int>(records.size()) >= kMaxPrograms)
      break;
    ShellMenuRecord r;
    r.id = ++id;
    r.label = platform::utf8_to_utf16(app.name);
    const QString icon_name = QString::fromStdString(app.icon);
    // An icon given as an absolute path is loaded from that file; any other name is looked up in
    // the icon theme. If neither gives an icon, the entry keeps its label alone.
    QIcon icon = icon_name.startsWith(u'/') ? QIcon(icon_name)
                                            : QIcon::fromTheme(icon_name);
    if (!icon.isNull())
      r.icon = icon.pixmap(16, 16).toImage();
    (*programs)[r.id] = platform::utf8_to_utf16(app.id);
    records.push_back(std::move(r));
  }
  // By name, unit by unit, as shown.
  std::stable_sort(records.begin(), records.end(),
                   [](const ShellMenuRecord& a, const ShellMenuRecord& b) {
                     return a.label < b.label;
                   });
  // Appended after the sort, so that the separator and the chooser entry stay at the end whatever
  // the programs are called. They are there even when no program matches.
  ShellMenuRecord separator;
  separator.separator = true;
  records.push_back(separator);
  ShellMenuRecord choose;
  choose.id = kChooseProgramId;
  choose.label = qui::LocalizedStringOr(18411, u"选择默认程序(&C)...");
  records.push_back(std::move(choose));
  return records;
}

bool ShellContextMenu::QueryBackground(const std::u16string&) {
  return false;
}

const ShellMenuRecords& ShellContextMenu::GetNewMenuRecords() const {
  return new_menu_records_;
}

void ShellContextMenu::InvokeCommand(int, int) {}

std::map<int, std::u16string> ShellContextMenu::GetOpenWithCommands() const {
  return open_with_programs_;
}

ShellMenuHelper* CreateShellMenuHelper() {
  return new ShellContextMenu();
}
