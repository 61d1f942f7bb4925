// Test ground of the file browser's controller: a file view and a window
// that write every call they get into one log, with the state a test sets
// (selection, shown folder, search mode, sort), and a controller with its
// recording window entered in FinderList as the window will enter it.
//
//   client_test::FinderFixture f;            // browser open, icon view active
//   f.icon.selected = {u"/s/a.txt"};
//   f.finder->ExecuteCommand(53407);
//   EXPECT_EQ(f.log, (Lines{...}));
#pragma once

#include <QWidget>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/coresync/account/account_test_util.h"
#include "client/finder/data/file_item_info.h"
#include "client/finder/finder.h"
#include "client/finder/finder_window.h"
#include "client/finder/views/finder_pieces.h"
#include "platform/text/utf.h"

namespace client_test {

using Lines = std::vector<std::string>;

// The engine as the browser asks it: listings of cloud-only entries by
// folder, the folders kept off the disk, the journal's states; every
// browser call one line in `calls`.
class BrowserEngine : public RecordingEngine {
 public:
  // Keyed by the folder exactly as the browser passes it; a folder without an entry counts as
  // empty, not as an error.
  std::map<std::u16string, std::vector<cloud_item>> listings;
  // Full paths without a trailing slash, because IsSelSyncIgnored adds the slash itself when it
  // looks for paths below them.
  std::set<std::u16string> excluded;
  // A path without an entry is unknown to the engine, which is different from an entry holding 0:
  // the first makes GetPathSyncState fail, the second succeeds.
  std::map<std::u16string, int32_t> states;

  HRESULT GetCloudFileList(const char16_t* folder,
                           cloud_item* buffer,
                           uint32_t capacity,
                           uint32_t* count) override {
    // Listing takes two calls. Capacity 0 looks the folder up, keeps a copy of its rows and
    // reports their number; the next call, with a buffer, is served from that copy and does not
    // look at its folder argument. The two calls must therefore come as a pair for the same
    // folder.
    if (capacity == 0) {
      auto it = listings.find(folder);
      listing_ = it == listings.end() ? std::vector<cloud_item>() : it->second;
      *count = static_cast<uint32_t>(listing_.size());
      return S_OK;
    }
    // Never writes past the caller's buffer: with three rows kept and a capacity of two, two are
    // copied and the count says 2.
    const uint32_t n =
        std::min<uint32_t>(capacity, static_cast<uint32_t>(listing_.size()));
    std::copy_n(listing_.begin(), n, buffer);
    *count = n;
    return S_OK;
  }
  // As the engine answers: `path` itself (a folder) or its folder lies in
  // or under an excluded folder.
  HRESULT IsSelSyncIgnored(const char16_t* path, int32_t is_folder) override {
    std::u16string folder = path;
    // A file is judged by the folder it lies in. For "/s/cloud/c.txt" that is "/s/cloud", which
    // then matches an excluded "/s/cloud" directly.
    if (!is_folder)
      folder = folder.substr(0, folder.rfind(u'/'));
    for (const auto& e : excluded) {
      // The slash behind the excluded folder keeps neighbours apart: with "/s/cloud" excluded,
      // "/s/cloud/x" matches and "/s/cloud2" does not.
      if (folder == e || folder.rfind(e + u"/", 0) == 0)
        return S_OK;
    }
    // The engine's way of saying "not ignored", an ordinary answer rather than a breakdown.
    return E_FAIL;
  }
  HRESULT GetPathSyncState(const char16_t* path, int32_t* state) override {
    // The state is written in both cases, as 0 for an unknown path, so the caller's variable is
    // never left unset.
    auto it = states.find(path);
    *state = it == states.end() ? 0 : it->second;
    return it == states.end() ? E_FAIL : S_OK;
  }
  HRESULT ConvertToCloudFile(const plexa_text_list* l, int32_t v) override {
    // From here on the calls are actions and leave a line, unlike the three lookups above. Each
    // path is followed by a comma and a space, so the number can close the list: two paths and 1
    // give "ConvertToCloudFile(a, b, 1)", and an empty list gives "ConvertToCloudFile(1)".
    std::string line = "ConvertToCloudFile(";
    for (uint32_t i = 0; i < l->count; ++i)
      line += U8(l->texts[i]) + ", ";
    Note(line + std::to_string(v) + ")");
    return S_OK;
  }
  HRESULT DeleteCloudFiles(const plexa_text_list* l, int32_t v) override {
    std::string line = "DeleteCloudFiles(";
    for (uint32_t i = 0; i < l->count; ++i)
      line += U8(l->texts[i]) + ", ";
    Note(line + std::to_string(v) + ")");
    return S_OK;
  }
  HRESULT CancelDownloadFiles(const char16_t* path) override {
    Note("CancelDownloadFiles(" + U8(path) + ")");
    return S_OK;
  }
  HRESULT RequestThumbnails(const plexa_text_list* l) override {
    // No number follows the paths here, so the separator goes in front of each path but the first,
    // and none is left hanging at the end.
    std::string line = "RequestThumbnails(";
    for (uint32_t i = 0; i < l->count; ++i)
      line += (i ? ", " : "") + U8(l->texts[i]);
    Note(line + ")");
    return S_OK;
  }
  HRESULT CreateShareSingleFileExternal(int32_t v,
                                        uintptr_t selector,
                                        const char16_t* path) override {
    Note("CreateShareSingleFileExternal(" + std::to_string(v) + ", " +
         std::to_string(selector) + ", " + U8(path) + ")");
    return S_OK;
  }

