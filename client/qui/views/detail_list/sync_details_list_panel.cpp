/*
 * Runs the transfer details window: a panel that makes its native window and title row and holds
 * two lists, the tabs and the status bar. On the transfers tab a timer pulls the engine's list and
 * merges it into the rows by path. On the history tab the timer is stopped and one request goes
 * out, whose records are put into the list by FillHistory. The handler supplies the history
 * buffer, keeps the pending flag and is told when the window closes. Engine calls go through
 * EngineRef, which may hold no engine.
 */
#include "client/qui/views/detail_list/sync_details_list_panel.h"

#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>

#include "client/common/json_value.h"
#include "client/common/values.h"
#include "client/coresync/download_service.h"
#include "client/coresync/sync_details_panel_handler.h"
#include "client/finder/finder.h"
#include "client/qui/views/detail_list/sync_history_list_item.h"
#include "client/qui/views/frame/sync_details_frame.h"
#include "client/qui/views/import_photos_panels/import_photos_panel_frame_view.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/wizard_reg_and_login/panel_frame_view.h"
#include "platform/base/location.h"
#include "platform/com/bstr.h"
#include "platform/text/utf.h"

namespace {

// The tab, column and confirmation texts.
constexpr int kTabTransfers = 17900;
constexpr int kTabHistory = 17901;
constexpr int kTitleStatus = 17902;
constexpr int kTitleName = 17903;
constexpr int kTitleSize = 17904;
constexpr int kTitleProgress = 17905;
constexpr int kTitleSpeed = 17906;
constexpr int kTitleTime = 17907;
constexpr int kTitleAction = 17908;
constexpr int kClearCaption = 17909;
constexpr int kClearText = 17910;
constexpr int kWindowTitle = 14000;
// Pixels along the left, right and bottom edges that are the frame's.
constexpr int kResizeEdge = 4;

struct ColumnSpec {
  int text_id;
  const char16_t* title;  // the column's own title (the click report's key)
  int width;
  int min_width;
  // 0 is unsorted, 1 ascending, 2 descending. SetColumnsAndSort uses the first nonzero one, so a
  // table marks one column.
  int sort_state;
};

// The order must match the cells BuildTransferRowCells appends. Speed starts descending, which
// puts fast transfers first and the negative keys of waiting states last.
constexpr ColumnSpec kTransferColumns[] = {
    {kTitleStatus, u"状态", 60, 60, 0},
    {kTitleName, u"文件名", 245, 70, 0},
    {kTitleSize, u"大小", 95, 60, 0},
    {kTitleProgress, u"进度", 135, 135, 0},
    {kTitleSpeed, u"速度", 92, 60, 2}};
constexpr ColumnSpec kHistoryColumns[] = {
    {kTitleStatus, u"状态", 60, 60, 0},
    {kTitleName, u"文件名", 245, 70, 0},
    {kTitleTime, u"时间", 135, 60, 1},
    {kTitleSize, u"大小", 95, 60, 0},
    {kTitleAction, u"操作", 92, 60, 0}};

template <size_t N>
std::vector<std::u16string> ReportTitles(const ColumnSpec (&specs)[N]) {
  std::vector<std::u16string> titles;
  for (const ColumnSpec& s : specs)
    titles.emplace_back(s.title);
  return titles;
}

template <size_t N>
void AddColumns(qui::ListView* list, const ColumnSpec (&specs)[N]) {
  for (const ColumnSpec& s : specs) {
    qui::ListColumn column;
    column.title = qui::LocalizedStringOr(s.text_id, s.title);
    column.key = s.title;
    // Centred, but the paths, which start at the left and give way in the
    // middle.
    column.alignment = s.text_id == kTitleName ? 0 : 2;
    column.sort_state = s.sort_state;
    column.width = s.width;
    if (s.text_id == kTitleTime) {
      // Room for a whole time in the running language: the widest day and
      // hour (31 December, 23:59:59 local time, whatever the zone).
      std::tm wide = {};
      // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 mean December 2026.
      wide.tm_year = 126;
      wide.tm_mon = 11;
      wide.tm_mday = 31;
      wide.tm_hour = 23;
      wide.tm_min = 59;
      wide.tm_sec = 59;
      // -1 makes mktime work out itself whether daylight saving applies on that day.
      wide.tm_isdst = -1;
      const int64_t unix_us = static_cast<int64_t>(std::mktime(&wide)) * 1000000;
      // The added 11644473600 seconds lie between 1601 and 1970; they turn the Unix time into a
      // count from 1601, in microseconds.
      const QString sample = qui::ToQString(
          FormatHistoryTime(unix_us + 11644473600LL * 1000000));
      // The column can only grow: a sample 140 pixels wide gives 164, while one of 100 gives 124
      // and the 135 of the table stays.
      column.width = std::max(
          column.width,
          QFontMetrics(qui::BaseFont()).horizontalAdvance(sample) + 24);
    }
    column.min_width = s.min_width;
    list->AddColumn(column);
  }
}

// The hook may be unset; the event is then dropped, so callers need no check.
void Report(const char* event) {
  if (const auto& report = qui::GetHooks().analytics)
    report(event);
}

// The engine front end's engine, held for one call sequence.
class EngineRef {
 public:
  // The service or its engine may be absent, so test get() before use. Keep the object an uncopied
  // local: only this constructor takes the reference that the destructor gives back.
  EngineRef() {
    DownloadService* service = DownloadService::GetInstance();
    engine_ = service ? service->plexa2() : nullptr;
    if (engine_)
      engine_->AddRef();
  }
  ~EngineRef() {
    if (engine_)
      engine_->Release();
  }
  IPlexa2* get() const { return engine_; }

