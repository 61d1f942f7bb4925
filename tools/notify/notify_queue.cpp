/*
 * Shows the waiting messages one pop-up at a time and ends the message loop after the last.
 * ParseMessages fills the deque, Load supplies paths and services, and ShowNext takes the front
 * message. OnWindowClosed then either starts a short timer that leads back to ShowNext or, with
 * nothing left, posts the quit. All state sits in one instance without locking, so calls must stay
 * on the UI thread.
 */
#include "tools/notify/notify_queue.h"

#include <cctype>

#include "platform/base/message_loop.h"
#include "platform/log/log.h"
#include "platform/process/process.h"
#include "platform/text/utf.h"
#include "tools/notify/atl_ini_ext.h"

namespace notify {

namespace {

NotifyQueue* g_queue = nullptr;

// Only `text` is lowered, so `prefix` must be given in lower case. The cast to unsigned char is
// needed because tolower is undefined for negative char values other than EOF.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size())
    return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
      return false;
  }
  return true;
}

}  // namespace

bool OpenUrlInBrowser(const std::u16string& link, const std::string& opener) {
  const std::string url = platform::utf16_to_utf8(link);
  if (!StartsWithNoCase(url, "http://") && !StartsWithNoCase(url, "https://")) {
    ZLOG_WARNING("only http and https links are opened");
    return false;
  }
  if (opener.empty()) {
    ZLOG_WARNING("no desktop opener is installed: the link is not opened");
    return false;
  }
  std::string error;
  // The opener's path appears twice: as the program to start and as its own argument zero.
  if (platform::spawn_process(opener, {opener, url}, platform::spawn_options(),
                              &error) < 0) {
    ZLOG_WARNING(error);
    return false;
  }
  return true;
}

// Does nothing on a thread without a loop. The task looks the loop up again when it fires instead
// of holding a pointer to it.
void PostQuit(uint64_t delay_ms) {
  platform::message_loop* loop = platform::message_loop::current();
  if (!loop)
    return;
  loop->task_runner()->post_delayed_task(
      FROM_HERE,
      [] {
        if (platform::message_loop* l = platform::message_loop::current())
          l->quit_now();
      },
      delay_ms);
}

NotifyQueue* NotifyQueue::Instance() {
  if (!g_queue)
    g_queue = new NotifyQueue();
  return g_queue;
}

void NotifyQueue::DestroyInstance() {
  delete g_queue;
  g_queue = nullptr;
}

NotifyQueue::~NotifyQueue() {
  // The timer's callback captures `this`, so it is stopped before any member goes.
  next_timer_.stop();
  if (popup_ && popup_->window())
    delete popup_->window();
  popup_.reset();
  if (stat_sink_) {
    stat_sink_->Unregister();
    stat_sink_.reset();
  }
  // Freed last, so the crash layer stays loaded while the pop-up and the statistics sink are torn
  // down.
  if (crash_module_)
    platform::free_module(crash_module_);
}

bool NotifyQueue::ParseMessages(std::string_view json_text) {
  const std::vector<int32_t> shown = LoadShownIds(history_path_);
  std::vector<NotifyMessage> list;
  const bool ok = ParseNotifyMessages(json_text, shown, &list);
  messages_.assign(list.begin(), list.end());
  return ok;
}

void NotifyQueue::Load(const std::string& config_folder,
                       const std::string& picture_path,
                       const std::string& user_id,
                       const NotifyServices& services) {
  history_path_ = HistoryPath(config_folder);
  picture_path_ = picture_path;
  user_id_ = user_id;
  services_ = services;
  if (!stat_sink_)
    stat_sink_ = CStatData::Create(services_.host, services_.frame);
}

CTaskbarNotifyWnd* NotifyQueue::CurrentWindow() const {
  return popup_ ? popup_->window() : nullptr;
}

void NotifyQueue::ShowNext() {
  if (messages_.empty()) {
    PostQuit(kQuitWaitMs);
    return;
  }
  // Copied because the entry is popped below, while a later click still needs its link.
  current_ = messages_.front();
  if (popup_) {
    popup_->Close();
    popup_.reset();
  }
  popup_ = std::make_unique<NotifyPopup>();
  popup_->Open(current_, picture_path_);
  messages_.pop_front();
  // A failed write is only logged; the pop-up stays, but the next run will not find this id in the
  // history.
  if (!MarkMessageShown(history_path_, current_.msgid))
    ZLOG_WARNING("the shown message's id could not be recorded");
}

// While messages remain, the old pop-up object is kept until ShowNext replaces it; with three
// messages the first two closes start the timer and the third posts the quit.
void NotifyQueue::OnWindowClosed() {
  if (messages_.empty()) {
    if (popup_) {
      popup_->SetVisible(false);
      popup_->Close();
      popup_.reset();
    }
    PostQuit(kQuitWaitMs);
    return;
  }
  next_timer_.start(FROM_HERE, kNextPopupDelayMs, [this] { OnNextTimer(); });
}

void NotifyQueue::OnNextTimer() {
  next_timer_.stop();
  ShowNext();
}

void NotifyQueue::OpenUrlInBrowser() {
  notify::OpenUrlInBrowser(current_.weburl, services_.opener);
}

void NotifyQueue::ReportShown() {
  Report(kShownEvent);
}

void NotifyQueue::ReportClicked() {
  Report(kClickedEvent);
}

// Tries once more to create the sink if Load got none; if that fails too, the event is dropped.
void NotifyQueue::Report(const char* event) {
  if (!stat_sink_) {
    stat_sink_ = CStatData::Create(services_.host, services_.frame);
    if (!stat_sink_)
      return;
  }
  st_data record(services_.host);
  record.SetString("userid", user_id_);
  record.SetEvent(event);
  stat_sink_->Send(record);
}

}  // namespace notify
