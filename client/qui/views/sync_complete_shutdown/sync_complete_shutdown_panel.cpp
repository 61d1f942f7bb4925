/*
 * Runs the power-off count-down window and keeps track of it and of the sync-complete tip. A
 * one-second timer drives Tick, which repaints the count and at the end takes the same path as the
 * shutdown button, PowerOffAndQuit. Closing the panel leads to WindowClosing, which stops the
 * timer, switches the option off and lets the base class notify the observer. That observer is the
 * single SyncCompleteShutdownWindows object, whose OnViewDone drops its pointer to the closed
 * window.
 */
#include "client/qui/views/sync_complete_shutdown/sync_complete_shutdown_panel.h"

#include <QPainter>

#include <algorithm>

#include "client/coresync/account/user_mgr.h"
#include "client/coresync/client_quit.h"
#include "client/coresync/sync_complete_shutdown_handler.h"
#include "client/qui/views/frame_geometry.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/kit_style.h"
#include "client/qui/views/layout_metrics.h"
#include "client/qui/views/widget.h"

namespace metrics_panel = qui::metrics::SynbcCompleteShutdownPanel;

SynbcCompleteShutdownPanel::SynbcCompleteShutdownPanel(
    qui::ZembraStyleViewObserver* observer)
    : qui::ZembraStyleView(nullptr, observer, false, true, false, 0) {
  shutdown_button_ =
      new qui::CustomTextButton(this, qui::LocalizedString(15004));
  qui::style::StyleDialogButton(shutdown_button_, /*primary=*/true);
  shutdown_button_->setParent(this);
  cancel_button_ = new qui::CustomTextButton(this, qui::LocalizedString(15005));
  qui::style::StyleDialogButton(cancel_button_, /*primary=*/false);
  cancel_button_->setParent(this);
  minimize_button()->hide();
  maximize_button()->hide();
  // Called once both buttons exist; a Layout call made by the base constructor could not have
  // reached this override.
  Layout();
  // The count runs from construction, not from ShowCentred. Capturing `this` works because the
  // timer is a member and goes with the panel.
  timer_.start(FROM_HERE_NAMED("SynbcCompleteShutdownPanel::Tick"), 1000,
               [this] { Tick(); });
}

SynbcCompleteShutdownPanel::~SynbcCompleteShutdownPanel() = default;

QSize SynbcCompleteShutdownPanel::sizeHint() const {
  return metrics_panel::kSize;
}

void SynbcCompleteShutdownPanel::Layout() {
  qui::ZembraStyleView::Layout();
  // Layout may run before the buttons are made. The test covers both, so cancel_button_ must be
  // set by the time Layout can run with a shutdown button.
  if (shutdown_button_) {
    // The buttons keep their places' right edges and gap and grow to hold
    // their texts (English is wider than the Chinese they were made for).
    const QRect first = metrics_panel::kButtons[0];
    const QRect second = metrics_panel::kButtons[1];
    // QRect::right() is left + width - 1, hence the 1 taken off here and added back below. With
    // places at x 100 and x 180, both 70 wide, the gap is 180 - 169 - 1 = 10.
    const int gap = second.left() - first.right() - 1;
    const int w1 = std::max(second.width(),
                            cancel_button_->GetPreferredSize().width() + 8);
    const int w0 = std::max(first.width(),
                            shutdown_button_->GetPreferredSize().width() + 8);
    // Cancel is placed first because the shutdown button is measured leftwards from it. In the
    // example above, a cancel button grown to 90 starts at 250 - 90 = 160, and a shutdown button
    // still 70 wide moves to 160 - 10 - 70 = 80.
    const QRect cancel(second.right() + 1 - w1, second.y(), w1, second.height());
    cancel_button_->setGeometry(cancel);
    shutdown_button_->setGeometry(cancel.left() - gap - w0, first.y(), w0,
                                  first.height());
  }
}

void SynbcCompleteShutdownPanel::ShowCentred() {
  widget_->SetAlwaysOnTop(true);
  const QRect client(QPoint(0, 0), sizeHint());
  // sizeHint is the client size, so it is converted to the window size before centring. The
  // centring uses the whole primary screen, not the work area.
  const QSize size = qui::WindowBoundsForClient(client, false).size();
  widget_->SetBounds(qui::CentredIn(qui::PrimaryScreenRect(), size));
  widget_->Show();
}

std::u16string SynbcCompleteShutdownPanel::CountLine() const {
  // Pads to two characters, so 9 becomes " 9".
  const std::u16string number =
      QString::number(count_).rightJustified(2, ' ').toStdU16String();
  std::u16string before = qui::LocalizedString(15001);
  std::u16string after = qui::LocalizedString(15002);
  // Words of a language that spaces them ("in 25 seconds.") stand apart
  // from the number; Chinese joins them.
  auto latin = [](char16_t c) { return c < 0x3000 && QChar(c).isLetter(); };
  // The tests for empty strings must come first, as back() and front() are undefined on them. A
  // string that already ends or starts with a space or punctuation gets no extra space, since only
  // letters below U+3000 count.
  if (!before.empty() && latin(before.back()))
    before += u' ';
  if (!after.empty() && latin(after.front()))
    after.insert(after.begin(), u' ');
  return before + number + after;
}

