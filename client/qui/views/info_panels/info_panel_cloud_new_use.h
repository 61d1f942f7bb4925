// The first-use guide of the browser's cloud view: two centred grey lines,
// a picture and an OK button (10276), in two variants:
//
// | variant | first line | second line | picture |
// | 0       | 16050      | 16051       | 40750   |
// | 1       | 16052      | 16053       | 40751   |
//
// 450 x 300 in the information panels' frame, modal over the browser
// window. However it closes (OK, the close button, Alt+F4), it asks the
// browser view that owns its owner window for guide bubble kind 3 with an
// empty text (the hint that the cloud button hides the cloud folders),
// then activates that window.
//
//   auto* guide = new InfoPanelCloudNewUse(file_view_widget);
//   guide->SetMode(engine_keeps_no_excluded_folder ? 0 : 1);
//   guide->ShowPanel();
//
// Layout (W x H): the first line centred at y 20, the second centred below
// it (y = first line's height + 20), both at their preferred sizes in the
// base font enlarged by 7 pixels, ARGB FF808080; the picture centred at
// y 87; OK at ((W - 143) / 2, H - 48, 143, 28). Texts are plain text.
//
// Thread-safety: the UI thread.
#pragma once

#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/info_panels/info_panel_custom_view.h"

class QLabel;

class InfoPanelCloudNewUse : public InfoPanelCustomView,
                             public qui::ButtonListener {
 public:
  explicit InfoPanelCloudNewUse(QWidget* owner);

  // 0, or 1 for any other value: both lines and the picture, laid out
  // again.
  void SetMode(int mode);

  int mode() const { return mode_; }
  QLabel* first_label() const { return first_label_; }
  QLabel* second_label() const { return second_label_; }
  QLabel* picture() const { return picture_; }
  qui::LocalTextButton* ok_button() const { return ok_button_; }

  void ButtonPressed(QWidget* sender) override;
  // qui::WidgetDelegate: the kind-3 guide bubble, then the owner again.
  void WindowClosing() override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Layout();

  int mode_ = 0;
  QLabel* first_label_ = nullptr;
  QLabel* second_label_ = nullptr;
  QLabel* picture_ = nullptr;
  qui::LocalTextButton* ok_button_ = nullptr;
};
