// The fixed pixel positions of the client's windows, defined once per view
// and read by the view when it places its children. Coordinates are in the
// owning view's contents area. How a view applies a constant is said beside
// it:
//   bounds        the child gets the rectangle;
//   origin        the child sits at (x, y) with its preferred size (a width
//                 and height in the constant are not used);
//   origin+width  at (x, y) with that width and its preferred height.
// Rows measured from a view's bottom edge, centred in a column or clamped
// go through the functions at the end.
//
// Constant data; any thread.
#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace qui::metrics {

// A margin record (top, left, bottom, right) as QMargins(left, top, right,
// bottom).
constexpr QMargins Margins(int top, int left, int bottom, int right) {
  return QMargins(left, top, right, bottom);
}

namespace WizardLoginView {  // 368 x 178
inline constexpr QSize kSize(368, 178);
inline constexpr QRect kAccountLabel(20, 35, 0, 0);     // origin
inline constexpr QRect kPasswordLabel(20, 85, 10, 10);  // origin
inline constexpr QRect kErrorLabel(18, 111, 330, 23);   // bounds
inline constexpr QRect kRegisterLink(295, 35, 0, 0);    // origin
inline constexpr QRect kForgotLink(295, 85, 0, 0);      // origin
inline constexpr QRect kNetworkLink(20, 144, 0, 0);     // origin
inline constexpr QRect kLoginButton(274, 138, 82, 28);  // bounds
inline constexpr QRect kAccountCombo(53, 27, 233, 31);  // bounds, both boxes
inline constexpr QRect kPasswordBox(53, 77, 233, 31);   // bounds
}  // namespace WizardLoginView

namespace WizardRegView {  // 698 x 354; a right-hand column at x 428
inline constexpr QSize kSize(698, 354);
inline constexpr int kColumnX = 428;
inline constexpr int kColumnWidth = 268;
inline constexpr QRect kTopRightImage(676, 10, 10, 10);     // bounds
inline constexpr QRect kAccountLabel(443, 108, 0, 0);       // origin
inline constexpr QRect kPasswordLabel(443, 158, 0, 0);      // origin
inline constexpr QRect kAgreementLink(268, 237, 98, 19);    // centred
inline constexpr QRect kRegisterButton(268, 198, 153, 29);  // centred
inline constexpr QRect kErrorLabel(268, 267, 233, 27);      // centred
inline constexpr QRect kSecondButton(268, 198, 92, 29);     // centred
inline constexpr QRect kLoginLabel(450, 320, 0, 0);  // origin; link right of it
inline constexpr QRect kLinkAboveAccount(440, 107, 72, 19);  // bounds
inline constexpr QRect kCodeButton(594, 150, 92, 27);        // bounds
inline constexpr QRect kColumnImage(428, 62, 268, 292);  // bounds while shown
inline constexpr QRect kThrobber(528, 127, 0, 0);        // origin
inline constexpr QRect kAccountBox(480, 101, 182, 31);   // bounds
inline constexpr QRect kPasswordBox(480, 150, 182, 31);  // bounds
inline constexpr QRect kCodeBox(440, 150, 143, 31);      // bounds
}  // namespace WizardRegView

namespace WizardSetupPathView {  // 368 x 198
inline constexpr QSize kSize(368, 198);
inline constexpr QRect kPicture(0, 0, 368, 159);
inline constexpr QRect kSeparator(0, 159, 368, 1);
inline constexpr QRect kFirstLabel(28, 20, 0, 0);   // origin
inline constexpr QRect kSecondLabel(28, 90, 0, 0);  // origin
inline constexpr QRect kPathBox(28, 54, 229, 24);
inline constexpr QRect kBrowseButton(279, 52, 63, 28);
inline constexpr QRect kBelowButton(28, 119, 102, 28);
inline constexpr QRect kConfirmButton(302, 165, 52, 28);
}  // namespace WizardSetupPathView

