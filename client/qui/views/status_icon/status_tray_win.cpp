/*
 * Creates the tray icons and sorts their events: balloon clicks go to the receiver, left and right
 * clicks to the icon with the matching id. Presses of the left button are also gathered for a
 * short timed window, and their number alone decides which statistic is reported.
 */
#include "client/qui/views/status_icon/status_tray_win.h"

#include "client/common/command_line.h"
#include "client/coresync/msg_box.h"
#include "client/coresync/msg_box_message.h"
#include "client/coresync/task_statistic.h"
#include "client/qui/views/status_icon/status_icon_win.h"

namespace {
constexpr uint64_t kClickWindowMs = 300;
}  // namespace

StatusTrayWin::StatusTrayWin() = default;

StatusTrayWin::~StatusTrayWin() {
  // The timer's callback and the icons' listeners hold a pointer to this object, so both are ended
  // before its members go.
  click_timer_.stop();
  icons_.clear();
}

StatusIcon* StatusTrayWin::AddStatusIcon() {
  icons_.push_back(
      std::make_unique<StatusIconWin>(next_icon_id_++, this, kIconMessage));
  return icons_.back().get();
}

void StatusTrayWin::OnTrayRestarted() {
  for (auto& icon : icons_)
    icon->ResetIcon();
}

void StatusTrayWin::OnIconMessage(int icon_id, int message, int x, int y) {
  bool left = true;
  switch (message) {
    case TrayIconHost::kBalloonClick:
      if (balloon_receiver_)
        balloon_receiver_->OnBalloonClicked();
      return;
    case TrayIconHost::kLeftDown:
      clicks_.push_back(message);
      click_timer_.start(FROM_HERE, kClickWindowMs, [this] { OnClickTimer(); });
      break;
    case TrayIconHost::kLeftDouble:
      // Joins the window that the first press opened, without starting the timer again.
      clicks_.push_back(message);
      break;
    case TrayIconHost::kLeftUp:
      break;
    case TrayIconHost::kRightUp:
      left = false;
      break;
    case TrayIconHost::kMiddleUp:
      // A sample notice for trying the message box by hand.
      if (CommandLine::ForCurrentProcess().HasSwitch("msgbox-test")) {
        MsgBoxMessage m;
        m.caption = u"收到共享文件夹";
        m._text = u"朋友邀请您加入共享文件夹“示例”";
        m.extra_texts = {u"/示例"};
        m.show_time = 5000;
        m.code = 8;  // the share invitation's bubble
        MsgBox::GetInstance()->ShowMsg(m);
      }
      return;
    default:
      return;
  }
  for (auto& icon : icons_) {
    if (icon->icon_id() == icon_id)
      icon->HandleClickEvent(x, y, left);
  }
}

// A lone press leaves one entry and reports E1027; a press followed by a double click leaves two
// and reports E1025. Three or more report nothing. The list is emptied in each case, so the next
// window starts from zero.
void StatusTrayWin::OnClickTimer() {
  if (clicks_.size() == 1)
    zembra_task_statistic::GetInstance()->ReportEvent("E1027", "");
  else if (clicks_.size() == 2)
    zembra_task_statistic::GetInstance()->ReportEvent("E1025", "");
  clicks_.clear();
}
