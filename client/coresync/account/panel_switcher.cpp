/*
 * Opens, rebinds and closes the account panels by id and page through a table of controllers, each
 * tracking at most one open window. PanelSwitcher::Show turns a wizard page into a real panel,
 * passes it to that panel's controller and then asks other panels to close. Closing takes two
 * steps: the controller asks the window to close, and drops its pointer only when the window's
 * report comes back through Closed, which offers the closing pointer to the controllers in turn.
 * The factories and the switcher itself are shared globals, so panels made here report to that one
 * switcher.
 */
#include "client/coresync/account/panel_switcher.h"

#include "client/common/check.h"
#include "client/coresync/account/user_mgr.h"
#include "platform/log/log.h"

namespace {

PanelWindows g_windows;
PanelFactory g_test_panel_factory = nullptr;
SelSyncWindowFactory g_test_sel_sync_factory = nullptr;

// A null result leaves the calling controller without a view, so a later Show tries to make the
// panel again.
SwitcherPanel* MakePanel(int panel_id, SwitcherPanel* parent) {
  if (g_test_panel_factory)
    return g_test_panel_factory(panel_id, parent);
  if (!g_windows.panels) {
    ZLOG_WARNING("not joined: the panel windows (panel " +
                 std::to_string(panel_id) + ")");
    return nullptr;
  }
  return g_windows.panels(panel_id, parent);
}

SelSyncWindow* MakeSelSyncWindow() {
  if (g_test_sel_sync_factory)
    return g_test_sel_sync_factory();
  if (!g_windows.sel_sync) {
    ZLOG_WARNING("not joined: the selective-sync window");
    return nullptr;
  }
  return g_windows.sel_sync();
}

}  // namespace

void InstallPanelWindows(PanelWindows windows) {
  g_windows = windows;
}

void SetPanelFactoriesForTesting(PanelFactory panels,
                                 SelSyncWindowFactory sel_sync) {
  g_test_panel_factory = panels;
  g_test_sel_sync_factory = sel_sync;
}

// ---- PanelController ----

void PanelController::Show(int page) {
  if (page == 0) {
    if (view_)
      view_->ClosePanel();  // forgotten when the close is reported
    return;
  }
  // An open panel is only bound to the new page. It is not moved or activated here, so a caller
  // that wants it in front must also call Activate.
  if (view_) {
    view_->Bind(page);
    return;
  }
  SwitcherPanel* panel = MakePanel(panel_id_, parent_);
  if (!panel)
    return;
  // The observer and view_ are set before Bind and ShowAt, so a close reported during either call
  // still reaches Closed and is recognised by OnPanelClosed.
  panel->SetObserver(g_panel_switcher);
  view_ = panel;
  panel->Bind(page);
  panel->ShowAt(x_, y_, centred_);
}

// Returns false for a pointer that is not this controller's view, which lets Closed try the next
// one. The position must be read before view_ is dropped; with centred_ cleared, the next opening
// uses that position.
bool PanelController::OnPanelClosed(void* closing) {
  if (!view_ || view_ != closing)
    return false;
  view_->GetPosition(&x_, &y_);
  centred_ = false;
  view_ = nullptr;
  return true;
}

void* PanelController::GetView() {
  return view_;
}

void PanelController::SetParent(SwitcherPanel* parent) {
  parent_ = parent;
}

void PanelController::Activate() {
  if (view_)
    view_->Activate();
}

bool PanelController::GetPosition(int* x, int* y, bool* centred) {
  if (!view_)
    return false;
  view_->GetPosition(x, y);
  *centred = centred_;
  return true;
}

// Only stores the place for the next time the panel is made; a panel that is already open stays
// where it is.
bool PanelController::SetPosition(int x, int y, bool centred) {
  x_ = x;
  y_ = y;
  centred_ = centred;
  return true;
}

// ---- SelSyncPanelController ----

void SelSyncPanelController::Show(int page) {
  if (page == 0) {
    if (window_)
      window_->Close(1);
    return;
  }
  if (!window_) {
    SelSyncWindow* window = MakeSelSyncWindow();
    if (!window)
      return;
    window_ = window;
    window->Create(g_panel_switcher, parent_, icon_);
  }
  if (parent_)
    parent_->SetEnabled(false);  // modal to the panel that opened it
  window_->ShowForeground();
}

bool SelSyncPanelController::OnPanelClosed(void* closing) {
  if (!window_ || window_ != closing)
    return false;
  // The parent is enabled again before it is activated, since a disabled window cannot take the
  // focus. It is then forgotten, so SetParent is needed before the next opening if that one is to
  // be modal too.
  if (parent_) {
    parent_->SetEnabled(true);
    parent_->Activate();
  }
  window_ = nullptr;
  icon_.clear();
  parent_ = nullptr;
  return true;
}

void SelSyncPanelController::Activate() {
  if (window_)
    window_->ShowForeground();
}

