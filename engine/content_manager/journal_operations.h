// The journal entry operations: how a record moves between the states of
// journal_entry_states.h when something happens to its path: a local
// change is found or removed, content is known, the server's version is to
// count as the local one, a server change or deletion arrives, a download
// finishes, a pending change is dropped.
//
// Every operation that changes one stored record reads, changes and writes
// it atomically (comp_tree::update_entry), so a change another thread makes
// to the same record between the read and the write is never lost. A
// missing record is skipped; where an answer is stated, it turns false.
//
// Local files. Paths reach the disk only through server_to_local_path,
// which refuses a server path with an empty, ".", ".." or control-character
// name or a backslash, so nothing outside the sync folder is touched. A
// record removed here takes its local item with it only when that is safe:
// a file is deleted, a folder only when it is empty; a folder still holding
// files (untracked ones among them) keeps its record with no cloud change,
// and the files stay.
//
// The mark_entry_state, reset_entry_state and update_entries_from_items
// steps of a change's way through hashing are in local_change_journal.h.
//
// Thread-safety: free functions run on the sync thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/content_manager/file_change_links.h"
#include "engine/content_manager/journal_ops_links.h"
#include "engine/database/sync_path.h"
#include "engine/download/download_journal.h"
#include "engine/upload/block_base.h"

namespace engine {

struct file_journal_entry;
struct file_journal_side;

// One finished download, as the download pipeline reports it.
using download_result_record = dl_result_record;

// Whether `path` lies directly in the sync folder the cloud-file operations
// hold.
bool directly_under_root(journal_context& cx, const server_path& path);

// The journal's time of now: microseconds since 1601-01-01 UTC.
int64_t now_journal_time();

// --- Local changes ---

// The change's server path: its own, or the one of its local path (empty
// outside the sync folder).
server_path change_path(const local_change_record& change);

// Fills *half for a new local change of an item the journal may not hold
// yet: state 2, the change's fields, and pending details describing the
// version the change replaces (a folder: the folder id; a file without a
// record: none; a record whose committed version is known: that version,
// with its blocks when it was committed; otherwise *half's are kept).
// `no_record`: the caller has just found no record of the change's path
// in the journal, so none is looked up again.
void prepare_local_change(journal_context& cx,
                          const local_change_record& change,
                          file_journal_side* half,
                          bool no_record = false);
// The same on the stored record of entry->path: state 2 and the change's
// fields; pending details kept when they already name a replaced version
// (the oldest committed version is the one the upload replaces), else
// built from the record's committed content; the content id cleared.
// *entry is the record as written. False when there is no record.
bool update_entry_for_change(journal_context& cx,
                             const local_change_record& change,
                             file_journal_entry* entry);
// Each record whose local state is not 6 becomes a local removal waiting
// for the server. A removed shared folder whose folder is gone loses its
// namespace (namespace_removed). True.
bool record_local_deletions(journal_context& cx,
                            const std::vector<local_deletion_record>& items);

// --- Content ---

bool set_local_content(journal_context& cx,
                       const server_path& path,
                       const std::string& fj_hash,
                       const std::vector<block_base>& blocks,
                       const std::string& django_id);
bool set_local_django_id(journal_context& cx,
                         const server_path& path,
                         const std::string& django_id);
// local_url := 0 for every record found. True.
bool clear_local_base(journal_context& cx,
                      const std::vector<server_path>& paths);

// --- Committed versions (a server version that is already on this
// computer, or is to count as such) ---

void make_committed_local_half(const server_change_record& rec,
                               file_journal_side* half);
// The record's local half takes the server version; a pending local change
// (state 2) keeps its state and action id. *entry is the record as
// written. False when there is no record or the write fails.
bool record_committed_item(journal_context& cx,
                           const server_change_record& rec,
                           file_journal_entry* entry);
// The server versions of `records` become the committed local versions. A
// file with a newer local change is uploaded again. Records with an
// invalid path are skipped. True.
bool record_commit_results(
    journal_context& cx,
    const std::map<server_path, server_change_record>& records);

// --- Server changes ---

// *half becomes a pending server change (state 4) with the record's
// folder byte, content id, size, URL index, namespace, time and storage id.
void set_updated_from_record(const server_change_record& rec,
                             file_journal_side* half);
// Updated halves of the records found := state 4 with the record's fields.
bool record_server_changes(
    journal_context& cx,
    const std::map<server_path, server_change_record>& records);
// Updated halves := state 6; a path without a record gets a new record
// holding only that half. With `drop_selection`, a paused engine also
// drops each path from selective sync's lists. False when a merge failed.
bool record_server_deletions(
    journal_context& cx,
    const std::map<server_path, server_deletion_record>& records,
    bool drop_selection);
// Pending server changes (updated state 4 or 5) become deletions, their
// downloads cancelled; then the deletions are applied.
void drop_pending_updates(journal_context& cx,
                          const std::vector<server_path>& paths);
void drop_pending_updates_below(journal_context& cx, const server_path& path);
// Applies the server deletions of `paths` on this computer (above): a
// record with a committed local version goes with its local item, one
// without any local version only while nothing is at its path (a file the
// user put there is not the journal's to delete). With
// `include_dirs`, a folder whose local copy exists is removed too when
// every record below it is a settled server deletion. False when a path
// had no record or an item could not be removed.
bool apply_server_deletions(journal_context& cx,
                            const std::vector<server_path>& paths,
                            bool include_dirs);
// Removes the records and their local items (above), then recomputes the
// overlays. remove_entries answers true; remove_entries_checked false when
// a record was missing or a removal failed.
bool remove_entries(journal_context& cx, const std::vector<server_path>& paths);
bool remove_entries_checked(journal_context& cx,
                            const std::vector<server_path>& paths);
// Removes `path`'s record (and its subtree's) and its local item: a file,
// or a folder only when it is empty. False when the local item stays or the
// record is not removed.
bool remove_entry_and_file(journal_context& cx, const server_path& path);

// --- Downloads ---

// The updated half becomes the local half (state 1, times from the
// updated mtime); the updated half is reset. *entry is the record as
// written; false when there is no record or the write fails.
bool promote_updated_to_local(journal_context& cx, file_journal_entry* entry);
// set_local_content with the updated content, then promote_updated_to_local.
bool adopt_updated_version(journal_context& cx, file_journal_entry* entry);
// A finished download: the updated half becomes the local half with the
// download's times and namespace (nothing for an updated dir of 255).
bool apply_downloaded_update(journal_context& cx,
                             const download_result_record& rec,
                             file_journal_entry* entry);
// One finished download; for a path that selective sync keeps off only the
// update is dropped.
bool apply_download_result(journal_context& cx,
                           const download_result_record& rec);
bool apply_download_results(journal_context& cx,
                            const std::vector<download_result_record>& recs);
bool clear_updated_half(journal_context& cx,
                        const server_path& path,
                        file_journal_entry* entry);
bool clear_updated_half_refresh_mtime(journal_context& cx,
                                      const server_path& path,
                                      file_journal_entry* entry);
bool clear_updated_halves_refresh_mtime(journal_context& cx,
                                        const std::vector<server_path>& paths);
// Folders the download pipeline just created become committed local
// folders of namespace `ns`. True.
bool record_synced_folders(journal_context& cx,
                           const std::vector<local_path>& folders,
                           int64_t ns);

}  // namespace engine
