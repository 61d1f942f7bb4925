// The dispatcher's sign-in notices, its sync root and the download-error
// notice.
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/facade/CPlexa.h"
#include "platform/text/utf.h"
#include "platform/time/tick.h"

namespace engine {

namespace {

constexpr int32_t kDiskWriteFailed = 10003;
// 1800000 ms is 30 minutes, the least time between two download-error notices.
constexpr uint32_t kDownloadErrorGapMs = 1800000;

// The absolute, lexically normal form; empty when it cannot be made.
std::u16string absolute_of(const std::u16string& path) {
  std::error_code ec;
  // The overload taking `ec` reports failure there instead of throwing. Symbolic links are not
  // resolved.
  const std::filesystem::path p =
      std::filesystem::absolute(platform::utf16_to_utf8(path), ec);
  if (ec)
    return std::u16string();
  std::string s = p.lexically_normal().string();
  // Normalizing keeps a trailing separator, so "/a/b/" is cut to "/a/b" here; a lone "/" stays.
  while (s.size() > 1 && s.back() == '/')
    s.pop_back();
  return platform::utf8_to_utf16(s);
}

char16_t fold(char16_t c) {
  // Only ASCII letters fold; other characters must match exactly.
  return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// `folder` is `path` or one of its parents, letter case aside.
bool holds(const std::u16string& folder, const std::u16string& path) {
  if (folder.size() > path.size())
    return false;
  for (size_t i = 0; i < folder.size(); ++i)
    if (fold(folder[i]) != fold(path[i]))
      return false;
  // The match must end at a component boundary: "/a/b" holds "/a/b/c" but not "/a/bc". "/" needs
  // its own test because its separator is already part of the prefix.
  return path.size() == folder.size() || folder == u"/" ||
         path[folder.size()] == u'/';
}

}  // namespace

void sync_dispatcher::notify_login_done(int32_t value) {
  const std::u16string line = version_line() + text(10073);
  if (facade_)
    facade_->Fire_OnLoginStatusChanged(0, line, 0, value);
}

void sync_dispatcher::notify_download_error(int32_t code,
                                            const std::u16string& server_path) {
  if (code != kDiskWriteFailed)
    return;
  const uint32_t now = platform::tick_count();
  // Unsigned subtraction survives the tick's wrap: from 0xFFFFFF00 to 0x100 gives 512 ms.
  if (now - last_download_error_tick < kDownloadErrorGapMs)
    return;
  std::u16string local;
  if (!links().server_to_local_path(server_path, &local))
    return;  // neither fired nor counted
  last_download_error_tick = now;
  const std::u16string message =
      (local.empty() ? sync_root : local) + text(10074);
  if (facade_)
    facade_->Fire_OnUserDirectoryTreeChanged(7, 0, text(10824), message, u"");
}

int32_t sync_dispatcher::load_sync_root(std::u16string* out) {
  std::u16string stored;
  // On failure neither `out` nor `sync_root` is touched; an empty stored root counts as none.
  if (!links().read_sync_root(&stored) || stored.empty())
    return 1;
  sync_root = stored;
  *out = stored;
  return 0;
}

int32_t sync_dispatcher::set_sync_root(const std::u16string& path) {
  // Storing comes first, so a refused path leaves the old root in force everywhere.
  if (path.empty() || !links().store_sync_root(path))
    return 1;
  sync_root = path;
  links().set_process_root(path);
  // The owner must be able to sync the folder; what others may do with it
  // stays as the user set it.
  const std::string native = platform::utf16_to_utf8(path);
  struct stat st;
  // Compared with the whole mask, since one missing owner bit is enough to act: 0550 becomes 0750.
  // The mask 07777 drops the file type bits but keeps setuid, setgid and sticky.
  if (::stat(native.c_str(), &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU)
    ::chmod(native.c_str(), (st.st_mode & 07777) | S_IRWXU);
  return 0;
}

bool sync_dispatcher::namespace_changed(
    const std::vector<std::u16string>& folders,
    const std::u16string& path,
    int64_t namespace_id) {
  const std::u16string full = absolute_of(path);
  if (full.empty())
    return false;
  for (const std::u16string& folder : folders) {
    const std::u16string root = absolute_of(folder);
    if (root.empty() || !holds(root, full))
      continue;
    int64_t known = 0;
    // The first folder holding the path decides, and later ones are not asked. An unknown id
    // counts as unchanged.
    if (!links().namespace_id_of(folder, &known))
      return false;
    return known != namespace_id;
  }
  return false;
}

bool sync_dispatcher::apply_access_token(
    std::unique_ptr<access_token_record> record) {
  // `record` must not be null. The shared account is updated first and then copied into `account`,
  // so both hold the new tokens before login_by_token() runs.
  links().clear_token_request_busy();
  update_account_info([&](account_info& a) {
    a.access_token = record->access_token;
    a.refresh_token = record->refresh_token;
  });
  get_account_info(&account);
  if (pref_db_ok)
    links().store_refresh_token(record->refresh_token);
  login_by_token();
  record.reset();
  return links().post_token_applied();
}

bool sync_dispatcher::get_session_token(std::string* out) const {
  // While a hold is set, `out` keeps its old value.
  if (session_hold != 0)
    return false;
  *out = account.session_id;
  return true;
}

int64_t sync_dispatcher::remember_free_space() {
  // A set `commit_retry` keeps is_sync_idle() false, so clearing it lifts that bar.
  commit_retry = false;
  return compute_free_space();
}

bool sync_dispatcher::reset_file_info() {
  file_info_ready = false;
  own_committed.clear();
  links().store_root_version(0);
  return links().clear_sync_data();
}

}  // namespace engine