namespace WizardChangePathView {  // 380 x 230
inline constexpr QSize kSize(380, 230);
inline constexpr QRect kMessageLabel(15, 25, 0, 0);     // origin
inline constexpr QRect kLastPathLabel(15, 43, 350, 0);  // origin+width
inline constexpr QRect kFirstHint(15, 70, 350, 0);      // origin+width
inline constexpr QRect kSecondHint(15, 116, 350, 0);    // origin+width
inline constexpr QRect kRebindButton(210, 190, 73, 26);
inline constexpr QRect kExitButton(295, 190, 73, 26);
}  // namespace WizardChangePathView

namespace WizardChangePasswordView {  // 380 x 230
inline constexpr QSize kSize(380, 230);
inline constexpr QRect kMessageLabel(20, 25, 340, 0);  // origin+width
inline constexpr QRect kAccountLabel(20, 95, 0, 0);    // origin
inline constexpr QRect kPasswordLabel(20, 145, 0, 0);  // origin
inline constexpr QRect kAccountBox(70, 90, 263, 29);
inline constexpr QRect kPasswordBox(70, 140, 263, 29);
inline constexpr QRect kChangeAccountButton(12, 190, 73, 26);
inline constexpr QRect kLoginButton(295, 190, 73, 26);
}  // namespace WizardChangePasswordView

namespace SpaceWarningView {  // 416 x 151
inline constexpr QSize kSize(416, 151);
inline constexpr QPoint kPicture(22, 38);              // origin
inline constexpr QRect kMessageLabel(80, 38, 314, 0);  // origin+width
}  // namespace SpaceWarningView

namespace WizardVipBuyView {  // 510 wide; some rows from the bottom edge
inline constexpr int kWidth = 510;
inline constexpr QPoint kTitle(136, 13);       // y 13, centred
inline constexpr QPoint kSeparator(0, 41);     // y = height - 41, 1 high
inline constexpr QPoint kFirstOption(45, 58);  // origin
inline constexpr QRect kFirstOptionText(83, 90, 388, 0);    // origin+width
inline constexpr QPoint kSecondOption(45, 129);             // origin
inline constexpr QRect kSecondOptionText(83, 160, 388, 0);  // origin+width
inline constexpr QPoint kThirdOption(45, 157);              // y = height - 157
inline constexpr QRect kThirdOptionText(83, 128, 388, 0);   // y = height - 128
inline constexpr QPoint kFootLabel(200, 64);  // y = height - 64, centred
inline constexpr QRect kPurchaseButton(427, 34, 72, 27);  // y = height - 34
}  // namespace WizardVipBuyView

namespace AccountActiveView {  // 518 x 351
inline constexpr QSize kSize(518, 351);
inline constexpr QRect kTitle(35, 24, 0, 14);  // origin
inline constexpr QPoint kPicture(156, 24 + 14 + 33);
inline constexpr QRect kTextLines(35, 0, 0, 14);  // x only
inline constexpr int kFirstLineBelowPicture = 26;
inline constexpr QRect kActivateButton(415, 310, 82, 28);
}  // namespace AccountActiveView

