// The browser window's main view. Init builds the children once, in the
// order that is also their painting order: toolbar, status bar, add-file
// cross view, contents container, guide bubbles, tip, banner, title bar;
// later children paint over earlier ones, so the title bar covers the
// toolbar's left part and the floating views the file views.
#include "client/finder/views/finder_view.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QVariant>
#include <QWindow>

#include "client/common/check.h"
#include "client/common/command_line.h"
#include "client/coresync/account/user_mgr.h"
#include "client/coresync/download_service.h"
#include "client/coresync/task_statistic.h"
#include "client/finder/finder.h"
#include "client/finder/views/add_file_cross_view.h"
#include "client/finder/views/finder_frame.h"
#include "client/finder/views/finder_frame_view.h"
#include "client/finder/views/finder_icon_contents.h"
#include "client/finder/views/finder_list_view.h"
#include "client/finder/views/finder_parts.h"
#include "client/finder/views/toolbar_rows.h"
#include "client/finder/views/toolbar_view.h"
#include "client/prefs/pref_service.h"
#include "client/profiles/profile.h"
#include "client/qui/views/controls/status_controls.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/kit_style.h"
#include "client/qui/views/wizard_bubble/banner_view.h"
#include "client/qui/views/wizard_bubble/finder_guide_boxes.h"
#include "client/qui/views/wizard_bubble/wizard_message_view.h"
#include "interfaces/plexa.h"
#include "platform/log/log.h"
#include "platform/text/utf.h"

namespace {

// Gates the cloud guide in ShowAddFileCross. ClearAddFileGuide writes false, so the guide shown
// through that path does not come back for the same profile.
constexpr char kAddFileWizardPref[] = "setting.add_file_wizard.enabled";
// The value is a FinderMainView* stored as void*. A reader must cast it back to exactly that type:
// the class has several bases, so a cast straight to one of the interfaces would give a wrong
// address.
constexpr char kFinderViewProperty[] = "__FINDER_VIEW__";
constexpr int kBannerOffset = 80;

// The folder the file views start on: the switch's folder, else the
// signed-in account's sync folder (empty without one).
std::u16string FinderRootFolder() {
  const CommandLine command_line = CommandLine::ForCurrentProcess();
  const std::string dir = command_line.GetSwitchValue("finder-test");
  if (!dir.empty())
    return platform::utf8_to_utf16(dir);
  UserInfo info;
  UserMgr::GetUserInfo(&info);
  return info.sync_dir;
}

}  // namespace

// Builds no children. They wait for set_frame, because Init writes to the frame; until Init ends,
// initializing_ keeps Layout away from the null child pointers.
FinderMainView::FinderMainView(Finder* finder) : finder_(finder) {
  // The least size is the frame's (minimumSizeHint): a maximised window
  // on a smaller screen lays the view out to the window it has.
  setAccessibleName(qui::ToQString(qui::LocalizedStringOr(10000, u"Zembra")));
  setFocusPolicy(Qt::ClickFocus);
}

// The search handle is process-wide and would outlive this window, so a running search is stopped
// here. That helper touches only the handle, not the toolbar or the controller, which may be gone
// by now.
FinderMainView::~FinderMainView() {
  EndFileSearchWithWindow();
}

FinderWindow* FinderMainView::CreateFinderWindow(Finder* finder) {
  auto* view = new FinderMainView(finder);
  auto* frame = new FinderFrame(view);
  frame->InitFinderFrame();
  return view;
}

// The first non-null frame triggers Init. Later calls only replace the pointer, so the children
// are not built twice.
void FinderMainView::set_frame(FinderFrame* frame) {
  frame_ = frame;
  if (!initialized_ && frame_)
    Init();
}

qui::NonClientFrameView* FinderMainView::CreateNonClientFrameView(
    qui::Widget* widget) {
  // The cast is unchecked: the widget passed in must be a FinderFrame.
  return new OpaqueFinderFrameView(static_cast<FinderFrame*>(widget));
}