 private:
  IPlexa2* engine_;
};

// The field need not end in a zero: if none is found, std::find returns the field's end and all
// `units` are taken.
std::u16string BoundedPath(const char16_t* field, size_t units) {
  const char16_t* end = std::find(field, field + units, u'\0');
  return std::u16string(field, end);
}

// Sorts by the first column that has a sort state and ignores later ones; with none, Sort is not
// called.
void SetColumnsAndSort(qui::ListView* list,
                       const std::vector<qui::ListColumn>& columns) {
  list->SetColumns(columns);
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].sort_state != 0) {
      list->contents()->Sort(static_cast<int>(i), columns[i].sort_state);
      return;
    }
  }
}

}  // namespace

// Text that is not a JSON object gives a default result, and a missing member leaves only its own
// value at the default. An up_count of 2 and a dl_count of 3 give a file_count of 5.
TransferStatusTexts ParseTransferStatus(const std::u16string& json) {
  TransferStatusTexts out;
  std::unique_ptr<Value> value =
      JsonToValue(platform::utf16_to_utf8(json), nullptr);
  if (!value || !value->IsType(Value::TYPE_DICTIONARY))
    return out;
  auto text = [&](const char* key, std::u16string* into) {
    std::string s;
    if (value->GetStringPath(key, &s))
      *into = platform::utf8_to_utf16(s);
  };
  // A count below zero counts none; the sum stops at the largest int.
  auto count = [&](const char* key) -> int64_t {
    const Value* member = nullptr;
    int n = 0;
    if (value->GetWithoutPathExpansion(key, &member) && member)
      member->GetAsInteger(&n);
    return std::max(n, 0);
  };
  text("up_speed", &out.up_speed);
  text("dl_speed", &out.dl_speed);
  text("sync_time_remaining", &out.time_remaining);
  // Both counts are widened to 64 bits first, so two values near the int limit add up without
  // overflow before the cap.
  out.file_count = static_cast<int>(
      std::min<int64_t>(count("up_count") + count("dl_count"),
                        std::numeric_limits<int>::max()));
  return out;
}

// `whole` drops the fraction: 1 of 3 bytes gives 33 with it and 33.33... without. The result stays
// within 0 to 100.
double TransferPercent(int64_t total, int64_t transferred, bool whole) {
  // Sizes below zero (none known) show 0; the product is taken in 128 bits,
  // as a transferred count times 100 may pass the 64.
  if (total <= 0 || transferred <= 0)
    return 0;
  // Caught before the division, so a transferred count above the total still shows 100.
  if (transferred >= total)
    return 100;
  if (whole) {
    return static_cast<double>(static_cast<__int128>(transferred) * 100 /
                               total);
  }
  return static_cast<double>(transferred) * 100 / static_cast<double>(total);
}

