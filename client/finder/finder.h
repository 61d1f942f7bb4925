// Finder: the controller of the client's built-in cloud file browser, one
// per browser, on the UI thread. It owns the browser's command state
// (CommandUpdater) and runs its commands, drives its window (FinderWindow,
// finder_window.h) and its two file views, remembers the view mode and the
// window placement in the profile, and offers the entry points through
// which the tray, the account commands, the message panels, the engine's
// answers and the data provider reach the open browser.
//
//   Finder::OpenSystemExplorerOrFinder() || Finder::Open(GetDefaultProfile());
//   Finder::NavigateToLocalPath(path, false);
//   if (auto f = FinderList::GetFirst().lock()) f->ShowTip(u"...");
//
// Opening the browser opens the account's sync folder in the desktop's
// file manager: Finder::Open makes a controller without a window, which
// goes at once. The window is built only by CreateFinderWindow, which the
// switch "--finder-test" asks for when the account's sync first starts
// (OpenBrowserWindow); a controller with a window is entered in FinderList
// and kept until its window closes or the client quits. Every operation on
// "the open browser" finds it through FinderList::GetFirst and does
// nothing when there is none, or when it has no active file view.
//
// The desktop's side (opening and revealing in the file manager, the
// properties sheet, "open with", the desktop link, the system's message
// boxes) is finder_shell.h.
//
// Thread-safety: the UI thread; FinderList and the message-box list are
// unsynchronised process-wide lists. Posted tasks hold weak references.
#pragma once

#include <QPoint>
#include <QPointer>
#include <QRect>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/common/notification_service.h"
#include "client/finder/command_updater.h"
#include "client/prefs/pref_value_store.h"
#include "client/qui/views/info_panels/info_panels.h"

class FinderEvents;
class FullScreenPreview;
class FinderIconViewContents;
class FinderWindow;
class PrefService;
class Profile;
class QWidget;
class ShellMenuHelper;
struct cloud_item;

// The share-link answer of the engine (OnCreateShareFolderInternalResult).
struct ShareLinkAnswer {
  int32_t result = 0;
  std::u16string link;
  int64_t share_id = 0;
  int64_t second = 0;
  std::u16string creator;
};

