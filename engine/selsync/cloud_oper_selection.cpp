// cloud_oper: the client's selective-sync changes: a new selection from the
// selection window, files and folders made cloud-only or kept on this
// computer again, re-included folders brought back, the window's folder
// list, and the deferred selection's work when the databases open.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "engine/content_manager/comp_tree.h"
#include "engine/content_manager/journal_paths.h"
#include "engine/database/database_sync.h"
#include "engine/database/file_journal_entry.h"
#include "engine/database/journal_entry_states.h"
#include "engine/database/file_name_filter.h"
#include "engine/dispatcher/tree_links.h"
#include "engine/download/download_files.h"
#include "engine/selsync/cloud_oper.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

constexpr char16_t kCloudOperSelectionRoot[] = u"/";

std::string cloud_oper_selection_utf8(const std::u16string& text) {
  return platform::utf16_to_utf8(text);
}

bool path_exists(const std::u16string& path) {
  struct stat st;
  return ::lstat(cloud_oper_selection_utf8(path).c_str(), &st) == 0;
}

std::u16string cloud_oper_selection_last_component(const std::u16string& path) {
  const size_t slash = path.rfind(u'/');
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

std::u16string backslashed(std::u16string path) {
  std::replace(path.begin(), path.end(), u'/', u'\\');
  return path;
}

}  // namespace

bool cloud_oper::drop_changed(path_list* list) {
  const size_t before = list->size();
  list->erase(std::remove_if(list->begin(), list->end(),
                             [this](const std::u16string& p) {
                               return !has_no_local_changes(server_path(p));
                             }),
              list->end());
  return list->size() != before;
}

void cloud_oper::tip(int32_t first, int32_t second) {
  links().show_tip(links().locale_text(first), links().locale_text(second));
}

// --- New selection ---

void cloud_oper::set_sel_sync(int32_t flags, std::vector<std::u16string> list) {
  _selSyncFlags = static_cast<uint32_t>(flags);
  _pendingSelection = std::move(list);
  if (flags & kSelSyncClear) {
    clear_ignore_list();
    return;
  }
  if (flags & kSelSyncCancel) {
    if ((flags & kSelSyncCompareLoaded) && sel_listing_outstanding_) {
      links().cancel_redownload_tree();
      sel_listing_outstanding_ = false;
    }
    return;
  }
  normalize_list(&_pendingSelection);
  path_list added = _pendingSelection;
  path_list removed = _ignoreList;
  normalize_list(&removed);
  if (flags & kSelSyncCompareLoaded) {
    removed.clear();
    if (DatabaseSync* db = links().db())
      db->get_applied_ignore_list(&removed);
  }
  diff_ignore_lists(&added, &removed);
  normalize_list(&added);
  normalize_list(&removed);
  int32_t result = 0;
  if (flags & kSelSyncApplyNow) {
    leave_full_cloud_if_set();
    if (drop_changed(&added))
      tip(kTipExcludeChanged, kTipChangedDetail);
    if (drop_changed(&removed))
      tip(kTipIncludeChanged, kTipChangedDetail);
    _ignoreList.insert(_ignoreList.end(), added.begin(), added.end());
    store_ignore_list();
    path_list stop = added;
    redownload_queue(&stop, kQueueRemove, 1);
    cancel_downloads_below(added);
    to_cloud_list_ = added;
    apply_cloud_conversion();
    to_cloud_list_.clear();
    if (!re_sync_dir(&removed, 1))
      result = 1;
    normalize_list(&_ignoreList);
    store_ignore_list();
  } else if (flags & kSelSyncCompareLoaded) {
    _ignoreList = _pendingSelection;
    _toUpdateList = removed;
    deferred_exclude_list_ = added;
    store_ignore_list();
    _deferredApply = true;
    // Only the local copies wait for the databases' next opening: nothing
    // more comes down into these folders from now on.
    cancel_downloads_below(added);
  }
  if (!_ignoreList.empty())
    links().report_sel_sync_used();
  if (removed.empty())
    links().fire_set_sel_sync(result);
}

// --- Make cloud-only, keep on this computer ---

void cloud_oper::convert_to_cloud(int32_t, std::vector<std::u16string> paths) {
  if (full_cloud()) {
    set_full_cloud(false);
    if (DatabaseSync* db = links().db())
      db->set_full_cloud(false);
  }
  to_cloud_list_.clear();
  collect_request_paths(paths, 1);
  normalize_list(&to_cloud_list_);
  path_list added = to_cloud_list_;
  path_list current = _ignoreList;
  normalize_list(&current);
  diff_ignore_lists(&added, &current);
  if (drop_changed(&added))
    tip(kTipExcludeChanged, kTipChangedDetail);
  _ignoreList.insert(_ignoreList.end(), added.begin(), added.end());
  store_ignore_list();
  cancel_downloads_below(added);
  redownload_queue(&added, kQueueRemove, 1);
  normalize_list(&_ignoreList);
  store_ignore_list();
  apply_cloud_conversion();
  to_cloud_list_.clear();
  // The local copies of the folders now kept in the cloud only go, as the
  // databases' opening removes those of a deferred selection: left on the
  // disk they would be renamed aside (and uploaded as copies) at the next
  // start. The ignore list is stored first, so the engine's watcher takes
  // these removals for the exclusion, not for deletions to send to the
  // cloud. A file (a file is never excluded by itself) stays.
  for (const std::u16string& folder : added)
    queue_local_delete(server_path(folder));
  drain_delete_queue();
}

