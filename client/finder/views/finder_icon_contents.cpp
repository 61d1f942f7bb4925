/*
 * Shows a folder or a search's results as a grid of cells and turns mouse, keys and menus into
 * file operations. Listings enter through LoadFolder or AddSearchResults; the provider's later
 * answers arrive through Observer, where query answers must match the generation of items_ and
 * other changes may wait for the batch timer. Cells are not widgets: the shared stamp_ is filled
 * from an item and rendered for each cell that needs painting. Handlers change item states in
 * items_, then refresh the status text and repaint. Deletes and renames ask the engine first and
 * turn to the disk when it does not take them.
 */
#include "client/finder/views/finder_icon_contents.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeDatabase>
#include <QPainter>
#include <QScrollBar>
#include <QStandardPaths>

#include <algorithm>

#include "client/common/zembra_thread.h"
#include "client/coresync/account/user_mgr.h"
#include "client/coresync/download_service.h"
#include "client/coresync/task_statistic.h"
#include "client/finder/data/desktop_apps.h"
#include "client/finder/data/file_icon_registry.h"
#include "client/finder/data/file_name_rules.h"
#include "client/finder/data/file_ops.h"
#include "client/finder/data/folder_data_provider.h"
#include "client/finder/finder.h"
#include "client/finder/finder_shell.h"
#include "client/finder/views/finder_context_menu_model.h"
#include "client/finder/views/finder_frame.h"
#include "client/finder/views/finder_view_host.h"
#include "client/finder/views/full_screen_preview.h"
#include "client/finder/views/new_document_creator.h"
#include "client/finder/views/toolbar_view.h"
#include "client/prefs/pref_service.h"
#include "client/profiles/profile.h"
#include "client/qui/views/frame/finder_scroll_bar.h"
#include "client/qui/views/info_panels/info_panels.h"
#include "client/qui/views/kit.h"
#include "interfaces/plexa.h"
#include "platform/base/clock.h"
#include "platform/text/utf.h"

namespace fv = finder_views;

namespace {

// The browser's own boxes and panels.
constexpr int kConflictTitleText = 17792;
constexpr int kConflictText = 17793;
constexpr int kCreatingText = 17794;
constexpr int kConvertQuestionText = 17795;
constexpr int kUploadTitleText = 17796;
constexpr int kAllFilesText = 17797;

// Pixels the pointer must travel on one axis before a background press becomes a band: a shift of
// (2, 2) is still a click, (3, 0) starts a band.
constexpr int kBandThreshold = 3;
// Alpha 0x5A of 0xFF is about 35 percent, so the cells stay visible under the band; its outline is
// opaque.
constexpr QRgb kBandFill = 0x5A3785D3;
constexpr QRgb kBandLine = 0xFF3399FF;
constexpr int kEmptyFolderImage = 36509;
constexpr int kNoResultImage = 36513;

// Whether a cell drawn from `b` differs from one drawn from `a` in more than
// its state, times and picture: its kind, size, icon or being a cloud entry.
bool ShownFieldsDiffer(const FileItemInfo& a, const FileItemInfo& b) {
  return a.fileData.dwFileAttributes != b.fileData.dwFileAttributes ||
         a.fileData.nFileSizeHigh != b.fileData.nFileSizeHigh ||
         a.fileData.nFileSizeLow != b.fileData.nFileSizeLow ||
         a.dwShellAttributes != b.dwShellAttributes ||
         a.nIconIndex != b.nIconIndex || a.nTypeImageId != b.nTypeImageId ||
         a.bCloud != b.bCloud;
}

// Replacements set by the ForTesting functions. While one is empty the real program launch, dialog
// or menu runs.
std::function<void(const std::string&)> g_open_hook;
std::function<std::vector<std::u16string>()> g_upload_dialog;
std::function<void(QMenu*, const QPoint&)> g_context_menu_runner;

// Null without a service or an engine, which callers treat as a normal case. It is fetched anew
// for each operation instead of being kept, so an engine that appears later is picked up.
platform::com_ptr<IPlexa2> ContentsEngine() {
  DownloadService* service = DownloadService::GetInstance();
  return platform::com_ptr<IPlexa2>(service ? service->plexa2() : nullptr);
}

// The engine's state of a path; 0 when it does not know it.
int ContentsCloudState(IPlexa2* engine, const std::u16string& path) {
  int32_t state = 0;
  if (!engine || FAILED(engine->GetPathSyncState(path.c_str(), &state)))
    return 0;
  return state;
}

// Null when no browser is open. The returned pointer keeps the browser alive while the caller uses
// it.
std::shared_ptr<Finder> ContentsBrowser() {
  return FinderList::GetFirst().lock();
}

using ContentsTextList = finder_views::EngineTextList;

void ReportViewEvent(const char* page, const char* view, const char* event) {
  zembra_task_statistic* stats = zembra_task_statistic::GetInstance();
  if (page)
    stats->SetUserFields(page, view);
  stats->ReportEvent(event, "");
}

// The analytics view code of a command key (none for keys without one).
const char* KeyViewCode(int key, bool ctrl, bool shift) {
  // Without Ctrl the Shift key makes no difference, so Shift+Delete reports the same code as
  // Delete. With Ctrl it does: Ctrl+C has a code, Ctrl+Shift+C and Ctrl+Return have none.
  if (!ctrl) {
    switch (key) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        return "V1039";
      case Qt::Key_Delete:
        return "V1038";
      case Qt::Key_F2:
        return "V1036";
      case Qt::Key_F5:
        return "V1037";
      default:
        return nullptr;
    }
  }
  if (shift)
    return nullptr;
  switch (key) {
    case Qt::Key_A:
      return "V1035";
    case Qt::Key_C:
      return "V1032";
    case Qt::Key_D:
      return "V1040";
    case Qt::Key_F:
      return "V1041";
    case Qt::Key_V:
      return "V1033";
    case Qt::Key_X:
      return "V1034";
    default:
      return nullptr;
  }
}

std::u16string ContentsWithSlash(std::u16string path) {
  return finder_views::WithSlash(std::move(path));
}

std::u16string ContentsWithoutSlash(std::u16string path) {
  return finder_views::WithoutSlash(std::move(path));
}

}  // namespace

// ---- The provider's observer ----

class FinderIconContents::Observer : public FolderDataObserver {
 public:
  // The provider is given this object as a shared pointer, so it may outlive the view. After
  // Detach its calls find no owner and do nothing.
  explicit Observer(FinderIconContents* owner) : owner_(owner) {}
  void Detach() { owner_ = nullptr; }

  void OnItemStat(const std::u16string&, const FileItemInfo& item) override {
    if (owner_)
      owner_->OnItemStat(item);
  }
  void OnItemsUpdated(const std::vector<FileItemInfo>& items) override {
    for (const FileItemInfo& item : items) {
      if (owner_)
        owner_->OnItemStat(item);
    }
  }
  void OnItemAdded(const std::u16string&, const FileItemInfo& item) override {
    if (owner_)
      owner_->OnItemAdded(item);
  }
  // Removed unless the engine keeps the path in the cloud only (a cloud
  // entry stays when its local copy goes: states 1, a cloud-only folder,
  // and 3, a cloud-only file). A synced item the engine still holds is
  // removed too: its deletion reaches the journal only later.
  void OnItemRemoved(const std::u16string& path) override {
    platform::com_ptr<IPlexa2> engine = ContentsEngine();
    if (!owner_ || !engine)
      return;
    const int state = ContentsCloudState(engine.get(), path);
    if (state != 1 && state != 3)
      owner_->OnItemRemoved(path);
  }
  void OnItemChanged(const std::u16string&, const FileItemInfo& item) override {
    if (owner_)
      owner_->OnItemChanged(item);
  }

 private:
  FinderIconContents* owner_;
};

// ---- The rename box's item ----

class FinderIconContents::RenameTarget : public qui::FileNameEditorItem {
 public:
  // Keeps a copy of the record, not a pointer to the item: a reload replaces the items while the
  // box is open, so the item is looked up by path each time.
  RenameTarget(FinderIconContents* owner, const FileItemInfo& info)
      : owner_(owner), info_(info) {}
  QWidget* ItemView() override { return owner_->rename_anchor_; }
  std::u16string FolderPath() const override { return info_.sFolderPath; }
  bool IsFolder() const override { return info_.IsFolder(); }
  void SetName(const std::u16string& name) override {
    // The lookup uses the path with the old name, so the item has to be found before info_ takes
    // the new name below.
    if (FinderItem* item = owner_->items_.FindByPath(info_.FullPath()))
      item->info.sFileName = name;
    info_.sFileName = name;
    owner_->update();
  }
  void NotifyCancelTextfield() override {
    if (FinderItem* item = owner_->items_.FindByPath(info_.FullPath())) {
      // Clearing the bit of an item that had no other leaves 0, which is turned into NORMAL; a
      // selected item stays selected.
      item->state &= ~FinderItem::RENAME;
      if (!item->state)
        item->state = FinderItem::NORMAL;
    }
    owner_->update();
  }
  std::u16string FullPath() const { return info_.FullPath(); }

 private:
  FinderIconContents* owner_;
  FileItemInfo info_;
};

// ---- Construction ----

FinderIconContents::FinderIconContents()
    : observer_(std::make_shared<Observer>(this)),
      stamp_(std::make_unique<FinderIconItemView>(nullptr, nullptr, this)) {
  setFocusPolicy(Qt::StrongFocus);
  // Moves then arrive only while a button is held, which is all that mouseMoveEvent needs for
  // bands and drags.
  setMouseTracking(false);
  setAcceptDrops(true);
  ClipboardViewerWindow::GetInstance()->AddObserver(this);
  // The rename box asks its item for a widget, and cells have none. This empty hidden child stands
  // in for them.
  rename_anchor_ = new QWidget(this);
  rename_anchor_->setGeometry(0, 0, 0, 0);
  rename_anchor_->hide();
  items_.SetSortState(fv::kSortName, false);
  // Queued provider changes are applied at this interval, so a burst of them costs one sort and
  // one layout instead of one per file.
  batch_timer_.start(
      FROM_HERE_NAMED("FinderIconContents::ProcessPendingChanges"), kBatchMs,
      [this] { ProcessPendingChanges(); });
  visible_timer_.start(
      FROM_HERE_NAMED("FinderIconContents::RequestVisibleItemStats"),
      kVisibleStatsMs, [this] { RequestVisibleItemStats(); });
  // The view made last receives the provider's calls; the controller
  // reinstalls the shown one when the view mode changes.
  BecomeProviderObserver();
}

