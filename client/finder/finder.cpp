// The browser controller: its life, its window and views, the entry points
// other subsystems call, and the quit check. The commands are in
// finder_commands.cpp, the engine's answers and the web links in
// finder_results.cpp.
#include "client/finder/finder.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "client/common/check.h"
#include "client/common/command_line.h"
#include "client/common/shell_trace.h"
#include "client/common/values.h"
#include "client/common/zembra_process.h"
#include "client/coresync/account/user_mgr.h"
#include "client/coresync/download_service.h"
#include "client/coresync/status_tray_handler.h"
#include "client/coresync/sync_status_json.h"
#include "client/coresync/system_utils.h"
#include "client/coresync/task_statistic.h"
#include "client/finder/data/file_jobs.h"
#include "client/coresync/finder_events.h"
#include "client/finder/data/folder_data_provider.h"
#include "client/finder/finder_shell.h"
#include "client/finder/finder_window.h"
#include "client/finder/views/finder_frame_view.h"
#include "client/finder/views/finder_pieces.h"
#include "client/finder/views/full_screen_preview.h"
#include "client/finder/window_sizer.h"
#include "client/prefs/pref_service.h"
#include "client/profiles/profile.h"
#include "client/qui/views/info_panels/info_panel_send_to_phone.h"
#include "client/qui/views/info_panels/info_panels.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/message_box.h"
#include "client/qui/views/status_icon/status_tray_menu.h"
#include "common/cmd/json_reader.h"
#include "interfaces/plexa.h"
#include "platform/log/log.h"
#include "platform/text/utf.h"