void cloud_oper::collect_sibling_folders(const path_list& selection,
                                         path_list* siblings) {
  if (selection.empty())
    return;
  std::u16string child = selection.front();
  std::u16string folder = parent_server_path(server_path(child)).str();
  if (folder.empty() || !is_ignored_by_selective_sync(server_path(folder), true))
    return;
  comp_tree* journal = links().journal();
  while (!folder.empty() && folder != kCloudOperSelectionRoot &&
         is_ignored_by_selective_sync(server_path(folder), true)) {
    file_journal_entry entry;
    std::vector<cloud_item> items;
    if (journal && journal->get_entry(server_path(folder), &entry))
      build_items(entry, true, &items);
    for (const cloud_item& item : items) {
      if (!item.is_directory)
        continue;
      std::u16string path = item.parent_folder;
      if (path != kCloudOperSelectionRoot)
        path += u"/";
      path += item.name;
      if (path != child)
        siblings->push_back(path);
    }
    child = folder;
    folder = parent_server_path(server_path(folder)).str();
  }
  to_local_list_.push_back(child);
}

void cloud_oper::convert_to_sync(int32_t, std::vector<std::u16string> paths) {
  leave_full_cloud_if_set();
  to_local_list_.clear();
  collect_request_paths(paths, 2);
  _pendingSelection = to_local_list_;
  path_list keep;
  collect_sibling_folders(_pendingSelection, &keep);
  path_list back = to_local_list_;
  normalize_list(&back);
  if (drop_changed(&keep))
    tip(kTipExcludeChanged, kTipChangedDetail);
  if (drop_changed(&back)) {
    tip(kTipIncludeChanged, kTipChangedDetail);
    return;
  }
  path_list stop = keep;
  redownload_queue(&stop, kQueueRemove, 1);
  to_cloud_list_ = keep;
  apply_cloud_conversion();
  to_cloud_list_.clear();
  normalize_list(&_ignoreList);
  path_list local_copy = to_local_list_;
  diff_ignore_lists(&_ignoreList, &local_copy);
  _ignoreList.insert(_ignoreList.end(), keep.begin(), keep.end());
  store_ignore_list();
  apply_local_conversion();
  re_sync_dir(&back, 1);
  normalize_list(&_ignoreList);
  store_ignore_list();
  links().fire_converted_to_local();
}

// --- Folders back into the selection ---

bool cloud_oper::re_sync_dir(path_list* list, int32_t kind) {
  if (list->empty())
    return true;
  bool ok = true;
  path_list failed;
  for (auto it = list->begin(); it != list->end();) {
    local_path local;
    bool back = server_to_local_path(server_path(*it), &local);
    if (back && path_exists(local.str())) {
      std::u16string aside;
      make_aside_path(&aside, local.str());
      back = aside != local.str() &&
             ::rename(cloud_oper_selection_utf8(local.str()).c_str(),
                      cloud_oper_selection_utf8(aside).c_str()) == 0 &&
             !path_exists(local.str());
    }
    if (back) {
      ++it;
      continue;
    }
    ok = false;
    links().show_tip(links().locale_text(kTipIncludeChanged),
                     links().locale_text(kTipAsideFailedBefore) + local.str() +
                         links().locale_text(kTipAsideFailedMiddle) +
                         backslashed(*it) +
                         links().locale_text(kTipAsideFailedAfter));
    failed.push_back(*it);
    it = list->erase(it);
  }
  path_list queued = *list;
  redownload_queue(&queued, kQueueAdd, kind);
  if (!failed.empty()) {
    links().post_task([this, failed = std::move(failed)]() mutable {
      convert_to_cloud(0, std::move(failed));
    });
  }
  return ok;
}

void cloud_oper::re_sync_pending() {
  path_list pending = _toUpdateList;
  re_sync_dir(&pending, 1);
  _toUpdateList.clear();
}

// --- The selection window's folder list ---

