// The server paths the journal accepts, the way from a server path to its
// local path, and the parent of a path.
//
// The journal keys a record by its server path (comp_tree.h), and every local
// path the engine creates, deletes or overwrites is derived from one. A
// server path reaches the journal from the service, from old databases and
// from local names, so it is checked where it enters: "/" alone, or "/"
// followed by names joined by single "/", where no name is empty, "." or
// "..", and no name holds a backslash (a separator in the cloud) or a control
// character (U+0000 to U+001F: among them NUL, and the byte that stands for
// "/" in journal keys). A path that passes has no way out of the folder it is
// joined to, so its local path always lies inside the sync folder.
//
// Thread-safety: free functions; server_to_local_path reads the process-wide
// sync folder and may run on any thread.
#pragma once

#include <string_view>

#include "engine/database/sync_path.h"

namespace engine {

// True when `path` is a server path the journal accepts (above).
bool is_valid_server_path(std::u16string_view path);

// The local path of a server path: the sync folder joined with the path ("/"
// gives the sync folder itself). False, with *out emptied, when no sync
// folder is set or `path` is not a valid server path.
bool server_to_local_path(const server_path& path, local_path* out);

// The same with the sync folder given (`root`, as sync_root_path() gives
// it), into a text that callers making many paths keep.
bool server_to_local_text(std::u16string_view path,
                          const local_path& root,
                          std::u16string* out);

// Whether `path`, with every link in its folders resolved, still lies in
// the sync folder (the folder itself counts). The last name is not
// resolved: a link there is an item of its own. False when a folder of the
// path does not exist or no sync folder is set. server_to_local_path keeps
// a path inside lexically; this also catches a folder in the sync folder
// that is a link to somewhere else, before the engine writes or deletes
// through it.
bool resolves_inside_sync_folder(const local_path& path);

// The parent of a server path ("/" for a top-level name); empty for "/"
// itself and for a path without a "/".
server_path parent_server_path(const server_path& path);

// The server path a lookup means: one trailing "/" dropped (the root "/"
// stays) and every backslash made "/", as the path key does.
server_path normalize_server_path(const server_path& path);

}  // namespace engine
