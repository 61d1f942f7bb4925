/*
 * Shows a snapshot of the account at the top of a menu. The constructor reads the user record
 * once, builds the name link and the space bar with its two labels, and runs Layout; a later
 * change of the account does not reach an existing header. The verified flag decides whether the
 * link reacts, where it sits and whether the warning mark is painted. A click goes from NameLink
 * to LinkClicked, which opens the page, reports the event and then closes the menus.
 */
#include "client/qui/views/menu/menu_account_header_view.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

#include "client/coresync/account/user_mgr.h"
#include "client/coresync/task_statistic.h"
#include "client/coresync/web_helper.h"
#include "client/finder/views/finder_icon_item_view.h"
#include "client/qui/views/controls/status_controls.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/menu/header_submenu_view.h"

namespace {

QFont HeaderFont(int pixels, QFont::Weight weight) {
  QFont font = qui::ApplyDefaultUIFont();
  font.setPixelSize(pixels);
  font.setWeight(weight);
  return font;
}

}  // namespace

// The account name: a link without underline while the account is not
// verified, plain text otherwise.
class MenuAccountHeaderView::NameLink : public QWidget {
 public:
  NameLink(const std::u16string& text, MenuAccountHeaderView* listener)
      : text_(QString::fromStdU16String(text)), listener_(listener) {
    setFont(HeaderFont(12, QFont::Medium));
    setMouseTracking(true);
  }
  QSize sizeHint() const override {
    return QSize(QFontMetrics(font()).horizontalAdvance(text_) + 2, 17);
  }

 protected:
  void enterEvent(QEnterEvent*) override {
    hot_ = true;
    update();
  }
  void leaveEvent(QEvent*) override {
    hot_ = false;
    update();
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // The release must fall inside the link, so dragging off before letting go cancels the click.
    if (isEnabled() && event->button() == Qt::LeftButton &&
        rect().contains(event->position().toPoint()))
      listener_->LinkClicked(this);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // A disabled link keeps the normal grey even under the mouse, so a verified name reads as
    // plain text.
    painter.setFont(font());
    painter.setPen(QColor::fromRgba(hot_ && isEnabled() ? 0xFFB7B7B7
                                                        : 0xFFDFDFDF));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(font()).elidedText(text_, Qt::ElideRight,
                                                     width()));
  }

 private:
  QString text_;
  MenuAccountHeaderView* listener_;
  bool hot_ = false;
};

MenuAccountHeaderView::MenuAccountHeaderView(QWidget* owner)
    : QWidget(owner), owner_(owner) {
  UserInfo info;
  UserMgr::GetUserInfo(&info);
  name_ = info.account;
  verified_ = info.email_activated || info.phone_activated;
  name_link_ = new NameLink(name_, this);
  name_link_->setParent(this);
  name_link_->setEnabled(!verified_);

  space_bar_ = new qui::CustomProgressBar;
  space_bar_->setParent(this);
  space_bar_->SetDisplayRange(0, 1);
  const int parts[4] = {40601, 40602, 40604, 40603};
  for (int i = 0; i < 4; ++i) {
    const QImage image = qui::ThemeImage(parts[i]);
    space_bar_->SetImage(i, &image);
  }
  // The display range is 0 to 1, so the bar takes a plain ratio; a total of zero or less gives 0
  // instead of a division by zero.
  const double q = info.total_bytes > 0
                       ? static_cast<double>(info.used_bytes) /
                             static_cast<double>(info.total_bytes)
                       : 0.0;
  space_bar_->SetValue(q);
  const QFont small = HeaderFont(11, QFont::Thin);
  space_label_ = new QLabel(
      QString::fromStdU16String(SpaceText(info.used_bytes, info.total_bytes)),
      space_bar_);
  space_label_->setFont(small);
  space_label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  percent_label_ = new QLabel(
      QString::fromStdU16String(PercentText(info.used_bytes, info.total_bytes)),
      space_bar_);
  percent_label_->setFont(small);
  percent_label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  resize(kWidth, kHeight);
  // A hidden widget gets its resize event only when it is shown, so the children are placed
  // directly. Layout uses them unchecked, so they must all exist by now.
  Layout();
}

