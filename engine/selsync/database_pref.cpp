#include "engine/selsync/database_pref.h"

#include "common/crypto/dpapi.h"
#include "common/sqlite/ConfigSqlite.h"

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
  return true;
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
