// The tray menu's commands (all but the recent files): each runs as a task
// posted to the UI loop, after the menu's own loop has ended.
//
//   StatusTrayMenuHandler::HandleMenuClick(53608);   // pause or resume
//
// Thread-safety: the UI thread.
#pragma once

namespace StatusTrayMenuHandler {

// Posts the command's handling; ids without a command do nothing.
void HandleMenuClick(int id);
// The command's handling itself.
void Run(int id);
// The sync folder (the browser's or the file manager's), as 53601 opens it
// but without its statistics event; nothing once the client is closing.
void OpenSyncFolder();

}  // namespace StatusTrayMenuHandler
