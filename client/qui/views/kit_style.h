// The kit's one look, in one place: the caption every framed window wears,
// the one button style (a primary and a secondary variant), the message
// text, and the same look for the Qt widgets some windows use directly
// (push buttons of the XML windows and the tools, progress bars, menus).
// Windows built on the kit's frames and title bar (styled_frames.h) get it
// without asking; a window of its own calls these:
//
//   qui::style::StyleDialogButton(ok, /*primary=*/true);
//   qui::style::StyleMenu(menu);
//   qui::style::PaintFrame(&painter, rect(), /*maximized=*/false);
//
// The numbered theme images (client/resources/images/images.txt) are drawn
// in the same colours, so the buttons and captions that take images by
// number look alike.
//
// Thread-safety: the UI thread.
#pragma once

#include <QRect>
#include <QRgb>
#include <QString>

#include <string>

class QLabel;
class QMenu;
class QPainter;
class QProgressBar;
class QPushButton;
class QWidget;

namespace qui {

class CustomTextButton;

namespace style {

// The caption band (the 30-pixel title bar and the border row above it)
// and the window border.
inline constexpr QRgb kCaption = 0xFF2370C0;
inline constexpr QRgb kCaptionBorder = 0xFF1D5FA6;
// The caption's text and glyphs (title, close, minimise): 5 : 1 on
// kCaption.
inline constexpr QRgb kCaptionText = 0xFFFFFFFF;
inline constexpr int kCaptionHeight = 31;
// A window's body, its button strip below a line, and the message text.
inline constexpr QRgb kBody = 0xFFF8F9F9;
inline constexpr QRgb kButtonStrip = 0xFFF2F2F2;
inline constexpr QRgb kButtonStripLine = 0xFFDADDE0;
inline constexpr QRgb kText = 0xFF4D4D4D;
// The one button style: rounded corners of 3 pixels, 26 high, at least 60
// wide; the primary variant (the default answer) is filled with the
// caption's blue, the secondary one is white with a grey border.
inline constexpr int kButtonCorner = 3;
inline constexpr int kButtonHeight = 26;
inline constexpr int kButtonMinWidth = 60;
inline constexpr int kButtonTextPadding = 12;
inline constexpr QRgb kPrimaryButtonText = 0xFFFFFFFF;
inline constexpr QRgb kSecondaryButtonText = 0xFF333333;
inline constexpr QRgb kButtonDisabledText = 0xFF999999;
// Theme images of the look: the close button (normal, hot, pushed,
// disabled), the primary and secondary buttons (normal, hot, pushed), the
// caption icon (the product mark).
inline constexpr int kCloseImages[4] = {36712, 36713, 36714, 36715};
inline constexpr int kPrimaryButtonImages[3] = {38781, 38782, 38783};
inline constexpr int kSecondaryButtonImages[3] = {38770, 38771, 38772};
inline constexpr int kCaptionIcon = 38699;

// Paints the frame of `window`: the 1-pixel border (none when maximised)
// and the caption band inside it. The body is left as it is: the contents
// cover it (or a frame picture painted first shows through).
void PaintFrame(QPainter* painter, const QRect& window, bool maximized);

// The caption's title label: the UI font in the caption's text colour.
void StyleCaptionTitle(QLabel* label);

// A dialog button of the kit: images, text colours, centred text.
void StyleDialogButton(CustomTextButton* button, bool primary);
// The width of a dialog button with `text`: at least kButtonMinWidth.
int DialogButtonWidth(const std::u16string& text);

// Qt's own widgets in the same look.
void StylePushButton(QPushButton* button, bool primary);
// A push button on the caption that closes the window ("×").
void StyleCaptionCloseButton(QPushButton* button);
void StyleProgressBar(QProgressBar* bar);
// The kit's menu style: the UI font, white rows, the selection in light
// blue, thin separators. Submenus made later through the menu take it too.
void StyleMenu(QMenu* menu);

// The contrast ratio of two opaque colours (WCAG 2: 1 to 21).
double ContrastRatio(QRgb a, QRgb b);

}  // namespace style
}  // namespace qui