namespace {

// These keys name values already stored in users' profiles, so changing a text loses the saved
// setting behind it.
constexpr char kShowSystemExplorerSet[] = "finder.show_system_explorer.set";
constexpr char kShowSystemExplorer[] = "finder.show_system_explorer.show";
// Serves both as the dictionary's name and as the stem for windows with an app name; see
// GetWindowPlacementPrefName.
constexpr char kWindowPlacement[] = "finder.window_placement";
constexpr char kWindowViewMode[] = "finder.window_view_mode";

// String ids of the texts too long to name at their place.
constexpr int kStopCopyQuestionText = 17773;
constexpr int kStopDeleteQuestionText = 17774;
constexpr int kDatabaseUpgradeText = 17775;

// The maker is installed for normal running. The factory below it is for tests and, when set, wins
// in CreateFinderWindow.
Finder::WindowFactory g_window_maker = nullptr;
Finder::WindowFactory g_window_factory = nullptr;
// Stands in for the process's command line when it is not empty.
std::vector<std::string> g_test_argv;
// Set once the test switch has been acted on, so that a later sync start does not open a second
// window.
bool g_test_window_opened = false;

// Controllers that have a window: kept until the window closes or the
// client quits.
std::vector<std::shared_ptr<Finder>>& Owned() {
  static std::vector<std::shared_ptr<Finder>> v;
  return v;
}

// The list behind FinderList. It holds no ownership, so an entry can outlive its controller and
// must be locked before use; the references that keep controllers alive are in Owned().
std::vector<std::weak_ptr<Finder>>& List() {
  static std::vector<std::weak_ptr<Finder>> v;
  return v;
}

// Whether a copy (and a delete) question was answered in this quit check.
bool g_copy_answered = false;
// Both flags are cleared at the start of each CloseAllForExit, so a Yes given in a quit that was
// then refused does not carry over to the next.
bool g_delete_answered = false;

// Null while the download service has no engine, so each caller tests it before use.
platform::com_ptr<IPlexa2> Engine() {
  return platform::com_ptr<IPlexa2>(DownloadService::GetInstance()->plexa2());
}

// Empty when the account has no folder set; callers take that as nothing to open.
std::u16string SyncFolder() {
  UserInfo info;
  UserMgr::GetUserInfo(&info);
  return info.sync_dir;
}

// Without a profile's preferences the answer is no, which leaves the built-in browser in charge.
bool PrefShowSystemExplorer() {
  PrefService* prefs = GetDefaultProfilePrefs();
  return prefs && prefs->GetBoolean(kShowSystemExplorer);
}

struct stat StatOf(const std::u16string& path, bool* ok) {
  // Zeroed first, so the result is defined even on failure, but it means something only when `*ok`
  // is true. An empty path fails without a system call. stat follows links: a link to a folder is
  // a folder, and a dangling link does not exist.
  struct stat st {};
  *ok =
      !path.empty() && ::stat(platform::utf16_to_utf8(path).c_str(), &st) == 0;
  return st;
}

bool Exists(const std::u16string& path) {
  bool ok;
  StatOf(path, &ok);
  return ok;
}

bool IsFolder(const std::u16string& path) {
  bool ok;
  const struct stat st = StatOf(path, &ok);
  return ok && S_ISDIR(st.st_mode);
}

// Works on the text alone: "/a/b" gives "/a", "/a" gives "/", and a name without a slash gives an
// empty string. A trailing slash is not removed first, so "/a/b/" gives "/a/b".
std::u16string ParentOf(const std::u16string& path) {
  const size_t slash = path.rfind(u'/');
  if (slash == std::u16string::npos)
    return std::u16string();
  return slash == 0 ? std::u16string(u"/") : path.substr(0, slash);
}

std::u16string WithoutTrailingSlash(std::u16string path) {
  // The size test keeps the root: "//" shrinks to "/" and stops there.
  while (path.size() > 1 && path.back() == u'/')
    path.pop_back();
  return path;
}

// Paths compare as the journal keys them: ASCII letter case folded.
std::u16string Fold(const std::u16string& path) {
  // "/Sync/Ab/" and "/sync/aB" both become "/SYNC/AB". Letters outside ASCII are left alone, so
  // names that differ only in the case of an accented letter stay different.
  std::u16string out = WithoutTrailingSlash(path);
  for (char16_t& c : out) {
    if (c >= u'a' && c <= u'z')
      c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return out;
}

// Compares text only: links and ".." are not resolved.
bool SamePath(const std::u16string& a, const std::u16string& b) {
  return Fold(a) == Fold(b);
}

// The engine's state of a path: 1 cloud-only folder, 2 synced folder, 3
// cloud-only file, 4 synced file; 0 when it does not know the path (or
// there is no engine).
int GetCloudFileState(const std::u16string& path) {
  platform::com_ptr<IPlexa2> engine = Engine();
  int32_t state = 0;
  if (!engine || FAILED(engine->GetPathSyncState(path.c_str(), &state)))
    return 0;
  return state;
}

// Whether `path` (itself with `test_self`, else its folder) lies under a
// folder kept off the disk by selective sync; any non-negative answer is a
// yes.
bool IsUnderCloudOnlyFolder(const std::u16string& path, bool test_self) {
  platform::com_ptr<IPlexa2> engine = Engine();
  // Without an engine the answer is no, so nothing is treated as kept off the disk.
  return engine &&
         engine->IsSelSyncIgnored(path.c_str(), test_self ? 1 : 0) >= 0;
}

// Asks for the default profile only once the process and its profile manager exist, so the entry
// points can be called early or late in the client's life and simply get null.
Profile* DefaultProfileIfManaged() {
  return g_process && g_process->profile_manager() ? GetDefaultProfile()
                                                   : nullptr;
}

// The open browser, or null.
std::shared_ptr<Finder> OpenBrowser() {
  return FinderList::GetFirst().lock();
}

}  // namespace

// ---- FinderList ----

std::weak_ptr<Finder> FinderList::GetFirst() {
  auto& list = List();
  // The front entry is handed out without a test that it is alive. This works because a dying
  // controller takes its own entry out through Remove.
  return list.empty() ? std::weak_ptr<Finder>() : list.front();
}

void FinderList::Add(const std::shared_ptr<Finder>& finder) {
  List().push_back(finder);
}

// Drops the given controller and any expired entries along with it. The second part is needed by
// ~Finder: by then the weak pointer no longer locks, so its own entry is recognised by being
// expired, not by its address. The address comparison serves OnWindowClosed, where the controller
// still lives.
void FinderList::Remove(const Finder* finder) {
  auto& list = List();
  list.erase(std::remove_if(list.begin(), list.end(),
                            [finder](const std::weak_ptr<Finder>& w) {
                              auto p = w.lock();
                              return !p || p.get() == finder;
                            }),
             list.end());
}

// Counts entries without testing whether they are alive.
size_t FinderList::Count() {
  return List().size();
}

// Forgets the controllers but destroys none of them, as the entries are weak.
void FinderList::Clear() {
  List().clear();
}

// Returns a copy, so a caller may close windows while walking it although each closing changes the
// real list.
std::vector<std::weak_ptr<Finder>> FinderList::Entries() {
  return List();
}

// ---- Preferences ----

void RegisterFinderPrefs(PrefService* p) {
  p->RegisterBooleanPref(kShowSystemExplorerSet, false);
  p->RegisterBooleanPref(kShowSystemExplorer, false);
  p->RegisterDictionaryPref(kWindowPlacement);
  p->RegisterIntegerPref("finder.window_placement.x", 200);
  p->RegisterIntegerPref("finder.window_placement.y", 150);
  p->RegisterIntegerPref("finder.window_placement.width", 878);
  p->RegisterIntegerPref("finder.window_placement.height", 600);
  // True means maximised. GetSavedWindowShowState reads it for the window without an app name.
  p->RegisterBooleanPref("finder.window_placement.window_state", false);
  p->RegisterIntegerPref(kWindowViewMode, 0);
  p->RegisterIntegerPref("finder.listview_column_width.name", 360);
  p->RegisterIntegerPref("finder.listview_column_width.time", 140);
  p->RegisterIntegerPref("finder.listview_column_width.type", 110);
  p->RegisterIntegerPref("finder.listview_column_width.size", 75);
  p->RegisterIntegerPref("finder.listview_column_width.stat", 140);
  p->RegisterIntegerPref("finder.listview_sort.column", 0);
  p->RegisterBooleanPref("finder.listview_sort.asc", true);
}

// ---- Life ----

Finder::Finder(Profile* profile) : profile_(profile), command_updater_(this) {
  if (profile_ && profile_->GetPrefs())
    profile_registrar_.Init(profile_->GetPrefs());
  if (g_process)
    local_state_registrar_.Init(g_process->local_state());
  InitCommandState();
}

// The registrars are emptied first, so no preference change can reach a controller that is being
// taken apart. Remove does no harm for a controller that was never listed.
Finder::~Finder() {
  profile_registrar_.RemoveAll();
  local_state_registrar_.RemoveAll();
  extra_commands_.clear();
  main_menu_ = 0;
  FinderList::Remove(this);
}

// May return null when neither a factory nor a maker is set; the caller then has to give up on the
// browser.
FinderWindow* Finder::CreateFinderWindow() {
  if (g_window_factory)
    return g_window_factory(this);
  if (!g_window_maker) {
    ZLOG_WARNING("not joined: the browser's window");
    return nullptr;
  }
  return g_window_maker(this);
}

void Finder::Observe(int,
                     const NotificationSource&,
                     const NotificationDetails&) {}

// Either view may be null, and the code that uses them tests for it.
void Finder::SetFileViews(FinderIconViewContents* icon_view,
                          FinderIconViewContents* list_view) {
  icon_view_ = icon_view;
  list_view_ = list_view;
}

// ---- Window placement and view mode ----

std::string Finder::GetWindowPlacementPrefName() const {
  std::string name = kWindowPlacement;
  if (!app_name_.empty())
    name += "_" + app_name_;
  return name;
}

QRect Finder::GetSavedWindowBounds() const {
  return WindowSizer::ComputeInitialBounds(
      app_name_, override_bounds_, profile_ ? profile_->GetPrefs() : nullptr,
      GetWindowPlacementPrefName(), window_);
}

// A show state set on the controller wins over anything saved. Otherwise the placement of this
// window's own profile is read, with the default profile as the fallback, and the answer is 3 for
// maximised and 1 for everything else, including no preferences at all.
int Finder::GetSavedWindowShowState() const {
  if (show_state_ != 0)
    return show_state_;
  PrefService* prefs = profile_ ? profile_->GetPrefs() : nullptr;
  if (!prefs)
    prefs = GetDefaultProfilePrefs();
  bool maximised = false;
  if (prefs) {
    if (const Value* placement =
            prefs->GetDictionary(GetWindowPlacementPrefName().c_str())) {
      const Value* state = nullptr;
      if (placement->GetWithoutPathExpansion("window_state", &state))
        state->GetAsBoolean(&maximised);
    }
    // What the window writes when it moves or changes size.
    if (!maximised && app_name_.empty())
      maximised = prefs->GetBoolean("finder.window_placement.window_state");
  }
  return maximised ? 3 : 1;
}

bool Finder::IsOverlayViewShown() const {
  return window_ && window_->HasOverlay();
}

// Null in any mode other than icon or list, and also when the chosen view was not set.
FinderIconViewContents* Finder::GetActiveFileView() const {
  switch (view_mode_) {
    case kIconView:
      return icon_view_;
    case kListView:
      return list_view_;
    default:
      return nullptr;
  }
}

// Switches between the icon and the list view, carrying over folder, sort order and selection.
// Setting the current mode again returns at once and writes nothing.
void Finder::SetViewMode(int mode) {
  if (mode == view_mode_)
    return;
  // Changed before the views are touched, so anything below that asks for the active view already
  // gets the new one.
  view_mode_ = mode;
  FinderIconViewContents* to = nullptr;
  FinderIconViewContents* from = nullptr;
  if (mode == kIconView) {
    to = icon_view_;
    from = list_view_;
  } else if (mode == kListView) {
    to = list_view_;
    from = icon_view_;
  }
  if (mode == kIconView || mode == kListView) {
    std::vector<std::u16string> selected;
    std::u16string folder;
    if (from) {
      // Selection and folder are read before the old view is hidden, while its state is certainly
      // intact.
      selected = from->GetSelectedItems();
      folder = from->GetCurrentPath();
      from->SetShown(false);
    }
    if (to) {
      // The new view listens to the folder provider before it navigates, so it is in place for
      // whatever the navigation makes the provider report.
      to->BecomeProviderObserver();
      to->SetShown(true);
      if (from)
        to->SetSortState(from->sort_key(), from->sort_order());
      to->NavigateToPath(folder, 0);
      bool first = true;
      // Selecting comes after navigating because the items belong to the new folder. The first
      // call starts a new selection and the rest add to it: three paths pass false, true, true.
      for (const std::u16string& path : selected) {
        to->SelectItem(path, !first);
        first = false;
      }
      to->RefreshLayout();
    }
  }
  // The mode is written to the default profile's preferences and committed at once, so it is not
  // left to a later save.
  if (PrefService* prefs = GetDefaultProfilePrefs()) {
    prefs->SetInteger(kWindowViewMode, mode);
    prefs->CommitPendingWrite();
  }
}

// ---- Panels and views ----

QWidget* Finder::ActiveWidget() const {
  FinderIconViewContents* view = GetActiveFileView();
  return view ? view->GetWidget() : nullptr;
}

void Finder::CloseWaitPanel() {
  // The panel's window may have gone with its owner already.
  if (info_panel_wait_ && info_panel_wait_->widget())
    info_panel_wait_->ClosePanel();
  info_panel_wait_ = nullptr;
}

void Finder::CloseOperationPanel() {
  if (operation_panel_ && operation_panel_->widget())
    operation_panel_->ClosePanel();
  operation_panel_ = nullptr;
}

// Closes the earlier panel first, so at most one operation text is up at a time. Without a given
// parent the panel belongs to the active view.
void Finder::ShowOperationPanel(const std::u16string& text, QWidget* parent) {
  CloseOperationPanel();
  ShellStep("Finder::ShowOperationPanel(" + platform::utf16_to_utf8(text) +
            ")");
  operation_panel_ =
      new InfoPanelTextTip(parent ? parent : ActiveWidget(), text);
  operation_panel_->ShowPanel();
}

void Finder::ShowWaitPanel(const std::u16string& text) {
  CloseWaitPanel();
  ShellStep("InfoPanelWait(" + platform::utf16_to_utf8(text) + ")");
  // The panel is modal: its owner's window takes no input until it closes.
  info_panel_wait_ = new InfoPanelWait(ActiveWidget());
  info_panel_wait_->SetText(text);
  info_panel_wait_->ShowPanel();
}

// Replaces an open preview. The old one's closing may be reported at once or later; both are
// harmless, because OnPreviewClosed compares the sender with `preview_`, which by then is null or
// the new preview.
void Finder::OpenPreview(const std::u16string& path) {
  FinderIconViewContents* view = GetActiveFileView();
  if (!view)
    return;
  if (preview_ && preview_->widget())
    preview_->widget()->Close();  // one preview at a time
  auto* preview = new FullScreenPreview(view->GetWidget());
  preview_ = preview;
  // The list of pictures goes in before the path, so the preview already has it when told which
  // picture to show.
  preview->SetPictures(view->GetPictureItems());
  preview->ShowPicture(path);
  preview->ShowPreview();
  // Comes last, after the old preview was closed, since an immediate closing report sets this to
  // false.
  view->SetPreviewOpen(true);
}

void Finder::ForwardToPreview(const std::u16string& path,
                              const std::vector<uint8_t>& bytes) {
  // Thumbnails that arrive when no preview is open are dropped.
  if (preview_)
    preview_->OnThumbnail(path, bytes);
}

// A late report from a preview that has already been replaced is ignored. Without this test it
// would clear the pointer to the one now on screen and mark the view as having none.
void Finder::OnPreviewClosed(FullScreenPreview* preview) {
  if (preview != preview_)
    return;
  preview_ = nullptr;
  if (FinderIconViewContents* view = GetActiveFileView())
    view->SetPreviewOpen(false);
}

void Finder::OnPreviewPictureDeleted() {
  if (preview_)
    preview_->RemoveCurrentPicture();
}

void Finder::OpenSendToPhone() {
  FinderIconViewContents* view = GetActiveFileView();
  if (!view)
    return;
  auto* panel = new InfoPanelSendToPhone(view->GetWidget());
  panel->ShowSendToPhonePanel();
}

void Finder::SendToPhoneFromToolbar() {
  zembra_task_statistic::GetInstance()->ReportEvent("E1160", "");
  OpenSendToPhone();
}

void Finder::ShowMainMenu(const QPoint& point) {
  const bool edit_mode = window_ && window_->IsToolbarEditMode();
  main_menu_ = 1;
  if (window_)
    window_->Activate();
  RunStatusTrayMenu(2, edit_mode, point.x(), point.y());
  zembra_task_statistic::GetInstance()->SetUserFields("P109", "V1043");
  zembra_task_statistic::GetInstance()->ReportEvent("E1034", "");
}

void Finder::ShowTip(const std::u16string& text) {
  if (window_)
    window_->ShowTip(text, true);
}

void Finder::StartUpload() {
  FinderIconViewContents* view = GetActiveFileView();
  if (!view)
    return;
  // Refused while search results are shown; the user is told, and the guide and the overlay stay
  // as they were.
  if (view->IsSearchResults()) {
    qui::ZembraStyleMessageBox::ShowMessageBox(
        view->GetWidget(),
        qui::LocalizedStringOr(17769, u"搜索模式下无法进行此操作。"),
        qui::LocalizedStringOr(12637, u"提示"), 0x30, nullptr, 0);
    return;
  }
  // Read before the guide is closed and the upload begins, as either may change whether an overlay
  // is up. The scan below depends on the state at the time of the command.
  const bool overlay = IsOverlayViewShown();
  if (window_)
    window_->CloseAddFileGuide();
  view->StartUpload();
  if (overlay)
    UsbScanOnce::GetInstance()->Run();
}

void Finder::DeleteInView(const std::u16string& path, QWidget*) {
  if (FinderIconViewContents* view = GetActiveFileView())
    view->DeleteFromView(path);
}

void Finder::SetCloudItemsVisible(bool visible) {
  if (FinderIconViewContents* view = GetActiveFileView())
    view->SetCloudItemsVisible(visible);
}

void Finder::SetSearchText(const std::u16string& text) {
  if (window_)
    window_->SetSearchText(text);
}

void Finder::OnSearchStarted() {
  if (window_)
    window_->OnSearchStarted();
}

void Finder::OnSearchEnded() {
  if (window_)
    window_->OnSearchEnded();
}

void Finder::UpdateSyncStatus(int32_t code,
                              const std::u16string& json,
                              int32_t extra) {
  // The JSON alone decides whether something is new: a repeated text is dropped even if `code` or
  // `extra` differ. This keeps the regular ticks of the tray from redrawing the window.
  if (json == last_sync_status_)
    return;
  last_sync_status_ = json;
  SetLastStatusJson(json);
  std::u16string text;
  const nlohmann::json parsed = read_json(platform::utf16_to_utf8(json));
  // The type is tested before the value is taken, because get<std::string>() throws on a number or
  // null. A text that does not parse to an object, or lacks the field, leaves `text` empty.
  if (parsed.is_object() && parsed.contains("sync_status") &&
      parsed["sync_status"].is_string())
    text = platform::utf8_to_utf16(parsed["sync_status"].get<std::string>());
  // The error text replaces whatever the JSON said.
  if (code == 2)
    text = qui::LocalizedStringOr(17770, u"同步错误");
  if (window_)
    window_->UpdateSyncStatus(code, text, extra);
}

// ---- Opening and revealing ----

std::weak_ptr<Finder> Finder::Open(Profile* profile) {
  if (!ZDCHECK(profile))
    return {};
  const std::u16string sync_folder = SyncFolder();
  if (!sync_folder.empty())
    finder_shell::OpenFolder(sync_folder);
  // A controller without a window: nobody keeps it, so it goes at once.
  auto finder = std::make_shared<Finder>(profile);
  return finder;
}

void Finder::OpenDefault() {
  if (Profile* profile = DefaultProfileIfManaged())
    Open(profile);
}

bool Finder::CanShowDeviceNotice() {
  return true;
}

// The result tells whether the request was handled. False means that the setting is off and the
// caller should show its own browser; true is returned even if there is no sync folder to open.
bool Finder::OpenSystemExplorerOrFinder() {
  if (!PrefShowSystemExplorer())
    return false;
  const std::u16string sync_folder = SyncFolder();
  if (!sync_folder.empty())
    finder_shell::OpenFolder(sync_folder);
  return true;
}

// True means the desktop's file manager was asked and the caller must stop. Anything that is not
// an existing folder, a missing path included, goes to ShowInExplorer.
bool Finder::ShowInSystemExplorerIfSet(const std::u16string& path) {
  if (!PrefShowSystemExplorer())
    return false;
  if (IsFolder(path))
    finder_shell::OpenFolder(path);
  else
    finder_shell::ShowInExplorer(path);
  return true;
}

// A listed controller is not enough: its entry may have expired or its window may be null, so each
// one is locked and looked at.
bool Finder::HasBrowserWindow() {
  for (const std::weak_ptr<Finder>& w : FinderList::Entries()) {
    const std::shared_ptr<Finder> finder = w.lock();
    if (finder && finder->window_)
      return true;
  }
  return false;
}

// Shows a path in the desktop's file manager or the built-in browser, whichever applies, and
// returns true on every way out. The result says nothing about whether the path was found.
bool Finder::NavigateToLocalPath(const std::u16string& path,
                                 bool show_in_system) {
  const std::u16string sync_folder = SyncFolder();
  const int state = GetCloudFileState(path);
  // Without a browser window the built-in browser cannot show the path
  // (opening it opens the sync folder in the desktop's file manager): the
  // desktop's file manager shows the path itself instead.
  if (PrefShowSystemExplorer() || show_in_system || !HasBrowserWindow()) {
    bool ok;
    // One stat serves all the cases: a folder is opened, a file is shown in its folder, and a
    // missing path gives a message if the system view was asked for, otherwise the sync folder.
    const struct stat st = StatOf(path, &ok);
    if (ok && S_ISDIR(st.st_mode)) {
      finder_shell::OpenFolder(path);
    } else if (ok) {
      finder_shell::ShowInExplorer(path);
    } else if (show_in_system) {
      finder_shell::SystemMessageBox(
          qui::LocalizedStringOr(17771, u"此文件已被删除或修改"),
          qui::LocalizedStringOr(17772, u"此位置不存在"), finder_shell::kMbOk);
    } else if (!sync_folder.empty()) {
      finder_shell::OpenFolder(sync_folder);
    }
    return true;
  }
  // The engine must know the path, and its folder must be visible: either on disk or cloud items
  // are shown. If "/Sync/a" is kept off the disk and cloud items are hidden, "/Sync/a/b.txt"
  // cannot be displayed, and the sync folder is revealed instead.
  if (state != 0 &&
      (!IsUnderCloudOnlyFolder(ParentOf(path), true) ||
       FolderDataProvider::GetInstance()->IsCloudItemsVisible())) {
    RevealSyncedPath(path);
  } else {
    RevealLocalPath(sync_folder);
  }
  return true;
}

// Brings the window forward and takes the view and its toolbar out of search mode. A caller that
// needs to know whether results were being shown must ask before this call, because afterwards the
// answer is lost.
FinderIconViewContents* Finder::PrepareForReveal() {
  if (window_)
    window_->Show();
  FinderIconViewContents* view = GetActiveFileView();
  if (!view)
    return nullptr;
  view->LeaveSearchMode();
  if (window_)
    window_->SetToolbarMode(false, 0);
  return view;
}

// Shows an existing local path: a folder is entered, a file is selected in its parent. False means
// it is not on disk, there is no browser or view, or the view refused the folder or the item.
bool Finder::RevealLocalPath(const std::u16string& path) {
  if (ShowInSystemExplorerIfSet(path))
    return true;
  if (!Exists(path))
    return false;
  // Open shows the sync folder in the desktop's file manager and lists no controller. With an
  // empty list the lookup below therefore still finds none, and the call ends with false.
  if (FinderList::Count() == 0) {
    if (Profile* profile = DefaultProfileIfManaged())
      Open(profile);
  }
  std::shared_ptr<Finder> finder = OpenBrowser();
  if (!finder)
    return false;
  const bool searching = [&] {
    FinderIconViewContents* v = finder->GetActiveFileView();
    return v && v->IsSearchResults();
  }();
  FinderIconViewContents* view = finder->PrepareForReveal();
  if (!view)
    return false;
  const std::u16string folder = IsFolder(path) ? path : ParentOf(path);
  // After a search the view is sent to the folder even if its current path is the same, since
  // until then it was showing results and not that folder.
  if (searching || !SamePath(view->GetCurrentPath(), folder)) {
    if (!view->NavigateToPath(folder, 0))
      return false;
  }
  view->ClearSelection();
  return view->SelectItem(path, false);
}

// Only the first path decides whether the system view is used and whether there is anything to
// reveal; the others are not tested for existence.
bool Finder::RevealLocalPaths(const std::vector<std::u16string>& paths) {
  if (paths.empty())
    return false;
  if (ShowInSystemExplorerIfSet(paths.front()))
    return true;
  if (!Exists(paths.front()))
    return false;
  if (FinderList::Count() == 0) {
    if (Profile* profile = DefaultProfileIfManaged())
      Open(profile);
  }
  std::shared_ptr<Finder> finder = OpenBrowser();
  if (!finder)
    return false;
  FinderIconViewContents* active = finder->GetActiveFileView();
  const bool searching = active && active->IsSearchResults();
  FinderIconViewContents* view = finder->PrepareForReveal();
  if (!view)
    return false;
  // Moves through the parents in order and skips those that are not folders. For "/s/a/1" and
  // "/s/b/2" the view ends in "/s/b", and the selection is made there.
  for (const std::u16string& path : paths) {
    const std::u16string parent = ParentOf(path);
    if (!IsFolder(parent))
      continue;
    if (!searching && SamePath(view->GetCurrentPath(), parent))
      continue;
    if (!view->NavigateToPath(parent, 0))
      return false;
  }
  view->ClearSelection();
  bool first = true;
  // The first item replaces the selection and the others extend it. An item that cannot be
  // selected does not change the result.
  for (const std::u16string& path : paths) {
    view->SelectItem(path, !first);
    first = false;
  }
  return true;
}

// Like RevealLocalPath, but it relies on the engine's state instead of the disk, so it also works
// for an item that exists only in the cloud. State 0, an unknown path, is refused before anything
// is opened.
bool Finder::RevealSyncedPath(const std::u16string& path) {
  const int state = GetCloudFileState(path);
  if (state == 0)
    return false;
  if (FinderList::Count() == 0) {
    if (Profile* profile = DefaultProfileIfManaged())
      Open(profile);
  }
  std::shared_ptr<Finder> finder = OpenBrowser();
  if (!finder)
    return false;
  FinderIconViewContents* active = finder->GetActiveFileView();
  const bool searching = active && active->IsSearchResults();
  FinderIconViewContents* view = finder->PrepareForReveal();
  if (!view)
    return false;
  // States 1 and 2 are folders and are entered themselves; files, 3 and 4, are shown in their
  // parent. The disk cannot be asked, as a cloud-only folder is not there.
  const std::u16string folder =
      state == 1 || state == 2 ? path : ParentOf(path);
  if (searching || !SamePath(view->GetCurrentPath(), folder))
    view->NavigateToPath(folder, 0);
  view->ClearSelection();
  return view->SelectItem(path, false);
}

// ---- Quitting ----

namespace {

// One running job of the quit check: its kind's question, asked once per
// kind; Yes stops the job. False when the user keeps the client.
bool ConfirmStopFileOperation(const FileJob& job) {
  const bool copy = job.kind == FileJob::kCopy;
  // A reference, so the Yes below is remembered for this kind alone. With two copies and one
  // delete running there are two questions and three stops.
  bool& answered = copy ? g_copy_answered : g_delete_answered;
  if (!answered) {
    const std::u16string text =
        copy ? qui::LocalizedStringOr(
                   kStopCopyQuestionText,
                   u"正在向Zembra复制文件，退出将停止复制，是否继续退出？")
             : qui::LocalizedStringOr(
                   kStopDeleteQuestionText,
                   u"正在删除Zembra文件，退出将停止删除，是否继续退出？");
    if (finder_shell::SystemMessageBox(
            text, u"Zembra",
            finder_shell::kMbYesNo | finder_shell::kMbIconWarning) !=
        finder_shell::kIdYes)
      return false;
    answered = true;
  }
  // The job is stopped at once, not after all questions are answered. Yes for the copy and No for
  // the delete leaves the client running with the copy already stopped.
  StopFileJob(job.id);
  return true;
}

}  // namespace

// The quit check. Everything that can be refused comes before the windows are closed, so a No
// leaves the browsers open; the message boxes are gone by then. True means that the client may
// end.
bool Finder::CloseAllForExit() {
  // 1. The message boxes; a closing box leaves the list, so a snapshot.
  const std::vector<qui::ZembraStyleMessageBox*> boxes =
      qui::OpenMessageBoxList::Snapshot();
  for (qui::ZembraStyleMessageBox* box : boxes)
    box->Close();
  // 2, 3. The running copy and delete jobs: at most one question of each
  // kind; any answer but Yes keeps the client.
  g_copy_answered = false;
  g_delete_answered = false;
  for (const FileJob& job : RunningFileJobs()) {
    if (!ConfirmStopFileOperation(job))
      return false;
  }
  // 5. Every browser closes its window; the list is emptied.
  for (const std::weak_ptr<Finder>& entry : FinderList::Entries()) {
    if (auto finder = entry.lock()) {
      if (finder->window_)
        finder->window_->Close(true);
    }
  }
  FinderList::Clear();
  // Releases the remaining controllers. Their destructors call FinderList::Remove, which finds the
  // list already empty.
  Owned().clear();
  return true;
}

// ---- Entry points on the open browser ----

void Finder::RefreshActiveView() {
  // The pattern of these entry points: take a reference to the open browser, do nothing when there
  // is none, and hold the reference until the call is over.
  if (auto finder = OpenBrowser()) {
    if (FinderIconViewContents* view = finder->GetActiveFileView())
      view->Refresh(false);
  }
}

void Finder::RecheckActiveFolder() {
  if (auto finder = OpenBrowser()) {
    if (FinderIconViewContents* view = finder->GetActiveFileView())
      view->RecheckCloudState();
  }
}

// Brings the engine's finished items into the folder data: bit 0x4 adds and bit 0x8 removes. With
// 0xC an item is added and then removed, so removal wins.
void Finder::ApplyOperationItems(const std::vector<cloud_item>& items,
                                 int32_t flags) {
  auto finder = OpenBrowser();
  FinderIconViewContents* view = finder ? finder->GetActiveFileView() : nullptr;
  if (!view)
    return;
  for (const cloud_item& item : items) {
    // Adding is held back while the view has an operation path pending, and this is asked again
    // for each item. Removal has no such condition.
    if ((flags & 0x4) && !view->HasPendingOperationPath())
      FolderDataProvider::GetInstance()->AddCloudFile(item);
    if (flags & 0x8)
      FolderDataProvider::GetInstance()->DelCloudFile(item);
  }
}

void Finder::ShowDatabaseUpgradeProgress(int percent) {
  auto finder = OpenBrowser();
  if (!finder || !finder->window_)
    return;
  // 42 gives the text followed by "42%" with false as the second argument; at 100 it is true, as
  // for ordinary tips.
  finder->window_->ShowTip(
      qui::LocalizedStringOr(
          kDatabaseUpgradeText,
          u"正在进行本地数据库升级，暂时无法访问云端数据，请稍候。") +
          platform::utf8_to_utf16(std::to_string(percent)) + u"%",
      percent == 100);
}

void Finder::RefreshAccountInfo() {
  auto finder = OpenBrowser();
  if (finder && finder->window_)
    finder->window_->UpdateUserInfo();
}

void Finder::HideActivationBubble() {
  auto finder = OpenBrowser();
  if (finder && finder->window_)
    finder->window_->ShowGuideBubble(false, 1, std::u16string());
}

void Finder::ShowBanner() {
  auto finder = OpenBrowser();
  if (finder && finder->window_)
    finder->window_->ShowBanner();
}

void Finder::ShowTipInOpenBrowser(const std::u16string& text) {
  auto finder = OpenBrowser();
  if (finder && finder->window_)
    finder->window_->ShowTip(text, true);
}

// Also true when no browser is open, since then there is nothing that could be covered.
bool Finder::HasNoWindowOverlay() {
  auto finder = OpenBrowser();
  return !finder || !finder->IsOverlayViewShown();
}

// ---- The browser window ----

namespace {

// The browser's status receiver at the tray: the tray's status of each tick
// and the database conversion reach the open browser.
class FinderStatusObserver : public TrayStatusObserver {
 public:
  // The tray's flag arrives at the window as `extra`, 1 or 0.
  void OnTrayStatus(int code, const std::u16string& json, bool flag) override {
    if (std::shared_ptr<Finder> finder = OpenBrowser())
      finder->UpdateSyncStatus(code, json, flag ? 1 : 0);
  }
  void OnConvertToleveldb(int percent) override {
    Finder::ShowDatabaseUpgradeProgress(percent);
  }
};

TrayStatusObserver* StatusObserver() {
  // Created once and not deleted, so the pointer the tray holds stays valid right to the end of
  // the process.
  static FinderStatusObserver* observer = new FinderStatusObserver();
  return observer;
}

}  // namespace

// Opens the built-in browser over `folder`, or over the sync folder when that is empty. If no
// window can be made, null is returned and nothing has been registered; the controller goes with
// its last reference.
std::shared_ptr<Finder> Finder::OpenBrowserWindow(
    Profile* profile,
    const std::u16string& folder) {
  if (!ZDCHECK(profile))
    return nullptr;
  auto finder = std::make_shared<Finder>(profile);
  FinderWindow* window = finder->CreateFinderWindow();
  if (!window)
    return nullptr;
  // The window is set before the controller is listed, so whoever finds it through the list finds
  // it complete.
  finder->window_ = window;
  // This reference keeps the browser alive until OnWindowClosed; the caller may drop the one it
  // gets back.
  Owned().push_back(finder);
  FinderList::Add(finder);
  // Set once the controller is listed, because the receiver looks for its browser there at each
  // status.
  StatusTrayHandler::GetInstance()->SetStatusObserver(StatusObserver());
  window->Show();
  const std::u16string shown = folder.empty() ? SyncFolder() : folder;
  if (FinderIconViewContents* view = finder->GetActiveFileView())
    view->NavigateToPath(shown, 0);
  ZLOG_INFO("file browser window opened over " +
            platform::utf16_to_utf8(shown));
  return finder;
}

// Opens a browser window when the client was started with the test switch, once per process.
// Without the switch the latch stays unset and each sync start looks at the command line again.
void Finder::OnSyncStarted(const std::u16string& sync_folder) {
  if (g_test_window_opened)
    return;
  const CommandLine command_line = g_test_argv.empty()
                                       ? CommandLine::ForCurrentProcess()
                                       : CommandLine(g_test_argv);
  if (!command_line.HasSwitch("finder-test"))
    return;
  // Set before the profile is looked up, so a missing profile is logged once and not tried again.
  g_test_window_opened = true;
  const std::string dir = command_line.GetSwitchValue("finder-test");
  Profile* profile = DefaultProfileIfManaged();
  if (!profile) {
    ZLOG_WARNING("--finder-test: no profile to open the browser for");
    return;
  }
  // A switch without a value means the folder that has just begun to sync.
  OpenBrowserWindow(profile,
                    dir.empty() ? sync_folder : platform::utf8_to_utf16(dir));
}

// Ends the controller's registration and then its ownership. Dropping the owned reference can
// destroy it, so a caller that holds no reference of its own must not touch the controller
// afterwards.
void Finder::OnWindowClosed(Finder* finder) {
  FinderList::Remove(finder);
  // With the last browser gone the tray has nobody to report to. This comes before the controller
  // is released.
  if (FinderList::Count() == 0)
    StatusTrayHandler::GetInstance()->SetStatusObserver(nullptr);
  auto& owned = Owned();
  owned.erase(std::remove_if(owned.begin(), owned.end(),
                             [finder](const std::shared_ptr<Finder>& p) {
                               return p.get() == finder;
                             }),
              owned.end());
}

void Finder::InstallWindowMaker(WindowFactory maker) {
  g_window_maker = maker;
}

void Finder::SetWindowFactoryForTesting(WindowFactory factory) {
  g_window_factory = factory;
}

void Finder::SetCommandLineForTesting(const std::vector<std::string>& argv) {
  g_test_argv = argv;
}

// Returns the statics to their starting state, except for the installed window maker, which stays
// in place.
void Finder::ResetForTesting() {
  FinderList::Clear();
  Owned().clear();
  g_test_window_opened = false;
  g_test_argv.clear();
  g_window_factory = nullptr;
}

// ---- The engine sink's receiver ----

namespace {

// Passes the engine's answers to whichever browser is open when they arrive, not necessarily the
// one that asked. An answer that finds no browser is dropped.
class EventsReceiver : public FinderEvents {
 public:
  void OnIconsChanged(const std::set<std::u16string>& paths) override {
    if (auto f = OpenBrowser())
      f->OnIconsChanged(paths);
  }
  void OnSendPhoneSMSResult(int32_t result, const std::u16string&) override {
    if (auto f = OpenBrowser())
      f->OnPhoneSmsResult(result);
  }
  // The engine's share-link answer: result, link, share id, the shared
  // folder's text (the answer is shown for the path that was asked for)
  // and the creator's text.
  void OnCreateShareFolderResult(int32_t result,
                                 const std::u16string& link,
                                 int64_t id,
                                 const std::u16string&,
                                 const std::u16string& creator) override {
    if (auto f = OpenBrowser()) {
      ShareLinkAnswer answer;
      answer.result = result;
      answer.link = link;
      answer.share_id = id;
      answer.creator = creator;
      f->OnShareLinkResult(answer);
    }
  }
  void OnDeleteCloudFiles(int32_t result) override {
    if (auto f = OpenBrowser())
      f->OnDeleteCloudFilesResult(result);
  }
  void OnRenameCloudFile(int32_t result) override {
    if (auto f = OpenBrowser())
      f->OnRenameCloudFileResult(result);
  }
  void OnPastedItems(const std::vector<std::u16string>& paths) override {
    if (auto f = OpenBrowser())
      f->ApplyPastedItems(paths);
  }
  void OnCopyCloudFiles(int32_t result) override {
    if (auto f = OpenBrowser())
      f->OnCopyCloudFilesResult(result);
  }
  void OnMoveCloudFiles(int32_t result) override {
    if (auto f = OpenBrowser())
      f->OnMoveCloudFilesResult(result);
  }
  void OnCacheCloudFiles(int32_t result) override {
    if (auto f = OpenBrowser())
      f->OnCacheCloudFilesResult(result);
  }
  void OnAddCloudDir(int32_t result) override {
    if (auto f = OpenBrowser())
      f->OnAddCloudDirResult(result);
  }
  void OnSearchFile(int32_t code) override {
    if (auto f = OpenBrowser())
      f->OnSearchFileResult(code);
  }
  void OnOperationItems(const std::vector<cloud_item>& items,
                        int32_t flags) override {
    // No lookup here: the static method finds the open browser itself.
    Finder::ApplyOperationItems(items, flags);
  }
};

}  // namespace

std::shared_ptr<FinderEvents> FinderEventsReceiver() {
  // Made at the first call and shared from then on, so each caller gets the same receiver and none
  // of them ends its life by letting go.
  static const std::shared_ptr<FinderEvents> receiver =
      std::make_shared<EventsReceiver>();
  return receiver;
}
