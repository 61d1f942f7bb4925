/*
 * Carries the settings and account files of an older client over to the current user data folder.
 * The constructor finds the old files, opens a store for each and fills a table from old key names
 * to new ones; Run does the work. Run converts values through ImportKey and ImportProxy, writes
 * each account's "Preferences" and then "Local State", and reads the latter back. Only after that
 * check are old files rewritten, deleted or moved, so the order of steps in Run must be kept. An
 * existing "Local State" makes Run return at once.
 */
#include "client/importer/importer.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <sstream>

#include "client/common/app_folders.h"
#include "client/common/check.h"
#include "client/common/json_value.h"
#include "client/common/zembra_thread.h"
#include "client/prefs/json_pref_store.h"
#include "client/prefs/registered_prefs.h"
#include "platform/base/at_exit.h"
#include "platform/fs/file_system.h"
#include "platform/fs/folders.h"

namespace {

// Read without the lock on the fast path of GetInstance; creation and deletion happen under
// g_instance_lock.
std::atomic<Importer*> g_instance{nullptr};
std::mutex g_instance_lock;

// Indexed by AccountKind, so the order must follow the values of that enum.
const char* const kAccountFolders[2] = {"account", "account2"};

// Keys read from "setting.st". The constructor pairs them with new names by index, so inserting or
// reordering an entry here means changing the table there as well.
const char* const kGroupA[] = {
    "statistics-glintsync_trayicon_rbuttondown",
    "statistics-glintsync_trayicon_dlbuttondown",
    "statistics-glintsync_open_local_disk",
    "statistics-glintsync_open_web_disk",
    "statistics-glintsync_open_operation",
    "statistics-glintsync_open_help",
    "statistics-glintsync_open_suspension",
    "statistics-glintsync_close_suspension",
    "statistics-glintsync_draged_file_cnt",
    "statistics-glintsync_draged_total_files_cnt",
    "statistics-glintsync_close_suspension_tips",
    "statistics-glintsync_suspension_open_dir",
    "statistics-glintsync_dir_change",
    "statistics-glintsync_dir_new",
    "statistics-glintsync_auto_startup",
};
// Keys read from "Appsetting.cfg", also paired by index in the constructor.
const char* const kGroupB[] = {
    "glintsync setting value-enabletaskbartips",
    "glintsync setting value-syncdirectory",
    "glintsync setting value-enablevirtualdisk",
    "glintsync setting value-enablelanaccel",
    "glintsync setting value-enablehttps",
    "glintsync setting value-filetransdetaildlgpos",
    "glintsync setting value-user_upload_speed_limit",
    "glintsync setting value-user_download_speed_limit",
};
// Keys read from each account's "info.dat" and removed from it after import. Entry 0 is also used
// by index in ImportOldConfig, as the name shown in the login history.
const char* const kGroupD[] = {
    "config-nickname",     "config-computername", "config-enablelanacceltip",
    "config-isdraged",     "config-isdisplay",    "config-suspension_x",
    "config-suspension_y",
};
// One value that packs several fields, so it is not in the table and goes through ImportProxy
// instead of ImportKey.
const char kProxyInfo[] = "glintsync setting value-proxy_info";

// Returns an empty string for a key that cannot be read, so callers cannot tell a missing value
// from an empty one.
std::string Text(IniPrefStore* store, const std::string& name) {
  const Value* v = nullptr;
  std::string text;
  if (store->GetValue(name, &v) == READ_OK)
    v->GetAsString(&text);
  return text;
}

// A decimal int the way a formatted stream reads one: white space skipped,
// an optional sign, digits up to the first other character.
bool StreamInt(const std::string& text, int* out) {
  std::istringstream in(text);
  int value = 0;
  if (!(in >> value))
    return false;
  *out = value;
  return true;
}

// The C library's decimal conversion: 0 without leading digits.
long CNumber(const std::string& text) {
  return std::strtol(text.c_str(), nullptr, 10);
}

std::string TrimSpace(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  const size_t b = s.find_first_not_of(ws);
  // Text of white space alone has no first character to keep; without this exit substr would be
  // called with npos and throw.
  if (b == std::string::npos)
    return std::string();
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Accepts printable ASCII only. "." and ".." are refused because the name is appended to folder
// paths, where they would mean the folder itself or its parent.
bool IsAsciiName(const std::string& name) {
  if (name.empty() || name == "." || name == "..")
    return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c >= 0x7f)
      return false;
  }
  return true;
}

