// A label that shows a small bubble with an explanatory text while the
// mouse is over it:
//
//   TipLabelInfo tip;
//   tip.text = u"...";
//   tip.arrow_location = 0;          // BubbleArrowBorder's locations
//   tip.max_text_width = 200;        // several lines, at most 200 wide
//   auto* label = new TipLabel(u"What is this?", tip);
//
// Entering the label shows a bubble (a TipBubbleView in a TipBubble, arrow
// offset 100, fading in) pointing at the label; leaving it activates the
// label's window, and the bubble closes as it loses the activation. A new
// bubble is made only after the previous one was dismissed, and a bubble
// still open when the mouse comes back is closed first, so two never show
// at once. A panel can show a TipBubbleView for any of its views the same
// way (ShowTipBubble); that bubble too closes when it loses the activation.
//
// Thread-safety: the UI thread.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QRgb>
#include <QWidget>

#include <string>

#include "client/qui/views/wizard_bubble/wizard_bubble.h"

struct TipLabelInfo {
  std::u16string text;
  QRgb background_color = 0xFFFFFFFF;
  QWidget* anchor = nullptr;  // the view the bubble points at
  int arrow_location = 0;
  bool flag1 = false;  // carried along, not read
  bool flag2 = false;
  int max_text_width = 0;  // non-zero: several lines no wider than this
  int width = 0;           // both non-zero: the bubble's fixed size
  int height = 0;
};

// The bubble's contents: one label with the tip text (RGB 77, 77, 77,
// left-aligned, plain text) over a solid fill of the background colour.
class TipBubbleView : public QWidget {
 public:
  explicit TipBubbleView(const TipLabelInfo& info);

  QSize sizeHint() const override;
  QLabel* label() const { return label_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  bool HasFixedSize() const { return width_ != 0 && height_ != 0; }

  std::u16string text_;
  QRgb background_color_;
  int max_text_width_;
  int width_;
  int height_;
  QLabel* label_ = nullptr;
};

// The hover tips' bubble window: fades in, activated when shown, closes
// when it loses the activation.
class TipBubble : public WizardBubble, public WizardBubbleDelegate {
 public:
  TipBubble() = default;
  ~TipBubble() override;

  bool CanActivate() const override { return true; }
  bool FadeInOnShow() override { return true; }
  bool FadeOutOnClose() override { return false; }
  bool IsAlwaysOnTop() override { return false; }
  void BubbleClosing(WizardBubble* bubble) override { (void)bubble; }

 protected:
  void OnDeactivated() override { Close(); }
};

// Shows a TipBubbleView for `info` pointing at `info.anchor`, with the
// arrow `arrow_offset` pixels from the frame's edge. The bubble deletes
// itself once closed.
TipBubble* ShowTipBubble(const TipLabelInfo& info, int arrow_offset);

class TipLabel : public QLabel {
 public:
  static constexpr int kArrowOffset = 100;

  TipLabel(const std::u16string& text, const TipLabelInfo& info);

  bool bubble_shown() const { return bubble_shown_; }
  // The open bubble, if any.
  TipBubble* bubble() const { return bubble_; }
  const TipLabelInfo& info() const { return info_; }

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  TipLabelInfo info_;
  bool bubble_shown_ = false;
  QPointer<TipBubble> bubble_;
};
