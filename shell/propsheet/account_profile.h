// The sync folder's property page: the signed-in account, the cloud space
// and the sync folder, read from the client's account file "user.db" (INI,
// section "property"), which the client writes.
//
//   key                       shown as
//   "acctype" "1"             the name is "accemail"
//   "acctype" "2"             the name is "accphone"
//   other "acctype"           "acc", else "accemail", else "accphone"
//   "flag"                    exactly "Y": signed in; anything else: not
//   "ust", "lst", "mst"       used, free and total space, as stored
//   "pe"                      used percentage (decimal; 0..100, clamped)
//   "syncdir"                 the sync folder
//
// While the client is not running or nobody is signed in, the page shows
// the name "Zembra未启动" (text 17667 in the user interface's language), the
// placeholders "......" and no chart (0 %). Values keep at most 259 UTF-16
// units, as read. The page shows the space figures spaced as a reader
// expects (SpaceText: "512.00MB  25.0%" reads "512.00 MB (25.0 %)"); the
// file keeps the client's form.
//
// Thread-safety: free functions without state.
#pragma once

#include <string>

#include "shell/common/shell_texts.h"

namespace shell {

inline constexpr char kPlaceholderText[] = "......";

struct PropertyPageValues {
  bool signed_in = false;  // the client runs and "flag" is "Y"
  std::string account = Text(kNotStartedText);
  std::string used = kPlaceholderText;
  std::string free = kPlaceholderText;
  std::string total = kPlaceholderText;
  int percent = 0;          // 0..100
  std::string sync_folder;  // shown only when signed in
};

// The account name by "acctype" (empty when the chosen value is empty).
std::string AccountName(const std::string& acctype,
                        const std::string& acc,
                        const std::string& accemail,
                        const std::string& accphone);
// "pe" as a number: leading blanks, a sign and digits, as a C string to
// integer conversion reads them (anything else 0), clamped to 0..100.
int ParsePercent(const std::string& text);

// A stored space figure as the page shows it: a blank between the number
// and its unit, the percentage in brackets with a blank before its sign
// ("0B  0%" -> "0 B (0 %)", "2.00GB" -> "2.00 GB"). A text of another form
// (the placeholder) is shown as it is.
std::string SpaceText(const std::string& stored);
// The used percentage as the page shows it ("25 %").
std::string PercentText(int percent);

// The page's values from the account file at `user_db` (the client's own
// when empty), given whether the client runs.
PropertyPageValues ReadAccountProfile(const std::string& user_db,
                                      bool client_running);
// The sync folder the account file names, whoever is signed in ("" when
// none); the page is offered for that folder.
std::string ReadProfileSyncFolder(const std::string& user_db);

}  // namespace shell
