// The journal writes of a local change's way through hashing: new content
// into a record, a record marked as failed and back, and records settled
// once their change needs no upload.
//
// Each write reads, changes and writes one record atomically
// (comp_tree::update_entry; a list of records under one hold of the lock and
// as one write, comp_tree::update_entries), so a change another thread makes
// to the same record is never lost between the read and the write.
//
// Thread-safety: free functions; they run on the sync thread (the links are
// called there) while the journal may be written from other threads.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/content_manager/comp_tree.h"
#include "engine/content_manager/file_change_links.h"
#include "engine/database/sync_path.h"
#include "engine/upload/hash_info.h"

namespace engine {

class comp_tree;
struct file_journal_entry;

// For each item whose record exists with local state 2 or 3 (and, when the
// item asks for it, still the action id it names): the local half's fj_hash,
// file_md5 and blocklist become the item's, and the record is written.
// Items whose record is missing or was not written are removed from *items.
// False when some item had no record.
struct journal_content_item {
  cloud_file_request request;
  // When set, the record is written only while its local action id is
  // `action_id`: a newer change of the file brings its own content.
  bool check_action_id = false;
  std::string action_id;
};
// `seen` (may be empty) is shown each record found, as read, with the index
// its item had in *items (the items' paths are lent to the write while it
// runs: `seen` reads no item's path); (*taken)[i] (when given) tells whether
// that item's record was written. *records (when given) receives the
// written records, one for each item left in *items, in its order, and
// *generations (when given) the journal generation each of those writes
// brought (comp_tree::update_entries).
// (*held)[i] (when given) is the record of item i as the caller holds it
// from a write of the journal (comp_tree::update_entries' `held`): taken in
// place of a read while that write is the record's last.
using journal_record_seen =
    std::function<void(size_t index, const file_journal_entry& entry)>;
bool update_entries_from_items(
    comp_tree& tree,
    std::vector<journal_content_item>* items,
    const journal_record_seen& seen = {},
    std::vector<bool>* taken = nullptr,
    std::vector<file_journal_entry>* records = nullptr,
    std::vector<uint64_t>* generations = nullptr,
    const std::vector<comp_tree::held_record>* held = nullptr);

// A new file's record as the change intake writes it (local state 2 of a
// file, no content yet, the pending details of a version the cloud never
// had, no cloud half) in the short form a hashing job carries, with
// `generation`, the journal's figure for that write. False, and *out
// untouched, for a record of any other form, which no short form names.
bool intake_record_of(const file_journal_entry& record,
                      uint64_t generation,
                      HashInfo::intake_record* out);
// The record `intake` names for `path` and `action_id` (the job's).
void record_of_intake(const HashInfo::intake_record& intake,
                      const server_path& path,
                      const std::string& action_id,
                      file_journal_entry* out);

// Sets the local state of `path`'s record to 3 (`local` true) or its
// updated state to 5, and tells the dispatcher (bits 4) when it was not so
// already. False when there is no record.
bool mark_entry_state(comp_tree& tree,
                      file_change_links& links,
                      const server_path& path,
                      bool local);

// A record of `path` in local state 3 goes back to 2 and the dispatcher is
// told (bits 4). False when there is no such record.
bool reset_entry_state(comp_tree& tree,
                       file_change_links& links,
                       const server_path& path);

// For each path with a record: local state 2 or 3 becomes 1, without action
// id or pending details; local state 6 with updated state 0 or 6 loses its
// record and its stored local path; other local state 6 becomes 0 with no
// hash. Then tells the dispatcher what was saved and removed.
void settle_local_changes(comp_tree& tree,
                          file_change_links& links,
                          const std::vector<server_path>& paths);

}  // namespace engine
