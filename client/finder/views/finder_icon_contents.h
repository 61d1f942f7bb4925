// FinderIconContents: the browser's file view of one folder as a grid of
// icons, and the base of the list view's contents (finder_list_view.h). One
// painted widget over light item records (FolderItems): a single hidden
// FinderIconItemView stamps each visible item's cell, so a folder of 20,000
// items holds no widget per item.
//
//   auto* view = new FinderIconView;              // scroll area + contents
//   view->contents()->NavigateToPath(u"/home/u/Zembra/docs", 0);
//
// It is the file view the controller drives (FinderIconViewContents of
// finder_pieces.h): selection by mouse, rubber band, keys and type-ahead;
// the provider's changes applied every 200 ms; new folders and documents,
// rename (the engine first, else renameat2 without replacing), delete
// (the engine's items after our box, else the Trash, Shift+Delete for good
// after the box), open, upload, convert.
//
// Thread-safety: the UI thread.
#pragma once

#include <QPointer>
#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/finder/data/finder_view_rules.h"
#include "client/finder/views/finder_folder_items.h"
#include "client/finder/views/finder_icon_item_view.h"
#include "client/finder/views/finder_pieces.h"
#include "client/qui/views/controls/file_name_editor.h"
#include "client/qui/views/frame/clipboard_viewer_window.h"
#include "client/qui/views/message_box.h"
#include "platform/base/timer.h"

class FolderDataObserver;
class QMimeData;
class QScrollArea;

class QMenu;

