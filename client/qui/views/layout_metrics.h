// The fixed pixel positions of the client's windows, defined once and read
// by the views that place their children. Coordinates are in the owning
// view's contents area; how a view applies a constant is said beside it
// (bounds: the child gets the rectangle; origin: the child keeps its
// preferred size; origin + width: the preferred height).
//
// The rows measured from a view's bottom edge, centred in a column or
// clamped are applied through the functions below.
#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace qui::metrics {

// Login panel (368 x 178).
inline const QRect kLoginAccountLabel(20, 35, 0, 0);     // origin
inline const QRect kLoginPasswordLabel(20, 85, 10, 10);  // origin
inline const QRect kLoginErrorLabel(18, 111, 330, 23);   // bounds
inline const QRect kLoginRegisterLink(295, 35, 0, 0);    // origin
inline const QRect kLoginForgotLink(295, 85, 0, 0);      // origin
inline const QRect kLoginNetworkLink(20, 144, 0, 0);     // origin
inline const QRect kLoginButton(274, 138, 82, 28);       // bounds
inline const QRect kLoginAccountCombo(53, 27, 233, 31);  // bounds
inline const QRect kLoginPasswordBox(53, 77, 233, 31);   // bounds

// Registration panel (698 x 354): the right-hand column.
inline constexpr int kRegColumnX = 428;
inline constexpr int kRegColumnWidth = 268;
inline const QRect kRegAgreementLink(268, 237, 98, 19);    // centred
inline const QRect kRegRegisterButton(268, 198, 153, 29);  // centred
inline const QRect kRegErrorLabel(268, 267, 233, 27);      // centred
inline const QRect kRegSecondButton(268, 198, 92, 29);     // centred
inline const QRect kRegAccountBox(480, 101, 182, 31);      // bounds
inline const QRect kRegPasswordBox(480, 150, 182, 31);     // bounds
inline const QRect kRegCodeBox(440, 150, 143, 31);         // bounds
inline const QRect kRegCodeButton(594, 150, 92, 27);       // bounds
// A centred row of the column: the rectangle's first number is the column
// width, not an x.
QRect RegistrationCentredRow(const QRect& constant);

// Choose-sync-folder panel (368 x 198).
inline const QRect kSetupPathPicture(0, 0, 368, 159);
inline const QRect kSetupPathSeparator(0, 159, 368, 1);
inline const QRect kSetupPathBox(28, 54, 229, 24);
inline const QRect kSetupPathBrowseButton(279, 52, 63, 28);
inline const QRect kSetupPathBelowButton(28, 119, 102, 28);
inline const QRect kSetupPathConfirmButton(302, 165, 52, 28);

// VIP purchase panel (510 wide): rows measured up from the bottom edge.
inline const QPoint kVipTitle(136, 13);                  // centred, y 13
inline const QPoint kVipSeparator(0, 41);                // y = height - 41
inline const QRect kVipPurchaseButton(427, 34, 72, 27);  // y = height - 34
QRect VipSeparatorBounds(int width, int height);
QRect VipPurchaseButtonBounds(int height);

// Title-bar account view.
inline const QRect kTitlebarUserPicture(8, 6, 38, 38);
inline const QRect kTitlebarBadge(56, 8, 16, 16);
inline const QRect kTitlebarLevelLabel(56, 27, 44, 15);
inline const QRect kTitlebarSmallButton(101, 25, 21, 20);
// The user name label: x 73, or 57 with the badge hidden; y 8; at most 72
// wide.
QRect TitlebarNameLabelBounds(bool badge_visible, QSize preferred);

// Information-panel message box: the list frame and its contents.
inline const QRect kInfoListFrame(20, 50, 188, 218);
// The contents width of the list: 186, or 179 when taller than 216 (room
// for a 7-pixel scroll bar).
int InfoListContentsWidth(int contents_height);

// Styled frames' message text, multi-line, broken at any character.
inline const QRect kStyledMessageText(20, 20, 330, 87);

// Settings panel's bottom buttons.
inline const QRect kSetupViewButtons[3] = {
    QRect(385, 421, 72, 27), QRect(467, 421, 72, 27), QRect(549, 421, 72, 27)};

// Tray menu window: 250 wide, 22 per item, margins (top 1, left 5,
// bottom 1, right 0).
inline constexpr int kTrayMenuWidth = 250;
inline constexpr int kTrayMenuItemHeight = 22;
inline const QMargins kTrayMenuMargins(5, 1, 0, 1);
int TrayMenuHeight(int items);

// Forced-update window (374 x 170).
inline const QRect kUpdateMenuButton(122, 115, 64, 27);
inline const QRect kUpdateProgressBar(20, 120, 330, 10);

// Sync-complete tip and the shutdown-after-sync panel.
inline const QSize kSyncCompleteTipSize(310, 185);
inline const QRect kSyncCompleteTipButtons[2] = {QRect(175, 115, 52, 27),
                                                 QRect(237, 115, 52, 27)};
inline const QPoint kSyncCompleteTipPicture(9, 11);
inline const QRect kSyncCompleteTipText(131, 26, 157, 87);
inline const QSize kShutdownPanelSize(330, 165);

// Product-style tip.
inline const QSize kStyleTipsSize(250, 182);

// Edit box and combo box margins (left, top, right, bottom).
inline const QMargins kEditTextMargins(5, 2, 2, 2);
inline const QMargins kComboxMargins(5, 2, 2, 2);
inline const QMargins kSearchBoxMargins(4, 5, 1, 2);
inline const QRect kParkedNativeField(-1, -1, 1, 1);

// Browser picture preview: the bottom control bar.
inline const QSize kPreviewBarSize(364, 80);
QRect PreviewBarBounds(int width, int height);

}  // namespace qui::metrics
