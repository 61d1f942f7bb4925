/*
 * Carries single changes, commits, deletions and downloads into journal records, which have a
 * local half (what this computer has) and an updated half (what the cloud wants applied). Most
 * writes go through comp_tree::update_entry, whose callback edits the record in place and returns
 * false to leave it unwritten. Cloud versions arrive in the updated half and, once on disk, are
 * moved into the local half, after which the updated half is reset. Cloud deletions take two
 * steps: they are first marked in the updated half, then applied to disk and journal. Icons and
 * client notices follow the writes.
 */
#include "engine/content_manager/journal_operations.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>

#include "engine/content_manager/comp_tree.h"
#include "engine/content_manager/journal_paths.h"
#include "engine/content_manager/shared_folder_marks.h"
#include "engine/database/database_sync.h"
#include "engine/database/engine_constants.h"
#include "engine/database/file_journal_entry.h"
#include "engine/database/journal_entry_states.h"
#include "engine/database/path_key.h"
#include "engine/download/download_files.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

constexpr uint32_t kIconBits = 4;
constexpr uint32_t kNewItemsKind = 5;
// Distance from 1601 to 1970 in microseconds, the offset between the system clock's epoch and the
// journal's.
constexpr int64_t kUnixEpochSince1601Us = 11644473600LL * 1000000;

bool pending_or_failed(uint8_t state) {
  return state == kLocalStatePending || state == kLocalStateFailed;
}

// Both 0 and -1 stand for "in no shared folder", so neither may be looked up in the database.
bool has_namespace(int64_t ns) {
  return ns != 0 && ns != -1;
}

}  // namespace

int64_t now_journal_time() {
  const auto since_1970 = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // One second after the 1970 epoch, for example, gives 1000000 + 11644473600000000 =
  // 11644473601000000.
  return since_1970.count() + kUnixEpochSince1601Us;
}

// The server path given with the change wins; otherwise it is derived from the local path. The
// conversion's result is not passed on, so a caller has to check the returned path before relying
// on it.
server_path change_path(const local_change_record& change) {
  if (!change.path.empty())
    return change.path;
  server_path path;
  local_to_server_path(change.local, &path);
  return path;
}

namespace {

// Overwrites the state with pending, so a caller that still needs the earlier state must save it
// first. The content hash and the pending details are left alone, because the callers work out the
// replaced version from them.
void take_change_fields(const local_change_record& change,
                        file_journal_side* half) {
  half->state = kLocalStatePending;
  half->size = change.size;
  half->dir = change.is_dir;
  half->mtime = change.mtime;
  half->ctime = change.ctime;
  half->action_id = change.action_id;
  half->url = change.url;
  half->ns = change.namespace_id;
}

// Whether pending details name no replaced version (none, unreadable, or an
// empty "old_gcid").
bool lacks_old_id(const std::string& pending_details) {
  std::string old_id;
  uint8_t is_dir = 0;
  return !parse_pending_old_gcid(pending_details, &old_id, &is_dir) ||
         old_id.empty();
}

void take_committed(const server_change_record& rec, file_journal_side* half) {
  // A pending state survives: a newer local change is still waiting, and marking the record
  // committed would hide it. Other states, a failed one included, become committed.
  if (half->state != kLocalStatePending)
    half->state = kLocalStateCommitted;
  half->dir = rec.is_dir;
  half->fj_hash = rec.hash;
  half->size = rec.size;
  half->url = 0;
  half->ns = rec.namespace_id;
  half->mtime = rec.mtime;
  half->pending_details.clear();
  half->django_id = rec.extra;
}

}  // namespace

// Touches the updated half alone, so a local change waiting on the same record is kept. Fields not
// assigned here, such as the block list, keep their earlier values.
void set_updated_from_record(const server_change_record& rec,
                             file_journal_side* half) {
  half->state = kUpdatedStatePending;
  half->dir = rec.is_dir;
  half->fj_hash = rec.hash;
  half->size = rec.size;
  half->url = rec.base;
  half->ns = rec.namespace_id;
  half->mtime = rec.mtime;
  half->django_id = rec.extra;
}