// Moves `from` over `to`, replacing a file there.
bool MoveReplacing(const std::string& from, const std::string& to) {
  platform::file_system& fs = platform::current_file_system();
  if (!platform::path_exists(from))
    return true;
  if (platform::path_exists(to) && fs.remove_file(to) != 0)
    return false;
  return fs.rename(from, to) == 0;
}

void RemoveTree(const std::string& folder) {
  if (!platform::is_directory(folder))
    return;
  // The folder itself goes only when its whole content could be removed.
  if (platform::empty_dir_tree(folder) == platform::tree_removal::emptied)
    platform::remove_dir(folder);
}

}  // namespace

// The instance is checked again under the lock, since another thread may have created it after the
// first load. Each creation registers its own deletion at exit. The pointer stays valid until
// DeleteInstance runs.
Importer* Importer::GetInstance() {
  Importer* instance = g_instance.load();
  if (instance)
    return instance;
  std::lock_guard<std::mutex> hold(g_instance_lock);
  instance = g_instance.load();
  if (!instance) {
    instance = new Importer();
    g_instance.store(instance);
    platform::at_exit_list::register_routine(
        [](void*) { Importer::DeleteInstance(); }, nullptr);
  }
  return instance;
}

void Importer::DeleteInstance() {
  std::lock_guard<std::mutex> hold(g_instance_lock);
  // The pointer is cleared before the object is destroyed. A second call, such as the one at exit
  // after an explicit one, deletes null and does nothing.
  delete g_instance.exchange(nullptr);
}

// Only prepares: it opens stores and builds the table, while the ReadPrefs calls come later, in
// Run and ImportOldConfig. Without an old client folder the store pointers stay null, which Run
// tests before using each one.
Importer::Importer() {
  const bool has_base = GetOldClientDirectory(&old_base_);
  ZDCHECK(has_base);
  GetUserDataDirectory(&user_data_);
  if (has_base) {
    auto file_proxy = ZembraThread::GetMessageLoopProxy(ZembraThread::FILE);
    app_setting_ = std::make_shared<IniPrefStore>(old_base_ + "/Appsetting.cfg",
                                                  file_proxy);
    usage_counter_ =
        std::make_shared<IniPrefStore>(old_base_ + "/setting.st", file_proxy);
    account_file_ =
        std::make_shared<IniPrefStore>(old_base_ + "/user.db", file_proxy);
    for (AccountKind kind : {ACCOUNT2, ACCOUNT}) {
      const std::string folder = old_base_ + "/" + kAccountFolders[kind];
      std::vector<platform::dir_entry> entries;
      if (!platform::list_dir(folder, &entries))
        continue;
      for (const platform::dir_entry& e : entries) {
        const std::string info = folder + "/" + e.name + "/info.dat";
        // Only folders with an "info.dat" have settings to import. The others get no store here,
        // but MigrateAccountFolders still moves their files.
        if (!e.is_dir || !platform::path_exists(info))
          continue;
        // MigrateAccountFolders applies the same name test, so an account skipped here also keeps
        // its old folder.
        if (!ZDCHECK_MSG(IsAsciiName(e.name), "user id is not ASCII"))
          continue;
        accounts_[kind][e.name] =
            std::make_shared<IniPrefStore>(info, file_proxy);
      }
    }
  }
  // ImportKey drops any old name not entered here. The kind decides how the old text is parsed,
  // not only how it is stored, so a wrong kind can make a value fail to import.
  auto add = [this](const char* old_name, const char* name, ValueKind kind) {
    table_[old_name] = ImportTarget{name, kind};
  };
  add(kGroupA[0], "user_experience.tray_icon.rbutton_click", KIND_INTEGER);
  add(kGroupA[1], "user_experience.tray_icon.ldouble_click", KIND_INTEGER);
  add(kGroupA[2], "user_experience.tray_menu.open_zembra_disk", KIND_INTEGER);
  add(kGroupA[3], "user_experience.tray_menu.open_web_site", KIND_INTEGER);
  add(kGroupA[4], "user_experience.tray_menu.open_setup_panel", KIND_INTEGER);
  add(kGroupA[5], "user_experience.tray_menu.open_help_page", KIND_INTEGER);
  add(kGroupA[6], "user_experience.tray_menu.show_suspension", KIND_INTEGER);
  add(kGroupA[7], "user_experience.tray_menu.hide_suspension", KIND_INTEGER);
  add(kGroupA[8], "user_experience.suspension.drag", KIND_INTEGER);
  add(kGroupA[9], "user_experience.suspension.drag_file", KIND_INTEGER);
  add(kGroupA[10], "user_experience.suspension.close_iknown", KIND_INTEGER);
  add(kGroupA[11], "user_experience.suspension.open_zembra_disk", KIND_INTEGER);
  add(kGroupA[12], "user_experience.sync_dir.default_changed", KIND_BOOLEAN);
  add(kGroupA[13], "user_experience.sync_dir.changed_path", KIND_STRING);
  add(kGroupA[14], "user_experience.starup.auto_start", KIND_STRING);
  add(kGroupB[0], prefs::kSyncTipsEnabled, KIND_BOOLEAN);
  add(kGroupB[1], prefs::kBindSyncDirectory, KIND_STRING);
  add(kGroupB[2], prefs::kMyZembraDiskEnabled, KIND_BOOLEAN);
  add(kGroupB[3], prefs::kLanSyncEnabled, KIND_BOOLEAN);
  add(kGroupB[4], prefs::kHttpsEnabled, KIND_BOOLEAN);
  add(kGroupB[5], "window.file_transfer_details", KIND_STRING);
  add(kGroupB[6], prefs::kUploadSpeedLimit, KIND_INTEGER);
  add(kGroupB[7], prefs::kDownloadSpeedLimit, KIND_INTEGER);
  add("property-acc", prefs::kLoginNickname, KIND_STRING);
  add("property-acctype", prefs::kLoginLastUsedAccountType, KIND_INTEGER);
  add(kGroupD[0], "login.user_name", KIND_STRING);
  add(kGroupD[1], prefs::kLocalHostComputerName, KIND_STRING);
  add(kGroupD[2], prefs::kEnableLanAccelTip, KIND_BOOLEAN);
  add(kGroupD[3], prefs::kSuspensionDragged, KIND_BOOLEAN);
  add(kGroupD[4], prefs::kSuspensionDisplayed, KIND_BOOLEAN);
  add(kGroupD[5], prefs::kSuspensionPositionX, KIND_INTEGER);
  add(kGroupD[6], prefs::kSuspensionPositionY, KIND_INTEGER);
}

