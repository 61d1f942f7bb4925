// engine_pref_store: the engine's one preference store ("pref.db" in the
// configuration folder), shared by the sync thread (which opens it and
// writes the sign-in values) and the client's threads (which read the sync
// root at once). Writes hold its lock; DatabasePref guards its own memory, so
// the reads of the sync root and the account values do not wait for a
// write's SQL.
//
// Thread-safety: any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/selsync/database_pref.h"

namespace engine {

class engine_pref_store {
 public:
  // Opens "pref.db" in `folder`; false when it cannot be opened.
  bool open(const std::u16string& folder);
  void close();
  // DatabasePref::drop_if_damaged: a store found damaged goes with its file.
  bool drop_if_damaged();

  bool get_zembra_path(std::u16string* out);
  bool set_zembra_path(const std::u16string& path);
  bool set_login_values(const std::string& user_name,
                        const std::string& refresh_token,
                        int64_t account_id,
                        const std::string& session);
  // The token of a completed sign-in ("upsec", then "final").
  bool set_refresh_token(const std::string& token);
  // The stored token emptied (the client's unlink).
  bool clear_refresh_token();
  bool set_space(int64_t used, int64_t total);
  bool get_upsec(std::string* out);
  // The signed-in account's name ("ua").
  bool get_ua(std::string* out);
  // The signed-in account's id and the login text of its last sign-in;
  // false when either is not stored.
  bool get_account(int64_t* account_id, std::string* login_text);

  // The selective-sync lists earlier generations kept here: the ignore list
  // read at open and the stored to-update list; then their emptying.
  void take_legacy_lists(std::vector<std::u16string>* ignore_list,
                         std::vector<std::u16string>* to_update_list);
  void clear_legacy_lists();

 private:
  std::mutex lock_;
  bool open_ = false;  // guarded
  DatabasePref pref_;  // guarded
};

}  // namespace engine
