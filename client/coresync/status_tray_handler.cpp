/*
 * Keeps the tray icon, its tooltip, balloons and menu in step with the sync. The engine's reports
 * are only stored, in status_ and not_synced_; a repeating timer started by Init reads them and
 * drives the icon, the shutdown option, the suspension animation and the observer. Each tick also
 * works out trouble_, which BuildMenu later shows as a menu line. Menu picks come back through
 * ExecuteCommand, which opens recent files itself and passes other ids on. Without an icon the
 * ticks still run and simply skip what needs one.
 */
#include "client/coresync/status_tray_handler.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <algorithm>
#include <cstring>
#include <vector>

#include "client/common/check.h"
#include "client/common/install_info.h"
#include "client/common/lazy_instance.h"
#include "client/common/locale_pack.h"
#include "client/common/zembra_process.h"
#include "client/common/zembra_thread.h"
#include "client/coresync/account/user_info.h"
#include "client/coresync/account/user_mgr.h"
#include "client/coresync/download_service.h"
#include "client/coresync/import_photos_mgr.h"
#include "client/coresync/status_tray_menu_handler.h"
#include "client/coresync/suspension_handler.h"
#include "client/coresync/sync_complete_shutdown_handler.h"
#include "client/coresync/sync_status_json.h"
#include "client/coresync/system_utils.h"
#include "client/coresync/task_statistic.h"
#include "client/coresync/finder_link.h"
#include "common/utils/sync_status_words.h"
#include "interfaces/plexa.h"
#include "platform/log/log.h"
#include "platform/text/utf.h"

namespace {

LazyInstance<StatusTrayHandler> g_tray;
// Not owned: a test that sets an option must keep it alive until it sets null again.
TrayShutdownOption* g_test_option = nullptr;
TrayWindows g_windows;
// Outlives a single menu: set by RequestQuitOnMenuClose and consumed by TakeQuitRequest.
bool g_quit_on_menu_close = false;

void SayNotJoined(const char* what) {
  ZLOG_WARNING(std::string("not joined: the tray's ").append(what));
}

// The running client's option: the shutdown-after-sync handler.
class HandlerShutdownOption : public TrayShutdownOption {
 public:
  bool IsSyncing() override { return Handler()->syncing(); }
  void SetSyncing(bool syncing) override { Handler()->SetSyncing(syncing); }
  void OnSyncFinished() override { Handler()->OnSyncFinished(); }
  void CheckScreenSaver() override { Handler()->CheckScreenSaver(); }
  bool IsEnabled() override { return Handler()->IsEnabled(); }
  // The handler reports "E1040" itself when the option goes on.
  void ToggleEnabled() override { Handler()->ToggleEnabled(); }

