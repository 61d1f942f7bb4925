/*
 * Answers whether selective sync keeps a path off this computer, and does the bookkeeping when the
 * selection changes. The path tests reduce a path to its folder, then decide by the atomic
 * full-cloud flag or by a copy of the ignore list held by DatabaseSync; some first ask the journal
 * whether the path is a folder. Sync-thread operations work on the object's own _ignoreList, which
 * is handed on with store_ignore_list or set_applied_ignore_list after it changes. Conversions
 * take two steps: collect_request_paths fills the lists, then apply_cloud_conversion or
 * apply_local_conversion walks the journal below each path. Local deletions are queued and removed
 * together by drain_delete_queue.
 */
#include "engine/selsync/cloud_oper.h"

#include <unistd.h>

#include <algorithm>

#include "engine/content_manager/comp_tree.h"
#include "engine/content_manager/journal_paths.h"
#include "engine/core/engine_singleton.h"
#include "engine/database/database_sync.h"
#include "engine/database/file_journal_entry.h"
#include "engine/database/file_name_filter.h"
#include "engine/database/path_key.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

constexpr char16_t kRoot[] = u"/";

// The record's folder byte: the local half's when known, else the updated
// half's.
bool entry_is_dir(const file_journal_entry& e) {
  // 255 in the local half means unknown. With local 255 and updated 1 the record is a folder; with
  // local 0 and updated 1 it is a file, because a known local value wins.
  return e.local.dir != 255 ? e.local.dir == 1 : e.updated.dir == 1;
}

std::u16string parent_of(const std::u16string& path) {
  return parent_server_path(server_path(path)).str();
}

// Adds 32 to A-Z only, so 'A' (65) becomes 'a' (97); letters outside ASCII keep their case.
std::u16string lower_ascii(std::u16string text) {
  for (char16_t& c : text) {
    if (c >= u'A' && c <= u'Z')
      c = static_cast<char16_t>(c + 32);
  }
  return text;
}

}  // namespace

cloud_oper* cloud_oper::GetInstance() {
  return engine_singleton<cloud_oper>::get();
}

// Both containers exist from the start because remote_delete_list() dereferences its pointer
// unchecked. full_cloud_ starts true, so until it is cleared the tests treat folders below the
// root as excluded.
cloud_oper::cloud_oper()
    : deleted_excluded_list_(std::make_unique<std::set<server_path>>()),
      remote_delete_list_(std::make_unique<std::vector<std::u16string>>()) {}

cloud_oper::~cloud_oper() = default;

void cloud_oper::on_ignore_list_changed() {
  selsync_observers::notify_changed(_ignoreList);
}

void cloud_oper::on_delete_queue_drained() {}

// --- Path tests ---

path_list cloud_oper::live_ignore_list() {
  path_list list;
  if (DatabaseSync* db = links().db())
    db->get_selective_sync_ignore_list(&list);
  return list;
}

bool cloud_oper::nothing_excluded() {
  if (full_cloud_.load())
    return false;
  DatabaseSync* db = links().db();
  // Without a database no folder counts as excluded, the same answer an empty list gives.
  return !db || db->selective_sync_ignore_list_empty();
}

bool cloud_oper::server_form(const server_path& path, server_path* out) const {
  *out = normalize_server_path(path);
  return true;
}

// A file is judged by its parent folder and a folder by itself: "/A/b.txt" is tested as "/A". A
// file directly under the root is therefore never ignored, not even in full-cloud mode.
bool cloud_oper::is_ignored_by_selective_sync(const server_path& path,
                                              bool is_dir) {
  if (nothing_excluded())
    return false;
  server_path s;
  server_form(path, &s);
  if (s.empty() || s.str() == kRoot)
    return false;
  const std::u16string folder = is_dir ? s.str() : parent_of(s.str());
  if (folder.empty() || folder == kRoot)
    return false;
  // The flag is read again because nothing_excluded() also returns false for a non-empty list. In
  // full-cloud mode a folder below the root is excluded without copying the list.
  if (full_cloud_.load())
    return true;
  return path_in_folder_list(folder, live_ignore_list());
}

bool cloud_oper::is_ignored_by_selective_sync(const local_path& path,
                                              bool is_dir) {
  server_path s;
  if (!local_to_server_path(path, &s))
    return false;
  return is_ignored_by_selective_sync(s, is_dir);
}

