/*
 * Drives two bubbles over one parent view: a message box whose picture and text depend on a kind,
 * and a status box. ShowWizard fills the content first and then moves or opens the box, and it
 * records the kind so that Relayout can ask for the same anchor again. The status box has no such
 * function to ask, so its last rectangle is kept instead.
 */
#include "client/qui/views/wizard_bubble/finder_guide_boxes.h"

#include "client/qui/views/kit.h"
#include "client/qui/views/sync_status/sync_status_view.h"
#include "client/qui/views/wizard_bubble/wizard_box.h"
#include "client/qui/views/wizard_bubble/wizard_message_view.h"

namespace {

constexpr int kDevicesGuideText = 12709;
constexpr int kCloudGuideText = 18520;
constexpr char16_t kCloudGuideChinese[] = u"点击云朵图标可以隐藏云端文件夹";
constexpr int kDevicesPicture = 38300;
constexpr int kSharePicture = 38302;

}  // namespace

FinderGuideBoxes::FinderGuideBoxes(QWidget* view, AnchorFor anchor_for)
    : anchor_for_(std::move(anchor_for)),
      message_box_(new WizardBox(0, view)),
      message_view_(new WizardMessageView(message_box_)),
      status_box_(new WizardBox(1, view)),
      status_view_(new SyncStatusView(status_box_)) {
  message_box_->SetContentView(message_view_);
  status_box_->SetContentView(status_view_);
}

// The boxes are children of the view and go with it.
FinderGuideBoxes::~FinderGuideBoxes() = default;

int FinderGuideBoxes::shown_kind() const {
  // kind_ keeps its value after the box hides, so visibility decides here.
  return message_box_->is_show() ? kind_ : -1;
}

void FinderGuideBoxes::ShowWizard(bool show,
                                  int kind,
                                  const std::u16string& text) {
  if (!show) {
    // Kind 4 hides the box whatever it shows; hiding kind 0 while kind 3 shows does nothing.
    if (kind == 4 || kind == shown_kind())
      message_box_->Show(false);
    return;
  }
  // Kinds 0 and 3 do not stop here: asked again, they refresh the text and follow the anchor.
  if ((kind == 1 || kind == 2) && kind == shown_kind())
    return;
  const QRect anchor = anchor_for_ ? anchor_for_(kind) : QRect();
  // Leaving before any change keeps a box that is already open as it was.
  if (anchor.isEmpty())
    return;
  message_view_->SetKind(kind);
  if (kind == 0)
    message_view_->SetImage(qui::ThemeImage(kDevicesPicture));
  else if (kind == 1 || kind == 2)
    message_view_->SetImage(qui::ThemeImage(kSharePicture));
  if (kind == 0)
    message_view_->SetInfo(qui::LocalizedString(kDevicesGuideText));
  else if (kind == 2 && !text.empty())
    message_view_->SetInfo(text);
  else if (kind == 3)
    message_view_->SetInfo(
        qui::LocalizedStringOr(kCloudGuideText, kCloudGuideChinese));
  kind_ = kind;
  if (message_box_->is_show()) {
    message_box_->MoveTo(anchor);
  } else {
    message_box_->SetPositionRelativeTo(anchor);
    message_box_->Show(true);
  }
  message_box_->raise();
}

void FinderGuideBoxes::ShowStatusSummary(bool show, const QRect& anchor) {
  // Unlike in ShowWizard, an empty anchor here hides a box that is open.
  if (!show || anchor.isEmpty()) {
    status_box_->Show(false);
    return;
  }
  status_anchor_ = anchor;
  if (status_box_->is_show()) {
    status_box_->MoveTo(anchor);
  } else {
    status_box_->SetPositionRelativeTo(anchor);
    status_box_->Show(true);
  }
  status_box_->raise();
}

void FinderGuideBoxes::Relayout() {
  if (message_box_->is_show() && anchor_for_) {
    const QRect anchor = anchor_for_(kind_);
    // While the element has no place, the box stays where it last was.
    if (!anchor.isEmpty())
      message_box_->MoveTo(anchor);
  }
  if (status_box_->is_show() && !status_anchor_.isEmpty())
    status_box_->MoveTo(status_anchor_);
}
