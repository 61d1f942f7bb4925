// The browser toolbar's cloud button: an image button with two image sets
// (normal, hot, pushed, disabled each) that swap on each left click, shown
// while the cloud folders are hidden (the second set, at first) or shown
// (the standard set). The toolbar gives it command id 53209, both sets and
// its place; its listener hears the click and switches the cloud folders.
//
//   auto* toggle = new CloudToggleButton(toolbar);
//   toggle->SetImage(qui::kNormal, ...);          // the standard set
//   toggle->SetToggledImage(qui::kNormal, ...);   // the second set
//
// `toggled_` flips only on a left click inside the button: a left press
// and a left release (no other button held) both inside, the same click
// that the listener hears, or on the key (Space, Return) that clicks it.
// A release outside, or of another button, changes nothing, so the button
// stays in step with the cloud-visibility preference the click switches.
// SetToggled puts a second toggle of the same preference in step.
//
// Tooltip: on entering, string 12571 ("hide") while the cloud folders are
// shown, else 12570 ("show"); a left press changes it to the other text,
// as the click is about to switch them. Whether they are shown comes from
// the browser's data provider ("user_experience.finder.isvisible").
//
// Thread-safety: the UI thread.
#pragma once

#include <QImage>

#include <array>
#include <functional>

#include "client/qui/views/controls/buttons.h"

class CloudToggleButton : public qui::ImageButton {
 public:
  static constexpr int kCommandId = 53209;

  // `cloud_visible` answers whether the cloud folders are shown (null: the
  // browser's data provider).
  explicit CloudToggleButton(qui::ButtonListener* listener,
                             std::function<bool()> cloud_visible = nullptr);

  // The second image set: `image` for `state` (a null image clears it).
  void SetToggledImage(int state, const QImage& image);

  bool toggled() const { return toggled_; }
  void SetToggled(bool toggled);
  const char* GetClassName() const override { return "CloudToggleButton"; }
  // The image painted now.
  QImage GetImageToPaint() override;

 protected:
  void enterEvent(QEnterEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  bool CloudVisible() const;

  std::array<QImage, 4> second_images_;
  std::function<bool()> cloud_visible_;
  bool toggled_ = false;
  bool left_only_ = false;
};
