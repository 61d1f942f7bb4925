/*
 * Drives one transfer details window, made by an installed maker, and keeps its look in the
 * profile between openings. ShowPanel makes the window, gives it the stored columns, then the
 * bounds, and picks the tab. Closing runs the other way: SavePlacement reads the live window back
 * into the same keys and forgets it. The history buffer is separate from this; its life follows
 * the engine's request and not the window. Registering, reading and saving spell their keys
 * through the same two helpers, so they cannot drift apart.
 */
#include "client/coresync/sync_details_panel_handler.h"

#include <QRect>

#include <string>

#include "client/common/lazy_instance.h"
#include "client/prefs/pref_service.h"
#include "client/profiles/profile.h"
#include "platform/log/log.h"

namespace prefs {
const char kDetailsListWindowPlacement[] = "detailslist.window_placement";
}  // namespace prefs

namespace {

LazyInstance<SyncDetailsPanelHandler> g_sync_details;
SyncDetailsWindows g_details_windows;

constexpr int kColumns = 5;
constexpr int kTransferWidths[kColumns] = {60, 245, 95, 135, 92};
constexpr int kHistoryWidths[kColumns] = {60, 245, 135, 95, 92};

std::string Key(const std::string& suffix) {
  return std::string(prefs::kDetailsListWindowPlacement) + "." + suffix;
}

// The columns' keys of one list: "col1".."col5", "sortcol", "sort", with
// "sh_" before them for the history.
std::string ColumnKey(bool history, const std::string& suffix) {
  // ColumnKey(true, "col2") gives "detailslist.window_placement.sh_col2".
  return Key((history ? "sh_" : "") + suffix);
}

int Get(const PrefService* p, const std::string& key) {
  return p->GetInteger(key.c_str());
}

void Set(PrefService* p, const std::string& key, int value) {
  p->SetInteger(key.c_str(), value);
}

QRect DefaultBounds() {
  return g_details_windows.default_bounds ? g_details_windows.default_bounds()
                                          : QRect();
}

}  // namespace

void InstallSyncDetailsWindows(const SyncDetailsWindows& windows) {
  g_details_windows = windows;
}

void RegisterDetailsListPrefs(PrefService* p, const QRect& bounds) {
  p->RegisterDictionaryPref(prefs::kDetailsListWindowPlacement);
  auto reg = [&](const std::string& key, int value) {
    p->RegisterIntegerPref(key.c_str(), value);
  };
  reg(Key("x"), bounds.x());
  reg(Key("y"), bounds.y());
  reg(Key("width"), bounds.width());
  reg(Key("height"), bounds.height());
  reg(Key("window_state"), 0);
  for (int i = 0; i < kColumns; ++i)
    reg(ColumnKey(false, "col" + std::to_string(i + 1)), kTransferWidths[i]);
  // Sort columns count from 0 while the width keys count from 1, so 4 means the column whose width
  // is kept under "col5".
  reg(ColumnKey(false, "sortcol"), 4);
  reg(ColumnKey(false, "sort"), 2);
  for (int i = 0; i < kColumns; ++i)
    reg(ColumnKey(true, "col" + std::to_string(i + 1)), kHistoryWidths[i]);
  reg(ColumnKey(true, "sortcol"), 1);
  reg(ColumnKey(true, "sort"), 1);
}

SyncDetailsPanelHandler* SyncDetailsPanelHandler::GetInstance() {
  return g_sync_details.Get([] { return new SyncDetailsPanelHandler(); });
}

SyncDetailsPanelHandler* SyncDetailsPanelHandler::Peek() {
  return g_sync_details.Peek();
}

SyncDetailsWindow* SyncDetailsPanelHandler::panel() const {
  // panel_ is a bare pointer that dangles once the window is deleted. The QPointer beside it turns
  // null at that moment, so it decides whether panel_ may still be used.
  return panel_object_ ? panel_ : nullptr;
}

SyncDetailsPanelHandler::~SyncDetailsPanelHandler() {
  // A request still out belongs to the engine until it answers: its buffer
  // must outlive this object rather than be written after being freed.
  if (history_pending_)
    (void)history_buffer_.release();
}

void SyncDetailsPanelHandler::ResetForTesting() {
  SyncDetailsPanelHandler* self = g_sync_details.Peek();
  if (!self)
    return;
  self->ClosePanel();
  self->history_pending_ = false;
  self->history_buffer_.reset();
}

bool SyncDetailsPanelHandler::ShowPanelWithRetry(bool transfers_first) {
  if (ShowPanel(transfers_first))
    return true;
  // Closing forgets the hidden window, so the second ShowPanel makes a new one instead of raising
  // the old one again. With no maker installed both tries fail and the warning is logged twice.
  ClosePanel();
  return ShowPanel(transfers_first);
}

void SyncDetailsPanelHandler::ApplyColumns(bool history) {
  SyncDetailsWindow* panel = this->panel();
  const PrefService* p = GetDefaultProfilePrefs();
  if (!panel || !p)
    return;
  std::vector<DetailsColumn> columns = panel->GetColumns(history);
  for (size_t i = 0; i < columns.size() && i < kColumns; ++i) {
    const int width = Get(p, ColumnKey(history, "col" + std::to_string(i + 1)));
    // A stored width below the column's minimum keeps the minimum.
    columns[i].width = std::max(width, columns[i].min_width);
  }
  // All marks are wiped first so that at most one column carries a sort. A stored order of 0, or a
  // column index past the end of the list, leaves the list unsorted.
  for (DetailsColumn& c : columns)
    c.sort_state = 0;
  const int sort_column = Get(p, ColumnKey(history, "sortcol"));
  const int sort = Get(p, ColumnKey(history, "sort"));
  if (sort_column >= 0 && sort_column < static_cast<int>(columns.size()) &&
      (sort == 1 || sort == 2))
    columns[sort_column].sort_state = sort;
  panel->SetColumns(history, columns);
}

