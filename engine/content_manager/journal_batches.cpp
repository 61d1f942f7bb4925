#include "engine/content_manager/journal_batches.h"

#include <iterator>

#include "engine/content_manager/comp_tree.h"
#include "engine/content_manager/journal_operations.h"
#include "engine/content_manager/journal_paths.h"
#include "engine/content_manager/shared_folder_marks.h"
#include "engine/database/database_sync.h"
#include "engine/database/file_journal_entry.h"
#include "engine/database/journal_entry_states.h"
#include "engine/database/path_key.h"
#include "engine/download/download_files.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

// Forgets the upload source recorded for `path`, if any.
void forget_upload_source(journal_context& cx, const server_path& path) {
  if (cx.db && !cx.db->get_local_path(path.str()).empty())
    cx.db->clear_upload_path(path.str());
}

}  // namespace

bool record_local_changes(journal_context& cx,
                          std::vector<local_change_record>* changes,
                          std::vector<file_journal_entry>* written,
                          std::vector<uint64_t>* generations) {
  std::vector<file_journal_entry> changed;
  std::vector<file_journal_entry> fresh;
  // A first scan's batches are new records, a watcher's mostly known ones.
  fresh.reserve(changes->size());
  for (local_change_record& change : *changes) {
    const server_path path = change_path(change);
    if (!is_valid_server_path(path.str()))
      continue;
    local_path local = change.local;
    if (local.empty())
      server_to_local_path(path, &local);
    int64_t ns = 0;
    if (!find_namespace_of_path(cx, local, &ns))
      ns = 0;
    change.namespace_id = ns;
    if (change.is_dir == 0 && cx.db && !change.upload_source.empty() &&
        cx.links.is_ignored_by_selective_sync(path, false)) {
      // Local paths are UTF-8 here, the code page of the stored column.
      cx.db->set_cloud_info_path(
          change.path_hash.empty() ? make_path_hash(path) : change.path_hash,
          kCloudInfoUpPath,
          platform::utf16_to_utf8(change.upload_source.str()));
    }
    file_journal_entry entry;
    entry.path = path;
    const bool stored = cx.tree.has_entry(path);
    if (stored && update_entry_for_change(cx, change, &entry)) {
      changed.push_back(std::move(entry));
      continue;
    }
    entry.reset();
    entry.path = path;
    prepare_local_change(cx, change, &entry.local, !stored);
    fresh.push_back(std::move(entry));
  }
  if (!changed.empty())
    cx.links.refresh_entry_icons(changed);
  std::vector<uint64_t> fresh_generations;
  const bool fresh_stored =
      fresh.empty() ||
      cx.tree.put_new_entries(
          fresh, written && generations ? &fresh_generations : nullptr);
  if (written) {
    written->reserve(written->size() + changed.size() + fresh.size());
    std::move(changed.begin(), changed.end(), std::back_inserter(*written));
    if (generations)
      generations->resize(written->size(), 0);
    if (fresh_stored) {
      std::move(fresh.begin(), fresh.end(), std::back_inserter(*written));
      if (generations) {
        fresh_generations.resize(fresh.size(), 0);
        generations->insert(generations->end(), fresh_generations.begin(),
                            fresh_generations.end());
      }
    }
  }
  return true;
}

bool record_committed_changes(journal_context& cx,
                              const std::vector<server_path>& paths,
                              std::vector<file_journal_entry>* written_records) {
  // Each record read once: a pending or failed change becomes committed,
  // a removal the cloud has not replaced is revived, both written in one
  // batch; the removals whose record goes are taken after it.
  bool every_record = true;
  std::vector<size_t> committed;
  std::vector<server_path> removal;
  std::vector<server_path> icons;
  std::vector<bool> written;
  std::vector<file_journal_entry> records;
  for (const server_path& path : paths)
    every_record = every_record && is_valid_server_path(path.str());
  cx.tree.update_entries(
      paths,
      [&](size_t i, file_journal_entry& e, bool found) {
        if (!found) {
          every_record = false;
          return false;
        }
        const uint8_t local = e.local.state;
        const uint8_t cloud = e.updated.state;
        if (local == kLocalStatePending || local == kLocalStateFailed) {
          committed.push_back(i);
          // The cloud's version this change replaced is gone from the
          // cloud now: applying it would put the older version over the
          // one just committed. (The caller withdrew its download.)
          if (e.update_is_replaced_version())
            e.updated.reset();
          e.local.state = kLocalStateCommitted;
          e.local.action_id.clear();
          e.local.pending_details.clear();
          return true;
        }
        if (local != kLocalStateDeleted)
          return false;
        if (cloud == kUpdatedStateNone || cloud == kUpdatedStateDeleted) {
          removal.push_back(e.path);
          icons.push_back(e.path);
          return false;
        }
        if (cloud == kUpdatedStatePending || cloud == kUpdatedStateFailed) {
          e.local.fj_hash.clear();
          e.local.state = kLocalStateNone;
          return true;
        }
        return false;
      },
      &written, &records);
  for (size_t i : committed)
    forget_upload_source(cx, paths[i]);
  if (written_records)
    written_records->assign(paths.size(), file_journal_entry());
  std::vector<file_journal_entry> changed;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i < written.size() && written[i]) {
      if (written_records)
        (*written_records)[i] = records[i];
      changed.push_back(std::move(records[i]));
    }
  }
  for (const server_path& path : removal) {
    forget_upload_source(cx, path);
    // The item is already gone here; only its record goes. Whatever is at
    // the path on disk now is a newer item, and stays: a file the user put
    // back while the removal waited (which the start's scan left to the
    // removal) goes to the change intake, to reach the cloud, as nothing
    // else takes it in before the next start.
    if (cx.tree.has_entry(path))
      cx.tree.delete_subtree(path);
    local_path local;
    if (server_to_local_path(path, &local) && is_plain_file(local))
      cx.links.reupload_file(path);
  }
  if (!icons.empty())
    cx.links.update_icon_states(icons);
  if (!changed.empty())
    cx.links.refresh_entry_icons(changed);
  return every_record;
}

bool record_server_change_batch(
    journal_context& cx,
    const std::map<server_path, server_change_record>& records) {
  std::vector<file_journal_entry> changed;
  std::vector<file_journal_entry> fresh;
  std::vector<file_journal_entry> report;
  std::vector<server_path> remembered;
  for (const auto& item : records) {
    const server_path& path = item.first;
    const auto& rec = item.second;
    if (!is_valid_server_path(path.str()))
      continue;
    bool found = false;
    file_journal_entry after;
    const bool stored = cx.tree.update_entry(
        path,
        [&](file_journal_entry& e, bool exists) {
          found = exists;
          if (!exists)
            return false;
          set_updated_from_record(rec, &e.updated);
          return true;
        },
        &after);
    const bool under_root = directly_under_root(cx, path);
    if (found) {
      if (stored) {
        changed.push_back(after);
        if (under_root)
          report.push_back(after);
      }
      continue;
    }
    file_journal_entry e;
    e.path = path;
    set_updated_from_record(rec, &e.updated);
    fresh.push_back(std::move(e));
    if (under_root)
      remembered.push_back(path);
  }
  if (!fresh.empty())
    cx.tree.put_new_entries(fresh);
  if (!changed.empty())
    cx.links.refresh_entry_icons(changed);
  for (const server_path& path : remembered) {
    file_journal_entry e;
    if (cx.tree.get_entry(path, &e))
      report.push_back(std::move(e));
  }
  if (!report.empty())
    cx.links.notify_operation_items(report, 5);
  return true;
}

}  // namespace engine