namespace AccountMergeView {  // 518 x 351
inline constexpr QSize kSize(518, 351);
inline constexpr QRect kTitle(35, 24, 0, 0);
inline constexpr QRect kFirstPicture(15, 56, 0, 0);
inline constexpr QRect kSecondPicture(277, 56, 0, 0);
inline constexpr int kPictureBelow = 33;
inline constexpr QRect kMemberCaption(306, 139, 0, 0);  // value 124 wide
inline constexpr QRect kEmailCaption(306, 158, 0, 0);   // value 161 wide
inline constexpr QRect kPhoneCaption(306, 177, 0, 0);   // value preferred
inline constexpr int kMemberValueWidth = 124;
inline constexpr int kEmailValueWidth = 161;
inline constexpr QRect kNoteBox(35, 234, 435, 36);
inline constexpr QRect kMergeButton(415, 310, 82, 28);
inline constexpr QRect kSuccessHeading(0, 24, 0, 0);  // full width
inline constexpr QRect kSuccessSentence[3] = {
    QRect(126, 71, 0, 0), QRect(228, 71, 0, 0), QRect(328, 71, 0, 0)};
inline constexpr QRect kSuccessPictures[2] = {QRect(147, 111, 0, 0),
                                              QRect(241, 148, 0, 0)};
inline constexpr QRect kSuccessCaptions[3] = {
    QRect(175, 198, 0, 0), QRect(175, 213, 0, 0), QRect(175, 230, 0, 0)};
inline constexpr QRect kSuccessValues[3] = {  // y only
    QRect(215, 198, 0, 0), QRect(184, 213, 0, 0), QRect(184, 230, 0, 0)};
}  // namespace AccountMergeView

namespace AccountTransferBindView {  // 350 x 190
inline constexpr QSize kSize(350, 190);
inline constexpr QRect kFirstMessage(32, 27, 289, 72);
inline constexpr QRect kSecondMessage(32, 110, 300, 32);
inline constexpr QRect kOtherFirstMessage(32, 20, 289, 50);
inline constexpr QRect kOtherSecondMessage(32, 70, 289, 80);
inline constexpr QRect kOtherAccountLink(156, 153, 0, 0);  // origin
inline constexpr QRect kBindButton(255, 150, 83, 28);
}  // namespace AccountTransferBindView

namespace AccountTransferBindConfirmView {  // 350 x 179
inline constexpr QSize kSize(350, 179);
inline constexpr QRect kTitle(44, 2, 258, 23);
inline constexpr QRect kWarningLine(0, 40, 350, 23);
inline constexpr QRect kHintLine(78, 24, 250, 15);
inline constexpr QRect kMemberBox(49, 61, 253, 30);
inline constexpr QRect kPasswordBox(49, 99, 253, 30);
inline constexpr QRect kCodeBox(49, 139, 81, 30);
inline constexpr QRect kCodePicture(137, 139, 96, 30);
inline constexpr QRect kChangePictureLink(247, 146, 40, 20);
// The bottom row, without and with the verification code row.
inline constexpr QRect kNoAccountLabel[2] = {QRect(10, 142, 120, 15),
                                             QRect(10, 186, 120, 15)};
inline constexpr QRect kRegisterLink[2] = {QRect(106, 142, 50, 20),
                                           QRect(106, 186, 50, 20)};
inline constexpr QPoint kOtherAccountLink[2] = {QPoint(170, 142),
                                                QPoint(170, 186)};
inline constexpr QRect kConfirmButton[2] = {QRect(255, 139, 83, 28),
                                            QRect(255, 178, 83, 28)};
}  // namespace AccountTransferBindConfirmView

namespace AccountTransferView {  // 510 x 305
inline constexpr QSize kSize(510, 305);
inline constexpr QRect kIntroLabel(51, 31, 398, 33);
inline constexpr QRect kSecondLabel(51, 87, 394, 16);
inline constexpr QRect kPictures[2] = {QRect(89, 140, 30, 30),
                                       QRect(89, 196, 30, 30)};
inline constexpr QRect kNames[2] = {QRect(131, 140, 170, 30),
                                    QRect(131, 197, 170, 30)};
inline constexpr QRect kTransferButtons[2] = {QRect(328, 140, 83, 28),
                                              QRect(328, 196, 83, 28)};
inline constexpr QRect kStatePictures[2] = {QRect(360, 140, 30, 30),
                                            QRect(360, 196, 30, 30)};
inline constexpr QRect kNoteLabel(51, 214, 398, 33);
inline constexpr QRect kNotNowButton(417, 266, 83, 28);
// The login panel it opens for the account to move.
inline constexpr QRect kLoginTitle(49, 2, 253, 23);
inline constexpr QRect kLoginHint(78, 24, 300, 15);
inline constexpr QRect kLoginPicture(49, 58, 30, 30);
inline constexpr QRect kLoginName(90, 55, 213, 30);
inline constexpr QRect kLoginPasswordBox(49, 96, 253, 30);
inline constexpr QRect kLoginCodeBox(49, 139, 81, 30);
inline constexpr QRect kLoginCodePicture(137, 139, 96, 30);
inline constexpr QRect kLoginChangePictureLink(247, 146, 40, 20);
inline constexpr QRect kLoginConfirmButton[2] = {QRect(255, 139, 83, 28),
                                                 QRect(255, 178, 83, 28)};
}  // namespace AccountTransferView

