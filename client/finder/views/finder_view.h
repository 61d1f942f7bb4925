// FinderMainView: the file browser window's main view, the client view of
// its frame (FinderFrame) and the window the controller drives
// (FinderWindow). It makes and lays out the window's content views: the
// toolbar (id 1000) across the top, the file views' container (id 1002)
// below it, the status bar (id 1001) at the bottom, the add-file cross
// view in the caption band and the floating tip, guide bubble and title
// bar over them.
//
//   FinderMainView* view = FinderMainView::CreateFinderWindow(finder);
//   view->Show();
//
// Its hit test makes the empty parts of the top 50 pixels the window's
// caption (dragged by the window manager); controls of the band and
// everything below are client area. The controller lives as long as the
// window: closing the window ends it (Finder::OnWindowClosed).
//
// The guide bubbles are FinderGuideBoxes (anchored to the toolbar's
// buttons by kind), the banner a BannerView above the status bar.
//
// The file search (finder_view_search.cpp): Ctrl+F in a file view, the
// main menu's and the tray's search item slide the search bar (214 x 35,
// 60 pixels from the right edge, under the toolbar) in over 150 ms; Enter
// or its button searches the active view's folder (file_search.h), the
// toolbar shows its search row and the view the results as they come; a
// navigation of the view stops the search, the bar's close button slides
// it out.
//
// Thread-safety: the UI thread.
#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "client/finder/finder_window.h"
#include "client/finder/views/file_search_view.h"
#include "client/finder/views/finder_pieces.h"
#include "client/finder/views/finder_view_host.h"
#include "client/qui/views/wizard_bubble/slide_animation.h"

class AddFileCrossView;
class BannerView;
class ContentsContainer;
class FinderGuideBoxes;
class FinderIconContents;
class QMenu;
class ToolbarView;
namespace qui {
class PhoneSMSTips;
}
namespace finder_parts {
class StatusBar;
class TitleBar;
}  // namespace finder_parts

