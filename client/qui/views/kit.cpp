/*
 * Gives the views their common drawing and text helpers: images by id from the compiled-in
 * resources, fonts, screen rectangles, localized strings, wrapped text and stretched frames.
 * Callers work in logical pixels; ImageScale picks the bitmap, and LogicalSize and DrawImagePart
 * convert between its pixels and logical units. Three pieces of state are shared without locking:
 * the hooks, the screen set for tests and the image cache. SetHooks has to run before the fonts
 * and strings that should come from the hooks are requested, since results already handed out do
 * not change.
 */
#include "client/qui/views/kit.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <cmath>
#include <iterator>
#include <map>
#include <optional>

#include "client/common/locale_pack.h"
#include "platform/log/log.h"

// The images are compiled into this library; a static library's resources
// are registered by hand.
static void InitQuiImages() {
  // Q_INIT_RESOURCE cannot be used inside a namespace, which is why this function stands outside
  // qui.
  Q_INIT_RESOURCE(qui_images);
}

namespace qui {

namespace {

Hooks g_hooks;
// The screen rectangle and the work area that replace the real ones while set.
std::optional<std::pair<QRect, QRect>> g_test_screen;

}  // namespace

// Only two sets of images exist, so the ratio is rounded to one of them: 1.25 uses the single
// size, 1.5 and above the double one. Without a QGuiApplication the scale is 1.
int ImageScale() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  return app && app->devicePixelRatio() >= 1.5 ? 2 : 1;
}

QImage ThemeImage(int id) {
  // A static initializer runs once, so the resources are registered on the first call and before
  // any path is looked up.
  static const bool registered = (InitQuiImages(), true);
  (void)registered;
  // The scale is part of the key because it can differ between calls, for instance before and
  // after the application object exists.
  static std::map<std::pair<int, int>, QImage> cache;
  const int scale = ImageScale();
  auto it = cache.find({id, scale});
  if (it != cache.end())
    return it->second;
  QImage image(scale == 2 ? QStringLiteral(":/qui/images/%1@2x.png").arg(id)
                          : QStringLiteral(":/qui/images/%1.png").arg(id));
  if (image.isNull()) {
    ZLOG_WARNING("No theme image " + std::to_string(id));
  } else {
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // With the ratio set, drawing the image at a point gives its logical size: a 48 x 48 bitmap at
    // scale 2 covers 24 x 24.
    image.setDevicePixelRatio(scale);
  }
  // A missing image is cached as a null one too, so its warning is logged once for each id and
  // scale rather than at every paint.
  cache.emplace(std::make_pair(id, scale), image);
  return image;
}

QSize LogicalSize(const QImage& image) {
  if (image.isNull())
    return QSize(0, 0);
  const qreal ratio = image.devicePixelRatio() > 0 ? image.devicePixelRatio()
                                                    : 1.0;
  return QSize(static_cast<int>(image.width() / ratio),
               static_cast<int>(image.height() / ratio));
}

// The source is given in logical pixels and scaled to the bitmap's own: x = 10 in a double-size
// image reads from pixel 20. Empty rectangles and null images draw nothing.
void DrawImagePart(QPainter* painter,
                   const QRect& target,
                   const QImage& image,
                   const QRect& source) {
  if (image.isNull() || target.isEmpty() || source.isEmpty())
    return;
  const qreal r = image.devicePixelRatio() > 0 ? image.devicePixelRatio() : 1;
  painter->drawImage(QRectF(target), image,
                     QRectF(source.x() * r, source.y() * r,
                            source.width() * r, source.height() * r));
}

bool HasThemeImage(int id) {
  // Goes through ThemeImage, so asking for a missing id also logs its warning the first time.
  return !ThemeImage(id).isNull();
}

QFont BaseFont() {
  // A font hook takes precedence over the built-in families, and BoldFont inherits that choice
  // because it starts from this font.
  if (g_hooks.base_font)
    return g_hooks.base_font();
  QFont font;
  font.setFamilies(
      {QStringLiteral("Sans Serif"), QStringLiteral("WenQuanYi Micro Hei")});
  font.setPixelSize(12);
  return font;
}

// Builds and returns a font without installing it, and does not consult the font hook.
QFont ApplyDefaultUIFont() {
  QFont font;
  font.setFamilies({QStringLiteral("Noto Sans CJK SC"),
                    QStringLiteral("WenQuanYi Micro Hei"),
                    QStringLiteral("Sans Serif")});
  font.setPixelSize(12);
  font.setWeight(QFont::Normal);
  return font;
}

QFont BoldFont() {
  QFont font = BaseFont();
  font.setBold(true);
  return font;
}

QRect PrimaryScreenRect() {
  if (g_test_screen)
    return g_test_screen->first;
  QScreen* screen = QGuiApplication::primaryScreen();
  // The fixed rectangle keeps callers' geometry usable when there is no screen, as before the
  // application object exists.
  return screen ? screen->geometry() : QRect(0, 0, 1024, 768);
}

