/*
 * Draws a corner tip with a byte figure and a closing link, and keeps track of the one that is
 * open. ShowTip creates a tip or reuses the open one, stores the figure in it and shows it. A
 * click on the link calls the tip's Close; once OnTipsClosed reports that tip, the pointer is
 * dropped and the next ShowTip makes a new one.
 */
#include "client/qui/views/tips/incremental_tips.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cstdio>

#include "client/common/check.h"
#include "client/qui/views/kit.h"
#include "platform/text/utf.h"

// The tip's link: its text in #0070AF, #0E97DD while the mouse is over it;
// a click closes the tip.
class IncrementalTipsLink : public QWidget {
 public:
  IncrementalTipsLink(const std::u16string& text, IncrementalTips* tip)
      : QWidget(tip), text_(qui::ToQString(text)), tip_(tip) {
    setCursor(Qt::PointingHandCursor);
    setFont(qui::BaseFont());
    // No layout manages the link, so it sizes itself. The font has to be set before this, because
    // sizeHint measures the text with it.
    resize(sizeHint());
  }
  QSize sizeHint() const override {
    const QFontMetrics m(font());
    return QSize(m.horizontalAdvance(text_) + 2, m.height() + 2);
  }
  bool hot() const { return hot_; }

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
    event->accept();
    // Qt delivers the release to the widget that was pressed, even when the mouse has left it, so
    // dragging off the link before letting go does not close the tip.
    if (rect().contains(event->position().toPoint()))
      tip_->Close();
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(QColor::fromRgba(hot_ ? 0xFF0E97DD : 0xFF0070AF));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text_);
  }

 private:
  QString text_;
  IncrementalTips* tip_;
  bool hot_ = false;
};

IncrementalTips::IncrementalTips(qui::ZembraStyleTipsObserver* observer)
    : qui::ZembraStyleTips(observer) {
  link_ = new IncrementalTipsLink(qui::LocalizedString(15600), this);
  link_->move(188, 127);
}

// In a tip 300 wide, a link 120 wide gets min(188, 300 - 8 - 120) = 172, while one 60 wide stays
// at 188. The left position never goes below 20, even if a very long text then passes the right
// edge.
void IncrementalTips::resizeEvent(QResizeEvent* event) {
  qui::ZembraStyleTips::resizeEvent(event);
  // At (188, 127), or further left when a longer text would pass the
  // tip's right edge.
  link_->move(std::max(20, std::min(188, width() - 8 - link_->width())), 127);
}

QWidget* IncrementalTips::link() const {
  return link_;
}

void IncrementalTips::set_save_space(int64_t bytes) {
  save_space_ = bytes;
  update();
}

std::u16string IncrementalTips::Message() const {
  // Joined without blanks, so any spacing around the figure has to come from the two strings.
  return qui::LocalizedString(15601) + FormatSize(save_space_) +
         qui::LocalizedString(15602);
}

std::u16string IncrementalTips::FormatSize(int64_t bytes) {
  static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB"};
  double value = static_cast<double>(bytes);
  int divisions = 0;
  // 5242880 is divided twice, to 5, and gives "5.0 MB". The limit of five divisions keeps the
  // index inside kUnits, so larger values stay in PB. A negative count is never divided and prints
  // in bytes.
  while (value >= 1024 && divisions < 5) {
    value /= 1024;
    ++divisions;
  }
  char number[64];
  if (divisions > 0 && value < 100)
    std::snprintf(number, sizeof number, "%.1f", value);
  else
    std::snprintf(number, sizeof number, "%.0f", value);
  return platform::utf8_to_utf16(std::string(number) + " " +
                                 kUnits[divisions]);
}

void IncrementalTips::paintEvent(QPaintEvent*) {
  ZDCHECK(save_space_);  // "Check failed: save_space_. ", painting goes on
  QPainter painter(this);
  const int w = width();
  const int h = height();
  // White body, a one-pixel line and a grey footer of 31 pixels: at height 160 the line is row 128
  // and the footer rows 129 to 159.
  painter.fillRect(QRect(0, 0, w, h - 32), QColor::fromRgba(0xFFFFFFFF));
  painter.fillRect(QRect(0, h - 32, w, 1), QColor::fromRgba(0xFFCCCCCC));
  painter.fillRect(QRect(0, h - 31, w, 31), QColor::fromRgba(0xFFF2F2F2));
  painter.setFont(qui::BaseFont());
  painter.setPen(QColor::fromRgba(0xFF000000));
  const QRect text_box = rect().adjusted(20, 18, -20, 0);
  // Broken at word boundaries (Chinese between its characters), so that
  // an English word is not cut in two.
  qui::DrawWrappedText(&painter, text_box, qui::ToQString(Message()),
                       Qt::AlignLeft | Qt::AlignTop);
}

// IncrementalTipsWindows.

IncrementalTipsWindows* IncrementalTipsWindows::GetInstance() {
  // Created on first use and never deleted, so the pointer stays valid until the process ends.
  static IncrementalTipsWindows* windows = new IncrementalTipsWindows();
  return windows;
}

void IncrementalTipsWindows::ShowTip(int64_t upload) {
  // The QPointer is also null after the tip was destroyed by other means, so a dead tip is not
  // reused.
  if (!tip_)
    tip_ = new IncrementalTips(this);
  tip_->set_save_space(upload);
  tip_->Show();
}

void IncrementalTipsWindows::DeleteTipForTesting() {
  if (IncrementalTips* tip = tip_.data()) {
    // Cleared before the delete, so tip() already returns null while the window and the tip it
    // owns are being destroyed.
    tip_ = nullptr;
    delete tip->widget();
  }
}

void IncrementalTipsWindows::OnTipsClosed(qui::ZembraStyleTips* tip) {
  if (tip_ && tip == tip_.data())
    tip_ = nullptr;
  else
    ZNOTREACHED("");
}