namespace {

// Every record below `entry` is a server deletion with a settled local
// half (true when there is none).
bool subtree_removed_in_cloud(const comp_tree& tree,
                              const file_journal_entry& entry) {
  std::vector<file_journal_entry> below;
  tree.list_descendants(entry, &below);
  return std::all_of(
      below.begin(), below.end(), [](const file_journal_entry& e) {
        return e.updated.state == kUpdatedStateDeleted && e.local_is_settled();
      });
}

// Uses lstat so that a link whose target is missing still counts as an item at this path.
bool file_exists_no_follow(const local_path& local) {
  struct stat st;
  return ::lstat(platform::utf16_to_utf8(local.str()).c_str(), &st) == 0;
}

// Removes the item at `local`: a file or link, or a folder when it holds
// nothing but the engine's own marks. True when nothing is left there.
bool remove_local_item(const local_path& local) {
  const std::string name = platform::utf16_to_utf8(local.str());
  struct stat st;
  // An item that is already absent counts as removed, which lets a repeated deletion succeed.
  // Other errors, such as a denied lookup, count as failure.
  if (::lstat(name.c_str(), &st) != 0)
    return errno == ENOENT;
  // lstat reports a link to a folder as a link, so the link itself is unlinked and its target's
  // contents stay.
  if (!S_ISDIR(st.st_mode))
    return ::unlink(name.c_str()) == 0;
  if (::rmdir(name.c_str()) == 0)
    return true;
  // POSIX lets rmdir report a folder with contents by either code; another error would not be
  // cured by removing the marks.
  if (errno != ENOTEMPTY && errno != EEXIST)
    return false;
  // A shared folder keeps its marker (and maybe Desktop.ini); those go with
  // the folder, anything else keeps it.
  std::vector<std::string> marks;
  std::error_code error;
  // The whole listing is checked before anything is unlinked, so one foreign item leaves the
  // folder with its marks intact.
  for (const auto& item : std::filesystem::directory_iterator(name, error)) {
    const std::u16string leaf =
        platform::utf8_to_utf16(item.path().filename().string());
    if (leaf != share_marker_name && leaf != u"Desktop.ini")
      return false;
    marks.push_back(item.path().string());
  }
  // A folder that cannot be opened yields no items, which would otherwise look like a folder
  // without foreign content.
  if (error)
    return false;
  // The unlink results need no check: if a mark remains, the rmdir below fails and reports it.
  for (const std::string& mark : marks)
    ::unlink(mark.c_str());
  return ::rmdir(name.c_str()) == 0;
}

// Drops the cloud version waiting on the record and keeps the local half. `stored` becomes false
// when there is no record or the write fails, and the returned entry should be read with that in
// mind.
file_journal_entry updated_reset(journal_context& cx,
                                 const server_path& path,
                                 bool* stored) {
  file_journal_entry after;
  *stored = cx.tree.update_entry(
      path,
      [](file_journal_entry& e, bool found) {
        if (!found)
          return false;
        e.updated.reset();
        return true;
      },
      &after);
  return after;
}

}  // namespace

// Compares local paths: the parent of `path`, converted to a local path, must equal the sync
// folder. An item one folder further down has that folder as its parent and gives false, as does
// an unset root.
bool directly_under_root(journal_context& cx, const server_path& path) {
  const local_path root = cx.links.get_root();
  local_path parent;
  return !root.empty() &&
         server_to_local_path(parent_server_path(path), &parent) &&
         parent == root;
}

