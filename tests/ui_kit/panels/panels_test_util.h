// The fixture of the panels' tests: the account model's fixture (UI loop on
// the manual clock, a private home, a recording engine) with a real panel
// switcher, real locale texts (zh-CN by default; ZEMBRA_TEST_LOCALE names
// another pack, or "desktop" for the desktop's language as the client
// chooses it), the skin's sources, a fixed screen, the account manager's
// commands and the frames' window drags recorded, and screenshots.
#pragma once

#include <gtest/gtest.h>

#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/common/check.h"
#include "client/coresync/account/account_test_util.h"
#include "client/qui/views/frame_geometry.h"

namespace qui {
class Widget;
}

namespace panels_test {

std::string SourceDir();

class PanelsTest : public client_test::AccountTest {
 protected:
  PanelsTest();
  ~PanelsTest() override;

  // Runs what is due on the UI loop and Qt's events, deferred deletes too.
  void Settle();
  // Moves the clock on and runs what fell due.
  void Advance(uint64_t ms);
  // How many times the account manager ran `command` ("14 (0, 0)" form in
  // `commands_`).
  int CommandCount(unsigned command) const;
  // Waits (bounded) until `window` is exposed; activates it.
  void ShowAndActivate(QWidget* window);
  // A left press and release at `at` (window coordinates of `window`)
  // through the window system, as a user's click arrives.
  void ClickInWindow(QWidget* window, QPoint at);
  // A left press at `at` of `widget` delivered to it as Qt delivers a
  // user's press (the parents get it when it is ignored).
  void PressOn(QWidget* widget, QPoint at);
  // A close request from the window system (Alt+F4, the task bar).
  void SystemClose(QWidget* window);

  std::vector<std::string> commands_;
  std::vector<std::pair<qui::Widget*, qui::HitArea>> drags_;
  client_check::ScopedCheckCapture checks_;
};

// What a panel shows for string `id`: under the zh-CN pack `chinese`, the
// text as the design quotes it, so that code and pack are held to it;
// under another pack that pack's text.
std::u16string Shown(int id, std::u16string_view chinese);
QString ShownQ(int id, std::u16string_view chinese);
// Test data in the language of the loaded pack (a server's message, a
// caller's text): `chinese` under a Chinese pack, else `english`, so that
// the pictures show one language.
std::u16string InLanguage(std::u16string_view chinese,
                          std::u16string_view english);

// Checks that the texts of `window` fit (text_fits.h) and saves it as
// <name>.png when ZEMBRA_SCREENSHOT_DIR is set.
void Shoot(const std::string& name, QWidget* window);
// Saves the screen's area `global` (several windows together; under Xvfb
// only, offscreen the screen is empty).
void ShootScreen(const std::string& name, const QRect& global);

}  // namespace panels_test