 private:
  // The rows found by the last call with capacity 0, kept for the call that fetches them.
  std::vector<cloud_item> listing_;
};

// The engine front end handing out a BrowserEngine.
class BrowserService : public DownloadService {
 public:
  BrowserService()
      : engine(platform::make_com_object<BrowserEngine>()),
        fake_host(platform::make_com_object<FakeHost>()) {
    // Makes this object the process-wide service and points the base class at the fakes, so code
    // that asks for the service reaches the recording engine. Two such objects at once would take
    // the place from each other.
    DownloadService::SetInstanceForTesting(this);
    plexa2_ = engine.get();
    host_ = fake_host.get();
  }
  ~BrowserService() override {
    // The base class is destroyed after engine and fake_host, so its pointers to them are cleared
    // first, and the process-wide instance is withdrawn before this object goes.
    plexa2_ = nullptr;
    host_ = nullptr;
    DownloadService::SetInstanceForTesting(nullptr);
  }
  bool Init() override { return true; }
  bool Uninit() override { return true; }
  // Imitates a service whose engine is not there: the base class loses its pointer while the
  // engine member stays alive, so a test can still read what was recorded.
  void Detach() { plexa2_ = nullptr; }

  platform::com_ptr<BrowserEngine> engine;
  platform::com_ptr<FakeHost> fake_host;
};

// One engine row: a file (or folder) `name` of `parent` ("/" separators,
// as the engine writes it).
inline cloud_item Row(const std::u16string& parent,
                      const std::u16string& name,
                      bool folder = false,
                      int64_t size = 0,
                      uint64_t share = 0) {
  cloud_item r;
  // The zeroing also ends the strings: the copies below write no terminator, so a name and a
  // parent folder must each be shorter than the array they go into.
  std::memset(&r, 0, sizeof r);
  r.valid = 1;
  r.is_directory = folder ? 1 : 0;
  r.size = size;
  r.ns = share;
  std::copy(name.begin(), name.end(), r.name);
  std::copy(parent.begin(), parent.end(), r.parent_folder);
  return r;
}

inline std::string U8(const std::u16string& t) {
  return platform::utf16_to_utf8(t);
}

// A file view double that logs the controller's commands and keeps just enough state for later
// questions to get matching answers. The getters leave no line, so a test's expected log holds
// commands alone. The log belongs to the caller and has to outlive the view.
class RecordingFileView : public FinderIconViewContents {
 public:
  RecordingFileView(std::string name, Lines* log)
      : name_(std::move(name)), log_(log) {}

