/*
 * Turns the stored constants that cannot be used as they stand into real positions, by centring,
 * clamping or measuring from the bottom edge; each result depends only on the arguments and the
 * constants.
 */
#include "client/qui/views/layout_metrics.h"

#include <algorithm>

namespace qui::metrics {

// For kRegisterButton, 428 + (268 - 153) / 2 gives x 485, the half pixel being dropped.
QRect RegistrationCentredRow(const QRect& c) {
  return QRect(WizardRegView::kColumnX + (c.x() - c.width()) / 2, c.y(),
               c.width(), c.height());
}

QRect VipSeparatorBounds(int width, int height) {
  return QRect(0, height - WizardVipBuyView::kSeparator.y(), width, 1);
}

// The stored y is the distance from the bottom edge to the button's top: at height 300 the top is
// at 266.
QRect VipPurchaseButtonBounds(int height) {
  const QRect& c = WizardVipBuyView::kPurchaseButton;
  return QRect(c.x(), height - c.y(), c.width(), c.height());
}

QRect VipThirdOptionOrigin(int height) {
  const QPoint& c = WizardVipBuyView::kThirdOption;
  return QRect(c.x(), height - c.y(), 0, 0);
}

QRect TitlebarNameLabelBounds(bool badge_visible, QSize preferred) {
  return QRect(
      badge_visible ? AppTitlebarVipView::kNameLabel.x()
                    : AppTitlebarVipView::kNameLabelNoBadgeX,
      AppTitlebarVipView::kNameLabel.y(),
      std::min(preferred.width(), AppTitlebarVipView::kNameLabelMaxWidth),
      preferred.height());
}

int InfoListContentsWidth(int contents_height) {
  return contents_height > 216 ? 179 : 186;
}

// Ten items take 10 * 22 + 1 + 1 = 222 pixels.
int TrayMenuHeight(int items) {
  return items * TrayMenu::kItemHeight + TrayMenu::kMargins.top() +
         TrayMenu::kMargins.bottom();
}

// A view narrower than the bar gets a negative x, so the bar overhangs both sides.
QRect PreviewBarBounds(int width, int height) {
  const QSize bar = FinderView::kPreviewBar;
  return QRect((width - bar.width()) / 2, height - bar.height(), bar.width(),
               bar.height());
}

QRect SettingsSeparator(int page_width, int y) {
  return QRect(
      SetupView::kPageLeftMargin, y,
      page_width - SetupView::kPageLeftMargin - SetupView::kPageRightMargin, 1);
}

QPoint SettingsSectionTitle(int y) {
  return QPoint(SetupView::kPageLeftMargin, y - 7);
}

}  // namespace qui::metrics
