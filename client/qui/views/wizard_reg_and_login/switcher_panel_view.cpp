/*
 * Adapts a qui::ViewBase to the SwitcherPanel interface and finds the view behind a panel again. A
 * close reported by the view is passed on to the switcher's observer.
 */
#include "client/qui/views/wizard_reg_and_login/switcher_panel_view.h"

#include "client/coresync/account/user_mgr.h"

SwitcherPanelView::SwitcherPanelView(qui::ViewBase* view)
    : QObject(view), view_(view) {
  // `view` must not be null here; Wrap keeps that case out.
  view->set_observer(this);
}

SwitcherPanel* SwitcherPanelView::Wrap(qui::ViewBase* view) {
  return view ? new SwitcherPanelView(view) : nullptr;
}

qui::ViewBase* SwitcherPanelView::ViewOf(SwitcherPanel* panel) {
  // A null panel comes through dynamic_cast as null.
  auto* wrapper = dynamic_cast<SwitcherPanelView*>(panel);
  return wrapper ? wrapper->view_ : nullptr;
}

qui::ViewBase* SwitcherPanelView::OpenView(int panel_id) {
  if (!g_panel_switcher || panel_id < 0 ||
      panel_id >= PanelSwitcher::kPanels)
    return nullptr;
  return ViewOf(g_panel_switcher->controller(panel_id)->view());
}

void SwitcherPanelView::OnPanelClosed(qui::ViewBase*) {
  if (observer_)
    observer_->OnPanelClosed(this);
}
