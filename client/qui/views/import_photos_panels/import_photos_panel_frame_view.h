// The frame of the photo-import panels and the transfer details window: a
// 30-pixel title area painted with picture 38707 as a nine-part image
// (insets top 30, left 3, bottom 2, right 3), top
// corners cut by 3 pixels, bottom corners square. It has no children of its
// own: the owning view adds them (icon, title label, buttons) and listens
// to its buttons. The first child sits at x 10, the second 10 pixels right
// of the first, the others from 5 pixels inside the right edge leftwards,
// each centred vertically in the top 32 pixels.
//
// Thread-safety: the UI thread.
#pragma once

#include <vector>

#include "client/qui/views/wizard_reg_and_login/panel_frame_view.h"

class ImportPhotosPanelFrameView : public PanelFrameView {
 public:
  explicit ImportPhotosPanelFrameView(qui::Widget* frame);

  std::optional<QPolygon> GetWindowMask(QSize size) const override;
  // Adds `child` to the title row (in the order icon, title, then the
  // right-hand buttons, the first of those rightmost).
  void AddChildView(QWidget* child);

 protected:
  void LayoutChildren() override;
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<QWidget*> children_;
};