std::u16string HistoryRecordPath(const tagOPERATRION_HISTORY& record) {
  // The records are packed: the field may lie at an odd address, so its
  // units are copied out rather than read through a char16_t pointer.
  char16_t units[sizeof(record.path) / sizeof(char16_t)];
  std::memcpy(units, reinterpret_cast<const char*>(&record) +
                         offsetof(tagOPERATRION_HISTORY, path),
              sizeof units);
  return BoundedPath(units, std::size(units));
}

SyncDetailsListPanel::SyncDetailsListPanel(SyncDetailsPanelHandler* handler)
    : handler_(handler) {
  setFont(qui::BaseFont());
  setAutoFillBackground(true);
  // Without tracking, moves arrive only while a button is held, and event() could not show the
  // resize cursors on hover.
  setMouseTracking(true);
  // The window, with this panel as its contents and delegate.
  native_ = CreateNativeSyncDetailsFrame(this);
  widget_ = native_->AsNativeWidget();
  widget_->resize(kDefaultWidth, kDefaultHeight);

  // The title row: icon, title, then close, maximise, minimise from the
  // right.
  title_image_ = MakePictureView(38699, frame_);
  title_ = MakeTitleLabel(qui::LocalizedStringOr(kWindowTitle, u"传输列表"),
                          frame_);
  close_ = MakeFrameButton(this, {36712, 36713, 36714, 36715}, frame_);
  maximize_ = MakeFrameButton(this, {36704, 36705, 36706, 36707}, frame_);
  minimize_ = MakeFrameButton(this, {36700, 36701, 36702, 36707}, frame_);
  if (frame_) {
    frame_->AddChildView(title_image_);
    frame_->AddChildView(title_);
    frame_->AddChildView(close_);
    frame_->AddChildView(maximize_);
    frame_->AddChildView(minimize_);
  }
  widget_->setWindowTitle(title_->text());

  transfer_list_ = new qui::ListView(true, [](qui::ListHeaderView* header) {
    return new DetailListContents(0, header, ReportTitles(kTransferColumns));
  });
  transfer_list_->setParent(this);
  AddColumns(transfer_list_, kTransferColumns);
  history_list_ = new qui::ListView(true, [this](qui::ListHeaderView* header) {
    return new ListViewSyncHistoryContents(header, ReportTitles(kHistoryColumns),
                                           this);
  });
  history_list_->setParent(this);
  AddColumns(history_list_, kHistoryColumns);
  // Matches the transfers tab, on which the window opens.
  history_list_->hide();

  status_bar_ = new DetailListStatusbar(this);
  status_bar_->setParent(this);

  tabs_ = new qui::TabControls();
  tabs_->setParent(this);
  tabs_->AddTab(qui::LocalizedStringOr(kTabTransfers, u"正在传输"));
  tabs_->AddTab(qui::LocalizedStringOr(kTabHistory, u"传输历史"));
  // Set after both tabs are added, so nothing AddTab does can reach SwitchTab during construction.
  tabs_->SetListener(this);

  // Must follow the creation of all children: laying out the window can resize this panel, and
  // Layout uses the tabs, lists and bar without null checks.
  widget_->LayoutWindow();
  // Fills the list at once instead of waiting for the first timer interval.
  RefreshTransfers();
  Layout();
  StartSyncDetailsTimer();
}

SyncDetailsListPanel::~SyncDetailsListPanel() {
  // The timer's callback captures `this`, so it must not run once destruction has begun.
  refresh_timer_.stop();
}

qui::NonClientFrameView* SyncDetailsListPanel::CreateNonClientFrameView(
    qui::Widget* widget) {
  frame_ = new ImportPhotosPanelFrameView(widget);
  return frame_;
}

