#include "client/qui/views/sync_complete_shutdown/sync_complete_shutdown_panel.h"

#include <QPainter>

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
  Layout();
  timer_.start(FROM_HERE_NAMED("SynbcCompleteShutdownPanel::Tick"), 1000,
               [this] { Tick(); });
}

SynbcCompleteShutdownPanel::~SynbcCompleteShutdownPanel() = default;

QSize SynbcCompleteShutdownPanel::sizeHint() const {
  return metrics_panel::kSize;
}

void SynbcCompleteShutdownPanel::Layout() {
  qui::ZembraStyleView::Layout();
  if (shutdown_button_) {
    shutdown_button_->setGeometry(metrics_panel::kButtons[0]);
    cancel_button_->setGeometry(metrics_panel::kButtons[1]);
  }
}

void SynbcCompleteShutdownPanel::ShowCentred() {
  widget_->SetAlwaysOnTop(true);
  const QRect client(QPoint(0, 0), sizeHint());
  const QSize size = qui::WindowBoundsForClient(client, false).size();
  widget_->SetBounds(qui::CentredIn(qui::PrimaryScreenRect(), size));
  widget_->Show();
}

std::u16string SynbcCompleteShutdownPanel::CountLine() const {
  const std::u16string number =
      QString::number(count_).rightJustified(2, ' ').toStdU16String();
  return qui::LocalizedString(15001) + number + qui::LocalizedString(15002);
}

void SynbcCompleteShutdownPanel::Tick() {
  if (count_ == 0) {
    PowerOffAndQuit();
    return;
  }
  --count_;
  update();
}

void SynbcCompleteShutdownPanel::PowerOffAndQuit() {
  timer_.stop();
  Close();  // the window goes: nothing of `this` is used after the quit
  g_shutdown_after_sync = true;
  UserMgr::Command(14, 0, 0);
}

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
  painter.drawText(QRect(second, QSize(width() - second.x(), m.height() * 2)),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                   qui::ToQString(qui::LocalizedString(15003)));
}