namespace AboutView {  // 400 x 264
inline constexpr QSize kSize(400, 264);
inline constexpr QRect kFirstLabel(18, 110, 100, 17);
inline constexpr QRect kSecondLabel(18, 133, 360, 17);
inline constexpr QRect kUpdatePicture(18, 191, 0, 0);  // origin
inline constexpr QRect kUpdateText(40, 191, 360, 17);
inline constexpr QRect kUpdateLink(300, 191, 90, 17);
inline constexpr QRect kConfirmButton(318, 226, 73, 30);
}  // namespace AboutView

namespace WizardLoginCaptchaFrameView {
inline constexpr QRect kInstruction(80, 23, 0, 0);         // origin
inline constexpr QRect kCodeLabel(75, 104, 0, 0);          // origin
inline constexpr QRect kChangePictureLink(257, 67, 0, 0);  // origin
inline constexpr QRect kBackground(0, 0, 0, 0);            // origin
inline constexpr QRect kCodePicture(124, 60, 124, 30);
inline constexpr QRect kCodeBox(123, 97, 127, 32);
inline constexpr QRect kErrorLabel(80, 131, 214, 23);
inline constexpr QRect kConfirmButton(274, 158, 82, 28);
}  // namespace WizardLoginCaptchaFrameView

// The message text of AccountTransferBindFrameView and of the message box's
// frame: multi-line, left-aligned, broken at any character (flags 1089).
inline constexpr QRect kStyledMessageText(20, 20, 330, 87);
inline constexpr int kStyledMessageTextFlags = 1089;

namespace InfoPanelMessageBox {  // 330 wide
inline constexpr int kWidth = 330;
inline constexpr int kTitleHeight = 30;
inline constexpr int kSeparators[2] = {30, 290};
inline constexpr QSize kTabButton(110, 31);  // at (0, 0) and (110, 0)
inline constexpr QRect kFirstSideButton(248, 50, 72, 27);
inline constexpr QRect kSecondSideButton(248, 88, 72, 27);
inline constexpr QRect kFirstBottomButton(166, 296, 72, 27);
inline constexpr QRect kSecondBottomButton(248, 296, 72, 27);
inline constexpr QRect kListFrame(20, 50, 188, 218);  // the list inset by 1
}  // namespace InfoPanelMessageBox

namespace WizardMessageView {
inline constexpr QSize kSize(260, 120);
inline constexpr QSize kKind3Size(260, 80);
}  // namespace WizardMessageView

namespace WizardBubble {
inline constexpr QSize kContentsSize(185, 43);
}  // namespace WizardBubble

namespace AddFileWizard {
inline constexpr QSize kTipSize(310, 60);
inline constexpr QRect kCloseButton(295, 5, 10, 10);
}  // namespace AddFileWizard

namespace SetupView {  // 632 x 455
inline constexpr QSize kSize(632, 455);
inline constexpr QRect kButtons[3] = {
    QRect(385, 421, 72, 27), QRect(467, 421, 72, 27), QRect(549, 421, 72, 27)};
// The pages' stored margin record: left and right only.
inline constexpr int kPageLeftMargin = 20;
inline constexpr int kPageRightMargin = 20;
}  // namespace SetupView

