#include "engine/assembly/engine_pref_store.h"

#include "platform/text/utf.h"

namespace engine {

bool engine_pref_store::open(const std::u16string& folder) {
  std::string path = platform::utf16_to_utf8(folder);
  if (!path.empty() && path.back() != '/')
    path += '/';
  path += "pref.db";
  std::lock_guard<std::mutex> hold(lock_);
  open_ = pref_.open(platform::utf8_to_utf16(path), true);
  return open_;
}

void engine_pref_store::close() {
  std::lock_guard<std::mutex> hold(lock_);
  pref_.close();
  open_ = false;
}

bool engine_pref_store::get_zembra_path(std::u16string* out) {
  std::lock_guard<std::mutex> hold(lock_);
  return open_ && pref_.get_zembra_path(out);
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
  return open_ &&
         pref_.set_login_values(user_name, refresh_token, account_id, session);
}

bool engine_pref_store::set_refresh_token(const std::string& token) {
  std::lock_guard<std::mutex> hold(lock_);
  return open_ && pref_.set_upsec(token);
}

bool engine_pref_store::set_space(int64_t used, int64_t total) {
  std::lock_guard<std::mutex> hold(lock_);
  return open_ && pref_.set_space(used, total);
}

bool engine_pref_store::get_upsec(std::string* out) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!open_ || pref_.upsec().empty())
    return false;
  *out = pref_.upsec();
  return true;
}

bool engine_pref_store::get_account(int64_t* account_id,
                                    std::string* login_text) {
  std::lock_guard<std::mutex> hold(lock_);
  return open_ && pref_.get_account_id(account_id) &&
         pref_.get_account_text(login_text);
}

}  // namespace engine
