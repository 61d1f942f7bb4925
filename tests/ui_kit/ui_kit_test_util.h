// Helpers of the kit's window tests: one QApplication, settling the event
// loop, clicking, and screenshots into $ZEMBRA_SCREENSHOT_DIR/<name>.png.
#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "client/common/locale_pack.h"
#include "common/utils/ui_locale.h"
#include "tests/ui_kit/text_fits.h"

namespace ui_kit_test {

// Loads the shipped pack of the desktop's language (LANG and friends), so
// that windows and their screenshots show the texts a user would see.
// Answers the locale.
inline std::string LoadDesktopPack() {
  const char* source = std::getenv("ZEMBRA_SOURCE_DIR");
  const std::string locale = ui_locale::DesktopLocale();
  LoadLocalePack(std::string(source ? source : ".") + "/locales", locale);
  return locale;
}

// What a grabbed widget shows at a logical point, whatever the screen's
// scale (a grab holds device pixels).
inline QRgb PixelAt(const QImage& grabbed, int x, int y) {
  const qreal r = grabbed.devicePixelRatio() > 0 ? grabbed.devicePixelRatio()
                                                  : 1.0;
  return grabbed.pixel(static_cast<int>(x * r + r / 2),
                       static_cast<int>(y * r + r / 2));
}

inline QApplication* App() {
  static int argc = 1;
  static char name[] = "ui_kit_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return app;
}

// Runs what is pending, deferred deletes included.
inline void Settle() {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
  }
}

// A left click at `at` (the centre by default).
inline void Click(QWidget* w, QPoint at = QPoint(-1, -1)) {
  const QPointF p =
      at.x() < 0 ? QPointF(w->width() / 2, w->height() / 2) : QPointF(at);
  const QPointF global = w->mapToGlobal(p);
  QMouseEvent press(QEvent::MouseButtonPress, p, global, Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, p, global, Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &release);
}

// Checks that the window's texts fit (text_fits.h) and saves the window
// when ZEMBRA_SCREENSHOT_DIR is set.
inline void Shoot(const std::string& name, QWidget* window) {
  text_fits::ExpectFits(name, window);
  const char* dir = std::getenv("ZEMBRA_SCREENSHOT_DIR");
  if (!dir || !*dir)
    return;
  std::filesystem::create_directories(dir);
  window->repaint();
  QApplication::processEvents();
  window->grab().save(
      QString::fromStdString(std::string(dir) + "/" + name + ".png"));
}

// Saves the screen's area `global` when ZEMBRA_SCREENSHOT_DIR is set: what
// several windows show together (a box and its pop-up). Under Xvfb the
// screen holds them; offscreen it is empty.
inline void ShootScreen(const std::string& name, const QRect& global) {
  const char* dir = std::getenv("ZEMBRA_SCREENSHOT_DIR");
  if (!dir || !*dir)
    return;
  std::filesystem::create_directories(dir);
  QApplication::processEvents();
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen)
    return;
  screen->grabWindow(0, global.x(), global.y(), global.width(),
                     global.height())
      .save(QString::fromStdString(std::string(dir) + "/" + name + ".png"));
}

}  // namespace ui_kit_test
