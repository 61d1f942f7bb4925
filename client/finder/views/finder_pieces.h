// What the kit's browser pieces (the context menu, the frame widget) and the
// browser controller (client/finder/finder.h) need of the browser's other
// parts, as interfaces those parts implement: its main view (FinderView),
// the file views (FinderIconViewContents) and the shell's menus
// (ShellMenuHelper). The browser's views implement them (FinderMainView,
// FinderIconContents, ShellContextMenu); tests have recording ones of their
// own.
//
// Thread-safety: the UI thread.
#pragma once

#include <QImage>
#include <QKeySequence>
#include <QRect>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/common/menu_model.h"
#include "client/qui/views/frame_geometry.h"
#include "client/qui/views/widget.h"

class Finder;
class FinderFrame;
class ShellMenuHelper;
struct FileItemInfo;

// The browser's main view: the frame's delegate (its contents and painted
// frame) and the menus' delegate.
class FinderView : public qui::WidgetDelegate {
 public:
  virtual Finder* finder() = 0;
  virtual MenuDelegate* menu_delegate() = 0;
  virtual bool GetAccelerator(int id, QKeySequence* out) const = 0;
  virtual void set_frame(FinderFrame* frame) = 0;
  virtual std::u16string GetWindowTitle() const = 0;
  // What a point of the view (its coordinates) is to the window: kNowhere
  // where the window's caption is.
  virtual qui::HitArea NonClientHitTest(QPoint point) const {
    (void)point;
    return qui::HitArea::kClient;
  }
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
  // The Open With programs of the last query, by command id.
  virtual std::map<int, std::u16string> GetOpenWithCommands() const {
    return {};
  }
};

// A file view of the browser (the icon view's contents; the list view's
// derive from them): what the context menu reads, and what the controller
// asks of the active view.
class FinderIconViewContents {
 public:
  // ---- The context menu ----
  virtual FinderFrame* frame() = 0;
  virtual std::vector<std::u16string> GetSelectedItems() const = 0;
  virtual uint32_t GetSelectionState() const = 0;
  // Shows search results (search mode).
  virtual bool IsSearchResults() const = 0;
  virtual int sort_key() const = 0;
  virtual int sort_order() const = 0;
  virtual bool CanPaste() const = 0;
  virtual std::u16string GetCurrentPath() const = 0;
  virtual void set_new_item_name(const std::u16string& name) = 0;

  // ---- The controller ----
  // The records of the selected items, in selection order.
  virtual std::vector<FileItemInfo> GetSelectedItemInfos() const = 0;
  virtual int GetSelectedCount() const = 0;
  // The widget the view draws in (parent of its panels).
  virtual QWidget* GetWidget() = 0;
  // Shows or hides the view's scroll container.
  virtual void SetShown(bool shown) = 0;
  // Makes the view the receiver of the data provider's notifications.
  virtual void BecomeProviderObserver() = 0;
  // Takes over a sort key and direction (0 ascending, 1 descending).
  virtual void SetSortState(int key, int order) = 0;
  // Sorts by `key` in `order` now.
  virtual void SortItems(int key, int order) = 0;
  // Shows `path` (a folder); false when it cannot.
  virtual bool NavigateToPath(const std::u16string& path, int flags) = 0;
  // Selects the item at `path` (replacing the selection unless `add`) and
  // scrolls it into view; false when the view does not hold it.
  virtual bool SelectItem(const std::u16string& path, bool add) = 0;
  virtual void ClearSelection() = 0;
  virtual void SelectAll(bool select) = 0;
  virtual void RefreshLayout() = 0;
  // Reads the shown folder again.
  virtual void Refresh(bool full) = 0;
  virtual void RefreshItemViews() = 0;
  virtual void LeaveSearchMode() = 0;
  // Asks the engine again about the shown folder's cloud state.
  virtual void RecheckCloudState() = 0;
  // The path of a cloud operation the view waits for.
  virtual bool HasPendingOperationPath() const = 0;
  virtual void ClearPendingOperationPath() = 0;
  virtual void ApplyPastedItems(const std::vector<std::u16string>& paths) = 0;
  virtual void OnIconsChanged(const std::set<std::u16string>& paths) = 0;
  // A new cloud folder was made (select and rename it) or refused.
  virtual void OnAddCloudDirDone(bool success) = 0;
  // The engine's answer to an in-place rename.
  virtual void FinishEngineRename(bool cancelled, bool success) = 0;
  virtual void RevertEngineRename() = 0;
  // The commands.
  virtual void CopySelection() = 0;
  virtual void CutSelection() = 0;
  virtual void PasteIntoShownFolder() = 0;
  virtual void PasteInto(const std::u16string& folder) = 0;
  virtual void RenameSelected() = 0;
  virtual void CreateNewFolder() = 0;
  virtual void CreateNewTextDocument() = 0;
  virtual void CreateNewFromTemplate(const std::u16string& name) = 0;
  virtual void DeleteSelected(bool ask) = 0;
  virtual void DeleteFromView(const std::u16string& path) = 0;
  virtual void OpenSelected() = 0;
  virtual void ConvertToSynced(const std::vector<std::u16string>& paths) = 0;
  virtual void OpenWithProgram(const std::u16string& program) = 0;
  virtual bool IsArchiveMenuItem(int id) const = 0;
  virtual void ExecuteContextMenuCommand(int id) = 0;
  virtual void StartUpload() = 0;
  virtual void SetCloudItemsVisible(bool visible) = 0;
  // The pictures of the shown folder, for the preview; and whether a
  // preview is open.
  virtual std::vector<std::u16string> GetPictureItems() const = 0;
  virtual void SetPreviewOpen(bool open) = 0;

 protected:
  virtual ~FinderIconViewContents() = default;
};
