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

#include "client/finder/views/finder_pieces.h"

// A menu's entries and the delegate that answers for them.
class SimpleMenuModel {
 public:
  enum class Type { kCommand, kRadio, kSeparator, kSubmenu };
  struct Item {
    Type type = Type::kCommand;
    int id = 0;
    std::u16string label;
    int group = 0;                      // radio items
    SimpleMenuModel* submenu = nullptr;  // owned by whoever made it
    void* native_submenu = nullptr;     // the shell's own submenu, as is
    QIcon icon;
  };

  explicit SimpleMenuModel(MenuDelegate* delegate) : delegate_(delegate) {}
  virtual ~SimpleMenuModel() = default;

  void AddItem(int id, const std::u16string& label, void* native = nullptr);
  void AddRadioItem(int id, const std::u16string& label, int group);
  void AddSeparator();
  void AddSubMenu(int id, const std::u16string& label, SimpleMenuModel* sub);
  void SetIcon(size_t index, const QIcon& icon);
  void Clear() { items_.clear(); }

  const std::vector<Item>& items() const { return items_; }
  // The index of the item with `id`, or -1.
  int IndexOfCommandId(int id) const;
  MenuDelegate* delegate() const { return delegate_; }

  // The native message hook the menu host installs on its owner window
  // while the menu is open (the shell helper of a background menu).
  ShellMenuHelper* native_hook() const { return native_hook_; }
  // Picks inside a native submenu the shell built.
  virtual void RunForeignCommand(int id) { (void)id; }

 protected:
  void set_native_hook(ShellMenuHelper* helper) { native_hook_ = helper; }

 private:
  MenuDelegate* delegate_;
  std::vector<Item> items_;
  ShellMenuHelper* native_hook_ = nullptr;
};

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

// Fills `menu` with the entries of `model` (submenus included), drawn in
// the kit's menu style: each entry's enabled and checked state and
// shortcut from the model's delegate; a pick runs the delegate's command
// (RunForeignCommand for an entry of a native submenu). The model must
// outlive the menu.
void FillMenu(QMenu* menu, SimpleMenuModel* model);

// Makes the shell helper of each build (tests: their own; null: the
// running client's).
using ShellMenuHelperFactory = ShellMenuHelper* (*)();
void SetShellMenuHelperFactoryForTesting(ShellMenuHelperFactory factory);