// Fills a local half for a change without writing the journal. The pending details tell which
// version the change replaces: a fixed empty id for a folder, new-file details when no record
// exists, else the stored hash and blocks.
void prepare_local_change(journal_context& cx,
                          const local_change_record& change,
                          file_journal_side* half,
                          bool no_record) {
  take_change_fields(change, half);
  if (change.is_dir != 0) {
    build_pending_details(make_empty_gcid_text(), change.is_dir,
                          &half->pending_details, nullptr, 0);
    return;
  }
  file_journal_entry existing;
  // `no_record` spares the lookup when the caller already knows that the path is new.
  if (no_record || !cx.tree.get_entry(change_path(change), &existing)) {
    half->pending_details = new_file_pending_details();
    return;
  }
  // A stored change that already names the version it replaces is not rebuilt from the record's
  // present hash, which update_entry_for_change has cleared by then.
  if (existing.local.state == kLocalStateCommitted ||
      lacks_old_id(existing.local.pending_details)) {
    build_pending_details(existing.local.fj_hash, 0, &half->pending_details,
                          &existing.local.blocklist, existing.local.state);
  }
}

// Applies a change to a stored record and hands the result back in `entry`, whose path, when set,
// takes precedence over the change's own. Returns false without creating anything when no record
// exists; record_local_changes then prepares a new one.
bool update_entry_for_change(journal_context& cx,
                             const local_change_record& change,
                             file_journal_entry* entry) {
  const server_path path =
      entry->path.empty() ? change_path(change) : entry->path;
  return cx.tree.update_entry(
      path,
      [&change](file_journal_entry& e, bool found) {
        if (!found)
          return false;
        // Saved before take_change_fields sets the state to pending, since the details are built
        // with the earlier state.
        const uint8_t old_state = e.local.state;
        take_change_fields(change, &e.local);
        // Keeps the first replaced version across repeated edits. A committed file with hash A
        // gets details built from A; a second edit before the commit finds them and leaves them,
        // so the change still refers to A.
        if (lacks_old_id(e.local.pending_details)) {
          build_pending_details(e.local.fj_hash, change.is_dir,
                                &e.local.pending_details, &e.local.blocklist,
                                old_state);
        }
        // Has to follow the build above, which reads this hash. The new content's hash is not
        // known yet, and the old one would misdescribe the file.
        e.local.fj_hash.clear();
        return true;
      },
      entry);
}

// Marks records as locally removed but keeps them, so that the deletion can still be committed;
// record_committed_changes drops them later. It also notices when a shared folder itself has left
// the disk.
bool record_local_deletions(journal_context& cx,
                            const std::vector<local_deletion_record>& items) {
  std::vector<file_journal_entry> changed;
  for (const local_deletion_record& item : items) {
    bool found = false;
    file_journal_entry after;
    const bool stored = cx.tree.update_entry(
        item.path,
        [&](file_journal_entry& e, bool exists) {
          // update_entry's false result does not tell a missing record from an unchanged one, so
          // the callback notes which it was.
          found = exists;
          // A record already marked deleted keeps its first action id and is not listed for an
          // icon refresh.
          if (!exists || e.local.state == kLocalStateDeleted)
            return false;
          e.local.mark_local_removed(item.action_id);
          return true;
        },
        &after);
    if (stored)
      changed.push_back(after);
    if (!found || !has_namespace(after.local.ns) || !cx.db)
      continue;
    namespace_record ns;
    if (!cx.db->find_namespace(static_cast<uint64_t>(after.local.ns), &ns))
      continue;
    const server_path root(ns.server_path_w);
    local_path folder;
    // The shared folder counts as removed when its root is gone from disk. One kept away by
    // selective sync is absent on purpose and is skipped; deleting a file inside a folder that
    // still exists does nothing here.
    if (!cx.links.is_ignored_by_selective_sync(root, true) &&
        server_to_local_path(root, &folder) && !file_exists(folder)) {
      namespace_removed(cx, root);
    }
  }
  if (!changed.empty())
    cx.links.refresh_entry_icons(changed);
  return true;
}

