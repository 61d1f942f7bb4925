/*
 * Builds the file browser's toolbar and turns presses on its rows into calls on the finder, the
 * active file view or the host window. Init has to run before the rows are used, since methods
 * such as SetMode and SetPath reach the normal title row and the navigation row without a check.
 * The edit title row alone is built later, on the first switch to edit mode. The mode is not
 * stored: the rows' shown flags hold it, and SetMode reads them, changes them and lays the rows
 * out again. Presses arrive in ButtonPressed, which picks the action by the button's tag.
 */
#include "client/finder/views/toolbar_view.h"

#include <QPainter>

#include "client/common/check.h"
#include "client/coresync/account/user_mgr.h"
#include "client/coresync/suspension_handler.h"
#include "client/coresync/task_statistic.h"
#include "client/finder/data/folder_data_provider.h"
#include "client/finder/finder.h"
#include "client/finder/views/finder_icon_contents.h"
#include "client/finder/views/finder_view_host.h"
#include "client/finder/views/toolbar_rows.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/wizard_bubble/cloud_toggle_button.h"

namespace {

void ToolbarReport(const char* event) {
  zembra_task_statistic::GetInstance()->ReportEvent(event, "");
}

void ToolbarReportValue(const char* key, int value) {
  zembra_task_statistic::GetInstance()->ReportEventValue(key, value);
}

// Image ids come in runs of four, one per image slot of the button, so `first_image` 36700 takes
// 36700 to 36703 and the next button's run can start at 36704. The parent deletes the button, and
// the tag is what ButtonPressed dispatches on.
qui::ImageButton* MakeCaptionButton(QWidget* parent,
                                    qui::ButtonListener* listener,
                                    int tag,
                                    int first_image) {
  auto* b = new qui::ImageButton(listener);
  b->setParent(parent);
  SetButtonTag(b, tag);
  for (int s = 0; s < 4; ++s)
    b->SetImage(s, qui::ThemeImage(first_image + s));
  return b;
}

}  // namespace

ToolbarView::ToolbarView(Finder* finder, FinderViewHost* main_view)
    : finder_(finder), main_view_(main_view) {
  setProperty("view_id", kViewId);
}

ToolbarView::~ToolbarView() {
  // An open menu would tell a toolbar that is gone.
  if (devices_bubble_)
    devices_bubble_->Close();
}

// Each row container must exist before its rows are built into it, and Layout comes last because
// it uses the widgets of both rows once top_row_ is set.
void ToolbarView::Init() {
  top_row_ = new QWidget(this);
  BuildTopRow();
  bottom_row_ = new QWidget(this);
  BuildBottomRow();
  Layout();
}

// Only the normal title row is made here; edit_title_row_ stays null until SetMode first enters
// edit mode, so its users check it.
void ToolbarView::BuildTopRow() {
  title_area_ = new QWidget(top_row_);
  normal_title_row_ = new NormalTitleRow(this);
  normal_title_row_->setParent(title_area_);
  // Show comes after setParent because Qt hides a widget when its parent changes; it also sets the
  // shown flag that IsEditMode reads.
  normal_title_row_->Show();
  caption_buttons_ = new QWidget(top_row_);
  main_menu_button_ = MakeCaptionButton(caption_buttons_, this, 53314, 36716);
  main_menu_button_->setToolTip(qui::ToQString(qui::LocalizedString(12568)));
  minimize_button_ = MakeCaptionButton(caption_buttons_, this, 53310, 36700);
  maximize_button_ = MakeCaptionButton(caption_buttons_, this, 53311, 36704);
  restore_button_ = MakeCaptionButton(caption_buttons_, this, 53312, 36708);
  close_button_ = MakeCaptionButton(caption_buttons_, this, 53313, 36712);
  // Restore and maximize share one slot, so one of them has to be hidden; UpdateCaptionButtons
  // swaps them later.
  restore_button_->hide();
}

