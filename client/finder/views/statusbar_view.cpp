/*
 * Paints the browser's bottom bar and keeps it in step with the sync status it is given. Init
 * builds the children once; until it has run, the setters, Layout and GetStatusButtonBounds find
 * null pointers and return early. After that, a change of text or status updates the widget
 * concerned and ends in Layout, which places the children by hand from the right edge leftwards. A
 * status type picks an image id, and the image loaded for it sits in frames_, which the throbber
 * is given by pointer.
 */
#include "client/finder/views/statusbar_view.h"

#include <QLabel>
#include <QPainter>

#include <algorithm>

#include "client/coresync/sync_details_panel_handler.h"
#include "client/coresync/task_statistic.h"
#include "client/qui/views/controls/status_controls.h"
#include "client/qui/views/frame/browser_link.h"
#include "client/qui/views/kit.h"

SyncStatusButton::SyncStatusButton(qui::ButtonListener* listener)
    : qui::TextButton(listener,
                      qui::LocalizedStringOr(12531, u"同步状态")) {
  SetEnabledColor(0xff808080);
  SetHoverColor(0xff808080);
  setFont(qui::ApplyDefaultUIFont());
}

QSize SyncStatusButton::GetPreferredSize() const {
  QSize size = qui::TextButton::GetPreferredSize();
  size.setWidth(std::max(size.width(), minimumWidth()));
  return size;
}

// Replaces the base class's painting, so only the text is drawn. Right alignment keeps the left
// part of the button free for the icon that Layout puts over it.
void SyncStatusButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(font());
  painter.setPen(QColor::fromRgba(text_color()));
  painter.drawText(rect().marginsRemoved(GetInsets()),
                   Qt::AlignRight | Qt::AlignVCenter,
                   QString::fromStdU16String(text()));
}

StatusbarView::StatusbarView(Finder* finder) : finder_(finder) {
  setObjectName(QString::number(kViewId));
}

StatusbarView::~StatusbarView() = default;

void StatusbarView::Init() {
  // The throbber doubles as the mark that Init has run; a second call would otherwise build a
  // second set of children.
  if (sync_throbber_)
    return;
  sync_throbber_ = new qui::CustomThrobber(33, /*paint_while_stopped=*/true);
  selection_label_ = new QLabel(this);
  selection_label_->setFont(qui::ApplyDefaultUIFont());
  selection_label_->setStyleSheet("color: #808080;");
  selection_label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  sync_throbber_->setParent(this);
  sync_status_button_ = new SyncStatusButton(this);
  sync_status_button_->setParent(this);
  qui::SetGroup(sync_status_button_, kStatusButtonTag);
  sync_status_button_->setProperty("tag", kStatusButtonTag);
  details_link_ = new BrowserLink(qui::LocalizedStringOr(12535, u"详情"),
                                  [this] { LinkClicked(); });
  details_link_->setParent(this);
  details_link_->SetColors(0xff0070af, 0xffff0084, 0xff0070af);
  // The order of the children as the toolkit paints them.
  selection_label_->lower();
  // Type 0's icon, set before Layout because Layout asks the throbber for its size.
  // last_status_type_ stays -1, so a first report of type 0 still counts as a change.
  SetIcon(36831);
  Layout();
}

int StatusbarView::IconIdOf(int type) {
  switch (type) {
    case 0:
      return 36831;
    case 1:
      return 36830;
    case 2:
      return 36832;
    case 3:
      return 36833;
    case 5:
      return 36835;
    case 6:
      return 36829;
    default:
      return 0;
  }
}

bool StatusbarView::IsAnimatedType(int type) {
  return type == 1 || type == 5;
}

void StatusbarView::SetIcon(int id) {
  icon_id_ = id;
  // SetFrames gets an address, so the image lives in a member and not in a local.
  frames_ = qui::ThemeImage(id);
  sync_throbber_->SetFrames(&frames_);
}

void StatusbarView::SetSelectionText(const std::u16string& text) {
  if (!selection_label_)
    return;
  selection_label_->setText(QString::fromStdU16String(text));
  Layout();
}

void StatusbarView::UpdateSyncStatus(int type,
                                     const std::u16string& text,
                                     bool show_link) {
  if (!sync_status_button_)
    return;
  sync_status_button_->SetText(text);
  // isVisibleTo leaves aside whether the window itself is on screen; isVisible would be false for
  // a shown link in a hidden window.
  if (details_link_->isVisibleTo(this) != show_link)
    details_link_->setVisible(show_link);
  // Repeated reports of one type leave the icon alone, so a running animation is not started over.
  // Type 4 has no icon: it is remembered, but image and animation stay as they were.
  if (type != last_status_type_) {
    last_status_type_ = type;
    const int id = IconIdOf(type);
    if (id) {
      SetIcon(id);
      if (IsAnimatedType(type))
        sync_throbber_->Start();
      else
        sync_throbber_->Stop();
    }
  }
  Layout();
  update();
}

QRect StatusbarView::GetStatusButtonBounds() const {
  return sync_status_button_ ? sync_status_button_->geometry() : QRect();
}

QSize StatusbarView::GetPreferredSize() const {
  return QSize(parentWidget() ? parentWidget()->width() : 5, kHeight);
}

void StatusbarView::Layout() {
  if (!sync_throbber_)
    return;
  // The bar's own width once it has one; its preferred width before.
  const int W = width() > 0 && parentWidget() ? width()
                                              : GetPreferredSize().width();
  const int H = kHeight;
  // The right edge left over for the button. With W 800, a link 40 wide, bw 60 and tw 16, the link
  // starts at 750, the icon at 662 and the button at 654; the label may then be 642 wide, from 12
  // to 654.
  int x0 = W;
  if (details_link_->isVisibleTo(this)) {
    const QSize link = details_link_->GetPreferredSize();
    details_link_->setGeometry(x0 - link.width() - 10,
                               (H - link.height()) / 2, link.width(),
                               link.height());
    x0 -= link.width() + 10;
  }
  const int bw = sync_status_button_->GetPreferredSize().width();
  const QSize throbber = sync_throbber_->GetPreferredSize();
  const int tw = throbber.width();
  const int th = throbber.height();
  sync_throbber_->setGeometry(x0 - bw - tw - 12, (H - th) / 2 + 1, tw, th);
  sync_status_button_->setGeometry(x0 - bw - tw - 20, (H - th - 8) / 2,
                                   bw + tw + 10, th + 9);
  // The icon paints over the button's left part.
  sync_throbber_->raise();
  const QSize label = selection_label_->sizeHint();
  selection_label_->setGeometry(
      12, (H - label.height()) / 2,
      std::max(0, std::min(label.width(), x0 - bw - tw - 32)),
      label.height());
}

void StatusbarView::ButtonPressed(QWidget*) {}

void StatusbarView::LinkClicked() {
  zembra_task_statistic::GetInstance()->ReportEvent("E1089", "");
  // The window's second tab: the transfer history.
  SyncDetailsPanelHandler::GetInstance()->ShowPanelWithRetry(false);
}

void StatusbarView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor::fromRgba(0xffd3d3d3));
}

void StatusbarView::resizeEvent(QResizeEvent*) {
  Layout();
}

void StatusbarView::showEvent(QShowEvent*) {
  Layout();
}
