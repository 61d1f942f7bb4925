// ToolbarView: the band across the top of the file browser's window (view
// id 1000), over the full width at the window's top-left corner. Its top
// row (50 high) is the caption band: the title area (the normal or the
// edit title row) and the caption buttons (main menu, minimise, maximise
// or restore, close). Its bottom row (35 high) shows the navigation row,
// the edit row or the search row (toolbar_rows.h).
//
//   auto* toolbar = new ToolbarView(finder, main_view);
//   toolbar->Init();
//   toolbar->SetPath(u"/home/u/Zembra/docs");   // from the file view
//
// The toolbar listens to every button of its rows and dispatches by tag
// (53200-53316), with the statistics events of each press. Modes: normal
// (normal title row, navigation row), edit (edit title row, edit row),
// search (search row; the title row stays). The file views push the
// buttons' enabled states (SetButtonsEnabled) and the shown folder
// (SetPath).
//
// The devices button (53301) opens the devices menu, a MenuBubble under
// it: phone (12522), tablet (12523), web (12524), computer (12525); the
// choice runs the controller's phone guide (pages 0 and 1), the share
// guide or the folder on the web, after the menu has closed. The first-use
// guide opens the same menu (ShowDevicesMenuForGuide); with its flag the
// float window follows the menu's close.
//
// Thread-safety: the UI thread.
#pragma once

#include <QKeySequence>
#include <QRect>
#include <QWidget>

#include <string>

#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/wizard_bubble/menu_bubble.h"

class EditRow;
class EditTitleRow;
class Finder;
class FinderViewHost;
class NavigationRow;
class NormalTitleRow;
class SearchRow;

class ToolbarView : public QWidget,
                    public qui::ButtonListener,
                    public MenuBubbleTarget,
                    public MenuBubbleClosingListener {
 public:
  static constexpr int kViewId = 1000;
  static constexpr int kTopRowHeight = 50;
  static constexpr int kBottomRowHeight = 35;

  ToolbarView(Finder* finder, FinderViewHost* main_view);
  ~ToolbarView() override;

  // Builds both rows.
  void Init();

  // 1 normal, 2 edit, 3 search; 0 stands for 2 when `edit`, else 1.
  void SetMode(bool edit, int mode);
  void SetSearchMode(bool search);
  bool IsSearchMode() const;
  bool IsEditMode() const;
  void SetButtonsEnabled(int flags, bool enabled);
  // Bit 0x4000: a press of back when it is enabled.
  void PressNavigationButtons(int flags);
  void SetPath(const std::u16string& path);
  void SetAllSelected(bool all);
  void SetSearching(bool running);
  bool searching() const { return searching_; }
  void SetSearchStatusText(const std::u16string& text);
  QRect GetDevicesAnchor() const;
  QRect GetShareAnchor() const;
  QRect GetCloudToggleAnchor() const;
  // 1 over a control of the caption band, 0 where the band is caption.
  int HitTestControls(QPoint point) const;
  bool GetAcceleratorForCommandId(int id, QKeySequence* out) const;
  // The view buttons' states (list or icon view shown), and the switch.
  void ShowListViewState();
  void ShowIconViewState();

  // Preferred height: 85, less 50 without the top row, less 35 without
  // the bottom row.
  QSize sizeHint() const override;

  // qui::ButtonListener.
  void ButtonPressed(QWidget* sender) override;

  // The devices menu below `screen_rect`; nothing while one is open.
  void ShowDevicesMenu(const QRect& screen_rect);
  // The devices menu for the first-use guide: with `guide` the float
  // window is shown when the menu closes.
  void ShowDevicesMenuForGuide(bool guide);
  MenuBubble* devices_bubble() const { return devices_bubble_; }
  // MenuBubbleTarget, MenuBubbleClosingListener.
  void OnMenuSelected(MenuBubble* menu, int id) override;
  void OnMenuBubbleClosing(MenuBubble* menu) override;

  QWidget* top_row() const { return top_row_; }
  QWidget* bottom_row() const { return bottom_row_; }
  QWidget* title_area() const { return title_area_; }
  QWidget* caption_buttons() const { return caption_buttons_; }
  NormalTitleRow* normal_title_row() const { return normal_title_row_; }
  EditTitleRow* edit_title_row() const { return edit_title_row_; }
  NavigationRow* navigation_row() const { return navigation_row_; }
  EditRow* edit_row() const { return edit_row_; }
  SearchRow* search_row() const { return search_row_; }
  qui::ImageButton* maximize_button() const { return maximize_button_; }
  qui::ImageButton* restore_button() const { return restore_button_; }
  qui::ImageButton* main_menu_button() const { return main_menu_button_; }

  // Maximise or restore, by the window's state.
  void UpdateCaptionButtons();
  // Lays the rows out in the toolbar's width.
  void Layout();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void BuildTopRow();
  void BuildBottomRow();
  void EnableCloudToggles();
  void Navigate(QWidget* sender, int tag);

  Finder* finder_;
  FinderViewHost* main_view_;
  QWidget* top_row_ = nullptr;
  QWidget* title_area_ = nullptr;
  QWidget* caption_buttons_ = nullptr;
  qui::ImageButton* main_menu_button_ = nullptr;
  qui::ImageButton* minimize_button_ = nullptr;
  qui::ImageButton* maximize_button_ = nullptr;
  qui::ImageButton* restore_button_ = nullptr;
  qui::ImageButton* close_button_ = nullptr;
  EditTitleRow* edit_title_row_ = nullptr;
  NormalTitleRow* normal_title_row_ = nullptr;
  EditRow* edit_row_ = nullptr;
  QWidget* bottom_row_ = nullptr;
  NavigationRow* navigation_row_ = nullptr;
  SearchRow* search_row_ = nullptr;
  bool searching_ = false;
  MenuBubble* devices_bubble_ = nullptr;  // owns itself; cleared on close
  bool guide_pending_ = false;
};