// The three rows lie on top of each other in the same rectangle, so just the navigation row starts
// shown. They are switched with their own Show and Hide, not Qt's show and hide, to keep the shown
// flags right.
void ToolbarView::BuildBottomRow() {
  navigation_row_ = new NavigationRow(this);
  navigation_row_->setParent(bottom_row_);
  navigation_row_->Show();
  edit_row_ = new EditRow(this);
  edit_row_->setParent(bottom_row_);
  edit_row_->Hide();
  search_row_ = new SearchRow(this);
  search_row_->setParent(bottom_row_);
  search_row_->Hide();
}

// isHidden() tells whether the row itself was hidden, not whether the window is on screen, so the
// height is already right before the window is shown: 85 with both rows, 50 without the bottom
// one. The width is 0 without a parent.
QSize ToolbarView::sizeHint() const {
  int height = kTopRowHeight + kBottomRowHeight;
  if (top_row_ && top_row_->isHidden())
    height -= kTopRowHeight;
  if (bottom_row_ && bottom_row_->isHidden())
    height -= kBottomRowHeight;
  return QSize(parentWidget() ? parentWidget()->width() : 0, height);
}

void ToolbarView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Layout();
}

// Does nothing before Init or without a parent, as every width derives from the parent's, not from
// the toolbar's own.
void ToolbarView::Layout() {
  if (!top_row_ || !parentWidget())
    return;
  const int w = parentWidget()->width();
  top_row_->setGeometry(1, 0, w - 2, kTopRowHeight);
  bottom_row_->setGeometry(1, kTopRowHeight, w - 2, kBottomRowHeight);
  // With a parent 800 wide the title area spans 160 to 712 in the top row and the caption buttons
  // 717 to 797, which leaves a gap of 5 between them and 1 at the right edge of the 798 wide row.
  title_area_->setGeometry(160, 0, w - 248, kTopRowHeight);
  for (QWidget* row : {static_cast<QWidget*>(normal_title_row_),
                       static_cast<QWidget*>(edit_title_row_)}) {
    // A hidden title row keeps its old geometry, so a row must be laid out again after it is
    // shown. It gets its preferred size, centred vertically: a row 30 high sits at y 10 in the 50
    // high area.
    if (row && !row->isHidden()) {
      const QSize s = row->sizeHint();
      row->setGeometry(0, (title_area_->height() - s.height()) / 2, s.width(),
                       s.height());
    }
  }
  caption_buttons_->setGeometry(w - 83, 3, 80, 20);
  main_menu_button_->setGeometry(0, 0, 20, 20);
  minimize_button_->setGeometry(20, 0, 20, 20);
  // Same place as the restore button; only one of the two is visible at a time.
  maximize_button_->setGeometry(40, 0, 20, 20);
  restore_button_->setGeometry(40, 0, 20, 20);
  close_button_->setGeometry(60, 0, 20, 20);
  const QRect row(0, 0, bottom_row_->width(), bottom_row_->height());
  navigation_row_->setGeometry(row);
  if (edit_row_)
    edit_row_->setGeometry(row);
  if (search_row_)
    search_row_->setGeometry(row);
}

// Without a host window the state counts as not maximized, so the maximize button shows.
void ToolbarView::UpdateCaptionButtons() {
  const bool maximized = main_view_ && main_view_->IsMaximized();
  if (maximize_button_) {
    maximize_button_->setVisible(!maximized);
    restore_button_->setVisible(maximized);
  }
}

void ToolbarView::paintEvent(QPaintEvent*) {
  // The window's state is polled at each paint, so the right button appears with the next repaint
  // after a maximize or restore. Setting a visibility the button already has changes nothing, so
  // this does not keep causing repaints.
  UpdateCaptionButtons();
  QPainter p(this);
  const QImage top = qui::ThemeImage(37100);
  const QImage bottom = qui::ThemeImage(37101);
  // The bottom band starts where the top image ends, so the image's logical height decides the
  // split; 50 is used only when there is no top image.
  const int top_h =
      top.isNull() ? kTopRowHeight : qui::LogicalSize(top).height();
  if (!top.isNull())
    p.drawTiledPixmap(QRect(0, 0, width(), top_h), QPixmap::fromImage(top));
  if (!bottom.isNull())
    p.drawTiledPixmap(
        QRect(0, top_h, width(), qui::LogicalSize(bottom).height()),
        QPixmap::fromImage(bottom));
}

