// The account manager: process-wide functions and globals of the UI thread.
// Everything drives the account model through one numbered command:
//
//   UserMgr::Command(22, 0, 2);                     // the login panel, page 1
//   auto login = std::make_unique<UserInfo>();
//   login->account = u"ann"; login->password = u"...";
//   UserMgr::Command(11, 0, 0, CommandData::Record(std::move(login)));
//   UserMgr::CommandAsync(20);                      // from any thread
//
// The two numeric arguments carry numbers only. Whatever a command owns (an
// account record, a status pair, a list, a path) travels in its typed
// CommandData and is freed with it on every path, also when the command
// ignores it or finds no current account. A command that needs a record
// and gets none reports "Check failed: 0. " and does nothing.
//
// Settings the engine or the desktop must know pass ApplySetting
// (engine_settings.h).
//
// This header is the account model's entry and sits below every part of
// it: the account (user.h), the panel switcher, the VIP record and the
// engine settings call the commands through it without knowing one
// another. Its functions are defined above them all, in
// user_commands.cpp, since the commands reach every part.
//
// Thread-safety: Command and everything here on the UI thread only;
// CommandAsync from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/coresync/account/user_info.h"

class PanelSwitcher;
class User;
struct UserStrategy;

// What a command owns besides its two numbers.
struct CommandData {
  std::unique_ptr<UserInfo> record;
  // Command 17: the engine's (code, flag) pair.
  std::unique_ptr<std::pair<int32_t, int32_t>> status;
  // Command 45: accounts offered for a merge.
  std::unique_ptr<std::vector<MergeAccount>> merge_accounts;
  // Command 47: the new user id.
  std::unique_ptr<int64_t> user_id;
  // Command 53: pairs of texts.
  std::unique_ptr<std::vector<std::pair<std::string, std::string>>> pairs;
  // Command 40: a sync root; command 25 type 8: a cloud folder.
  std::unique_ptr<std::u16string> path;
  // Command 25 type 4: the engine's folder list.
  std::unique_ptr<SelSyncFolderList> folders;
  // Command 25 type 6: the excluded folders.
  std::unique_ptr<std::vector<std::u16string>> excluded;

  static CommandData Record(std::unique_ptr<UserInfo> r) {
    CommandData d;
    d.record = std::move(r);
    return d;
  }
  static CommandData Path(std::u16string p) {
    CommandData d;
    d.path = std::make_unique<std::u16string>(std::move(p));
    return d;
  }
};

extern User* g_current_user;
extern PanelSwitcher* g_panel_switcher;
extern bool g_panels_locked;
extern bool g_details_requested;

namespace UserMgr {

// Runs one command (1-56) on the UI thread; 0 and above 56 do nothing.
int Command(unsigned command,
            int64_t arg = 0,
            int64_t data = 0,
            CommandData payload = CommandData());
// Posts Command with the same values to the UI thread; returns at once.
void CommandAsync(unsigned command,
                  int64_t arg = 0,
                  int64_t data = 0,
                  CommandData payload = CommandData());

// Makes the current User (see user.h); the previous one goes.
User* CreateUser(const std::u16string& account, bool from_preferences);

// A copy of the current account's record; false (out unchanged) without one.
bool GetUserInfo(UserInfo* out);
// Hands selected fields of `source` to the current account (states 1-12).
void SetUserState(const UserInfo& source, int state);
bool GetStrategyState(UserStrategy* out);
bool GetSelSyncState(SelSyncState* out);
// The current account's pending selective-sync choice itself (User::
// sel_sync), for the panel switcher, which hands it to its window; null
// without a current account.
SelSyncState* CurrentSelSync();

// Tests: told of every command before it runs (null: no one).
using CommandObserver = std::function<
    void(unsigned command, int64_t arg, int64_t data, const CommandData&)>;
void SetCommandObserverForTesting(CommandObserver observer);

// Tests: deletes the current User and the panel switcher and clears the
// flags, as a fresh process starts.
void ResetForTesting();

}  // namespace UserMgr
