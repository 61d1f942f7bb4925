// The registration panel's frame: no title area (the panel draws its own
// title row and close button), a 1-pixel client inset, corners cut by 3
// pixels, nothing painted of its own. The window can be dragged by any
// point that is not on a visible control of the panel: labels and the
// panel's background drag it, edits and buttons do not.
//
// Thread-safety: the UI thread.
#pragma once

#include <vector>

#include "client/qui/views/wizard_reg_and_login/panel_frame_view.h"

class WizardRegPanelFrameView : public PanelFrameView {
 public:
  explicit WizardRegPanelFrameView(qui::Widget* frame);

  int TitleHeight() const override { return 0; }
  QRect GetWindowBoundsForClientBounds(const QRect& client) const override;
  qui::HitArea NonClientHitTest(QPoint point) const override;
  std::optional<QPolygon> GetWindowMask(QSize size) const override;

  // Child views of the frame's own, laid out in one row: the first at x 10,
  // the second 10 pixels right of it, the others right-aligned from 5
  // pixels inside the right edge, each centred vertically.
  void AddChildView(QWidget* child);

 protected:
  QRect ComputeClientBounds(QSize size) const override;
  void LayoutChildren() override;

 private:
  std::vector<QWidget*> children_;
};