  // State the test sets.
  std::vector<std::u16string> selected;
  std::vector<FileItemInfo> selected_infos;  // default: one per path, files
  std::u16string current;
  bool search = false;
  int key = 1;
  int order = 0;
  // Stands for an operation of the view that is still under way; while it is true,
  // EngineEventsReachTheOpenBrowser expects an added engine row not to be held.
  bool pending_operation = false;
  // Set to false to play a folder that cannot be shown: the call is still logged, but the shown
  // folder and the search mode stay as they were.
  bool navigate_result = true;
  std::set<std::u16string> selectable;  // empty: everything selects
  std::vector<std::u16string> pictures;
  std::set<int> archive_ids;

  // ---- The context menu ----
  FinderFrame* frame() override { return nullptr; }
  std::vector<std::u16string> GetSelectedItems() const override {
    return selected;
  }
  uint32_t GetSelectionState() const override { return 0; }
  bool IsSearchResults() const override { return search; }
  int sort_key() const override { return key; }
  int sort_order() const override { return order; }
  bool CanPaste() const override { return true; }
  std::u16string GetCurrentPath() const override { return current; }
  void set_new_item_name(const std::u16string& n) override {
    Note("set_new_item_name " + U8(n));
  }

  // ---- The controller ----
  std::vector<FileItemInfo> GetSelectedItemInfos() const override {
    // Infos set by the test win over those made from the paths, and the two are not compared. A
    // test that sets them should keep `selected` in step, because GetSelectedCount counts the
    // paths.
    if (!selected_infos.empty())
      return selected_infos;
    std::vector<FileItemInfo> out;
    for (const auto& p : selected) {
      FileItemInfo item;
      // Takes what follows the last slash, "a.txt" for "/s/a.txt". Without a slash rfind gives
      // npos, and adding 1 wraps it to 0, so the whole text is the name. The other fields keep
      // their defaults.
      item.sFileName = p.substr(p.rfind(u'/') + 1);
      out.push_back(item);
    }
    return out;
  }
  int GetSelectedCount() const override {
    return static_cast<int>(selected.size());
  }
  // Made on first use: the fixture may hold the view before the
  // application exists.
  QWidget* GetWidget() override {
    if (!widget_)
      widget_ = std::make_unique<QWidget>();
    return widget_.get();
  }
  void SetShown(bool shown) override {
    Note(std::string("SetShown ") + (shown ? "true" : "false"));
  }
  void BecomeProviderObserver() override { Note("BecomeProviderObserver"); }
  void SetSortState(int k, int o) override {
    key = k;
    order = o;
    Note("SetSortState " + std::to_string(k) + " " + std::to_string(o));
  }
  // Leaves the same state as SetSortState but a different line, so a test can tell a sort that was
  // asked for from a state that was handed over.
  void SortItems(int k, int o) override {
    key = k;
    order = o;
    Note("SortItems " + std::to_string(k) + " " + std::to_string(o));
  }
  bool NavigateToPath(const std::u16string& path, int flags) override {
    Note("NavigateToPath " + U8(path) + " " + std::to_string(flags));
    // A successful move also ends the search, so IsSearchResults answers false afterwards without
    // a LeaveSearchMode call.
    if (navigate_result) {
      current = path;
      search = false;
    }
    return navigate_result;
  }
  bool SelectItem(const std::u16string& path, bool add) override {
    Note("SelectItem " + U8(path) + (add ? " add" : ""));
    // The attempt is logged before this test, so a refused path shows in the log too. A refusal
    // leaves the selection untouched, even when the call was meant to replace it. A path added
    // twice is held twice.
    const bool ok = selectable.empty() || selectable.count(path) != 0;
    if (ok) {
      if (!add)
        selected.clear();
      selected.push_back(path);
    }
    return ok;
  }
  void ClearSelection() override {
    // Infos set through selected_infos are not cleared with the paths; a test that uses them has
    // to empty them itself.
    selected.clear();
    Note("ClearSelection");
  }
  void SelectAll(bool s) override {
    Note(std::string("SelectAll ") + (s ? "true" : "false"));
  }
  void RefreshLayout() override { Note("RefreshLayout"); }
  void Refresh(bool full) override {
    Note(std::string("Refresh ") + (full ? "true" : "false"));
  }
  void RefreshItemViews() override { Note("RefreshItemViews"); }
  void LeaveSearchMode() override {
    search = false;
    Note("LeaveSearchMode");
  }
  void RecheckCloudState() override { Note("RecheckCloudState"); }
  bool HasPendingOperationPath() const override { return pending_operation; }
  void ClearPendingOperationPath() override {
    pending_operation = false;
    Note("ClearPendingOperationPath");
  }
  void ApplyPastedItems(const std::vector<std::u16string>& paths) override {
    std::string line = "ApplyPastedItems";
    for (const auto& p : paths)
      line.append(" ").append(U8(p));
    Note(line);
  }
  void OnIconsChanged(const std::set<std::u16string>& paths) override {
    // Logs just how many paths changed, so a test can check the size of the set but not its
    // contents.
    Note("OnIconsChanged " + std::to_string(paths.size()));
  }
  void OnAddCloudDirDone(bool success) override {
    Note(std::string("OnAddCloudDirDone ") + (success ? "true" : "false"));
  }
  void FinishEngineRename(bool cancelled, bool success) override {
    Note(std::string("FinishEngineRename ") + (cancelled ? "true" : "false") +
         " " + (success ? "true" : "false"));
  }
  void RevertEngineRename() override { Note("RevertEngineRename"); }
  void CopySelection() override { Note("CopySelection"); }
  void CutSelection() override { Note("CutSelection"); }
  void PasteIntoShownFolder() override { Note("PasteIntoShownFolder"); }
  void PasteInto(const std::u16string& f) override {
    Note("PasteInto " + U8(f));
  }
  void RenameSelected() override { Note("RenameSelected"); }
  void CreateNewFolder() override { Note("CreateNewFolder"); }
  void CreateNewTextDocument() override { Note("CreateNewTextDocument"); }
  void CreateNewFromTemplate(const std::u16string& n) override {
    Note("CreateNewFromTemplate " + U8(n));
  }
  void DeleteSelected(bool ask) override {
    Note(std::string("DeleteSelected ") + (ask ? "true" : "false"));
  }
  void DeleteFromView(const std::u16string& p) override {
    Note("DeleteFromView " + U8(p));
  }
  void OpenSelected() override { Note("OpenSelected"); }
  void ConvertToSynced(const std::vector<std::u16string>& paths) override {
    std::string line = "ConvertToSynced";
    for (const auto& p : paths)
      line.append(" ").append(U8(p));
    Note(line);
  }
  void OpenWithProgram(const std::u16string& program) override {
    Note("OpenWithProgram " + U8(program));
  }
  bool IsArchiveMenuItem(int id) const override {
    return archive_ids.count(id) != 0;
  }
  void ExecuteContextMenuCommand(int id) override {
    Note("ExecuteContextMenuCommand " + std::to_string(id));
  }
  void StartUpload() override { Note("StartUpload"); }
  void SetCloudItemsVisible(bool v) override {
    Note(std::string("SetCloudItemsVisible ") + (v ? "true" : "false"));
  }
  std::vector<std::u16string> GetPictureItems() const override {
    return pictures;
  }
  void SetPreviewOpen(bool open) override {
    Note(std::string("SetPreviewOpen ") + (open ? "true" : "false"));
  }