 private:
  // Fetched for each call, so the option holds no pointer that could go stale.
  static SyncCompleteShutdownHandler* Handler() {
    return SyncCompleteShutdownHandler::GetInstance();
  }
};

// The shared words of the sync's trouble, through the locale pack.
sync_status_words::lookup LocaleWords() {
  // The words come in and go out as UTF-8 while the locale pack works in UTF-16, hence the two
  // conversions. The English text is used when the pack has none for the id.
  return [](int32_t id, const char* english) {
    return platform::utf16_to_utf8(
        LocalizedStringOr(id, platform::utf8_to_utf16(english)));
  };
}

// At most this many items' lines in one balloon; more are shown as "…".
constexpr size_t kBalloonLines = 5;
constexpr size_t kBalloonChars = 255;

QIcon MenuImage(int id) {
  // Without an installed image source the menu entry still appears, only with an empty icon.
  if (!g_windows.theme_image) {
    SayNotJoined("menu images");
    return QIcon();
  }
  return QIcon(QPixmap::fromImage(g_windows.theme_image(id)));
}

// The layout of one recent file as the engine copies it: the path (300
// UTF-16 units, zero-terminated) first, the operation type at byte 641.
constexpr size_t kRecentPathUnits = 300;
constexpr size_t kRecentTypeOffset = 641;

std::u16string RecentPath(const recent_sync_file& r) {
  // The bytes are copied into an aligned array before being read as UTF-16. The scan stops at 300
  // units, so a path that fills the field without a closing zero is still bounded.
  char16_t path[kRecentPathUnits];
  std::memcpy(path, r.bytes, sizeof path);
  size_t n = 0;
  while (n < kRecentPathUnits && path[n] != 0)
    ++n;
  return std::u16string(path, n);
}

std::u16string RecentBaseName(const std::u16string& path) {
  const size_t slash = path.find_last_of(u"/\\");
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Shortens long names but keeps the extension visible. A stem of up to 24 units stays whole. For a
// stem of 30 with ".jpg" the label is the first 18 units, "...", the last 3 of the stem and
// ".jpg", 28 units plus the closing space. Without a dot the whole name counts as the stem.
std::u16string RecentFileLabel(const std::u16string& name) {
  const size_t dot = name.rfind(u'.');
  const size_t stem = dot == std::u16string::npos ? name.size() : dot;
  if (stem <= 24)
    return name + u" ";
  return name.substr(0, 18) + u"..." + name.substr(stem - 3) + u" ";
}

void InstallTrayWindows(TrayWindows windows) {
  g_windows = windows;
}

StatusTrayHandler* StatusTrayHandler::GetInstance() {
  return g_tray.Get([] { return new StatusTrayHandler(); });
}

void StatusTrayHandler::DeleteForTesting() {
  g_tray.Delete();
  SetLastStatusJson(u"");
}

void StatusTrayHandler::SetShutdownOptionForTesting(
    TrayShutdownOption* option) {
  g_test_option = option;
}

// The default option is made on first use and never deleted, so it stays valid even while static
// objects are destroyed at exit.
TrayShutdownOption* StatusTrayHandler::ShutdownOption() {
  if (g_test_option)
    return g_test_option;
  static HandlerShutdownOption* option = new HandlerShutdownOption();
  return option;
}

StatusTrayHandler::StatusTrayHandler() : SimpleMenuModel(this) {
  InstallTrayLink(this);
}

StatusTrayHandler::~StatusTrayHandler() {
  // The link is withdrawn only if it still points here, so that another link installed since then
  // is left alone.
  if (GetTrayLink() == this)
    InstallTrayLink(nullptr);
  status_timer_.stop();
}

bool StatusTrayHandler::Init() {
  if (tray_win_)
    client_check::Report(__FILE__, __LINE__, "status_tray_win_.get() == NULL",
                         "");
  // The icon comes from the window, so the pointer is cleared before the old window is replaced. A
  // second Init is reported but still carried out.
  icon_ = nullptr;
  std::unique_ptr<TrayWindow> window;
  if (g_windows.make_window)
    window = g_windows.make_window();
  else
    SayNotJoined("window");
  tray_win_ = std::move(window);
  if (tray_win_)
    icon_ = tray_win_->AddStatusIcon();
  // Starts from a default status; the first tick shows that unless the engine has reported by
  // then.
  status_ = TrayStatus();
  status_timer_.start(FROM_HERE, kStatusPeriodMs, [this] { OnStatusTimer(); });
  version_ = GetProductVersion();
  ZLOG_INFO(std::string("tray: the status shows every 500 ms; the icon ") +
            (!icon_           ? "is not made"
             : icon_->added() ? "is in the desktop's tray"
                              : "waits for a tray on this desktop"));
  return true;
}

void StatusTrayHandler::OnSyncStatusChanged(int32_t state,
                                            int32_t activity,
                                            const std::u16string& text) {
  // Activity 4 is dropped and the previous status stays on show. While the panels are locked,
  // whatever is reported is replaced by state 0, activity 2 and no text.
  if (activity == 4)
    return;
  if (g_panels_locked) {
    status_ = TrayStatus{0, 2, std::u16string()};
    return;
  }
  status_ = TrayStatus{state, activity, text};
}

void StatusTrayHandler::OnItemNotSynced(int32_t cause,
                                        const std::u16string& path) {
  const std::string line = sync_status_words::not_synced_text(
      cause, platform::utf16_to_utf8(path), LocaleWords());
  ZLOG_INFO("tray: " + line);
  // Queued for the next tick, which gathers the waiting lines into one balloon instead of opening
  // one for each item.
  not_synced_.push_back(platform::utf8_to_utf16(line));
}

void StatusTrayHandler::OnConvertToleveldb(int32_t percent) {
  SetToolTip(u"Zembra " + version_ + u"\r\n" +
             LocalizedStringOr(17785, u"本地数据库升级，") +
             platform::utf8_to_utf16(std::to_string(percent)) + u"%");
  if (observer_)
    observer_->OnConvertToleveldb(percent);
}

void StatusTrayHandler::SetToolTip(const std::u16string& text) {
  if (icon_)
    icon_->SetToolTip(text);
}

void StatusTrayHandler::ShowBalloon(const std::u16string& title,
                                    const std::u16string& text,
                                    int timeout_ms,
                                    BalloonClickReceiver* receiver) {
  if (!icon_)
    return;
  // Set before the balloon appears so that a click reaches this balloon's receiver; null takes the
  // place of an earlier balloon's receiver.
  tray_win_->SetBalloonClickReceiver(receiver);
  icon_->DisplayBalloon(title, text, timeout_ms);
}

// For a receiver that is about to go away, as the tray keeps only its pointer. If a later balloon
// has set another receiver, that one is kept.
void StatusTrayHandler::ForgetBalloonReceiver(
    BalloonClickReceiver* receiver) {
  if (tray_win_ && tray_win_->balloon_receiver() == receiver)
    tray_win_->SetBalloonClickReceiver(nullptr);
}

void StatusTrayHandler::RemoveTrayIcon() {
  // The timer is stopped first, then the pointer dropped before the window that gave it. Later
  // status reports are still stored, but no tick shows them.
  status_timer_.stop();
  icon_ = nullptr;
  tray_win_.reset();
}

void StatusTrayHandler::OnStatusTimer() {
  UserInfo info;
  const bool has_account = UserMgr::GetUserInfo(&info);
  const bool signed_in = has_account && info.signed_in;
  TrayShutdownOption* shutdown = ShutdownOption();
  // Signed in while the folder is still being chosen, the engine reports its
  // "sync has not started" state with the syncing code: nothing moves yet,
  // so the icon stands still in the product's grey mark and nothing
  // animates.
  const bool not_started =
      status_.activity == 1 && !(has_account && info.sync_started);
  // 0 means leave the image as it is: activity 4 picks none, and last_icon_ then keeps its value
  // too.
  int icon = 0;
  switch (status_.activity) {
    case 0:
      icon = 31004;
      // Called on each tick while the activity is 0, not just on the change to it, so the option
      // has to cope with repeated calls.
      if (signed_in)
        shutdown->OnSyncFinished();
      break;
    case 1:
      if (not_started) {
        icon = 31002;
        break;
      }
      // Two images alternate while syncing: successive ticks give 31005, 31006, 31005. The first
      // tick after another activity starts at 31005.
      icon =
          last_activity_ != 1 ? 31005 : (last_icon_ == 31005 ? 31006 : 31005);
      // Needs two ticks in a row with activity 1, so a sync seen by a single tick does not mark
      // the option as syncing.
      if (last_activity_ == 1 && signed_in && !shutdown->IsSyncing())
        shutdown->SetSyncing(true);
      break;
    case 2:
      icon = 31001;
      shutdown->SetSyncing(false);
      break;
    case 3:
      icon = 31003;
      shutdown->SetSyncing(false);
      break;
    case 4:
      shutdown->SetSyncing(false);
      break;
    case 5:
      // The same alternation for activity 5, between 31008 and 31009.
      icon = last_activity_ == 5 && last_icon_ == 31008 ? 31009 : 31008;
      shutdown->SetSyncing(false);
      break;
    default:
      ZDCHECK(false);
      break;
  }
  shutdown->CheckScreenSaver();
  // State 1 overrides the image chosen above. As last_icon_ then holds 31002, a running sync
  // starts again with 31005 once the state changes.
  if (status_.state == 1)
    icon = 31002;
  if (icon != 0 && icon_)
    icon_->SetImage(icon);
  if (status_.activity == 1 && status_.state == 0 && !not_started)
    SuspensionHandler::GetInstance()->StartAnimation();
  else
    SuspensionHandler::GetInstance()->StopAnimation();
  SetLastStatusJson(has_account ? info.activation_text_2 : u"");
  // The observer gets one number for state and activity: 6 stands for state 1, otherwise it is the
  // activity itself.
  if (observer_)
    observer_->OnTrayStatus(status_.state == 1 ? 6 : status_.activity,
                            info.activation_text_2,
                            has_account && info.activation_state == 1);
  // What holds the sync is said in the shared words: a cloud that does not
  // answer (syncing or offline), then what blocks it.
  trouble_.clear();
  if (has_account && !g_panels_locked) {
    const std::string json = platform::utf16_to_utf8(info.activation_text_2);
    std::string line;
    // The unreachable text is tried first, whatever the activity; the blocking text is used only
    // with activity 2 and only when the JSON names a block. While the panels are locked trouble_
    // stays empty.
    if (sync_status_words::unreachable_text(json, LocaleWords(), &line))
      trouble_ = platform::utf8_to_utf16(line);
    else if (status_.activity == 2 && sync_status_words::names_block(json))
      trouble_ = platform::utf8_to_utf16(
          sync_status_words::blocked_text(json, LocaleWords()));
  }
  if (icon_)
    icon_->SetToolTip(trouble_.empty()
                          ? status_.text
                          : u"Zembra " + version_ + u"\r\n" + trouble_);
  if (!not_synced_.empty()) {
    // The desktop's balloon holds 255 characters: lines that do not fit
    // are left as "…" (each is in the log).
    std::u16string text;
    size_t shown = 0;
    for (const std::u16string& line : not_synced_) {
      // Two characters are kept free for the closing line break and "…", which leaves 253. Two
      // lines of 120 make 241 with their break; a third of 20 would need 262 and is left out, and
      // the mark brings the text to 243.
      if (shown == kBalloonLines ||
          text.size() + line.size() + 1 > kBalloonChars - 2)
        break;
      text += (shown++ ? u"\n" : u"") + line;
    }
    // Even the first line did not fit, so it is cut to 253 characters and the "…" follows
    // directly, without a line break.
    if (shown == 0)
      text = not_synced_[0].substr(0, kBalloonChars - 2);
    if (shown < not_synced_.size())
      text += shown ? u"\n\u2026" : u"\u2026";
    not_synced_.clear();
    ShowBalloon(GetLocalizedString(10000), text, 5000, nullptr);
  }
  // Stored last, because the cases above compare with the previous tick's values.
  last_activity_ = status_.activity;
  if (icon != 0)
    last_icon_ = icon;
}

void StatusTrayHandler::AddCommand(int id, int string_id, int image) {
  AddCommand(id, GetLocalizedString(string_id), image);
}

void StatusTrayHandler::AddCommand(int id,
                                   const std::u16string& label,
                                   int image) {
  AddItem(id, label);
  // The icon goes to the entry just added, which is the last one. An image of 0 leaves the entry
  // without an icon.
  if (image > 0)
    SetIcon(items().size() - 1, MenuImage(image));
}

// Builds the menu anew from the account and the latest tick's status. The disabled ids and recent
// paths are cleared with it, or entries from the previous menu would stay grey or keep opening old
// files. Mode 2 leaves out 53601 and, without browser_flag, adds 53620.
void StatusTrayHandler::BuildMenu(int mode, bool browser_flag) {
  Clear();
  disabled_commands_.clear();
  recent_paths_.clear();
  UserInfo info;
  UserMgr::GetUserInfo(&info);
  if (g_panels_locked) {
    // With the panels locked this is the whole menu.
    AddCommand(53616, LocalizedStringOr(17786, u"退出 "), 40710);
    return;
  }
  if (info.sync_dir_ready && info.sync_started && mode != 2)
    AddCommand(53601, 12001, 40705);
  if (info.signed_in) {
    if (info.sync_started) {
      AddCommand(53602, 12002, 40704);
      BuildRecentMenu();
      AddSubMenu(53603, GetLocalizedString(12003), recent_menu_.get());
      SetIcon(items().size() - 1, MenuImage(40706));
    }
    if (!trouble_.empty()) {
      // What holds the sync heads the rest, not to be picked.
      if (info.sync_started)
        AddSeparator();
      // The trouble found by the last tick takes the place of the general state 6 line below, so
      // 53605 appears at most once. In state 6 both branches also grey out 53602.
      AddCommand(53605, trouble_, 0);
      Disable(53605);
      if (status_.state == 6)
        Disable(53602);
    } else if (status_.state == 6) {
      if (info.sync_started)
        AddSeparator();
      AddCommand(53605, 13630, 0);
      Disable(53605);
      Disable(53602);
    }
    AddSeparator();
    AddCommand(53606, 12026, 40707);
    if (info.sync_started) {
      if (ImportPhotosMgr::GetInstance()->importing())
        AddCommand(53618, 12024, 40708);
      AddSeparator();
      if (info.tray_flag)
        AddCommand(53608, 10115, 40702);
      else
        AddCommand(53608, 10114, 40703);
      AddCommand(53609, 12014, 0);
      if (status_.state == 1) {
        Disable(53608);
        Disable(53609);
      }
    }
  } else {
    // Signed out, id 53602 carries a greyed label instead of its usual command.
    AddCommand(53602, LocalizedStringOr(17787, u"未登录"), 0);
    Disable(53602);
  }
  if (mode == 2 && !browser_flag) {
    AddSeparator();
    AddCommand(53620, 12019, 38358);
  }
  AddSeparator();
  AddCommand(53610, 12015, 40709);
  // Built once and used again by later menus, as its entries do not depend on the account. The
  // parent menu is given a bare pointer, so this object has to outlive the parent's entry.
  if (!help_menu_) {
    help_menu_ = std::make_unique<SimpleMenuModel>(this);
    help_menu_->AddItem(53613, GetLocalizedString(12020));
    // A blank 5 by 5 image gives the first help entry an icon with nothing to see in it.
    QImage clear(5, 5, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    help_menu_->SetIcon(0, QIcon(QPixmap::fromImage(clear)));
    help_menu_->AddItem(53614, GetLocalizedString(12021));
    help_menu_->AddItem(53611, GetLocalizedString(12016));
    help_menu_->AddItem(53615, GetLocalizedString(12022));
  }
  AddSubMenu(53612, GetLocalizedString(12017), help_menu_.get());
  SetIcon(items().size() - 1, MenuImage(40701));
  AddSeparator();
  if (info.signed_in && info.sync_started) {
    AddCommand(53619, 12018, ShutdownOption()->IsEnabled() ? 40700 : 0);
  }
  AddCommand(53616, 12023, 40710);
}

// The engine's recently transferred files, newest first: uploads (2),
// downloads (4) and deletions (6, shown but not to be picked).
void StatusTrayHandler::BuildRecentMenu() {
  // Replaces the previous submenu; BuildMenu has already cleared the parent's entries, so none
  // still refers to the old one.
  recent_menu_ = std::make_unique<SimpleMenuModel>(this);
  std::vector<recent_sync_file> records(10);
  recent_sync_files set{0, static_cast<uint32_t>(records.size()),
                        records.data()};
  IPlexa2* engine = DownloadService::GetInstance()->plexa2();
  if (!engine || FAILED(engine->GetRecentSyncFiles(&set)))
    set.count = 0;
  // The engine's count is capped at the 10 records provided, so the loop cannot read past them. A
  // missing engine or a failed call counts as no files.
  set.count = std::min<uint32_t>(set.count, records.size());
  if (set.count == 0) {
    recent_menu_->AddItem(kFirstRecentId, LocalizedStringOr(17788, u"空"));
    Disable(kFirstRecentId);
    return;
  }
  for (uint32_t i = 0; i < set.count; ++i) {
    // The id follows the record's position, not the row. If the second of three records has an
    // unknown type it is skipped, and the rows get kFirstRecentId and kFirstRecentId + 2.
    const int id = kFirstRecentId + static_cast<int>(i);
    const uint8_t type = records[i].bytes[kRecentTypeOffset];
    int image = 0;
    switch (type) {
      case 2:
        image = 37501;
        break;
      case 4:
        image = 37502;
        break;
      case 6:
        image = 37503;
        Disable(id);
        break;
      default:
        continue;
    }
    const std::u16string path = RecentPath(records[i]);
    recent_menu_->AddItem(id, RecentFileLabel(RecentBaseName(path)));
    recent_menu_->SetIcon(recent_menu_->items().size() - 1, MenuImage(image));
    recent_paths_[id] = path;
  }
  recent_menu_->AddItem(53621, GetLocalizedString(12025));
  recent_menu_->SetIcon(recent_menu_->items().size() - 1, MenuImage(40706));
}

bool StatusTrayHandler::IsCommandIdEnabled(int id) const {
  // Disable leaves an entry in this map; an id without one is enabled.
  auto it = disabled_commands_.find(id);
  return it == disabled_commands_.end() || it->second;
}

void StatusTrayHandler::ExecuteCommand(int id) {
  auto it = recent_paths_.find(id);
  if (it == recent_paths_.end()) {
    StatusTrayMenuHandler::HandleMenuClick(id);
    return;
  }
  zembra_task_statistic::GetInstance()->ReportEvent("E1036", "");
  // The path is copied into the task, because BuildMenu may clear recent_paths_ before the task
  // runs.
  ZembraThread::PostTask(ZembraThread::UI, FROM_HERE, [path = it->second] {
    GetFinderLink()->NavigateToLocalPath(path, false);
  });
}

void StatusTrayHandler::RequestQuitOnMenuClose() {
  g_quit_on_menu_close = true;
}

// Reading the request also clears it, so one request ends the session at most once and does not
// carry over to the next menu.
bool StatusTrayHandler::TakeQuitRequest() {
  const bool requested = g_quit_on_menu_close;
  g_quit_on_menu_close = false;
  return requested;
}

// Acts on a quit asked for while the menu was open. The request is consumed even when there is no
// process object to end.
void StatusTrayHandler::MenuClosed() {
  if (!TakeQuitRequest())
    return;
  if (g_process)
    g_process->EndSession();
}
