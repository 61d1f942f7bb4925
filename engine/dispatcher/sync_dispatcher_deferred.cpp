// Cloud changes waiting in the dispatcher's queues: the deferred changes of
// tree results and the cloud deletions below folders selective sync keeps
// off, worked through at most kPathsPerRun per run so that a large listing
// never blocks the sync thread (a run that leaves more behind is followed
// at once on the fast queue timer, not on the next queue poll); and the
// notice of files the cloud-file operations uploaded.
//
// Local files are never lost to a cloud deletion: a file goes to the cache of
// deleted files, and a folder is removed only when it holds nothing of value
// (delete_folder_if_disposable); a folder that still holds something is kept
// and its synced content announced again as local changes.
#include <algorithm>
#include <filesystem>

#include "engine/content_manager/journal_paths.h"
#include "engine/database/file_name_filter.h"
#include "engine/database/journal_entry_states.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/facade/CPlexa.h"
#include "platform/text/utf.h"

namespace engine {

bool checked_local_path(const std::u16string& server, local_path* out);

namespace {

constexpr size_t kPathsPerRun = 200;
constexpr int32_t kCheckRefused = -3008;
constexpr int32_t kBadArgument = 87;
constexpr uint8_t kKeptFolderIconState = 0x02;

bool entry_is_dir(const file_journal_entry& e) {
  const uint8_t d = e.local.dir != kDirUnset ? e.local.dir : e.updated.dir;
  return d == 1;
}

bool exists_locally(const local_path& p) {
  std::error_code ec;
  return std::filesystem::symlink_status(platform::utf16_to_utf8(p.str()), ec)
                 .type() != std::filesystem::file_type::not_found &&
         !ec;
}

bool on_disk(const server_path& path) {
  local_path local;
  return checked_local_path(path.str(), &local) && exists_locally(local);
}

// What one run gathers and hands on after its walk.
struct run_lists {
  std::vector<server_path> downloads;
  std::vector<server_path> deletions;
  std::vector<std::pair<server_path, uint8_t>> icons;
  std::vector<file_journal_entry> re_added;
  std::vector<file_journal_entry> subtree;
  std::vector<file_journal_entry> removed;
};

}  // namespace

void sync_dispatcher::collect_synced_subtree(
    const file_journal_entry& entry,
    std::vector<file_journal_entry>* out) {
  std::vector<file_journal_entry> children;
  tree().journal_children(entry, &children);
  for (const file_journal_entry& c : children) {
    if (c.local.state != kLocalStatePending &&
        c.local.state != kLocalStateFailed)
      continue;
    if (tree().journal_has_children(c))
      collect_synced_subtree(c, out);
    out->push_back(c);
  }
}

namespace {

// Keeps a folder the cloud deleted: it stays on disk, its synced content is
// announced again and the cloud deletion of the path is recorded.
void keep_folder(sync_dispatcher* d,
                 const file_journal_entry& e,
                 run_lists* lists) {
  lists->icons.emplace_back(e.path, kKeptFolderIconState);
  lists->re_added.push_back(e);
  d->collect_synced_subtree(e, &lists->subtree);
  lists->deletions.push_back(e.path);
}

}  // namespace

void sync_dispatcher::run_deferred_changes_soon() {
  deferred_backlog = true;
  if (!fast_queue_timer.is_running())
    fast_queue_timer.start(FROM_HERE_NAMED("sync_dispatcher::fast_queue"), 1,
                           [this] { poll_pending_paths(); });
}

void sync_dispatcher::process_deferred_changes() {
  deferred_backlog = false;
  if (halted || !scan_complete)
    return;
  std::vector<std::u16string> ignore_list;
  tree().selective_sync_ignore_list(&ignore_list);
  run_lists lists;
  uint32_t removed_count = 0;
  local_path last_removed;

  size_t walked = 0, settled_count = 0;
  for (auto it = deferred_changes.begin();
       it != deferred_changes.end() && walked < kPathsPerRun; ++walked) {
    const server_path path(*it);
    file_journal_entry e;
    if (!tree().journal_entry(path, &e)) {
      it = deferred_changes.erase(it);
      ++settled_count;
      continue;
    }
    local_path local;
    const bool has_local = checked_local_path(path.str(), &local);
    bool settled = true;
    if (e.updated.state == kUpdatedStatePending) {
      if (!tree().entry_ignored_by_selective_sync(e))
        lists.downloads.push_back(path);
    } else if (e.updated.state == kUpdatedStateDeleted) {
      const bool is_dir = entry_is_dir(e);
      const bool excluded = tree().is_ignored_by_selective_sync(path, is_dir);
      const bool present = has_local && exists_locally(local);
      if (!excluded && !present) {
        lists.deletions.push_back(path);
      } else if (!is_dir && e.updated.dir == 0 &&
                 e.local.state == kLocalStateCommitted) {
        if (excluded) {
          lists.deletions.push_back(path);
        } else {
          settled = false;  // the next run records the deletion
          if (tree().move_to_cache(local)) {
            lists.removed.push_back(e);
            last_removed = local;
            ++removed_count;
          }
        }
      } else if (!is_dir) {
        // A file that changed here since: its local version stays and is
        // uploaded again; the journal only forgets the cloud's copy.
        lists.deletions.push_back(path);
      } else if (excluded) {
        if (!tree().journal_has_children(e)) {
          lists.deletions.push_back(path);
          tree().update_list_item(path);
        } else if (subtree_has_pending_deletion(e)) {
          settled = false;
        } else {
          keep_folder(this, e, &lists);
        }
      } else if (tree().journal_has_children(e)) {
        if (subtree_has_pending_deletion(e))
          settled = false;
        else
          keep_folder(this, e, &lists);
      } else {
        int32_t code = 0;
        // Only an empty folder (or one holding nothing but names the engine
        // never syncs) is removed; anything else the user put there stays.
        if (!has_local ||
            delete_folder_if_disposable(local.str(), &code,
                                        [](const std::u16string& name) {
                                          return is_ignored_name(name);
                                        })) {
          lists.removed.push_back(e);
          last_removed = local;
          ++removed_count;
          lists.deletions.push_back(path);
        } else if (code == kCheckRefused) {
          keep_folder(this, e, &lists);
        } else if (code == kBadArgument) {
          lists.deletions.push_back(path);
        } else {
          settled = false;
        }
      }
    }
    if (settled) {
      it = deferred_changes.erase(it);
      ++settled_count;
    } else {
      ++it;
    }
  }
  // More than a run's worth waits and this run moved on: the next run
  // follows at once on the fast queue timer (poll_pending_paths) rather
  // than on the next second's queue poll, so a long list of cloud changes
  // goes at the pace of the work, still kPathsPerRun at a time with the
  // sync thread free in between. A run that settled nothing (paths that
  // wait for something else) leaves the rest to the queue poll.
  if (walked == kPathsPerRun && settled_count != 0 &&
      !deferred_changes.empty())
    run_deferred_changes_soon();

  if (!lists.removed.empty())
    tree().record_history(lists.removed, 6);
  if (removed_count == 1)
    tree().show_deleted_file_tip(last_removed);
  else if (removed_count > 1)
    tree().show_deleted_files_tip(removed_count);
  if (!lists.downloads.empty()) {
    std::vector<std::u16string> paths;
    for (const server_path& p : lists.downloads)
      paths.push_back(p.str());
    std::vector<download_target> targets(paths.size());
    links().hand_downloads(std::move(paths), std::move(targets));
  }
  if (!lists.deletions.empty())
    tree().apply_server_deletions(lists.deletions, false);
  for (const auto& [p, state] : lists.icons)
    links().queue_icon_state(p, state);
  if (!lists.re_added.empty()) {
    tree().announce_local_changes(lists.re_added);
    commit_retry = true;
  }
  if (!lists.subtree.empty())
    tree().refresh_entry_icons(lists.subtree);
}

void sync_dispatcher::process_pending_paths() {
  if (halted || !scan_complete)
    return;
  run_lists lists;
  size_t walked = 0;
  for (auto it = pending_paths.begin();
       it != pending_paths.end() && walked < kPathsPerRun; ++walked) {
    const server_path path(*it);
    file_journal_entry e;
    bool settled = true;
    if (!tree().journal_entry(path, &e)) {
    } else if (e.updated.state == kUpdatedStatePending) {
      lists.downloads.push_back(path);
    } else if (e.updated.state != kUpdatedStateDeleted) {
    } else if (entry_is_dir(e)) {
      if (!tree().journal_has_children(e)) {
        lists.deletions.push_back(path);
        tree().update_list_item(path);
      } else if (subtree_has_pending_deletion(e)) {
        settled = false;
      } else {
        keep_folder(this, e, &lists);
      }
    } else if (on_disk(path) && !tree().entry_ignored_by_selective_sync(e)) {
      // A file's cloud removal the start's scan found recorded but not
      // applied (the engine stopped in between), its file still here: it
      // goes the way of every cloud removal, which keeps a synced file in
      // the cache of deleted files and holds the status until it is done.
      deferred_changes.push_back(path.str());
    } else {
      lists.deletions.push_back(path);
    }
    if (settled)
      it = pending_paths.erase(it);
    else
      ++it;
  }
  if (!lists.downloads.empty()) {
    std::vector<std::u16string> paths;
    for (const server_path& p : lists.downloads)
      paths.push_back(p.str());
    std::vector<download_target> targets(paths.size());
    links().hand_downloads(std::move(paths), std::move(targets));
  }
  if (!lists.deletions.empty())
    tree().apply_server_deletions(lists.deletions, true);
  for (const auto& [p, state] : lists.icons)
    links().queue_icon_state(p, state);
  if (!lists.re_added.empty()) {
    tree().announce_local_changes(lists.re_added);
    commit_retry = true;
  }
  if (!lists.subtree.empty())
    tree().refresh_entry_icons(lists.subtree);
}

void sync_dispatcher::notify_upload_cloud_files(
    const std::vector<std::u16string>& paths) {
  const server_path root = tree().cloud_operations_root();
  std::vector<std::u16string> uploaded;
  std::vector<file_journal_entry> excluded;
  for (const std::u16string& p : paths) {
    const server_path path(p);
    // Only a path with a cloud copy's target, or one right below the cloud
    // operations' folder, has anything to tell: the record of any other (a
    // first scan's every file) is not read.
    std::u16string target;
    const bool has_target = tree().cloud_info_target(path, &target);
    const bool below_root = parent_server_path(path) == root;
    if (!has_target && !below_root)
      continue;
    file_journal_entry e;
    if (!tree().journal_entry(path, &e))
      continue;
    if (has_target) {
      tree().set_icon_state(e, 0x24);
      uploaded.push_back(p);
    }
    if (below_root && tree().is_ignored_by_selective_sync(path, entry_is_dir(e)))
      excluded.push_back(e);
  }
  if (!uploaded.empty() && facade_)
    facade_->Fire_OnUploadCloudFiles(uploaded);
  if (!excluded.empty())
    tree().notify_operation_items(excluded, 5);
}

}  // namespace engine