 private:
  // The name in front tells the views apart in a shared log: "icon: Refresh false" against "list:
  // Refresh false".
  void Note(const std::string& line) { log_->push_back(name_ + ": " + line); }

  std::string name_;
  Lines* log_;
  std::unique_ptr<QWidget> widget_;
};

// A window double that writes into the same log as the views, which is what lets a test check the
// order of calls across window and views. Nothing it is told changes its answers.
class RecordingWindow : public FinderWindow {
 public:
  explicit RecordingWindow(Lines* log) : log_(log) {}

  bool overlay = false;
  bool edit_mode = false;

  void Show() override { Note("Show"); }
  void Close(bool for_exit) override {
    // Leaves a line and nothing more. When FinderList is empty after a quit with this window, the
    // controller's side emptied it.
    Note(std::string("Close ") + (for_exit ? "true" : "false"));
  }
  void Activate() override { Note("Activate"); }
  QWidget* GetWidget() override {
    if (!widget_)
      widget_ = std::make_unique<QWidget>();
    return widget_.get();
  }
  bool HasOverlay() const override { return overlay; }
  void ShowTip(const std::u16string& text, bool auto_close) override {
    Note("ShowTip " + U8(text) + (auto_close ? " auto" : ""));
  }
  void ShowGuideBubble(bool show,
                       int kind,
                       const std::u16string& text) override {
    Note(std::string("ShowGuideBubble ") + (show ? "true" : "false") + " " +
         std::to_string(kind) + " " + U8(text));
  }
  void ShowBanner() override { Note("ShowBanner"); }
  void CloseAddFileGuide() override { Note("CloseAddFileGuide"); }
  void SetToolbarMode(bool edit, int row) override {
    // Does not touch edit_mode, so IsToolbarEditMode goes on answering what the test has set.
    Note(std::string("SetToolbarMode ") + (edit ? "true" : "false") + " " +
         std::to_string(row));
  }
  bool IsToolbarEditMode() const override { return edit_mode; }
  void UpdateSyncStatus(int code,
                        const std::u16string& text,
                        int extra) override {
    // The text stands between two spaces, so an empty one leaves both next to each other: code 0
    // without text gives "UpdateSyncStatus 0  0".
    Note("UpdateSyncStatus " + std::to_string(code) + " " + U8(text) + " " +
         std::to_string(extra));
  }
  void UpdateUserInfo() override { Note("UpdateUserInfo"); }
  void SetSearchText(const std::u16string& text) override {
    Note("SetSearchText " + U8(text));
  }
  void OnSearchStarted() override { Note("OnSearchStarted"); }
  void OnSearchEnded() override { Note("OnSearchEnded"); }
  void ShowSearchLocation(const std::u16string& path) override {
    Note("ShowSearchLocation " + U8(path));
  }
  void AddSearchResults(const std::vector<std::u16string>& paths) override {
    std::string line = "AddSearchResults";
    for (const std::u16string& p : paths)
      line.append(" ").append(U8(p));
    Note(line);
  }
  void ShowSearchFinished(int count, bool keep) override {
    Note("ShowSearchFinished " + std::to_string(count) +
         (keep ? " keep" : ""));
  }

