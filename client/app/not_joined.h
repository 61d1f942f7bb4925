// The calls the shell makes into areas of the client that are not built
// yet, in one place. Each function stands for one call of another area and
// is named after it; until that area exists the call does nothing but name
// itself in the shell's step record (shell_trace.h) and in the log
// ("not joined: ..."), and answers what lets the shell go on. The area that
// builds the callee replaces the body with the real call. The table of
// docs/client_shell.md lists each with the area it waits for.
//
// Thread-safety: the UI thread (the callers' thread).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qui {
class ViewBase;
}
class Finder;
class FinderWindow;
class QRect;
class QWidget;

namespace not_joined {


// ---- The file browser's controller (client/qui/finder.h) ----
// The information panels (message, wait, operation progress): each shown
// over `parent`; the open ones answer a handle (never 0)
// that InfoPanelClose takes.
int InfoPanelOperation(QWidget* parent, const std::u16string& text);
int InfoPanelWait(QWidget* parent, const std::u16string& text);
void InfoPanelClose(int handle);
void InfoPanelMessageBox(QWidget* parent,
                         const std::u16string& title,
                         int icon,
                         const std::u16string& text);

// ---- What the client's event sinks hand on (docs/client_events.md) ----
// UI thread. Engine lists whose layout the engine interface does not
// declare yet reach these calls as "list" without their entries.



}  // namespace not_joined
