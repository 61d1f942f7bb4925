// StatusTrayHandler: the client's one controller of its tray icon. It keeps
// the engine's latest sync status, turns it every 500 ms into the icon's
// picture and tooltip, builds the tray menu for the account's state of the
// moment (it is the menu's model and delegate) and runs its commands; the
// browser window's menu button shows the same menu in its own mode.
//
//   StatusTrayHandler::GetInstance()->Init();            // client start
//   StatusTrayHandler::GetInstance()->OnSyncStatusChanged(0, 1, text);
//   RunStatusTrayMenu(0, false, x, y);                   // status_tray_menu.h
//
// The icon by activity (the engine's second status value): 0 idle 31004,
// 1 syncing 31005 and 31006 in turn (31002, still, while the account's sync
// has not started), 2 error 31001, 3 paused 31003, 5 31008 and 31009 in
// turn; state 1 (signed out or failed) shows 31002 whatever the activity. The shut-down-after-sync option hears on each tick whether a
// sync goes on (TrayShutdownOption below).
//
// Thread-safety: the UI thread; engine events arrive re-posted to it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/common/menu_model.h"
#include "client/coresync/tray_link.h"
#include "client/coresync/tray_window.h"
#include "platform/base/timer.h"

class BalloonClickReceiver;
template <class T>
class LazyInstance;

// The engine's last sync status as the tray keeps it.
struct TrayStatus {
  int32_t state = 1;     // the engine's sync state code
  int32_t activity = 1;  // 0 idle, 1 syncing, 2 error, 3 and 5 further
  std::u16string text;   // the tooltip: product, version, status lines
};

// The browser window's status receiver.
class TrayStatusObserver {
 public:
  // `code`: 6 while the state is 1, else the activity; `json` the engine's
  // status JSON; `flag` whether the number the engine sent with it is 1.
  virtual void OnTrayStatus(int code,
                            const std::u16string& json,
                            bool flag) = 0;
  virtual void OnConvertToleveldb(int percent) = 0;

 protected:
  virtual ~TrayStatusObserver() = default;
};

// The shut-down-after-sync option as the tray drives it.
class TrayShutdownOption {
 public:
  virtual bool IsSyncing() = 0;
  virtual void SetSyncing(bool syncing) = 0;
  virtual void OnSyncFinished() = 0;
  virtual void CheckScreenSaver() = 0;
  virtual bool IsEnabled() = 0;
  virtual void ToggleEnabled() = 0;

 protected:
  virtual ~TrayShutdownOption() = default;
};

// The tray answers the account model and the message box (TrayLink, the
// icon's tip and balloons) for as long as it lives.
class StatusTrayHandler : public SimpleMenuModel,
                          public MenuDelegate,
                          public TrayLink {
 public:
  static constexpr int kFirstRecentId = 53700;
  static constexpr uint64_t kStatusPeriodMs = 500;

  static StatusTrayHandler* GetInstance();

  // Once at the client's start: the tray window with one icon, the status
  // and its timer, the client's version. True.
  bool Init();
  void OnSyncStatusChanged(int32_t state,
                           int32_t activity,
                           const std::u16string& text);
  void OnConvertToleveldb(int32_t percent);
  // TrayLink: nothing without an icon.
  void SetToolTip(const std::u16string& text) override;
  void ShowBalloon(const std::u16string& title,
                   const std::u16string& text,
                   int timeout_ms,
                   BalloonClickReceiver* receiver) override;
  // Forgets `receiver` when the tray holds it for its last balloon.
  void ForgetBalloonReceiver(BalloonClickReceiver* receiver) override;
  // Stops the status timer and takes the icon out of the tray.
  void RemoveTrayIcon();
  void SetStatusObserver(TrayStatusObserver* observer) { observer_ = observer; }
  TrayStatus GetStatus() const { return status_; }
  // What holds the sync as the last tick read it from the status JSON (a
  // cloud that does not answer, a full disk or cloud space), in the words
  // of common/utils/sync_status_words.h; empty when nothing does. It takes
  // the tooltip's status line and heads the menu.
  const std::u16string& trouble() const { return trouble_; }
  // Notice kind 52: an item the sync leaves out or cannot bring, for
  // `cause` (plexa_not_synced_cause). Its line is shown in a balloon at the
  // next tick, with those of the other items told meanwhile.
  void OnItemNotSynced(int32_t cause, const std::u16string& path);

  // Builds the menu afresh: `mode` 0 the tray icon's, 2 the browser
  // window's menu button (`browser_flag` the browser's own value).
  void BuildMenu(int mode, bool browser_flag);
  // The menu ended: when the space warning asked to end the client
  // (RequestQuitOnMenuClose), the session ends.
  void MenuClosed();
  // The space warning ends the client; the flag is taken by the next
  // MenuClosed.
  static void RequestQuitOnMenuClose();
  // Whether the client ends because of the space warning; the flag is
  // cleared.
  static bool TakeQuitRequest();

  // MenuDelegate:
  bool IsCommandIdEnabled(int id) const override;
  void ExecuteCommand(int id) override;

  StatusIcon* icon() const { return icon_; }
  TrayWindow* tray_window() const { return tray_win_.get(); }
  const std::map<int, std::u16string>& recent_paths() const {
    return recent_paths_;
  }
  const std::u16string& version() const { return version_; }

  // The option the tray drives (null: the running client's).
  static void SetShutdownOptionForTesting(TrayShutdownOption* option);
  static TrayShutdownOption* ShutdownOption();
  // Tests: forgets the instance (the next GetInstance makes a new one).
  static void DeleteForTesting();

 private:
  friend class LazyInstance<StatusTrayHandler>;
  StatusTrayHandler();
  ~StatusTrayHandler() override;

  void OnStatusTimer();
  void AddCommand(int id, int string_id, int image);
  void AddCommand(int id, const std::u16string& label, int image);
  void Disable(int id) { disabled_commands_[id] = false; }
  void BuildRecentMenu();

  std::unique_ptr<TrayWindow> tray_win_;
  StatusIcon* icon_ = nullptr;  // owned by tray_win_
  platform::repeating_timer status_timer_;
  TrayStatus status_;
  int last_activity_ = 1;
  int last_icon_ = 31006;
  TrayStatusObserver* observer_ = nullptr;
  std::unique_ptr<SimpleMenuModel> help_menu_;
  std::unique_ptr<SimpleMenuModel> recent_menu_;
  std::map<int, bool> disabled_commands_;
  std::map<int, std::u16string> recent_paths_;
  std::u16string version_;
  std::u16string trouble_;
  std::vector<std::u16string> not_synced_;  // lines for the next balloon
};

// The short label of a recent file's base name in the menu: names whose
// part before the last "." has more than 24 characters keep 18 of them,
// "...", and the name from three characters before that "."; a blank
// follows every label.
std::u16string RecentFileLabel(const std::u16string& base_name);
