/*
 * Turns a picked tray menu id into its action: opening a web page or the sync folder, sending an
 * account command, driving the sync engine or showing a panel. A click enters through
 * HandleMenuClick, which only posts a UI task; that task calls Run, whose switch does the work and
 * in most cases reports a statistics event. Web pages pass through one address check before they
 * reach WebHelper. No state is kept here: the account, the engine and the closing flag
 * g_panels_locked are read afresh when the task runs, so they may have changed since the menu was
 * built.
 */
#include "client/coresync/status_tray_menu_handler.h"

#include "client/common/shell_trace.h"
#include "client/common/zembra_thread.h"
#include "client/coresync/account/user_info.h"
#include "client/coresync/account/user_mgr.h"
#include "client/coresync/download_service.h"
#include "client/coresync/import_photos_mgr.h"
#include "client/coresync/status_tray_handler.h"
#include "client/coresync/sync_details_panel_handler.h"
#include "client/coresync/task_statistic.h"
#include "client/coresync/web_helper.h"
#include "client/coresync/finder_link.h"
#include "interfaces/plexa.h"
#include "platform/log/log.h"
#include "platform/text/utf.h"

namespace StatusTrayMenuHandler {

namespace {

void ReportTrayEvent(const char* event) {
  zembra_task_statistic::GetInstance()->ReportEvent(event, "");
}

bool IsWebAddress(const std::u16string& url) {
  return url.rfind(u"http://", 0) == 0 || url.rfind(u"https://", 0) == 0;
}

// A page of the web site (or another configured host): only web
// addresses are handed to the desktop's opener.
void OpenWebPage(const std::u16string& url, bool needs_session) {
  if (!IsWebAddress(url)) {
    ZLOG_WARNING(
        "the tray opens web pages only: a host setting is not an "
        "http or https address");
    return;
  }
  WebHelper::OpenPage(WebPageRequest(url), needs_session);
}

// A plain page "/html/jump.html?jump=<page>" of the web site; the page name
// travels as a query value (a trailing blank as "%20").
void OpenJumpPage(const std::string& page) {
  OpenWebPage(WebSites::Get().www + u"/html/jump.html?jump=" +
                  platform::utf8_to_utf16(EncodeQueryValue(page)),
              false);
}

// Pause or resume, with a current account only.
void TogglePause() {
  UserInfo info;
  if (!UserMgr::GetUserInfo(&info))
    return;
  IPlexa2* engine = DownloadService::GetInstance()->plexa2();
  // A set tray_flag means the sync is paused, so this pick resumes it; only the pausing branch
  // reports an event.
  if (info.tray_flag) {
    if (engine)
      engine->ResumeSync();
  } else {
    ReportTrayEvent("E1038");
    if (engine)
      engine->PauseSync();
  }
  // info is a local copy, so the flipped flag reaches the account only through SetUserState. The
  // next menu then offers the opposite command.
  info.tray_flag = !info.tray_flag;
  UserMgr::SetUserState(info, 5);
}

}  // namespace

void HandleMenuClick(int id) {
  // The id is captured by value because the task runs after this call has returned.
  ZembraThread::PostTask(ZembraThread::UI, FROM_HERE, [id] { Run(id); });
}

void OpenSyncFolder() {
  if (g_panels_locked)
    return;
  if (!GetFinderLink()->OpenSystemExplorerOrFinder())
    GetFinderLink()->OpenDefault();
}

void Run(int id) {
  switch (id) {
    case 53601:
      // OpenSyncFolder makes the same check, but returning here also keeps E1028 from being
      // reported while the client closes.
      if (g_panels_locked)
        return;
      OpenSyncFolder();
      ReportTrayEvent("E1028");
      return;
    case 53602:
      OpenWebPage(WebHelper::SignedInPage(u"login"), true);
      ReportTrayEvent("E1029");
      return;
    case 53606:
      // True brings up the details window on its first tab (0); 53621 passes false and gets tab 1.
      SyncDetailsPanelHandler::GetInstance()->ShowPanelWithRetry(true);
      return;
    case 53608:
      TogglePause();
      return;
    case 53609:
      OpenJumpPage("task");
      ReportTrayEvent("E1039");
      return;
    case 53610: {
      UserInfo info;
      UserMgr::GetUserInfo(&info);
      UserMgr::Command(22, 5, info.sync_started ? 11 : 4);
      ReportTrayEvent("E1043");
      return;
    }
    case 53611:
      OpenWebPage(WebSites::Get().feedback + u"/zembra-windows/feedbacks/new",
                  false);
      ReportTrayEvent("E1032");
      return;
    case 53613:
      // The trailing blank is significant: it yields "jump=task%20", while 53609 opens
      // "jump=task". Trimming it would make both items open the same address.
      OpenJumpPage("task ");
      ReportTrayEvent("E1030");
      return;
    case 53614:
      OpenJumpPage("help");
      ReportTrayEvent("E1031");
      return;
    case 53615:
      UserMgr::Command(22, 6, 1);
      ReportTrayEvent("E1033");
      return;
    case 53616:
      ReportTrayEvent("E1041");
      UserMgr::Command(14, 0, 0);
      return;
    case 53618:
      ShellStep("ImportPhotosMgr::ShowImportingPanel");
      ImportPhotosMgr::GetInstance()->ShowImportingPanel();
      return;
    case 53619:
      // The option reports "E1040" when it goes on.
      StatusTrayHandler::ShutdownOption()->ToggleEnabled();
      return;
    case 53620:
      ReportTrayEvent("E1097");
      GetFinderLink()->ShowFileSearchInOpenBrowser();
      return;
    case 53621:
      ReportTrayEvent("E1037");
      SyncDetailsPanelHandler::GetInstance()->ShowPanelWithRetry(false);
      return;
    default:
      return;
  }
}

}  // namespace StatusTrayMenuHandler
