// The journal batches: whole lists brought into the journal in one pass
// each, with the overlay icons refreshed once at the end: the local changes
// change tracking found, the paths whose local changes the server has
// committed, and the server changes of a cloud tree reply.
//
// They build on the single-record operations (journal_operations.h) and
// write the records they create in one journal batch
// (comp_tree::put_new_entries). Paths the journal does not accept (see
// journal_paths.h) are skipped.
//
// Thread-safety: free functions run on the sync thread.
#pragma once

#include <map>
#include <vector>

#include "engine/content_manager/file_change_links.h"
#include "engine/content_manager/journal_ops_links.h"
#include "engine/database/sync_path.h"

namespace engine {

// Records the local changes: each takes the namespace of the shared folder
// that holds it (0 outside one; written into the change), a file kept off
// this computer by selective sync records its upload source, a stored
// record gets the change (update_entry_for_change), a new path a new record
// (prepare_local_change). True. `written`, when given, gets the records as
// stored by these writes (one per path written; none whose write failed),
// and `generations` (when given with it) one figure for each of them: the
// journal generation of a new record's write (comp_tree::put_new_entries),
// 0 for a stored record's.
bool record_local_changes(journal_context& cx,
                          std::vector<local_change_record>* changes,
                          std::vector<file_journal_entry>* written = nullptr,
                          std::vector<uint64_t>* generations = nullptr);

// The local changes of `paths` (server or local paths) count as committed:
// a change (local state 2 or 3) becomes state 1; a removal (6) loses its
// record unless a server change waits for the path (updated state 4 or 5),
// in which case the record stays with local state 0 so that the server
// change is applied as new. Upload sources recorded for the paths are
// forgotten. False when a path had no record. `written`, when given,
// holds for each path its record as written (an empty path where none was).
bool record_committed_changes(
    journal_context& cx,
    const std::vector<server_path>& paths,
    std::vector<file_journal_entry>* written_records = nullptr);

// The server changes of a tree reply: updated halves := state 4 with the
// record's fields, new records for paths the journal does not hold. Items
// directly under the sync folder are reported as operation items (kind 5).
// True.
bool record_server_change_batch(
    journal_context& cx,
    const std::map<server_path, server_change_record>& records);

}  // namespace engine