FinderIconContents::~FinderIconContents() {
  // The timers' callbacks capture this object, so they stop before anything they use goes away.
  batch_timer_.stop();
  visible_timer_.stop();
  autoscroll_timer_.stop();
  scroll_stats_timer_.stop();
  ghost_timer_.stop();
  border_timer_.stop();
  ClipboardViewerWindow::GetInstance()->RemoveObserver(this);
  observer_->Detach();
  // The box outlives the view in its own window: end it now, so that a
  // later focus change finds no item of this view.
  if (editor_)
    editor_->EndEdit(false);
}

void FinderIconContents::SetOpenHookForTesting(
    std::function<void(const std::string&)> hook) {
  g_open_hook = std::move(hook);
}

void FinderIconContents::SetUploadDialogForTesting(
    std::function<std::vector<std::u16string>()> dialog) {
  g_upload_dialog = std::move(dialog);
}

FinderFrame* FinderIconContents::frame() {
  return dynamic_cast<FinderFrame*>(window());
}

void FinderIconContents::SetContextMenuRunnerForTesting(
    std::function<void(QMenu*, const QPoint&)> runner) {
  g_context_menu_runner = std::move(runner);
}

void FinderIconContents::contextMenuEvent(QContextMenuEvent* event) {
  // The press before it chose what the menu is for: the item under the
  // pointer (selected alone unless it was part of the selection), or the
  // background (nothing selected).
  FinderContextMenuModel model(this);
  QMenu menu(this);
  FillMenu(&menu, &model);
  if (menu.isEmpty())
    return;
  event->accept();
  if (g_context_menu_runner)
    g_context_menu_runner(&menu, event->globalPos());
  else
    menu.exec(event->globalPos());
}

// ---- Geometry ----

QScrollArea* FinderIconContents::scroll_area() const {
  // A scroll area makes its widget a child of the viewport, so the area is two parents up. Without
  // one the result is null and the callers fall back to the view's own size or skip scrolling.
  QWidget* viewport = parentWidget();
  return viewport ? qobject_cast<QScrollArea*>(viewport->parentWidget())
                  : nullptr;
}

QSize FinderIconContents::ViewportSize() const {
  if (QScrollArea* area = scroll_area())
    return area->viewport()->size();
  return size();
}

int FinderIconContents::GetColumnCount() const {
  return fv::GridColumnCount(ViewportSize().width());
}

QRect FinderIconContents::ItemRect(int position) const {
  return QRect(fv::GridItemOrigin(position, GetColumnCount()),
               QSize(FinderIconItemView::kIconWidth,
                     FinderIconItemView::kIconHeight +
                         FinderIconItemView::kMaxTextHeight + 2));
}

QSize FinderIconContents::ContentsSizeFor(QSize viewport) const {
  return fv::GridContentsSize(viewport.width(), items_.count(), viewport);
}

int FinderIconContents::ItemAt(QPoint point) const {
  const int columns = GetColumnCount();
  // With one column and a row height other than kCellHeight the row alone decides: at 30 pixels a
  // row, y = 65 is position 2. The final test against ItemRect rejects the gaps between cells, so
  // a press there counts as background and can start a band.
  const int position = columns == 1 && GetRowHeight() != fv::kCellHeight
                           ? point.y() / GetRowHeight()
                           : fv::GridPositionAt(point, columns);
  if (position < 0 || position >= items_.count())
    return -1;
  return ItemRect(position).contains(point) ? position : -1;
}

QRect FinderIconContents::RenameRect(int position) const {
  const QRect r = ItemRect(position);
  // Right below the icon, as wide as the cell and one text line plus 4 pixels high: a 16-pixel
  // font gives a box of 20.
  return QRect(r.x(), r.y() + FinderIconItemView::kIconHeight + 1, r.width(),
               QFontMetrics(qui::ApplyDefaultUIFont()).height() + 4);
}

void FinderIconContents::UpdateContentsSize(bool keep_scroll) {
  QScrollArea* area = scroll_area();
  // Read before the resize, which can change the bar's range and with it the value. Setting it
  // afterwards restores the place, or the nearest one when the contents became shorter.
  const int vertical = area ? area->verticalScrollBar()->value() : 0;
  resize(ContentsSizeFor(ViewportSize()));
  if (area && keep_scroll)
    area->verticalScrollBar()->setValue(vertical);
  update();
  RequestVisibleItemStats();
}

void FinderIconContents::RequestVisibleItemStats() {
  // The part of the view that is not clipped away. It is empty for a hidden view, which then asks
  // for nothing although the timer keeps running.
  const QRect visible = visibleRegion().boundingRect();
  std::vector<std::u16string> paths;
  for (int p = 0; p < items_.count() && !visible.isEmpty(); ++p) {
    if (ItemRect(p).intersects(visible))
      paths.push_back(items_.At(p)->FullPath());
  }
  if (paths.empty())
    return;
  ++visible_stat_requests_;
  last_visible_request_ = paths;
  // Sent under the current generation, so that OnItemStat can drop the answers if another folder
  // is loaded before they arrive.
  if (FolderDataProvider::HasInstance())
    FolderDataProvider::GetInstance()->GetFiles(paths, false,
                                                items_.generation());
}

void FinderIconContents::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  RequestVisibleItemStats();
}

void FinderIconContents::OnScrolled(int position) {
  // Scrolling just notes the position. The provider is asked from the timer, at most once per
  // tick, however many scroll steps happen in between.
  scroll_position_ = position;
  if (!scroll_stats_timer_.is_running()) {
    scroll_stats_timer_.start(
        FROM_HERE_NAMED("FinderIconContents::OnScrollStatsTick"),
        kScrollStatsMs, [this] { OnScrollStatsTick(); });
  }
}

void FinderIconContents::OnScrollStatsTick() {
  // An unchanged position means the scrolling has settled, and the timer rests until OnScrolled
  // starts it again. Steps to 120 and 300 between two ticks cost one request, at 300; the next
  // tick stops the timer.
  if (scroll_position_ == scroll_handled_) {
    scroll_stats_timer_.stop();
    return;
  }
  scroll_handled_ = scroll_position_;
  RequestVisibleItemStats();
}

void FinderIconContents::ScrollToItem(int position) {
  QScrollArea* area = scroll_area();
  if (!area || position < 0)
    return;
  const QRect r = ItemRect(position);
  // ensureVisible takes a centre and margins. Half the cell brings it into view entirely, and the
  // 20 extra pixels leave some room above or below it.
  area->ensureVisible(r.center().x(), r.center().y(), r.width() / 2,
                      r.height() / 2 + 20);
  RequestVisibleItemStats();
}

// ---- Loading and navigation ----

std::u16string FinderIconContents::GetCurrentPath() const {
  return ContentsWithoutSlash(items_.current_path);
}

void FinderIconContents::LoadFolder(const std::u16string& path) {
  // The order matters. The rename box ends while its item still exists, and search mode is left
  // before the listing is loaded because leaving it restores the folder's sort key, which the Sort
  // below uses.
  CancelRenameInProgress();
  if (search_mode_)
    SetSearchMode(false);
  std::vector<FileItemInfo> listing;
  FolderDataProvider::GetInstance()->ListFolder(ContentsWithoutSlash(path),
                                                &listing);
  // The new generation makes answers still on their way for the former listing fail the check in
  // OnItemStat.
  items_.Load(std::move(listing), FolderItems::NextGeneration());
  items_.current_path = ContentsWithSlash(path);
  // Fresh items carry no cut mark, so it is put back from the remembered paths; paths from other
  // folders are simply not found.
  for (const std::u16string& cut : cut_paths_) {
    if (FinderItem* item = items_.FindByPath(cut))
      item->cut = true;
  }
  items_.Sort(items_.sort_key(), items_.descending());
  AfterSort();
  UpdateStatusText();
  if (FinderViewHost* window = FinderViewHost::Of(this))
    window->OnFolderShown(this, GetCurrentPath());
}

bool FinderIconContents::Navigate(const std::u16string& target_in,
                                  bool use_memory) {
  const std::u16string target = ContentsWithoutSlash(target_in);
  const std::u16string current = ContentsWithoutSlash(items_.current_path);
  if (target.empty())
    return false;
  // Going up: the child of the target that holds the folder left.
  std::u16string came_from;
  // The target with a slash must be a prefix of the current path: from /a/b/c to /a is up, while
  // from /a/bc to /a/b is a step sideways.
  const bool up =
      !current.empty() && current.size() > target.size() &&
      current.compare(0, target.size() + 1, ContentsWithSlash(target)) == 0;
  if (up) {
    // Strips one component at a time and remembers the last path before the target. From /a/b/c/d
    // to /a it passes /a/b/c/d, /a/b/c and /a/b, so /a/b is what gets selected. The empty test
    // ends the walk should the target not be met.
    std::u16string walk = current;
    while (walk != target) {
      came_from = walk;
      walk = walk.substr(0, walk.rfind(u'/'));
      if (walk.empty())
        break;
    }
  }
  if (!current.empty() && !up && use_memory) {
    // Erased first, so a folder left with nothing selected forgets the selection it had on an
    // earlier visit.
    folder_memory_.erase(current);
    if (items_.SelectedCount() > 0) {
      QScrollArea* area = scroll_area();
      folder_memory_[current] = {GetSelectedItems(),
                                 area ? area->verticalScrollBar()->value() : 0};
    }
  }
  // A running search stops and the toolbar leaves its search row.
  if (FinderViewHost* window = FinderViewHost::Of(this)) {
    window->StopSearchOnNavigate();
    if (window->toolbar() && window->toolbar()->IsSearchMode())
      window->toolbar()->SetSearchMode(false);
  }
  LoadFolder(target);
  UpdateContentsSize(false);
  if (up) {
    // Not found when the folder left has disappeared meanwhile; the target is then shown without a
    // selection.
    if (FinderItem* item = items_.FindByPath(came_from)) {
      items_.SelectOnly(items_.PositionOf(item));
      ScrollToItem(items_.PositionOf(item));
    }
  } else if (use_memory) {
    auto it = folder_memory_.find(target);
    if (it != folder_memory_.end()) {
      for (const std::u16string& p : it->second.first) {
        if (FinderItem* item = items_.FindByPath(p))
          item->state = FinderItem::SELECTED;
      }
      if (QScrollArea* area = scroll_area())
        area->verticalScrollBar()->setValue(it->second.second);
    }
  }
  UpdateStatusText();
  update();
  MaybeShowIndexingNotice();
  return true;
}