// initialized_ is set first so that a nested set_frame call cannot start a second build.
// initializing_ stays true to the end, so a resize during the build does not lay out half of the
// children.
void FinderMainView::Init() {
  initialized_ = true;
  frame_->setProperty(kFinderViewProperty,
                      QVariant::fromValue(static_cast<void*>(this)));
  toolbar_ = new ToolbarView(finder_, this);
  toolbar_->setParent(this);
  toolbar_->Init();
  status_bar_ = finder_parts::CreateStatusBar(finder_);
  status_bar_->setParent(this);
  status_bar_->setProperty("view_id", kStatusBarViewId);
  add_file_cross_view_ = new AddFileCrossView(this);
  add_file_cross_view_->setParent(this);
  contents_ = new ContentsContainer();
  contents_->setParent(this);
  contents_->Init(FinderRootFolder());
  // The controller only borrows these two views; WindowClosing takes them back with nulls before
  // the controller is ended.
  if (finder_) {
    finder_->SetFileViews(contents_->icon_view()->contents(),
                          contents_->list_view()->contents());
  }
  // Runs before the guide bubbles, banner and title bar exist, so nothing reached from here may
  // rely on them. The cloud guide it may open needs only frame_.
  ShowAddFileCross(true, false);
  CreateGuideBubble();
  phone_sms_tips_ = new qui::PhoneSMSTips();
  phone_sms_tips_->setParent(this);
  phone_sms_tips_->hide();
  // ShowSystemMenu finds these entries by index, so adding or moving one means changing the
  // indices there.
  system_menu_ = new QMenu(this);
  qui::style::StyleMenu(system_menu_);
  system_menu_->addAction(
      qui::ToQString(qui::LocalizedStringOr(18300, u"还原")),
      [this] { Restore(); });
  system_menu_->addAction(
      qui::ToQString(qui::LocalizedStringOr(18301, u"最小化")),
      [this] { Minimize(); });
  system_menu_->addAction(
      qui::ToQString(qui::LocalizedStringOr(18302, u"最大化")),
      [this] { Maximize(); });
  system_menu_->addSeparator();
  system_menu_->addAction(
      qui::ToQString(qui::LocalizedStringOr(18303, u"关闭")),
      [this] { Close(false); });
  banner_ = CreateBanner();
  title_bar_ = finder_parts::CreateTitleBar(finder_);
  title_bar_->setParent(this);
  title_bar_->UpdateUserInfo();
  // The list view when it was the last one shown.
  if (finder_) {
    // Only the stored value 1 selects the list; another value, or no profile, gives the icon view.
    PrefService* prefs = GetDefaultProfilePrefs();
    if (prefs && prefs->GetInteger("finder.window_view_mode") == 1)
      toolbar_->ShowListViewState();
    else
      toolbar_->navigation_row()->view_buttons().ShowIconViewState();
  }
  // Layout uses the toolbar, contents, status bar and title bar without null checks, so it may run
  // only from here on. The direct call makes up for the resizes ignored during the build.
  initializing_ = false;
  Layout();
}

QSize FinderMainView::minimumSizeHint() const {
  return QSize(kMinimumWidth, kMinimumHeight);
}

void FinderMainView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Layout();
}

void FinderMainView::Layout() {
  if (initializing_)
    return;
  const int w = width(), h = height();
  const int status_top = status_bar_->y();
  // 1. Floating views, from the status bar's place as it stands.
  if (ZDCHECK(phone_sms_tips_) && phone_sms_tips_->isVisible()) {
    phone_sms_tips_->move((w - phone_sms_tips_->width()) / 2,
                          status_top - kTipOffset);
  }
  // 2. The search bar under the toolbar; the title bar at the toolbar's
  // top-left corner.
  PlaceFileSearch();
  title_bar_->setGeometry(QRect(toolbar_->pos(), title_bar_->sizeHint()));
  // 3. Toolbar, contents, status bar.
  const int t = toolbar_->sizeHint().height();
  toolbar_->setGeometry(0, 0, w, t);
  // With a 1000 x 700 view, a toolbar hint of 100 and a status hint of 30, the contents get y 100
  // and height 570, and the status bar y 670. At height 120 the contents shrink to 0 and the
  // status bar stays at y 100, partly below the edge, rather than over the toolbar.
  const int s = status_bar_->sizeHint().height();
  contents_->setGeometry(0, t, w, std::max(0, h - s - t));
  status_bar_->setGeometry(0, contents_->y() + contents_->height(), w,
                           std::max(0, s));
  // Called directly because setGeometry with an unchanged size sends no resize event, while the
  // toolbar's own content may have changed.
  toolbar_->Layout();
  toolbar_->UpdateCaptionButtons();
  if (add_file_cross_view_)
    add_file_cross_view_->SetHeight(add_file_cross_view_->height());
  // 4. The banner and the guide bubbles from the places this pass gave
  // the status bar and the toolbar's buttons (from the old ones they
  // would point at where the buttons were until the next pass).
  PlaceBanner(status_bar_->y());
  if (guides_)
    guides_->Relayout();
}