 private:
  void Note(const std::string& line) { log_->push_back("window: " + line); }
  Lines* log_;
  std::unique_ptr<QWidget> widget_;
};

// A browser with its recording window and views, entered in FinderList as
// the window will enter it (Finder::OpenBrowserWindow through a factory
// that hands out this fixture's window).
class FinderFixture {
 public:
  explicit FinderFixture(Profile* profile) {
    // Must be set before the window is opened, because the factory runs during OpenBrowserWindow
    // and finds this fixture through the static pointer alone.
    current_ = this;
    Finder::SetWindowFactoryForTesting([](Finder* finder) -> FinderWindow* {
      finder->SetFileViews(&current_->icon, &current_->list);
      return &current_->window;
    });
    finder = Finder::OpenBrowserWindow(profile, u"/nowhere");
    // Drops the lines that the opening itself caused, so a test's log starts empty with the
    // browser already open.
    log.clear();
  }
  ~FinderFixture() {
    // The controllers hold plain pointers to the window and the views of this object, so they are
    // reset while those members still exist.
    Finder::ResetForTesting();
    current_ = nullptr;
  }

  // Declared before the views and the window, which store its address: members are built in this
  // order and destroyed in reverse, so the log outlives its writers.
  Lines log;
  RecordingFileView icon{"icon", &log};
  RecordingFileView list{"list", &log};
  RecordingWindow window{&log};
  // Shared with the test, and declared after the window and the views so that this reference is
  // given up before they are destroyed.
  std::shared_ptr<Finder> finder;

 private:
  // One slot for the whole process, since the factory lambda captures nothing. Two fixtures may
  // therefore not be alive at the same time.
  static inline FinderFixture* current_ = nullptr;
};

}  // namespace client_test