Importer::~Importer() = default;

// Converts one old text value and hands it to `writer`. It returns false and writes nothing when
// the key is absent, not in the table, or its text does not fit the kind. The callers ignore the
// result, so one bad value does not stop the rest of the import.
bool Importer::ImportKey(IniPrefStore* store,
                         const std::string& old_name,
                         JsonPrefWriter* writer) {
  if (!ZDCHECK(store) || !ZDCHECK(writer) || !ZDCHECK(!old_name.empty()))
    return false;
  const Value* value = nullptr;
  if (store->GetValue(old_name, &value) != READ_OK)
    return false;
  auto target = table_.find(old_name);
  if (target == table_.end())
    return false;
  std::string text;
  value->GetAsString(&text);
  const ImportTarget& t = target->second;
  switch (t.kind) {
    case KIND_BOOLEAN:
      // "1" is what the old format's writer wrote for true.
      if (text == "Y" || text == "y" || text == "1") {
        writer->SetValue(t.name, Value::CreateBoolean(true));
      } else if (text == "N" || text == "n" || text == "0") {
        writer->SetValue(t.name, Value::CreateBoolean(false));
      } else {
        ZNOTREACHED("unknown boolean text for " + old_name);
        return false;
      }
      break;
    case KIND_INTEGER: {
      int number = 0;
      // Follows StreamInt, so trailing characters are tolerated: "30 KB" is imported as 30.
      if (!StreamInt(text, &number))
        return false;
      writer->SetValue(t.name, Value::CreateInteger(number));
      break;
    }
    case KIND_STRING:
      writer->SetValue(t.name, Value::CreateString(text));
      break;
  }
  return true;
}