// The order of the tests matters. Row 50 and below is client area at once; above it the cross
// view, the title bar and the toolbar are asked in turn, and what none of them claims is kNowhere,
// the draggable caption.
qui::HitArea FinderMainView::NonClientHitTest(QPoint point) const {
  if (QRect(0, kCaptionHeight, width(), height() - kCaptionHeight)
          .contains(point))
    return qui::HitArea::kClient;
  if (add_file_cross_view_ && add_file_cross_view_->isVisible() &&
      add_file_cross_view_->geometry().contains(point))
    return qui::HitArea::kClient;
  // Asked before the toolbar, which lies underneath: an empty spot of the title bar stays caption
  // even if a toolbar control is below it.
  if (title_bar_ && title_bar_->geometry().contains(point)) {
    return title_bar_->IsPointOnChild(point - title_bar_->pos())
               ? qui::HitArea::kClient
               : qui::HitArea::kNowhere;
  }
  if (toolbar_ && toolbar_->HitTestControls(point - toolbar_->pos()))
    return qui::HitArea::kClient;
  return qui::HitArea::kNowhere;
}

// Uses the same test as dragging, so the system menu opens just where the window can be dragged.
void FinderMainView::contextMenuEvent(QContextMenuEvent* event) {
  if (NonClientHitTest(event->pos()) == qui::HitArea::kNowhere) {
    ShowSystemMenu(event->globalPos());
    event->accept();
    return;
  }
  QWidget::contextMenuEvent(event);
}

void FinderMainView::ShowSystemMenu(QPoint screen_point) {
  if (!system_menu_)
    return;
  const QList<QAction*> actions = system_menu_->actions();
  // Restore, minimise, maximise, separator, close.
  if (actions.size() >= 3) {
    // The separator counts as an action too, so close is index 4. States are set at opening only,
    // and popup returns at once without waiting for a choice.
    actions[0]->setEnabled(IsMaximized() || IsMinimized());
    actions[2]->setEnabled(!IsMaximized());
  }
  system_menu_->popup(screen_point);
}

void FinderMainView::keyPressEvent(QKeyEvent* event) {
  QWidget::keyPressEvent(event);
}

// When the result is false, *out is left as it was, so callers must check the result before using
// it.
bool FinderMainView::GetAccelerator(int id, QKeySequence* out) const {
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
    case 53405:
      *out = QKeySequence(Qt::CTRL | Qt::Key_A);
      return true;
    // Qt reports the keypad's Enter as Key_Enter, a different key, which this sequence does not
    // match.
    case 53401:
      *out = QKeySequence(Qt::Key_Return);
      return true;
    case 53404:
      *out = QKeySequence(Qt::Key_F5);
      return true;
    default:
      return false;  // the accelerator table holds nothing more
  }
}

// False for every id once WindowClosing has dropped the controller; ExecuteCommand then does
// nothing either.
bool FinderMainView::IsCommandIdEnabled(int id) const {
  return finder_ && finder_->command_updater()->IsCommandEnabled(id);
}

bool FinderMainView::GetAcceleratorForCommandId(int id,
                                                QKeySequence* out) const {
  return toolbar_ && toolbar_->GetAcceleratorForCommandId(id, out);
}

void FinderMainView::ExecuteCommand(int id) {
  if (finder_)
    finder_->ExecuteCommandIfEnabled(id);
}

// finder_ is cleared before the calls, so anything that comes back into this view during closing
// finds no controller and ActiveContents gives null. The file views are detached before
// OnWindowClosed ends the controller, and a second call finds nothing left to close.
void FinderMainView::WindowClosing() {
  Finder* finder = finder_;
  finder_ = nullptr;
  if (toolbar_)
    toolbar_->setEnabled(false);
  if (finder) {
    finder->SetFileViews(nullptr, nullptr);
    Finder::OnWindowClosed(finder);
  }
}

// ---- FinderWindow ----

void FinderMainView::Show() {
  if (!frame_)
    return;
  // Qt counts a minimised window as visible, so it takes this path as well.
  if (frame_->isVisible()) {
    frame_->Activate();
    return;
  }
  frame_->Show();
}

void FinderMainView::Close(bool direct) {
  if (!frame_)
    return;
  // The qualified call bypasses virtual dispatch, so FinderFrame's own Close and what it asks are
  // skipped.
  if (direct)
    frame_->qui::Widget::Close();
  else
    frame_->Close();
}

void FinderMainView::Activate() {
  if (frame_)
    frame_->Activate();
}

// The bounds the window has or would return to when neither maximised nor minimised; GetBounds
// gives the present ones, even when maximised.
QRect FinderMainView::GetRestoredBounds() const {
  if (!frame_)
    return QRect();
  return frame_->IsMaximized() || frame_->IsMinimized()
             ? frame_->normalGeometry()
             : frame_->geometry();
}

