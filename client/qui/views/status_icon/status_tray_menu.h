// Runs the tray controller's menu (status_tray_handler.h) as a QMenu at a
// screen point until it closes: the menu is built afresh each time it is
// about to show, and a pick runs the controller's command.
//
//   RunStatusTrayMenu(0, false, x, y);   // the tray icon's right click
//
// Thread-safety: the UI thread.
#pragma once

// `mode` 0 is the tray icon's menu (it reports "E1034" as it shows), 2 the
// browser window's menu button with the browser's flag.
void RunStatusTrayMenu(int mode, bool browser_flag, int x, int y);
