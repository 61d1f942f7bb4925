/*
 * Puts the panels under test into a fixed environment and drives them. The fixture's constructor
 * loads a locale pack, fixes the screen, installs the panel views and a real switcher, and hooks
 * recorders that fill commands_ and drags_; the destructor takes the windows down before it
 * removes the hooks. Input goes in as Qt events, and Settle then carries out what they posted, so
 * results of posted work are checked after it. Environment variables choose the source folder, the
 * language and whether screenshots are written.
 */
#include "tests/ui_kit/panels/panels_test_util.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <cstdlib>
#include <filesystem>

#include "client/common/locale_pack.h"
#include "client/coresync/account/panel_switcher.h"
#include "client/coresync/account/user_mgr.h"
#include "client/qui/qdgui/qd_resource_bundle.h"
#include "client/qui/views/controls/file_name_editor.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/wizard_reg_and_login/panel_frame_factory.h"
#include "client/qui/views/wizard_reg_and_login/panel_frame_view.h"
#include "common/utils/ui_locale.h"
#include "platform/text/utf.h"
#include "tests/ui_kit/text_fits.h"

// Fontconfig keeps its caches for the process's life; LeakSanitizer would
// report them at exit.
extern "C" __attribute__((visibility("default"))) const char*
__lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

namespace panels_test {

std::string SourceDir() {
  // Without the variable the paths are relative, so the tests then have to run from the source
  // root.
  const char* dir = std::getenv("ZEMBRA_SOURCE_DIR");
  return dir ? dir : ".";
}

std::u16string Shown(int id, std::u16string_view chinese) {
  if (LoadedLocale() == "zh-CN")
    return std::u16string(chinese);
  return qui::LocalizedString(id);
}

std::u16string InLanguage(std::u16string_view chinese,
                          std::u16string_view english) {
  const std::string locale = LoadedLocale();
  // The prefix covers other Chinese packs too, such as zh-TW, for which Shown takes the pack's own
  // text.
  return std::u16string(locale.rfind("zh", 0) == 0 ? chinese : english);
}

QString ShownQ(int id, std::u16string_view chinese) {
  return qui::ToQString(Shown(id, chinese));
}

PanelsTest::PanelsTest() {
  const char* wanted = std::getenv("ZEMBRA_TEST_LOCALE");
  std::string locale = wanted && *wanted ? wanted : "zh-CN";
  if (locale == "desktop")
    locale = ui_locale::DesktopLocale();
  EXPECT_TRUE(LoadLocalePack(SourceDir() + "/locales", locale)) << locale;
  qui::SetScreenForTesting(QRect(0, 0, 1024, 768), QRect(0, 0, 1024, 738));
  CQDResourceBundle::ResetForTesting();
  CQDResourceBundle::InitSharedInstance();
  SetSkinFolder(
      platform::utf8_to_utf16(SourceDir() + "/client/resources/skin"));
  InstallPanelViews();
  g_panel_switcher = new PanelSwitcher();
  // Both recorders capture this, which is why the destructor sets the two hooks back to null.
  UserMgr::SetCommandObserverForTesting(
      [this](unsigned c, int64_t arg, int64_t data, const CommandData&) {
        commands_.push_back(std::to_string(c) + " (" + std::to_string(arg) +
                            ", " + std::to_string(data) + ")");
      });
  SetFrameDragHookForTesting([this](qui::Widget* window, qui::HitArea area) {
    drags_.emplace_back(window, area);
  });
}

PanelsTest::~PanelsTest() {
  // Deleting a window can delete others in the list; the QPointers turn null for those and prevent
  // a second delete.
  std::vector<QPointer<QWidget>> windows;
  for (QWidget* w : QApplication::topLevelWidgets())
    windows.emplace_back(w);
  for (const QPointer<QWidget>& w : windows) {
    if (w && !w->parentWidget())
      delete w.data();
  }
  Settle();
  SetFrameDragHookForTesting(nullptr);
  UserMgr::SetCommandObserverForTesting(nullptr);
  qui::SetPanelFrameFactory(nullptr);
  qui::SetInvalidCharTipFactory(nullptr);
  CQDResourceBundle::ResetForTesting();
  SetSkinFolder(u"");
  qui::ClearScreenForTesting();
}

void PanelsTest::Settle() {
  // Work can lead to more work: a UI task may ask for a deferred delete, whose destructor may post
  // again. Three rounds follow such chains up to a fixed length.
  for (int i = 0; i < 3; ++i) {
    threads_.RunUi();
    // processEvents leaves deferred deletes pending when it is called outside a running event
    // loop, so they are sent by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
  }
}

void PanelsTest::Advance(uint64_t ms) {
  threads_.clock.advance(ms);
  Settle();
}

int PanelsTest::CommandCount(unsigned command) const {
  // The space and bracket end the number, so 14 does not count 140.
  const std::string prefix = std::to_string(command) + " (";
  int n = 0;
  for (const std::string& c : commands_)
    n += c.rfind(prefix, 0) == 0;
  return n;
}

void PanelsTest::ShowAndActivate(QWidget* window) {
  window->show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
  window->activateWindow();
  QApplication::setActiveWindow(window);
  EXPECT_TRUE(QTest::qWaitForWindowActive(window));
}

void PanelsTest::ClickInWindow(QWidget* window, QPoint at) {
  QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
  QApplication::processEvents();
}

void PanelsTest::PressOn(QWidget* widget, QPoint at) {
  const QPointF global = widget->mapToGlobal(QPointF(at));
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), global,
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
  // A release reports the buttons still held, which are none, while the press reports the left
  // one.
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), global,
                      Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &release);
}

void PanelsTest::SystemClose(QWidget* window) {
  // What the window system sends for WM_DELETE_WINDOW.
  QCloseEvent close;
  // Goes to the QWindow, so that Qt's own handling passes the close on to the widget.
  QApplication::sendEvent(window->windowHandle(), &close);
  QApplication::processEvents();
}

void Shoot(const std::string& name, QWidget* window) {
  // Comes before the screenshot folder is looked up, so the texts are checked in runs without
  // screenshots too.
  text_fits::ExpectFits(name, window);
  const char* dir = std::getenv("ZEMBRA_SCREENSHOT_DIR");
  if (!dir || !*dir || !window)
    return;
  std::filesystem::create_directories(dir);
  window->repaint();
  QApplication::processEvents();
  window->grab().save(
      QString::fromStdString(std::string(dir) + "/" + name + ".png"));
}

}  // namespace panels_test

namespace panels_test {

void ShootScreen(const std::string& name, const QRect& global) {
  const char* dir = std::getenv("ZEMBRA_SCREENSHOT_DIR");
  if (!dir || !*dir || QGuiApplication::platformName() == "offscreen")
    return;
  std::filesystem::create_directories(dir);
  QApplication::processEvents();
  if (QScreen* screen = QGuiApplication::primaryScreen())
    screen
        ->grabWindow(0, global.x(), global.y(), global.width(), global.height())
        .save(QString::fromStdString(std::string(dir) + "/" + name + ".png"));
}

}  // namespace panels_test