bool ToolbarView::IsSearchMode() const {
  return search_row_ && search_row_->shown();
}

// Edit mode is read off the hidden normal title row. Search leaves the title rows alone, so this
// stays true while a search opened from edit mode is shown.
bool ToolbarView::IsEditMode() const {
  return normal_title_row_ && !normal_title_row_->shown();
}

// Leaving search always leads to normal mode, even if edit mode was on before it. The first
// argument has no effect here because the mode is not 0.
void ToolbarView::SetSearchMode(bool search) {
  SetMode(false, search ? 3 : 1);
}

void ToolbarView::SetMode(bool edit, int mode) {
  if (finder_)
    finder_->HideToolbarBubble();
  if (mode == 0)
    mode = edit ? 2 : 1;
  // Bit 0x4 of the normal title row is off during a search, and any other mode turns it on again.
  normal_title_row_->SetButtonsEnabled(0x4, mode != 3);
  FinderIconViewContents* active =
      finder_ ? finder_->GetActiveFileView() : nullptr;
  // Null without a finder, without an active view, or when the active view is of another type; the
  // edit state is then not passed on.
  auto* contents = dynamic_cast<FinderIconContents*>(active);
  switch (mode) {
    case 1:
      if (search_row_ && search_row_->shown())
        search_row_->Hide();
      // Edit and search both hide the navigation row, so if it is shown normal mode is already in
      // place and the rest would only repeat work.
      if (navigation_row_->shown())
        break;
      if (edit_title_row_) {
        edit_title_row_->Hide();
        edit_row_->Hide();
      }
      normal_title_row_->Show();
      navigation_row_->Show();
      if (contents)
        contents->SetEditMode(false);
      if (main_view_)
        main_view_->ShowAddFileCross(true, false);
      break;
    case 2:
      if (search_row_ && search_row_->shown())
        search_row_->Hide();
      // The normal title row is hidden only by edit mode, so a second switch to edit stops here
      // and does not start it again.
      if (!normal_title_row_->shown())
        break;
      if (main_view_)
        main_view_->HideFileSearch();
      if (!edit_title_row_) {
        edit_title_row_ = new EditTitleRow(this);
        edit_title_row_->setParent(title_area_);
        Layout();
      }
      if (!edit_row_) {
        edit_row_ = new EditRow(this);
        edit_row_->setParent(bottom_row_);
        edit_row_->Hide();
      }
      // Edit mode works on the icon view, so both rows' view buttons and the finder are switched
      // to it first.
      ShowIconViewState();
      normal_title_row_->Hide();
      edit_title_row_->Show();
      navigation_row_->Hide();
      edit_row_->Show();
      if (contents)
        contents->SetEditMode(true);
      if (main_view_)
        main_view_->ShowAddFileCross(false, false);
      break;
    // Only the bottom row changes; whichever title row is shown stays.
    case 3:
      if (search_row_ && !search_row_->shown())
        search_row_->ShowSearchRow();
      if (navigation_row_->shown())
        navigation_row_->Hide();
      if (edit_row_ && edit_row_->shown())
        edit_row_->Hide();
      break;
    default:
      break;
  }
  // Needed after each switch, because a title row that was hidden during earlier layouts has not
  // been given its current place yet.
  Layout();
}

