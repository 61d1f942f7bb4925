// SyncDetailsPanelHandler: opens, places and forgets the transfer details
// window (SyncDetailsListPanel, client/qui/views/detail_list/), and owns the
// buffer the engine writes the operation history into. The window lives
// with the windows: the handler drives it through SyncDetailsWindow and
// makes it with the maker the app installs (InstallSyncDetailsWindows);
// until then ShowPanel is "not joined": logged, and no window opens.
//
//   SyncDetailsPanelHandler::GetInstance()->ShowPanelWithRetry(true);   // transfers
//   SyncDetailsPanelHandler::GetInstance()->ShowPanelWithRetry(false);  // history
//   SyncDetailsPanelHandler::GetInstance()->ClosePanel();
//
// Placement, column widths and sort orders live in the profile's keys
// "detailslist.window_placement.*" (RegisterDetailsListPrefs): saved when
// the window closes (and the bounds when it is minimised or maximised with
// its own buttons), read when it is created. State 0 normal, 1 minimised
// (reopens restored), 2 maximised (reopens maximised).
//
// The history buffer (2000 records) is handed to the engine by
// IPlexa2::GetOperatrionHistory; the engine writes it on its history
// thread and then raises OnGetOperatrionHistory, which the client's sink
// posts here (OnOperationHistoryReady). Between the two the buffer is
// neither read nor freed, whatever happens to the window; it is freed
// after the answer, or once the engine is gone (OnEngineGone).
//
// Thread-safety: the UI thread.
#pragma once

#include <QPointer>

#include <memory>
#include <vector>

#include "interfaces/plexa.h"

class PrefService;
class QObject;
class QRect;
class SyncDetailsPanelHandler;
template <class T>
class LazyInstance;

namespace prefs {
extern const char kDetailsListWindowPlacement[];
}  // namespace prefs

// The keys of the table in the header comment, with the defaults: bounds
// `default_bounds` (640 x 410 centred on the primary monitor: the window's
// DefaultBounds), transfers sorted by speed descending, history by name
// ascending.
void RegisterDetailsListPrefs(PrefService* prefs, const QRect& default_bounds);

// One column of the window's lists as the handler keeps it: its width, the
// least width it takes, and its sort (0 none, 1 ascending, 2 descending).
struct DetailsColumn {
  int width = 0;
  int min_width = 0;
  int sort_state = 0;
};

// The transfer details window as its handler sees it (owned by its window,
// which tells the handler when it closes: OnPanelClosing).
class SyncDetailsWindow {
 public:
  // The window's QObject: the handler forgets a window that is gone.
  virtual QObject* AsObject() = 0;
  // The columns of the transfers (false) or of the history (true).
  virtual std::vector<DetailsColumn> GetColumns(bool history) const = 0;
  // Width and sort of each column, in order.
  virtual void SetColumns(bool history,
                          const std::vector<DetailsColumn>& columns) = 0;
  // 0 normal, 1 minimised, 2 maximised.
  virtual int WindowState() const = 0;
  virtual QRect Bounds() const = 0;
  // The first showing: normal at `bounds` (state 0 or 1, the transfers
  // focused) or maximised over them (state 2).
  virtual void ShowFirst(int state, const QRect& bounds) = 0;
  // An open window restored when minimised, shown and activated.
  virtual void Raise() = 0;
  virtual void SwitchTab(int tab) = 0;
  virtual bool IsShown() const = 0;
  virtual void CloseWindow() = 0;
  // The status bar's loading mark of the history request.
  virtual void SetLoading(bool loading) = 0;
  virtual void FillHistory(const tagOPERATRION_HISTORY_SET& set) = 0;

 protected:
  virtual ~SyncDetailsWindow() = default;
};

// Makes the window; `DefaultBounds` are its bounds where none are stored.
struct SyncDetailsWindows {
  SyncDetailsWindow* (*make)(SyncDetailsPanelHandler* handler) = nullptr;
  QRect (*default_bounds)() = nullptr;
};
// `windows` make the window from now on (empty: not joined again).
void InstallSyncDetailsWindows(const SyncDetailsWindows& windows);

class SyncDetailsPanelHandler {
 public:
  static constexpr uint32_t kHistoryCapacity = 2000;

  static SyncDetailsPanelHandler* GetInstance();
  // The instance when one was made (no creation).
  static SyncDetailsPanelHandler* Peek();

  // ShowPanel; when the window is not visible afterwards, closes it and
  // shows it once more. Whether it is visible.
  bool ShowPanelWithRetry(bool transfers_first);
  bool ShowPanel(bool transfers_first);
  // Closes an open window (saving its placement).
  void ClosePanel();
  // Writes `bounds` as the restored bounds and commits (the window's own
  // minimise and maximise buttons).
  void SaveBounds(const QRect& bounds);
  // Writes the placement, the columns and the sorts; forgets the window.
  void SavePlacement();
  // The window's closing hook.
  void OnPanelClosing(SyncDetailsWindow* panel);

  // The buffer, made when there is none.
  tagOPERATRION_HISTORY_SET* GetHistoryBuffer();
  bool HasHistoryBuffer() const { return history_buffer_ != nullptr; }
  void SetHistoryPending(bool pending);
  bool IsHistoryPending() const { return history_pending_; }
  // The engine's answer (UI thread): fills an open window, clears the
  // pending flag, frees the buffer.
  void OnOperationHistoryReady();
  // The engine was unloaded: a request still out is never answered, so its
  // buffer may go.
  static void OnEngineGone();

  // The open window, or null.
  SyncDetailsWindow* panel() const;
  // Tests: closes an open window and drops the buffer.
  static void ResetForTesting();

 private:
  friend class LazyInstance<SyncDetailsPanelHandler>;
  struct HistoryBuffer {
    tagOPERATRION_HISTORY_SET set;
    std::vector<tagOPERATRION_HISTORY> records;
  };
  SyncDetailsPanelHandler() = default;
  ~SyncDetailsPanelHandler();

  void ApplyColumns(bool history);

  SyncDetailsWindow* panel_ = nullptr;
  QPointer<QObject> panel_object_;  // null once the window is gone
  std::unique_ptr<HistoryBuffer> history_buffer_;
  bool history_pending_ = false;
};