class FinderIconContents : public QWidget,
                           public FinderIconViewContents,
                           public FinderItemContents,
                           public qui::FileNameEditorDelegate,
                           public qui::MessageBoxDelegate,
                           public ClipboardObserver {
 public:
  // Message box contexts.
  enum { kBoxDelete = 0, kBoxConvert = 1, kBoxDeleteFromView = 2,
         kBoxDeleteForGood = 3, kBoxCollision = 4, kBoxEditPaste = 5 };
  static constexpr uint64_t kBatchMs = 200;

  FinderIconContents();
  ~FinderIconContents() override;

  FolderItems& items() { return items_; }
  const FolderItems& items() const { return items_; }
  bool search_mode() const { return search_mode_; }
  bool edit_mode() const { return edit_mode_; }
  bool SetEditMode(bool on);
  void SetSearchMode(bool on);
  void AddSearchResults(const std::vector<FileItemInfo>& records);
  // A search's results: the view empties itself for them (a new
  // generation), takes the found paths (in search mode; their records come
  // from the data provider) and is told the search ended.
  void BeginSearchResults();
  void AddSearchResults(const std::vector<std::u16string>& paths);
  void EndSearchResults();
  bool search_loading() const { return search_loading_; }
  int search_result_count() const { return search_result_count_; }
  // Ctrl+F: the open browser's search bar, with the event "E1098".
  static void OpenFileSearch();
  // Applies the provider's queued changes (the 200 ms timer).
  void ProcessPendingChanges();
  // Shows `path`; with `use_memory` the folder left keeps its selection
  // and scroll position, and a folder shown again gets them back.
  bool Navigate(const std::u16string& path, bool use_memory);
  // Sets the contents' size for the viewport and lays the items out.
  void UpdateContentsSize(bool keep_scroll);
  // Asks the provider for the states and thumbnails of the items in view
  // (every 2 s, after sizing and scrolling).
  void RequestVisibleItemStats();
  static constexpr uint64_t kVisibleStatsMs = 2000;
  // The scroll area moved to `position`: the items coming into view are
  // asked for at most once per 200 ms while it keeps moving.
  void OnScrolled(int position);
  static constexpr uint64_t kScrollStatsMs = 200;
  // The requests sent so far and the paths of the last one (tests).
  int visible_stat_requests() const { return visible_stat_requests_; }
  const std::vector<std::u16string>& last_visible_request() const {
    return last_visible_request_;
  }

  // An item's cancel control took it out of the view: a late report of it
  // as a new item is not shown again; the browser reads the path while it
  // applies the engine's item changes and clears it when the engine has
  // deleted the item.
  void RemoveItemByCancel(const std::u16string& path);
  std::u16string GetRemovedByClickPath() const;
  void ClearRemovedByClickPath();
  // Removes the item of `path` (ends its rename box); false when none.
  bool RemoveItemByPath(const std::u16string& path, bool relayout);
  // The shown folder is neither the engine's cloud-only folder nor on the
  // disk: shows the account's sync folder. Whether it moved.
  bool GoToSyncRootIfGone();
  // The rectangle of the cancel-transfer control of the item at
  // `position` in contents coordinates; empty when it shows none.
  virtual QRect CancelRect(int position) const;

  // Geometry (the list overrides).
  virtual int GetColumnCount() const;
  virtual int GetRowHeight() const { return finder_views::kCellHeight; }
  virtual QRect ItemRect(int position) const;
  virtual QSize ContentsSizeFor(QSize viewport) const;
  int ItemAt(QPoint point) const;

  bool band_active() const { return band_active_; }
  QRect band_rect() const { return QRect(band_start_, band_current_).normalized(); }
  const std::u16string& status_text() const { return status_text_; }
  qui::FileNameEditor* editor() const { return editor_; }
  std::u16string engine_rename_name() const { return engine_rename_name_; }
  // Renames the item at `path` to `new_name` (the rename box's commit).
  bool CommitRename(const std::u16string& path, const std::u16string& new_name);
  // Puts the only selected item into rename.
  bool StartRename();
  // Deletes `paths`: the engine's items after our box, local ones into the
  // Trash, or (allow_undo false) for good after the box.
  void DeleteItems(const std::vector<std::u16string>& paths, bool allow_undo);
  // The files and folders of the upload dialog: QFileDialog, non-native.
  static std::vector<std::u16string> ShowUploadDialog(QWidget* parent);

  // ---- FinderIconViewContents ----
  // The browser window holding the view (none in a window of its own).
  FinderFrame* frame() override;
  std::vector<std::u16string> GetSelectedItems() const override;
  uint32_t GetSelectionState() const override;
  bool IsSearchResults() const override { return search_mode_; }
  int sort_key() const override { return items_.sort_key(); }
  int sort_order() const override { return items_.descending() ? 1 : 0; }
  bool CanPaste() const override { return IsPasteAvailable(); }
  std::u16string GetCurrentPath() const override;
  void set_new_item_name(const std::u16string& name) override;
  std::vector<FileItemInfo> GetSelectedItemInfos() const override;
  int GetSelectedCount() const override;
  QWidget* GetWidget() override { return this; }
  void SetShown(bool shown) override;
  void BecomeProviderObserver() override;
  void SetSortState(int key, int order) override;
  void SortItems(int key, int order) override;
  bool NavigateToPath(const std::u16string& path, int flags) override;
  bool SelectItem(const std::u16string& path, bool add) override;
  void ClearSelection() override;
  void SelectAll(bool select) override;
  void RefreshLayout() override;
  void Refresh(bool full) override;
  void RefreshItemViews() override;
  void LeaveSearchMode() override { SetSearchMode(false); }
  void RecheckCloudState() override;
  bool HasPendingOperationPath() const override;
  void ClearPendingOperationPath() override;
  void ApplyPastedItems(const std::vector<std::u16string>& paths) override;
  void OnIconsChanged(const std::set<std::u16string>& paths) override;
  void OnAddCloudDirDone(bool success) override;
  void FinishEngineRename(bool cancelled, bool success) override;
  void RevertEngineRename() override;
  void CopySelection() override;
  void CutSelection() override;
  void PasteIntoShownFolder() override;
  void PasteInto(const std::u16string& folder) override;
  void RenameSelected() override { StartRename(); }
  void CreateNewFolder() override;
  void CreateNewTextDocument() override;
  void CreateNewFromTemplate(const std::u16string& name) override;
  void DeleteSelected(bool allow_undo) override;
  void DeleteFromView(const std::u16string& path) override;
  void OpenSelected() override;
  void ConvertToSynced(const std::vector<std::u16string>& paths) override;
  void OpenWithProgram(const std::u16string& program) override;
  bool IsArchiveMenuItem(int id) const override;
  void ExecuteContextMenuCommand(int id) override;
  void StartUpload() override;
  void SetCloudItemsVisible(bool visible) override;
  std::vector<std::u16string> GetPictureItems() const override;
  void SetPreviewOpen(bool open) override { preview_open_ = open; }

  // ---- Clipboard, drag and drop, copy and move (finder_transfer.cpp) ----
  // Puts `paths` on the clipboard as a copy or a cut (`cloud_items`: the
  // browser's private list of one cloud placeholder).
  static void SetClipboardFiles(const std::vector<std::u16string>& paths,
                                bool copy,
                                bool cloud_items = false);
  // The clipboard offers a file list.
  bool IsPasteAvailable() const;
  // Pastes into `folder`; false when nothing was pasted or the paste was
  // refused (edit mode), true when a copy or move was started.
  bool PasteIntoFolder(const std::u16string& folder);
  // Copies or moves `paths` into `target` through the engine, else on a
  // worker (`same_folder`: taken names get numbered copies, which are
  // selected; otherwise a taken name is asked about in our box). Whether
  // the work was handed on.
  bool CopyOrMoveTo(const std::vector<std::u16string>& paths,
                    const std::u16string& target,
                    bool copy,
                    bool same_folder);
  // In search mode, the paths gone from the disk leave the results (in
  // folder mode the directory watcher reports them).
  void RemoveVanishedItems(const std::vector<std::u16string>& paths);
  // Selects `paths` when shown, else as they arrive.
  void SelectNewCopies(const std::vector<std::u16string>& paths);
  // Copy to and move to: a folder chosen in a dialog rooted at the sync
  // folder.
  void CopySelectionTo();
  void MoveSelectionTo();
  // ClipboardObserver: the cut marks follow the clipboard.
  void OnClipboardChanged() override;
  const std::vector<std::u16string>& cut_paths() const { return cut_paths_; }

  // The drag: may the selection be dragged; the picture: 105 x 105, the
  // selected items' cells (at most the first five positions) at alpha 192,
  // the one the drag started on last (255 when alone), and for several a
  // badge with their count; the data of a drag started on `position`
  // (pressed at `press_point`).
  bool CanDragSelection() const;
  QImage CreateDragPicture(int started_at);
  QMimeData* WriteDragData(int position, QPoint press_point);
  // Drops: may `data` be dropped here; the answer while hovering (0 none,
  // else Qt::CopyAction or Qt::MoveAction); the drop itself.
  bool CanDrop(const QMimeData* data) const;
  Qt::DropAction OnDragUpdated(const QMimeData* data,
                               QPoint at,
                               Qt::KeyboardModifiers mods,
                               Qt::DropActions offered);
  Qt::DropAction OnPerformDrop(const QMimeData* data,
                               QPoint at,
                               Qt::KeyboardModifiers mods);
  bool drag_from_here() const { return drag_from_here_; }
  int border_width() const { return border_width_; }
  int border_pulse() const { return border_pulse_; }
  const std::vector<FinderItem*>& ghosts() const { return ghosts_; }
  // The positions of the other selected items that get a ghost: the 5
  // nearest to `position` by the distance of their top-left corners.
  std::vector<int> GhostPositions(int position) const;
  void EndGhostAnimation();
  // The drag ended (dropped anywhere or cancelled).
  void OnDragDone();
  // Tests: runs the drag's loop instead of QDrag (data, picture, hot spot;
  // answers the action taken).
  using DragRunner = std::function<Qt::DropAction(QMimeData*, const QImage&,
                                                  QPoint)>;
  static void SetDragRunnerForTesting(DragRunner runner);

  // ---- FinderItemContents ----
  bool IsSearchResultMode() const override { return search_mode_; }
  bool CanCopySelection() const override;

  // ---- qui::FileNameEditorDelegate ----
  void OnEditingEnded(qui::FileNameEditor* editor) override;
  bool ShouldSelectName(qui::FileNameEditorItem* item) override;
  bool RenameItem(qui::FileNameEditorItem* item,
                  const std::u16string& new_name) override;

  // ---- qui::MessageBoxDelegate ----
  void OnMessageBoxClosed(int context, int result) override;

  // The provider's calls (through the observer).
  void OnItemStat(const FileItemInfo& item);
  void OnItemAdded(const FileItemInfo& item);
  void OnItemRemoved(const std::u16string& path);
  void OnItemChanged(const FileItemInfo& item);

  // Tests: the open-with calls ("Open <path> <desktop id>") instead of
  // starting programs.
  static void SetOpenHookForTesting(
      std::function<void(const std::string&)> hook);
  // Tests: the upload dialog's answer instead of the dialog.
  static void SetUploadDialogForTesting(
      std::function<std::vector<std::u16string>()> dialog);
  // Tests: runs the filled right-click menu in place of showing it (the
  // menu and the screen position it would open at).
  static void SetContextMenuRunnerForTesting(
      std::function<void(QMenu*, const QPoint&)> runner);

 protected:
  // A right click (or the menu key): the browser's menu for the selection,
  // or for the folder's background when nothing is selected.
  void contextMenuEvent(QContextMenuEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

  // Paints one item's cell at `rect`.
  virtual void PaintItem(QPainter* painter, FinderItem* item, const QRect& rect);
  // The item's icon (cached in the record).
  virtual QImage ItemIcon(FinderItem* item, bool* generic);
  virtual QRect RenameRect(int position) const;
  virtual void AfterSort() {}
  // Whether a provider answer without a known state is applied.
  virtual bool TakesUnknownStates() const { return false; }
  virtual void SearchModeChanged(bool on) { (void)on; }
  QScrollArea* scroll_area() const;
  QSize ViewportSize() const;
  void UpdateStatusText();
  void ScrollToItem(int position);
  // Cancels the transfer of the item at `position`: an upload through the
  // engine's delete, the item leaving the view; a download through the
  // engine's cancel.
  void CancelTransfer(int position);

 private:
  class Observer;
  class RenameTarget;

  void LoadFolder(const std::u16string& path);
  void ApplyBandSelection();
  // The band's automatic scrolling (10 ms ticks while the pointer is past
  // the visible part).
  void UpdateAutoscroll(QPoint at);
  void OnAutoscrollTick();
  void StopAutoscroll();
  void OnScrollStatsTick();
  // Once per view: cloud items cannot be listed while the engine indexes.
  void MaybeShowIndexingNotice();
  void OnItemPressed(int position, QMouseEvent* event, bool double_click);
  void OnItemReleased(int position, QMouseEvent* event);
  bool HandleKey(QKeyEvent* event);
  void MoveTo(const finder_views::NavResult& r, int d, bool shift);
  void OpenRenameEditor(FinderItem* item);
  void CancelRenameInProgress();
  void RenameRecords(const std::u16string& old_name,
                     const std::u16string& new_name);
  void ShowNameConflictMessage();
  void ShowDeleteBox(const std::vector<std::u16string>& paths,
                     int context,
                     QWidget* owner = nullptr);
  void DeleteConfirmed(const std::vector<std::u16string>& paths);
  bool FolderIsCloudOnly() const;
  void OpenLocalFile(const std::u16string& path);
  // Transfers (finder_transfer.cpp).
  void StartDrag(int position, QPoint press_point);
  void StartBorderPulse(int phase);
  void OnBorderPulseTick();
  void StopBorderPulse();
  void OnGhostTick();
  void PaintTransferMarks(QPainter* painter);
  // The end of a delete job: RemoveVanishedItems while the view exists.
  std::function<void(bool)> VanishedItemsRemover(
      std::vector<std::u16string> paths);
  void AskNextCollision();
  void OnCollisionAnswered(int result);
  void CopyOrCut(bool copy);
  void StartFileTransfer();
  void ResolvePlaceholder(std::vector<std::u16string>* paths) const;
  void SelectionTo(bool copy);

  FolderItems items_;
  std::shared_ptr<Observer> observer_;
  bool search_mode_ = false;
  bool search_loading_ = false;  // a search runs for the view
  int search_result_count_ = 0;  // the found paths handed in
  int saved_sort_key_ = finder_views::kSortName;
  bool saved_descending_ = false;
  bool edit_mode_ = false;
  bool preview_open_ = false;
  // Rubber band.
  QPoint band_start_;
  QPoint band_current_;
  bool band_active_ = false;
  bool band_pressed_ = false;
  finder_views::TypeAhead type_ahead_;
  std::u16string status_text_;
  // Per folder: the selected paths and the scroll position when left.
  std::map<std::u16string,
           std::pair<std::vector<std::u16string>, int>> folder_memory_;
  // The rename box and its item.
  QPointer<qui::FileNameEditor> editor_;
  std::unique_ptr<RenameTarget> rename_target_;
  QWidget* rename_anchor_ = nullptr;
  std::u16string engine_rename_path_;
  std::u16string engine_rename_name_;
  bool engine_rename_waiting_ = false;
  // Confirmations.
  std::vector<std::u16string> pending_delete_paths_;
  std::vector<std::u16string> pending_convert_paths_;
  std::u16string pending_operation_path_;
  // The window that asked for a delete (the full-screen preview).
  QPointer<QWidget> delete_requester_;
  // The one cell that stamps every item.
  std::unique_ptr<FinderIconItemView> stamp_;
  // Clipboard and drags.
  std::vector<std::u16string> cut_paths_;
  bool drag_from_here_ = false;
  QPoint drag_press_point_;
  int drag_start_position_ = -1;
  QPoint press_at_;
  uint64_t ghost_start_tick_ = 0;
  std::vector<FinderItem*> ghosts_;  // owned (ghost_store_)
  std::vector<std::unique_ptr<FinderItem>> ghost_store_;
  std::vector<QPoint> ghost_positions_;  // where each ghost is drawn
  platform::repeating_timer ghost_timer_;
  FinderItem* drop_target_item_ = nullptr;
  int border_width_ = 0;
  int border_pulse_ = 0;
  bool border_dragging_ = false;
  platform::repeating_timer border_timer_;
  // A copy or move waiting for the answers about taken names.
  struct PendingTransfer {
    std::vector<std::u16string> paths;
    std::u16string target;
    bool copy = true;
    std::vector<std::u16string> collisions;
    size_t next = 0;
    std::set<std::u16string> replace;
    std::set<std::u16string> skip;
  };
  std::unique_ptr<PendingTransfer> pending_transfer_;
  platform::repeating_timer batch_timer_;
  platform::repeating_timer visible_timer_;
  bool pressed_on_item_ = false;
  // Band autoscroll: pixels per tick.
  platform::repeating_timer autoscroll_timer_;
  int autoscroll_step_ = 0;
  // Scroll-driven state requests.
  platform::repeating_timer scroll_stats_timer_;
  int scroll_position_ = 0;
  int scroll_handled_ = 0;
  int visible_stat_requests_ = 0;
  std::vector<std::u16string> last_visible_request_;
  bool indexing_notice_allowed_ = true;
};

// The icon view: a scroll area around the contents, with a 9-pixel
// shadow (image 36511) across the top of the visible part.
class FinderIconView : public QScrollArea {
 public:
  explicit FinderIconView(QWidget* parent = nullptr);
  FinderIconContents* contents() const { return contents_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  bool viewportEvent(QEvent* event) override;

 private:
  FinderIconContents* contents_;
  QWidget* shadow_;
};
