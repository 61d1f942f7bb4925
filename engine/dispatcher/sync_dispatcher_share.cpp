// The public link of one synced file, the two namespace lookups of the ping
// and the update agent, and the two requests of the file manager's pipe
// server: may this folder be shared, and which icons to redraw.
#include <sys/utsname.h>

#include <cstdlib>
#include <memory>
#include <utility>

#include "engine/content_manager/comp_tree.h"
#include "engine/database/database_sync.h"
#include "engine/database/file_journal_entry.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/facade/CPlexa.h"
#include "engine/web/public_link_handlers.h"

namespace engine {

namespace {

char16_t sync_dispatcher_share_fold(char16_t c) {
  if (c == u'\\')
    return u'/';
  return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

uint32_t running_platform_version() {
  struct utsname u {};
  if (::uname(&u) != 0)
    return 0;
  char* rest = nullptr;
  const unsigned long major = std::strtoul(u.release, &rest, 10);
  unsigned long minor = 0;
  if (rest && *rest == '.')
    minor = std::strtoul(rest + 1, nullptr, 10);
  return sync_dispatcher::platform_version_code(
      static_cast<uint32_t>(major), static_cast<uint32_t>(minor), true);
}

}  // namespace

uint32_t sync_dispatcher::platform_version_code(uint32_t major,
                                                uint32_t minor,
                                                bool workstation) {
  if (major > 6)
    return 5;
  if (major == 6) {
    if (!workstation)
      return 4;
    return minor == 0 ? 3 : 5;
  }
  if (major == 5 && minor >= 1)
    return minor == 1 ? 1 : 2;
  return 0;
}

// Runs on the frame thread (the engine object's message 16). The journal
// serves any thread; the account comes from its locked process-wide copy,
// since the dispatcher's own copy belongs to the sync thread.
void sync_dispatcher::create_share_single_file_external(
    const std::u16string& path,
    uint32_t request_tag) {
  file_journal_entry entry;
  if (!comp_tree::GetInstance()->get_entry(server_path(path), &entry)) {
    if (facade_)
      facade_->Fire_OnCreateShareSingleFileExternalResult(1, -1, u"", u"", 0,
                                                          u"");
    return;
  }
  // Only what the request sends: the account's name, id and session, never
  // its tokens.
  account_info signed_in;
  get_account_info(&signed_in);
  auto request = std::make_unique<public_link_open_request>();
  request->user_name = signed_in.user_name;
  request->user_id = static_cast<uint64_t>(signed_in.user_id);
  request->sid = signed_in.session_id;
  // Each value falls back to the cloud half on its own.
  request->gcid = !entry.local.fj_hash.empty() ? entry.local.fj_hash
                                               : entry.updated.fj_hash;
  request->django_id = !entry.local.django_id.empty() ? entry.local.django_id
                                                      : entry.updated.django_id;
  request->file_size =
      entry.local.size != -1 ? entry.local.size : entry.updated.size;
  request->update_time =
      entry.local.mtime != -1 ? entry.local.mtime : entry.updated.mtime;
  request->file_path = path;
  request->file_host = links().host_name();
  request->platform_version = running_platform_version();
  request->context = static_cast<int32_t>(request_tag);
  links().post_public_link(std::move(request));
}

bool sync_dispatcher::is_namespace_root_synced(uint64_t ns,
                                               bool* found,
                                               namespace_record* row) {
  *found = DatabaseSync::GetInstance()->find_namespace(ns, row);
  if (!*found)
    return false;
  file_journal_entry entry;
  if (!comp_tree::GetInstance()->get_entry(server_path(row->server_path_w),
                                           &entry))
    return false;
  return row->last_version == 0 &&
         (entry.local.state == 2 || entry.local.state == 3);
}

bool sync_dispatcher::queued_tree_request_flag(uint64_t ns) const {
  for (const tree_request& r : tree_requests)
    if (static_cast<uint64_t>(r.namespace_id) == ns)
      return r.flag != 0;
  return false;
}

bool sync_dispatcher::path_lies_below(std::u16string_view folder,
                                      std::u16string_view ns_path) {
  // The sync root "/" (or a folder written with its separator) contains
  // everything below it.
  while (!folder.empty() && (folder.back() == u'/' || folder.back() == u'\\'))
    folder.remove_suffix(1);
  if (ns_path.size() <= folder.size() ||
      sync_dispatcher_share_fold(ns_path[folder.size()]) != u'/')
    return false;
  for (size_t i = 0; i < folder.size(); ++i)
    if (sync_dispatcher_share_fold(folder[i]) !=
        sync_dispatcher_share_fold(ns_path[i]))
      return false;
  return true;
}

void sync_dispatcher::notify_click_share_dir(const server_path& path) {
  file_journal_entry entry;
  const bool known = comp_tree::GetInstance()->get_entry(path, &entry);
  std::vector<std::u16string> ignore_list;
  DatabaseSync::GetInstance()->get_selective_sync_ignore_list(&ignore_list);
  report_share_statistics();

  auto answer = [&](int32_t code) {
    if (facade_)
      facade_->Fire_OnClickShareDir(code == 0 ? path.str() : u"", code);
  };
  account_info signed_in;
  get_account_info(&signed_in);
  if (signed_in.email_activated == 0 && signed_in.phone_activated == 0)
    return answer(1);
  if (!known ||
      links().entry_ignored_by_selective_sync(entry.path, ignore_list))
    return answer(2);

  bool nested = false;
  if (entry.local.ns != 0) {
    // Inside a shared folder, unless it is that folder's own root.
    namespace_record row;
    nested = !DatabaseSync::GetInstance()->find_namespace(
                 static_cast<uint64_t>(entry.local.ns), &row) ||
             row.server_path_w != entry.path.str();
  } else {
    std::vector<std::u16string> ns_paths;
    DatabaseSync::GetInstance()->list_namespace_paths(&ns_paths);
    for (const std::u16string& ns_path : ns_paths) {
      if (path_lies_below(entry.path.str(), ns_path)) {
        nested = true;
        break;
      }
    }
  }
  answer(nested ? 3 : 0);
}

void sync_dispatcher::notify_icon_changed(std::vector<server_path> paths) {
  for (const server_path& path : paths) {
    std::u16string local;
    // A path with no local form has no icon to redraw.
    if (facade_ && links().server_to_local_path(path.str(), &local))
      facade_->Fire_OnIconChanged(local);
  }
}

}  // namespace engine