// One flag word covers all rows, and each row gets only its own bits: 0x1 to 0x4 the normal title
// row, 0x8 to 0x100 the edit title row, 0x200 to 0x2000 the caption buttons, 0x20000 the
// select-all box, the rest of 0x1dc000 the navigation row. So 0x4208 reaches one edit title
// button, the main menu button and the navigation row. Bits for the edit title row have no effect
// until that row is built.
void ToolbarView::SetButtonsEnabled(int flags, bool enabled) {
  normal_title_row_->SetButtonsEnabled(flags & 0x7, enabled);
  if (edit_title_row_)
    edit_title_row_->SetButtonsEnabled(flags & 0x1f8, enabled);
  const struct {
    int bit;
    qui::Button* button;
  } caption[] = {{0x200, main_menu_button_},
                 {0x400, minimize_button_},
                 {0x800, maximize_button_},
                 {0x1000, restore_button_},
                 {0x2000, close_button_}};
  for (const auto& c : caption) {
    if (flags & c.bit)
      c.button->SetEnabled(enabled);
  }
  navigation_row_->SetButtonsEnabled(flags & 0x1dc000, enabled);
  if (edit_row_)
    edit_row_->SetBoxEnabled(flags & 0x20000, enabled);
}

// Runs the same path as a click on back, but without the statistics event that ButtonPressed
// sends.
void ToolbarView::PressNavigationButtons(int flags) {
  if ((flags & 0x4000) && navigation_row_->back_button()->isEnabled())
    Navigate(navigation_row_->back_button(), 53201);
}

void ToolbarView::SetPath(const std::u16string& path) {
  navigation_row_->SetPath(path);
}

void ToolbarView::SetAllSelected(bool all) {
  if (edit_row_)
    edit_row_->SetAllSelected(all);
}

void ToolbarView::SetSearching(bool running) {
  if (!search_row_)
    return;
  searching_ = running;
  search_row_->SetSearching(running);
}

void ToolbarView::SetSearchStatusText(const std::u16string& text) {
  if (search_row_)
    search_row_->SetStatusText(text);
}

QRect ToolbarView::GetDevicesAnchor() const {
  return normal_title_row_->GetDevicesAnchor();
}

QRect ToolbarView::GetShareAnchor() const {
  return normal_title_row_->GetShareAnchor();
}

QRect ToolbarView::GetCloudToggleAnchor() const {
  return navigation_row_ ? navigation_row_->GetCloudToggleAnchor() : QRect();
}

// `point` is in toolbar coordinates and is moved into each container's own in turn. For example,
// (200, 20) becomes (199, 20) in the top row and (39, 20) in the title area, then has the title
// row's offset taken off. The caption buttons' box counts as a whole, while a title row decides
// for itself, so the space between its buttons can still be caption.
int ToolbarView::HitTestControls(QPoint point) const {
  if (!top_row_)
    return 0;
  const QPoint in_top = point - top_row_->pos();
  if (caption_buttons_->isVisible() &&
      caption_buttons_->geometry().contains(in_top))
    return 1;
  const QPoint in_title = in_top - title_area_->pos();
  if (normal_title_row_->isVisible() &&
      normal_title_row_->geometry().contains(in_title)) {
    return normal_title_row_->HitTestControls(in_title -
                                              normal_title_row_->pos());
  }
  if (edit_title_row_ && edit_title_row_->isVisible() &&
      edit_title_row_->geometry().contains(in_title)) {
    return edit_title_row_->HitTestControls(in_title - edit_title_row_->pos());
  }
  return 0;
}

// Copy, cut and paste are fixed here; other commands are left to the host window. Without one the
// result is false and `out` is not written.
bool ToolbarView::GetAcceleratorForCommandId(int id, QKeySequence* out) const {
  switch (id) {
    case 53020:
      *out = QKeySequence(Qt::CTRL | Qt::Key_C);
      return true;
    case 53021:
      *out = QKeySequence(Qt::CTRL | Qt::Key_X);
      return true;
    case 53022:
      *out = QKeySequence(Qt::CTRL | Qt::Key_V);
      return true;
    default:
      return main_view_ && main_view_->GetAccelerator(id, out);
  }
}

// Both bottom rows carry their own view buttons, so both are updated; otherwise a switch to or
// from search would show an outdated state.
void ToolbarView::ShowListViewState() {
  navigation_row_->view_buttons().ShowListViewState();
  if (search_row_)
    search_row_->view_buttons().ShowListViewState();
  if (finder_)
    finder_->SetViewMode(Finder::kListView);
}