QWidget* MenuAccountHeaderView::name_link() const {
  return name_link_;
}

std::u16string MenuAccountHeaderView::PercentText(int64_t used,
                                                  int64_t total) {
  if (total == 0)
    return u"0%";
  const double q = static_cast<double>(used) / static_cast<double>(total);
  // Both parts are cut, not rounded: 2 of 3 gives p = 66 and d = 666 - 660 = 6, so "66.6%". The
  // last % in the pattern has no digit after it and stays as text.
  const int64_t p = static_cast<int64_t>(q * 100);
  const int64_t d = static_cast<int64_t>(q * 1000) - 10 * p;
  return QString("%1.%2%").arg(p).arg(d).toStdU16String();
}

std::u16string MenuAccountHeaderView::SpaceText(int64_t used, int64_t total) {
  return FinderIconItemView::FormatSizeText(used) + u"/" +
         FinderIconItemView::FormatSizeText(total);
}

void MenuAccountHeaderView::resizeEvent(QResizeEvent*) {
  Layout();
}

void MenuAccountHeaderView::Layout() {
  // The name ends at x 205 at most in both cases: 60 + 145, or 80 + 125 with the first 20 pixels
  // left to the warning mark. A longer name is elided when painted.
  const int link_width = std::min(name_link_->sizeHint().width(),
                                   verified_ ? 145 : 125);
  name_link_->setGeometry(verified_ ? 60 : 80, 14, link_width, 17);
  space_bar_->setGeometry(60, 38, 143, 12);
  constexpr int y = -2;
  const QSize space = space_label_->sizeHint();
  space_label_->setGeometry(5, y, space.width(), space.height());
  // The labels are children of the bar, so positions count from its corner. With a bar hint of 143
  // and a space text of 70, the percentage runs from 75 to 138, 5 short of the end.
  percent_label_->setGeometry(
      space.width() + 5, y,
      space_bar_->sizeHint().width() - space.width() - 10,
      space_label_->sizeHint().height());
}

void MenuAccountHeaderView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The header's dark band under the light name.
  painter.fillRect(rect(), QColor(0x2D, 0x2D, 0x2D));
  const QImage avatar = qui::ThemeImage(40247);
  painter.drawImage(QRect(QPoint(10, 10), qui::LogicalSize(avatar)), avatar);
  if (!verified_) {
    const QImage warning = qui::ThemeImage(38353);
    painter.drawImage(QRect(QPoint(60, 14), qui::LogicalSize(warning)),
                      warning);
  }
}

void MenuAccountHeaderView::LinkClicked(QWidget* source) {
  if (source != name_link_)
    return;
  WebHelper::OpenPage(
      WebPageRequest(WebSites::Get().www + u"/html/jump.html?jump=verifyEmail"),
      false);
  zembra_task_statistic* stats = zembra_task_statistic::GetInstance();
  stats->SetUserFields("P102", "V1010");
  stats->ReportEvent("E1042", "");
  // The whole menu: every open pop-up of the chain.
  for (int i = 0; i < 16; ++i) {
    // Closing one pop-up makes the one beneath it active. The limit of 16 ends the loop even if a
    // pop-up stays open.
    QWidget* popup = QApplication::activePopupWidget();
    if (!popup)
      break;
    popup->close();
  }
  if (owner_ && owner_->isVisible())
    owner_->close();
}

// The menus' header: this view (header_submenu_view.h).
QWidget* MakeAccountHeader(HeaderSubmenuView* submenu) {
  // The submenu becomes the parent and deletes the header with itself.
  return new MenuAccountHeaderView(submenu);
}
