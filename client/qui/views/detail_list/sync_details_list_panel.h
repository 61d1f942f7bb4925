// The transfer details window's contents: the title row (icon, title,
// minimise, maximise, close), the tabs "正在传输" and "传输历史", the
// transfers list (refreshed from the engine every 250 ms while its tab is
// shown), the history list (asked of the engine each time its tab is
// entered) and the status bar. It builds its own window, the kit's native
// details window (CreateNativeSyncDetailsFrame) with the photo-import
// frame, and is that window's delegate; SyncDetailsPanelHandler
// (client/coresync/sync_details_panel_handler.h) opens, places and forgets
// it.
//
// Layout (W x H): tabs at the top (31 high), the visible list at y 31
// (H - 56 high), the status bar at the bottom (25 high). Points within 4
// pixels of the left, right and bottom edges belong to the frame's resize
// borders.
//
// Thread-safety: the UI thread; the refresh timer runs on the UI loop and
// reads its clock.
#pragma once

#include <QWidget>

#include <string>
#include <vector>

#include "client/coresync/sync_details_panel_handler.h"
#include "client/qui/views/controls/buttons.h"
#include "client/qui/views/controls/list_view.h"
#include "client/qui/views/controls/status_controls.h"
#include "client/qui/views/detail_list/detail_list_statusbar.h"
#include "client/qui/views/detail_list/list_view_sync_history_contents.h"
#include "client/qui/views/message_box.h"
#include "client/qui/views/widget.h"
#include "interfaces/plexa.h"
#include "platform/base/timer.h"

class ImportPhotosPanelFrameView;
class NativeSyncDetailsFrame;
class QLabel;

class SyncDetailsListPanel : public QWidget,
                             public qui::WidgetDelegate,
                             public qui::ButtonListener,
                             public qui::TabControlsListener,
                             public SyncHistoryListener,
                             public DetailListStatusbarOwner,
                             public qui::MessageBoxDelegate,
                             public SyncDetailsWindow {
 public:
  static constexpr int kDefaultWidth = 640;
  static constexpr int kDefaultHeight = 410;
  static constexpr uint64_t kRefreshMs = 250;
  static constexpr int kTabsHeight = 31;

  // Builds the window and its controls and starts the refresh timer.
  explicit SyncDetailsListPanel(SyncDetailsPanelHandler* handler);
  ~SyncDetailsListPanel() override;

  // What the app installs (InstallSyncDetailsWindows): the maker, and the
  // bounds where none are stored (640 x 410 centred on the primary
  // monitor).
  static SyncDetailsWindow* Make(SyncDetailsPanelHandler* handler);
  static QRect DefaultBounds();
  // The handler's window as this class (null stays null).
  static SyncDetailsListPanel* Of(SyncDetailsWindow* window) {
    return static_cast<SyncDetailsListPanel*>(window);
  }

  // SyncDetailsWindow.
  QObject* AsObject() override { return this; }
  std::vector<DetailsColumn> GetColumns(bool history) const override;
  void SetColumns(bool history,
                  const std::vector<DetailsColumn>& columns) override;
  int WindowState() const override;
  QRect Bounds() const override;
  void ShowFirst(int state, const QRect& bounds) override;
  void Raise() override;
  bool IsShown() const override;
  void CloseWindow() override;
  void SetLoading(bool loading) override;

  void SwitchTab(int tab) override;
  void StartSyncDetailsTimer();
  void RefreshTransfers();
  void RequestHistory();
  void FillHistory(const tagOPERATRION_HISTORY_SET& set) override;
  void OnHistoryItemAction(int index) override;
  void AskClearHistory() override;
  void OnClearHistoryConfirmed(int result);

  std::vector<qui::ListColumn> GetTransferColumns() const;
  void SetTransferColumns(const std::vector<qui::ListColumn>& columns);
  std::vector<qui::ListColumn> GetHistoryColumns() const;
  void SetHistoryColumns(const std::vector<qui::ListColumn>& columns);

  qui::Widget* widget() const { return widget_; }
  NativeSyncDetailsFrame* native() const { return native_; }
  qui::ListView* transfer_list() const { return transfer_list_; }
  qui::ListView* history_list() const { return history_list_; }
  DetailListStatusbar* status_bar() const { return status_bar_; }
  qui::TabControls* tabs() const { return tabs_; }
  qui::ImageButton* minimize_button() const { return minimize_; }
  qui::ImageButton* maximize_button() const { return maximize_; }
  qui::ImageButton* close_button() const { return close_; }
  QLabel* title_label() const { return title_; }
  bool refreshing() const { return refresh_timer_.is_running(); }

  // ButtonListener, TabControlsListener, MessageBoxDelegate.
  void ButtonPressed(QWidget* sender) override;
  void OnTabSelected(int index) override;
  void OnMessageBoxClosed(int context, int result) override;

  // WidgetDelegate.
  bool CanResize() const override { return true; }
  bool CanMaximize() const override { return true; }
  void WindowClosing() override;
  QWidget* GetContentsView() override { return this; }
  qui::NonClientFrameView* CreateNonClientFrameView(
      qui::Widget* widget) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void Layout();
  void SetMaximizeImages(bool maximized);
  void SaveBoundsNow();

  SyncDetailsPanelHandler* handler_;
  qui::Widget* widget_ = nullptr;
  NativeSyncDetailsFrame* native_ = nullptr;
  ImportPhotosPanelFrameView* frame_ = nullptr;
  QLabel* title_image_ = nullptr;
  QLabel* title_ = nullptr;
  qui::ImageButton* close_ = nullptr;
  qui::ImageButton* maximize_ = nullptr;
  qui::ImageButton* minimize_ = nullptr;
  qui::TabControls* tabs_ = nullptr;
  qui::ListView* transfer_list_ = nullptr;
  qui::ListView* history_list_ = nullptr;
  DetailListStatusbar* status_bar_ = nullptr;
  platform::repeating_timer refresh_timer_;
  bool maximize_shows_restore_ = false;
};

// The transfers' status text ("up_speed", "up_count", "dl_speed",
// "dl_count", "sync_time_remaining"); a text that does not parse gives
// empty texts and counts 0.
struct TransferStatusTexts {
  std::u16string up_speed, dl_speed, time_remaining;
  int file_count = 0;
};
TransferStatusTexts ParseTransferStatus(const std::u16string& json);

// The progress handed to a row: 0 for an empty file, 100 past the end.
double TransferPercent(int64_t total, int64_t transferred, bool whole);

// A record's path: up to the first zero unit inside its field, or the whole
// field when it has none.
std::u16string HistoryRecordPath(const tagOPERATRION_HISTORY& record);
