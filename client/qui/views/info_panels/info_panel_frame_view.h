// The frame of the information panels: a 22-pixel title area (0 for a
// panel without a title bar), a 3-pixel border on the left, right and
// bottom, picture 37702 stretched over the whole frame as a nine-part image
// with 3-pixel edges, a plain rectangular window shape, and a close button
// (images 21022, 21023, 21025) whose bottom sits on the bottom of the title
// area, 13 pixels from the right edge. The close button closes the window.
//
// Hit test: a point over a text field, a button or a link of the panel is
// the panel's; the panel can be dragged by any other point (background,
// title, labels).
//
// Thread-safety: the UI thread.
#pragma once

#include "client/qui/views/wizard_reg_and_login/panel_frame_view.h"

// The client rectangle for a frame of `size` and title height `title`, and
// its inverse.
QRect InfoPanelClientBounds(QSize size, int title);
QRect InfoPanelWindowBounds(const QRect& client, int title);

class InfoPanelFrameView : public PanelFrameView {
 public:
  static constexpr int kTitleHeight = 22;

  // `has_close_button` false hides the close button; `has_title_bar` false
  // makes the title height 0.
  InfoPanelFrameView(qui::Widget* frame,
                     bool has_close_button,
                     bool has_title_bar);

  int TitleHeight() const override { return title_height_; }
  QRect GetWindowBoundsForClientBounds(const QRect& client) const override;
  qui::HitArea NonClientHitTest(QPoint point) const override;
  std::optional<QPolygon> GetWindowMask(QSize size) const override;
  void ButtonPressed(QWidget* sender) override;

  void SetCloseButtonVisible(bool visible);
  qui::ImageButton* close_button() const { return close_button_; }

 protected:
  QRect ComputeClientBounds(QSize size) const override;
  void LayoutChildren() override;
  void paintEvent(QPaintEvent* event) override;

 private:
  int title_height_;
  qui::ImageButton* close_button_ = nullptr;
};
