// A panel of the windows (qui::ViewBase) as the account model's panel
// switcher drives it (SwitcherPanel, client/coresync/account/
// panel_switcher.h). The wrapper is a child of the view, so it lives as long
// as the panel; it is the view's observer and tells the switcher of a
// closed window with itself as the panel.
//
//   SwitcherPanel* panel = SwitcherPanelView::Wrap(new WizardLoginView());
//   qui::ViewBase* view = SwitcherPanelView::ViewOf(panel);  // the view again
//
// Thread-safety: the UI thread.
#pragma once

#include <QObject>

#include "client/coresync/account/panel_switcher.h"
#include "client/qui/views/view_base.h"

class SwitcherPanelView : public QObject,
                          public SwitcherPanel,
                          public qui::PanelObserver {
 public:
  // The wrapper of `view` (null: null); the view is the wrapper's parent.
  static SwitcherPanel* Wrap(qui::ViewBase* view);
  // The view of a wrapped panel; null for null or a panel of another kind.
  static qui::ViewBase* ViewOf(SwitcherPanel* panel);
  // The view of the panel `panel_id` the switcher holds open; null when
  // there is no switcher or no such panel.
  static qui::ViewBase* OpenView(int panel_id);

  // SwitcherPanel:
  void SetObserver(Observer* observer) override { observer_ = observer; }
  void Bind(int page) override { view_->Bind(page); }
  void Refresh(int flags) override { view_->Refresh(flags); }
  void ShowAt(int x, int y, bool centred) override {
    view_->ShowAt(x, y, centred);
  }
  void GetPosition(int* x, int* y) override { view_->GetPosition(x, y); }
  void Activate() override { view_->Activate(); }
  void ClosePanel() override { view_->ClosePanel(); }
  void SetEnabled(bool enabled) override { view_->setEnabled(enabled); }

  // qui::PanelObserver:
  void OnPanelClosed(qui::ViewBase* view) override;

 private:
  explicit SwitcherPanelView(qui::ViewBase* view);

  qui::ViewBase* const view_;
  Observer* observer_ = nullptr;
};
