/*
 * Holds the one pointer through which callers reach the browser, and a fallback object that stands
 * in while that pointer is null. InstallFinderLink swaps the pointer and GetFinderLink chooses on
 * each call, so callers need no null check. The fallback logs each request and gives a neutral
 * answer, except that CloseAllForExit agrees to the quit and IsCloudItemsVisible reads a
 * preference.
 */
#include "client/coresync/finder_link.h"

#include <QImage>

#include "client/coresync/finder_events.h"
#include "client/prefs/pref_service.h"
#include "client/prefs/registered_prefs.h"
#include "client/profiles/profile.h"
#include "platform/log/log.h"

namespace {

// No browser is joined: every call is logged and answers as without an
// open browser.
class BrowserNotJoined : public FinderLink {
 public:
  void OpenDefault() override { Say("OpenDefault"); }
  bool OpenSystemExplorerOrFinder() override {
    return Say("OpenSystemExplorerOrFinder");
  }
  bool CanShowDeviceNotice() override { return Say("CanShowDeviceNotice"); }
  bool NavigateToLocalPath(const std::u16string&, bool) override {
    return Say("NavigateToLocalPath");
  }
  bool RevealLocalPath(const std::u16string&) override {
    return Say("RevealLocalPath");
  }
  bool RevealLocalPaths(const std::vector<std::u16string>&) override {
    return Say("RevealLocalPaths");
  }
  void OpenWebLocation(const std::u16string&, const std::u16string&) override {
    Say("OpenWebLocation");
  }
  // The output is emptied as well as false returned, so a caller that ignores the result cannot go
  // on with a stale path.
  bool ToServerPath(const std::u16string&, std::u16string* out) override {
    out->clear();
    return Say("ToServerPath");
  }
  bool CloseAllForExit() override {
    // Nothing holds the quit back.
    Say("CloseAllForExit");
    return true;
  }
  void RefreshActiveView() override { Say("RefreshActiveView"); }
  void RecheckActiveFolder() override { Say("RecheckActiveFolder"); }
  void RefreshAccountInfo() override { Say("RefreshAccountInfo"); }
  void ShowBanner() override { Say("ShowBanner"); }
  void OnSyncStarted(const std::u16string&) override { Say("OnSyncStarted"); }
  std::shared_ptr<FinderEvents> EventsReceiver() override {
    Say("EventsReceiver");
    return nullptr;
  }
  // The false from Say converts to 0, so no controller is counted.
  size_t Count() override { return Say("Count"); }
  bool IsBrowserWindowOpen() override { return Say("IsBrowserWindowOpen"); }
  void ForwardToPreview(const std::u16string&,
                        const std::vector<uint8_t>&) override {
    Say("ForwardToPreview");
  }
  bool GetActiveFolder(std::u16string* path) override {
    path->clear();
    return Say("GetActiveFolder");
  }
  void NavigateActiveView(const std::u16string&, int) override {
    Say("NavigateActiveView");
  }
  void ShowFileSearchInOpenBrowser() override {
    Say("ShowFileSearchInOpenBrowser");
  }
  void ShowInExplorer(const std::u16string&) override {
    Say("ShowInExplorer");
  }
  void RescanUsbDevicesOnce() override { Say("RescanUsbDevicesOnce"); }
  QImage ThemeImage(int) override {
    Say("ThemeImage");
    return QImage();
  }
  // Without a profile's preferences the answer is true, so cloud items count as visible.
  bool IsCloudItemsVisible() override {
    Say("IsCloudItemsVisible");
    PrefService* prefs = GetDefaultProfilePrefs();
    return prefs ? prefs->GetBoolean(prefs::kFinderIsVisible) : true;
  }

 private:
  // Its constant false lets a bool method log and answer in one statement; methods with another
  // answer call it first and return their own.
  static bool Say(const char* call) {
    ZLOG_WARNING(std::string("not joined: the browser's ").append(call));
    return false;
  }
};

// Not owned: whoever installs a link keeps it alive until it is replaced or null is installed.
FinderLink* g_finder_link = nullptr;  // UI thread

}  // namespace

void InstallFinderLink(FinderLink* link) {
  g_finder_link = link;
}

// The fallback is made on first use and never deleted, so it stays valid during process exit. A
// pointer fetched before InstallFinderLink still names the fallback afterwards, so fetch it anew
// for each use.
FinderLink* GetFinderLink() {
  static BrowserNotJoined* not_joined = new BrowserNotJoined();
  return g_finder_link ? g_finder_link : not_joined;
}