namespace NormalPageView {  // separators at y 27, 71, 154, 237
inline constexpr int kSeparators[4] = {27, 71, 154, 237};
inline constexpr QRect kAccountLine(44, 41, 292, 0);  // origin+width
inline constexpr QPoint kAccountLink(342, 41);
inline constexpr QRect kAccountButton(410, 39, 64, 22);
inline constexpr QRect kSyncPathBox(42, 88, 351, 25);
inline constexpr QRect kChangeFolderButton(410, 90, 64, 22);
inline constexpr QRect kSpaceUsage(42, 118, 351, 25);
inline constexpr QPoint kThirdCheckBox(42, 168);
inline constexpr QRect kThirdButton(410, 166, 64, 22);
inline constexpr QPoint kNextLabel(42, 206);
inline constexpr QRect kNextBox(138, 203, 255, 25);
inline constexpr QRect kNextButton(410, 204, 64, 22);
inline constexpr QPoint kLastCheckBoxes[5] = {QPoint(42, 250), QPoint(42, 273),
                                              QPoint(42, 296), QPoint(42, 319),
                                              QPoint(42, 342)};
inline constexpr QPoint kFourthCheckBoxLink(400, 319);
}  // namespace NormalPageView

namespace NetworkPageView {  // speed limits and proxy; separators 27, 106
inline constexpr int kSeparators[2] = {27, 106};
inline constexpr QPoint kFirstLimitLabels[2] = {QPoint(42, 41),
                                                QPoint(225, 41)};
inline constexpr QPoint kSecondLimitLabels[2] = {QPoint(42, 75),
                                                 QPoint(225, 75)};
inline constexpr QRect kFirstLimitBox(128, 37, 88, 24);
inline constexpr QRect kSecondLimitBox(128, 71, 88, 24);
inline constexpr QPoint kProxyModes[3] = {QPoint(42, 119), QPoint(42, 142),
                                          QPoint(42, 165)};
inline constexpr QPoint kTypeLabel(73, 188);
inline constexpr QPoint kTypes[2] = {QPoint(148, 188), QPoint(212, 188)};
inline constexpr QPoint kServerLabel(73, 215);
inline constexpr QRect kServerBox(141, 212, 183, 24);
inline constexpr QPoint kPortLabel(346, 215);
inline constexpr QRect kPortBox(392, 212, 50, 24);
inline constexpr QPoint kAuthCheckBox(73, 242);
inline constexpr QPoint kUserLabel(73, 266);
inline constexpr QRect kUserBox(141, 263, 106, 24);
inline constexpr QPoint kPasswordLabel(271, 266);
inline constexpr QRect kPasswordBox(326, 263, 106, 24);
}  // namespace NetworkPageView

namespace ProxyPageView {  // proxy and secure connection; separators 27, 218
inline constexpr int kSeparators[2] = {27, 218};
inline constexpr QPoint kProxyModes[3] = {QPoint(42, 40), QPoint(42, 63),
                                          QPoint(42, 86)};
inline constexpr QPoint kTypeLabel(73, 109);
inline constexpr QPoint kTypes[2] = {QPoint(148, 109), QPoint(212, 109)};
inline constexpr QPoint kServerLabel(73, 136);
inline constexpr QRect kServerBox(141, 133, 183, 24);
inline constexpr QPoint kPortLabel(346, 136);
inline constexpr QRect kPortBox(392, 133, 50, 24);
inline constexpr QPoint kAuthCheckBox(73, 163);
inline constexpr QPoint kUserLabel(73, 187);
inline constexpr QRect kUserBox(141, 184, 106, 24);
inline constexpr QPoint kPasswordLabel(271, 187);
inline constexpr QRect kPasswordBox(326, 184, 106, 24);
inline constexpr QPoint kSecureCheckBox(42, 231);
inline constexpr QPoint kSecureLink(377, 231);
inline constexpr QRect kExplanation(57, 261, 428, 0);  // origin+width
}  // namespace ProxyPageView