void ToolbarView::ShowIconViewState() {
  navigation_row_->view_buttons().ShowIconViewState();
  if (search_row_)
    search_row_->view_buttons().ShowIconViewState();
  if (finder_)
    finder_->SetViewMode(Finder::kIconView);
}

void ToolbarView::EnableCloudToggles() {
  navigation_row_->view_buttons().cloud_toggle->SetEnabled(true);
  if (finder_)
    finder_->HideToolbarBubble();
  if (search_row_)
    search_row_->view_buttons().cloud_toggle->SetEnabled(true);
}

// OnNavigate works out the folder and moves the history for back and forward. An empty result
// means the press leads nowhere, and the view is left as it is.
void ToolbarView::Navigate(QWidget* sender, int tag) {
  const std::u16string target = navigation_row_->OnNavigate(sender, tag);
  FinderIconViewContents* view =
      finder_ ? finder_->GetActiveFileView() : nullptr;
  if (!target.empty() && view)
    view->NavigateToPath(target, 1);
}

void ToolbarView::ButtonPressed(QWidget* sender) {
  if (!ZDCHECK(finder_))
    return;
  // May be null, so the cases below check it before use.
  FinderIconViewContents* view = finder_->GetActiveFileView();
  switch (ButtonTag(sender)) {
    case 53200:
      if (view)
        view->NavigateToPath(view->GetCurrentPath(), 1);
      break;
    case 53201:
    case 53202:
    case 53203:
    case 53204:
      ToolbarReport("E1076");
      Navigate(sender, ButtonTag(sender));
      break;
    case 53205:
      // Works as a toggle: it selects all unless everything is already selected, going by the
      // state last given to SetAllSelected.
      if (view)
        view->SelectAll(!edit_row_->all_selected());
      break;
    case 53207:
      ShowIconViewState();
      ToolbarReport("E1075");
      break;
    case 53208:
      ShowListViewState();
      ToolbarReport("E1074");
      break;
    case 53209: {
      EnableCloudToggles();
      // Read before the change, so it holds the old state: items that were visible get hidden and
      // "V1016" is sent, hidden ones get shown and "V1015" is sent.
      const bool visible =
          FolderDataProvider::GetInstance()->IsCloudItemsVisible();
      finder_->SetCloudItemsVisible(!visible);
      zembra_task_statistic::GetInstance()->SetUserFields(
          "P104", visible ? "V1016" : "V1015");
      // The clicked toggle flips itself; the other row's follows it.
      CloudToggleButton* toggles[] = {
          navigation_row_->view_buttons().cloud_toggle,
          search_row_ ? search_row_->view_buttons().cloud_toggle : nullptr};
      for (CloudToggleButton* toggle : toggles) {
        if (toggle && toggle != sender)
          toggle->SetToggled(!toggle->toggled());
      }
      ToolbarReport("E1073");
      break;
    }
    case 53301:
      ToolbarReport("E1066");
      ShowDevicesMenu(QRect(sender->mapToGlobal(QPoint()), sender->size()));
      break;
    case 53302:
      finder_->ShareSelection();
      break;
    // The edit title row's buttons report under one key and differ by value, 3 to 7 here and 2 for
    // done. Move and copy need the icon contents and do nothing on another view, while delete,
    // rename and new folder go through the common view type.
    case 53304:
      ToolbarReportValue("tavsync_finder_edit_mode", 3);
      if (auto* contents = dynamic_cast<FinderIconContents*>(view))
        contents->MoveSelectionTo();
      break;
    case 53305:
      ToolbarReportValue("tavsync_finder_edit_mode", 4);
      if (auto* contents = dynamic_cast<FinderIconContents*>(view))
        contents->CopySelectionTo();
      break;
    case 53306:
      ToolbarReportValue("tavsync_finder_edit_mode", 5);
      if (view)
        view->DeleteSelected(true);
      break;
    case 53307:
      ToolbarReportValue("tavsync_finder_edit_mode", 6);
      if (view)
        view->RenameSelected();
      break;
    case 53308:
      ToolbarReportValue("tavsync_finder_edit_mode", 7);
      if (view)
        view->CreateNewFolder();
      break;
    case 53309:
      ToolbarReportValue("tavsync_finder_edit_mode", 2);
      SetMode(false, 1);
      break;
    case 53310:
      if (main_view_)
        main_view_->Minimize();
      break;
    case 53311:
      ToolbarReport("E1096");
      if (main_view_)
        main_view_->Maximize();
      break;
    case 53312:
      if (main_view_)
        main_view_->Restore();
      break;
    case 53313:
      if (main_view_)
        main_view_->Close(false);
      break;
    case 53314:
      if (ZDCHECK(main_menu_button_)) {
        // The menu's position is the button's bottom left corner in screen coordinates.
        finder_->ShowMainMenu(main_menu_button_->mapToGlobal(
            QPoint(0, main_menu_button_->height())));
      }
      break;
    case 53315:
      ToolbarReport("E1072");
      if (view)
        view->CreateNewFolder();
      break;
    case 53316:
      ToolbarReport("E1160");
      finder_->OpenSendToPhone();
      break;
    default:
      break;
  }
}