// Replaces the content identity only; state, times and pending details stay. Returns false when
// the path has no record.
bool set_local_content(journal_context& cx,
                       const server_path& path,
                       const std::string& fj_hash,
                       const std::vector<block_base>& blocks,
                       const std::string& django_id) {
  return cx.tree.update_entry(path, [&](file_journal_entry& e, bool found) {
    if (!found)
      return false;
    e.local.blocklist = blocks;
    e.local.fj_hash = fj_hash;
    e.local.django_id = django_id;
    return true;
  });
}

bool set_local_django_id(journal_context& cx,
                         const server_path& path,
                         const std::string& django_id) {
  return cx.tree.update_entry(path, [&](file_journal_entry& e, bool found) {
    if (!found)
      return false;
    e.local.django_id = django_id;
    return true;
  });
}

bool clear_local_base(journal_context& cx,
                      const std::vector<server_path>& paths) {
  for (const server_path& path : paths) {
    cx.tree.update_entry(path, [](file_journal_entry& e, bool found) {
      if (!found)
        return false;
      e.local.url = 0;
      return true;
    });
  }
  return true;
}

// Builds the local half for an item the journal did not hold. The reset first clears fields not
// assigned below, such as pending details and blocks.
void make_committed_local_half(const server_change_record& rec,
                               file_journal_side* half) {
  half->reset();
  half->state = kLocalStateCommitted;
  half->fj_hash = rec.hash;
  half->size = rec.size;
  half->dir = rec.is_dir;
  half->url = 0;
  half->ns = rec.namespace_id;
  // A missing server time is replaced by the present time here, while ctime takes the server's
  // value as it is: with mtime 0 the half gets mtime now and ctime 0.
  half->mtime = rec.mtime != 0 ? rec.mtime : now_journal_time();
  half->ctime = rec.mtime;
  half->django_id = rec.extra;
}

bool record_committed_item(journal_context& cx,
                           const server_change_record& rec,
                           file_journal_entry* entry) {
  return cx.tree.update_entry(
      rec.path,
      [&rec](file_journal_entry& e, bool found) {
        if (!found)
          return false;
        take_committed(rec, &e.local);
        return true;
      },
      entry);
}

// Takes in the server's answers to commits in two passes: the first looks at the local states as
// they were before this call, the second rewrites the records.
bool record_commit_results(
    journal_context& cx,
    const std::map<server_path, server_change_record>& records) {
  for (const auto& item : records) {
    const server_path& path = item.first;
    const auto& rec = item.second;
    if (!is_valid_server_path(path.str()))
      continue;
    file_journal_entry e;
    // The file changed again, or its upload failed, so it is sent to the change intake once more.
    // Only the database row is skipped; the second loop still updates this record.
    if (cx.tree.get_entry(path, &e) && pending_or_failed(e.local.state) &&
        rec.is_dir == 0) {
      cx.links.reupload_file(path);
      continue;
    }
    if (cx.db) {
      cloud_info_record row;
      row.path_hash = rec.path_hash;
      row.server_path = platform::utf16_to_utf8(parent_server_path(path).str());
      cx.db->put_cloud_info(row, /*insert_if_missing=*/true);
    }
  }
  std::vector<file_journal_entry> report;
  for (const auto& item : records) {
    const server_path& path = item.first;
    const auto& rec = item.second;
    if (!is_valid_server_path(path.str()))
      continue;
    file_journal_entry after;
    const bool stored = cx.tree.update_entry(
        path,
        [&rec, &path](file_journal_entry& e, bool found) {
          if (found) {
            take_committed(rec, &e.local);
          } else {
            // A commit for a path without a record creates one, since the server now holds the
            // item.
            e.reset();
            e.path = path;
            make_committed_local_half(rec, &e.local);
          }
          return true;
        },
        &after);
    if (!stored)
      continue;
    cx.links.update_icon_state(after, kIconBits);
    if (directly_under_root(cx, path))
      report.push_back(after);
  }
  if (!report.empty())
    cx.links.notify_operation_items(report, kNewItemsKind);
  return true;
}