void FinderIconContents::MaybeShowIndexingNotice() {
  if (!indexing_notice_allowed_ || !FolderDataProvider::HasInstance())
    return;
  UserInfo info;
  if (!UserMgr::GetUserInfo(&info) ||
      !FolderDataProvider::GetInstance()->IsCloudItemsVisible())
    return;
  platform::com_ptr<IPlexa2> engine = ContentsEngine();
  if (!engine || FAILED(engine->HasSelSyncIgnoreList()))
    return;
  // Cleared before the notice is posted, so further navigation does not repeat it.
  indexing_notice_allowed_ = false;
  // Posted so that the navigation finishes first. The lambda captures nothing and therefore does
  // not care whether this view still exists when it runs.
  ZembraThread::PostTask(
      ZembraThread::UI, FROM_HERE_NAMED("FinderIconContents::NavigateToPath"),
      [] {
        Finder::ShowTipInOpenBrowser(qui::LocalizedStringOr(
            18680, u"正在索引文件时无法显示云端文件，请稍候。"));
      });
}

bool FinderIconContents::NavigateToPath(const std::u16string& path, int flags) {
  // The lowest bit of flags turns on the folder memory, both saving for the folder left and
  // restoring for the one entered; the other bits are ignored here.
  return Navigate(path, (flags & 1) != 0);
}

void FinderIconContents::Refresh(bool full) {
  (void)full;
  // LoadFolder builds new items without a selection, so the selected paths are taken before it and
  // matched again afterwards. Paths that no longer exist drop out.
  const std::vector<std::u16string> selected = GetSelectedItems();
  LoadFolder(items_.current_path);
  for (const std::u16string& p : selected) {
    if (FinderItem* item = items_.FindByPath(p))
      item->state = FinderItem::SELECTED;
  }
  UpdateContentsSize(true);
  UpdateStatusText();
}

void FinderIconContents::RefreshLayout() {
  UpdateContentsSize(true);
}

void FinderIconContents::RefreshItemViews() {
  update();
}

void FinderIconContents::RecheckCloudState() {
  GoToSyncRootIfGone();
}

bool FinderIconContents::GoToSyncRootIfGone() {
  const std::u16string current = GetCurrentPath();
  // A folder that exists on the disk is never left. One missing there stays shown when the engine
  // holds it in the cloud only, which a result of 0 or more means. Otherwise the view goes to the
  // sync root, if a user with one is signed in.
  if (current.empty() || FileOps::IsDirectory(current))
    return false;
  // Without an engine the folder is not cloud-only.
  platform::com_ptr<IPlexa2> engine = ContentsEngine();
  if (engine && engine->IsSelSyncIgnored(current.c_str(), 1) >= 0)
    return false;
  UserInfo info;
  if (!UserMgr::GetUserInfo(&info) || info.sync_dir.empty())
    return false;
  return Navigate(info.sync_dir, false);
}

void FinderIconContents::SetSearchMode(bool on) {
  // Also protects the saved sort: a second call with true would store the search's arrival order
  // over the folder's.
  if (on == search_mode_)
    return;
  search_mode_ = on;
  SearchModeChanged(on);
  if (FolderDataProvider::HasInstance())
    FolderDataProvider::GetInstance()->SetSearchMode(on);
  if (on) {
    // The folder's order is put aside and results are shown as they arrive. On leaving it comes
    // back only if the list is still sorted by arrival or path; a column chosen during the search
    // that folders have too stays in force.
    saved_sort_key_ = items_.sort_key();
    saved_descending_ = items_.descending();
    items_.SetSortState(fv::kSortArrival, false);
    // A new generation: answers for the folder shown before are dropped,
    // the search's results are taken.
    items_.Load({}, FolderItems::NextGeneration());
  } else if (items_.sort_key() == fv::kSortArrival ||
             items_.sort_key() == fv::kSortPath) {
    items_.SetSortState(saved_sort_key_, saved_descending_);
  }
  update();
}

void FinderIconContents::AddSearchResults(
    const std::vector<FileItemInfo>& records) {
  if (!search_mode_)
    return;
  // Added one by one but sorted and laid out once, after the last.
  for (const FileItemInfo& r : records)
    items_.AddItem(r, true);
  items_.Sort(items_.sort_key(), items_.descending());
  AfterSort();
  UpdateContentsSize(true);
  UpdateStatusText();
}

void FinderIconContents::BeginSearchResults() {
  // Together with a count of 0 this keeps the no-result picture away while the search runs;
  // EndSearchResults clears it and repaints, and the picture appears if nothing was found.
  search_loading_ = true;
  search_result_count_ = 0;
  CancelRenameInProgress();
  items_.Load({}, FolderItems::NextGeneration());
  UpdateContentsSize(false);
  UpdateStatusText();
  update();
}

void FinderIconContents::AddSearchResults(
    const std::vector<std::u16string>& paths) {
  if (!search_mode_ || paths.empty())
    return;
  // Counts the paths found, not the items listed. The records come back later, and paintEvent must
  // not show the no-result picture in between.
  search_result_count_ += static_cast<int>(paths.size());
  // They come back through OnItemStat under this generation.
  FolderDataProvider::GetInstance()->GetFiles(paths, false,
                                              items_.generation());
}

void FinderIconContents::EndSearchResults() {
  search_loading_ = false;
  update();
}

void FinderIconContents::OpenFileSearch() {
  if (FinderViewHost::ShowFileSearchInOpenBrowser())
    zembra_task_statistic::GetInstance()->ReportEvent("E1098", "");
}

// ---- Sorting ----

void FinderIconContents::SetSortState(int key, int order) {
  // Records key and direction without reordering what is shown; SortItems also sorts, saves the
  // choice and lays out. In both an order of 0 means ascending.
  items_.SetSortState(key, order != 0);
}

void FinderIconContents::SortItems(int key, int order) {
  items_.Sort(key, order != 0);
  AfterSort();
  if (Profile* profile = GetDefaultProfile()) {
    PrefService* prefs = profile->GetPrefs();
    // Negative for keys that no column stands for, in which case the stored choice stays. The
    // preference holds "ascending", the opposite of the descending flag given to Sort: order 0 is
    // written as true.
    const int column = fv::ColumnForSortKey(key, search_mode_);
    if (prefs && column >= 0) {
      prefs->SetInteger("finder.listview_sort.column", column);
      prefs->SetBoolean("finder.listview_sort.asc", order == 0);
      prefs->CommitPendingWrite();
    }
  }
  UpdateContentsSize(true);
}

// ---- Provider changes ----

void FinderIconContents::BecomeProviderObserver() {
  FolderDataProvider::GetInstance()->SetObserver(observer_);
}

void FinderIconContents::OnItemStat(const FileItemInfo& record) {
  // The answer belongs to a query made for an earlier listing.
  if (record.nGeneration != items_.generation())
    return;
  // An answer that knows no state and brings no picture changes nothing
  // in a cell (a row takes its size and times); a search's records always
  // come in.
  if (!search_mode_ && !TakesUnknownStates() && !record.pThumbnail &&
      record.dwState == 1)
    return;
  if (search_mode_) {
    // Here the answers are the results themselves. One that is already listed is dropped; the
    // folders are compared with a slash added, so that "/a" and "/a/" count as the same.
    for (FinderItem* item : items_.InDisplayOrder()) {
      if (item->info.sFileName == record.sFileName &&
          ContentsWithSlash(item->info.sFolderPath) ==
              ContentsWithSlash(record.sFolderPath))
        return;
    }
    items_.QueueChange(FolderItems::kAdd, record);
    return;
  }
  // The cells ask for their state each time they are drawn: only an answer
  // that changes what a cell shows repaints it, else every answer would draw
  // the view again and ask once more for each cell in view, without end.
  const QRect visible = visibleRegion().boundingRect();
  for (FinderItem* item : items_.InDisplayOrder()) {
    if (item->info.sFileName != record.sFileName)
      continue;
    // The last write time decides whether the picture in hand still belongs to the file.
    const bool same_file = item->info.fileData.ftLastWriteTime ==
                           record.fileData.ftLastWriteTime;
    // Pictures are compared by content, so receiving the same one again is not a change.
    const bool new_picture =
        record.pThumbnail &&
        (!item->info.pThumbnail || *item->info.pThumbnail != *record.pThumbnail);
    const bool shown_change = item->info.dwState != record.dwState ||
                              !same_file || new_picture ||
                              ShownFieldsDiffer(item->info, record);
    if (shown_change)
      item->icon = QImage();
    // The answer brings the states and the picture; the name, and the name
    // an open rename box started from, stay the view's. An answer without
    // a picture (a state query made from what a cell showed before its
    // picture came) keeps the picture of an unchanged file.
    const std::u16string keep_name = item->info.sFileName;
    const std::u16string keep_old_name = item->info.sOldName;
    // Taken out before the record is assigned over the item, which would destroy it. With an equal
    // write time an answer without a picture keeps the old one; with a different time the picture
    // is dropped and the cell falls back to its type's icon.
    std::unique_ptr<QImage> keep_picture;
    if (!record.pThumbnail && same_file)
      keep_picture = std::move(item->info.pThumbnail);
    item->info = record;
    item->info.sFileName = keep_name;
    item->info.sOldName = keep_old_name;
    if (keep_picture)
      item->info.pThumbnail = std::move(keep_picture);
    if (shown_change) {
      // Repaints the one cell, and only when it is in view; cells further off are drawn from the
      // new record once they are scrolled in.
      const QRect r = ItemRect(items_.PositionOf(item));
      if (r.intersects(visible))
        update(r);
    }
  }
}

void FinderIconContents::OnItemAdded(const FileItemInfo& record) {
  // True when the list changed at once; otherwise there is nothing to lay out here. The rename box
  // is opened after sorting and resizing because its place comes from the item's final position.
  if (items_.OnItemAdded(record, search_mode_)) {
    items_.Sort(items_.sort_key(), items_.descending());
    AfterSort();
    UpdateContentsSize(true);
    if (FinderItem* item = items_.TakeRenameItem())
      OpenRenameEditor(item);
    UpdateStatusText();
  }
}

void FinderIconContents::OnItemRemoved(const std::u16string& path) {
  // A marker with just folder and name: /a/b.txt is queued as "/a/" and "b.txt". The removal
  // itself happens in ProcessPendingChanges.
  FileItemInfo marker;
  const size_t slash = path.rfind(u'/');
  marker.sFolderPath = path.substr(0, slash + 1);
  marker.sFileName = path.substr(slash + 1);
  items_.QueueChange(FolderItems::kRemove, marker);
}

void FinderIconContents::OnItemChanged(const FileItemInfo& record) {
  items_.QueueChange(FolderItems::kUpdate, record);
}

