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

#include <functional>
#include <string>

class QPainter;
class QWidget;

namespace qui {

// The numbered theme image `id`; a null image when there is none (logged).
QImage ThemeImage(int id);
// Whether the kit has image `id`.
bool HasThemeImage(int id);

// The toolkit resource bundle's fonts: the client's UI font (12 px, with a
// CJK-capable fallback) unless a hook gives another.
QFont BaseFont();
QFont BoldFont();

// The primary monitor: its whole size and its work area (the screen less the
// taskbar). Tests may replace both.
QRect PrimaryScreenRect();
QRect PrimaryWorkArea();
void SetScreenForTesting(const QRect& screen, const QRect& work_area);
void ClearScreenForTesting();

// The window icon (icon resource 101 of the client library).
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
// hook is installed).
std::u16string LocalizedString(int id);

// Brings `window` to the front, above the windows of other programs.
void ForceForegroundWindow(QWidget* window);

// QString from and to the client's UTF-16 strings.
QString ToQString(const std::u16string& s);
std::u16string FromQString(const QString& s);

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
