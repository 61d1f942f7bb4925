// FinderIconItemView: one cell of the browser's icon view, the view of one
// entry (a FileItemInfo copy): its background by selection state, its icon
// or thumbnail, the sync-state overlay, the cancel-transfer button of a
// cloud file on its way, the name, its tooltip, and the in-place rename
// the contents view opens for it (it is the rename box's item,
// qui::FileNameEditorItem).
//
//   auto* item = new FinderIconItemView(drag, mouse, contents, parent);
//   item->SetItemInfo(info, rename_delegate);
//   item->SetIcon(icon);
//   item->SetState(FinderIconItemView::SELECTED);
//
// The cell is 105 wide: a 105 x 104 icon area, the name below (at most 94
// wide and two lines, 34 high). Pressing the name of the only selected
// item, releasing and waiting 500 ms opens the rename box; not within
// 100 ms after a rename box closed; never while the entry is on its way
// (0x20 or 0x40) or for a folder being synchronised (0x10).
//
// The size and time texts are shared with the list rows and the menu's
// account header.
//
// Thread-safety: the UI thread.
#pragma once

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <string>

#include "client/finder/data/file_item_info.h"
#include "client/qui/views/controls/file_name_editor.h"
#include "platform/base/timer.h"

class FinderIconItemView;
class QMimeData;

// What the item asks of its contents view.
class FinderItemContents {
 public:
  // Items selected in the contents.
  virtual int GetSelectedCount() const = 0;
  // The contents show search results (the tooltip names the folder).
  virtual bool IsSearchResultMode() const = 0;
  // The selection may be copied out (a drag may start).
  virtual bool CanCopySelection() const = 0;

 protected:
  virtual ~FinderItemContents() = default;
};

// The contents view's item-mouse interface.
class FinderItemMouseDelegate {
 public:
  virtual void OnMousePressed(FinderIconItemView* view, QMouseEvent* event) = 0;
  virtual void OnMouseReleased(FinderIconItemView* view,
                               QMouseEvent* event) = 0;

 protected:
  virtual ~FinderItemMouseDelegate() = default;
};

// The contents view's drag source.
class FinderItemDragController {
 public:
  virtual int GetDragOperations(FinderIconItemView* view) = 0;
  virtual void WriteDragData(FinderIconItemView* view, QMimeData* data) = 0;
  virtual void OnDragDone(FinderIconItemView* view) = 0;

 protected:
  virtual ~FinderItemDragController() = default;
};

// The contents view's rename interface: opens the rename box.
class FinderItemRenameDelegate {
 public:
  virtual void OpenRenameEditor(FinderIconItemView* view,
                                const QRect& rect,
                                const std::u16string& name,
                                bool multi_line) = 0;

 protected:
  virtual ~FinderItemRenameDelegate() = default;
};

class FinderIconItemView : public QWidget, public qui::FileNameEditorItem {
 public:
  // View states (`check_state`).
  enum : int {
    NORMAL = 0x01,
    SELECTED = 0x02,
    HOVER = 0x04,
    RENAME = 0x08,
    INFOCUS = 0x10,
    DRAGGING = 0x20,
    DROP = 0x40,
    PRESSED = 0x80,
  };
  static constexpr int CS_NONE = -1;
  static constexpr int kIconWidth = 105;
  static constexpr int kIconHeight = 104;
  static constexpr QSize kIconSize{kIconWidth, kIconHeight};
  static constexpr int kTextWidth = 94;
  static constexpr int kMaxTextHeight = 34;
  static constexpr int kTooltipLineLength = 24;  // max_line_cnt

  FinderIconItemView(FinderItemDragController* drag_controller,
                     FinderItemMouseDelegate* mouse_delegate,
                     FinderItemContents* contents,
                     QWidget* parent = nullptr);
  ~FinderIconItemView() override;

