/*
 * Carries a local change's outcome into the journal: content from hashing, failure marks and their
 * reset, and the settling of changes that need no upload. Each decision is made inside a callback
 * that the tree runs on the record as read, and returning false there leaves the record unwritten.
 * The links are told only after the tree's call has returned, with the copy of the record it gave
 * back. The short intake form lets a hashing job carry a new file's record and rebuild it later.
 */
#include "engine/content_manager/local_change_journal.h"

#include "engine/content_manager/comp_tree.h"
#include "engine/database/file_journal_entry.h"
#include "engine/database/journal_entry_states.h"

namespace engine {

namespace {

constexpr uint32_t kJournalIconBits = 4;

bool local_change_journal_pending_or_failed(uint8_t state) {
  return state == kLocalStatePending || state == kLocalStateFailed;
}

// Block lists are not compared but required to be empty, so a side that has blocks matches
// nothing, not even itself.
bool same_side(const file_journal_side& a, const file_journal_side& b) {
  return a.state == b.state && a.dir == b.dir && a.url == b.url &&
         a.size == b.size && a.mtime == b.mtime && a.ctime == b.ctime &&
         a.ns == b.ns && a.fj_hash == b.fj_hash && a.blocklist.empty() &&
         b.blocklist.empty() && a.pending_details == b.pending_details &&
         a.action_id == b.action_id && a.django_id == b.django_id &&
         a.file_md5 == b.file_md5 && a.transient == b.transient;
}

}  // namespace

bool intake_record_of(const file_journal_entry& record,
                      uint64_t generation,
                      HashInfo::intake_record* out) {
  // Generation 0 is never put into a short form.
  if (generation == 0)
    return false;
  // Whatever the short form does not hold must be what record_of_intake
  // gives back: a new file's fields and an empty cloud half.
  static const file_journal_side no_half;
  const file_journal_side& l = record.local;
  // The action id is deliberately not tested here: the short form does not hold it, and
  // record_of_intake takes it as an argument of its own. Any other field added to a side needs a
  // check here or a place in the short form, or it would be lost in the rebuilt record.
  if (record.flag != 0 || l.state != kLocalStatePending || l.dir != 0 ||
      !l.fj_hash.empty() || !l.blocklist.empty() || !l.django_id.empty() ||
      !l.file_md5.empty() || l.transient != 0 ||
      l.pending_details != new_file_pending_details() ||
      !same_side(record.updated, no_half))
    return false;
  out->generation = generation;
  out->size = l.size;
  out->mtime = l.mtime;
  out->ctime = l.ctime;
  out->ns = l.ns;
  out->url = l.url;
  return true;
}

void record_of_intake(const HashInfo::intake_record& intake,
                      const server_path& path,
                      const std::string& action_id,
                      file_journal_entry* out) {
  // The reset has to come first: only the path and the local half are filled below, and whatever
  // *out held before must not survive in the rest.
  out->reset();
  out->path = path;
  file_journal_side& local = out->local;
  local.state = kLocalStatePending;
  local.dir = 0;
  local.url = intake.url;
  local.size = intake.size;
  local.mtime = intake.mtime;
  local.ctime = intake.ctime;
  local.ns = intake.ns;
  local.action_id = action_id;
  local.pending_details = new_file_pending_details();
}

// Runs in three steps: lend the paths and write, give the paths back, then close the gaps left by
// unwritten items. For items A (written), B (no record) and C (record already committed), *items
// ends as A alone, *taken is true, false, false, and the result is false because of B. Without B
// the result would be true although C was not written.
bool update_entries_from_items(comp_tree& tree,
                               std::vector<journal_content_item>* items,
                               const journal_record_seen& seen,
                               std::vector<bool>* taken,
                               std::vector<file_journal_entry>* records,
                               std::vector<uint64_t>* generations,
                               const std::vector<comp_tree::held_record>* held) {
  // The items lend their paths to the write (which reads no item's path)
  // and take them back after it.
  std::vector<server_path> paths;
  std::vector<file_journal_entry> no_records;
  paths.reserve(items->size());
  for (journal_content_item& item : *items)
    paths.push_back(std::move(item.request.path));
  // Sized ahead because the callback stores by index; an item keeps false unless its record is
  // found.
  std::vector<bool> had_record(items->size(), false);
  std::vector<bool> stored;
  // The records as written go straight into the caller's list.
  std::vector<file_journal_entry>& as_written = records ? *records : no_records;
  // One write of the journal for the whole list.
  tree.update_entries(
      paths,
      [&](size_t i, file_journal_entry& e, bool found) {
        const journal_content_item& item = (*items)[i];
        had_record[i] = found;
        // Comes before the state and action id checks and before the new content goes in, so the
        // caller also sees records that will not be written, and sees them in their old form.
        if (found && seen)
          seen(i, e);
        if (!found || !local_change_journal_pending_or_failed(e.local.state))
          return false;
        // Tested inside the write, so no newer change can slip in between this comparison and the
        // storing of the content.
        if (item.check_action_id && e.local.action_id != item.action_id)
          return false;
        e.local.fj_hash = item.request.hash;
        e.local.file_md5 = item.request.file_md5;
        e.local.blocklist = item.request.block_list;
        return true;
      },
      &stored, records, generations, held);
  // Must happen before the items move up: paths[i] belongs to the item at its original index.
  for (size_t i = 0; i < paths.size(); ++i)
    (*items)[i].request.path = std::move(paths[i]);
  bool every_record_found = true;
  // The written items (and their records) move up in place, in their order:
  // no second list of either.
  size_t kept = 0;
  for (size_t i = 0; i < items->size(); ++i) {
    if (!had_record[i])
      every_record_found = false;
    if (!stored[i])
      continue;
    // Example: with stored true, false, true, true, item 0 stays, item 2 moves to 1 and item 3 to
    // 2, and the lists are cut to 3. The test keeps an item from being moved onto itself, which
    // could empty its strings. Records and generations are moved by the same indexes, so the lists
    // stay lined up.
    if (kept != i) {
      (*items)[kept] = std::move((*items)[i]);
      if (records)
        as_written[kept] = std::move(as_written[i]);
      if (generations)
        (*generations)[kept] = (*generations)[i];
    }
    ++kept;
  }
  items->erase(items->begin() + static_cast<std::ptrdiff_t>(kept),
               items->end());
  if (records)
    as_written.resize(kept);
  if (generations)
    generations->resize(kept);
  // Handed over last because the loop above still reads it; its indexes are those of the original
  // list.
  if (taken)
    taken->swap(stored);
  return every_record_found;
}

bool mark_entry_state(comp_tree& tree,
                      file_change_links& links,
                      const server_path& path,
                      bool local) {
  // A record already marked is written again but not announced again.
  bool changed = false;
  file_journal_entry after;
  const bool stored = tree.update_entry(
      path,
      [local, &changed](file_journal_entry& e, bool found) {
        if (!found)
          return false;
        uint8_t& state = local ? e.local.state : e.updated.state;
        const uint8_t marked = local ? kLocalStateFailed : kUpdatedStateFailed;
        // Must be worked out before the state is overwritten, or a first failure would look like a
        // repeated one and its icon would not be updated.
        changed = state != marked;
        state = marked;
        return true;
      },
      &after);
  if (stored && changed)
    links.update_icon_state(after, kJournalIconBits);
  return stored;
}

bool reset_entry_state(comp_tree& tree,
                       file_change_links& links,
                       const server_path& path) {
  file_journal_entry after;
  const bool stored = tree.update_entry(
      path,
      [](file_journal_entry& e, bool found) {
        // Only a failed record passes, so a stored write always means a real change and needs no
        // separate flag before the notice.
        if (!found || e.local.state != kLocalStateFailed)
          return false;
        e.local.state = kLocalStatePending;
        return true;
      },
      &after);
  if (stored)
    links.update_icon_state(after, kJournalIconBits);
  return stored;
}

// Paths are handled one at a time, each with its own write, and the links get one closing notice
// with both lists, even when both are empty. Paths without a record, or in another local state,
// appear in neither list.
void settle_local_changes(comp_tree& tree,
                          file_change_links& links,
                          const std::vector<server_path>& paths) {
  std::vector<file_journal_entry> saved;
  std::vector<server_path> removed;
  for (const server_path& path : paths) {
    bool remove = false;
    file_journal_entry after;
    const bool stored = tree.update_entry(
        path,
        [&remove](file_journal_entry& e, bool found) {
          if (!found)
            return false;
          if (local_change_journal_pending_or_failed(e.local.state)) {
            e.local.state = kLocalStateCommitted;
            e.local.action_id.clear();
            e.local.pending_details.clear();
            return true;
          }
          if (e.local.state != kLocalStateDeleted)
            return false;
          if (e.updated.state == kUpdatedStateNone ||
              e.updated.state == kUpdatedStateDeleted) {
            // The callback only notes the removal and declines the write; the deletion runs after
            // update_entry has returned.
            remove = true;
            return false;
          }
          // The updated half still holds something here, so the record stays and only its local
          // half is emptied of state and hash.
          e.local.state = kLocalStateNone;
          e.local.fj_hash.clear();
          return true;
        },
        &after);
    if (stored) {
      saved.push_back(after);
    } else if (remove && tree.delete_subtree(after.path)) {
      // Reached only when the deletion succeeded, so a record that could not be deleted keeps its
      // stored local path and is not reported as removed.
      links.remove_stored_local_path(after.path);
      removed.push_back(after.path);
    }
  }
  links.local_changes_settled(saved, removed);
}

}  // namespace engine