// Updates existing records only; unlike record_server_change_batch, it adds none for unknown
// paths. The result is true whatever the single writes gave.
bool record_server_changes(
    journal_context& cx,
    const std::map<server_path, server_change_record>& records) {
  for (const auto& item : records) {
    const server_path& path = item.first;
    const auto& rec = item.second;
    cx.tree.update_entry(path, [&rec](file_journal_entry& e, bool found) {
      if (!found)
        return false;
      set_updated_from_record(rec, &e.updated);
      return true;
    });
  }
  return true;
}

// First step of a cloud deletion: marks the updated half as deleted and removes nothing from disk.
// Unknown paths get new records in one batch after the loop. The result turns false when a known
// record could not be written.
bool record_server_deletions(
    journal_context& cx,
    const std::map<server_path, server_deletion_record>& records,
    bool drop_selection) {
  bool result = true;
  std::vector<file_journal_entry> merged;
  std::vector<file_journal_entry> fresh;
  for (const auto& item : records) {
    const server_path& path = item.first;
    const auto& rec = item.second;
    if (!is_valid_server_path(path.str()))
      continue;
    file_journal_side half;
    half.state = kUpdatedStateDeleted;
    half.dir = rec.is_dir;
    half.fj_hash = rec.hash;
    bool found = false;
    file_journal_entry after;
    const bool stored = cx.tree.update_entry(
        path,
        [&](file_journal_entry& e, bool exists) {
          found = exists;
          if (!exists)
            return false;
          // Copies three fields instead of the whole half, so the rest of an earlier updated half
          // stays in place.
          e.updated.state = half.state;
          e.updated.dir = half.dir;
          e.updated.fj_hash = half.fj_hash;
          return true;
        },
        &after);
    if (!found) {
      file_journal_entry e;
      e.path = path;
      e.updated = half;
      fresh.push_back(std::move(e));
      continue;
    }
    if (!stored) {
      result = false;
      continue;
    }
    merged.push_back(after);
    if (drop_selection && cx.links.paused())
      cx.links.update_list_item(path);
  }
  if (!merged.empty())
    cx.links.refresh_entry_icons(merged);
  if (!fresh.empty())
    cx.tree.put_new_entries(fresh);
  return result;
}

// Withdraws cloud versions that have not been applied, by treating them as cloud deletions. Paths
// without a record, or with no update waiting, are left alone.
void drop_pending_updates(journal_context& cx,
                          const std::vector<server_path>& paths) {
  std::map<server_path, server_deletion_record> records;
  std::vector<server_path> deletions;
  for (const server_path& path : paths) {
    file_journal_entry e;
    if (!cx.tree.get_entry(path, &e))
      continue;
    const uint8_t state = e.updated.state;
    if (state == kUpdatedStatePending || state == kUpdatedStateFailed) {
      server_deletion_record rec;
      // An unset folder byte counts as a file here, and only a file carries its hash into the
      // deletion.
      rec.is_dir = e.updated.dir == 1 ? 1 : 0;
      rec.hash = rec.is_dir ? std::string() : e.updated.fj_hash;
      rec.path = e.path;
      rec.path_hash = make_path_hash(e.path);
      records[e.path] = std::move(rec);
      cx.links.cancel_path(e.path);
      deletions.push_back(e.path);
    } else if (state == kUpdatedStateDeleted) {
      deletions.push_back(e.path);
    }
  }
  // All deletions are recorded before the first is applied, because a folder is removable only
  // when the records below it already show a deleted updated half. Passing false for include_dirs
  // keeps folders that exist on disk.
  record_server_deletions(cx, records, false);
  apply_server_deletions(cx, deletions, false);
}

// Works on the records below `path` and leaves the one at `path` itself as it is.
void drop_pending_updates_below(journal_context& cx, const server_path& path) {
  file_journal_entry e;
  if (!cx.tree.get_entry(path, &e))
    return;
  std::vector<file_journal_entry> below;
  cx.tree.list_descendants(e, &below);
  std::vector<server_path> paths;
  paths.reserve(below.size());
  for (const file_journal_entry& b : below)
    paths.push_back(b.path);
  drop_pending_updates(cx, paths);
}