void FinderIconContents::ProcessPendingChanges() {
  if (!items_.queued())
    return;
  // An addition ends an open rename box first.
  if (items_.queued_additions())
    CancelRenameInProgress();
  // Changes the list and names the item to select or rename, if there is one. Scrolling and the
  // rename box come after the layout, since both compute their rectangle from the item's position.
  const FolderItems::Batch batch = items_.ProcessPending(search_mode_);
  AfterSort();
  UpdateContentsSize(true);
  if (batch.selected)
    ScrollToItem(items_.PositionOf(batch.selected));
  if (batch.rename) {
    batch.rename->state = FinderItem::SELECTED | FinderItem::RENAME;
    OpenRenameEditor(batch.rename);
  }
  UpdateStatusText();
}

// ---- Selection ----

std::vector<std::u16string> FinderIconContents::GetSelectedItems() const {
  std::vector<std::u16string> out;
  for (int p : items_.SelectedPositions())
    out.push_back(items_.At(p)->FullPath());
  return out;
}

std::vector<FileItemInfo> FinderIconContents::GetSelectedItemInfos() const {
  std::vector<FileItemInfo> out;
  for (int p : items_.SelectedPositions())
    out.push_back(items_.At(p)->info);
  return out;
}

int FinderIconContents::GetSelectedCount() const {
  return items_.SelectedCount();
}

bool FinderIconContents::FolderIsCloudOnly() const {
  platform::com_ptr<IPlexa2> engine = ContentsEngine();
  const std::u16string folder = GetCurrentPath();
  // Without an engine the disk decides: a folder that is missing there counts as cloud-only. With
  // one, its answer decides and the disk is not asked.
  if (!engine)
    return !FileOps::IsDirectory(folder);
  return engine->IsSelSyncIgnored(folder.c_str(), 1) >= 0;
}

uint32_t FinderIconContents::GetSelectionState() const {
  return items_.Flags(FolderIsCloudOnly(),
                      FileOps::IsDirectory(GetCurrentPath()));
}

bool FinderIconContents::SelectItem(const std::u16string& path, bool add) {
  // Looked up before the selection is touched, so an unknown path leaves everything as it was.
  FinderItem* item = items_.FindByPath(path);
  if (!item)
    return false;
  if (!add)
    items_.SelectAll(false);
  item->state = FinderItem::SELECTED;
  ScrollToItem(items_.PositionOf(item));
  UpdateStatusText();
  update();
  return true;
}

void FinderIconContents::ClearSelection() {
  items_.SelectAll(false);
  UpdateStatusText();
  update();
}

void FinderIconContents::SelectAll(bool select) {
  items_.SelectAll(select);
  UpdateStatusText();
  update();
}

bool FinderIconContents::SetEditMode(bool on) {
  if (on == edit_mode_)
    return false;
  // A selection does not carry over between the modes, because presses mean different things in
  // them: in edit mode each press toggles one item, outside it a plain press selects one alone.
  edit_mode_ = on;
  if (items_.SelectedCount())
    items_.SelectAll(false);
  UpdateStatusText();
  update();
  return true;
}

void FinderIconContents::UpdateStatusText() {
  const int selected = items_.SelectedCount();
  status_text_.clear();
  // One selected item is described by its own text. With none or several, or when that text is
  // empty, the line gives the counts. stamp_ is shared with painting, so it is filled again right
  // before its use.
  if (selected == 1) {
    stamp_->SetItemInfo(items_.At(items_.FirstSelected())->info, nullptr);
    status_text_ = stamp_->GetStatusText(search_mode_);
  }
  if (status_text_.empty())
    status_text_ = fv::SelectionCountText(selected, items_.count());
  if (FinderViewHost* window = FinderViewHost::Of(this))
    window->OnSelectionChanged(this);
}

// ---- Painting ----

QImage FinderIconContents::ItemIcon(FinderItem* item, bool* generic) {
  *generic = true;
  // The first source that has a picture wins: the thumbnail, then the theme's image for the type,
  // then the desktop's icon. The last one alone leaves *generic true.
  if (item->info.pThumbnail && !item->info.pThumbnail->isNull()) {
    *generic = false;
    return *item->info.pThumbnail;
  }
  if (item->info.nTypeImageId && qui::HasThemeImage(item->info.nTypeImageId)) {
    *generic = false;
    return qui::ThemeImage(item->info.nTypeImageId);
  }
  // An index of 0 means the record brought none, and the file name decides instead.
  const int index = item->info.nIconIndex
                        ? item->info.nIconIndex
                        : FileIconIndexForName(item->info.sFileName);
  QImage icon = FileIconForIndex(index).pixmap(48, 48).toImage();
  if (icon.isNull())  // a type the desktop's theme draws nothing for
    icon = FileIconForIndex(FileIconIndexForName(u"file"))
               .pixmap(48, 48)
               .toImage();
  return icon;
}

void FinderIconContents::PaintItem(QPainter* painter,
                                   FinderItem* item,
                                   const QRect& rect) {
  // Built once and kept in the item. A rename, a shown change of the record or OnIconsChanged
  // empties it, and the next painting builds it again.
  if (item->icon.isNull())
    item->icon = ItemIcon(item, &item->generic_icon);
  // The stamp still carries the previous cell's values, so every property is set anew before it is
  // rendered.
  stamp_->SetItemInfo(item->info, nullptr);
  stamp_->SetEditMode(edit_mode_);
  stamp_->SetCutMark(item->cut);
  stamp_->SetIcon(item->icon);
  stamp_->SetState(item->state);
  stamp_->resize(rect.size());
  // Rendered into a picture first: rendering a widget straight onto the
  // painter of a widget that is not at its window's origin loses that
  // widget's offset in the window (the cells then land higher and further
  // left, under the window's other views).
  const qreal ratio = devicePixelRatioF();
  // Sized in device pixels and then marked with the ratio: at a ratio of 2 a cell of 100 x 120
  // gets 200 x 240 pixels and is still drawn in logical units.
  QPixmap cell(rect.size() * ratio);
  cell.setDevicePixelRatio(ratio);
  cell.fill(Qt::transparent);
  stamp_->render(&cell, QPoint(), QRegion(),
                 QWidget::RenderFlags(QWidget::DrawWindowBackground));
  painter->drawPixmap(rect.topLeft(), cell);
}

void FinderIconContents::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  const QRect visible = event->rect();
  if (items_.count() == 0) {
    PaintTransferMarks(&painter);
    // Outside search mode the empty folder; in it, nothing found by a
    // search that has ended.
    const bool empty_search =
        search_mode_ && !search_loading_ && search_result_count_ == 0;
    if (!search_mode_ || empty_search) {
      const QImage image =
          qui::ThemeImage(search_mode_ ? kNoResultImage : kEmptyFolderImage);
      // Measured against the viewport, since the contents may be larger than what is seen. The
      // picture sits 30 pixels above the centre but not above the top: an image 200 high lands at
      // 70 in a viewport of 400, and at 0 instead of -10 in one of 240.
      const QSize vs = ViewportSize();
      const QSize is = qui::LogicalSize(image);
      const int x = std::max((vs.width() - is.width()) / 2, 0);
      int y = (vs.height() - is.height()) / 2 - 30;
      if (y <= 0)
        y = 0;
      painter.drawImage(QRect(QPoint(x, y), is), image);
    }
    return;
  }
  // Repeated here because a batch may have added or re-sorted items under a band whose pointer did
  // not move.
  if (band_active_)
    ApplyBandSelection();
  // Only the rows the exposed rectangle meets (one row of slack each way).
  const int columns = GetColumnCount();
  const int row_height = GetRowHeight();
  // With rows of 100 pixels and 5 columns, an exposed area from y = 250 to 449 covers rows 2 to 4.
  // first becomes 5 and last 30, which are rows 1 to 5; the intersection test in the loop then
  // skips the spare rows.
  const int first = std::max(visible.top() / row_height - 1, 0) * columns;
  const int last =
      std::min((visible.bottom() / row_height + 2) * columns, items_.count());
  for (int p = first; p < last; ++p) {
    const QRect r = ItemRect(p);
    if (r.intersects(visible))
      PaintItem(&painter, items_.At(p), r);
  }
  if (band_active_) {
    painter.setPen(QColor::fromRgba(kBandLine));
    painter.setBrush(QColor::fromRgba(kBandFill));
    // drawRect puts its right and bottom lines one pixel outside the given size, so the rectangle
    // is shrunk to keep the outline within the band.
    painter.drawRect(band_rect().adjusted(0, 0, -1, -1));
  }
  PaintTransferMarks(&painter);
}

// ---- Mouse ----

// The selection follows the band: what it meets is selected, the rest not.
void FinderIconContents::ApplyBandSelection() {
  const QRect band = band_rect();
  for (int p = 0; p < items_.count(); ++p) {
    FinderItem* item = items_.At(p);
    // An item with an open rename box is left out, as assigning a state would wipe its RENAME bit.
    if (!item->renaming())
      item->state = ItemRect(p).intersects(band) ? FinderItem::SELECTED
                                                 : FinderItem::NORMAL;
  }
}

void FinderIconContents::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  const QPoint at = event->position().toPoint();
  const int position = ItemAt(at);
  if (position >= 0) {
    // Whether this is a click or a drag is still open: mouseMoveEvent turns it into a drag after
    // enough travel, otherwise mouseReleaseEvent finishes the click. press_at_ also serves the
    // test of the cancel button.
    pressed_on_item_ = true;
    press_at_ = at;
    drag_start_position_ = position;
    OnItemPressed(position, event, false);
    return;
  }
  pressed_on_item_ = false;
  // Edit mode has no band, and a press beside the items must not undo the choices made so far.
  if (edit_mode_)
    return;
  if (event->button() == Qt::LeftButton) {
    // With Shift or Ctrl a plain click on the background keeps the selection; once a band starts,
    // the band decides for all cells not being renamed.
    if (!(event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)) &&
        items_.SelectedCount()) {
      items_.SelectAll(false);
    }
    band_start_ = at;
    band_current_ = at;
    band_pressed_ = true;
  } else if (event->button() == Qt::RightButton) {
    items_.SelectAll(false);
  }
  UpdateStatusText();
  update();
}

void FinderIconContents::mouseDoubleClickEvent(QMouseEvent* event) {
  const int position = ItemAt(event->position().toPoint());
  // pressed_on_item_ stays false here, because the first click's release cleared it. The release
  // that follows the double click is therefore not handled as another click on the item.
  if (position >= 0)
    OnItemPressed(position, event, true);
}

