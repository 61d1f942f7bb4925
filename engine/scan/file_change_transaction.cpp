/*
 * Turns batches of local file requests into journal items and passes them on through scan_links.
 * The ordinary route is add_requests, process_requests, process_request, hand_over: requests wait
 * in pending_ until on_scan_complete sets scan_done_, and later batches run straight through.
 * apply_detected_changes builds its items in its own loop and shares make_add_item and hand_over
 * with that route. Items gather in a batch_items first, so a journal lookup made while a batch is
 * being read does not see the items collected so far. The delayed removal is independent of all
 * this and keeps its own list and timer in removal_.
 */
#include "engine/scan/file_change_transaction.h"

#include <deque>
#include <utility>

#include "common/dll_factory/dll_utility.h"
#include "engine/content_manager/comp_tree.h"
#include "engine/content_manager/journal_paths.h"
#include "engine/core/engine_singleton.h"
#include "engine/database/file_name_filter.h"
#include "engine/database/path_key.h"
#include "engine/scan/dirtraverse.h"
#include "engine/scan/scan_links.h"
#include "engine/scan/standalone_scan_links.h"
#include "engine/scan/tree_comparison.h"
#include "platform/error/win32_error.h"
#include "platform/fs/file_system.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

// Every stat error counts as absence, so a path that cannot be read looks the same as one that is
// gone. A caller that passes st may use it only when the result is true.
bool exists(const local_path& path, platform::file_stat* st = nullptr) {
  platform::file_stat ignored;
  return platform::current_file_system().stat(
             platform::utf16_to_utf8(path.str()), st ? st : &ignored) ==
         platform::kErrorSuccess;
}

}  // namespace

// With has_source set, path is already in server form and is just normalized; otherwise it is a
// local path to translate. An empty result means "no journal path", and both batch loops test for
// it before going on.
server_path file_request::server_form() const {
  server_path out;
  if (has_source) {
    out = normalize_server_path(server_path(path));
  } else if (!local_to_server_path(local_path(path), &out)) {
    return server_path();
  }
  // Nothing in or of the engine's own folders (its cache folder, a
  // download's signature folder) is ever a change to upload.
  const std::u16string& text = out.str();
  // The last test takes the final component: in "/d/a.txt" rfind gives 2, so "a.txt" is checked.
  // Without a slash, npos + 1 wraps to 0 and the whole text is checked.
  if (!is_valid_server_path(text) || in_ignored_folder(text) ||
      is_cache_folder_name(
          std::u16string_view(text).substr(text.rfind(u'/') + 1)))
    return server_path();
  return out;
}

file_change_transaction* file_change_transaction::GetInstance() {
  return engine_singleton<file_change_transaction>::get();
}

file_change_transaction::file_change_transaction(comp_tree* tree,
                                                 dirtraverse* scanner)
    : tree_(tree), scanner_(scanner), links_(&standalone_scan_links()) {}

file_change_transaction::~file_change_transaction() {
  // The timer's callback captures this, so it must not fire once the members start to go.
  removal_.delete_timer.stop();
}

void file_change_transaction::set_links(scan_links* links) {
  // links_ is never null, here or after the constructor, which is why links() dereferences it
  // without a test.
  links_ = links ? links : &standalone_scan_links();
}

comp_tree& file_change_transaction::tree() const {
  // The singleton is looked up at each use and not in the constructor, so building this object
  // does not yet create the tree.
  return tree_ ? *tree_ : *comp_tree::GetInstance();
}

scan_links& file_change_transaction::links() const {
  return *links_;
}

dirtraverse* file_change_transaction::scanner() {
  return scanner_ ? scanner_ : dirtraverse::GetInstance();
}

std::vector<file_request> file_change_transaction::pending() const {
  return std::vector<file_request>(pending_.begin(), pending_.end());
}

void file_change_transaction::add_requests(
    std::unique_ptr<std::vector<file_request>> batch,
    bool check_unchanged) {
  if (!batch)
    return;
  if (scan_done_) {
    process_requests(*batch, check_unchanged);
    return;
  }
  // check_unchanged is not stored with a queued request: flush_pending passes true for the whole
  // queue, whatever the caller gave.
  for (file_request& request : *batch) {
    auto found = pending_index_.find(request.path);
    if (found != pending_index_.end()) {
      // The list node goes first, because its iterator is read from the index entry erased next.
      // Erasing instead of overwriting moves the path to the back: a, b, then a again leaves b, a.
      pending_.erase(found->second);
      pending_index_.erase(found);
    }
    // Copied before the move below empties the request. The index can hold list iterators because
    // they stay valid while other nodes come and go.
    const std::u16string key = request.path;
    pending_.push_back(std::move(request));
    pending_index_.emplace(key, std::prev(pending_.end()));
  }
}

