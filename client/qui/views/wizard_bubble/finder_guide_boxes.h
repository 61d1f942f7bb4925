// The browser view's two guide boxes and how its ShowWizard drives them:
// a WizardBox (arrow location 0) holding a WizardMessageView, and a
// WizardBox (arrow location 1) holding the sync status summary
// (SyncStatusView). The view makes one FinderGuideBoxes with itself as the
// boxes' parent and a function that answers, in the view's coordinates,
// the toolbar element each kind points at:
//
//   guides_ = std::make_unique<FinderGuideBoxes>(this, [this](int kind) {
//     return kind == 0 ? DevicesButtonRect()
//            : kind == 3 ? CloudButtonRect() : ShareButtonRect();
//   });
//   guides_->message_view()->SetDevicesMenuOpener([this] { ... });
//   void FinderView::ShowWizard(bool show, int kind,
//                               const std::u16string& text) {
//     guides_->ShowWizard(show, kind, text);
//   }
//   ... layout changed: guides_->Relayout();
//
// ShowWizard (show, kind, text):
//
// | kind | picture    | text                              | anchor        |
// | 0    | 38300      | string 12709                      | anchor_for(0) |
// | 1    | 38302      | string 12706 (the content's own)  | anchor_for(1) |
// | 2    | 38302      | `text`                            | anchor_for(2) |
// | 3    | as it was  | 18520 (the quoted kind-3 text)    | anchor_for(3) |
//
// Kind 1 or 2 asked while the same kind shows returns at once. Without
// show, the box hides when `kind` is the shown kind or 4. An empty anchor
// (the element is not laid out) shows nothing.
//
// Thread-safety: the UI thread.
#pragma once

#include <QRect>

#include <functional>
#include <string>

class QWidget;
class SyncStatusView;
class WizardBox;
class WizardMessageView;

class FinderGuideBoxes {
 public:
  using AnchorFor = std::function<QRect(int kind)>;

  FinderGuideBoxes(QWidget* view, AnchorFor anchor_for);
  ~FinderGuideBoxes();

  void ShowWizard(bool show, int kind, const std::u16string& text);
  // The status summary below `anchor` (view coordinates), or hidden.
  void ShowStatusSummary(bool show, const QRect& anchor);
  // The view's layout changed: shown boxes follow their anchors.
  void Relayout();

  // The kind shown now, -1 when the message box is hidden.
  int shown_kind() const;
  WizardBox* message_box() const { return message_box_; }
  WizardMessageView* message_view() const { return message_view_; }
  WizardBox* status_box() const { return status_box_; }
  SyncStatusView* status_view() const { return status_view_; }

 private:
  AnchorFor anchor_for_;
  WizardBox* message_box_;
  WizardMessageView* message_view_;
  WizardBox* status_box_;
  SyncStatusView* status_view_;
  int kind_ = -1;
  QRect status_anchor_;
};
