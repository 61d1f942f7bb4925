/*
 * Runs the disk space notice from countdown to the end of the client. The constructor reads the
 * drive once and starts a one-second timer; each Tick rewrites the message, and the tick that
 * reaches zero starts the slide. ShowAt has to come before the slide, because it stores the two
 * screen areas from which AnimationProgressed works out each position. AnimationEnded then asks
 * for the quit, but only after a slide that ran its full way.
 */
#include "client/qui/views/space_warning_panel/space_warning_view.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>

#include <cmath>

#include "client/common/locale_pack.h"
#include "client/coresync/account/user_info.h"
#include "client/coresync/account/user_mgr.h"
#include "client/coresync/status_tray_handler.h"
#include "client/coresync/system_utils.h"
#include "client/qui/views/account_active/account_panel_pieces.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/layout_metrics.h"
#include "client/qui/views/widget.h"
#include "client/qui/views/wizard_reg_and_login/panel_frame_view.h"
#include "client/qui/views/wizard_reg_and_login/wizard_pieces.h"
#include "platform/text/utf.h"

namespace {

namespace space_m = qui::metrics::SpaceWarningView;

constexpr int kSpaceMessageText = 10321;
constexpr int kSpaceIconImage = 39716;
// The window's distance from the work area's right edge, its width
// included.
constexpr int kRightInset = 426;

// While empty, as at the start, the real screen is used; each rectangle is tested on its own.
QRect g_work_for_testing;
QRect g_monitor_for_testing;

QRect SpaceWorkArea() {
  if (!g_work_for_testing.isEmpty())
    return g_work_for_testing;
  return qui::PrimaryWorkArea();
}

QRect SpaceMonitorArea() {
  if (!g_monitor_for_testing.isEmpty())
    return g_monitor_for_testing;
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->geometry() : QRect();
}

// Empty when there is no user information, no sync folder or no anchor for it; the message is then
// filled with an empty drive.
std::u16string SyncFolderDrive() {
  UserInfo info;
  if (!UserMgr::GetUserInfo(&info) || info.sync_dir.empty())
    return std::u16string();
  const std::vector<SyncAnchor> anchors = ListSyncAnchors();
  const SyncAnchor* anchor = FindSyncAnchor(anchors, info.sync_dir);
  // The root is copied into the result, so nothing refers to the local list after the return.
  return anchor ? anchor->root : std::u16string();
}

}  // namespace

SpaceWarningView::SpaceWarningView()
    : FramedPanelView(nullptr, kWidth, kHeight, true) {
  SetPanelSize(kWidth, kHeight, kTitleHeight);
  // A notice: no task bar button.
  widget_->setWindowFlags(widget_->windowFlags() | Qt::Tool);
  widget_->setWindowTitle(qui::ToQString(qui::LocalizedStringOr(
      SpaceWarningPanelFrameView::kTitleText, u"通知")));
  drive_ = SyncFolderDrive();
  message_label_ = MakePlainLabel(
      MessageText(drive_, countdown_), this,
      PlainLabelStyle{.wrap = true,
                      .alignment = Qt::AlignLeft | Qt::AlignTop,
                      .color = QColor(Qt::black),
                      .font_growth = 0});
  icon_ = MakePictureView(kSpaceIconImage, this);
  // Lets the notice take the keyboard focus, by click or Tab, so that keyPressEvent is reached.
  setFocusPolicy(Qt::StrongFocus);
  Layout();
  // The count runs from construction, not from ShowAt, so time spent before showing the window is
  // taken from the ten seconds.
  countdown_timer_.start(FROM_HERE_NAMED("SpaceWarningView::Tick"), 1000,
                         [this] { Tick(); });
}

SpaceWarningView::~SpaceWarningView() = default;

std::u16string SpaceWarningView::MessageText(const std::u16string& drive,
                                             int seconds) {
  // The order of the values matters: the drive fills the first placeholder, the seconds the
  // second.
  return FillPlaceholders(
      GetLocalizedString(kSpaceMessageText),
      {drive, platform::utf8_to_utf16(std::to_string(seconds))});
}

int SpaceWarningView::SlideOffset(const QRect& work,
                                  const QRect& monitor,
                                  double v) {
  // With a monitor 1080 high and a work area 1040 high the full way is 1080 - 1040 + 182 = 222. At
  // v = 0 the window's top is at 1080 - 222 = 858, the height ShowAt uses (1040 - 182), so the
  // slide starts without a jump. At v = 0.5 it is at 969, at v = 1 at 1080, just past the bottom
  // edge.
  return static_cast<int>((1.0 - v) *
                          (monitor.height() - work.height() + kWindowHeight));
}

QPoint SpaceWarningView::SlidePosition(const QRect& work,
                                       const QRect& monitor,
                                       double v) {
  return QPoint(work.width() - kRightInset,
                monitor.height() - SlideOffset(work, monitor, v));
}

void SpaceWarningView::Layout() {
  // A height of zero or less means the label gives none for this width; its size hint serves
  // instead.
  const int h = message_label_->heightForWidth(space_m::kMessageLabel.width());
  message_label_->setGeometry(space_m::kMessageLabel.x(), space_m::kMessageLabel.y(),
                              space_m::kMessageLabel.width(),
                              h > 0 ? h : message_label_->sizeHint().height());
  const QSize i = icon_->sizeHint();
  icon_->setGeometry(space_m::kPicture.x(), space_m::kPicture.y(), i.width(), i.height());
}

void SpaceWarningView::ShowAt(int, int, bool) {
  // Kept for the whole slide, so a change of the screen areas halfway does not shift its path.
  work_area_ = SpaceWorkArea();
  monitor_area_ = SpaceMonitorArea();
  ViewBase::ShowAt(work_area_.width() - kRightInset,
                   work_area_.height() - kWindowHeight, false);
  widget_->SetAlwaysOnTop(true);
}

void SpaceWarningView::Tick() {
  --countdown_;
  message_label_->setText(qui::ToQString(MessageText(drive_, countdown_)));
  // The new number can change how the text wraps, so the label's height is worked out again.
  Layout();
  if (countdown_ != 0)
    return;
  // A timer left running would go on to -1, -2 and so on in the message during the slide.
  countdown_timer_.stop();
  slide_ = std::make_unique<SlideAnimation>(this, kSlideMs);
  slide_->Start();
}

void SpaceWarningView::AnimationProgressed(const SlideAnimation* animation) {
  const QPoint at =
      SlidePosition(work_area_, monitor_area_, animation->GetCurrentValue());
  widget_->SetBounds(QRect(at, QSize(kWidth, kWindowHeight)));
}

void SpaceWarningView::AnimationEnded(const SlideAnimation* animation) {
  // A slide that ends short of its final value must not quit the client.
  if (animation->GetCurrentValue() < 1.0)
    return;
  // The quit flag is set before the command that acts on the panels is posted.
  StatusTrayHandler::RequestQuitOnMenuClose();
  PostPanelCommand(14, "SpaceWarningView::AnimationEnded");
}

void SpaceWarningView::SetScreenForTesting(const QRect& work,
                                           const QRect& monitor) {
  g_work_for_testing = work;
  g_monitor_for_testing = monitor;
}

void SpaceWarningView::keyPressEvent(QKeyEvent* event) {
  // Return and Enter are used up here and only take the focus; other keys get the base's handling.
  if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
    FramedPanelView::keyPressEvent(event);
    return;
  }
  setFocus();
  event->accept();
}