// The caller supplies the list, so one copy can serve a whole scan. The path is used as given,
// without normalize_server_path, and the record rather than the caller decides between folder and
// file.
bool cloud_oper::entry_ignored_by_selective_sync(const server_path& path,
                                                 const path_list& list) {
  if (path.empty())
    return false;
  // Nothing can match an empty list outside full-cloud mode: the record
  // need not be read (the start-up scan asks this of every item).
  if (list.empty() && !full_cloud_.load())
    return false;
  comp_tree* journal = links().journal();
  file_journal_entry e;
  if (!journal || !journal->get_entry(path, &e))
    return false;
  const std::u16string folder =
      entry_is_dir(e) ? path.str() : parent_of(path.str());
  if (folder.empty() || folder == kRoot)
    return false;
  if (full_cloud_.load())
    return true;
  return path_in_folder_list(folder, list);
}

bool cloud_oper::journal_path_ignored_by_selective_sync(
    const server_path& path) {
  if (nothing_excluded())
    return false;
  server_path s;
  server_form(path, &s);
  if (s.empty() || s.str() == kRoot)
    return false;
  comp_tree* journal = links().journal();
  file_journal_entry e;
  if (!journal || !journal->get_entry(s, &e))
    return false;
  // Only the folder to compare is lowered; the journal lookup above used the path with its letters
  // unchanged.
  const std::u16string folder =
      lower_ascii(entry_is_dir(e) ? s.str() : parent_of(s.str()));
  if (folder.empty() || folder == kRoot)
    return false;
  if (full_cloud_.load())
    return true;
  return path_in_folder_list(folder, live_ignore_list());
}

bool cloud_oper::has_ignored_descendant(const server_path& path) {
  if (full_cloud_.load())
    return true;
  for (const std::u16string& e : live_ignore_list()) {
    if (lies_under(e, path.str()))
      return true;
  }
  return false;
}

bool cloud_oper::is_sel_sync_active() {
  return !_ignoreList.empty() || full_cloud_.load();
}

// --- Full cloud ---

void cloud_oper::set_full_cloud(bool flag) {
  if (!flag) {
    full_cloud_.store(false);
    return;
  }
  const local_path root = links().sync_root();
  FileEnumFilter folders(root, false, 2);
  // The first result is enough: one sub-folder turns the mode off, so a call with true can also
  // clear a flag that was set.
  full_cloud_.store(folders.Next().empty());
}

void cloud_oper::leave_full_cloud() {
  path_list folders;
  comp_tree* journal = links().journal();
  file_journal_entry root;
  if (journal && journal->get_entry(server_path(kRoot), &root)) {
    std::vector<file_journal_entry> below;
    journal->list_descendants(root, &below);
    for (const file_journal_entry& e : below) {
      if (e.is_dir())
        folders.push_back(e.path.str());
    }
  }
  normalize_list(&folders);
  _ignoreList = std::move(folders);
  store_ignore_list();
  // Cleared only after the new list has gone to store_ignore_list, so until then the path tests
  // keep answering from the flag.
  full_cloud_.store(false);
  if (DatabaseSync* db = links().db())
    db->set_full_cloud(false);
}

void cloud_oper::leave_full_cloud_if_set() {
  if (full_cloud_.load())
    leave_full_cloud();
}

// --- Renames ---

void cloud_oper::track_excluded_rename(const server_path& new_path, bool done) {
  server_path s;
  server_form(new_path, &s);
  const server_path parent = parent_server_path(s);
  // An excluded parent already covers the renamed folder, so it needs no entry of its own.
  if (!parent.empty() && is_ignored_by_selective_sync(parent, true))
    return;
  std::unique_lock<std::mutex> hold(renames_lock_);
  // A rename takes two calls with the same new path: done == false notes it as pending, done ==
  // true removes the note and adds the path to the ignore list. A finishing call without a
  // matching note changes nothing.
  if (!done) {
    pending_renames_.push_back(s.str());
    return;
  }
  auto it =
      std::find(pending_renames_.begin(), pending_renames_.end(), s.str());
  if (it == pending_renames_.end())
    return;
  pending_renames_.erase(it);
  // The lock guards only the pending renames; releasing it here keeps is_pending_rename callers
  // from waiting while the list is stored.
  hold.unlock();
  _ignoreList.push_back(s.str());
  store_ignore_list();
}

bool cloud_oper::is_pending_rename(const server_path& path) {
  std::lock_guard<std::mutex> hold(renames_lock_);
  return std::find(pending_renames_.begin(), pending_renames_.end(),
                   path.str()) != pending_renames_.end();
}

