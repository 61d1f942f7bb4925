// The first sign-in of a client started by `scripts/run --client`, while the
// client has no sign-in panel: the account name comes from
// ZEMBRA_RUN_ACCOUNT, the password from the first line of the file named by
// ZEMBRA_RUN_PASSWORD_FILE, and the sync folder from
// ZEMBRA_RUN_SYNC_FOLDER. Only scripts/run sets them.
//
// The variables are read once, when the client library is loaded (the
// launcher is single-threaded then), and removed from the environment, so
// no program the client starts inherits them. The password file must be a
// regular file of this user that no one else may read (mode 0600 or
// stricter), not a link; it is read once, when the login panel is wanted,
// and the password is then only in the command's record, as if typed.
//
// Where the login panel (0) would open, the account model gets command 11
// with the account and password; where the choose-folder panel (2) would
// open, command 13 with the folder. Each happens at most once per process;
// without the variables nothing happens, and later starts sign in from the
// stored session without any panel.
//
// Thread-safety: the UI thread.
#pragma once

#include <string>

namespace run_sign_in {

// Called where panel `panel_id` is wanted and no panel class exists; true
// when a command was posted in its place.
bool OnPanelWanted(int panel_id);

// The first line of the file at `path` when it is a regular file of this
// user that no one else may read or write, not a link, of 1 to 4096 bytes;
// false (and *out untouched) otherwise or when the line is empty.
bool ReadOwnerOnlyFirstLine(const std::string& path, std::string* out);

}  // namespace run_sign_in
