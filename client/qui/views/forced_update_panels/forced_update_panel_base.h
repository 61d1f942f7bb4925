// The base of the forced-update window: makes the window (an ordinary
// top-level window at full opacity, no owner) with a
// ForcedUpdatePanelsFrameView, and paints the message area: the whole view
// opaque RGB 242, 242, 242, the contents area RGB 250, 250, 250, and the
// message in the medium font, black, in (20, 20, 330 x 87), wrapped at word
// boundaries, inside a word when it does not fit, and cut at the bottom of
// that rectangle.
//
//   class UpdateWindow : public ForcedUpdatePanelBase {
//     UpdateWindow() : ForcedUpdatePanelBase(374, 170) {
//       frame_view()->SetCloseListener(this);   // the close button's answer
//       SetMessage(text);
//     }
//   };
//
// The window's size for ViewBase::ShowAt is the frame's window rectangle
// around the preferred client size.
//
// Thread-safety: the UI thread.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

#include <string>

#include "client/qui/views/view_base.h"

class ForcedUpdatePanelsFrameView;

class ForcedUpdatePanelBase : public qui::ViewBase {
 public:
  static constexpr QRect kMessageRect{20, 20, 330, 87};

  ForcedUpdatePanelBase(int width, int height);

  QSize GetPreferredSize() const;
  QSize sizeHint() const override { return GetPreferredSize(); }
  QWidget* GetContentsView() override { return this; }
  qui::NonClientFrameView* CreateNonClientFrameView(
      qui::Widget* widget) override;

  ForcedUpdatePanelsFrameView* frame_view() const { return frame_view_; }
  const std::u16string& message() const { return message_; }
  void SetMessage(const std::u16string& text);

  // The message font (the resource bundle's medium font).
  static QFont MessageFont();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int preferred_width_;
  int preferred_height_;
  QFont base_font_;
  QFont bold_font_;
  std::u16string message_;
  ForcedUpdatePanelsFrameView* frame_view_ = nullptr;
};