class FinderMainView : public QWidget,
                       public FinderView,
                       public FinderWindow,
                       public FinderViewHost,
                       public MenuDelegate,
                       public FileSearchViewDelegate,
                       public SlideAnimation::Delegate {
 public:
  static constexpr int kCaptionHeight = 50;
  static constexpr int kMinimumWidth = 878;
  static constexpr int kMinimumHeight = 600;
  static constexpr int kTipOffset = 32;
  static constexpr int kStatusBarViewId = 1001;

  explicit FinderMainView(Finder* finder);
  ~FinderMainView() override;

  // The window for `finder`: the main view and its frame, placed where the
  // window sizer says and shown (maximised when saved so).
  // Finder::InstallWindowMaker takes it.
  static FinderWindow* CreateFinderWindow(Finder* finder);

  // ---- FinderView (and FinderViewHost) ----
  Finder* finder() override { return finder_; }
  MenuDelegate* menu_delegate() override { return this; }
  bool GetAccelerator(int id, QKeySequence* out) const override;
  void set_frame(FinderFrame* frame) override;
  std::u16string GetWindowTitle() const override { return u"Zembra"; }
  qui::HitArea NonClientHitTest(QPoint point) const override;
  bool CanResize() const override { return true; }
  bool CanMaximize() const override { return true; }
  QWidget* GetContentsView() override { return this; }
  qui::NonClientFrameView* CreateNonClientFrameView(
      qui::Widget* widget) override;
  void WindowClosing() override;

  // ---- MenuDelegate (the system menu) ----
  bool IsCommandIdEnabled(int id) const override;
  bool GetAcceleratorForCommandId(int id, QKeySequence* out) const override;
  void ExecuteCommand(int id) override;

  // ---- FinderWindow ----
  void Show() override;
  void Close(bool direct) override;
  void Activate() override;
  QWidget* GetWidget() override { return this; }
  QRect GetRestoredBounds() const override;
  bool HasOverlay() const override;
  void ShowTip(const std::u16string& text, bool auto_close) override;
  void ShowGuideBubble(bool show,
                       int kind,
                       const std::u16string& text) override;
  void ShowBanner() override;
  void CloseAddFileGuide() override;
  void SetToolbarMode(bool edit, int row) override;
  bool IsToolbarEditMode() const override;
  void UpdateSyncStatus(int code,
                        const std::u16string& text,
                        int extra) override;
  void UpdateUserInfo() override;
  void SetSearchText(const std::u16string& text) override;
  void OnSearchStarted() override;
  void OnSearchEnded() override;
  void ShowSearchLocation(const std::u16string& path) override;
  void AddSearchResults(const std::vector<std::u16string>& paths) override;
  void ShowSearchFinished(int count, bool keep) override;

  // ---- The window (FinderViewHost) ----
  void Minimize() override;
  void Maximize() override;
  void Restore() override;
  bool IsMaximized() const override;
  bool IsMinimized() const;
  QRect GetBounds() const;
  FinderFrame* frame() const { return frame_; }

  // The add-file cross view, then the first-use guide when
  // "setting.add_file_wizard.enabled" is true (showing); hiding clears the
  // add-file guide.
  void ShowAddFileCross(bool show, bool animate) override;
  void ShowFirstUseGuide(bool show);
  // ---- The file search (finder_view_search.cpp) ----
  static constexpr int kSearchPanelWidth = 214;
  static constexpr int kSearchPanelHeight = 35;
  static constexpr int kSearchPanelRightGap = 60;
  static constexpr int kSearchSlideMs = 150;
  // (The open browser's bar: FinderViewHost::ShowFileSearchInOpenBrowser.)
  // Slides the bar in (made when missing) and focuses its box; nothing in
  // edit mode.
  void ShowFileSearch() override;
  // Stops a running search (its count shown) and slides the bar out.
  void HideFileSearch() override;
  // A navigation of the active view: a running search stops.
  void StopSearchOnNavigate() override;
  FileSearchView* file_search_view() const { return file_search_view_; }
  bool search_sliding() const {
    return search_animation_ && search_animation_->is_animating();
  }
  // FileSearchViewDelegate: 0 search, 1 close.
  void OnFileSearchEvent(int event) override;
  // SlideAnimation::Delegate (the bar's slide).
  void AnimationProgressed(const SlideAnimation* animation) override;
  void AnimationEnded(const SlideAnimation* animation) override;

  // The file views' reports: the folder a view shows, its selection.
  void OnFolderShown(FinderIconContents* view,
                     const std::u16string& path) override;
  void OnSelectionChanged(FinderIconContents* view) override;

  ToolbarView* toolbar() const override { return toolbar_; }
  AddFileCrossView* cross_view() const { return add_file_cross_view_; }
  ContentsContainer* contents_container() const { return contents_; }
  finder_parts::StatusBar* status_bar() const { return status_bar_; }
  finder_parts::TitleBar* title_bar() const { return title_bar_; }
  FinderGuideBoxes* guides() const { return guides_.get(); }
  BannerView* banner() const { return banner_; }
  qui::PhoneSMSTips* phone_sms_tips() const { return phone_sms_tips_; }
  QMenu* system_menu() const { return system_menu_; }
  // Opens the system menu at `screen_point`.
  void ShowSystemMenu(QPoint screen_point);

  // Floating views, then the toolbar, the contents and the status bar.
  void Layout();
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Init();
  void ShowCloudGuide();
  void ClearAddFileGuide();
  FinderIconContents* ActiveContents() const;
  // The search bar at its place for its current height.
  void PlaceFileSearch();
  // A running search ends with the window.
  void EndFileSearchWithWindow();
  // The guide bubbles and the banner (Init), and what kind points where:
  // the toolbar element in the view's coordinates, empty for other kinds.
  void CreateGuideBubble();
  BannerView* CreateBanner();
  QRect GuideAnchor(int kind) const;
  // The banner, when shown: centred, its top 80 above `status_top`.
  void PlaceBanner(int status_top);

  Finder* finder_;
  FinderFrame* frame_ = nullptr;
  bool initialized_ = false;
  bool initializing_ = true;
  ToolbarView* toolbar_ = nullptr;
  finder_parts::StatusBar* status_bar_ = nullptr;
  AddFileCrossView* add_file_cross_view_ = nullptr;
  ContentsContainer* contents_ = nullptr;
  std::unique_ptr<FinderGuideBoxes> guides_;
  BannerView* banner_ = nullptr;
  qui::PhoneSMSTips* phone_sms_tips_ = nullptr;
  finder_parts::TitleBar* title_bar_ = nullptr;
  QMenu* system_menu_ = nullptr;
  bool add_file_guide_ = true;  // the first-use guide is still to clear
  bool files_focused_ = false;  // the first folder shown took the keys
  // The search bar while it exists, its slide and its shown height.
  QPointer<FileSearchView> file_search_view_;
  std::unique_ptr<SlideAnimation> search_animation_;
  bool search_sliding_in_ = false;
  int search_panel_height_ = 0;
};
