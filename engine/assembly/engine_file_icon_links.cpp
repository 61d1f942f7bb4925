/*
 * Answers questions about paths, account and web host on the calling thread, and hands notices
 * over to the sync thread. The notices take their arguments by value and move them into the posted
 * task, so nothing in a task refers to the caller's memory and no caller waits for the dispatcher.
 * The preference store is borrowed and used without a null test, so it must outlive this object.
 */
#include "engine/assembly/engine_file_icon_links.h"

#include <utility>

#include "common/com_utility/setting_view.h"
#include "common/dll_factory/setting.h"
#include "engine/assembly/assembly_dispatcher.h"
#include "engine/assembly/engine_pref_store.h"
#include "engine/core/worker_threads.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

constexpr char kDefaultWebHost[] = "127.0.0.1";

}  // namespace

bool engine_file_icon_links::get_zembra_path(std::u16string* out) {
  return pref_->get_zembra_path(out);
}

// On failure user_id stays unwritten, while login_text goes straight to the store. The cast keeps
// the bits: a stored -1 would come out as 18446744073709551615.
bool engine_file_icon_links::get_account(uint64_t* user_id,
                                         std::string* login_text) {
  int64_t id = 0;
  if (!pref_->get_account(&id, login_text))
    return false;
  *user_id = static_cast<uint64_t>(id);
  return true;
}

std::u16string engine_file_icon_links::web_site_host() {
  dll_factory::setting* s = dll_factory::setting::GetInstance();
  // The same default serves a missing settings object and the lookup's fallback argument.
  const std::string host = s ? s->GetString(setting_name::kPlexa,
                                            "plexa_web_server", kDefaultWebHost)
                             : std::string(kDefaultWebHost);
  return platform::utf8_to_utf16(host);
}

void engine_file_icon_links::notify_click_share_dir(server_path path) {
  sync_thread::PostTask(
      FROM_HERE_NAMED("FileIcon::CommandHandleShellRequest"),
      [path = std::move(path)] { dispatcher()->notify_click_share_dir(path); });
}

void engine_file_icon_links::post_tip(int32_t kind,
                                      std::u16string title,
                                      std::u16string text) {
  sync_thread::PostTask(
      FROM_HERE_NAMED("FileIcon::CommandHandleShellRequest"),
      [kind, title = std::move(title), text = std::move(text)] {
        dispatcher()->PostATip(kind, title, text);
      });
}

void engine_file_icon_links::notify_icon_changed(
    std::vector<server_path> paths) {
  // The lambda is mutable because a const capture could not be moved from, and the list would be
  // copied instead.
  sync_thread::PostTask(FROM_HERE_NAMED("FileIcon::TakeQueuedUpdates"),
                        [paths = std::move(paths)]() mutable {
                          dispatcher()->notify_icon_changed(std::move(paths));
                        });
}

}  // namespace engine
