/*
 * Keeps one icon in the desktop's tray and passes images, tooltips and balloons on to a
 * TrayIconHost. Events travel the other way: the host's listener hands them to the StatusTrayWin,
 * which calls HandleClickEvent on the icon with the matching id. The retry timer runs only while
 * the icon is not added.
 */
#include "client/qui/views/status_icon/status_icon_win.h"

#include "client/common/zembra_thread.h"
#include "client/coresync/account/user_info.h"
#include "client/coresync/account/user_mgr.h"
#include "client/coresync/status_tray_handler.h"
#include "client/coresync/status_tray_menu_handler.h"
#include "client/qui/views/status_icon/status_tray_menu.h"
#include "client/qui/views/status_icon/status_tray_win.h"

namespace {
constexpr uint64_t kRetryMs = 100;
}  // namespace

StatusIconWin::StatusIconWin(int id, StatusTrayWin* window, int message)
    : icon_id_(id),
      window_(window),
      message_id_(message),
      host_(CreateTrayIconHost()) {
  // Set before the first add, so that a shown icon's events find a listener. The captured window
  // must outlive the host.
  host_->SetListener([window, id](int m, int x, int y) {
    window->OnIconMessage(id, m, x, y);
  });
  TryAdd();
}

StatusIconWin::~StatusIconWin() {
  retry_timer_.stop();
  if (added_)
    host_->Remove();
}

// A desktop without a tray now may get one later (its tray host starts):
// the add is tried every 100 ms until it succeeds, without a log line each.
void StatusIconWin::TryAdd() {
  added_ = host_->Add();
  if (added_) {
    retry_timer_.stop();
    // An image chosen while there was no tray, or before a ResetIcon, reaches the new icon here;
    // -1 means none was set yet.
    if (shown_image_ > 0)
      host_->SetImage(shown_image_);
    return;
  }
  if (!retry_timer_.is_running())
    retry_timer_.start(FROM_HERE, kRetryMs, [this] { TryAdd(); });
}

void StatusIconWin::SetImage(int id) {
  if (id == image_id_)
    return;
  host_->SetImage(id);
  // Two ids are kept: image_id_ filters out repeats and falls back to -1 after a balloon or a
  // reset, while shown_image_ survives both for TryAdd.
  shown_image_ = id;
  image_id_ = id;
}

void StatusIconWin::SetToolTip(const std::u16string& text) {
  if (text.size() >= 128)
    return;
  host_->SetToolTip(text);
}

void StatusIconWin::DisplayBalloon(const std::u16string& title,
                                   const std::u16string& contents,
                                   int timeout_ms) {
  if (title.size() > 63 || contents.size() > 255)
    return;
  if (!host_->ShowMessage(title, contents, timeout_ms))
    host_->ShowMessage(title, contents, timeout_ms);
  image_id_ = -1;
}

void StatusIconWin::UpdatePlatformContextMenu(SimpleMenuModel* model) {
  context_menu_ = model;
}

void StatusIconWin::ResetIcon() {
  if (added_)
    host_->Remove();
  added_ = false;
  retry_timer_.stop();
  image_id_ = -1;
  TryAdd();
}

void StatusIconWin::HandleClickEvent(int x, int y, bool left_button) {
  if (left_button) {
    UserInfo info;
    if (UserMgr::GetUserInfo(&info) && info.sync_dir_ready)
      ZembraThread::PostTask(ZembraThread::UI, FROM_HERE,
                             [] { StatusTrayMenuHandler::OpenSyncFolder(); });
    UserMgr::Command(30, 0, 0);
    return;
  }
  StatusTrayHandler* handler = StatusTrayHandler::GetInstance();
  UpdatePlatformContextMenu(handler);
  RunStatusTrayMenu(0, false, x, y);
}