// ---- The devices menu ----

void ToolbarView::ShowDevicesMenuForGuide(bool guide) {
  guide_pending_ = guide;
  QWidget* button = normal_title_row_->devices_button();
  ShowDevicesMenu(QRect(button->mapToGlobal(QPoint()), button->size()));
}

void ToolbarView::ShowDevicesMenu(const QRect& screen_rect) {
  if (devices_bubble_)
    return;
  QRect owner = GetDevicesAnchor();
  // The anchor is taken as relative to the window, so it is moved to screen coordinates to match
  // `screen_rect`. Moving it keeps its size, so the empty check still works.
  owner.translate(window()->mapToGlobal(QPoint()));
  if (owner.isEmpty() || screen_rect.isEmpty())
    return;  // the button is not laid out
  devices_bubble_ = new MenuBubble(this, this);
  devices_bubble_->SetOwnerRect(owner);
  // The table is in display order, and the ids are the cases of OnMenuSelected. They are not in
  // sequence: the third item, text 12524, has id 3 and opens the web, the fourth has id 2 and
  // opens the share guide.
  const struct {
    int text, image, id;
  } items[] = {{12522, 36840, 0}, {12523, 36841, 1}, {12524, 36842, 3},
               {12525, 36843, 2}};
  for (const auto& item : items) {
    devices_bubble_->AddItem({item.id, qui::ThemeImage(item.image),
                              qui::LocalizedString(item.text)});
  }
  devices_bubble_->Show(window(), screen_rect);
  if (finder_)
    finder_->HideToolbarBubble();
}

void ToolbarView::OnMenuSelected(MenuBubble*, int id) {
  if (!finder_)
    return;
  switch (id) {
    case 0:
    // The ids 0 and 1 are also the page numbers the phone guide takes, so they cannot be
    // renumbered on their own.
    case 1:
      finder_->ShowPhoneGuide(id);
      break;
    case 2:
      finder_->ShowShareGuide();
      break;
    case 3:
      finder_->ShowCurrentOnWeb();
      break;
    default:
      break;
  }
}

// Clearing devices_bubble_ is what lets ShowDevicesMenu open a menu again, and it keeps the
// destructor from closing one that is gone.
void ToolbarView::OnMenuBubbleClosing(MenuBubble* menu) {
  if (menu == devices_bubble_)
    devices_bubble_ = nullptr;
  else
    ZNOTREACHED("false");
  if (guide_pending_) {
    // Cleared first, so that one guide request shows the float window once and later closes of the
    // menu do not repeat it.
    guide_pending_ = false;
    UserInfo shown;
    shown.float_window_shown = true;
    UserMgr::SetUserState(shown, 3);
    SuspensionHandler::GetInstance()->Show();
  }
}