class Finder : public CommandExecutor,
               public NotificationObserver,
               public std::enable_shared_from_this<Finder> {
 public:
  // View modes.
  enum { kIconView = 0, kListView = 1 };

  explicit Finder(Profile* profile);
  ~Finder() override;

  // CommandExecutor: runs command `id` (finder_commands.cpp).
  void ExecuteCommand(int id) override;
  // Builds the browser window (FinderMainView with its frame).
  virtual FinderWindow* CreateFinderWindow();
  // NotificationObserver: nothing.
  void Observe(int type,
               const NotificationSource& source,
               const NotificationDetails& details) override;

  // ---- Window ----
  // "finder.window_placement", and "_" + app name when there is one.
  std::string GetWindowPlacementPrefName() const;
  // The window sizer's initial bounds (window_sizer.h).
  virtual QRect GetSavedWindowBounds() const;
  // show_state_ when set; else 3 when the placement's "window_state" is
  // true, 1 otherwise.
  virtual int GetSavedWindowShowState() const;
  // Whether the window shows its overlay view (closing then rescans USB
  // devices once).
  virtual bool IsOverlayViewShown() const;
  // The active file view: icon view for mode 0, list view for 1, else null.
  FinderIconViewContents* GetActiveFileView() const;
  // Switches the active view, keeping folder, sort and selection, and
  // stores the mode at once ("finder.window_view_mode").
  void SetViewMode(int mode);
  int view_mode() const { return view_mode_; }
  // The window hands its file views (and null when it ends).
  void SetFileViews(FinderIconViewContents* icon_view,
                    FinderIconViewContents* list_view);
  FinderWindow* window() const { return window_; }
  Profile* profile() const { return profile_; }
  void set_show_state(int state) { show_state_ = state; }
  void set_app_name(const std::string& name) { app_name_ = name; }
  void set_override_bounds(const QRect& bounds) { override_bounds_ = bounds; }

  // ---- Commands (finder_commands.cpp) ----
  virtual CommandUpdater* command_updater() { return &command_updater_; }
  // Runs `id` only when it is known and enabled; whether it ran.
  bool ExecuteCommandIfEnabled(int id);
  // Enables 53010, 53401, 53402, 53425, 53020, 53021, 53027, 53023.
  void InitCommandState();
  // The Open With programs of the context menu, by command id.
  void SetExtraCommands(const std::map<int, std::u16string>& commands);
  virtual void SetOpenWithCommands(const ShellMenuHelper& helper);
  const std::map<int, std::u16string>& extra_commands() const {
    return extra_commands_;
  }
  void Cut();
  void Copy();
  void Paste();

  // ---- Views and panels of the browser's own parts ----
  void ShowOperationPanel(const std::u16string& text, QWidget* parent);
  void ShowWaitPanel(const std::u16string& text);
  // The full-screen preview of the active view's pictures, from `path`.
  void OpenPreview(const std::u16string& path);
  // An answer of the engine's thumbnail service (cloud path, bytes) for
  // the open preview; nothing without one.
  void ForwardToPreview(const std::u16string& path,
                        const std::vector<uint8_t>& bytes);
  // The preview `preview` goes (its destructor).
  void OnPreviewClosed(FullScreenPreview* preview);
  // The user confirmed deleting the previewed picture (the file view's
  // delete box): the preview moves on.
  void OnPreviewPictureDeleted();
  FullScreenPreview* preview() const { return preview_; }
  // The send-to-phone panel over the active view.
  void OpenSendToPhone();
  // The toolbar's send-to-phone button (53316): "E1160", then the panel.
  void SendToPhoneFromToolbar();
  void ShowMainMenu(const QPoint& point);
  void ShowTip(const std::u16string& text);
  void StartUpload();
  // ---- Download to a chosen folder (finder_chooser.cpp) ----
  // The answer of ChooseFolder when no folder was chosen.
  static constexpr const char16_t* kNoFolderChosen = u"?|?";
  // The folder dialog over `parent` (null: the active view's widget): the
  // chosen folder, or "?|?" when cancelled or nobody has a sync folder.
  // `whole_desktop` false answers a folder inside the sync folder relative
  // to it. The hint only picks the prompt (13420 with one, else 13421).
  std::u16string ChooseFolder(const std::u16string& hint,
                              bool whole_desktop,
                              QWidget* parent);
  // Command 53425: a task on the UI loop (holding the controller weakly)
  // shows the dialog; once it has closed the active view's selection is
  // read and the engine asked to bring it into the folder
  // (CacheCloudFiles); a folder without write rights shows "权限不够,无法
  // 访问该路径" instead. Then command 53010 runs on the controller.
  void StartDownloadToChosenFolder();
  // The add-file view's download of one cloud `path`: the same dialog,
  // the system's box for a folder without write rights.
  void DownloadItemToChosenFolder(const std::u16string& path, QWidget* parent);
  void DeleteInView(const std::u16string& path, QWidget* parent);
  void SetCloudItemsVisible(bool visible);
  void SetSearchText(const std::u16string& text);
  void OnSearchStarted();
  void OnSearchEnded();
  // The engine's status record from the tray: code, JSON text, extra.
  void UpdateSyncStatus(int32_t code,
                        const std::u16string& json,
                        int32_t extra);

  // ---- Results of cloud operations (finder_results.cpp) ----
  void OnCacheCloudFilesResult(int32_t code);
  void OnAddCloudDirResult(int32_t code);
  void OnRenameCloudFileResult(int32_t code);
  void OnDeleteCloudFilesResult(int32_t code);
  void OnMoveCloudFilesResult(int32_t code);
  void OnCopyCloudFilesResult(int32_t code);
  void ApplyPastedItems(const std::vector<std::u16string>& items);
  void OnSearchFileResult(int32_t error);
  void OnShareLinkResult(const ShareLinkAnswer& answer);
  void OnPhoneSmsResult(int32_t code);
  void OnIconsChanged(const std::set<std::u16string>& paths);
  void ShareSelection();
  void CreateShareLink(const std::u16string& server_path);
  void ShowCurrentOnWeb();
  void ShowShareGuide();
  void ShowPhoneGuide(int page);
  void HideToolbarBubble();
  // The message panel of a failed cloud operation (kinds: 0 cache, 1 new
  // folder, 2 rename, 3 delete, 4 move, 5 copy).
  static void ShowOperationError(QWidget* parent, int32_t code, int kind);
  // The title and text ShowOperationError shows.
  static std::u16string OperationErrorTitle(int32_t code);
  static std::u16string OperationErrorText(int32_t code, int kind);
  // The server form of a local path of the sync folder ("/", "/a/b.txt");
  // false (and *out empty) for a path outside the sync folder.
  static bool ToServerPath(const std::u16string& local, std::u16string* out);
  // Opens the item's page on the web site (a signed link).
  static void OpenWebLocation(const std::u16string& folder,
                              const std::u16string& name);
  // The link's query text: "&protocol=jumpto_file&ifjump=1&PLATFORM=pc&
  // PARENTPATH=..&FILENAME=..&SIGN=..".
  static std::u16string WebLocationQuery(const std::u16string& server_path,
                                         const std::u16string& name);
  // The escape of a query value: bytes below 0x20 and from 0x7F, and
  // space " # $ % & ' + ; < = > ? @ [ \ ] ^ ` { | } as %XX.
  static std::string EscapeQueryValue(const std::string& utf8);

  // ---- Entry points of other subsystems (all act on the open browser
  // unless said otherwise) ----
  // Opens the sync folder in the file manager and makes a controller
  // without a window, which goes at once (the reference answered is empty).
  static std::weak_ptr<Finder> Open(Profile* profile);
  // Open with the default profile, when the process's profile manager and
  // a profile exist (the account commands, the tray).
  static void OpenDefault();
  // With "finder.show_system_explorer.show" set: the sync folder opened in
  // the file manager, true. Otherwise false.
  static bool OpenSystemExplorerOrFinder();
  // Whether the photo import may show a device notice now: true (the
  // browser's toolbar keeps no state that would hold a notice back).
  static bool CanShowDeviceNotice();
  static bool ShowInSystemExplorerIfSet(const std::u16string& path);
  // Shows the path's location: in the desktop's file manager (a file
  // selected in its folder) with `show_in_system`, the preference set or no
  // browser window open; a missing path then says so with `show_in_system`
  // and opens the sync folder without it. Otherwise in the browser window.
  static bool NavigateToLocalPath(const std::u16string& path,
                                  bool show_in_system);
  // Whether a browser window is open (it opens with --finder-test).
  static bool HasBrowserWindow();
  static bool RevealLocalPath(const std::u16string& path);
  static bool RevealLocalPaths(const std::vector<std::u16string>& paths);
  static bool RevealSyncedPath(const std::u16string& path);
  // Closes the message boxes, asks about running copy and delete jobs,
  // closes every browser; false when the user chose not to quit.
  static bool CloseAllForExit();
  static void RefreshActiveView();
  static void RecheckActiveFolder();
  // `items`: the engine's rows (flag 4 adds, 8 removes).
  static void ApplyOperationItems(const std::vector<cloud_item>& items,
                                  int32_t flags);
  static void ShowDatabaseUpgradeProgress(int percent);
  static void RefreshAccountInfo();
  static void HideActivationBubble();
  static void ShowBanner();
  static void ShowTipInOpenBrowser(const std::u16string& text);
  static bool HasNoWindowOverlay();

  // A controller with its window, entered in FinderList and shown over
  // `folder` (empty: the sync folder); null when no window was made.
  static std::shared_ptr<Finder> OpenBrowserWindow(
      Profile* profile,
      const std::u16string& folder);
  // The account's sync has started: with "--finder-test[=DIR]" on the
  // command line the browser window opens over DIR (else the sync folder),
  // once per process.
  static void OnSyncStarted(const std::u16string& sync_folder);
  // The window of `finder` closed: it leaves FinderList and goes.
  static void OnWindowClosed(Finder* finder);

  using WindowFactory = FinderWindow* (*)(Finder* finder);
  // `maker` builds the windows CreateFinderWindow answers from now on (the
  // main view's, FinderMainView::CreateFinderWindow, which the app installs
  // at start-up; null: not joined, no window opens).
  static void InstallWindowMaker(WindowFactory maker);
  // Tests: makes the windows CreateFinderWindow answers before the
  // installed maker (null: the maker's again).
  static void SetWindowFactoryForTesting(WindowFactory factory);
  // Tests: the command line OnSyncStarted reads (empty: the process's).
  static void SetCommandLineForTesting(const std::vector<std::string>& argv);
  // Tests: forgets every open browser and the once-per-process flags.
  static void ResetForTesting();

  const std::u16string& last_sync_status() const { return last_sync_status_; }
  InfoPanelWait* info_panel_wait() const { return info_panel_wait_; }
  InfoPanelTextTip* operation_panel() const { return operation_panel_; }

 private:
  friend class FinderCommandsTest;

  // The active view's widget (panels' parent), or null.
  QWidget* ActiveWidget() const;
  // The flows of the download dialog (finder_chooser.cpp).
  static void OpenSelectPathWin(std::weak_ptr<Finder> finder);
  static void DownloadPathToChosenFolder(std::weak_ptr<Finder> finder,
                                         const std::u16string& path,
                                         QWidget* parent);
  void CloseWaitPanel();
  void CloseOperationPanel();
  // Shows `window_` (RevealLocalPath and the like): leaves search mode,
  // puts the toolbar back into its normal row.
  FinderIconViewContents* PrepareForReveal();
  void RunShare();

  PrefChangeRegistrar profile_registrar_;
  PrefChangeRegistrar local_state_registrar_;
  Profile* profile_;
  FinderWindow* window_ = nullptr;
  FinderIconViewContents* icon_view_ = nullptr;
  FinderIconViewContents* list_view_ = nullptr;
  int view_mode_ = kIconView;
  std::string app_name_;
  CommandUpdater command_updater_;
  bool commands_blocked_ = false;
  int last_blocked_command_id_ = -1;
  QRect override_bounds_;
  int show_state_ = 0;
  QPointer<InfoPanelWait> info_panel_wait_;     // shown, or null
  QPointer<InfoPanelTextTip> operation_panel_;  // shown, or null
  FullScreenPreview* preview_ = nullptr;
  std::u16string last_sync_status_;
  int main_menu_ = 0;  // the main menu runner's handle, 0: none
  std::map<int, std::u16string> extra_commands_;
  // The server path of the share request waiting for its answer.
  std::u16string pending_share_path_;
};

// The process's list of open browsers (weak references).
class FinderList {
 public:
  // The first entry, or an empty reference.
  static std::weak_ptr<Finder> GetFirst();
  static void Add(const std::shared_ptr<Finder>& finder);
  static void Remove(const Finder* finder);
  static size_t Count();
  static void Clear();
  static std::vector<std::weak_ptr<Finder>> Entries();
};

// Registers the browser's 16 profile preferences ("finder."), in order.
void RegisterFinderPrefs(PrefService* prefs);

// The receiver of the engine sink's browser-bound results: each is handed
// to the open browser (nothing without one). Made once, kept for the
// process's life.
std::shared_ptr<FinderEvents> FinderEventsReceiver();
