/*
 * Draws the bar's text and speed blocks by hand in paintEvent, with the slow-transfer link and the
 * clear-history button as child widgets over its right end. The setters store a value and ask for
 * a paint, and the paint reads the stored fields again, so no drawing happens elsewhere. The mode
 * decides both which child is shown and which text LeftText builds. A press on the button is only
 * passed to the owner; the bar clears nothing itself.
 */
#include "client/qui/views/detail_list/detail_list_statusbar.h"

#include <QPainter>

#include <algorithm>

#include "client/coresync/web_helper.h"
#include "client/qui/views/kit.h"

namespace {

// The count's word after the number 1 (" file" in English).
constexpr int kOneFileText = 17914;

// Digits and the minus sign are ASCII, so widening each char to one UTF-16 unit is exact.
std::u16string Decimal(int value) {
  const std::string text = std::to_string(value);
  return std::u16string(text.begin(), text.end());
}

// Searching backwards from position 0 can match only at the start, so this is a prefix test; it is
// case-sensitive.
bool IsWebAddress(const std::u16string& url) {
  return url.rfind(u"http://", 0) == 0 || url.rfind(u"https://", 0) == 0;
}

}  // namespace

DetailListStatusbar::DetailListStatusbar(DetailListStatusbarOwner* parent)
    : parent_(parent) {
  setFont(qui::BaseFont());
  slow_link_ = new qui::CustomLink(
      qui::LocalizedStringOr(14100, u"为什么这么慢？"), [this] { OnSlowLink(); });
  slow_link_->setParent(this);
  clear_history_ = new qui::CustomTextButton(
      this, qui::LocalizedStringOr(14109, u"清除历史记录"));
  clear_history_->setParent(this);
  clear_history_->SetIcon(qui::ThemeImage(39800));
  clear_history_->SetHoverIcon(qui::ThemeImage(39801));
  clear_history_->SetPushedIcon(qui::ThemeImage(39802));
  clear_history_->SetShowPerStateIcons(true);
  // The children must start out matching show_mode_'s initial SM_SYNC_DETAILS, since SetMode
  // returns early for the mode already set.
  clear_history_->hide();
}

void DetailListStatusbar::Repaint() {
  ++repaints_;
  update();
}

void DetailListStatusbar::SetMode(int mode) {
  if (mode == show_mode_)
    return;
  show_mode_ = mode;
  if (mode == SM_SYNC_DETAILS) {
    slow_link_->show();
    clear_history_->hide();
  } else if (mode == SM_SYNC_HISTORY) {
    slow_link_->hide();
    clear_history_->show();
  }
  Repaint();
}

void DetailListStatusbar::SetFileCount(int count) {
  if (count == file_count_)
    return;
  file_count_ = count;
  Repaint();
}

void DetailListStatusbar::SetRemainingTime(const std::u16string& text) {
  if (text == remaining_time_)
    return;
  remaining_time_ = text;
  Repaint();
}

void DetailListStatusbar::SetUploadSpeed(const std::u16string& text) {
  if (text == upload_speed_)
    return;
  upload_speed_ = text;
  Repaint();
}

void DetailListStatusbar::SetDownloadSpeed(const std::u16string& text) {
  if (text == download_speed_)
    return;
  download_speed_ = text;
  Repaint();
}

// Has no equality check, so the same count still repaints; the text also depends on loading_,
// which SetLoading changes without asking for a paint.
void DetailListStatusbar::SetHistoryCount(int count) {
  history_count_ = count;
  Repaint();
}

void DetailListStatusbar::EnableClearHistory(bool enabled) {
  clear_history_->SetEnabled(enabled);
}

