/*
 * Shows the tray controller's menu as a popup and blocks until it closes; the controller's model
 * is rebuilt and put into the QMenu as it is about to show.
 */
#include "client/qui/views/status_icon/status_tray_menu.h"

#include <QMenu>
#include <QPoint>

#include "client/coresync/status_tray_handler.h"
#include "client/coresync/task_statistic.h"
#include "client/qui/views/menu_fill.h"

void RunStatusTrayMenu(int mode, bool browser_flag, int x, int y) {
  StatusTrayHandler* handler = StatusTrayHandler::GetInstance();
  QMenu menu;
  QObject::connect(
      &menu, &QMenu::aboutToShow, &menu, [&menu, handler, mode, browser_flag] {
        menu.clear();
        handler->BuildMenu(mode, browser_flag);
        FillMenu(&menu, handler);
        if (mode == 0) {
          zembra_task_statistic::GetInstance()->SetUserFields("P109", "V1044");
          zembra_task_statistic::GetInstance()->ReportEvent("E1034", "");
        }
      });
  menu.exec(QPoint(x, y));
  // exec returns after a pick and after a dismissal alike, so the controller hears of both.
  handler->MenuClosed();
}