void cloud_oper::get_sel_sync_path_list(const std::u16string& path,
                                        int32_t flags) {
  _selSyncFlags = static_cast<uint32_t>(flags);
  selection_list_folder_ =
      path.empty() ? std::u16string(kCloudOperSelectionRoot) : path;
  path_list collected;
  if (flags & kSelSyncApplyNow) {
    list_folders_from_journal(server_path(selection_list_folder_), &collected);
  } else if (flags & kSelSyncCompareLoaded) {
    if (links().request_redownload_tree(server_path(selection_list_folder_),
                                        kTreeOfSelection)) {
      sel_listing_outstanding_ = true;
      return;
    }
    // Refused while another of selective sync's tree requests is out: no
    // reply will come, so the window is answered as for a failed request
    // rather than left waiting.
    links().fire_sel_sync_list({});
    return;
  }
  std::vector<sel_sync_item> items;
  if (!path.empty()) {
    for (const std::u16string& p : collected) {
      sel_sync_item item;
      item.name = cloud_oper_selection_last_component(p);
      item.selected = is_under_ignore_list(p) ? 0 : 1;
      items.push_back(std::move(item));
    }
  } else {
    collected.insert(collected.end(), _ignoreList.begin(), _ignoreList.end());
    build_tree_list(&collected, &items, true);
  }
  links().fire_sel_sync_list(items);
}

void cloud_oper::on_sel_sync_tree(int32_t,
                                  const tree_reply* reply,
                                  bool failed) {
  sel_listing_outstanding_ = false;
  if (failed || !reply) {
    links().fire_sel_sync_list({});
    return;
  }
  path_list collected;
  std::u16string last_folder;
  for (const tree_group& g : reply->groups) {
    if (!g.path.empty())
      collected.push_back(g.path);
    for (const tree_entry& e : g.entries) {
      std::u16string name = e.name;
      if (name.empty() || name.front() != u'/')
        name.insert(name.begin(), u'/');
      collected.push_back(g.path + name);
    }
    last_folder = g.path;
  }
  std::vector<sel_sync_item> items;
  if (selection_list_folder_ == kCloudOperSelectionRoot) {
    collected.insert(collected.end(), _ignoreList.begin(), _ignoreList.end());
    build_tree_list(&collected, &items, true);
  } else {
    for (const std::u16string& p : collected) {
      if (p == selection_list_folder_ || p == selection_list_folder_ + u"/" ||
          p == last_folder)
        continue;
      sel_sync_item item;
      item.name = cloud_oper_selection_last_component(p);
      item.selected = is_under_ignore_list(p) ? 0 : 1;
      items.push_back(std::move(item));
    }
  }
  links().fire_sel_sync_list(items);
}

void cloud_oper::on_selsync_tree_result(int32_t error,
                                        const tree_reply& reply,
                                        bool failed) {
  // A reply with a result other than 0 is a refusal.
  if (!failed && reply.result != 0) {
    failed = true;
    error = kRedownloadServerError;
  }
  switch (reply.sub_kind) {
    case kTreeOfFolder:
      if (failed)
        on_redownload_tree_result(error, true, reply.result, true, 1);
      else
        on_redownload_tree_result(0, true, reply.result, false, 2);
      break;
    case 1:
      // The selection tree of get_sel_sync_list (sel_sync's own request).
      _reDownloadBusy = false;
      on_sel_sync_tree(error, &reply, failed);
      break;
    case kTreeOfSelection:
      on_sel_sync_tree(error, &reply, failed);
      break;
    default:
      break;
  }
  // A queued folder whose request found the dispatcher busy goes now.
  start_next_redownload();
}

// --- Work at database open ---

void cloud_oper::queue_local_delete(const server_path& path) {
  local_path local;
  struct stat st;
  if (!server_to_local_path(path, &local) ||
      ::lstat(cloud_oper_selection_utf8(local.str()).c_str(), &st) != 0 ||
      !S_ISDIR(st.st_mode))
    return;
  comp_tree* journal = links().journal();
  // Only what the journal knows as synced and unchanged goes: a file with
  // local changes, one changed on the disk since (its size or time differ
  // from the journal's, the watcher has not told yet), or one the journal
  // has never seen, stays (and so does its folder, which is removed only
  // when empty).
  const auto unchanged = [&](const std::u16string& p, const struct stat& st) {
    server_path s;
    file_journal_entry e;
    int64_t mtime = 0, ctime = 0;
    return journal && local_to_server_path(local_path(p), &s) &&
           journal->get_entry(s, &e) &&
           e.local.state == kLocalStateCommitted &&
           e.local.size == static_cast<int64_t>(st.st_size) &&
           read_file_times(local_path(p), &mtime, &ctime) &&
           e.local.mtime == mtime;
  };
  _deleteQueue.push_back(delete_record{local.str(), std::string(), 0, 1});
  FileEnumFilter below(local, true, 3);
  for (std::u16string p = below.Next(); !p.empty(); p = below.Next()) {
    struct stat sp;
    if (::lstat(cloud_oper_selection_utf8(p).c_str(), &sp) != 0)
      continue;
    const bool dir = S_ISDIR(sp.st_mode);
    if (dir || (S_ISREG(sp.st_mode) && unchanged(p, sp)))
      _deleteQueue.push_back(delete_record{p, std::string(), 0, 1});
  }
}

}  // namespace engine