// Second step of a cloud deletion: sorts the paths into removable and kept, removes the first
// group from disk and journal, and clears the updated half of the second. False when a record was
// missing or a removal failed.
bool apply_server_deletions(journal_context& cx,
                            const std::vector<server_path>& paths,
                            bool include_dirs) {
  bool result = true;
  std::vector<server_path> deletable;
  std::vector<server_path> icons;
  std::vector<server_path> keep;
  for (const server_path& path : paths) {
    file_journal_entry e;
    if (!cx.tree.get_entry(path, &e)) {
      result = false;
      continue;
    }
    // A record without a local version whose item is on disk names a file
    // the user put there and the journal never took in: not ours to delete.
    bool removable =
        e.local.state == kLocalStateCommitted ||
        (e.local.state == kLocalStateNone && !e.local_file_exists());
    // A folder also needs its whole subtree deleted in the cloud and settled locally, so a child
    // with an unsent change keeps its parents.
    if (removable && e.updated.dir != 0) {
      removable = (!e.local_file_exists() || include_dirs) &&
                  subtree_removed_in_cloud(cx.tree, e);
    }
    if (removable) {
      deletable.push_back(e.path);
      icons.push_back(e.path);
      continue;
    }
    if (cx.tree.has_children(e))
      icons.push_back(e.path);
    // A local change still waiting wins: its record stays, loses the cloud's deletion, and can go
    // on to be uploaded.
    keep.push_back(e.path);
  }
  // Children before their parents, so a folder is empty when its turn
  // comes.
  std::sort(deletable.begin(), deletable.end(),
            [](const server_path& a, const server_path& b) {
              // A child's path extends its parent's and is therefore longer: "/a/b" with 4
              // characters comes before "/a" with 2.
              return a.size() > b.size();
            });
  for (const server_path& path : deletable) {
    if (!remove_entry_and_file(cx, path)) {
      // The local item stays (a folder that still holds files): so does its
      // record, without the cloud change, and the files are synced anew.
      result = false;
      keep.push_back(path);
    }
  }
  for (const server_path& path : keep) {
    bool stored = false;
    const file_journal_entry after = updated_reset(cx, path, &stored);
    // A file the user put where the cloud's version waited: the scan left
    // the path to that version's download, which is gone now. Nothing else
    // takes the file in before the next start, so it goes to the change
    // intake here, to reach the cloud.
    local_path local;
    if (stored && after.local.state == kLocalStateNone &&
        server_to_local_path(path, &local) && is_plain_file(local)) {
      cx.links.reupload_file(path);
    }
  }
  if (!icons.empty())
    cx.links.update_icon_states(icons);
  return result;
}

// Deletes the item on disk first and its records second. If the disk refuses, the record stays and
// still describes what is there.
bool remove_entry_and_file(journal_context& cx, const server_path& path) {
  local_path local;
  // The sync folder itself must never be removed, even if a path resolves to it.
  if (!server_to_local_path(path, &local) || local == sync_root_path())
    return false;
  // A folder on the way that links out of the sync folder: nothing there is
  // ours to delete.
  if (!resolves_inside_sync_folder(local) && file_exists_no_follow(local))
    return false;
  if (!remove_local_item(local))
    return false;
  return cx.tree.delete_subtree(path);
}

namespace {

// Goes on after a failure, so one stubborn item does not hold back the others; icons are updated
// for the removed paths.
bool remove_listed(journal_context& cx, const std::vector<server_path>& paths) {
  bool all = true;
  std::vector<server_path> removed;
  for (const server_path& path : paths) {
    file_journal_entry e;
    if (!cx.tree.get_entry(path, &e)) {
      all = false;
      continue;
    }
    if (remove_entry_and_file(cx, e.path))
      removed.push_back(e.path);
    else
      all = false;
  }
  cx.links.update_icon_states(removed);
  return all;
}

}  // namespace