// --- Journal walks ---

bool cloud_oper::has_no_local_changes(const server_path& path) {
  comp_tree* journal = links().journal();
  file_journal_entry e;
  // A path that cannot be looked up counts as changed, the cautious answer for a caller about to
  // drop local copies.
  if (!journal || !journal->get_entry(path, &e))
    return false;
  if (e.local.state == 2 || e.local.state == 3)
    return false;
  std::vector<file_journal_entry> children;
  journal->list_children(e, &children);
  for (const file_journal_entry& c : children) {
    if (c.local.state == 2 || c.local.state == 3)
      return false;
    // Only children with children of their own are descended into; the state of the others was
    // settled by the check above.
    if (journal->has_children(c) && !has_no_local_changes(c.path))
      return false;
  }
  return true;
}

// Appends results from deeper folders first, then the direct children, then the entry itself. An
// excluded child that has children is appended by both loops, so callers must accept repeated
// paths.
void cloud_oper::collect_cloud_paths(const file_journal_entry& entry,
                                     std::vector<std::u16string>* out) {
  comp_tree* journal = links().journal();
  if (!journal)
    return;
  const auto excluded = [this](const file_journal_entry& e) {
    return is_ignored_by_selective_sync(e.path, entry_is_dir(e));
  };
  const auto cloud_only = [](const file_journal_entry& e) {
    return e.updated.state == 4 || e.updated.state == 5;
  };
  std::vector<file_journal_entry> children;
  journal->list_children(entry, &children);
  for (const file_journal_entry& c : children) {
    if (!journal->has_children(c))
      continue;
    // An excluded folder stands for everything below it, so its subtree is not walked.
    if (excluded(c))
      out->push_back(c.path.str());
    else
      collect_cloud_paths(c, out);
  }
  for (const file_journal_entry& c : children) {
    if (excluded(c) || cloud_only(c))
      out->push_back(c.path.str());
  }
  if (excluded(entry) || cloud_only(entry))
    out->push_back(entry.path.str());
}

void cloud_oper::list_folders_from_journal(const server_path& path,
                                           std::vector<std::u16string>* out) {
  comp_tree* journal = links().journal();
  file_journal_entry e;
  if (!journal || !journal->get_entry(path, &e))
    return;
  std::vector<file_journal_entry> children;
  journal->list_children(e, &children);
  for (const file_journal_entry& c : children) {
    // The second test also takes in a child that only the updated half marks as a folder.
    if (c.is_dir() || c.updated.dir == 1)
      out->push_back(c.path.str());
  }
}

// --- Configuration load and notices ---

void cloud_oper::reload_selsync_config(const std::u16string& folder) {
  DatabaseSync* db = links().db();
  const bool legacy = !take_over_pref_lists();
  // The two branches run in opposite directions: here the lists in memory are written to the
  // database, while the other branch replaces them with the stored ones. If that read fails, the
  // lists in memory stay as they are.
  if (legacy) {
    std::pair<std::string, std::string> texts;
    join_path_list(_ignoreList, &texts.first);
    join_path_list(_toUpdateList, &texts.second);
    if (db) {
      db->write_folder_selsync_lists(folder, texts);
      db->clear_sync_data();
    }
    links().clear_legacy_lists();
  } else {
    std::pair<std::string, std::string> texts;
    if (db && db->read_folder_selsync_data(folder, &texts)) {
      // Read as DatabaseSync reads them, so both copies agree.
      _ignoreList = split_selsync_list_text(texts.first);
      _toUpdateList = split_selsync_list_text(texts.second);
      _reDownloadList.clear();
      // Gives DatabaseSync the list just loaded, since the path tests read its copy and not
      // _ignoreList.
      db->set_applied_ignore_list(_ignoreList);
    }
  }
  if (!_ignoreList.empty()) {
    selsync_observers::notify_loaded(_ignoreList);
    links().report_sel_sync_used();
  }
}

void cloud_oper::get_sel_sync_list(uint32_t flags) {
  _selSyncFlags = flags;
  path_list folders;
  // Bit 2 is tested first, so flags of 3 are served from the journal and send no request.
  if (flags & 2) {
    collect_folders_below(kRoot, &folders);
  } else if (flags & 1) {
    // The busy mark is set only when the request was accepted. Nothing is fired here, because the
    // tree has yet to arrive.
    if (links().request_redownload_tree(server_path(kRoot), 1))
      _reDownloadBusy = true;
    return;
  }
  std::vector<sel_sync_item> items;
  build_tree_list(&folders, &items, true);
  links().fire_sel_sync_list(items);
}