// Stacks the tabs, the lists and the bar. Both lists get the same rectangle, as only one is shown
// at a time; the max keeps its height from going negative in a very low panel.
void SyncDetailsListPanel::Layout() {
  const int w = width(), h = height();
  tabs_->setGeometry(0, 0, w, kTabsHeight);
  const QRect lists(0, kTabsHeight, w,
                    std::max(0, h - kTabsHeight - DetailListStatusbar::kHeight));
  transfer_list_->setGeometry(lists);
  history_list_->setGeometry(lists);
  status_bar_->setGeometry(0, h - DetailListStatusbar::kHeight, w,
                           DetailListStatusbar::kHeight);
  // Checked on each layout, so the button follows the window state however the window was
  // maximised or restored.
  SetMaximizeImages(widget_ && widget_->IsMaximized());
}

// States 0 to 3 take four pictures in a row, 36704-36707 to maximise and 36708-36711 to restore.
// The remembered flag avoids loading them again on each resize.
void SyncDetailsListPanel::SetMaximizeImages(bool maximized) {
  if (!maximize_ || maximized == maximize_shows_restore_)
    return;
  maximize_shows_restore_ = maximized;
  const int first = maximized ? 36708 : 36704;
  for (int state = 0; state < 3; ++state)
    maximize_->SetImage(state, qui::ThemeImage(first + state));
  maximize_->SetImage(3, qui::ThemeImage(maximized ? 36711 : 36707));
}

void SyncDetailsListPanel::resizeEvent(QResizeEvent*) {
  Layout();
}

// Handles presses and moves on the left, right and bottom edges of a window that is not maximised.
// The top edge is not tested, since the panel's top is not among the frame's borders.
bool SyncDetailsListPanel::event(QEvent* e) {
  // The edges are the frame's resize borders.
  if ((e->type() == QEvent::MouseButtonPress ||
       e->type() == QEvent::MouseMove) &&
      widget_ && !widget_->IsMaximized()) {
    auto* mouse = static_cast<QMouseEvent*>(e);
    const QPoint p = mouse->position().toPoint();
    const bool edge = p.x() < kResizeEdge || p.x() >= width() - kResizeEdge ||
                      p.y() >= height() - kResizeEdge;
    if (edge) {
      // The border is measured against the window's size, so the point has to be in window
      // coordinates, not the panel's.
      const QPoint in_window = mapTo(widget_, p);
      const auto area = FrameBorderHit(widget_->size(), in_window,
                                       kResizeEdge + 1, true);
      if (area && e->type() == QEvent::MouseButtonPress &&
          mouse->button() == Qt::LeftButton) {
        if (frame_)
          frame_->StartWindowDrag(*area);
        // A left press on the border is consumed here and does not reach QWidget's own handling.
        return true;
      }
      if (area) {
        const bool corner = p.y() >= height() - kResizeEdge &&
                            (p.x() < kResizeEdge ||
                             p.x() >= width() - kResizeEdge);
        // The bottom left corner gets the rising diagonal and the bottom right the falling one;
        // the plain bottom edge gets the vertical cursor and the sides the horizontal one.
        setCursor(corner ? (p.x() < kResizeEdge ? Qt::SizeBDiagCursor
                                                : Qt::SizeFDiagCursor)
                  : p.y() >= height() - kResizeEdge ? Qt::SizeVerCursor
                                                    : Qt::SizeHorCursor);
      }
    } else if (e->type() == QEvent::MouseMove) {
      // Away from the edges the cursor is reset, or the resize arrow would stay while the mouse
      // crosses the panel.
      unsetCursor();
    }
  }
  return QWidget::event(e);
}

void SyncDetailsListPanel::StartSyncDetailsTimer() {
  refresh_timer_.stop();
  refresh_timer_.start(FROM_HERE_NAMED("SyncDetailsListPanel::Refresh"),
                       kRefreshMs, [this] { RefreshTransfers(); });
}

// Keeps the timer, the visible list, the bar's mode and the selected tab in step; an index other
// than 0 or 1 changes nothing.
void SyncDetailsListPanel::SwitchTab(int tab) {
  if (tab == 0) {
    StartSyncDetailsTimer();
    Report("E1099");
    transfer_list_->show();
    transfer_list_->FocusContents();
    history_list_->hide();
    status_bar_->SetMode(DetailListStatusbar::SM_SYNC_DETAILS);
    tabs_->SelectTab(0);
  } else if (tab == 1) {
    refresh_timer_.stop();
    Report("E1100");
    transfer_list_->hide();
    history_list_->show();
    history_list_->FocusContents();
    status_bar_->SetMode(DetailListStatusbar::SM_SYNC_HISTORY);
    // Comes before RequestHistory because FillHistory turns the button on for a non-empty answer,
    // and this line must not undo that.
    status_bar_->EnableClearHistory(false);
    tabs_->SelectTab(1);
    RequestHistory();
  }
}