void SynbcCompleteShutdownPanel::Tick() {
  // Testing before decrementing keeps 0 on display for one more tick and the count from going
  // negative.
  if (count_ == 0) {
    PowerOffAndQuit();
    return;
  }
  --count_;
  update();
}

// The flag is set before command 14 is sent, so it already holds when the quit begins. Closing
// switches the option off, but the flag is separate and still carries the power-off.
void SynbcCompleteShutdownPanel::PowerOffAndQuit() {
  timer_.stop();
  Close();  // the window goes: nothing of `this` is used after the quit
  g_shutdown_after_sync = true;
  UserMgr::Command(14, 0, 0);
}

// Overrides the method of both base classes. Senders other than the two dialog buttons, such as
// the title bar's close button, go to the base view.
void SynbcCompleteShutdownPanel::ButtonPressed(QWidget* sender) {
  if (sender == shutdown_button_) {
    PowerOffAndQuit();
  } else if (sender == cancel_button_) {
    Close();
  } else {
    qui::ZembraStyleView::ButtonPressed(sender);
  }
}

void SynbcCompleteShutdownPanel::WindowClosing() {
  // Covers closes that do not come through PowerOffAndQuit: without it a tick could still arrive
  // before the panel is destroyed and end in a power-off.
  timer_.stop();
  SyncCompleteShutdownHandler::GetInstance()->SetEnabled(false);
  qui::ZembraStyleView::WindowClosing();  // the observer forgets the panel
}

void SynbcCompleteShutdownPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor::fromRgba(0xFFFAFAFA));
  painter.drawImage(metrics_panel::kPicture, qui::ThemeImage(38302));
  painter.setFont(qui::BaseFont());
  painter.setPen(QColor::fromRgba(0xFF000000));
  const QFontMetrics m(painter.font());
  const QPoint first = metrics_panel::kTextLines[0];
  const QPoint second = metrics_panel::kTextLines[1];
  painter.drawText(QRect(first, QSize(width() - first.x(), m.height())),
                   Qt::AlignLeft | Qt::AlignTop, qui::ToQString(CountLine()));
  // Two font heights leave room for the text to wrap once; the count line above gets a single
  // height.
  painter.drawText(QRect(second, QSize(width() - second.x(), m.height() * 2)),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                   qui::ToQString(qui::LocalizedString(15003)));
}

// SyncCompleteShutdownWindows.

SyncCompleteShutdownWindows* SyncCompleteShutdownWindows::GetInstance() {
  // Created on the first call and not deleted afterwards, so pointers to it stay valid until the
  // process ends.
  static SyncCompleteShutdownWindows* windows =
      new SyncCompleteShutdownWindows();
  return windows;
}

SyncCompleteShutdownWindows::SyncCompleteShutdownWindows() {
  // The kit's tip turns itself off for good through this.
  qui::SetSyncCompleteTipDisabler([] {
    SyncCompleteShutdownHandler::GetInstance()->DisableTip();
  });
}

// Expects no count-down to be open, since countdown_ is overwritten; IsCountdownOpen answers that.
// The new panel is already counting when its title is set.
void SyncCompleteShutdownWindows::OpenCountdown(const std::u16string& title) {
  countdown_ = new SynbcCompleteShutdownPanel(this);
  countdown_->SetTitle(title);
  countdown_->ShowCentred();
}

void SyncCompleteShutdownWindows::ShowTip(const std::u16string& title,
                                          const std::u16string& text) {
  // A tip that still exists is reused with the new texts. QPointer turns null when the tip is
  // destroyed, and then a new one is made.
  if (!tip_panel_)
    tip_panel_ = new qui::SyncCompleteTipView(this);
  tip_panel_->SetTitle(title);
  tip_panel_->SetText(text);
  tip_panel_->ShowAtCorner();
}

void SyncCompleteShutdownWindows::DeleteForTesting() {
  if (countdown_) {
    // The window owns the view, so the window is what gets deleted. It is fetched before the
    // pointer is cleared, and the pointer is cleared before the delete so that a closing notice
    // sent meanwhile matches nothing.
    qui::Widget* w = countdown_->widget();
    countdown_ = nullptr;
    delete w;
  }
  if (tip_panel_) {
    qui::Widget* w = tip_panel_->widget();
    tip_panel_ = nullptr;
    delete w;
  }
}

void SyncCompleteShutdownWindows::OnViewDone(qui::ZembraStyleView* view) {
  // Nothing more is needed here, as the panel's WindowClosing has already switched the option off.
  if (countdown_ && view == countdown_) {
    countdown_ = nullptr;
    return;
  }
  // A tip closed without confirmation keeps its pointer, so ShowTip can use it again while it
  // exists. On confirmation the pointer is cleared before the handler is called, so a ShowTip made
  // from there would build a new tip.
  if (tip_panel_ && view == tip_panel_ && tip_panel_->confirmed()) {
    tip_panel_ = nullptr;
    SyncCompleteShutdownHandler::GetInstance()->OnTipConfirmed();
  }
}
