// Four small self-painted controls:
//
//   TabControls       a strip of 100-pixel text tabs, one selected
//   CustomProgressBar a track image and a bar image chosen by the level
//   CustomThrobber    a busy animation from one strip of square frames,
//                     telling its listener once the time-out has passed
//   PhoneSMSTips      a one-line tip that may close itself after 3 seconds
//
//   auto* bar = new qui::CustomProgressBar;
//   bar->SetImage(0, qui::ThemeImage(40422));   // track, then levels 1..3
//   bar->SetValue(0.75);
//
// The throbber's and the tip's timers run on the UI thread's message loop
// and read its clock (platform::current_clock()), so tests move them with a
// manual clock.
//
// Thread-safety: the UI thread.
#pragma once

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/timer.h"

namespace qui {

class TabControlsListener {
 public:
  virtual void OnTabSelected(int index) = 0;

 protected:
  virtual ~TabControlsListener() = default;
};

class TabControls : public QWidget {
 public:
  static constexpr int kTabWidth = 100;

  TabControls();

  void SetListener(TabControlsListener* listener) { listener_ = listener; }
  bool AddTab(const std::u16string& title);
  // False without tabs, out of range or already selected; the listener is
  // not told.
  bool SelectTab(int index);

  int selected() const { return selected_; }
  int hot() const { return hot_; }
  int tab_count() const { return static_cast<int>(tab_items_.size()); }
  QRect GetTabRect(int index) const;
  // The first tab whose rectangle holds `point`; -1 when none.
  int TabAt(const QPoint& point) const;
  // How often the strip asked to be repainted.
  int paint_requests() const { return paint_requests_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void SchedulePaint();

  TabControlsListener* listener_ = nullptr;
  std::vector<std::u16string> tab_items_;
  int selected_ = 0;
  int hot_ = -1;
  int paint_requests_ = 0;
};

class CustomProgressBar : public QWidget {
 public:
  CustomProgressBar();

  void SetValue(double value);
  void SetDisplayRange(double min_display_value, double max_display_value);
  // Image 0 is the track, 1 to 3 the bar at each level; a null image clears
  // the slot.
  void SetImage(int index, const QImage* image);
  void SetTooltipText(const std::u16string& text) { tooltip_ = text; }
  virtual QImage GetBarImage();

  int level() const { return level_; }
  double value() const { return value_; }
  // The painted bar's width in pixels; 0 when the range is empty or
  // reversed.
  int BarWidth() const;

  QSize GetPreferredSize() const;
  QSize sizeHint() const override { return GetPreferredSize(); }
  const char* GetClassName() const { return "CustomProgressBar"; }
  bool GetTooltipText(const QPoint& point, std::u16string* tooltip) const;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  double min_display_value_ = 0.0;
  double max_display_value_ = 1.0;
  double value_ = 0.0;
  std::u16string tooltip_;
  QImage images_[4];
  int level_ = 1;
};

class CustomThrobber;

class CustomThrobberListener {
 public:
  virtual void OnThrobberTimeout(CustomThrobber* throbber) = 0;

 protected:
  virtual ~CustomThrobberListener() = default;
};

class CustomThrobber : public QWidget {
 public:
  // Frame times of 10 ms or less tick every kMinTickMs.
  static constexpr int kMinTickMs = 10;

  CustomThrobber(int frame_time_ms, bool paint_while_stopped);
  ~CustomThrobber() override;

  void SetFrames(const QImage* frames);
  void SetTimeout(int milliseconds) { timeout_ms_ = milliseconds; }
  void SetListener(CustomThrobberListener* listener) { listener_ = listener; }
  virtual void Start();
  virtual void Stop();

  bool running() const { return running_; }
  int frame_count() const { return frame_count_; }
  // The frame painted now: 0 while stopped.
  int CurrentFrame() const;
  // The timer's period.
  int TickPeriodMs() const;

  QSize GetPreferredSize() const;
  QSize sizeHint() const override { return GetPreferredSize(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void Tick();

  bool running_ = false;
  CustomThrobberListener* listener_ = nullptr;
  const QImage* frames_ = nullptr;
  int frame_count_ = 0;
  const bool paint_while_stopped_;
  uint64_t start_time_ms_ = 0;
  const int frame_time_ms_;
  platform::repeating_timer timer_;
  int timeout_ms_ = 0;
};

class PhoneSMSTips : public QWidget {
 public:
  static constexpr int kAutoCloseMs = 3000;

  PhoneSMSTips();
  ~PhoneSMSTips() override;

  void Show(const std::u16string& text, bool auto_close);
  void OpenDelayCloseTimer();
  const std::u16string& text() const { return text_; }
  bool close_timer_running() const { return close_timer_.is_running(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QSize GetTextSize() const;

  std::u16string text_;
  platform::one_shot_timer close_timer_;
};

}  // namespace qui
