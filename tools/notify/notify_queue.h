// The notification queue of ZembraNotify: the messages of "json.dat" still to
// show, shown one at a time in a pop-up, each recorded in the shown-message
// history "pmsg.dat" as it comes up; a click opens the message's page; the
// program ends once the last pop-up is closed.
//
//   NotifyQueue* q = NotifyQueue::Instance();
//   q->SetHistoryPath(HistoryPath(config_folder));
//   q->ParseMessages(json_text);          // skips ids the history holds
//   q->Load(config_folder, picture_path, user_id, services);
//   q->ShowNext();                        // then the UI loop runs
//   NotifyQueue::DestroyInstance();       // before the host goes
//
// Timing follows the UI thread's message loop (and so the injectable clock):
// the next pop-up comes 100 ms after one is closed, and the program is told
// to quit 5000 ms after the last one is closed, or 5000 ms after the start
// when there is nothing to show. A skin that cannot be loaded quits at once.
//
// Thread-safety: the UI thread only.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "interfaces/framework.h"
#include "interfaces/surfload.h"
#include "platform/base/timer.h"
#include "platform/com/com.h"
#include "platform/module/module.h"
#include "tools/notify/notify_messages.h"
#include "tools/notify/notify_stat.h"
#include "tools/notify/taskbar_notify_wnd.h"

namespace notify {

inline constexpr uint64_t kNextPopupDelayMs = 100;
inline constexpr uint64_t kQuitWaitMs = 5000;

// What the queue uses of the program around it.
struct NotifyServices {
  IDownloadLib* host = nullptr;  // null without a host
  IAsynFrame* frame = nullptr;   // null without a frame
  std::string opener;            // the desktop opener; empty: none
};

// Opens `link` with the desktop's opener, the link as its one argument
// (never through a shell). Only http and https links are opened. False when
// nothing was started.
bool OpenUrlInBrowser(const std::u16string& link, const std::string& opener);

// Quits the calling thread's message loop `delay_ms` from now.
void PostQuit(uint64_t delay_ms);

class NotifyQueue {
 public:
  static NotifyQueue* Instance();
  static void DestroyInstance();

  void SetHistoryPath(std::u16string path) { history_path_ = std::move(path); }
  // ParseNotifyMessages with the history's ids; the messages are kept (in
  // start-time order) even after a failure.
  bool ParseMessages(std::string_view json_text);
  void Load(const std::string& config_folder,
            const std::string& picture_path,
            const std::string& user_id,
            const NotifyServices& services);
  void SetCrashModule(platform::module_handle module) {
    crash_module_ = module;
  }

  void ShowNext();
  // The user closed the pop-up or opened its link.
  void OnWindowClosed();
  // The 100 ms timer after a close: the next pop-up.
  void OnNextTimer();
  // The current message's page.
  void OpenUrlInBrowser();
  void ReportShown();
  void ReportClicked();

  const std::deque<NotifyMessage>& messages() const { return messages_; }
  const NotifyMessage& current() const { return current_; }
  CTaskbarNotifyWnd* CurrentWindow() const;
  const std::u16string& history_path() const { return history_path_; }

 private:
  NotifyQueue() = default;
  ~NotifyQueue();
  void Report(const char* event);

  std::string user_id_;
  std::string picture_path_;
  NotifyServices services_;
  platform::com_ptr<CStatData> stat_sink_;
  std::deque<NotifyMessage> messages_;
  NotifyMessage current_;
  std::u16string history_path_;
  platform::module_handle crash_module_ = nullptr;
  std::unique_ptr<NotifyPopup> popup_;
  platform::one_shot_timer next_timer_;
};

}  // namespace notify
