// delete_folder_if_only_ignored: removes a folder that holds nothing of
// value. A folder is removed only when it has no sub-folder and every file in
// it is a name the engine never syncs (is_ignored_name: "desktop.ini",
// "thumbs.db", ...); those files go with it, for good. A folder that still
// holds anything else stays as it is.
//
//   int code = 0;
//   if (!delete_folder_if_only_ignored(local_path(u"/sync/old"), &code)) ...
//
// A path that is no folder (missing, a file, a symbolic link) counts as done,
// the way the shell's delete answers for a path already gone.
//
// Thread-safety: a free function on plain paths; any thread.
#pragma once

#include "engine/database/sync_path.h"

namespace engine {

// The code of a folder that still holds something.
inline constexpr int kFolderNotEmpty = -3008;

// True when the folder is gone afterwards. False with *code set to
// kFolderNotEmpty when it holds a sub-folder or a file of value, or with the
// error number when a removal failed.
bool delete_folder_if_only_ignored(const local_path& folder, int* code);

}  // namespace engine
