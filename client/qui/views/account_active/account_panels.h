// The panel switcher's maker of the account panels: about (6), space
// warning (8), VIP purchase (9), activation (10), merge (11), partner bind
// (12), bind confirm (13) and account transfer (14). Null for other ids.
//
// Thread-safety: the UI thread.
#pragma once

namespace qui {
class ViewBase;
}

qui::ViewBase* CreateAccountPanel(int panel_id);