std::u16string DetailListStatusbar::LeftText() const {
  if (show_mode_ == SM_SYNC_HISTORY) {
    if (loading_)
      return {};
    const std::u16string head =
        history_count_ == kFullHistory
            ? qui::LocalizedStringOr(14110, u"历史记录（已满）：")
            : qui::LocalizedStringOr(14107, u"历史记录：");
    // Only a count of exactly 1 takes the singular word; 0 and 2 both take text 14108.
    return head + Decimal(history_count_) +
           (history_count_ == 1 ? qui::LocalizedStringOr(kOneFileText, u" 个文件")
                                : qui::LocalizedStringOr(14108, u" 个文件"));
  }
  if (file_count_ != 0) {
    return qui::LocalizedStringOr(14101, u"正在传输 ") + Decimal(file_count_) +
           (file_count_ == 1 ? qui::LocalizedStringOr(kOneFileText, u" 个文件")
                             : qui::LocalizedStringOr(14102, u" 个文件"));
  }
  return qui::LocalizedStringOr(10061, u"没有正在传输的文件");
}

void DetailListStatusbar::ButtonPressed(QWidget* sender) {
  if (sender == clear_history_ && parent_)
    parent_->AskClearHistory();
}

void DetailListStatusbar::OnSlowLink() {
  // Reported before the address is checked, so the click counts even when no page opens.
  if (const auto& report = qui::GetHooks().analytics)
    report("E1101");
  const std::u16string url =
      WebSites::Get().www + u"/html/jump.html?jump=win_slow";
  if (IsWebAddress(url))
    WebHelper::OpenPage(WebPageRequest(url), false);
}

void DetailListStatusbar::resizeEvent(QResizeEvent*) {
  const int w = width();
  slow_link_->setGeometry(w - 10 - 130, 0, 130, kHeight);
  const QSize button = clear_history_->GetPreferredSize();
  // At least 20 high, as tall as its text needs, centred in the bar.
  const int bh = std::min(height(), std::max(20, button.height()));
  // In the 25-pixel bar a preferred height of 16 gives 20 at y 2; one of 30 is cut to 25 at y 0.
  clear_history_->setGeometry(w - 10 - button.width(), (height() - bh) / 2,
                              button.width(), bh);
}

void DetailListStatusbar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(0xFA, 0xFA, 0xFA));
  painter.setPen(QColor(0xDC, 0xD9, 0xD4));
  painter.drawLine(0, 0, width(), 0);
  painter.setFont(font());
  painter.setPen(Qt::black);
  const int w = width();
  const int h = height();
  // 120 pixels, or up to the first block shown on the right for a longer
  // text (other languages than the Chinese one the width was made for).
  const QString left = qui::ToQString(LeftText());
  // The distance of the leftmost visible block from the right edge, tested from the farthest block
  // inwards. The numbers must agree with the block calls below.
  const int first_block = !remaining_time_.empty() ? 504
                          : !upload_speed_.empty() ? 306
                          : !download_speed_.empty() ? 223
                                                     : 0;
  const int right_edge = show_mode_ == SM_SYNC_HISTORY
                             ? clear_history_->x() - 10
                             : w - first_block - 10;
  // With w 700 and a remaining time, right_edge is 700 - 504 - 10 = 186, so a long text gets 176
  // pixels, while a 90-pixel text still gets 120.
  const int room =
      std::max(120, std::min(painter.fontMetrics().horizontalAdvance(left),
                             right_edge - 10));
  painter.drawText(QRect(10, 0, room, h), Qt::AlignLeft | Qt::AlignVCenter,
                   left);
  if (show_mode_ != SM_SYNC_DETAILS)
    return;
  // Each block has a fixed place, so an empty text leaves a gap and the other blocks do not move.
  // `room` counts the icon and the text together.
  auto block = [&](const std::u16string& text, int image, int from_right,
                   int room, const std::u16string& prefix) {
    if (text.empty())
      return;
    const QImage icon = qui::ThemeImage(image);
    // The painter works in logical units, so the raw pixel size would misplace a picture with a
    // device pixel ratio above 1.
    const QSize s = icon.deviceIndependentSize().toSize();
    const int x = w - from_right;
    painter.drawImage(QPoint(x, (h - s.height()) / 2), icon);
    painter.drawText(QRect(x + s.width() + 2, 0, room - s.width(), h),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     qui::ToQString(prefix + text));
  };
  block(download_speed_, 39100, 223, 80, u"");
  block(upload_speed_, 39101, 306, 80, u"");
  block(remaining_time_, 37500, 504, 195,
        qui::LocalizedStringOr(14103, u"剩余时间："));
}