void SyncDetailsListPanel::OnTabSelected(int index) {
  SwitchTab(index);
}

// Merges the engine's list into the rows rather than rebuilding them. Entries go into a map by
// path, the pass over the rows updates and erases the matches, and what is left in the map is new.
// With rows A and B and an engine list of B and C, B is updated, A removed and C inserted.
void SyncDetailsListPanel::RefreshTransfers() {
  EngineRef engine;
  if (!engine.get())
    return;
  const sync_file_list* list = nullptr;
  BSTR text = nullptr;
  const HRESULT hr = engine.get()->GetSyncFileList(&list, &text);
  std::u16string status;
  // Freed before the result is checked, so a text handed over by a failed call is released too.
  // SysStringLen gives the stored length instead of stopping at a zero.
  if (text) {
    status.assign(text, SysStringLen(text));
    SysFreeString(text);
  }
  if (hr != S_OK || !list)
    return;
  TransferStatusTexts texts = ParseTransferStatus(status);
  const uint32_t count = list->items ? list->count : 0;
  // With no items the parsed texts are dropped as well, so the bar shows no speeds or time beside
  // an empty list.
  if (count == 0)
    texts = TransferStatusTexts();
  status_bar_->SetRemainingTime(texts.time_remaining);
  status_bar_->SetUploadSpeed(texts.up_speed);
  status_bar_->SetDownloadSpeed(texts.dl_speed);
  status_bar_->SetFileCount(texts.file_count);
  if (count == 0) {
    if (transfer_list_->GetItemCount() > 0)
      transfer_list_->RemoveAll();
    return;
  }
  // The engine's list by path; a path listed twice keeps its first entry.
  std::map<std::u16string, const SyncFileDetails*> work;
  for (uint32_t i = 0; i < count; ++i) {
    const SyncFileDetails& d = list->items[i];
    // The map points into the engine's items, so it must not outlive this call.
    work.emplace(BoundedPath(d.path, std::size(d.path)), &d);
  }
  // Taken now because the merge below changes the row count.
  const bool had_rows = transfer_list_->GetItemCount() > 0;
  std::vector<qui::LvCell> cells;
  // Runs from the last row up, so a removal shifts only rows already visited.
  for (int row = transfer_list_->GetItemCount() - 1; row >= 0; --row) {
    const qui::LvItem* item = transfer_list_->GetItemByRow(row);
    // Cell 1 holds the path that ties a row to its map entry; a row without that cell is treated
    // as no longer listed.
    const auto it = item && item->sub_items.size() > 1
                        ? work.find(item->sub_items[1].data_)
                        : work.end();
    if (it == work.end()) {
      transfer_list_->RemoveItem(row);
      continue;
    }
    const SyncFileDetails& d = *it->second;
    BuildTransferRowCells(
        d.status, it->first, d.total_size,
        TransferPercent(d.total_size, d.transferred_size, false), d.speed,
        &cells);
    transfer_list_->SetItem(row, qui::LvItem{cells});
    // Must follow the use of it->first and `d` above. A second row with the same path would now
    // find no entry and be removed.
    work.erase(it);
  }
  for (const auto& [path, d] : work) {
    // A new row starts with the whole percent and gets the exact one at the next refresh: 1 of 3
    // bytes shows 33.00%, then 33.33%.
    BuildTransferRowCells(d->status, path, d->total_size,
                          TransferPercent(d->total_size, d->transferred_size,
                                          true),
                          d->speed, &cells);
    transfer_list_->InsertItem(qui::LvItem{cells});
  }
  // Updated values can change a row's place, above all in the speed column. A list that began
  // empty had no row updated, so the step is skipped.
  if (had_rows)
    transfer_list_->Resort();
}

