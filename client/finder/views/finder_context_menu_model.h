// The right-click menu of the file browser's file views. One model per
// right click: from the selection and the shown folder's state it picks the
// browser's commands, records each one's enabled state in the browser's
// command updater, adds the sort and new-document submenus for a click on
// the background, and mixes in the shell's own entries (the selected files'
// context-menu entries, the open-with programs of one file).
//
//   FinderContextMenuModel model(view);   // built at once
//   for (const auto& item : model.items()) ...
//   model.ExecuteCommand(53020);          // the browser runs it
//
// Thread-safety: the UI thread.
#pragma once

#include <QIcon>

class QMenu;

#include <memory>
#include <string>
#include <vector>

#include "client/common/menu_model.h"
#include "client/qui/views/menu_fill.h"
#include "client/finder/views/finder_pieces.h"

class FinderContextMenuModel;

// A submenu that passes every question and command to its parent model.
class ForwardingSubmenuModel : public SimpleMenuModel, public MenuDelegate {
 public:
  explicit ForwardingSubmenuModel(FinderContextMenuModel* parent);

  bool IsCommandIdChecked(int id) const override;
  bool IsCommandIdEnabled(int id) const override;
  bool GetAcceleratorForCommandId(int id, QKeySequence* out) const override;
  void ExecuteCommand(int id) override;

 private:
  FinderContextMenuModel* parent_;
};

class FinderContextMenuModel : public SimpleMenuModel, public MenuDelegate {
 public:
  explicit FinderContextMenuModel(FinderIconViewContents* view);
  ~FinderContextMenuModel() override;

  void Build();

  // MenuDelegate:
  bool IsCommandIdChecked(int id) const override;
  bool IsCommandIdEnabled(int id) const override;
  bool GetAcceleratorForCommandId(int id, QKeySequence* out) const override;
  void ExecuteCommand(int id) override;

  void RunForeignCommand(int id) override;
  void AddShellRecords(SimpleMenuModel* target,
                       const ShellMenuRecords& records);

  // The pending name a shell new-document pick gives ("新建 Text " for
  // "Text (&T)", "新建文本" for "文本(&T)", "新建" without a label).
  static std::u16string NewItemNameFor(const std::u16string& label);
  ShellMenuHelper* shell_helper() const { return helper_.get(); }

 private:
  SimpleMenuModel* NewSubmenu(std::vector<std::unique_ptr<SimpleMenuModel>>*);
  void Record(int id, bool enabled);

  FinderIconViewContents* view_;
  FinderFrame* frame_;
  FinderView* finder_view_;
  std::unique_ptr<ShellMenuHelper> helper_;
  std::vector<std::unique_ptr<SimpleMenuModel>> shell_submenus_;
  std::vector<std::unique_ptr<SimpleMenuModel>> other_submenus_;
};

// Makes the shell helper of each build (tests: their own; null: the
// running client's).
using ShellMenuHelperFactory = ShellMenuHelper* (*)();
void SetShellMenuHelperFactoryForTesting(ShellMenuHelperFactory factory);
