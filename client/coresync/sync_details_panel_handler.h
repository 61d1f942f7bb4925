// SyncDetailsPanelHandler: opens, places and forgets the transfer details
// window (SyncDetailsListPanel, client/qui/views/detail_list/), and owns the
// buffer the engine writes the operation history into.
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
class QRect;
class SyncDetailsListPanel;
template <class T>
class LazyInstance;

namespace prefs {
extern const char kDetailsListWindowPlacement[];
}  // namespace prefs

// The keys of the table in the header comment, with the defaults: bounds
// 640 x 410 centred on the primary monitor, transfers sorted by speed
// descending, history by name ascending.
void RegisterDetailsListPrefs(PrefService* prefs);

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
  void OnPanelClosing(SyncDetailsListPanel* panel);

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

  SyncDetailsListPanel* panel() const;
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

  QPointer<SyncDetailsListPanel> panel_;
  std::unique_ptr<HistoryBuffer> history_buffer_;
  bool history_pending_ = false;
};
