/*
 * Keeps two image sets and a flag that says which one to paint, and flips that flag on a click.
 * The mouse release and key handlers decide from the event and the button's state whether it is a
 * click, pass the event to the base class, and only then flip the flag and repaint. The tooltip
 * does not use the flag: it asks CloudVisible each time.
 */
#include "client/qui/views/wizard_bubble/cloud_toggle_button.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include "client/finder/data/folder_data_provider.h"
#include "client/qui/views/kit.h"

namespace {

constexpr int kShowCloudText = 12570;
constexpr int kHideCloudText = 12571;

}  // namespace

CloudToggleButton::CloudToggleButton(qui::ButtonListener* listener,
                                     std::function<bool()> cloud_visible)
    : qui::ImageButton(listener), cloud_visible_(std::move(cloud_visible)) {}

void CloudToggleButton::SetToggledImage(int state, const QImage& image) {
  // A state outside 0 to 3 stores nothing.
  if (state >= 0 && state < 4)
    second_images_[state] = image;
  SchedulePaint();
}

bool CloudToggleButton::CloudVisible() const {
  if (cloud_visible_)
    return cloud_visible_();
  return FolderDataProvider::GetInstance()->IsCloudItemsVisible();
}

QImage CloudToggleButton::GetImageToPaint() {
  if (toggled_)
    return qui::ImageButton::GetImageToPaint();
  const QImage& image = second_images_[state()];
  // A state without an image of its own falls back to the normal one.
  return image.isNull() ? second_images_[qui::kNormal] : image;
}

void CloudToggleButton::enterEvent(QEnterEvent* event) {
  qui::ImageButton::enterEvent(event);
  setToolTip(qui::ToQString(
      qui::LocalizedString(CloudVisible() ? kHideCloudText : kShowCloudText)));
}

void CloudToggleButton::mousePressEvent(QMouseEvent* event) {
  // On a press buttons() already includes the new button, so a left press with the right button
  // held fails this test.
  left_only_ =
      event->button() == Qt::LeftButton && event->buttons() == Qt::LeftButton;
  if (left_only_) {
    setToolTip(qui::ToQString(qui::LocalizedString(
        CloudVisible() ? kShowCloudText : kHideCloudText)));
  }
  qui::ImageButton::mousePressEvent(event);
}

void CloudToggleButton::mouseReleaseEvent(QMouseEvent* event) {
  // On a release buttons() no longer includes the released button, so a lone left release leaves
  // none.
  left_only_ =
      event->button() == Qt::LeftButton && event->buttons() == Qt::NoButton;
  // The click the listener hears: pressed with the left button and let go
  // inside.
  const bool click = left_only_ && state() == qui::kPushed &&
                     rect().contains(event->position().toPoint());
  qui::ImageButton::mouseReleaseEvent(event);
  if (click) {
    toggled_ = !toggled_;
    SchedulePaint();
  }
}

void CloudToggleButton::keyPressEvent(QKeyEvent* event) {
  const bool click = state() != qui::kDisabled &&
                     (event->key() == Qt::Key_Space ||
                      event->key() == Qt::Key_Return);
  qui::ImageButton::keyPressEvent(event);
  if (click) {
    toggled_ = !toggled_;
    SchedulePaint();
  }
}

void CloudToggleButton::SetToggled(bool toggled) {
  if (toggled_ == toggled)
    return;
  toggled_ = toggled;
  SchedulePaint();
}
