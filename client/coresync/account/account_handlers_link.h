// What the account model asks of the handlers that sit above it and call
// it in turn: the photo import (ImportPhotosMgr, import_photos_mgr.h) and
// the web pages (WebHelper, web_helper.h). The app installs the handlers'
// answers when it makes the process object (client/app/client_links.h);
// until then each call is "not joined": it is logged and does nothing.
// The tray's tip goes through the tray's own link (tray_link.h), the
// browser's through FinderLink (client/coresync/finder_link.h).
//
//   GetAccountHandlersLink()->StopImport();   // at the quit
//
// Thread-safety: the UI thread.
#pragma once

#include <string>

class AccountHandlersLink {
 public:
  virtual ~AccountHandlersLink() = default;

  // ImportPhotosMgr::CloseDevicePanels, then ImportPhotosMgr::Stop: the
  // device panels close and a running import stops.
  virtual void StopImport() = 0;
  // WebHelper::OpenPage of WebHelper::SignedInPage(page), with the
  // account's web session.
  virtual void OpenSignedInPage(const std::u16string& page) = 0;
};

// `link` answers from now on (not owned; null: not joined again).
void InstallAccountHandlersLink(AccountHandlersLink* link);
// The installed link, else the one that is not joined; never null.
AccountHandlersLink* GetAccountHandlersLink();
