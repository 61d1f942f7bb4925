#include "client/app/not_joined.h"

#include <QRect>

#include <atomic>
#include <mutex>
#include <set>

#include "client/app/shell_trace.h"
#include "platform/log/log.h"
#include "platform/text/utf.h"

namespace not_joined {

namespace {

// Every call is a step of the record; the log says each function once per
// run, at its first call (some are called every second, or for every
// overlay change).
void Note(const std::string& call) {
  ShellStep(call);
  static std::mutex lock;
  static std::set<std::string> logged;  // guarded by lock
  {
    std::lock_guard<std::mutex> hold(lock);
    if (!logged.insert(call.substr(0, call.find('('))).second)
      return;
  }
  ZLOG_INFO("not joined: " + call + " (further calls are not logged)");
}

std::string U8(const std::u16string& t) {
  return platform::utf16_to_utf8(t);
}

}  // namespace


namespace {
int g_next_panel = 0;
int NewHandle() {
  return ++g_next_panel;
}
}  // namespace

int InfoPanelOperation(QWidget*, const std::u16string& text) {
  const int handle = NewHandle();
  Note("Finder::ShowOperationPanel(" + U8(text) + ") #" +
       std::to_string(handle));
  return handle;
}

int InfoPanelWait(QWidget*, const std::u16string& text) {
  const int handle = NewHandle();
  Note("InfoPanelWait(" + U8(text) + ") #" + std::to_string(handle));
  return handle;
}

void InfoPanelClose(int handle) {
  Note("InfoPanelCustomView::ClosePanel #" + std::to_string(handle));
}

void InfoPanelMessageBox(QWidget*,
                         const std::u16string& title,
                         int icon,
                         const std::u16string& text) {
  Note("InfoPanelMessageBox(" + U8(title) + ", " + std::to_string(icon) + ", " +
       U8(text) + ")");
}

}  // namespace not_joined
