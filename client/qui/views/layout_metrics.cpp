#include "client/qui/views/layout_metrics.h"

#include <algorithm>

namespace qui::metrics {

QRect RegistrationCentredRow(const QRect& c) {
  return QRect(kRegColumnX + (c.x() - c.width()) / 2, c.y(), c.width(),
               c.height());
}

QRect VipSeparatorBounds(int width, int height) {
  return QRect(0, height - kVipSeparator.y(), width, 1);
}

QRect VipPurchaseButtonBounds(int height) {
  return QRect(kVipPurchaseButton.x(), height - kVipPurchaseButton.y(),
               kVipPurchaseButton.width(), kVipPurchaseButton.height());
}

QRect TitlebarNameLabelBounds(bool badge_visible, QSize preferred) {
  return QRect(badge_visible ? 73 : 57, 8, std::min(preferred.width(), 72),
               preferred.height());
}

int InfoListContentsWidth(int contents_height) {
  return contents_height > 216 ? 179 : 186;
}

int TrayMenuHeight(int items) {
  return items * kTrayMenuItemHeight + kTrayMenuMargins.top() +
         kTrayMenuMargins.bottom();
}

QRect PreviewBarBounds(int width, int height) {
  return QRect((width - kPreviewBarSize.width()) / 2,
               height - kPreviewBarSize.height(), kPreviewBarSize.width(),
               kPreviewBarSize.height());
}

}  // namespace qui::metrics
