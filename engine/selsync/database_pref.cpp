/*
 * Keeps the account's settings in two places at once: a ConfigSqlite file and a copy in memory
 * that the getters answer from. open() prepares the file's permissions, opens the store and has
 * load() fill the copy; setters for stored values write to the store first and touch memory only
 * after the write succeeded. Account name and token pass through write_sealed() on the way out and
 * dpapi_unprotect() on the way in. The lock is recursive because public methods call one another,
 * and open() can re-enter set_upsec() through the store's callback.
 */
#include "engine/selsync/database_pref.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>

#include "common/crypto/dpapi.h"
#include "common/sqlite/ConfigSqlite.h"
#include "engine/database/database_sync.h"
#include "platform/fs/folders.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

// These texts are the row names in the file. After a change to one of them, values already stored
// under the old name read as absent.
constexpr char kZembraPathKey[] = "zembra_path";
constexpr char kUaKey[] = "ua";
constexpr char kUpsecKey[] = "upsec";
constexpr char kFinalKey[] = "final";
constexpr char kUsedSpaceKey[] = "used_space";
constexpr char kMaxSpaceKey[] = "max_space";
constexpr char kIgnoreListKey[] = "selective_sync_ignore_list";
constexpr char kToUpdateListKey[] = "selective_sync_to_update_list";

// A decimal signed 64-bit number filling the whole text.
bool parse_int64(const std::string& text, int64_t* out) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars stops at the first character that does not fit, so "12x" yields 12 with ptr short
  // of end and is refused. A number beyond the 64-bit range, such as 9223372036854775808, sets ec.
  if (ec != std::errc() || ptr != end || text.empty())
    return false;
  *out = value;
  return true;
}

}  // namespace

DatabasePref::DatabasePref() = default;

DatabasePref::~DatabasePref() {
  close();
}

bool DatabasePref::open(const std::u16string& folder) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (opened_)
    return true;
  folder_ = folder;
  std::string dir = platform::utf16_to_utf8(folder);
  std::string file = dir;
  // Both "/a" and "/a/" give "/a/pref.db"; an empty folder gives the relative name "pref.db".
  if (!file.empty() && file.back() != '/')
    file += '/';
  file += kPrefDbName;
  // The account's secrets live here: the folder and the file are the
  // owner's alone before SQLite creates or reads anything.
  if (!dir.empty())
    platform::restrict_to_owner(dir);
  // Without O_TRUNC an existing database keeps its content. The mode given here applies only to a
  // file being created, so fchmod tightens one that was already there. The descriptor is closed
  // before SQLite opens the file, because closing it later would drop the POSIX locks this process
  // holds on that file.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::fchmod(fd, 0600);
    ::close(fd);
  }

  // The store must sit in store_ before it is opened: the reset callback ends in write_sealed(),
  // which refuses to write while store_ is null.
  store_ = std::make_unique<ConfigSqlite>();
  // The schema's version-4 step clears "upsec" through this object while
  // the file is being opened.
  store_->set_upsec_reset([this] { set_upsec(std::string()); });
  store_->set_path(platform::utf8_to_utf16(file), true);
  // lock_ is held until open() returns, so other threads do not see this value before the outcome
  // is known; the failure path sets it back.
  opened_ = true;
  if (store_->open() && load()) {
    // Repeated after the open because SQLite may have created journal files in the meantime.
    restrict_files();
    return true;
  }
  // A damaged file would be found damaged again at every start (the
  // engine's restart after the report does not remove it): it goes now,
  // and the next start makes a new one (the account signs in again). A
  // file that merely could not be opened is kept.
  if (store_->corrupt_found())
    store_->delete_files();
  // From here is_open() answers false even before opened_ is reset, since it asks for both.
  store_.reset();
  report_database_corrupt();
  opened_ = false;
  return false;
}

bool DatabasePref::drop_if_damaged() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (!store_ || !store_->corrupt_found())
    return false;
  // Without this the getters would go on answering with values from the file that is about to be
  // deleted.
  reset_memory();
  store_->delete_files();
  store_.reset();
  opened_ = false;
  return true;
}

bool DatabasePref::close() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (!opened_)
    return true;
  reset_memory();
  store_.reset();  // deleting the store closes it
  opened_ = false;
  return true;
}

bool DatabasePref::is_open() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return opened_ && store_;
}

// Puts back the values that mean "absent": empty texts, user id 0, and -1 for the space figures,
// where 0 is a valid used amount.
void DatabasePref::reset_memory() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  sync_root_.clear();
  account_name_.clear();
  refresh_token_.clear();
  login_text_.clear();
  used_space_ = -1;
  max_space_ = -1;
  user_id_ = 0;
  ignore_list_.clear();
}

void DatabasePref::restrict_files() const {
  const std::string file = platform::utf16_to_utf8(store_->path());
  // The empty suffix is the database itself. A side file that does not exist just makes its chmod
  // fail, which is harmless here.
  for (const char* suffix : {"", "-journal", "-wal", "-shm"})
    ::chmod((file + suffix).c_str(), 0600);
}

bool DatabasePref::read_all(std::map<std::string, std::string>* values) {
  return store_ && store_->load_all(*values);
}