// ---- PanelSwitcher ----

PanelSwitcher::PanelSwitcher() : main_icon_("101") {
  for (int id = 0; id < kPanels; ++id) {
    // BindSelSyncWindow casts entry 7 to SelSyncPanelController without a check, so this slot must
    // keep that type.
    if (id == 7)
      controllers_[id] = std::make_unique<SelSyncPanelController>(main_icon_);
    else
      controllers_[id] = std::make_unique<PanelController>(id);
  }
}

PanelSwitcher::~PanelSwitcher() = default;

// Page 6 gives panel 1, page 2, and page 2 gives panel 0, page 1. A page without a case stays on
// panel 0 unchanged, so 7 gives panel 0, page 7.
void PanelSwitcher::MapWizardPage(int page, int* panel, int* shown_page) {
  switch (page) {
    case 1:
      *panel = 1, *shown_page = 1;
      return;
    case 2:
      *panel = 0, *shown_page = 1;
      return;
    case 3:
      *panel = 2, *shown_page = 1;
      return;
    case 4:
      *panel = 3, *shown_page = 1;
      return;
    case 5:
      *panel = 4, *shown_page = 1;
      return;
    case 6:
      *panel = 1, *shown_page = 2;
      return;
    case 11:
      *panel = 4, *shown_page = 2;
      return;
    default:
      *panel = 0, *shown_page = page;
  }
}

int PanelSwitcher::Show(int panel_id, int page) {
  // The lock stops openings only; a request with page 0 still goes through, so open panels can be
  // closed while it is set.
  if (g_panels_locked && page != 0)
    return 0;
  if (panel_id > 4) {
    if (panel_id > 14)
      return 0;
    controllers_[panel_id]->Show(page);
    if (page != 0 && panel_id == 7) {
      if (!UserMgr::CurrentSelSync()) {
        ZDCHECK(0);
        return 0;
      }
      BindSelSyncWindow();
    }
    return 1;
  }
  if (panel_id < 0)
    return 0;
  if (page == 0) {
    for (int id = 0; id <= 4; ++id)
      controllers_[id]->Show(0);
    return 1;
  }
  int panel = panel_id;
  int shown = page;
  if (panel_id == 0)
    MapWizardPage(page, &panel, &shown);
  // Show(0, 3) maps to panel 2, which then opens where panel 0 stands. This must come before the
  // loop below closes panel 0, because GetPosition fails once its view is gone.
  if (panel == 2) {
    int x = 0, y = 0;
    bool centred = true;
    if (controllers_[0]->GetPosition(&x, &y, &centred))
      controllers_[2]->SetPosition(x, y, false);
  }
  controllers_[panel]->Show(shown);
  for (int id = 0; id <= 3; ++id) {
    if (id != panel)
      controllers_[id]->Show(0);
  }
  controllers_[10]->Show(0);
  controllers_[11]->Show(0);
  return 1;
}

void PanelSwitcher::BindSelSyncWindow() {
  auto* controller =
      static_cast<SelSyncPanelController*>(controllers_[7].get());
  SelSyncState* current = UserMgr::CurrentSelSync();
  if (!current || !controller->window())
    return;
  SelSyncState& state = *current;
  // The folder list is given away, not shared: the state holds null afterwards, and another bind
  // without a fresh list passes null.
  controller->window()->Bind(state.notice_text, std::move(state.folder_list));
  state.folder_list.reset();
}

bool PanelSwitcher::CloseAll() {
  for (auto& c : controllers_)
    c->Show(0);
  return true;
}

void PanelSwitcher::SetParent(int panel_id, SwitcherPanel* parent) {
  if (panel_id >= 0 && panel_id < kPanels)
    controllers_[panel_id]->SetParent(parent);
}

int PanelSwitcher::Activate(int panel_id) {
  if (panel_id == -1) {
    for (auto& c : controllers_)
      c->Activate();
  } else if (panel_id >= 0 && panel_id < kPanels) {
    controllers_[panel_id]->Activate();
  }
  return kPanels;
}

void PanelSwitcher::Refresh(int panel_id, int flags) {
  if (panel_id != 5)
    return;
  if (SwitcherPanel* view = controllers_[5]->view())
    view->Refresh(flags);
}

// An unknown pointer leaves accepted at -1 and ends at the test below. If panel 7 itself has
// closed, its controller has already dropped the window, so the final Show(0) does nothing.
void PanelSwitcher::Closed(void* closing) {
  int accepted = -1;
  for (int id = 0; id < kPanels; ++id) {
    if (controllers_[id]->OnPanelClosed(closing)) {
      accepted = id;
      break;
    }
  }
  if (accepted != 2 && accepted != 5 && accepted != 7)
    return;
  const SelSyncState* current = UserMgr::CurrentSelSync();
  if (accepted == 5 && current && current->mode == 1)
    return;
  UserMgr::Command(25, 5, 0);
  controllers_[7]->Show(0);
}