// Best effort: failures are not reported. Callers that need to know use remove_entries_checked.
bool remove_entries(journal_context& cx,
                    const std::vector<server_path>& paths) {
  remove_listed(cx, paths);
  return true;
}

bool remove_entries_checked(journal_context& cx,
                            const std::vector<server_path>& paths) {
  return remove_listed(cx, paths);
}

namespace {

// The updated half becomes the committed local half, with the given times
// and namespace; the updated half is reset.
void take_updated_version(file_journal_entry& e,
                          int64_t mtime,
                          int64_t ctime,
                          int64_t ns) {
  // A reference into the same record, which is why the reset of the updated half must stay the
  // last step.
  const file_journal_side& u = e.updated;
  e.local.state = kLocalStateCommitted;
  e.local.fj_hash = u.fj_hash;
  e.local.size = u.size;
  e.local.dir = u.dir;
  e.local.blocklist = u.blocklist;
  e.local.django_id = u.django_id;
  e.local.mtime = mtime;
  e.local.ctime = ctime;
  e.local.ns = ns;
  e.local.action_id.clear();
  e.local.pending_details.clear();
  e.local.url = 0;
  e.updated.reset();
}

}  // namespace

bool promote_updated_to_local(journal_context& cx, file_journal_entry* entry) {
  return cx.tree.update_entry(
      entry->path,
      [](file_journal_entry& e, bool found) {
        if (!found)
          return false;
        // No file times are at hand, so the cloud's mtime serves as both times. They are passed by
        // value and outlive the reset.
        take_updated_version(e, e.updated.mtime, e.updated.mtime, e.updated.ns);
        return true;
      },
      entry);
}

// Writes the content from the caller's copy of the entry, then promotes the updated half as the
// journal stores it. The result is that of the promotion.
bool adopt_updated_version(journal_context& cx, file_journal_entry* entry) {
  set_local_content(cx, entry->path, entry->updated.fj_hash,
                    entry->updated.blocklist, entry->updated.django_id);
  return promote_updated_to_local(cx, entry);
}

bool apply_downloaded_update(journal_context& cx,
                             const download_result_record& rec,
                             file_journal_entry* entry) {
  const server_path path = entry->path.empty() ? rec.path : entry->path;
  return cx.tree.update_entry(
      path,
      [&rec](file_journal_entry& e, bool found) {
        // Without this test, a record with no folder byte in its updated half would become a
        // committed item of unknown kind.
        if (!found || e.updated.dir == kDirUnset)
          return false;
        take_updated_version(e, rec.mtime, rec.ctime, rec.namespace_id);
        return true;
      },
      entry);
}

namespace {

// The local half decides when its folder byte is set; the updated half is asked only for items
// that have no local version yet.
bool counts_as_dir(const file_journal_entry& e) {
  return e.local.dir == 1 || (e.local.dir == kDirUnset && e.updated.dir == 1);
}

}  // namespace

bool apply_download_result(journal_context& cx,
                           const download_result_record& rec) {
  file_journal_entry e;
  if (!cx.tree.get_entry(rec.path, &e) || e.path.empty())
    return false;
  // The path may have been excluded while its download ran. The waiting version is then dropped
  // instead of being recorded as present, and this counts as success.
  if (cx.links.is_ignored_by_selective_sync(e.path, counts_as_dir(e))) {
    bool stored = false;
    e = updated_reset(cx, e.path, &stored);
    cx.links.update_icon_state(e, kIconBits);
    return true;
  }
  const bool result = set_local_content(
      cx, e.path, e.updated.fj_hash, e.updated.blocklist, e.updated.django_id);
  apply_downloaded_update(cx, rec, &e);
  cx.links.update_icon_state(e, kIconBits);
  return result;
}