QRect FinderMainView::GetBounds() const {
  return frame_ ? frame_->geometry() : QRect();
}

bool FinderMainView::HasOverlay() const {
  return frame_ && frame_->HasOverlay();
}

void FinderMainView::Minimize() {
  if (frame_)
    frame_->Minimize();
}

void FinderMainView::Maximize() {
  if (frame_)
    frame_->Maximize();
  if (toolbar_)
    toolbar_->update();
}

void FinderMainView::Restore() {
  if (frame_)
    frame_->Restore();
  if (toolbar_)
    toolbar_->update();
}

bool FinderMainView::IsMaximized() const {
  return frame_ && frame_->IsMaximized();
}

bool FinderMainView::IsMinimized() const {
  return frame_ && frame_->IsMinimized();
}

void FinderMainView::ShowTip(const std::u16string& text, bool auto_close) {
  if (!ZDCHECK(phone_sms_tips_) || text.empty())
    return;
  phone_sms_tips_->Show(text, auto_close);
  // Raised because the banner and title bar were created later and would paint over it. The
  // position is computed after Show, from the tip's size at that point: with the status bar at y
  // 600 and a tip 40 high, the top is 528, leaving a gap of 32.
  phone_sms_tips_->raise();
  phone_sms_tips_->move(
      (width() - phone_sms_tips_->width()) / 2,
      status_bar_->y() - kTipOffset - phone_sms_tips_->height());
}

void FinderMainView::ShowGuideBubble(bool show,
                                     int kind,
                                     const std::u16string& text) {
  if (guides_)
    guides_->ShowWizard(show, kind, text);
}

void FinderMainView::ShowBanner() {
  if (!banner_)
    return;
  banner_->Refresh();
  PlaceBanner(status_bar_->y());
}

// ---- Guide bubbles and banner ----

void FinderMainView::CreateGuideBubble() {
  // The anchor is passed as a callback, not a rectangle, so the boxes can ask for the buttons'
  // current places after a layout has moved them.
  guides_ = std::make_unique<FinderGuideBoxes>(
      this, [this](int kind) { return GuideAnchor(kind); });
  // Kind 0's button opens the devices menu; the float window follows its
  // close unless it has been shown already.
  guides_->message_view()->SetDevicesMenuOpener([this] {
    // Read when the button is used, not when the bubble is made, so a float window shown in the
    // meantime counts.
    UserInfo info;
    UserMgr::GetUserInfo(&info);
    if (toolbar_)
      toolbar_->ShowDevicesMenuForGuide(!info.float_window_shown);
  });
}

BannerView* FinderMainView::CreateBanner() {
  // Hidden until the engine's banners arrive (it asks for them).
  return new BannerView(this);
}

QRect FinderMainView::GuideAnchor(int kind) const {
  if (!toolbar_)
    return QRect();
  QRect anchor;
  switch (kind) {
    case 0:
      anchor = toolbar_->GetDevicesAnchor();
      // setHeight keeps the top and moves the bottom edge. A button 36 high gives 43 here and 28
      // for the other kinds, which shifts where the anchor ends.
      anchor.setHeight(anchor.height() + 7);
      break;
    case 1:
    case 2:
      anchor = toolbar_->GetShareAnchor();
      anchor.setHeight(anchor.height() - 8);
      break;
    case 3:
      anchor = toolbar_->GetCloudToggleAnchor();
      anchor.setHeight(anchor.height() - 8);
      break;
    default:
      return QRect();
  }
  // Also catches a button without a size, and one whose height the subtraction took to zero or
  // less.
  if (anchor.isEmpty())
    return QRect();
  // The toolbar's anchors are in window coordinates; the bubbles need this view's.
  anchor.moveTopLeft(mapFrom(window(), anchor.topLeft()));
  return anchor;
}

void FinderMainView::PlaceBanner(int status_top) {
  // isHidden rather than isVisible: a banner that is not hidden itself is placed even while the
  // window is not shown yet. In a view 1000 wide, a banner 400 wide gets x 300.
  if (banner_ && !banner_->isHidden()) {
    banner_->move((width() - banner_->width()) / 2,
                  status_top - kBannerOffset);
  }
}

void FinderMainView::CloseAddFileGuide() {
  ClearAddFileGuide();
}

void FinderMainView::SetToolbarMode(bool edit, int row) {
  if (toolbar_)
    toolbar_->SetMode(edit, row);
}

bool FinderMainView::IsToolbarEditMode() const {
  return toolbar_ && toolbar_->IsEditMode();
}

