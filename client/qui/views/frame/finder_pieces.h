// What the kit's browser pieces (the context menu, the frame widget) need
// of the file browser, as interfaces the browser implements: its window
// (Finder) and command updater, its main view (FinderView), the file view
// (FinderIconViewContents) and the shell's menus (ShellMenuHelper). The
// browser itself is not built yet; the tests implement them.
//
// Thread-safety: the UI thread.
#pragma once

#include <QImage>
#include <QKeySequence>
#include <QRect>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/qui/views/widget.h"

class FinderFrame;
class SimpleMenuModel;
class ShellMenuHelper;

// The browser's command updater: enabled states of its commands.
class CommandUpdater {
 public:
  virtual void UpdateCommandEnabled(int id, bool enabled) = 0;

 protected:
  virtual ~CommandUpdater() = default;
};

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

// The browser window.
class Finder {
 public:
  virtual CommandUpdater* command_updater() = 0;
  // Takes the open-with commands of the helper's last query.
  virtual void SetOpenWithCommands(const ShellMenuHelper& helper) = 0;
  virtual QRect GetSavedWindowBounds() const = 0;
  // 1 normal, 3 maximised, 2 minimised.
  virtual int GetSavedShowState() const = 0;
  // Whether the frame's overlay view is shown (closing then rescans USB
  // devices).
  virtual bool IsOverlayViewShown() const = 0;

 protected:
  virtual ~Finder() = default;
};

// The browser's main view: the frame's delegate (its contents and painted
// frame) and the menus' delegate.
class FinderView : public qui::WidgetDelegate {
 public:
  virtual Finder* finder() = 0;
  virtual MenuDelegate* menu_delegate() = 0;
  virtual bool GetAccelerator(int id, QKeySequence* out) const = 0;
  virtual void set_frame(FinderFrame* frame) = 0;
  virtual std::u16string GetWindowTitle() const = 0;
};

// One entry of a shell menu.
struct ShellMenuRecord {
  int id = 0;
  void* native_submenu = nullptr;
  QImage checked_bitmap;
  QImage unchecked_bitmap;
  std::u16string label;
  bool separator = false;
  QImage icon;
  std::map<int, std::u16string> lookup;  // the helper's own use
  std::vector<ShellMenuRecord> children;
};
using ShellMenuRecords = std::vector<ShellMenuRecord>;

// The shell's context menus of files or of a folder's background.
class ShellMenuHelper {
 public:
  virtual ~ShellMenuHelper() = default;
  virtual void SetFiles(const std::vector<std::u16string>& paths) = 0;
  virtual void Query(ShellMenuRecords* items,
                     ShellMenuRecord* one,
                     ShellMenuRecords* open_with) = 0;
  virtual bool QueryBackground(const std::u16string& folder) = 0;
  virtual const ShellMenuRecords& GetNewMenuRecords() const = 0;
  virtual void InvokeCommand(int id, int flags) = 0;
};

// The file view that was right-clicked.
class FinderIconViewContents {
 public:
  virtual FinderFrame* frame() = 0;
  virtual std::vector<std::u16string> GetSelectedItems() const = 0;
  virtual uint32_t GetSelectionState() const = 0;
  virtual bool IsSearchResults() const = 0;
  virtual int sort_key() const = 0;
  virtual int sort_order() const = 0;
  virtual bool CanPaste() const = 0;
  virtual std::u16string GetCurrentPath() const = 0;
  virtual void set_new_item_name(const std::u16string& name) = 0;

 protected:
  virtual ~FinderIconViewContents() = default;
};
