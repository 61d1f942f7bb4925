// A menu's model without a window: its entries (commands, radio items,
// separators, submenus) and the delegate that answers for them. The tray
// (StatusTrayHandler) and the browser's menus (FinderContextMenuModel) build
// one; the kit draws it (FillMenu, client/qui/views/menu_fill.h).
//
//   SimpleMenuModel menu(delegate);
//   menu.AddItem(53020, u"Open");
//   menu.AddSeparator();
//
// Thread-safety: the UI thread.
#pragma once

#include <QIcon>

#include <cstddef>
#include <string>
#include <vector>

class QKeySequence;
class ShellMenuHelper;

// The menu delegate questions a model asks of whoever runs its commands.
class MenuDelegate {
 public:
  virtual bool IsCommandIdChecked(int id) const { return (void)id, false; }
  virtual bool IsCommandIdEnabled(int id) const { return (void)id, true; }
  virtual bool GetAcceleratorForCommandId(int id, QKeySequence* out) const {
    (void)id, (void)out;
    return false;
  }
  virtual void ExecuteCommand(int id) = 0;

 protected:
  virtual ~MenuDelegate() = default;
};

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