  void SetItemInfo(const FileItemInfo& info, FinderItemRenameDelegate* rename);
  const FileItemInfo& item_info() const { return item_info_; }
  bool SetState(int state);
  int state() const { return check_state_; }
  void SetCutMark(bool cut);
  void SetEditMode(bool edit_mode);
  void SetFramedIcon(bool framed);
  void SetIcon(const QImage& icon);
  const QImage& GetIcon() const { return icon_; }
  void SetOldName(const std::u16string& name);
  // The entry's state word (the contents apply the provider's answers).
  void SetItemState(uint32_t state_word);
  void BeginRename();
  std::u16string GetStatusText(bool with_location) const;
  QImage CreateDragImage();
  std::u16string GetTooltipText(const QPoint& point) const;
  // True when the cell is the drop target and refuses the drop (a cloud
  // entry not on the disk).
  bool CanDrop() const;
  int GetDragOperations();
  void WriteDragData(QMimeData* data);
  void OnDragDone();

  QSize CalculatePreferredSize() const;
  QSize sizeHint() const override { return CalculatePreferredSize(); }
  QRect GetTextBounds() const;
  // The rename box's rectangle in the parent's coordinates.
  QRect GetRenameFieldBounds(bool* multi_line);
  const QRect& cancel_button_rect() const { return cancel_rect_; }
  bool cancel_button_shown() const { return cancel_shown_; }
  int cancel_button_state() const { return cancel_state_; }
  bool editing() const { return editing_; }
  bool active_selection() const { return active_selection_; }

  // qui::FileNameEditorItem
  QWidget* ItemView() override { return this; }
  std::u16string FolderPath() const override { return item_info_.sFolderPath; }
  bool IsFolder() const override { return item_info_.IsFolder(); }
  void SetName(const std::u16string& name) override;
  void NotifyCancelTextfield() override;

  // The composition of a view state (painting), and the state painted in
  // its place when the value is not one of the table's.
  static int CompositionFor(int state, bool active_selection, int* replaced);
  // The background image of a composition, 0 for none.
  static int BackgroundImageFor(int composition);
  // The overlay image of an entry state word, 0 for none.
  static int OverlayImageFor(uint32_t state_word, bool on_disk, bool folder);
  // The check box of edit mode.
  static int CheckBoxImageFor(int state);
  // "1.5 MB", "0 B", "-1 B" (size: signed 64 bits of the find data).
  static std::u16string FormatSizeText(int64_t size);
  // "2012-03-07 09:05": a FILETIME in local time.
  static std::u16string FormatTimeText(uint64_t filetime);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void OnMousePressed(QMouseEvent* event, bool double_click);
  void OnBlur();
  void PaintContents(QPainter* painter);
  void PaintIconLayer(QPainter* painter, int composition);
  void PaintCancelButton(QPainter* painter);
  // Whether the cancel-transfer button shows, and where.
  void UpdateCancelButton();
  int ChooseComposition();
  int NameHeight() const;
  bool ExistsOnDisk() const;
  void DropCache();
  // The shell's type name of the entry by its extension; false when none.
  bool TypeName(std::u16string* type) const;

  FileItemInfo item_info_;
  QRect cancel_rect_;
  int check_state_ = NORMAL;
  FinderItemContents* finder_icon_view_contents_;
  bool active_selection_ = true;
  bool cut_ = false;
  FinderItemDragController* drag_controller_;
  FinderItemMouseDelegate* mouse_event_delegate_;
  QImage bitmap_canvas_;  // null: none
  bool edit_mode_ = false;
  QImage icon_;
  bool framed_icon_ = false;
  FinderItemRenameDelegate* rename_delegate_ = nullptr;
  bool editing_ = false;
  bool drag_started_ = false;
  bool cancel_shown_ = false;
  bool click_rename_pending_ = false;
  platform::one_shot_timer rename_timer_;
  platform::one_shot_timer cooldown_timer_;
  int cancel_state_ = 1;
};
