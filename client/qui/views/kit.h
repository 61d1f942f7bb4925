// What the kit needs of the client and of the desktop, in one place.
//
// The client installs its hooks at start-up (the UI font, analytics, the
// window icon); tests replace the screen's geometry. Numbered theme images
// are PNG resources of the kit, drawn at build time:
//
//   QImage close = qui::ThemeImage(36712);
//   qui::SetScreenForTesting(QRect(0, 0, 1024, 768), QRect(0, 30, 1024, 738));
//
// Thread-safety: the UI thread.
#pragma once

#include <QFont>
#include <QIcon>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QTextOption>

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

class QPainter;
class QWidget;

namespace qui {

// The numbered theme image `id`; a null image when there is none (logged).
// On a high-DPI screen (ImageScale() 2) it is the image drawn at 2x, with
// its device pixel ratio set: measure it with LogicalSize, never with its
// pixel width and height, and take parts of it with DrawImagePart.
QImage ThemeImage(int id);
// Whether the kit has image `id`.
bool HasThemeImage(int id);
// The scale the theme images are taken at: 2 when a screen of the
// application has a device pixel ratio of 1.5 or more, else 1.
int ImageScale();
// An image's size in logical pixels (its pixel size over its ratio).
QSize LogicalSize(const QImage& image);
// Draws the part `source` (logical pixels of `image`) into `target`.
void DrawImagePart(QPainter* painter,
                   const QRect& target,
                   const QImage& image,
                   const QRect& source);

// The toolkit resource bundle's fonts: the client's UI font (12 px, with a
// CJK-capable fallback) unless a hook gives another.
QFont BaseFont();
// The browser's item font: the desktop's CJK sans serif face at 12 pixels,
// normal weight, whatever the client installed as its base font (the
// browser's item views and the rename box).
QFont ApplyDefaultUIFont();
QFont BoldFont();

// The primary monitor: its whole size and its work area (the screen less the
// taskbar). Tests may replace both.
QRect PrimaryScreenRect();
QRect PrimaryWorkArea();
void SetScreenForTesting(const QRect& screen, const QRect& work_area);
void ClearScreenForTesting();

// The product icon (theme images 38699 and 101, each at 1x and 2x): the
// window, caption and tray icon.
QIcon AppIcon();

// Hooks the client installs.
struct Hooks {
  std::function<QFont()> base_font;
  std::function<std::u16string(int id)> localized_string;
  std::function<void(const std::string& event)> analytics;
  // A property the next analytics event carries (key "P106", value "V1019").
  std::function<void(const std::string& key, const std::string& value)>
      analytics_user_fields;
};
void SetHooks(Hooks hooks);
const Hooks& GetHooks();

// A locale-pack text through the client's hook (the pack directly when no
// hook is installed); the same as client/common/locale_pack.h's, which code
// below the kit calls.
std::u16string LocalizedString(int id);
// The same, or `fallback` (the Chinese text the pack holds) when the
// program has no pack loaded or the pack lacks `id`: no window shows an
// empty label.
std::u16string LocalizedStringOr(int id, std::u16string_view fallback);
// `text` with "%1", "%2", ... replaced by the arguments in order.
std::u16string FormatText(std::u16string text,
                          std::initializer_list<std::u16string> arguments);

// Brings `window` to the front, above the windows of other programs.
void ForceForegroundWindow(QWidget* window);

// QString from and to the client's UTF-16 strings.
QString ToQString(const std::u16string& s);
std::u16string FromQString(const QString& s);

// The texts' wrapping: at word boundaries, and inside a word only when it
// does not fit a line (CJK text breaks between its characters), so that
// English words are not cut in two.
QTextOption WrappingText(Qt::Alignment alignment);
// Draws `text` wrapped so in `rect`; answers the height it takes.
int DrawWrappedText(QPainter* painter,
                    const QRect& rect,
                    const QString& text,
                    Qt::Alignment alignment);
// The height `text` takes wrapped so at `width` in the painter's font.
int WrappedTextHeight(QPainter* painter, int width, const QString& text);

// Paints `image` as a nine-patch over `target` with the insets (top, left,
// bottom, right); the centre is painted.
void PaintNinePatch(QPainter* painter,
                    const QImage& image,
                    const QRect& target,
                    int top,
                    int left,
                    int bottom,
                    int right);

}  // namespace qui
