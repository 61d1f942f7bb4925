/*
 * Gives painted frames, kit buttons and Qt's own widgets one look, built from the colours and
 * sizes in the header. Kit dialog buttons take theme images, while Qt widgets take style sheets
 * into which Hex writes those colours as text. Where a font is set it is BaseFont, read at the
 * time of the call, so a hook installed later does not reach a widget already styled. No state is
 * kept between calls. The contrast calculation stands apart and touches no widget.
 */
#include "client/qui/views/kit_style.h"

#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <cmath>

#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/kit.h"

namespace qui {
namespace style {

namespace {

// Drops the alpha byte, so 0xFF2370C0 becomes "#2370c0"; a translucent colour would come out
// opaque.
QString Hex(QRgb colour) {
  return QColor::fromRgba(colour).name(QColor::HexRgb);
}

// The UI font as a style-sheet declaration: menus are windows of their
// own and do not inherit a parent's font.
QString FontDeclaration() {
  const QFont font = BaseFont();
  QStringList families = font.families();
  if (families.isEmpty())
    families << font.family();
  // The quotes keep a family name with spaces in one piece when the sheet is parsed.
  for (QString& family : families)
    family = QStringLiteral("\"%1\"").arg(family);
  // pixelSize() is -1 for a font sized in points, which a sheet cannot use, so 12 stands in.
  const int pixels = font.pixelSize() > 0 ? font.pixelSize() : 12;
  return QStringLiteral("font-family: %1; font-size: %2px;")
      .arg(families.join(QStringLiteral(", ")))
      .arg(pixels);
}

// Undoes the sRGB gamma of one channel (0 to 255), giving 0 to 1. The weights in Luminance hold
// only for such linear values.
double Linear(int channel) {
  const double c = channel / 255.0;
  return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double Luminance(QRgb colour) {
  return 0.2126 * Linear(qRed(colour)) + 0.7152 * Linear(qGreen(colour)) +
         0.0722 * Linear(qBlue(colour));
}

// Both files go into the icon so that Qt can choose between them by the device pixel ratio when it
// paints.
QIcon ThemeIcon(int id) {
  QIcon icon;
  icon.addFile(QStringLiteral(":/qui/images/%1.png").arg(id));
  icon.addFile(QStringLiteral(":/qui/images/%1@2x.png").arg(id));
  return icon;
}

}  // namespace

void PaintFrame(QPainter* painter, const QRect& window, bool maximized) {
  // The border's thickness, which also insets the band. A 100 x 80 window at (0, 0) gets its band
  // at (1, 1), 98 x 30, and with the border row that makes kCaptionHeight, 31. Maximised, the band
  // is 100 x 30 from (0, 0).
  const int b = maximized ? 0 : 1;
  if (!maximized) {
    const QColor border = QColor::fromRgba(kCaptionBorder);
    painter->fillRect(QRect(window.x(), window.y(), window.width(), 1), border);
    painter->fillRect(
        QRect(window.x(), window.bottom(), window.width(), 1), border);
    painter->fillRect(QRect(window.x(), window.y(), 1, window.height()),
                      border);
    painter->fillRect(
        QRect(window.right(), window.y(), 1, window.height()), border);
  }
  painter->fillRect(QRect(window.x() + b, window.y() + b,
                          window.width() - 2 * b, kCaptionHeight - 1),
                    QColor::fromRgba(kCaption));
}

void StyleCaptionTitle(QLabel* label) {
  label->setFont(BaseFont());
  label->setStyleSheet(
      QStringLiteral("color: %1; background: transparent;").arg(Hex(kCaptionText)));
}

void StyleDialogButton(CustomTextButton* button, bool primary) {
  const int* ids = primary ? kPrimaryButtonImages : kSecondaryButtonImages;
  // The fourth picture is the same for both variants; only the first three come from the variant's
  // table.
  const QImage n = ThemeImage(ids[0]), h = ThemeImage(ids[1]),
               p = ThemeImage(ids[2]), d = ThemeImage(37303);
  button->SetBorder(SkinImageBorder::Create(&n, &h, &p, &d));
  const QRgb text = primary ? kPrimaryButtonText : kSecondaryButtonText;
  button->SetEnabledColor(text);
  button->SetHoverColor(text);
  button->SetCentred(true);
  button->setFont(BaseFont());
}

// Measures in BaseFont, the font StyleDialogButton sets; the two must stay the same or labels may
// not fit. A text 50 pixels wide gives 50 + 2 * 12 = 74, one of 30 gives 54 and is raised to 60.
int DialogButtonWidth(const std::u16string& text) {
  const QFontMetrics metrics(BaseFont());
  return std::max(kButtonMinWidth, metrics.horizontalAdvance(ToQString(text)) +
                                       2 * kButtonTextPadding);
}

void StylePushButton(QPushButton* button, bool primary) {
  // Each arg() call fills the lowest-numbered markers left, so the calls must follow the
  // numbering. The states are ordered too: a pressed button is also hovered, and between equally
  // specific rules the later one wins.
  const QString sheet =
      primary
          ? QStringLiteral(
                "QPushButton { background: %1; border: 1px solid %2;"
                " border-radius: %3px; color: %4; padding: 0 %5px; }"
                "QPushButton:hover { background: #2F80D0; }"
                "QPushButton:pressed { background: %2; }"
                "QPushButton:disabled { background: #F4F4F4;"
                " border-color: #D5D5D5; color: %6; }")
                .arg(Hex(kCaption), Hex(kCaptionBorder))
                .arg(kButtonCorner)
                .arg(Hex(kPrimaryButtonText))
                .arg(kButtonTextPadding)
                .arg(Hex(kButtonDisabledText))
          : QStringLiteral(
                "QPushButton { background: #FFFFFF; border: 1px solid #B5B5B5;"
                " border-radius: %1px; color: %2; padding: 0 %3px; }"
                "QPushButton:hover { background: #EAF3FC;"
                " border-color: #4C9BEA; }"
                "QPushButton:pressed { background: #D6E7F8;"
                " border-color: %4; }"
                "QPushButton:disabled { background: #F4F4F4;"
                " border-color: #D5D5D5; color: %5; }")
                .arg(kButtonCorner)
                .arg(Hex(kSecondaryButtonText))
                .arg(kButtonTextPadding)
                .arg(Hex(kCaption), Hex(kButtonDisabledText));
  button->setStyleSheet(sheet);
  button->setFont(BaseFont());
  button->setCursor(Qt::ArrowCursor);
}

void StyleCaptionCloseButton(QPushButton* button) {
  // The kit's close glyph (a white cross), on the caption, red under the
  // mouse as the close button of the painted frames.
  button->setText(QString());
  // One picture serves every state; only the background in the sheet below changes.
  button->setIcon(ThemeIcon(kCloseImages[0]));
  button->setIconSize(QSize(30, 22));
  button->setStyleSheet(QStringLiteral(
      "QPushButton { background: transparent; border: none; }"
      "QPushButton:hover { background: #E04343; }"
      "QPushButton:pressed { background: #B82F2F; }"));
}

void StyleProgressBar(QProgressBar* bar) {
  bar->setTextVisible(false);
  bar->setStyleSheet(
      QStringLiteral("QProgressBar { border: 1px solid #C8C8C8;"
                     " border-radius: 2px; background: #EDEDED; }"
                     "QProgressBar::chunk { background: %1; }")
          .arg(Hex(kCaption)));
}

void StyleMenu(QMenu* menu) {
  menu->setFont(BaseFont());
  // The disabled colour follows the selected one so that a disabled row under the mouse stays
  // grey, and the combined rule after it removes the highlight.
  menu->setStyleSheet(
      QStringLiteral(
          "QMenu { %1 background: #FFFFFF; border: 1px solid #B9C3CD;"
          " padding: 4px 0; }"
          "QMenu::item { color: #333333; background: transparent;"
          " padding: 5px 28px 5px 28px; }"
          "QMenu::item:selected { background: #E5F1FB; color: #1A1A1A; }"
          "QMenu::item:disabled { color: #A0A0A0; }"
          "QMenu::item:disabled:selected { background: transparent; }"
          "QMenu::separator { height: 1px; background: #E3E6EA;"
          " margin: 4px 10px; }"
          "QMenu::indicator { width: 12px; height: 12px; left: 9px; }"
          "QMenu::icon { left: 8px; }")
          .arg(FontDeclaration()));
}

double ContrastRatio(QRgb a, QRgb b) {
  double la = Luminance(a);
  double lb = Luminance(b);
  // The lighter colour goes on top, so the order of the arguments does not matter and the result
  // is never below 1.
  if (la < lb)
    std::swap(la, lb);
  // White on kCaption has luminances of 1 and about 0.1575, so 1.05 / 0.2075 gives about 5.06.
  return (la + 0.05) / (lb + 0.05);
}

}  // namespace style
}  // namespace qui