// The list form of apply_download_result: records that are missing are skipped, the icons are
// refreshed together at the end, and the result is true.
bool apply_download_results(journal_context& cx,
                            const std::vector<download_result_record>& recs) {
  std::vector<file_journal_entry> changed;
  for (const download_result_record& rec : recs) {
    file_journal_entry e;
    if (!cx.tree.get_entry(rec.path, &e) || e.path.empty())
      continue;
    if (cx.links.is_ignored_by_selective_sync(e.path, counts_as_dir(e))) {
      bool stored = false;
      e = updated_reset(cx, e.path, &stored);
    } else {
      apply_downloaded_update(cx, rec, &e);
    }
    changed.push_back(e);
  }
  if (!changed.empty())
    cx.links.refresh_entry_icons(changed);
  return true;
}

bool clear_updated_half(journal_context& cx,
                        const server_path& path,
                        file_journal_entry* entry) {
  bool stored = false;
  *entry = updated_reset(cx, path, &stored);
  return true;
}

// Makes two writes, so the updated half is already cleared when the file times cannot be read and
// false is returned.
bool clear_updated_half_refresh_mtime(journal_context& cx,
                                      const server_path& path,
                                      file_journal_entry* entry) {
  clear_updated_half(cx, path, entry);
  local_path local;
  int64_t mtime = -1;
  int64_t ctime = -1;
  if (!server_to_local_path(path, &local) ||
      !read_file_times(local, &mtime, &ctime)) {
    return false;
  }
  return cx.tree.update_entry(
      path,
      [mtime](file_journal_entry& e, bool found) {
        if (!found)
          return false;
        e.local.mtime = mtime;
        return true;
      },
      entry);
}

// Does both steps in one write per record. A file whose times cannot be read keeps its old mtime
// and still has its updated half cleared; an empty list gives false.
bool clear_updated_halves_refresh_mtime(journal_context& cx,
                                        const std::vector<server_path>& paths) {
  if (paths.empty())
    return false;
  bool all = true;
  std::vector<file_journal_entry> changed;
  for (const server_path& path : paths) {
    local_path local;
    int64_t mtime = -1;
    int64_t ctime = -1;
    const bool have_time = server_to_local_path(path, &local) &&
                           read_file_times(local, &mtime, &ctime);
    file_journal_entry after;
    const bool stored = cx.tree.update_entry(
        path,
        [&](file_journal_entry& e, bool found) {
          if (!found)
            return false;
          if (have_time)
            e.local.mtime = mtime;
          e.updated.reset();
          return true;
        },
        &after);
    if (stored)
      changed.push_back(after);
    else
      all = false;
  }
  if (!changed.empty())
    cx.links.refresh_entry_icons(changed);
  return all;
}

// Marks folders that already have records as committed in namespace `ns`. Other folders are
// skipped, and a waiting updated half is not touched.
bool record_synced_folders(journal_context& cx,
                           const std::vector<local_path>& folders,
                           int64_t ns) {
  std::vector<file_journal_entry> changed;
  for (const local_path& folder : folders) {
    file_journal_entry e;
    if (!cx.tree.get_entry(folder, &e))
      continue;
    int64_t mtime = -1;
    int64_t ctime = -1;
    // The result is ignored on purpose of the record: a folder whose times cannot be read is still
    // marked committed.
    read_file_times(folder, &mtime, &ctime);
    file_journal_entry after;
    const bool stored = cx.tree.update_entry(
        e.path,
        [&](file_journal_entry& r, bool found) {
          if (!found)
            return false;
          r.local.state = kLocalStateCommitted;
          r.local.dir = 1;
          r.local.url = 0;
          r.local.size = 0;
          r.local.ns = ns;
          // The same folder id the tree replies and the download pipeline
          // give folders, so that a listed folder compares as unchanged.
          r.local.fj_hash = folder_content_id();
          r.local.action_id.clear();
          r.local.pending_details.clear();
          r.local.mtime = mtime;
          r.local.ctime = ctime;
          return true;
        },
        &after);
    if (stored)
      changed.push_back(after);
  }
  if (!changed.empty())
    cx.links.refresh_entry_icons(changed);
  return true;
}

}  // namespace engine