void FinderIconContents::mouseMoveEvent(QMouseEvent* event) {
  // The distance is the sum of both axes: with a limit of 10, a move of (6, 4) starts the drag.
  // The flag is cleared first, so the button's release afterwards is not taken for a click.
  if (pressed_on_item_ && !edit_mode_ && (event->buttons() & Qt::LeftButton) &&
      (event->position().toPoint() - press_at_).manhattanLength() >=
          QApplication::startDragDistance()) {
    pressed_on_item_ = false;
    StartDrag(drag_start_position_, press_at_);
    return;
  }
  if (edit_mode_ || !band_pressed_ || !(event->buttons() & Qt::LeftButton))
    return;
  const QPoint at = event->position().toPoint();
  // The threshold holds only until the band exists; after that it may shrink to nothing again
  // without being given up.
  if (!band_active_ && std::abs(at.x() - band_start_.x()) < kBandThreshold &&
      std::abs(at.y() - band_start_.y()) < kBandThreshold) {
    return;
  }
  band_active_ = true;
  band_current_ = at;
  UpdateAutoscroll(at);
  ApplyBandSelection();
  UpdateStatusText();
  update();
}

void FinderIconContents::UpdateAutoscroll(QPoint at) {
  QScrollArea* area = scroll_area();
  if (!area)
    return;
  // The pointer's place in the viewport: the contents sit at minus the
  // scroll position.
  const int y = at.y() + pos().y();
  const int height = area->viewport()->height();
  if (y >= 0 && y < height) {
    StopAutoscroll();
    return;
  }
  // The step depends on how far the pointer is outside, negative above and positive below.
  // Scrolled by 300, contents y = 720 lies at 420 in a viewport 400 high, which is 21 past its
  // last row at 399. A running timer just picks up the new step.
  autoscroll_step_ = fv::AutoscrollStep(y < 0 ? y : y - (height - 1));
  if (!autoscroll_timer_.is_running()) {
    autoscroll_timer_.start(
        FROM_HERE_NAMED("FinderIconContents::OnAutoscrollTick"),
        fv::kAutoscrollMs, [this] { OnAutoscrollTick(); });
  }
}

void FinderIconContents::OnAutoscrollTick() {
  QScrollArea* area = scroll_area();
  if (!band_active_ || !area) {
    StopAutoscroll();
    return;
  }
  QScrollBar* bar = area->verticalScrollBar();
  // The bar stops at its ends, so the real movement is measured and not assumed: a step of 40 with
  // 10 pixels left moves the band's end by 10.
  const int before = bar->value();
  bar->setValue(before + autoscroll_step_);
  // The pointer stays where it is over the viewport: in the contents it
  // moved with the scroll.
  band_current_.ry() += bar->value() - before;
  ApplyBandSelection();
  UpdateStatusText();
  update();
}

void FinderIconContents::StopAutoscroll() {
  autoscroll_timer_.stop();
  autoscroll_step_ = 0;
}

void FinderIconContents::mouseReleaseEvent(QMouseEvent* event) {
  if (pressed_on_item_) {
    pressed_on_item_ = false;
    // Taken from where the button came up; a release beside the cells ends the press without any
    // effect on the selection.
    const int position = ItemAt(event->position().toPoint());
    if (position >= 0)
      OnItemReleased(position, event);
    return;
  }
  band_pressed_ = false;
  StopAutoscroll();
  if (band_active_) {
    // One last update while the band's rectangle is valid; the repaint after the flag is cleared
    // removes the band from the view.
    ApplyBandSelection();
    band_active_ = false;
    update();
  }
  UpdateStatusText();
}

void FinderIconContents::OnItemPressed(int position,
                                       QMouseEvent* event,
                                       bool double_click) {
  FinderItem* item = items_.At(position);
  if (!edit_mode_ && double_click) {
    items_.SelectOnly(position);
    OpenSelected();
    return;
  }
  const Qt::KeyboardModifiers mods = event->modifiers();
  if (edit_mode_) {
    items_.Toggle(position);
  } else if (mods & Qt::ShiftModifier) {
    // Shift extends from the first selected item in display order: with 4 selected, a press on 9
    // selects 4 to 9 and a press on 2 selects 2 to 4. With nothing selected the pressed item is
    // taken alone.
    const int first = items_.FirstSelected();
    const int from = first < 0 ? position : first;
    items_.SelectRange(std::min(from, position), std::max(from, position));
  } else if (!item->selected() && !(mods & Qt::ControlModifier)) {
    // Reached for unselected items alone. A plain press on a selected one changes nothing yet, so
    // that a whole selection can be dragged; OnItemReleased reduces it to the one item if no drag
    // came.
    items_.SelectOnly(position);
    items_.set_anchor(item);
  } else if (event->button() == Qt::RightButton && !item->selected()) {
    // Reached with Ctrl held, since the branch above takes the plain presses. The context menu
    // that follows works on the selection, so the item has to be in it.
    items_.SelectOnly(position);
  }
  UpdateStatusText();
  update();
}

void FinderIconContents::OnItemReleased(int position, QMouseEvent* event) {
  if (event->button() != Qt::LeftButton)
    return;
  FinderItem* item = items_.At(position);
  const Qt::KeyboardModifiers mods = event->modifiers();
  if (mods & Qt::ControlModifier) {
    // Ctrl toggles on the release and not on the press, so pressing with Ctrl to start a drag
    // leaves the selection as it is.
    if (item->selected()) {
      item->state = FinderItem::NORMAL;
    } else {
      item->state = FinderItem::SELECTED;
      items_.set_anchor(item);
    }
  } else if (!(mods & Qt::ShiftModifier)) {
    // Completes a plain click on one of several selected items, which the press had left alone.
    if (!edit_mode_ && items_.SelectedCount() > 1)
      items_.SelectOnly(position);
  }
  UpdateStatusText();
  update();
  // A release on the cell's cancel button ends the item's transfer.
  const QRect cancel = CancelRect(position);
  // Press and release must both lie on the button, so sliding onto it or off it cancels nothing.
  if (!(mods & Qt::ControlModifier) && !cancel.isEmpty() &&
      cancel.contains(press_at_) &&
      cancel.contains(event->position().toPoint())) {
    CancelTransfer(position);
  }
}

QRect FinderIconContents::CancelRect(int position) const {
  FinderItem* item = items_.At(position);
  if (!item)
    return QRect();
  // The stamp is filled with this item first, because whether and where the button is shown
  // depends on the record. Its rectangle is relative to the cell and is moved to the contents'
  // coordinates here.
  stamp_->SetItemInfo(item->info, nullptr);
  if (!stamp_->cancel_button_shown())
    return QRect();
  return stamp_->cancel_button_rect().translated(ItemRect(position).topLeft());
}

void FinderIconContents::CancelTransfer(int position) {
  FinderItem* item = items_.At(position);
  if (!item)
    return;
  // Copied, since an upload's branch removes the item from the list while the path is still
  // needed.
  const std::u16string path = item->FullPath();
  const uint32_t state = item->info.dwState;
  platform::com_ptr<IPlexa2> engine = ContentsEngine();
  if (state & 0x20) {
    // An upload: the engine drops the cloud file and the item leaves the
    // view at once.
    if (engine) {
      const char16_t* texts[1] = {path.c_str()};
      plexa_text_list list{1, texts};
      // Selector 1 really deletes, unlike the 0 that DeleteItems uses to ask. The list points into
      // path, which outlives the call.
      engine->DeleteCloudFiles(&list, 1);
      Finder::ShowTipInOpenBrowser(
          qui::LocalizedStringOr(17781, u"操作中，请稍候..."));
    }
    RemoveItemByCancel(path);
  } else if (state & 0x40) {
    if (engine)
      engine->CancelDownloadFiles(path.c_str());
    update();
  }
}

void FinderIconContents::RemoveItemByCancel(const std::u16string& path) {
  // Remembered beyond the removal: HasPendingOperationPath reports it until
  // ClearPendingOperationPath or ClearRemovedByClickPath is called.
  items_.removed_by_click_path = path;
  RemoveItemByPath(path, true);
}

std::u16string FinderIconContents::GetRemovedByClickPath() const {
  return items_.removed_by_click_path;
}

void FinderIconContents::ClearRemovedByClickPath() {
  items_.removed_by_click_path.clear();
}

bool FinderIconContents::RemoveItemByPath(const std::u16string& path,
                                          bool relayout) {
  FinderItem* item = items_.FindByPath(path);
  if (!item) {
    update();
    return false;
  }
  // Everything that refers to the item lets go of it before it is removed: the rename box is ended
  // and the drop target pointer, which would dangle, is cleared.
  if (item->renaming())
    CancelRenameInProgress();
  if (drop_target_item_ == item)
    drop_target_item_ = nullptr;
  items_.RemoveByPath(path);
  // With false the caller takes care of sorting and layout, so that several removals can share one
  // pass.
  if (relayout) {
    items_.Sort(items_.sort_key(), items_.descending());
    AfterSort();
    UpdateContentsSize(true);
  }
  UpdateStatusText();
  update();
  return true;
}

// ---- Keys ----

void FinderIconContents::keyPressEvent(QKeyEvent* event) {
  if (!HandleKey(event))
    QWidget::keyPressEvent(event);
}