// Only one request may be out at a time, since the answer goes into the handler's buffer. While
// one is pending the rows stay as they are.
void SyncDetailsListPanel::RequestHistory() {
  if (handler_->IsHistoryPending())
    return;
  history_list_->RemoveAll();
  status_bar_->SetHistoryCount(0);
  EngineRef engine;
  if (!engine.get())
    return;
  tagOPERATRION_HISTORY_SET* set = handler_->GetHistoryBuffer();
  // Raised before the call, so an answer that comes during the call finds it set. It is lowered
  // again on refusal, or the check at the top would block later requests.
  handler_->SetHistoryPending(true);
  if (engine.get()->GetOperatrionHistory(set) != S_OK) {
    // Not taken: no answer will come.
    handler_->SetHistoryPending(false);
  }
}

void SyncDetailsListPanel::FillHistory(const tagOPERATRION_HISTORY_SET& set) {
  // Never reads past the buffer: a count of 2500 with a capacity of 2000 gives 2000 rows, and a
  // null `items` gives none.
  const uint32_t count =
      set.items ? std::min(set.count, set.capacity) : 0;
  if (count > 0)
    status_bar_->EnableClearHistory(true);
  std::vector<qui::LvCell> cells;
  qui::ListViewContents* contents = history_list_->contents();
  for (uint32_t i = 0; i < count; ++i) {
    const tagOPERATRION_HISTORY& r = set.items[i];
    // Directories and records of op_type 6 carry -1 in place of a size.
    const int64_t size = (r.op_type == 6 || r.is_dir) ? -1 : r.file_size;
    BuildHistoryRowCells(r.op_type, HistoryRecordPath(r), r.op_time, size,
                         r.is_local_path != 0, &cells);
    // Rows go straight to the contents; UpdateSize and Resort then run once after the loop, not
    // once for each record.
    contents->InsertItem(qui::LvItem{cells}, false);
  }
  history_list_->UpdateSize();
  history_list_->Resort();
  // Counts the list's rows rather than the records, so the bar agrees with what is listed.
  status_bar_->SetHistoryCount(history_list_->GetItemCount());
}

void SyncDetailsListPanel::OnHistoryItemAction(int index) {
  Report("E1104");
  const qui::LvItem* item = history_list_->GetItemByRow(index);
  // Six cells are required because cell 5 is read below; an index without a row is ignored.
  if (!item || item->sub_items.size() < 6)
    return;
  // Without a browser window the desktop's file manager shows the row's
  // file, and a file gone since says so there as it does for a path outside
  // the sync folder.
  Finder::NavigateToLocalPath(
      item->sub_items[1].data_,
      qui::ParseInt64OrZero(item->sub_items[5].data_) == 1 ||
          !Finder::HasBrowserWindow());
}

// Only asks. The clearing happens in OnClearHistoryConfirmed, once the box reports its result
// through OnMessageBoxClosed.
void SyncDetailsListPanel::AskClearHistory() {
  qui::ZembraStyleMessageBox::ShowMessageBox(
      widget_,
      qui::LocalizedStringOr(kClearText, u"您确定要删除全部历史记录吗？"),
      qui::LocalizedStringOr(kClearCaption, u"提示"), 49, this, 0);
}

void SyncDetailsListPanel::OnMessageBoxClosed(int, int result) {
  OnClearHistoryConfirmed(result);
}

// Any result but 1 leaves the history alone. The list and the bar are emptied without waiting for
// the engine.
void SyncDetailsListPanel::OnClearHistoryConfirmed(int result) {
  if (result != 1)
    return;
  Report("E1106");
  history_list_->RemoveAll();
  status_bar_->SetHistoryCount(0);
  status_bar_->EnableClearHistory(false);
  EngineRef engine;
  if (engine.get())
    engine.get()->ClearOperationHistory();
}

std::vector<qui::ListColumn> SyncDetailsListPanel::GetTransferColumns() const {
  return transfer_list_->GetColumns();
}

void SyncDetailsListPanel::SetTransferColumns(
    const std::vector<qui::ListColumn>& columns) {
  SetColumnsAndSort(transfer_list_, columns);
}

std::vector<qui::ListColumn> SyncDetailsListPanel::GetHistoryColumns() const {
  return history_list_->GetColumns();
}