void file_change_transaction::add_watched_changes(
    std::unique_ptr<std::vector<file_request>> batch) {
  if (!batch)
    return;
  // process_request drops a stale removal only when is_dir is 0, so a watched folder that is back
  // has to be filtered out here.
  std::erase_if(*batch, [](const file_request& r) {
    platform::file_stat st;
    return r.kind == kRequestRemoved && r.is_dir && !r.has_source &&
           exists(local_path(r.path), &st) && st.is_dir;
  });
  add_requests(std::move(batch), true);
}

void file_change_transaction::flush_pending() {
  if (pending_.empty())
    return;
  std::vector<file_request> batch(std::make_move_iterator(pending_.begin()),
                                  std::make_move_iterator(pending_.end()));
  // The two containers are cleared together, since the index holds iterators into the list.
  pending_.clear();
  pending_index_.clear();
  process_requests(batch, true);
}

void file_change_transaction::on_scan_complete(
    std::unique_ptr<std::vector<server_path>> filtered) {
  scan_done_ = true;
  if (filtered && !filtered->empty()) {
    // This comes before the flush, so queued requests are compared with the journal as it stands
    // without the filtered records.
    links().forget_paths(*filtered);
    filtered->clear();
  }
  flush_pending();
}

void file_change_transaction::process_requests(std::vector<file_request>& batch,
                                               bool check_unchanged) {
  batch_items items;
  for (const file_request& request : batch) {
    const server_path server = request.server_form();
    if (server.empty())
      continue;  // no journal path: outside the sync folder or invalid
    // Only removals are held back here; a change inside an excluded folder still goes on to
    // process_request.
    if (request.kind == kRequestRemoved && !request.has_source &&
        links().folder_excluded(server)) {
      continue;
    }
    process_request(request, server, &items, check_unchanged);
  }
  hand_over(&items, true);
}

void file_change_transaction::hand_over(batch_items* items, bool force) {
  if (!items->adds.empty()) {
    links().report_e1123_daily();
    links().report_e1125_daily();
  }
  // This call is made even when all three lists are empty. The notification after it needs at
  // least one changed path.
  links().apply_and_check(items->adds, items->deletes, items->changed, force);
  if (!items->changed.empty())
    links().notify_upload_cloud_files(items->changed);
}

// The result separates stale from handled and does not say whether an item came out: an unchanged
// file, or a removal of a path without a record, also returns true.
bool file_change_transaction::process_request(const file_request& request,
                                              const server_path& server,
                                              batch_items* items,
                                              bool check_unchanged) {
  // With a source, request.path is a server path and cannot be looked up on the local disk, so the
  // staleness tests do not apply.
  if (!request.has_source) {
    const bool present = exists(local_path(request.path));
    if (request.kind == kRequestChanged && !present)
      return false;
    if (request.kind == kRequestRemoved && request.is_dir == 0 && present)
      return false;
  }
  file_journal_entry entry;
  const bool found = tree().get_entry(server, &entry);
  if (request.kind == kRequestChanged) {
    local_add_item item =
        make_add_item(request, server, found ? &entry : nullptr);
    if (found) {
      if (check_unchanged && unchanged(entry, item))
        return true;
      // Withdrawing reads the path's record again, so it has to happen before hand_over gives the
      // journal the new item.
      if (entry.local.state == 2 || entry.local.state == 3)
        withdraw_transfers(server);
    }
    items->adds.push_back(std::move(item));
    items->changed.push_back(server);
  } else if (request.kind == kRequestRemoved) {
    if (!found || entry.local.state == 0)
      return true;
    if (entry.is_dir()) {
      std::deque<server_path> subtree;
      // The folder itself is part of the list, as its last path: for /d, the file /d/c/e comes
      // before /d/c, and /d ends it.
      tree().list_subtree_paths(server, &subtree, false, check_unchanged);
      for (const server_path& path : subtree)
        add_delete_item(path, items);
    } else {
      add_delete_item(server, items);
    }
  }
  return true;
}