// Splits the value at semicolons and trims each field. "1;proxy;8080;user;pw;0;" gives seven
// fields, the last one empty: mode 1, host, port, user name, password and a flag of 0. This writes
// scheme 2, type 1, port 8080 and authentication on.
void Importer::ImportProxy(IniPrefStore* store, JsonPrefWriter* writer) {
  if (store->GetValue(kProxyInfo, nullptr) != READ_OK)
    return;
  const std::string info = Text(store, kProxyInfo);
  std::vector<std::string> e;
  size_t start = 0;
  // The text after the last semicolon is always added, even when empty, so n semicolons give n + 1
  // fields.
  for (;;) {
    const size_t semi = info.find(';', start);
    e.push_back(TrimSpace(info.substr(
        start, semi == std::string::npos ? std::string::npos : semi - start)));
    if (semi == std::string::npos)
      break;
    start = semi + 1;
  }
  // Field 6 is never used, but it must exist: a value with fewer than seven fields is ignored as a
  // whole.
  if (e.size() < 7)
    return;
  // A nonzero field 5 takes precedence over the mode in field 0, and the host and login fields are
  // then not imported.
  if (CNumber(e[5]) != 0) {
    writer->SetValue(prefs::kProxySchemes, Value::CreateInteger(1));
    return;
  }
  const long mode = CNumber(e[0]);
  if (mode == 0) {
    writer->SetValue(prefs::kProxySchemes, Value::CreateInteger(0));
    return;
  }
  // An unknown mode writes nothing at all, so this test must come before the scheme is set.
  if (mode != 1 && mode != 2)
    return;
  writer->SetValue(prefs::kProxySchemes, Value::CreateInteger(2));
  std::string sealed;
  const bool have_password = SealProxyPassword(e[4], &sealed);
  struct Pair {
    const char* plain;
    const char* shadow;
  };
  // Writes the same value under the plain and the shadow key so that the two agree. Each SetValue
  // gets its own copy. The temporaries passed below live until the end of their statement, which
  // is long enough for the reference.
  auto both = [writer](Pair keys, const Value& v) {
    writer->SetValue(keys.plain, v.DeepCopy());
    writer->SetValue(keys.shadow, v.DeepCopy());
  };
  // The old modes 1 and 2 map to the types 1 and 0.
  both({prefs::kProxyType, prefs::kProxyTypeShadow},
       *Value::CreateInteger(mode == 1 ? 1 : 0));
  both({prefs::kProxyServerHost, prefs::kProxyServerHostShadow},
       *Value::CreateString(e[1]));
  both({prefs::kProxyServerPort, prefs::kProxyServerPortShadow},
       *Value::CreateInteger(static_cast<int>(CNumber(e[2]))));
  both({prefs::kProxyAuthUsername, prefs::kProxyAuthUsernameShadow},
       *Value::CreateString(e[3]));
  // Never stored in clear: a password that cannot be sealed is left out.
  if (have_password) {
    both({prefs::kProxyAuthPassword, prefs::kProxyAuthPasswordShadow},
         *Value::CreateString(sealed));
  }
  // Depends on the user name alone, so it is true even when the password was left out.
  both({prefs::kProxyAuthEnabled, prefs::kProxyAuthEnabledShadow},
       *Value::CreateBoolean(!e[3].empty()));
}

// ACCOUNT folders go under "account", ACCOUNT2 folders directly under the user data folder.
// ImportOldConfig and MigrateAccountFolders both use this, so "Preferences" and the moved files
// end up together.
std::string Importer::AccountFolder(AccountKind kind,
                                    const std::string& id) const {
  return kind == ACCOUNT ? user_data_ + "/account/" + id
                         : user_data_ + "/" + id;
}

// Writes a "Preferences" file for each account of one kind and adds its name to `history`. Old
// values are removed from the stores in memory only; the changed stores are queued in `rewrite_`
// for Run to write.
void Importer::ImportOldConfig(AccountKind kind,
                               std::vector<std::string>* history) {
  for (const auto& [id, store] : accounts_[kind]) {
    // Added before any step that can fail, so the id appears in the login history even if its
    // settings cannot be read.
    if (kind == ACCOUNT)
      history->push_back(id);
    const std::string folder = AccountFolder(kind, id);
    if (!platform::make_dir_chain(folder))
      continue;
    JsonPrefWriter writer(folder + "/Preferences");
    // An unreadable store is not queued, so its "info.dat" is not rewritten.
    if (store->ReadPrefs() != PREF_READ_ERROR_NONE)
      continue;
    for (const char* name : kGroupD)
      ImportKey(store.get(), name, &writer);
    // For ACCOUNT2 the history takes the nickname instead of the folder name. It has to be read
    // before the loop below removes it from the store.
    if (kind == ACCOUNT2 && store->GetValue(kGroupD[0], nullptr) == READ_OK) {
      const std::string nickname = Text(store.get(), kGroupD[0]);
      if (ZDCHECK(!nickname.empty()))
        history->push_back(nickname);
    }
    for (const char* name : kGroupD)
      store->RemoveValue(name);
    writer.Write();
    // The old "info.dat" is rewritten without these values only once
    // "Local State" is safe (Run).
    rewrite_.push_back(store);
  }
}