bool SyncDetailsPanelHandler::ShowPanel(bool transfers_first) {
  if (SyncDetailsWindow* open = panel()) {
    open->Raise();
  } else {
    if (!g_details_windows.make) {
      ZLOG_WARNING("not joined: the transfer details window");
      return false;
    }
    panel_ = g_details_windows.make(this);
    panel_object_ = panel_->AsObject();
    ApplyColumns(false);
    ApplyColumns(true);
    const PrefService* p = GetDefaultProfilePrefs();
    const int state = p ? Get(p, Key("window_state")) : 0;
    const QRect stored = p ? QRect(Get(p, Key("x")), Get(p, Key("y")),
                                   Get(p, Key("width")), Get(p, Key("height")))
                           : QRect();
    // Without a profile the state is 0 and the rectangle empty, so the default bounds serve. They
    // also replace a stored rectangle with only one side at zero, such as 640 x 0.
    if (state == 0 || state == 1) {
      panel_->ShowFirst(state, stored.width() != 0 && stored.height() != 0
                                   ? stored
                                   : DefaultBounds());
    } else if (state == 2) {
      panel_->ShowFirst(state, stored);
    }
  }
  SyncDetailsWindow* panel = this->panel();
  panel->SwitchTab(transfers_first ? 0 : 1);
  return panel->IsShown();
}

void SyncDetailsPanelHandler::ClosePanel() {
  if (SyncDetailsWindow* panel = this->panel())
    panel->CloseWindow();
  // CloseWindow may already have come back through OnPanelClosing and saved; panel() is then null
  // and this call stores nothing. If the hook has not run and the window still exists, it is saved
  // here.
  SavePlacement();
}

void SyncDetailsPanelHandler::SaveBounds(const QRect& bounds) {
  PrefService* p = GetDefaultProfilePrefs();
  if (!p)
    return;
  Set(p, Key("x"), bounds.x());
  Set(p, Key("y"), bounds.y());
  Set(p, Key("width"), bounds.width());
  Set(p, Key("height"), bounds.height());
  p->CommitPendingWrite();
}

void SyncDetailsPanelHandler::SavePlacement() {
  SyncDetailsWindow* panel = this->panel();
  if (!panel) {
    panel_ = nullptr;
    return;
  }
  const int state = panel->WindowState();
  if (PrefService* p = GetDefaultProfilePrefs()) {
    // Only a normal window's rectangle is stored. That of a minimised or maximised one would
    // overwrite the bounds to return to.
    if (state == 0) {
      const QRect bounds = panel->Bounds();
      Set(p, Key("x"), bounds.x());
      Set(p, Key("y"), bounds.y());
      Set(p, Key("width"), bounds.width());
      Set(p, Key("height"), bounds.height());
    }
    Set(p, Key("window_state"), state);
    for (bool history : {false, true}) {
      const std::vector<DetailsColumn> columns = panel->GetColumns(history);
      // The zeros stand when no column is sorted, which ApplyColumns reads back as unsorted. If
      // several columns were marked, the last would win.
      int sort_column = 0, sort = 0;
      for (size_t i = 0; i < columns.size(); ++i) {
        if (i < kColumns)
          Set(p, ColumnKey(history, "col" + std::to_string(i + 1)),
              columns[i].width);
        if (columns[i].sort_state != 0) {
          sort_column = static_cast<int>(i);
          sort = columns[i].sort_state;
        }
      }
      Set(p, ColumnKey(history, "sortcol"), sort_column);
      Set(p, ColumnKey(history, "sort"), sort);
    }
    p->CommitPendingWrite();
  }
  panel_ = nullptr;
  panel_object_ = nullptr;
}

void SyncDetailsPanelHandler::OnPanelClosing(SyncDetailsWindow* panel) {
  // A call from a window already forgotten or replaced is ignored, so it cannot save or drop the
  // current one.
  if (panel && panel == this->panel())
    SavePlacement();
}

tagOPERATRION_HISTORY_SET* SyncDetailsPanelHandler::GetHistoryBuffer() {
  if (!history_buffer_) {
    history_buffer_ = std::make_unique<HistoryBuffer>();
    // set.items points into records, so the vector is sized once, before data() is taken, and must
    // not be resized while the buffer is in use.
    history_buffer_->records.resize(kHistoryCapacity);
    history_buffer_->set.count = 0;
    history_buffer_->set.capacity = kHistoryCapacity;
    history_buffer_->set.items = history_buffer_->records.data();
  }
  return &history_buffer_->set;
}

void SyncDetailsPanelHandler::SetHistoryPending(bool pending) {
  history_pending_ = pending;
  if (SyncDetailsWindow* panel = this->panel())
    panel->SetLoading(pending);
}

void SyncDetailsPanelHandler::OnOperationHistoryReady() {
  SyncDetailsWindow* panel = this->panel();
  // The window is filled before the reset below, since the set's items lie in the buffer being
  // freed. If the window has closed meanwhile, the answer is dropped.
  if (panel && history_buffer_)
    panel->FillHistory(history_buffer_->set);
  SetHistoryPending(false);
  history_buffer_.reset();
}

void SyncDetailsPanelHandler::OnEngineGone() {
  SyncDetailsPanelHandler* self = g_sync_details.Peek();
  // Peek keeps this from creating a handler just to clean it. A buffer with no request pending is
  // left alone.
  if (!self || !self->history_pending_)
    return;
  self->SetHistoryPending(false);
  self->history_buffer_.reset();
}