void file_change_transaction::add_delete_item(const server_path& path,
                                              batch_items* items) {
  local_delete_item item;
  item.path = path;
  item.path_hash = make_path_hash(path);
  // A file removed on its own and again with its folder keeps its first place in the batch and
  // gets one action id.
  if (!items->deleted_hashes.insert(item.path_hash).second)
    return;  // removed already in this batch
  item.action_id = dll_factory::new_guid_bytes();
  items->deletes.push_back(std::move(item));
  items->changed.push_back(path);
  withdraw_transfers(path);
}

void file_change_transaction::withdraw_transfers(const server_path& path) {
  file_journal_entry entry;
  if (!tree().get_entry(path, &entry) || entry.is_dir())
    return;
  // A record with a hash is taken out with remove_path, one still without a hash with cancel_path.
  // Folders have returned above.
  if (!entry.local.fj_hash.empty())
    links().remove_path(path, true);
  else
    links().cancel_path(path);
}

local_add_item file_change_transaction::make_add_item(
    const file_request& request,
    const server_path& server,
    const file_journal_entry* entry) const {
  local_add_item item;
  item.path = server;
  item.path_hash = make_path_hash(server);
  item.is_dir = request.is_dir;
  const local_path from =
      request.has_source ? request.source_path : local_path(request.path);
  platform::file_stat st;
  // When stat fails the item is still returned, with size and times at their defaults.
  // apply_detected_changes can get here that way, as it does not ask first whether the file
  // exists.
  if (exists(from, &st)) {
    item.size = static_cast<int64_t>(st.size);
    item.mtime = journal_time_from_unix_ns(st.mtime_ns);
    // No creation time here: the last change of the inode stands in.
    item.ctime = journal_time_from_unix_ns(st.ctime_ns);
  }
  // The record's url survives only for a file whose local state is not 0; a folder, or a path
  // without a record, gets 255.
  item.url = request.is_dir || !entry || entry->local.state == 0
                 ? 255
                 : entry->local.url;
  item.action_id = dll_factory::new_guid_bytes();
  item.source_path = request.has_source ? request.source_path : local_path();
  return item;
}

// Folders are judged by their record alone, files by the record together with the size and time
// found on disk.
bool file_change_transaction::unchanged(const file_journal_entry& entry,
                                        const local_add_item& item) {
  if (item.is_dir) {
    if (entry.updated.state == 6)
      return true;
    switch (entry.local.state) {
      case 2:
      case 3:
        return true;
      case 1: {
        scan_links::namespace_row row;
        // A folder in state 1 still counts as changed when its namespace row has last_version 0
        // and names this very path. With namespace 7 rooted at /share, /share is sent; a folder
        // whose row names another path is not.
        const bool share_root = entry.local.ns != 0 && entry.local.ns != -1 &&
                                links().find_namespace(entry.local.ns, &row) &&
                                row.last_version == 0 && row.path == entry.path;
        return !share_root;
      }
      default:
        return false;
    }
  }
  // Tested before the size, because a file still being downloaded may differ from its record
  // without any local change.
  if (links().is_downloading(item.path_hash))
    return true;
  if (item.size != entry.local.size || item.mtime != entry.local.mtime)
    return false;
  // Equal size and time are not enough: a record in state 2 makes the file count as changed, so it
  // is added again.
  return entry.local.state == 1;
}

void file_change_transaction::apply_detected_changes(
    std::unique_ptr<std::vector<file_request>> batch) {
  if (!batch || batch->empty())
    return;
  batch_items items;
  for (file_request& request : *batch) {
    const server_path server = request.server_form();
    // The request is read: its paths go now, so the batch shrinks while the
    // journal and the hashing take in what it found.
    const file_request taken = std::exchange(request, file_request());
    if (server.empty())
      continue;
    if (taken.kind == kRequestChanged) {
      file_journal_entry entry;
      const bool found = tree().get_entry(server, &entry);
      items.adds.push_back(
          make_add_item(taken, server, found ? &entry : nullptr));
    } else if (taken.kind == kRequestRemoved) {
      // Built without add_delete_item, so this route neither removes duplicates nor withdraws
      // transfers, and it does not require a record.
      local_delete_item item;
      item.path = server;
      item.path_hash = make_path_hash(server);
      item.action_id = dll_factory::new_guid_bytes();
      items.deletes.push_back(std::move(item));
    }
    items.changed.push_back(server);
    // Counts the paths taken, so requests skipped for want of a server path do not fill a slice.
    // 1001 paths go as 1000 and 1; after exactly 1000, the last hand_over gets empty lists.
    if (items.changed.size() == kDetectedSlice) {
      hand_over(&items, false);
      items.adds.clear();
      items.deletes.clear();
      items.changed.clear();
    }
  }
  hand_over(&items, false);
}