namespace AccountPageView {  // separators 27, 72
inline constexpr int kSeparators[2] = {27, 72};
inline constexpr QPoint kAccountLabel(42, 41);
inline constexpr QRect kAccountButton(417, 40, 68, 22);
inline constexpr QPoint kSecureCheckBox(42, 85);
inline constexpr QPoint kSecureLink(377, 85);
inline constexpr QRect kExplanation(57, 115, 428, 0);  // origin+width
}  // namespace AccountPageView

namespace TrayMenu {  // 250 wide, 22 per item
inline constexpr int kWidth = 250;
inline constexpr int kItemHeight = 22;
inline constexpr QMargins kMargins = Margins(1, 5, 1, 0);
}  // namespace TrayMenu

namespace UpdateProgressWindow {  // 374 x 170
inline constexpr QSize kSize(374, 170);
inline constexpr QRect kMenuButton(122, 115, 64, 27);  // created hidden
inline constexpr QRect kProgressBar(20, 120, 330, 10);
}  // namespace UpdateProgressWindow

namespace SyncCompleteTipView {
inline constexpr QSize kSize(310, 185);
inline constexpr QRect kButtons[2] = {QRect(175, 115, 52, 27),
                                      QRect(237, 115, 52, 27)};
inline constexpr QPoint kPicture(9, 11);
inline constexpr QRect kText(131, 26, 157, 87);  // flags 1089
}  // namespace SyncCompleteTipView

namespace SynbcCompleteShutdownPanel {
inline constexpr QSize kSize(330, 165);
inline constexpr QRect kButtons[2] = {QRect(163, 98, 72, 27),
                                      QRect(245, 98, 72, 27)};
inline constexpr QPoint kPicture(27, 29);
inline constexpr QPoint kTextLines[2] = {QPoint(89, 30), QPoint(89, 54)};
}  // namespace SynbcCompleteShutdownPanel

namespace IncrementalTransferTip {
inline constexpr QPoint kChild(188, 127);  // origin
}  // namespace IncrementalTransferTip

namespace ZembraStyleTips {
inline constexpr QSize kSize(250, 182);  // 4 in from the work area's corner
}  // namespace ZembraStyleTips

namespace OutsideChainView {
inline constexpr QSize kSize(435, 257);
inline constexpr QPoint kPicture(25, 20);
inline constexpr QRect kMessage(90, 27, 330, 50);  // flags 1089
inline constexpr QRect kSecondLine(25, 79, 390, 20);
inline constexpr QRect kLinkBox(25, 107, 390, 24);
inline constexpr QRect kButtons[3] = {
    QRect(294, 146, 61, 26), QRect(366, 146, 50, 26), QRect(365, 193, 50, 26)};
inline constexpr QPoint kLink(25, 198);
inline constexpr QPoint kAlternateLinks(25, 150);
}  // namespace OutsideChainView

namespace FinderView {
inline constexpr QSize kPreviewBar(364, 80);  // centred, on the bottom edge
}  // namespace FinderView

namespace FullScreenPreviewUnit {
inline constexpr QRect kEditBox(30, 281, 122, 36);
inline constexpr QRect kTextButton(159, 281, 75, 36);
inline constexpr QRect kLabels[3] = {
    QRect(30, 331, 204, 20), QRect(576, 281, 160, 20), QRect(685, 302, 50, 20)};
inline constexpr QPoint kWebLink(576, 302);
}  // namespace FullScreenPreviewUnit