bool FinderIconContents::HandleKey(QKeyEvent* event) {
  const int key = event->key();
  const bool ctrl = event->modifiers() & Qt::ControlModifier;
  const bool shift = event->modifiers() & Qt::ShiftModifier;
  // Edit mode has its own copy and move, which ask for a destination instead of using the
  // clipboard, and a short list of further keys. Anything else, the arrows and type-ahead
  // included, is returned as not handled.
  if (edit_mode_) {
    if (ctrl && key == Qt::Key_C) {
      CopySelectionTo();
      return true;
    }
    if (ctrl && key == Qt::Key_X) {
      MoveSelectionTo();
      return true;
    }
    const bool allowed = key == Qt::Key_F2 || key == Qt::Key_Delete ||
                         (ctrl && (key == Qt::Key_D || key == Qt::Key_V)) ||
                         (ctrl && shift && key == Qt::Key_N);
    if (!allowed)
      return false;
  }
  // From Key_0 to Key_Z, which takes in digits, letters and the few signs between them. The arrows
  // and function keys have far larger codes in Qt and go on to the commands below. A key that
  // matches no name is left to the base class.
  if (!ctrl && key >= 0x30 && key <= 0x5A) {
    std::vector<std::u16string> names;
    for (FinderItem* item : items_.InDisplayOrder())
      names.push_back(item->info.sFileName);
    const int found = type_ahead_.Feed(static_cast<char16_t>(key),
                                       platform::current_clock().now_ms(),
                                       names, items_.FirstSelected());
    if (found < 0)
      return false;
    items_.SelectOnly(found);
    ScrollToItem(found);
    UpdateStatusText();
    update();
    return true;
  }
  // Ctrl+F's own "E1098" comes from OpenFileSearch.
  if (const char* view = KeyViewCode(key, ctrl, shift))
    ReportViewEvent("P108", view, "E1119");
  switch (key) {
    case Qt::Key_Backspace:
      // The toolbar's Back button, when it is enabled.
      if (FinderViewHost* window = FinderViewHost::Of(this)) {
        if (ToolbarView* toolbar = window->toolbar())
          toolbar->PressNavigationButtons(0x4000);
      }
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      OpenSelected();
      return true;
    case Qt::Key_Shift:
    case Qt::Key_Control:
      return true;
    case Qt::Key_Insert:
      if (ctrl)
        CopySelection();
      else if (shift)
        PasteIntoShownFolder();
      return true;
    case Qt::Key_Delete:
      // With Shift the items bypass the trash; DeleteItems then asks before it removes them.
      DeleteSelected(!shift);
      return true;
    case Qt::Key_F2:
      StartRename();
      return true;
    case Qt::Key_F5:
      Refresh(true);
      return true;
    default:
      break;
  }
  if (ctrl) {
    switch (key) {
      case Qt::Key_A:
        SelectAll(true);
        return true;
      case Qt::Key_C:
        CopySelection();
        return true;
      case Qt::Key_D:
        DeleteSelected(true);
        return true;
      case Qt::Key_F:
        OpenFileSearch();
        return true;
      case Qt::Key_N:
        if (shift)
          CreateNewFolder();
        return true;
      case Qt::Key_O:
        OpenSelected();
        return true;
      case Qt::Key_V:
        PasteIntoShownFolder();
        return true;
      case Qt::Key_X:
        CutSelection();
        return true;
      default:
        break;
    }
  }
  fv::NavKey nav;
  switch (key) {
    case Qt::Key_Left:
      nav = fv::kKeyLeft;
      break;
    case Qt::Key_Right:
      nav = fv::kKeyRight;
      break;
    case Qt::Key_Up:
      nav = fv::kKeyUp;
      break;
    case Qt::Key_Down:
      nav = fv::kKeyDown;
      break;
    case Qt::Key_PageUp:
      nav = fv::kKeyPageUp;
      break;
    case Qt::Key_PageDown:
      nav = fv::kKeyPageDown;
      break;
    case Qt::Key_Home:
      nav = fv::kKeyHome;
      break;
    case Qt::Key_End:
      nav = fv::kKeyEnd;
      break;
    default:
      return false;
  }
  const int d = items_.CurrentPosition();
  // Whole rows that fit: a viewport of 450 with rows of 100 gives pages of 4 rows.
  const int page = ViewportSize().height() / GetRowHeight();
  const fv::NavResult r =
      fv::Navigate(nav, d, items_.count(), GetColumnCount(), page);
  MoveTo(r, d, shift);
  return r.handled;
}

void FinderIconContents::MoveTo(const fv::NavResult& r, int d, bool shift) {
  // f is the target and d the start, and either may be negative for "no item". At the edge of the
  // grid both are equal and the selection stays as it is.
  const int f = r.target;
  if (f == d)
    return;
  if (shift && d >= 0 && f >= 0) {
    // The first Shift step makes the single selected item the anchor; further steps find several
    // selected and keep it.
    if (items_.SelectedCount() == 1)
      items_.set_anchor(items_.At(d));
    const auto [lo, hi] = fv::ShiftRange(items_.FirstSelected(),
                                         items_.LastSelected(), f, r.backward);
    items_.SelectRange(lo, hi);
  } else {
    // Moving without Shift replaces the selection. A negative target leaves it alone, and
    // ScrollToItem ignores it as well.
    if (d >= 0 && f >= 0)
      items_.SelectAll(false);
    if (f >= 0)
      items_.At(f)->state = FinderItem::SELECTED;
  }
  UpdateStatusText();
  ScrollToItem(f);
  update();
}

// ---- Rename ----

bool FinderIconContents::StartRename() {
  if (items_.SelectedCount() != 1)
    return false;
  const uint32_t flags = GetSelectionState();
  if (flags & (0x10 | 0x20 | 0x200000))
    return false;
  FinderItem* item = items_.At(items_.FirstSelected());
  // An open box counts as success and is not opened again, which would throw away what has been
  // typed.
  if (item->renaming())
    return true;
  item->state = FinderItem::SELECTED | FinderItem::RENAME;
  OpenRenameEditor(item);
  return true;
}

void FinderIconContents::OpenRenameEditor(FinderItem* item) {
  const int position = items_.PositionOf(item);
  if (position < 0)
    return;
  // Scrolled first, so that the box opens at a place that is in view.
  ScrollToItem(position);
  // The former box still points at rename_target_, so it is ended before that object is replaced
  // below.
  if (editor_)
    editor_->EndEdit(false);
  // The name at the start of the edit. OnItemStat keeps it when it replaces the record while the
  // box is open.
  item->info.sOldName = item->info.sFileName;
  rename_target_ = std::make_unique<RenameTarget>(this, item->info);
  auto* editor = new qui::FileNameEditor(this, /*multi_line=*/false);
  editor->set_parent_window(window());
  editor_ = editor;
  editor->Show(rename_target_.get(), RenameRect(position),
               item->info.sFileName);
  update();
}

void FinderIconContents::CancelRenameInProgress() {
  if (editor_)
    editor_->EndEdit(false);
}

void FinderIconContents::OnEditingEnded(qui::FileNameEditor* editor) {
  // A newer box may have taken over already, and its pointer must survive the end of the old one.
  if (editor_ == editor)
    editor_ = nullptr;
  // Deleted from the event loop, because this call can come from the editor's own code, which is
  // still running.
  editor->deleteLater();
  for (FinderItem* item : items_.InDisplayOrder()) {
    if (item->renaming())
      item->state = FinderItem::SELECTED;
  }
  update();
}

bool FinderIconContents::ShouldSelectName(qui::FileNameEditorItem*) {
  return true;
}

bool FinderIconContents::RenameItem(qui::FileNameEditorItem* item,
                                    const std::u16string& new_name) {
  // From the path the box was opened on: the item's record may have been
  // replaced meanwhile by the provider's answers (its states every 2 s),
  // which know nothing of the box.
  auto* target = static_cast<RenameTarget*>(item);
  return CommitRename(target->FullPath(), new_name);
}

void FinderIconContents::RenameRecords(const std::u16string& old_name,
                                       const std::u16string& new_name) {
  for (FinderItem* item : items_.InDisplayOrder()) {
    if (item->info.sFileName == old_name) {
      item->info.sFileName = new_name;
      // The new name may have another extension and so another icon.
      item->icon = QImage();
    }
  }
}

void FinderIconContents::ShowNameConflictMessage() {
  ShowInfoMessageBox(
      this, qui::LocalizedStringOr(kConflictTitleText, u"操作提示"), 38212,
      qui::LocalizedStringOr(kConflictText,
                             u"此位置已存在同名文件（夹），操作失败。"));
}

void FinderIconContents::ShowRenameRefusal(int text_id) {
  std::u16string fallback;
  // The switch picks just the fallback text; the localised string for text_id is preferred when
  // there is one.
  switch (text_id) {
    case kRenameBadName:
      fallback = u"此名称不可用：名称不能是“.”或“..”，不能包含“/”或空字符，"
                 u"也不能超过255字节。";
      break;
    case kRenameGone:
      fallback = u"此文件（夹）已不存在，无法重命名。";
      break;
    default:
      fallback = u"无法重命名此文件（夹）。";
      break;
  }
  ShowInfoMessageBox(
      this, qui::LocalizedStringOr(kConflictTitleText, u"操作提示"), 38212,
      qui::LocalizedStringOr(text_id, fallback));
}

bool FinderIconContents::CommitRename(const std::u16string& old_path,
                                      const std::u16string& new_name) {
  platform::com_ptr<IPlexa2> engine = ContentsEngine();
  if (!engine)
    return false;
  // A name no file system here holds ("/", NUL, ".", "..", more than 255
  // bytes) is refused with its reason, before anything is asked.
  if (!fv::IsAcceptableNewName(new_name) ||
      platform::utf16_to_utf8(new_name).size() > kMaxNameBytes) {
    ShowRenameRefusal(kRenameBadName);
    return false;
  }
  // /a/b.txt splits into "/a/" and "b.txt"; with the new name c.txt the path to test is /a/c.txt.
  const size_t slash = old_path.rfind(u'/');
  const std::u16string folder = old_path.substr(0, slash + 1);
  const std::u16string old_name = old_path.substr(slash + 1);
  const std::u16string new_path = folder + new_name;
  // The engine also knows names that exist in the cloud only, a conflict that a test on the disk
  // would miss.
  if (ContentsCloudState(engine.get(), new_path) != 0) {
    ShowNameConflictMessage();
    return false;
  }
  // The members below describe one rename, so a second one has to wait until FinishEngineRename.
  if (engine_rename_waiting_)
    return false;
  if (engine->RenameCloudFile(old_path.c_str(), new_name.c_str()) == S_OK) {
    engine_rename_waiting_ = true;
    engine_rename_path_ = old_path;
    engine_rename_name_ = new_name;
    // The new name is shown before the engine has finished. FinishEngineRename sorts the list on
    // success, and RevertEngineRename puts the old name back.
    RenameRecords(old_name, new_name);
    if (std::shared_ptr<Finder> f = ContentsBrowser())
      f->ShowOperationPanel(
          qui::LocalizedStringOr(17781, u"操作中，请稍候..."), nullptr);
    update();
    return true;
  }
  // The engine did not take the rename, so from here on the item is treated as a file on the disk.
  if (!FileOps::Exists(old_path)) {
    ShowRenameRefusal(kRenameGone);
    return false;
  }
  const FileOps::RenameResult result = FileOps::Rename(old_path, new_name);
  if (result == FileOps::kExists)
    ShowNameConflictMessage();
  else if (result == FileOps::kMissing)
    ShowRenameRefusal(kRenameGone);
  else if (result == FileOps::kBadName)
    ShowRenameRefusal(kRenameBadName);
  else if (result != FileOps::kDone)
    ShowRenameRefusal(kRenameFailed);
  if (result != FileOps::kDone)
    return false;
  RenameRecords(old_name, new_name);
  items_.Sort(items_.sort_key(), items_.descending());
  AfterSort();
  update();
  return true;
}

void FinderIconContents::FinishEngineRename(bool cancelled, bool success) {
  (void)cancelled;
  // Sorting was put off until the result was known. The members are cleared in either case, so
  // RevertEngineRename has to run before this call if the old name is to return.
  if (success && engine_rename_waiting_) {
    items_.Sort(items_.sort_key(), items_.descending());
    AfterSort();
    update();
  }
  engine_rename_waiting_ = false;
  engine_rename_path_.clear();
  engine_rename_name_.clear();
}

