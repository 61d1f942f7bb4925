/*
 * Serialises changes to one DatabasePref and tracks in open_ whether its database is usable. open
 * sets the flag, while close and a successful drop_if_damaged clear it; most writers test it under
 * the lock and return false without touching the store when it is clear. The plain getters go
 * straight to DatabasePref without the lock. The mutex is not recursive, so a method holding it
 * must not call another that takes it.
 */
#include "engine/assembly/engine_pref_store.h"

#include "platform/text/utf.h"

namespace engine {

// A failed open also overwrites an earlier true, so later writes are refused rather than sent to a
// store that did not open.
bool engine_pref_store::open(const std::u16string& folder) {
  std::lock_guard<std::mutex> hold(lock_);
  open_ = pref_.open(folder);
  return open_;
}

void engine_pref_store::close() {
  std::lock_guard<std::mutex> hold(lock_);
  pref_.close();
  open_ = false;
}

// The flag is cleared only when something was dropped; an undamaged store stays open for writing.
bool engine_pref_store::drop_if_damaged() {
  std::lock_guard<std::mutex> hold(lock_);
  if (!pref_.drop_if_damaged())
    return false;
  open_ = false;
  return true;
}

bool engine_pref_store::get_zembra_path(std::u16string* out) {
  return pref_.get_zembra_path(out);
}

bool engine_pref_store::set_zembra_path(const std::u16string& path) {
  std::lock_guard<std::mutex> hold(lock_);
  return open_ && pref_.set_zembra_path(path);
}

bool engine_pref_store::set_login_values(const std::string& user_name,
                                         const std::string& refresh_token,
                                         int64_t account_id,
                                         const std::string& session) {
  std::lock_guard<std::mutex> hold(lock_);
  // The user id and the sign-in text stay in memory only.
  pref_.set_user_id(account_id);
  pref_.set_login_text(session);
  // The two memory values above are set before this test, so a sign-in with no open store still
  // leaves them for get_account, although the result is false.
  if (!open_)
    return false;
  // An empty name leaves the stored one alone and counts as success. The token write stands first
  // in the return expression so that a failed name write cannot skip it.
  const bool name_ok = user_name.empty() || pref_.set_ua(user_name);
  return pref_.set_upsec_final(refresh_token) && name_ok;
}

bool engine_pref_store::set_refresh_token(const std::string& token) {
  std::lock_guard<std::mutex> hold(lock_);
  return open_ && pref_.set_upsec_final(token);
}

bool engine_pref_store::clear_refresh_token() {
  std::lock_guard<std::mutex> hold(lock_);
  return open_ && pref_.set_upsec(std::string());
}

bool engine_pref_store::set_space(int64_t used, int64_t total) {
  std::lock_guard<std::mutex> hold(lock_);
  return open_ && pref_.set_space(used, total);
}

bool engine_pref_store::get_upsec(std::string* out) {
  return pref_.get_upsec(out);
}

bool engine_pref_store::get_ua(std::string* out) {
  return pref_.get_ua(out);
}

// The id is read first; if that fails, the login text is not read at all.
bool engine_pref_store::get_account(int64_t* account_id,
                                    std::string* login_text) {
  return pref_.get_user_id(account_id) && pref_.get_login_text(login_text);
}

// Does not test open_. Emptying is a separate call, so the caller can save both lists elsewhere
// first.
void engine_pref_store::take_legacy_lists(
    std::vector<std::u16string>* ignore_list,
    std::vector<std::u16string>* to_update_list) {
  std::lock_guard<std::mutex> hold(lock_);
  pref_.get_ignore_list(ignore_list);
  pref_.load_to_update_list(to_update_list);
}

void engine_pref_store::clear_legacy_lists() {
  std::lock_guard<std::mutex> hold(lock_);
  pref_.clear_legacy_lists();
}

}  // namespace engine
