// engine_scan_links: the tips and daily events of the change intake and
// the scan, and the locale texts they are made of. Notices travel to the
// sync thread, where the dispatcher lives.
#include <string>

#include "common/dll_factory/locale_resources.h"
#include "engine/assembly/engine_scan_links.h"
#include "engine/core/worker_threads.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/scan/folder_watcher.h"
#include "platform/base/location.h"

namespace engine {

// Both strings are captured by copy, because the task runs later on the sync thread, when the
// caller's references may no longer be valid.
void engine_scan_links::show_tip(uint32_t kind,
                                 const std::u16string& title,
                                 const std::u16string& text) {
  sync_thread::PostTask(FROM_HERE, [kind, title, text] {
    sync_dispatcher::GetInstance()->PostATip(static_cast<int32_t>(kind), title,
                                             text);
  });
}

void engine_scan_links::folder_watch_trouble(uint32_t kind,
                                             const local_path& folder) {
  // The path is turned into text while the caller's folder is still there, and the task owns that
  // text until the dispatcher has taken the call.
  sync_thread::PostTask(FROM_HERE, [kind, folder = folder.str()] {
    sync_dispatcher::GetInstance()->notify_folder_watch(
        static_cast<int32_t>(kind), folder);
  });
}

void engine_scan_links::unreadable_folders(
    const std::vector<server_path>& folders) {
  // Unlike the tips and daily events, this is not posted: the watcher is called directly, on the
  // caller's thread, before the method returns.
  folder_watcher::GetInstance()->unreadable_found(folders);
}

void engine_scan_links::report_e1123_daily() {
  // Nothing is captured; the dispatcher is looked up only when the task runs, so its GetInstance
  // is called on the sync thread.
  sync_thread::PostTask(
      FROM_HERE, [] { sync_dispatcher::GetInstance()->report_event_e1123(); });
}

void engine_scan_links::report_e1125_daily() {
  sync_thread::PostTask(
      FROM_HERE, [] { sync_dispatcher::GetInstance()->report_event_e1125(); });
}

std::u16string engine_scan_links::load_string(uint32_t id) {
  dll_factory::locale_resources* strings =
      dll_factory::locale_resources::GetInstance();
  // Without locale resources the text is empty, so a caller can't tell that case from a string
  // that is itself empty.
  return strings ? strings->LoadString(id) : std::u16string();
}

}  // namespace engine