void FinderIconContents::RevertEngineRename() {
  if (!engine_rename_waiting_)
    return;
  const size_t slash = engine_rename_path_.rfind(u'/');
  // The same replacement with the names swapped; the old one is cut from the path that was kept.
  RenameRecords(engine_rename_name_, engine_rename_path_.substr(slash + 1));
  update();
}

// ---- New folder and documents ----

void FinderIconContents::set_new_item_name(const std::u16string& name) {
  items_.pending_new_name = name;
}

void FinderIconContents::CreateNewFolder() {
  // The name follows the language the client runs in.
  const std::u16string kBase = qui::LocalizedStringOr(12508, u"新建文件夹");
  const std::u16string folder = items_.current_path;
  if (folder.empty())
    return;
  platform::com_ptr<IPlexa2> engine = ContentsEngine();
  // Tests the plain base name first and, while names are taken, NumberedName with 2, 3 and so on.
  // The limit of 10000 ends the search.
  auto numbered = [&](bool on_disk_too) {
    std::u16string name = kBase;
    for (int n = 2;; ++n) {
      const std::u16string path = folder + name;
      const bool taken =
          (engine && ContentsCloudState(engine.get(), path) != 0) ||
          (on_disk_too && FileOps::Exists(path));
      if (!taken || n > 10000)
        return name;
      name = fv::NumberedName(kBase, n);
    }
  };
  // A cloud-only parent has no directory on the disk, so names are checked with the engine alone
  // and the folder is created there.
  if (engine && FolderIsCloudOnly()) {
    const std::u16string name = numbered(false);
    const std::u16string path = folder + name;
    if (engine->AddCloudDir(path.c_str()) != S_OK)
      return;
    // Set once the engine has accepted the request. OnAddCloudDirDone uses the path to find the
    // new folder, or clears it on failure.
    items_.select_after_refresh_path = path;
    pending_operation_path_ = path;
    if (std::shared_ptr<Finder> f = ContentsBrowser())
      f->ShowWaitPanel(
          qui::LocalizedStringOr(kCreatingText, u"新建进行中，请稍候..."));
    return;
  }
  // On the disk: never an existing name (the engine's or the disk's).
  const std::u16string name = numbered(true);
  // Remembered after success only, so that a failed attempt leaves no name waiting for an item
  // that will not come.
  if (FileOps::CreateFolder(folder + name))
    items_.pending_new_name = name;
}

void FinderIconContents::OnAddCloudDirDone(bool success) {
  if (!success) {
    items_.select_after_refresh_path.clear();
    pending_operation_path_.clear();
    return;
  }
  // The engine reports the new folder through the provider; once listed it
  // is selected and renamed (ProcessPendingChanges), at once when it is
  // listed already.
  if (FinderItem* item = items_.FindByPath(items_.select_after_refresh_path)) {
    items_.select_after_refresh_path.clear();
    items_.SelectOnly(items_.PositionOf(item));
    item->state = FinderItem::SELECTED | FinderItem::RENAME;
    OpenRenameEditor(item);
  }
}

void FinderIconContents::CreateNewTextDocument() {
  const std::u16string folder = items_.current_path;
  if (folder.empty())
    return;
  // "New text document.txt" in the running language, numbered before its
  // extension.
  std::u16string stem = qui::LocalizedStringOr(17784, u"新建文本文档.txt");
  // Drops the extension so that the number lands before it. The size test keeps a text that is
  // nothing but ".txt" from becoming empty.
  if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, u".txt") == 0)
    stem.resize(stem.size() - 4);
  for (int n = 1; n < 10000; ++n) {
    const std::u16string name = fv::NumberedName(stem, n, u".txt");
    if (FileOps::Exists(folder + name))
      continue;
    // One attempt is made, with the first free number; if it fails, no further numbers are tried.
    if (FileOps::CreateEmptyFile(folder + name))
      items_.pending_new_name = name;
    return;
  }
}

void FinderIconContents::CreateNewFromTemplate(const std::u16string& name) {
  NewDocumentCreator::GetInstance()->CreateNewDocument(GetCurrentPath(), name);
}

// ---- Delete ----

void FinderIconContents::DeleteSelected(bool allow_undo) {
  // Shift held at this moment rules out the trash whatever the caller passed, so it works for menu
  // commands too.
  if (QApplication::keyboardModifiers() & Qt::ShiftModifier)
    allow_undo = false;
  const std::vector<std::u16string> paths = GetSelectedItems();
  if (paths.empty())
    return;
  const uint32_t flags = GetSelectionState();
  if ((flags & 0x200000) && !(flags & 0x2000000))
    return;
  DeleteItems(paths, allow_undo);
}

void FinderIconContents::ShowDeleteBox(const std::vector<std::u16string>& paths,
                                       int context,
                                       QWidget* owner) {
  // Kept because the answer comes later, through OnMessageBoxClosed, which tells by the context
  // what to do with the paths.
  pending_delete_paths_ = paths;
  qui::ZembraStyleMessageBox::ShowMessageBox(owner ? owner : this,
                                             fv::DeleteQuestion(paths),
                                             qui::LocalizedStringOr(12506, u"删除"),
                                             0x31, this, context);
}

void FinderIconContents::DeleteItems(const std::vector<std::u16string>& paths,
                                     bool allow_undo) {
  platform::com_ptr<IPlexa2> engine = ContentsEngine();
  ContentsTextList list(paths);
  // Selector 0 only asks whether the engine holds any of them.
  if (engine && engine->DeleteCloudFiles(&list.list, 0) == S_OK) {
    ShowDeleteBox(paths, kBoxDelete);
    return;
  }
  // Local items: only existing paths at or below the shown folder.
  std::vector<std::u16string> local;
  const std::u16string folder = ContentsWithSlash(GetCurrentPath());
  for (const std::u16string& p : paths) {
    // rfind with position 0 is a prefix test: the folder "/a/b/" accepts /a/b/c but not /a/bc.
    // Search results may lie anywhere, so the test is dropped for them.
    if (FileOps::Exists(p) && (search_mode_ || p.rfind(folder, 0) == 0))
      local.push_back(p);
  }
  if (local.empty())
    return;
  // Moving to the trash can be undone and happens without a question; deleting for good asks
  // first.
  if (allow_undo) {
    FileOps::Delete(local, /*to_trash=*/true, VanishedItemsRemover(local));
    return;
  }
  ShowDeleteBox(local, kBoxDeleteForGood);
}

void FinderIconContents::DeleteFromView(const std::u16string& path) {
  if (path.empty())
    return;
  // The box belongs to the window that asked: the full-screen preview
  // (over the browser, a box of the browser would lie under it).
  std::shared_ptr<Finder> browser = ContentsBrowser();
  delete_requester_ = browser && browser->preview()
                          ? static_cast<QWidget*>(browser->preview()->widget())
                          : nullptr;
  ShowDeleteBox({path}, kBoxDeleteFromView, delete_requester_);
}

void FinderIconContents::DeleteConfirmed(
    const std::vector<std::u16string>& paths) {
  platform::com_ptr<IPlexa2> engine = ContentsEngine();
  ContentsTextList list(paths);
  // The engine goes first and the disk is used when it declines. paths must not be empty, since
  // its first entry is kept as the pending operation.
  if (engine && engine->DeleteCloudFiles(&list.list, 1) == S_OK) {
    ReportViewEvent(nullptr, nullptr, "E1121");
    pending_operation_path_ = paths.front();
    if (std::shared_ptr<Finder> f = ContentsBrowser())
      f->ShowOperationPanel(qui::LocalizedStringOr(17781, u"操作中，请稍候..."),
                            delete_requester_.data());
    return;
  }
  std::vector<std::u16string> local;
  // Tested again, because files may have gone while the box was open.
  for (const std::u16string& p : paths) {
    if (FileOps::Exists(p))
      local.push_back(p);
  }
  if (!local.empty())
    FileOps::Delete(local, /*to_trash=*/false, VanishedItemsRemover(local));
}

void FinderIconContents::OnMessageBoxClosed(int context, int result) {
  if (context == kBoxCollision) {
    OnCollisionAnswered(result);
    return;
  }
  if (context == kBoxEditPaste)
    return;
  // Any other result counts as a refusal and goes straight to the clearing below.
  if (result == 1) {
    switch (context) {
      case kBoxDeleteFromView:
        // The preview that asked moves on to its next picture first.
        if (std::shared_ptr<Finder> f = ContentsBrowser())
          f->OnPreviewPictureDeleted();
        DeleteConfirmed(pending_delete_paths_);
        break;
      case kBoxDelete:
        DeleteConfirmed(pending_delete_paths_);
        break;
      case kBoxDeleteForGood:
        FileOps::Delete(pending_delete_paths_, /*to_trash=*/false,
                        VanishedItemsRemover(pending_delete_paths_));
        break;
      case kBoxConvert: {
        platform::com_ptr<IPlexa2> engine = ContentsEngine();
        ContentsTextList list(pending_convert_paths_);
        if (engine)
          engine->ConvertToSyncFile(&list.list, 0);
        break;
      }
    }
  }
  // Each kind of box clears its own paths, so closing one does not take the paths of the other.
  if (context == kBoxConvert) {
    pending_convert_paths_.clear();
  } else {
    pending_delete_paths_.clear();
    delete_requester_ = nullptr;
  }
}

bool FinderIconContents::HasPendingOperationPath() const {
  return !pending_operation_path_.empty() ||
         !items_.removed_by_click_path.empty();
}

void FinderIconContents::ClearPendingOperationPath() {
  pending_operation_path_.clear();
  ClearRemovedByClickPath();
}

// ---- Open ----

void FinderIconContents::OpenLocalFile(const std::u16string& path) {
  const std::string file = platform::utf16_to_utf8(path);
  const QString mime =
      QMimeDatabase().mimeTypeForFile(QString::fromStdString(file)).name();
  // The first program listed for the type is used. With none the desktop's chooser is offered, and
  // the test hook is not asked in that case.
  const std::vector<DesktopApp> apps = AppsForMimeType(mime.toStdString());
  if (apps.empty()) {
    finder_shell::OpenWithChooser(path);
    return;
  }
  if (g_open_hook) {
    g_open_hook("Open " + file + " " + apps.front().id);
    return;
  }
  LaunchDesktopApp(apps.front(), file);
}

