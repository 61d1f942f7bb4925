// Single values of an INI file, read and written by path, the way the
// private-profile functions of a Windows build share one file between
// processes (the notifications service and the notification pop-up keep
// their shown-message history in one).
//
// Every call locks the companion file `path` + ".lock" with flock(): shared
// for a read, exclusive for a change. A change reads the file, edits it and
// replaces it atomically (temporary file, flush, rename; mode 0600), all
// under the one exclusive lock, so two processes that add values at once
// never lose each other's. A file that exists but cannot be read is never
// overwritten.
//
// Thread-safety: every function may be called from any thread; calls on one
// path are serialised by the lock (flock locks belong to the open file, so
// threads of one process exclude each other too).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/config/ini_file.h"

namespace platform {

// The value of `key` in `section`; nothing when the path is empty, the file,
// the section or the key is missing, or the file cannot be read.
std::optional<std::string> profile_get_string(const std::string& path,
                                              std::string_view section,
                                              std::string_view key);

// Sets `key` in `section` to `value`, adding both as needed. False, changing
// nothing, when the path is empty, the text cannot be stored in an INI line,
// the file is there but unreadable, or the write fails.
bool profile_write_string(const std::string& path,
                          std::string_view section,
                          std::string_view key,
                          std::string_view value);

// The whole file parsed into *out (empty for a missing file). False when the
// path is empty or the file is there but cannot be read.
bool profile_load(const std::string& path, ini_file* out);

// Reads the file (a missing one is empty), lets `change` edit it and writes
// it back when `change` answers true; one exclusive lock covers all of it.
// False when nothing was written: an empty path, an unreadable file, a change
// that answered false, or a failed write.
bool profile_update(const std::string& path,
                    const std::function<bool(ini_file&)>& change);

}  // namespace platform
