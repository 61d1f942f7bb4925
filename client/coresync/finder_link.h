// What the model and the browser's data side ask of the browser's
// controller and windows (client/finder/), which live above them. The app
// installs the browser's answers when it makes the process object
// (client/app/client_links.h); until then, and in a program without the
// browser, each call is "not joined": it is logged and answers as when no
// browser is open (nothing opened, false, empty).
//
//   GetFinderLink()->OpenDefault();           // Finder::OpenDefault
//   if (GetFinderLink()->IsBrowserWindowOpen()) ...
//
// The calls keep the names of the browser's own entry points (Finder::,
// FinderList::) they stand for.
//
// Thread-safety: the UI thread, like the browser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class FinderEvents;
class QImage;

class FinderLink {
 public:
  virtual ~FinderLink() = default;

  // Finder's entry points (client/finder/finder.h).
  virtual void OpenDefault() = 0;
  virtual bool OpenSystemExplorerOrFinder() = 0;
  virtual bool CanShowDeviceNotice() = 0;
  virtual bool NavigateToLocalPath(const std::u16string& path,
                                   bool show_in_system) = 0;
  virtual bool RevealLocalPath(const std::u16string& path) = 0;
  virtual bool RevealLocalPaths(const std::vector<std::u16string>& paths) = 0;
  virtual void OpenWebLocation(const std::u16string& folder,
                               const std::u16string& name) = 0;
  virtual bool ToServerPath(const std::u16string& local,
                            std::u16string* out) = 0;
  virtual bool CloseAllForExit() = 0;
  virtual void RefreshActiveView() = 0;
  virtual void RecheckActiveFolder() = 0;
  virtual void RefreshAccountInfo() = 0;
  virtual void ShowBanner() = 0;
  virtual void OnSyncStarted(const std::u16string& sync_folder) = 0;
  // The receiver of the engine's browser-bound results (the open browser's,
  // FinderEventsReceiver).
  virtual std::shared_ptr<FinderEvents> EventsReceiver() = 0;

  // The open controllers (FinderList::Count).
  virtual size_t Count() = 0;
  // The first controller (FinderList::GetFirst) has its window.
  virtual bool IsBrowserWindowOpen() = 0;
  // Hands a cloud thumbnail to the first controller's preview.
  virtual void ForwardToPreview(const std::u16string& path,
                                const std::vector<uint8_t>& bytes) = 0;
  // The folder the first controller's file view shows; false without one.
  virtual bool GetActiveFolder(std::u16string* path) = 0;
  // Moves the first controller's file view to `path` (NavigateToPath).
  virtual void NavigateActiveView(const std::u16string& path, int how) = 0;
  // The open browser's search bar (FinderViewHost::ShowFileSearchInOpenBrowser).
  virtual void ShowFileSearchInOpenBrowser() = 0;
  // The desktop's file manager shows `path` selected
  // (finder_shell::ShowInExplorer).
  virtual void ShowInExplorer(const std::u16string& path) = 0;
  // The browser frame's device rescan, once per process
  // (RescanUsbDevicesOnce).
  virtual void RescanUsbDevicesOnce() = 0;
  // A theme image of the window kit (the folder preview's background).
  virtual QImage ThemeImage(int id) = 0;
  // Whether the browser shows the cloud's items beside the local ones
  // (FolderDataProvider::IsCloudItemsVisible); not joined, the stored
  // preference the provider starts from.
  virtual bool IsCloudItemsVisible() = 0;
};

// `link` answers from now on (not owned; null: not joined again).
void InstallFinderLink(FinderLink* link);
// The installed link, else the one that is not joined; never null.
FinderLink* GetFinderLink();