void file_change_transaction::refresh_directories(
    const std::vector<server_path>& paths) {
  std::vector<local_add_item> adds;
  for (const server_path& path : paths) {
    file_journal_entry entry;
    if (!tree().get_entry(path, &entry) || !entry.is_dir())
      continue;
    local_path local;
    if (!server_to_local_path(entry.path, &local))
      continue;
    // A local.dir of 255 does not decide by itself; the updated half then does.
    const bool dir = entry.local.dir == 1 ||
                     (entry.local.dir == 255 && entry.updated.dir == 1);
    if (links().is_ignored_by_selective_sync(entry.path, dir)) {
      // For an ignored folder the disk is not read: size and times are repeated from the record.
      local_add_item item;
      item.path = entry.path;
      item.path_hash = make_path_hash(entry.path);
      item.is_dir = entry.local.dir;
      item.size = entry.local.size;
      item.mtime = entry.local.mtime;
      item.ctime = entry.local.ctime;
      item.url = 255;
      item.action_id = dll_factory::new_guid_bytes();
      adds.push_back(std::move(item));
    } else {
      file_request request;
      request.kind = kRequestChanged;
      request.is_dir = 1;
      request.path = local.str();
      adds.push_back(make_add_item(request, entry.path, &entry));
    }
  }
  if (!adds.empty())
    links().apply_local_adds(adds);
  // Gets the full list, including paths skipped above, and runs after the adds have been applied.
  links().check_paths(paths, true);
}

void file_change_transaction::queue_cache_downloads(
    std::unique_ptr<std::vector<server_path>> paths,
    std::unique_ptr<std::vector<CacheDLInfo>> infos) {
  // The lists are parallel, one info per path, so a difference in length drops the whole batch.
  if (paths && infos && !paths->empty() && paths->size() == infos->size())
    links().queue_downloads(*paths, *infos);
}

void file_change_transaction::queue_downloads(
    std::unique_ptr<std::vector<server_path>> paths) {
  if (paths && !paths->empty())
    links().queue_cloud_paths(*paths);
}

void file_change_transaction::remove_missing_shares(
    std::unique_ptr<std::vector<server_path>> paths) {
  if (!paths)
    return;
  for (const server_path& path : *paths)
    links().remove_share_by_path(path);
}

void file_change_transaction::check_added_shares(
    std::unique_ptr<std::vector<local_path>> folders) {
  if (!folders)
    return;
  for (const local_path& folder : *folders) {
    file_journal_entry entry;
    if (tree().get_entry(folder, &entry))
      links().check_share_marker(folder, entry);
  }
}

void file_change_transaction::delete_later(const local_path& path) {
  removal_.delete_later_list.push_back({path, 0});
  // A path added while the timer runs joins the current tick, so its first check may come in less
  // than 5 s.
  if (!removal_.delete_timer.is_running())
    removal_.delete_timer.start(FROM_HERE, kDeleteTickMs,
                                [this] { on_delete_timer(); });
}

void file_change_transaction::on_delete_timer() {
  platform::file_system& fs = platform::current_file_system();
  std::vector<delete_later_entry> kept;
  for (delete_later_entry& entry : removal_.delete_later_list) {
    const std::string path = platform::utf16_to_utf8(entry.path.str());
    platform::file_stat st;
    if (fs.stat(path, &st) == platform::kErrorSuccess) {
      // A path that was found leaves the list whether or not the removal worked.
      if (!st.is_dir)
        fs.remove_file(path);  // one try; a folder is never removed here
    } else if (entry.tries < kDeleteMaxTries) {
      // tries goes from 0 to 4 over four ticks without the file; the fifth finds 4 and drops the
      // entry.
      ++entry.tries;
      kept.push_back(std::move(entry));
    }
  }
  removal_.delete_later_list = std::move(kept);
  // Stopping here is what lets the next delete_later start the timer afresh.
  if (removal_.delete_later_list.empty())
    removal_.delete_timer.stop();
}

void file_change_transaction::start_scan(
    const local_path& root,
    std::function<void(const server_path&)> before_listing) {
  scanner()->start(root, std::move(before_listing));
  links().notify_observers();
}

void file_change_transaction::stop_scan() {
  scanner()->stop();
}

}  // namespace engine