void FinderIconContents::OpenSelected() {
  if (items_.SelectedCount() != 1)
    return;
  const uint32_t flags = GetSelectionState();
  FinderItem* item = items_.At(items_.FirstSelected());
  const std::u16string path = item->FullPath();
  const bool on_disk = FileOps::Exists(path);
  // Bit 0x40000 is enough by itself. Bit 0x80000 also needs the file on the disk or bit 0x10000:
  // with 0x80000 alone and no local file nothing happens.
  if (!((flags & 0x40000) ||
        ((flags & 0x80000) && (on_disk || (flags & 0x10000))))) {
    return;
  }
  // The record is asked as well as the disk, so a folder that exists in the cloud only can be
  // entered too.
  if (FileOps::IsDirectory(path) || item->info.IsFolder()) {
    if (item->info.bCloud)
      ReportViewEvent(nullptr, nullptr, "E1132");
    Navigate(path, false);
    return;
  }
  if (!item->info.bCloud || on_disk) {
    // Only an existing path at or below the shown folder reaches the
    // desktop.
    if (on_disk) {
      if (IsImageFile(item->info.sFileName))
        ReportViewEvent(nullptr, nullptr, "E1128");
      ReportViewEvent("P105", "V1018", "E1077");
      OpenLocalFile(path);
      zembra_task_statistic::GetInstance()->ReportEventValue(
          "tavsync_finder_main", 9);
    }
    return;
  }
  // What is left exists in the cloud only. Pictures go to the preview, other files are fetched by
  // the engine.
  if (IsImageFile(item->info.sFileName)) {
    ReportViewEvent(nullptr, nullptr, "E1127");
    ReportViewEvent(nullptr, nullptr, "E1146");
    if (std::shared_ptr<Finder> f = ContentsBrowser())
      f->OpenPreview(path);
  } else if ((item->info.dwState & 0xFF) == 6) {
    platform::com_ptr<IPlexa2> engine = ContentsEngine();
    const std::vector<std::u16string> paths = GetSelectedItems();
    ContentsTextList list(paths);
    // Reached when the low byte of the state is exactly 6: 0x106 qualifies, 0x26 does not.
    if (engine)
      engine->CacheCloudFiles(&list.list, u"");
  }
  ReportViewEvent("P105", "V1017", "E1077");
}

void FinderIconContents::OpenWithProgram(const std::u16string& program) {
  if (items_.SelectedCount() != 1)
    return;
  const std::u16string path = items_.At(items_.FirstSelected())->FullPath();
  if (!FileOps::Exists(path))
    return;
  DesktopApp app;
  // The program is named by its desktop entry; one that cannot be read ends the command without a
  // message.
  if (!ReadDesktopApp(platform::utf16_to_utf8(program), &app))
    return;
  if (g_open_hook) {
    g_open_hook("Open " + platform::utf16_to_utf8(path) + " " + app.id);
    return;
  }
  LaunchDesktopApp(app, platform::utf16_to_utf8(path));
}

std::vector<std::u16string> FinderIconContents::GetPictureItems() const {
  std::vector<std::u16string> out;
  for (FinderItem* item : items_.InDisplayOrder()) {
    if (IsImageFile(item->info.sFileName))
      out.push_back(item->FullPath());
  }
  return out;
}

// ---- Convert, upload, clipboard ----

void FinderIconContents::ConvertToSynced(
    const std::vector<std::u16string>& paths) {
  if (paths.empty())
    return;
  // Stored before the question, since the box's answer comes later and the conversion reads the
  // paths from here.
  pending_convert_paths_ = paths;
  platform::com_ptr<IPlexa2> engine = ContentsEngine();
  if (!engine)
    return;
  const std::u16string& first = paths.front();
  // /a/b/c.txt gives /a/b. The first path's parent decides for the whole list: if it is in the
  // cloud only, converting affects the folders above as well, so the user is asked first.
  const std::u16string parent = first.substr(0, first.rfind(u'/'));
  if (engine->IsSelSyncIgnored(parent.c_str(), 1) >= 0) {
    qui::ZembraStyleMessageBox::ShowMessageBox(
        this,
        qui::LocalizedStringOr(
            kConvertQuestionText,
            u"把此文件夹转为同步，将导致上层所有的父目录都变为同步目录。"
            u"确认进行转换吗？"),
        qui::LocalizedStringOr(17909, u"提示"), 0x31, this, kBoxConvert);
    return;
  }
  ContentsTextList list(paths);
  engine->ConvertToSyncFile(&list.list, 0);
  pending_convert_paths_.clear();
}

std::vector<std::u16string> FinderIconContents::ShowUploadDialog(
    QWidget* parent) {
  if (g_upload_dialog)
    return g_upload_dialog();
  QFileDialog dialog(parent, qui::ToQString(qui::LocalizedStringOr(
                                 kUploadTitleText,
                                 u"请选择需要上传到Zembra的文件/文件夹")));
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  dialog.setNameFilter(
      qui::ToQString(qui::LocalizedStringOr(kAllFilesText, u"所有文件 (*)")));
  dialog.setLabelText(QFileDialog::Accept,
                      qui::ToQString(qui::LocalizedStringOr(12803, u"上传")));
  static bool used = false;
  // The dialog starts at the desktop until one has been accepted in this process; a cancelled
  // dialog does not count.
  if (!used)
    dialog.setDirectory(
        QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
  std::vector<std::u16string> out;
  if (dialog.exec() != QDialog::Accepted)
    return out;
  used = true;
  for (const QString& f : dialog.selectedFiles())
    out.push_back(f.toStdU16String());
  return out;
}

void FinderIconContents::StartUpload() {
  zembra_task_statistic::GetInstance()->ReportEventPair("tavsync_finder_upload",
                                                        "V1025");
  const std::vector<std::u16string> paths = ShowUploadDialog(this);
  if (paths.empty())
    return;
  ReportViewEvent("P107", "V1025", "E1118");
  CopyOrMoveTo(paths, items_.current_path, true, false);
}

void FinderIconContents::ApplyPastedItems(
    const std::vector<std::u16string>& paths) {
  // Replaces names left from an earlier paste. Just the last component is kept: /a/b.txt becomes
  // b.txt.
  items_.names_to_select.clear();
  for (const std::u16string& p : paths)
    items_.names_to_select.push_back(fv::LastComponent(p));
}

void FinderIconContents::OnIconsChanged(const std::set<std::u16string>& paths) {
  for (const std::u16string& p : paths) {
    if (FinderItem* item = items_.FindByPath(p))
      item->icon = QImage();
  }
  update();
}

bool FinderIconContents::CanCopySelection() const {
  return !(GetSelectionState() & (0x10 | 0x80 | 0x8000));
}

bool FinderIconContents::IsArchiveMenuItem(int) const {
  return false;
}

void FinderIconContents::ExecuteContextMenuCommand(int id) {
  (void)id;  // the context menu's model runs its own commands
}

void FinderIconContents::SetCloudItemsVisible(bool visible) {
  FolderDataProvider::GetInstance()->SetCloudItemsVisible(visible);
}

void FinderIconContents::SetShown(bool shown) {
  // The scroll area is what the user sees; hiding the contents alone would leave its empty
  // background and bar in place.
  if (QScrollArea* area = scroll_area())
    area->setVisible(shown);
  else
    setVisible(shown);
}

// ---- The icon view ----

namespace {

// The shadow over the top of the icon view's visible part: the image's
// left half at the left edge, its right half at the right edge, a 2-pixel
// slice of its middle stretched between.
class TopShadow : public QWidget {
 public:
  static constexpr int kImage = 36511;
  explicit TopShadow(QWidget* parent) : QWidget(parent) {
    // The shadow lies over the topmost cells, so presses have to pass through it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
  }
  static int Height() {
    return qui::LogicalSize(qui::ThemeImage(kImage)).height();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const QImage image = qui::ThemeImage(kImage);
    const QSize size = qui::LogicalSize(image);
    if (size.isEmpty())
      return;
    // Source rectangles count image pixels while the sizes here are logical: at a ratio of 2, x =
    // 10 starts at pixel 20.
    const qreal ratio =
        image.devicePixelRatio() > 0 ? image.devicePixelRatio() : 1.0;
    auto source = [&](int x, int w) {
      return QRectF(x * ratio, 0, w * ratio, size.height() * ratio);
    };
    QPainter painter(this);
    const int half = size.width() / 2;
    const int w = width();
    painter.drawImage(QRectF(0, 0, std::min(half, w), size.height()), image,
                      source(0, std::min(half, w)));
    if (w > half) {
      // An image 40 wide in a view of 300 puts its halves at 0 to 20 and 280 to 300, and stretches
      // the slice from 19 to 21 over the 260 pixels between. In a view of 30 the right half is cut
      // to 10 pixels and there is no middle.
      const int right = std::max(w - half, half);
      painter.drawImage(QRectF(right, 0, w - right, size.height()), image,
                        source(half, w - right));
      if (right > half)
        painter.drawImage(QRectF(half, 0, right - half, size.height()), image,
                          source(half - 1, 2));
    }
  }
};

}  // namespace

FinderIconView::FinderIconView(QWidget* parent)
    : QScrollArea(parent),
      contents_(new FinderIconContents),
      shadow_(new TopShadow(this)) {
  setFrameShape(QFrame::NoFrame);
  // The contents set their own size in UpdateContentsSize; a resizable widget would be fitted to
  // the viewport instead.
  setWidgetResizable(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The browser's thin skinned bar.
  auto* vertical = new FinderScrollBar(false);
  vertical->SetFileViewImages();
  setVerticalScrollBar(vertical);
  // Makes the viewport the parent of the contents, which scroll_area() relies on, and hands their
  // ownership to this view.
  setWidget(contents_);
  QPalette p = viewport()->palette();
  p.setColor(QPalette::Window, QColor::fromRgba(0xFFF5F5F5));
  viewport()->setPalette(p);
  viewport()->setAutoFillBackground(true);
}

void FinderIconView::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  // The number of columns follows the viewport's width, so the height of the contents has to be
  // computed again.
  contents_->UpdateContentsSize(true);
}

bool FinderIconView::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::Resize) {
    // The shadow follows the viewport (narrower with the vertical bar).
    const QRect viewport_rect = viewport()->geometry();
    shadow_->setGeometry(viewport_rect.x(), viewport_rect.y(),
                         viewport_rect.width(), TopShadow::Height());
    // Raised above the viewport, which is a sibling and would otherwise be able to cover it.
    shadow_->raise();
  }
  return QScrollArea::viewportEvent(event);
}

void FinderIconView::scrollContentsBy(int dx, int dy) {
  QScrollArea::scrollContentsBy(dx, dy);
  // Wheel, bar and programmatic scrolling all pass through here, so the contents learn of each new
  // position whatever caused it.
  contents_->OnScrolled(verticalScrollBar()->value());
}