// Moves three known files of each account and then deletes what is left of the old folder. It must
// run after the queued stores are written, because it renames the "info.dat" files they were
// opened on.
void Importer::MigrateAccountFolders() {
  for (AccountKind kind : {ACCOUNT, ACCOUNT2}) {
    const std::string old_folder = old_base_ + "/" + kAccountFolders[kind];
    std::vector<platform::dir_entry> entries;
    if (!platform::list_dir(old_folder, &entries))
      continue;
    for (const platform::dir_entry& e : entries) {
      if (!e.is_dir || !IsAsciiName(e.name))
        continue;
      const std::string from = old_folder + "/" + e.name;
      const std::string to = AccountFolder(kind, e.name);
      // A folder without "info.dat" got no "Preferences": make its new
      // folder here, so that its engine files still move.
      if (!platform::make_dir_chain(to))
        continue;
      bool all_moved = true;
      for (const char* file : {"pref.db", "filecache.db", "info.dat"})
        all_moved =
            MoveReplacing(from + "/" + file, to + "/" + file) && all_moved;
      if (all_moved)
        RemoveTree(from);
    }
  }
}

void Importer::Run() {
  if (!ZDCHECK(!user_data_.empty()))
    return;
  const std::string local_state_path = user_data_ + "/Local State";
  // The file's presence is the only mark that the import was done.
  if (platform::path_exists(local_state_path))
    return;
  if (!platform::make_dir_chain(user_data_))
    return;
  JsonPrefWriter local_state(local_state_path);
  // Holds only the files that were read successfully; one that could not be read is not deleted.
  std::vector<std::string> delete_after;

  if (usage_counter_ && usage_counter_->ReadPrefs() == PREF_READ_ERROR_NONE) {
    for (const char* name : kGroupA)
      ImportKey(usage_counter_.get(), name, &local_state);
    delete_after.push_back(usage_counter_->path());
  }
  if (app_setting_ && app_setting_->ReadPrefs() == PREF_READ_ERROR_NONE) {
    for (const char* name : kGroupB)
      ImportKey(app_setting_.get(), name, &local_state);
    ImportProxy(app_setting_.get(), &local_state);
    // The command text is not used; only whether an auto-start command was found is stored.
    std::string command;
    local_state.SetValue(prefs::kAutoStartEnabled,
                         Value::CreateBoolean(GetAutoStartCommand(&command)));
    delete_after.push_back(app_setting_->path());
  }
  if (account_file_ && account_file_->ReadPrefs() == PREF_READ_ERROR_NONE) {
    const std::string type = Text(account_file_.get(), "property-acctype");
    std::string phone;
    // For type "2" the phone number becomes the login name. Without a phone number, or for another
    // type, "property-acc" is imported under the same new key.
    if (type == "2")
      phone = Text(account_file_.get(), "property-accphone");
    if (!phone.empty())
      local_state.SetValue(prefs::kLoginNickname, Value::CreateString(phone));
    else
      ImportKey(account_file_.get(), "property-acc", &local_state);
    ImportKey(account_file_.get(), "property-acctype", &local_state);
    delete_after.push_back(account_file_->path());
  }

  std::vector<std::string> history;
  // The order of these calls sets the order of the list: ACCOUNT2 names first, then ACCOUNT ids.
  // Duplicates are kept.
  ImportOldConfig(ACCOUNT2, &history);
  ImportOldConfig(ACCOUNT, &history);
  if (!history.empty()) {
    std::unique_ptr<Value> list = Value::CreateList();
    for (const std::string& h : history)
      list->Append(Value::CreateString(h));
    local_state.SetValue(prefs::kLoginHistoryUserList, std::move(list));
  }
  // Written after the accounts' "Preferences", since once this file exists a later Run returns
  // early and would not produce them.
  local_state.Write();

  // Only what reached the disk counts: read it back before anything old is
  // destroyed. A failed write leaves every old file for the next start.
  std::string text;
  std::unique_ptr<Value> read_back;
  if (local_state.written() && ReadPrefFile(local_state_path, &text) == 0)
    read_back = JsonToValue(text, nullptr);
  // Covers a failed write, a failed read, text that does not parse and content that differs from
  // what was meant to be written. Returning here skips every destructive step below.
  if (!read_back || !read_back->Equals(&local_state.root())) {
    ZNOTREACHED("\"Local State\" did not read back; the old settings stay");
    return;
  }

  // The imported values disappear from the old "info.dat" files here, before MigrateAccountFolders
  // moves them.
  for (const auto& store : rewrite_)
    store->WritePrefs();
  rewrite_.clear();
  for (const std::string& path : delete_after)
    platform::remove_file(path);
  MigrateAccountFolders();
  for (const char* folder : kAccountFolders) {
    const std::string old_folder = old_base_ + "/" + folder;
    std::vector<platform::dir_entry> left;
    // The parent folder stays if anything is left in it, such as an account that was skipped or
    // could not be moved completely.
    if (platform::list_dir(old_folder, &left) && left.empty())
      platform::remove_dir(old_folder);
  }
}