// Works on one snapshot of the rows. A missing key, or a value that does not unseal or parse,
// leaves its member as it was; only a failed read of the store makes the load fail.
bool DatabasePref::load() {
  std::map<std::string, std::string> values;
  if (!read_all(&values))
    return false;
  auto it = values.find(kZembraPathKey);
  if (it != values.end())
    sync_root_ = platform::utf8_to_utf16(it->second);
  it = values.find(kUaKey);
  std::string plain;
  if (it != values.end() && dpapi_unprotect(it->second, plain))
    account_name_ = plain;
  // A token stored without "final" belongs to an unfinished sign-in.
  if (!values.count(kFinalKey)) {
    refresh_token_.clear();
  } else if ((it = values.find(kUpsecKey)) != values.end() &&
             dpapi_unprotect(it->second, plain)) {
    refresh_token_ = plain;
  }
  // Left without a value on purpose of use: it is read only after parse_int64() has answered true
  // and filled it.
  int64_t number;
  it = values.find(kUsedSpaceKey);
  if (it != values.end() && parse_int64(it->second, &number))
    used_space_ = number;
  it = values.find(kMaxSpaceKey);
  if (it != values.end() && parse_int64(it->second, &number))
    max_space_ = number;
  load_ignore_list();
  return true;
}

// --- Sync root ---

bool DatabasePref::set_zembra_path(const std::u16string& path) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (!store_ || path.empty())
    return false;
  if (!store_->set_value(kZembraPathKey, platform::utf16_to_utf8(path)))
    return false;
  sync_root_ = path;
  // Only a successful set raises this mark; a path that load() takes from the file does not.
  root_set_ = true;
  return true;
}

bool DatabasePref::get_zembra_path(std::u16string* out) const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (sync_root_.empty())
    return false;
  *out = sync_root_;
  return true;
}

bool DatabasePref::is_zembra_path_set() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return root_set_;
}

// --- Account values ---

bool DatabasePref::write_sealed(const std::string& key,
                                const std::string& plain) {
  std::string sealed;
  // The order matters: when there is no store or sealing fails, the chain stops before set_value()
  // and the stored row stays as it is.
  return store_ && dpapi_protect(plain, sealed) &&
         store_->set_value(key, sealed);
}

bool DatabasePref::set_ua(const std::string& text) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (!store_ || text.empty() || !write_sealed(kUaKey, text))
    return false;
  account_name_ = text;
  return true;
}

bool DatabasePref::get_ua(std::string* out) const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (account_name_.empty())
    return false;
  *out = account_name_;
  return true;
}

// Leaves "final" alone. On a file without that row the token serves this run, but load() drops it
// at the next open.
bool DatabasePref::set_upsec(const std::string& text) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (!write_sealed(kUpsecKey, text))
    return false;
  refresh_token_ = text;
  return true;
}

bool DatabasePref::set_upsec_final(const std::string& text) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // The mark is written after the token, so a first sign-in cut off between the two writes leaves
  // a token that load() ignores.
  if (!write_sealed(kUpsecKey, text) || !store_->set_value(kFinalKey, "1"))
    return false;
  refresh_token_ = text;
  return true;
}

bool DatabasePref::get_upsec(std::string* out) const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (refresh_token_.empty())
    return false;
  *out = refresh_token_;
  return true;
}

// --- Space ---

bool DatabasePref::set_space(int64_t used, int64_t max) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // 0 of 1 is accepted and 0 of 0 is not; refusing negative figures keeps -1 free to mean
  // "unknown".
  if (!store_ || used < 0 || max <= 0)
    return false;
  if (!store_->set_value(kUsedSpaceKey, std::to_string(used)) ||
      !store_->set_value(kMaxSpaceKey, std::to_string(max))) {
    return false;
  }
  used_space_ = used;
  max_space_ = max;
  return true;
}

int64_t DatabasePref::used_space() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return used_space_;
}

int64_t DatabasePref::max_space() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return max_space_;
}

// --- Memory only ---

bool DatabasePref::set_user_id(int64_t id) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  user_id_ = id;
  return true;
}

bool DatabasePref::get_user_id(int64_t* out) const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (user_id_ == 0)
    return false;
  *out = user_id_;
  return true;
}

bool DatabasePref::set_login_text(const std::string& text) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  login_text_ = text;
  return true;
}

bool DatabasePref::get_login_text(std::string* out) const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (login_text_.empty())
    return false;
  *out = login_text_;
  return true;
}

// --- Legacy selective-sync lists ---

void DatabasePref::get_ignore_list(std::vector<std::u16string>* out) const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  *out = ignore_list_;
}

bool DatabasePref::load_to_update_list(std::vector<std::u16string>* out) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  std::map<std::string, std::string> values;
  if (!read_all(&values))
    return false;
  auto it = values.find(kToUpdateListKey);
  if (it != values.end()) {
    for (std::u16string& part : split_selsync_list_text(it->second))
      out->push_back(std::move(part));
  }
  return true;
}

bool DatabasePref::load_ignore_list() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  std::map<std::string, std::string> values;
  if (!read_all(&values))
    return false;
  auto it = values.find(kIgnoreListKey);
  // The stored list replaces the one in memory; without the key the list in memory stays.
  if (it != values.end())
    ignore_list_ = split_selsync_list_text(it->second);
  return true;
}

void DatabasePref::clear_legacy_lists() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  ignore_list_.clear();
  store_list(kIgnoreListKey, {});
  store_list(kToUpdateListKey, {});
}

// Ends each entry with a bar, so "/x", "", "/y" become "/x|/y|" and an empty list becomes the
// empty text. ignore_list_ is not updated; load_ignore_list() brings a newly stored list into
// memory.
bool DatabasePref::store_list(const std::string& key,
                              const std::vector<std::string>& list) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (!store_)
    return false;
  std::string text;
  for (const std::string& entry : list) {
    if (entry.empty())
      continue;
    text += entry;
    text += '|';
  }
  return store_->set_value(key, text);
}

}  // namespace engine
