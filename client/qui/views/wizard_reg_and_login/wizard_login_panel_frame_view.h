// The sign-in panel's frame: a 50-pixel title area showing picture 38780
// at its own size, a minimise and a close button 4 pixels from the top
// (the close button 4 pixels from the right edge, the minimise button 4
// pixels left of it), corners cut by 2 pixels, opaque grey (RGB 124, 124,
// 124) behind the client view. The close button posts the quit command
// (UserMgr::Command 14); the minimise button minimises.
//
// Thread-safety: the UI thread.
#pragma once

#include "client/qui/views/wizard_reg_and_login/panel_frame_view.h"

class QLabel;

class WizardLoginPanelFrameView : public PanelFrameView {
 public:
  explicit WizardLoginPanelFrameView(qui::Widget* frame);

  int TitleHeight() const override { return 50; }
  std::optional<QPolygon> GetWindowMask(QSize size) const override;
  void ButtonPressed(QWidget* sender) override;

  qui::ImageButton* close_button() const { return close_button_; }
  qui::ImageButton* minimize_button() const { return minimize_button_; }

 protected:
  void LayoutChildren() override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* background_ = nullptr;
  qui::ImageButton* minimize_button_ = nullptr;
  qui::ImageButton* close_button_ = nullptr;
};
