// A text link of the browser's bars and panels: its own colours for the
// enabled, pressed (also under the mouse) and disabled states, never
// underlined, and a click callback that runs on a left-button release
// inside it while it is enabled.
//
//   auto* link = new BrowserLink(u"传输详情", [this] { OpenDetails(); });
//   link->SetColors(0xff0070af, 0xffff0084, 0xfffcfcfc);
//
// Thread-safety: the UI thread.
#pragma once

#include <QWidget>

#include <functional>
#include <string>

class BrowserLink : public QWidget {
 public:
  explicit BrowserLink(const std::u16string& text,
                       std::function<void()> clicked = {});

  void SetText(const std::u16string& text);
  const std::u16string& text() const { return text_; }
  void SetColors(QRgb enabled, QRgb pressed, QRgb disabled);
  void SetClicked(std::function<void()> clicked) {
    clicked_ = std::move(clicked);
  }
  // The colour the text is painted in now.
  QRgb CurrentColor() const;

  // The text's width (at least the minimum width) and the font's height.
  QSize GetPreferredSize() const;
  QSize sizeHint() const override { return GetPreferredSize(); }

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  std::u16string text_;
  std::function<void()> clicked_;
  QRgb enabled_ = 0xff0070af;
  QRgb pressed_ = 0xffff0084;
  QRgb disabled_ = 0xfffcfcfc;
  bool hot_ = false;
  bool down_ = false;
};
