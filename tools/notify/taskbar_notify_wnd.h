// One notification pop-up: a small top-most tool window without a frame or
// taskbar button that slides in at the taskbar's edge of the screen and is
// drawn entirely from the skin picture (ZembraNotify.png, and
// ZembraNotify@2x.png on a high-DPI screen): a header line ("Zembra消息",
// locale-pack text 17620), the message title, the message text, a close
// button and the view link ("查看", text 17621). It stays until the user
// closes it or clicks the message.
//
// Skin picture layout (x, y, width, height):
//   left edge 0,0,3,172; middle 3,0,4,172 (stretched, copied without alpha);
//   right edge 7,0,3,172; close button sprite s (0 normal, 1 hover,
//   2 pressed) 10+30*s,0,30,25; view icon 10,29,13,16; logo 24,27,16,18.
//
// The hit areas are set while painting: a click before the first paint hits
// nothing. Closing is always a queued close(); the window deletes itself
// once closed (WA_DeleteOnClose), so a handler that makes the queue close it
// still runs on a live object.
//
// Thread-safety: the UI thread only.
#pragma once

#include <QFont>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <string>

#include "platform/base/timer.h"
#include "tools/notify/notify_messages.h"
#include "tools/notify/taskbar_notify_geometry.h"

namespace notify {

// Locale-pack ids of the pop-up's own texts.
inline constexpr int kHeaderText = 17620;
inline constexpr int kViewLinkText = 17621;

class CTaskbarNotifyWnd : public QWidget {
 public:
  enum State { kIdle = 0, kAppearing = 1, kShown = 2 };
  enum FontStyle { kBold = 1, kItalic = 2, kUnderline = 4 };

  CTaskbarNotifyWnd();
  ~CTaskbarNotifyWnd() override;

  // Decodes the picture; false when it is missing, cannot be decoded or is
  // smaller than its layout (10 x 172 at least: the background columns).
  bool LoadSkin(const std::string& picture_path);
  bool SetSize();
  void SetTitleFont(const QString& face, int tenths, int style);
  void SetTextFont(const QString& face, int tenths, int style);
  // Reports the pop-up as shown, places it at the start of its slide-in and
  // starts the slide-in timer.
  void Show(const std::u16string& text, uint32_t show_time_ms);
  // Stops the slide-in, shrinks and hides the window, queues its close.
  void HideAndClose();

  // For the tests and the screenshots.
  State state() const { return state_; }
  const SlideState& slide() const { return slide_; }
  int close_state() const { return close_state_; }
  HitAreas hit_areas() const { return areas_; }
  int title_x() const { return title_x_; }
  const QString& drawn_title() const { return drawn_title_; }

  // The window's handlers, by client position.
  void OnMouseMove(QPoint at);
  void OnLButtonDown(QPoint at);
  void OnLButtonUp(QPoint at);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  // Tool window without a taskbar button, hand cursor over the hit areas;
  // the window deletes itself once closed.
  void OnCreate();
  void OnPaint();
  void OnTimer();
  void Place();
  QFont MakeFont(const QString& face, int tenths, int style) const;

  std::u16string text_;
  uint32_t show_time_ms_ = 0;
  SlideState slide_;
  State state_ = kIdle;
  HitAreas areas_;
  int title_x_ = 0;
  int close_state_ = 0;
  bool hand_cursor_ = false;
  QString drawn_title_;
  QFont title_font_;
  QFont text_font_;
  QImage skin_;
  QImage middle_;  // the skin's middle column stretched to 246 pixels
  platform::repeating_timer timer_;  // timer 1, the slide-in
};

// The queue's handle on the current pop-up window.
class NotifyPopup {
 public:
  // Creates, skins and shows a pop-up for the message. Without a usable skin
  // no window is made and the program is told to quit.
  void Open(const NotifyMessage& message, const std::string& picture_path);
  void SetVisible(bool visible);
  // Queues the window's close and forgets it.
  void Close();
  CTaskbarNotifyWnd* window() const { return window_.data(); }

 private:
  QPointer<CTaskbarNotifyWnd> window_;
};

// Queues a close of `window` (nothing once it is gone).
void PostClose(QWidget* window);

}  // namespace notify