namespace AppTitlebarVipView {
inline constexpr QRect kUserPicture(8, 6, 38, 38);
inline constexpr QPoint kBelowPicture(0, 50);
inline constexpr QRect kBadge(56, 8, 16, 16);
inline constexpr QPoint kNameLabel(73, 8);  // 57 without the badge
inline constexpr int kNameLabelNoBadgeX = 57;
inline constexpr int kNameLabelMaxWidth = 72;
inline constexpr QRect kLevelLabel(56, 27, 44, 15);
inline constexpr QRect kSmallButton(101, 25, 21, 20);
// The account card it pops up.
inline constexpr QPoint kCardName(12, 13);  // at most 99 wide
inline constexpr int kCardNameMaxWidth = 99;
inline constexpr QRect kCardFirstButton(0, 13, 43, 15);
inline constexpr QRect kCardNextButtons[3] = {
    QRect(0, 11, 21, 20), QRect(0, 12, 26, 18), QRect(0, 9, 18, 22)};
inline constexpr QPoint kCardProgressBar(13, 44);
inline constexpr QPoint kCardProgressLink(177, 43);
inline constexpr QPoint kCardSecondRow(13, 70);
inline constexpr QPoint kCardThirdRow(13, 96);
inline constexpr QRect kCardThirdRowButton(0, 94, 21, 20);
inline constexpr QPoint kCardFourthRow(13, 122);
inline constexpr QRect kCardArrows[2] = {QRect(3, 33, 10, 15),
                                         QRect(199, 33, 10, 15)};
inline constexpr QRect kCardStrip(13, 42, 187, 30);  // y = H - 42
inline constexpr QSize kCardStripItem(30, 30);       // x from 2, every 38
}  // namespace AppTitlebarVipView

namespace FileSearchView {
inline constexpr QRect kSearchBox(6, 6, 149, 25);
inline constexpr QRect kSearchButton(155, 6, 33, 25);
inline constexpr QRect kClearButton(196, 14, 10, 10);
}  // namespace FileSearchView

namespace FinderIconItemView {
inline constexpr QSize kSize(105, 104);
inline constexpr QSize kIconArea(100, 100);
inline constexpr QSize kNameField(94, 34);
}  // namespace FinderIconItemView

namespace FinderListItemView {
inline constexpr QSize kIcon(32, 32);
}  // namespace FinderListItemView

namespace EditText {
inline constexpr QMargins kMargins = Margins(2, 5, 2, 2);
inline constexpr QSize kRightButton(28, 27);
inline constexpr QRect kParkedNativeField(-1, -1, 1, 1);
}  // namespace EditText

namespace Combox {
inline constexpr QMargins kMargins = Margins(2, 5, 2, 2);
inline constexpr QSize kDropButton(27, 27);
}  // namespace Combox

namespace ComboxListItem {
inline constexpr QSize kIcon(10, 10);  // 20 from the right, centred
inline constexpr int kIconRight = 20;
}  // namespace ComboxListItem

// The browser's search text box.
inline constexpr QMargins kSearchBoxMargins = Margins(5, 4, 2, 1);

// The window class name of the edit-window control.
inline constexpr char kEditWindowClass[] = "EditWnd";

// The rows that are not taken as they stand.

// A centred row of the registration column: the constant's first number is
// the column width, not an x.
QRect RegistrationCentredRow(const QRect& constant);
QRect VipSeparatorBounds(int width, int height);
QRect VipPurchaseButtonBounds(int height);
QRect VipThirdOptionOrigin(int height);
// The title-bar name label: x 73, or 57 with the badge hidden; y 8; at most
// 72 wide.
QRect TitlebarNameLabelBounds(bool badge_visible, QSize preferred);
// The information list's contents width: 186, or 179 when taller than 216
// (room for a 7-pixel scroll bar).
int InfoListContentsWidth(int contents_height);
int TrayMenuHeight(int items);
QRect PreviewBarBounds(int width, int height);
// A settings page section: its separator line and the title's origin.
QRect SettingsSeparator(int page_width, int y);
QPoint SettingsSectionTitle(int y);

}  // namespace qui::metrics
