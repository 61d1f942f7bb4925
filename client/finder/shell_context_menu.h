// ShellContextMenu: the desktop's entries of the browser's context menu. For
// one selected file on the disk it builds the Open With list: the programs
// the freedesktop MIME associations give for the file's type
// (desktop_apps.h), each with its theme icon, numbered from 53901 in the
// order the associations list them, shown sorted by name, then a separator
// and "选择默认程序(&C)..." (54000, the desktop's own chooser). The list
// stops at 99 programs, so that no program takes 54000 or the ids after it.
//
//   ShellContextMenu menu;
//   menu.SetFiles({u"/home/u/Zembra/a.png"});
//   menu.Query(&entries, &one, &open_with);    // open_with: one submenu
//   finder->SetExtraCommands(menu.GetOpenWithCommands());  // id -> desktop id
//
// This desktop has no shell context-menu handlers and no shell New handler:
// no other entries, and QueryBackground answers false, so the browser's own
// New submenu stands alone.
//
// Thread-safety: the UI thread.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "client/finder/views/finder_pieces.h"

class ShellContextMenu : public ShellMenuHelper {
 public:
  static constexpr int kOpenWithMenuId = 53900;
  static constexpr int kFirstProgramId = 53901;
  static constexpr int kChooseProgramId = 54000;
  static constexpr int kMaxPrograms = 99;

  ShellContextMenu();
  ~ShellContextMenu() override;

  // ShellMenuHelper:
  void SetFiles(const std::vector<std::u16string>& paths) override;
  void Query(ShellMenuRecords* items,
             ShellMenuRecord* one,
             ShellMenuRecords* open_with) override;
  bool QueryBackground(const std::u16string& folder) override;
  const ShellMenuRecords& GetNewMenuRecords() const override;
  void InvokeCommand(int id, int flags) override;
  std::map<int, std::u16string> GetOpenWithCommands() const override;

  // The Open With entries of `path` (the programs sorted by name, a
  // separator, the chooser entry); the programs by id in `programs`.
  static ShellMenuRecords BuildOpenWithPrograms(
      const std::u16string& path,
      std::map<int, std::u16string>* programs);

 private:
  std::u16string first_path_;
  std::map<int, std::u16string> open_with_programs_;
  ShellMenuRecords new_menu_records_;
};

// The client's factory of the context menu's shell helper.
ShellMenuHelper* CreateShellMenuHelper();
