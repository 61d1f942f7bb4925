#include "client/qui/views/wizard_reg_and_login/active_panels.h"

#include "client/common/check.h"

ActivePanels* ActivePanels::GetInstance() {
  // Made once (a second caller waits until it exists); destroyed with the
  // process. It holds plain pointers only, no windows.
  static ActivePanels instance;
  return &instance;
}

void ActivePanels::Set(Entry entry, QWidget* panel) {
  if (!ZDCHECK(entry >= 0 && entry < kEntryCount))
    return;
  panels_[entry] = panel;
}

void ActivePanels::Clear(Entry entry, QWidget* panel) {
  if (!ZDCHECK(entry >= 0 && entry < kEntryCount))
    return;
  if (panels_[entry] == panel)
    panels_[entry] = nullptr;
}

QWidget* ActivePanels::Get(Entry entry) const {
  if (!ZDCHECK(entry >= 0 && entry < kEntryCount))
    return nullptr;
  return panels_[entry];
}

ScopedActivePanel::ScopedActivePanel(ActivePanels::Entry entry, QWidget* panel)
    : entry_(entry), panel_(panel) {
  ActivePanels::GetInstance()->Set(entry_, panel_);
}

ScopedActivePanel::~ScopedActivePanel() {
  ActivePanels::GetInstance()->Clear(entry_, panel_);
}
