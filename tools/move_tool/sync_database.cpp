#include "tools/move_tool/sync_database.h"

#include "common/sqlite/ConfigSqlite.h"
#include "platform/fs/folders.h"
#include "platform/text/utf.h"

namespace move_tool {

namespace {

// The tool's store: version 1, and any positive stored version taken as it
// stands (no migration, the version kept).
class MoveToolConfigSqlite : public ConfigSqlite {
 public:
  MoveToolConfigSqlite() : ConfigSqlite(1) {}
  bool upgrade(int32_t stored) override { return stored > 0; }
};

}  // namespace

SyncDatabase* SyncDatabase::GetInstance() {
  static SyncDatabase instance;
  return &instance;
}

SyncDatabase::SyncDatabase() = default;

SyncDatabase::~SyncDatabase() {
  Close();
}

bool SyncDatabase::Open(const std::string& profile_folder) {
  if (open_)
    return true;
  const std::string path = profile_folder + "/pref.db";
  store_ = std::make_unique<MoveToolConfigSqlite>();
  // No corruption report: this process has no engine to tell.
  store_->set_path(platform::utf8_to_utf16(path), false);
  if (!store_->open()) {
    store_.reset();
    return false;
  }
  open_ = true;
  return true;
}

void SyncDatabase::SetSyncPath(const std::u16string& path) {
  if (!store_ || path.empty())
    return;
  std::u16string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == u'/')
    trimmed.pop_back();
  store_->set_value(kSyncPathKey, platform::utf16_to_utf8(trimmed));
}

bool SyncDatabase::Close() {
  if (open_ || store_) {
    if (store_)
      store_->close();
    store_.reset();
    open_ = false;
  }
  return true;
}

void SaveSyncPath(const std::string& profile,
                  const std::u16string& new_folder) {
  const std::string app_data =
      platform::known_folder_path(platform::known_folder::app_data);
  if (app_data.empty())
    return;
  // get_app_data_dir() would create the folders; a missing profile folder
  // must stay missing (nothing is written then).
  const std::string profile_folder =
      app_data + "/Zembra Network/Zembra/User Data/" + profile;
  SyncDatabase* db = SyncDatabase::GetInstance();
  if (db->Open(profile_folder)) {
    db->SetSyncPath(new_folder);
    db->Close();
  }
}

}  // namespace move_tool
