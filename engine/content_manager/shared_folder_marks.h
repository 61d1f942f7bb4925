// Shared folders on the local disk. A shared folder of the cloud is a
// namespace with its own 64-bit id (the engine database keeps the
// namespace rows); the engine marks its local folder with the marker file
// ".zembra" (share_marker_name) holding the id as decimal text, and spreads
// the id over the journal records of the folder. Desktop.ini, through which
// a file manager may show a sharing icon, is only ever deleted here.
//
// Paths. A namespace path comes from the server or from a marker found on
// disk; it is registered, and a local folder derived from it, only when it
// is a valid server path (journal_paths.h: no empty, ".", ".." or
// control-character name, no backslash), so a namespace can never name a
// folder outside the sync folder. The marker is written without following
// a link in its place.
//
// Registration. ensure_namespace answers false when the id already belongs
// to a folder that exists; when that folder is gone its stale row is
// dropped by id and the registration tried once more. A row that cannot be
// dropped (or an id that is still taken after that) makes it answer false:
// it never loops.
//
// Thread-safety: free functions run on the sync thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/content_manager/journal_ops_links.h"
#include "engine/database/sync_path.h"

namespace engine {

struct file_journal_entry;

// The id a marker's bytes (at most its first 20) give: the whole text must
// be a decimal number from 0 up, without sign or spaces. False otherwise.
bool parse_share_marker(std::string_view text, int64_t* out);

// Writes the marker of `folder` holding `ns` (replacing its content), then
// asks the client to rebuild the folder's sharing icon.
void write_share_marker(journal_context& cx,
                        const local_path& folder,
                        int64_t ns);
// Makes `folder` when it is missing and writes its marker holding `ns`:
// only a folder inside the sync folder, and never through a link (nothing
// is done otherwise).
void mark_namespace_folder(journal_context& cx,
                           const local_path& folder,
                           int64_t ns);
// Deletes the marker and Desktop.ini of `folder`. When the marker exists
// and Desktop.ini does not yet, Desktop.ini is also handed to the change
// batching's delayed deletion (a file manager may create it shortly).
void remove_folder_marks(journal_context& cx, const local_path& folder);
// Registers namespace `ns` at `path` with `version`. True when newly
// registered; false for an invalid path, an id 0, an id that belongs to a
// folder on disk, or a store failure.
bool ensure_namespace(journal_context& cx,
                      const server_path& path,
                      int64_t ns,
                      uint32_t version);
// Drops the namespace registered at `path`: the row, the namespace ids of
// the records at and below it that carry it, and their pending server
// changes.
void namespace_removed(journal_context& cx, const server_path& path);
// Drops namespace `ns`, clears it from the records at and below `path`, and
// removes the folder's marks.
void remove_namespace_and_marks(journal_context& cx,
                                const server_path& path,
                                int64_t ns);
// Sets the local (`which` 1: `path` and, for a folder, every record below
// with a local version) or updated (`which` 0: the records below) namespace
// ids to `ns`.
void set_subtree_namespace(journal_context& cx,
                           const server_path& path,
                           int64_t ns,
                           int which);
// A shared folder the server lists (registration, folder and marker, the
// ids of its records).
void adopt_shared_folder(journal_context& cx,
                         const server_path& path,
                         int64_t ns,
                         bool refresh,
                         bool create);
void set_namespace_if_unset(journal_context& cx,
                            const server_path& path,
                            int64_t ns,
                            const file_journal_entry& entry);
void register_namespace_path(journal_context& cx,
                             const server_path& path,
                             int64_t ns);
// Checks the marker of a folder found on disk against its record (or, for
// check_marker_of_folder, a folder without one): a good marker registers
// its namespace and rebuilds the icon, a bad one is removed with
// Desktop.ini, one that cannot be opened is left alone.
void check_marker_of_entry(journal_context& cx,
                           const local_path& folder,
                           file_journal_entry& entry);
void check_marker_of_folder(journal_context& cx, const local_path& folder);
// The check for one folder found locally; `entry` is its record (empty
// path: none).
void process_journal_entry(journal_context& cx,
                           file_journal_entry entry,
                           const local_path& folder);
// The namespace of the shared folder that holds `path` (at or above it).
bool find_namespace_of_path(journal_context& cx,
                            const local_path& path,
                            int64_t* out);

}  // namespace engine