namespace {

// The overlay bits of a path selective sync keeps off the disk.
constexpr uint8_t kCloudOnlyBits = 4;

}  // namespace

bool cloud_oper::apply_cloud_conversion() {
  comp_tree* journal = links().journal();
  for (const std::u16string& p : to_cloud_list_) {
    file_journal_entry e;
    if (!journal || !journal->get_entry(server_path(p), &e))
      continue;
    // walk_subtree handles only what lies below the entry, so the entry's own overlay is refreshed
    // here.
    links().update_icon_state(e, kCloudOnlyBits);
    walk_subtree(e, 1);
  }
  selsync_observers::notify_changed(_ignoreList);
  return true;
}

bool cloud_oper::apply_local_conversion() {
  comp_tree* journal = links().journal();
  DatabaseSync* db = links().db();
  for (const std::u16string& p : to_local_list_) {
    // The row is removed by path hash, before the journal is asked, so a path without a record
    // still loses its own row; only the walk below it needs the record.
    if (db)
      db->remove_cloud_info(make_path_hash(server_path(p)));
    file_journal_entry e;
    if (journal && journal->get_entry(server_path(p), &e))
      walk_subtree(e, 2);
  }
  selsync_observers::notify_changed(_ignoreList);
  return true;
}

void cloud_oper::walk_subtree(const file_journal_entry& entry, int32_t kind) {
  comp_tree* journal = links().journal();
  if (entry.path.empty() || !journal)
    return;
  std::vector<file_journal_entry> children;
  journal->list_children(entry, &children);
  DatabaseSync* db = links().db();
  for (const file_journal_entry& c : children) {
    if (kind == 1) {
      // Each child is looked up again so that the overlay is set from its current record; a child
      // whose record has gone is skipped.
      file_journal_entry fresh;
      if (journal->get_entry(c.path, &fresh))
        links().update_icon_state(fresh, kCloudOnlyBits);
    } else if (kind == 2 && db) {
      db->remove_cloud_info(make_path_hash(c.path));
    }
    if (journal->has_children(c))
      walk_subtree(c, kind);
  }
}

void cloud_oper::collect_request_paths(const std::vector<std::u16string>& paths,
                                       int32_t mode) {
  for (const std::u16string& p : paths) {
    server_path s(p);
    local_path local(p);
    // Stays unused when there is no sync root or the conversion fails; the path is then taken as a
    // server path already.
    server_path converted;
    // A path in the sync folder is taken in its server form.
    if (!links().sync_root().empty() && local_to_server_path(local, &converted))
      s = converted;
    if (mode == 1) {
      converted_paths_.push_back(s.str());
      to_cloud_list_.push_back(s.str());
    } else if (mode == 2) {
      to_local_list_.push_back(s.str());
    } else {
      open_list_.push_back(s.str());
    }
  }
}

bool cloud_oper::drain_delete_queue() {
  if (_deleteQueue.empty())
    return true;
  // Contents must come before their folder. With "/s/a" and "/s/a/f" queued, f is unlinked first
  // and rmdir can then remove a; the other way round, rmdir would fail on the non-empty folder and
  // a would stay.
  std::sort(_deleteQueue.begin(), _deleteQueue.end(),
            &sel_sync::delete_record_greater);
  for (const delete_record& r : _deleteQueue) {
    const std::string path = platform::utf16_to_utf8(r.path);
    // Never recursive: a folder goes only once it is empty.
    if (::unlink(path.c_str()) != 0)
      ::rmdir(path.c_str());
  }
  // The queue is emptied whatever the outcome: a path that could not be removed is neither retried
  // nor reported.
  _deleteQueue.clear();
  return true;
}

bool cloud_oper::apply_stored_selection() {
  store_ignore_list();
  merge_to_update_list(_toUpdateList);
  const bool drained = drain_delete_queue();
  _deferredApply = false;
  return drained;
}

bool cloud_oper::apply_deferred_exclusions() {
  // Acts once, and only on folders still excluded: a folder included again
  // meanwhile keeps its files.
  for (const std::u16string& folder : deferred_exclude_list_) {
    if (path_in_folder_list(folder, _ignoreList))
      queue_local_delete(server_path(folder));
  }
  // Emptied so that a second call queues nothing from it; the drain below still handles records
  // queued elsewhere.
  deferred_exclude_list_.clear();
  return drain_delete_queue();
}

}  // namespace engine
