// The browser window's file search: the search bar under the toolbar, its
// slide, and the glue between the bar, the search (FileSearchHandle), the
// toolbar's search row and the active file view.
//
// One search at a time, process-wide: the handle tags each search, and
// only the running one's batches reach the window (file_search.cpp), where
// the active view asks the data provider for their records.
#include "client/finder/views/finder_view.h"

#include <string>

#include "client/common/check.h"
#include "client/finder/file_search.h"
#include "client/finder/finder.h"
#include "client/finder/views/finder_icon_contents.h"
#include "client/finder/views/toolbar_view.h"
#include "client/qui/views/kit.h"
#include "platform/text/utf.h"

void FinderMainView::ShowFileSearch() {
  if (!toolbar_ || toolbar_->IsEditMode())
    return;
  if (!file_search_view_) {
    file_search_view_ = new FileSearchView(this, this);
    search_panel_height_ = 0;
    search_sliding_in_ = true;
    search_animation_ = std::make_unique<SlideAnimation>(this, kSearchSlideMs);
    PlaceFileSearch();
    file_search_view_->show();
    file_search_view_->raise();
    search_animation_->Start();
  }
  // Also while it slides out: the slide goes on and removes it.
  if (file_search_view_)
    file_search_view_->FocusSearchBox();
}

void FinderMainView::HideFileSearch() {
  if (!file_search_view_)
    return;
  FileSearchHandle* handle = FileSearchHandle::GetInstance();
  // Only a running search's count: a finished one already shows its own.
  if (handle->IsSearching()) {
    handle->StopSearch();
    ShowSearchFinished(handle->found_count(), true);
    handle->set_found_count(0);
  }
  if (FinderIconContents* view = ActiveContents())
    view->setFocus(Qt::OtherFocusReason);
  search_sliding_in_ = false;
  search_animation_ = std::make_unique<SlideAnimation>(this, kSearchSlideMs);
  search_animation_->Start();
}

void FinderMainView::StopSearchOnNavigate() {
  if (!file_search_view_)
    return;
  FileSearchHandle* handle = FileSearchHandle::GetInstance();
  if (!handle->IsSearching())
    return;
  handle->StopSearch();
  handle->set_found_count(0);
  // The throbber of the row being left stops with it.
  if (toolbar_)
    toolbar_->SetSearching(false);
}

void FinderMainView::EndFileSearchWithWindow() {
  if (!file_search_view_)
    return;
  FileSearchHandle* handle = FileSearchHandle::GetInstance();
  if (handle->IsSearching()) {
    handle->StopSearch();
    handle->set_found_count(0);
  }
}

void FinderMainView::OnFileSearchEvent(int event) {
  if (event == 1) {
    HideFileSearch();
    return;
  }
  if (event != 0 || !file_search_view_)
    return;
  const std::u16string text = file_search_view_->GetSearchText();
  if (text.empty())
    return;
  FinderIconContents* view = ActiveContents();
  const std::u16string folder = view ? view->GetCurrentPath() : u"";
  if (folder.empty())
    return;
  FileSearchHandle* handle = FileSearchHandle::GetInstance();
  if (handle->IsSearching()) {
    handle->StopSearch();
    ShowSearchFinished(handle->found_count(), true);
    handle->set_found_count(0);
  }
  handle->StartSearch(folder, text);
  toolbar_->SetSearchMode(true);
  view->SetSearchMode(true);
  view->BeginSearchResults();
}

void FinderMainView::PlaceFileSearch() {
  if (!file_search_view_ || !toolbar_)
    return;
  file_search_view_->setGeometry(
      width() - kSearchPanelWidth - kSearchPanelRightGap,
      toolbar_->y() + toolbar_->height() - 1, kSearchPanelWidth,
      search_panel_height_);
}

void FinderMainView::AnimationProgressed(const SlideAnimation* animation) {
  if (animation != search_animation_.get())
    return;
  const double v = animation->GetCurrentValue();
  const double value = search_sliding_in_ ? v : 1.0 - v;
  search_panel_height_ = static_cast<int>(value * kSearchPanelHeight);
  PlaceFileSearch();
}

void FinderMainView::AnimationEnded(const SlideAnimation* animation) {
  if (animation != search_animation_.get() || search_sliding_in_)
    return;
  if (!ZDCHECK(file_search_view_))
    return;
  // Later: the end may come from the close button's own press.
  file_search_view_->hide();
  file_search_view_->deleteLater();
  file_search_view_ = nullptr;
  search_panel_height_ = 0;
}

// ---- The search's reports (file_search.h) ----

void FinderMainView::ShowSearchLocation(const std::u16string& path) {
  if (!ZDCHECK(!path.empty()) || !toolbar_)
    return;
  if (!toolbar_->searching())
    toolbar_->SetSearching(true);
  toolbar_->SetSearchStatusText(qui::LocalizedString(15100) + path);
}

void FinderMainView::AddSearchResults(const std::vector<std::u16string>& paths) {
  if (FinderIconContents* view = ActiveContents())
    view->AddSearchResults(paths);
}

void FinderMainView::ShowSearchFinished(int count, bool keep) {
  if (!toolbar_)
    return;
  toolbar_->SetSearching(false);
  toolbar_->SetSearchStatusText(qui::LocalizedString(15101) +
                                platform::utf8_to_utf16(std::to_string(count)) +
                                qui::LocalizedString(15102));
  if (!keep) {
    if (FinderIconContents* view = ActiveContents())
      view->EndSearchResults();
  }
}