QRect PrimaryWorkArea() {
  if (g_test_screen)
    return g_test_screen->second;
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

void SetScreenForTesting(const QRect& screen, const QRect& work_area) {
  g_test_screen = std::make_pair(screen, work_area);
}

void ClearScreenForTesting() {
  g_test_screen.reset();
}

QIcon AppIcon() {
  // The icon files are read by path and not through ThemeImage, so the resources must be
  // registered here as well, whichever function is called first.
  static const bool registered = (InitQuiImages(), true);
  (void)registered;
  QIcon icon;
  for (int id : {38699, 101}) {
    icon.addFile(QStringLiteral(":/qui/images/%1.png").arg(id));
    icon.addFile(QStringLiteral(":/qui/images/%1@2x.png").arg(id));
  }
  return icon;
}

void SetHooks(Hooks hooks) {
  // The hooks are moved from here on, so the string source below has to be read from g_hooks and
  // not from the parameter.
  g_hooks = std::move(hooks);
  // The texts' source is the ground's, which the model reads too.
  SetLocalizedStringSource(g_hooks.localized_string);
}

const Hooks& GetHooks() {
  return g_hooks;
}

std::u16string LocalizedString(int id) {
  // The leading :: is essential: without it the name would resolve to this very function and
  // recurse without end.
  return ::LocalizedString(id);
}

std::u16string LocalizedStringOr(int id, std::u16string_view fallback) {
  return ::LocalizedStringOr(id, fallback);
}

std::u16string FormatText(std::u16string text,
                          std::initializer_list<std::u16string> arguments) {
  return ::FormatText(std::move(text), arguments);
}

void ForceForegroundWindow(QWidget* window) {
  if (!window)
    return;
  // Shown normally, raised above the others and activated; the window
  // manager decides whether another program's window may be covered.
  window->showNormal();
  window->raise();
  window->activateWindow();
}

QString ToQString(const std::u16string& s) {
  // The length is passed explicitly, so a zero character inside the text does not cut it short;
  // FromQString does the same in the other direction.
  return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

std::u16string FromQString(const QString& s) {
  return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()),
                        static_cast<size_t>(s.size()));
}

// Shared by drawing and measuring, so both break lines at the same places. A word longer than the
// line is broken inside.
QTextOption WrappingText(Qt::Alignment alignment) {
  QTextOption option(alignment);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  return option;
}

int DrawWrappedText(QPainter* painter,
                    const QRect& rect,
                    const QString& text,
                    Qt::Alignment alignment) {
  painter->drawText(QRectF(rect), text, WrappingText(alignment));
  // The returned height is that of the whole text at this width, and can be larger than the height
  // of rect.
  return WrappedTextHeight(painter, rect.width(), text);
}

int WrappedTextHeight(QPainter* painter, int width, const QString& text) {
  // The very tall rectangle leaves only the width to limit the text. Rounding up keeps a fraction
  // of a pixel from being lost: 30.2 becomes 31. The result depends on the font set on the
  // painter.
  return static_cast<int>(std::ceil(
      painter
          ->boundingRect(QRectF(0, 0, width, 100000), text,
                         WrappingText(Qt::AlignLeft | Qt::AlignTop))
          .height()));
}

// Corners keep their size, edges stretch in one direction and the centre in both. Note the order
// of the margins: top, left, bottom, right.
void PaintNinePatch(QPainter* painter,
                    const QImage& image,
                    const QRect& target,
                    int top,
                    int left,
                    int bottom,
                    int right) {
  if (image.isNull() || target.isEmpty())
    return;
  const QSize logical = LogicalSize(image);
  const int iw = logical.width();
  const int ih = logical.height();
  // Margins are cut down so that opposite ones never overlap in the image; the left and top ones
  // take their share first.
  left = std::min(left, iw);
  right = std::min(right, iw - left);
  top = std::min(top, ih);
  bottom = std::min(bottom, ih - top);
  const int tw = target.width();
  const int th = target.height();
  const int sx[4] = {0, left, iw - right, iw};
  const int sy[4] = {0, top, ih - bottom, ih};
  // Column borders in the target. For an image 30 wide with margins of 10, a target of 100 gives
  // 0, 10, 90, 100. A target of 15 gives 0, 10, 10, 15: the middle column vanishes and the right
  // one is squeezed into 5.
  const int dx[4] = {0, std::min(left, tw),
                     std::max(tw - right, std::min(left, tw)), tw};
  const int dy[4] = {0, std::min(top, th),
                     std::max(th - bottom, std::min(top, th)), th};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      const QRect src(sx[c], sy[r], sx[c + 1] - sx[c], sy[r + 1] - sy[r]);
      const QRect dst(target.x() + dx[c], target.y() + dy[r], dx[c + 1] - dx[c],
                      dy[r + 1] - dy[r]);
      // Zero margins and narrow targets leave cells without area, which are passed over.
      if (src.isEmpty() || dst.isEmpty())
        continue;
      DrawImagePart(painter, dst, image, src);
    }
  }
}

}  // namespace qui