void SyncDetailsListPanel::SetHistoryColumns(
    const std::vector<qui::ListColumn>& columns) {
  SetColumnsAndSort(history_list_, columns);
}

SyncDetailsWindow* SyncDetailsListPanel::Make(
    SyncDetailsPanelHandler* handler) {
  return new SyncDetailsListPanel(handler);
}

// Adds the screen's own origin, which need not be 0,0, so the window is centred on the primary
// screen wherever that lies.
QRect SyncDetailsListPanel::DefaultBounds() {
  const QRect screen = qui::PrimaryScreenRect();
  return QRect(screen.x() + (screen.width() - kDefaultWidth) / 2,
               screen.y() + (screen.height() - kDefaultHeight) / 2,
               kDefaultWidth, kDefaultHeight);
}

std::vector<DetailsColumn> SyncDetailsListPanel::GetColumns(
    bool history) const {
  std::vector<DetailsColumn> out;
  for (const qui::ListColumn& c :
       history ? GetHistoryColumns() : GetTransferColumns())
    out.push_back(DetailsColumn{c.width, c.min_width, c.sort_state});
  return out;
}

// Lays the given widths and sort states over the present columns by position: three entries change
// columns 0 to 2 and leave 3 and 4 alone, and surplus entries are ignored. Titles and min_width
// are kept.
void SyncDetailsListPanel::SetColumns(
    bool history,
    const std::vector<DetailsColumn>& columns) {
  std::vector<qui::ListColumn> list =
      history ? GetHistoryColumns() : GetTransferColumns();
  for (size_t i = 0; i < list.size() && i < columns.size(); ++i) {
    list[i].width = columns[i].width;
    list[i].sort_state = columns[i].sort_state;
  }
  if (history)
    SetHistoryColumns(list);
  else
    SetTransferColumns(list);
}

// Gives 1 for minimised, 2 for maximised and 0 otherwise. Minimised is tested first, so it wins
// when both hold.
int SyncDetailsListPanel::WindowState() const {
  return widget_->IsMinimized() ? 1 : (widget_->IsMaximized() ? 2 : 0);
}

QRect SyncDetailsListPanel::Bounds() const {
  return widget_->geometry();
}

// The bounds are set before maximising, so a later restore has a normal size to return to. A state
// of 1 opens as a normal window.
void SyncDetailsListPanel::ShowFirst(int state, const QRect& bounds) {
  widget_->SetBounds(bounds);
  if (state == 2) {
    widget_->Maximize();
  } else {
    widget_->Show();
    transfer_list_->FocusContents();
  }
}

void SyncDetailsListPanel::Raise() {
  if (widget_->IsMinimized())
    widget_->Restore();
  widget_->Show();
  widget_->Activate();
}

bool SyncDetailsListPanel::IsShown() const {
  return widget_->isVisible();
}

void SyncDetailsListPanel::CloseWindow() {
  widget_->Close();
}

void SyncDetailsListPanel::SetLoading(bool loading) {
  status_bar_->SetLoading(loading);
  // The bar's SetLoading only stores the flag, so the paint that hides or shows the history text
  // is asked for here.
  status_bar_->update();
}

void SyncDetailsListPanel::SaveBoundsNow() {
  handler_->SaveBounds(widget_->geometry());
}

void SyncDetailsListPanel::ButtonPressed(QWidget* sender) {
  if (sender == close_) {
    widget_->Close();
  } else if (sender == minimize_) {
    native_->SetNonClientLButtonDown(false);
    SaveBoundsNow();
    widget_->Minimize();
  } else if (sender == maximize_) {
    native_->SetNonClientLButtonDown(false);
    if (widget_->IsMaximized()) {
      widget_->Restore();
    } else if (!widget_->IsMinimized()) {
      Report("E1108");
      // Saved before maximising, so the stored bounds are those of the normal window, not of the
      // full screen.
      SaveBoundsNow();
      widget_->Maximize();
    }
  }
}

// The timer is stopped before the handler hears of the closing, and no member is used after that
// call, as the handler may let go of the panel.
void SyncDetailsListPanel::WindowClosing() {
  refresh_timer_.stop();
  handler_->OnPanelClosing(this);
}
