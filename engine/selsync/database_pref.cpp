#include "engine/selsync/database_pref.h"

#include "common/crypto/dpapi.h"
#include "common/sqlite/ConfigSqlite.h"

#include <sys/stat.h>

#include "platform/text/utf.h"

namespace engine {

DatabasePref::DatabasePref() = default;
DatabasePref::~DatabasePref() = default;

bool DatabasePref::open(const std::u16string& path, bool report_corrupt) {
  close();
  // Held before it opens: the schema's version-4 step clears "upsec" through
  // this object while the file is being opened.
  store_ = std::make_unique<ConfigSqlite>();
  store_->set_upsec_reset([this] { set_upsec(std::string()); });
  store_->set_path(path, report_corrupt);
  if (!store_->open()) {
    store_.reset();
    return false;
  }
  restrict_files();
  return true;
}

void DatabasePref::restrict_files() {
  const std::string file = platform::utf16_to_utf8(store_->path());
  for (const char* suffix : {"", "-journal", "-wal", "-shm"})
    ::chmod((file + suffix).c_str(), 0600);
}

bool DatabasePref::read(const std::string& key, std::string* out) {
  if (!store_)
    return false;
  std::map<std::string, std::string> values;
  if (!store_->load_all(values))
    return false;
  auto it = values.find(key);
  if (it == values.end())
    return false;
  *out = it->second;
  return true;
}

bool DatabasePref::get_zembra_path(std::u16string* out) {
  std::string text;
  if (!read("zembra_path", &text) || text.empty())
    return false;
  *out = platform::utf8_to_utf16(text);
  return true;
}

bool DatabasePref::set_zembra_path(const std::u16string& path) {
  return store_ &&
         store_->set_value("zembra_path", platform::utf16_to_utf8(path));
}

bool DatabasePref::set_login_values(const std::string& user_name,
                                    const std::string& refresh_token,
                                    int64_t account_id,
                                    const std::string& session) {
  if (!store_)
    return false;
  std::string sealed_session;
  if (!dpapi_protect(session, sealed_session))
    return false;
  return store_->set_value("user_name", user_name) &&
         set_upsec(refresh_token) && store_->set_value("final", "1") &&
         store_->set_value("account_id", std::to_string(account_id)) &&
         store_->set_value("account_text", sealed_session);
}

bool DatabasePref::get_account_id(int64_t* out) {
  std::string text;
  if (!read("account_id", &text))
    return false;
  try {
    *out = std::stoll(text);
  } catch (...) {
    return false;
  }
  return *out != 0;
}

bool DatabasePref::get_account_text(std::string* out) {
  std::string sealed;
  return read("account_text", &sealed) && !sealed.empty() &&
         dpapi_unprotect(sealed, *out) && !out->empty();
}

bool DatabasePref::set_space(int64_t used, int64_t total) {
  return store_ && store_->set_value("used_space", std::to_string(used)) &&
         store_->set_value("max_space", std::to_string(total));
}

void DatabasePref::close() {
  store_.reset();
}

bool DatabasePref::set_upsec(const std::string& text) {
  if (!store_)
    return false;
  std::string sealed;
  if (!dpapi_protect(text, sealed))
    return false;
  if (!store_->set_value("upsec", sealed))
    return false;
  upsec_ = text;
  return true;
}

}  // namespace engine