void FinderMainView::UpdateSyncStatus(int code,
                                      const std::u16string& text,
                                      int extra) {
  if (status_bar_)
    status_bar_->UpdateSyncStatus(code, text, extra != 0);
}

void FinderMainView::UpdateUserInfo() {
  if (title_bar_)
    title_bar_->UpdateUserInfo();
}

void FinderMainView::SetSearchText(const std::u16string&) {}

void FinderMainView::OnSearchStarted() {
  if (toolbar_)
    toolbar_->SetSearchMode(true);
}

// Ends only the searching state; the search mode set by OnSearchStarted is not undone here.
void FinderMainView::OnSearchEnded() {
  if (toolbar_)
    toolbar_->SetSearching(false);
}

// ---- The first-use guide ----

void FinderMainView::ShowAddFileCross(bool show, bool animate) {
  if (!ZDCHECK(add_file_cross_view_))
    return;
  add_file_cross_view_->Show(show, animate);
  PrefService* user_prefs = GetDefaultProfilePrefs();
  if (!ZDCHECK(user_prefs))
    return;
  // Showing opens the guide only while the preference is true, then clears it. Hiding clears it
  // unconditionally, so a guide not shown by then is not offered by a later show.
  if (show) {
    if (user_prefs->GetBoolean(kAddFileWizardPref)) {
      ShowCloudGuide();
      ClearAddFileGuide();
    }
  } else {
    ClearAddFileGuide();
  }
}

// Unlike ShowAddFileCross, this does not look at the preference: the guide opens whenever asked
// for. Both values of show clear the preference.
void FinderMainView::ShowFirstUseGuide(bool show) {
  if (show)
    ShowCloudGuide();
  ClearAddFileGuide();
}

void FinderMainView::ShowCloudGuide() {
  IPlexa2* engine = DownloadService::GetInstance()
                        ? DownloadService::GetInstance()->plexa2()
                        : nullptr;
  // Mode 1 is also the answer without an engine. Only a failing HRESULT gives 0; S_FALSE counts as
  // success. The reference held around the call keeps the engine alive during it.
  int mode = 1;
  if (engine) {
    engine->AddRef();
    if (FAILED(engine->HasSelSyncIgnoreList()))
      mode = 0;
    engine->Release();
  }
  zembra_task_statistic::GetInstance()->ReportEvent(
      mode == 0 ? "E1018" : "E1019", "");
  finder_parts::ShowCloudNewUseGuide(frame_, mode);
}

void FinderMainView::ClearAddFileGuide() {
  add_file_guide_ = false;
  if (PrefService* prefs = GetDefaultProfilePrefs())
    prefs->SetBoolean(kAddFileWizardPref, false);
}

// ---- The file views' reports ----

FinderIconContents* FinderMainView::ActiveContents() const {
  // Null without a controller, without an active view, or when that view is of another type;
  // callers must handle it.
  return finder_
             ? dynamic_cast<FinderIconContents*>(finder_->GetActiveFileView())
             : nullptr;
}

void FinderMainView::OnFolderShown(FinderIconContents* view,
                                   const std::u16string& path) {
  // Both file views report here, but the toolbar shows one path, so a report from the view that is
  // not active is dropped.
  if (view != ActiveContents())
    return;
  if (toolbar_)
    toolbar_->SetPath(path);
  // The first folder shown takes the keys: they go to the files, not to
  // the first button of the caption.
  if (!files_focused_ && view->isVisible()) {
    // Set only for a visible view, so a folder loaded before the window appears does not use up
    // the one focus change.
    files_focused_ = true;
    view->setFocus(Qt::OtherFocusReason);
  }
}

void FinderMainView::OnSelectionChanged(FinderIconContents* view) {
  if (!toolbar_ || view != ActiveContents())
    return;
  // In edit mode with 3 of 10 items selected, 0x8, 0x10 and 0x20 are enabled and 0x40 is not, as
  // it needs exactly one. Outside edit mode only 0x4 is touched, whatever the count.
  const int n = view->GetSelectedCount();
  if (view->edit_mode()) {
    toolbar_->SetButtonsEnabled(0x8, n > 0);
    toolbar_->SetButtonsEnabled(0x10, n > 0);
    toolbar_->SetButtonsEnabled(0x20, n > 0);
    toolbar_->SetButtonsEnabled(0x40, n == 1);
  } else {
    toolbar_->SetButtonsEnabled(0x4, true);
  }
  // Without n > 0 an empty folder would count as fully selected, since 0 equals 0.
  toolbar_->SetAllSelected(n > 0 && n == view->items().count());
  if (status_bar_)
    status_bar_->SetSelectionText(view->status_text());
}
