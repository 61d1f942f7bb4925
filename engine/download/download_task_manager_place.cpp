// The placing half of the download queue: everything that happens once an
// item's data lies complete in some local file.
//
// Nothing is ever written over a file that is at a target: a local version
// of the user's is renamed aside to a timestamped name, an older synced
// version goes into the deleted-files cache (or is deleted when the cache
// does not take it), and the new data arrives by a move or copy that fails
// rather than replace whatever appeared at the target meanwhile. A file
// placed at a caller's destination takes a free name ("a (1).txt") when the
// name is taken.
#include <ctime>

#include "common/dll_factory/setting.h"
#include "engine/content_manager/FileHashingThread.h"
#include "engine/content_manager/comp_tree.h"
#include "engine/content_manager/journal_paths.h"
#include "engine/core/worker_threads.h"
#include "engine/database/file_journal_entry.h"
#include "engine/database/journal_entry_states.h"
#include "engine/database/path_key.h"
#include "engine/database/sync_path.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/download/download_files.h"
#include "engine/download/download_task_manager.h"
#include "engine/scan/dirtraverse.h"
#include "platform/base/clock.h"
#include "platform/base/location.h"
#include "platform/error/win32_error.h"
#include "platform/fs/file_system.h"
#include "platform/fs/folders.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

constexpr uint64_t kSignaturesAbove = 0x40000;

std::tm local_now() {
  return platform::current_clock().local_now();
}

// Whether the file at `path` still holds the content `gcid` (20 raw bytes):
// an edit that kept the size and time is not seen by the scan, so a synced
// file is read once more before it is given up. Hashed here, in place.
bool file_holds_content(const local_path& path, const std::string& gcid) {
  platform::file_stat st;
  if (platform::current_file_system().stat(platform::utf16_to_utf8(path.str()),
                                           &st) != platform::kErrorSuccess)
    return false;
  HashInfo job;
  job.kind = kHashDownloadCheck;
  job.size = st.size;
  platform::completion_signal done;
  FileHashingThread hashing(&done, &job, path, {});
  return hashing.DoWork() == kHashDone && job.gcid == gcid;
}

// Setting "hold_placement" (section "plexa") 1 leaves finished downloads
// unplaced: a test's way to stop the engine after a download ended and
// before its file was placed. 0 by default.
bool placement_held() {
  dll_factory::setting* s = dll_factory::setting::GetInstance();
  return s && s->GetNumber("plexa", "hold_placement", 0) != 0;
}

}  // namespace

local_path download_task_manager::staging_path(
    const std::string& path_hash) const {
  return local_path(copy_folder_.str() +
                    platform::utf8_to_utf16(path_hash_hex(path_hash)));
}

local_path download_task_manager::target_of(const dl_file_item& item) const {
  if (!item.alt_destination.empty())
    return item.alt_destination;
  local_path target;
  server_to_local_path(item.path, &target);
  return target;
}

bool download_task_manager::local_version_differs(
    const file_journal_entry* entry) {
  if (!entry)
    return true;
  const uint8_t state = entry->local.state;
  return (state == 0 || state == 2 || state == 3) &&
         entry->local.fj_hash != entry->updated.fj_hash;
}

bool download_task_manager::holds_other_than_known(
    const file_journal_entry& entry,
    const local_path& target) {
  // Anything but the journal's version is the user's and kept aside as any
  // local version: a synced file changed in place without the scan seeing
  // it (size and time kept), a file put back where the journal holds a
  // deletion, a hashed file edited since. A recorded deletion keeps no
  // version (nor the folder byte) of what was there: whatever is there now
  // was put back.
  const bool known_file = entry.local.state != kLocalStateDeleted &&
                          entry.local.dir == 0 &&
                          entry.local.fj_hash.size() == 20;
  return (entry.local.dir == 0 || entry.local.state == kLocalStateDeleted) &&
         is_plain_file(target) &&
         !(known_file && file_holds_content(target, entry.local.fj_hash));
}

bool download_task_manager::shell_rename(const local_path& from,
                                         const local_path& to) {
  return rename_no_replace(from, to);
}

bool download_task_manager::rename_aside(const local_path& path) {
  local_path renamed;
  if (!rename_to_conflict_name(path, &renamed))
    return false;
  // The path's pending upload went with its file, which the intake takes in
  // afresh under its new name. Left queued, it names content no longer at
  // the path and is never committed, and the copy, of the same content,
  // waits behind it for ever.
  server_path server;
  if (local_to_server_path(path, &server))
    links_->drop_pending_path(server);
  links_->renamed_aside(path, renamed);
  return true;
}

bool download_task_manager::rename_to_conflict_name(const local_path& path,
                                                    local_path* out) {
  // The dispatcher's form, so that every conflict copy is named alike:
  // "a(<computer><label><time>).txt".
  const local_path renamed(sync_dispatcher::compose_timestamped_name(
      path.str(), links_->computer_name(), links_->load_string(kRenameLabel),
      local_now()));
  if (!shell_rename(path, renamed))
    return false;
  *out = renamed;
  return true;
}

bool download_task_manager::create_parent_folders(const local_path& path) {
  std::vector<local_path> missing;
  local_path folder = parent_folder(path);
  while (!folder.empty() && !file_exists(folder)) {
    missing.push_back(folder);
    const local_path up = parent_folder(folder);
    if (up == folder)
      break;
    folder = up;
  }
  if (missing.empty())
    return true;
  if (!make_folder_chain(missing.front()))
    return false;
  int64_t ns = 0;
  file_journal_entry ancestor;
  if (!folder.empty() && journal().get_entry(folder, &ancestor) &&
      ancestor.local.ns != -1) {
    ns = ancestor.local.ns;
  }
  // The folders are synced once made: the file manager's overlay says so
  // (without a state of their own they would read "not seen yet").
  for (const server_path& made :
       journal_record_created_folders(journal(), missing, ns))
    refresh_path_icon(made);
  return true;
}

dl_result_record download_task_manager::make_result_record(
    const server_path& path,
    const local_path& placed) {
  file_journal_entry entry;
  const bool known = get_entry(path, &entry);
  return make_result_record(path, placed, known ? &entry : nullptr, -1, -1);
}

dl_result_record download_task_manager::make_result_record(
    const server_path& path,
    const local_path& placed,
    const file_journal_entry* entry,
    int64_t mtime,
    int64_t ctime) {
  dl_result_record record;
  record.path = path;
  record.path_hash = make_path_hash(path);
  if (mtime != -1 && ctime != -1) {
    record.mtime = mtime;
    record.ctime = ctime;
  } else if (!read_file_times(placed, &record.mtime, &record.ctime) && entry) {
    record.mtime = entry->local.mtime;
    record.ctime = entry->local.ctime;
  }
  record.namespace_id = entry ? entry->updated.ns : 0;
  if (entry && record.namespace_id == -1)
    record.namespace_id = entry->local.ns == -1 ? 0 : entry->local.ns;
  return record;
}

download_task_manager::target_state download_task_manager::prepare_target(
    dl_file_item* item,
    const file_journal_entry& entry,
    const local_path& target) {
  if (!file_exists(target)) {
    // A local change of the path that waits for its upload, whose file is
    // gone (removed before a scan saw it): the cloud's version takes the
    // path, and the upload of what is no longer there would wait for ever.
    if (entry.local.state == kLocalStatePending ||
        entry.local.state == kLocalStateFailed) {
      links_->drop_pending_path(item->path);
    }
    return target_state::ready;
  }
  if (local_version_differs(&entry)) {
    if (entry.local.state == 2 && entry.local.fj_hash.empty() &&
        entry.local.dir == 0) {
      // Never hashed: what it holds is not known yet.
      item->state = dl_file_item::LOCAL_UNKNOWN;
      return target_state::held;
    }
    if (!rename_aside(target))
      return target_state::retry;
    return target_state::ready;
  }
  // A file is given up below only when it still holds the version the
  // journal knows.
  if (holds_other_than_known(entry, target)) {
    if (!rename_aside(target))
      return target_state::retry;
    return target_state::ready;
  }
  // An older synced version: kept in the deleted-files cache when it takes
  // it.
  if (links_->move_to_cache(target, entry.local.fj_hash) ||
      remove_plain_file(target)) {
    return target_state::ready;
  }
  item->flags |= dl_file_item::FLAG_BLOCKED;
  journal_mark_download_failed(journal(), item->path, nullptr);
  links_->update_icon_state(item->path, kIconBits);
  ++item->local_failures;
  item->state = dl_file_item::CHECK_LOCAL;
  return target_state::held;
}

void download_task_manager::on_data_ready(const file_journal_entry& entry,
                                          dl_file_item* item,
                                          const local_path& data_file) {
  // A caller's destination is never cleared: the copy takes a free name.
  const target_state ready = item->alt_destination.empty()
                                 ? prepare_target(item, entry, target_of(*item))
                                 : target_state::ready;
  if (ready == target_state::ready) {
    item->state = dl_file_item::COPY_PENDING;
    item->data_file = data_file;
  } else if (ready == target_state::retry) {
    item->state = dl_file_item::CHECK_LOCAL;
  }
}

bool download_task_manager::move_into_place(dl_file_item* item,
                                            const local_path& target,
                                            const std::string& old_content,
                                            const file_journal_entry& entry) {
  if (file_exists(target)) {
    // Whatever appeared at the target since it was made free is kept.
    const bool kept = (old_content.size() == 20 &&
                       links_->move_to_cache(target, old_content)) ||
                      rename_aside(target);
    if (!kept)
      return false;
  }
  create_parent_folders(target);
  set_file_time(item->data_file, entry.updated.mtime);
  const bool placed = links_->in_cloud_cache(item->data_file)
                          ? copy_no_replace(item->data_file, target,
                                            staging_path(item->path_hash))
                          : move_no_replace(item->data_file, target);
  // The data was written to a private file of the engine's; in the sync
  // folder it is the user's, with the modes the user's umask gives.
  if (placed)
    platform::give_user_mode(platform::utf16_to_utf8(target.str()));
  return placed;
}

void download_task_manager::place_downloaded() {
  if (placement_held())
    return;
  std::vector<dl_file_item*> items;
  select_by_state(dl_file_item::DOWNLOADED, &items, 0);
  std::vector<dl_completion_record> completions;
  for (dl_file_item* item : items) {
    file_journal_entry entry;
    if (!get_entry(item->path, &entry)) {
      remove_item(item, false);
      continue;
    }
    if (item->local_failures > kPlaceFailures) {
      item->state = dl_file_item::CHECK_LOCAL;
      item->local_failures = 0;
      continue;
    }
    local_path target = target_of(*item);
    if (!item->alt_destination.empty()) {
      if (target != item->data_file && file_exists(target)) {
        target = make_free_name(target, false);
        item->alt_destination = target;
      }
    } else if (target.empty() ||
               prepare_target(item, entry, target) != target_state::ready) {
      continue;
    }
    bool moved = false;
    if (target != item->data_file) {
      if (!move_into_place(item, target, entry.local.fj_hash, entry)) {
        item->flags |= dl_file_item::FLAG_BLOCKED;
        journal_mark_download_failed(journal(), item->path, nullptr);
        links_->update_icon_state(item->path, kIconBits);
        ++item->local_failures;
        continue;
      }
      moved = true;
    }
    // In place: the record of its download's checks goes. Kept while the
    // placement fails, so that a restart in between fetches nothing again.
    drop_download_record(item);
    if (!item->alt_destination.empty()) {
      links_->open_downloaded_file(item->path, item->alt_destination,
                                   item->open_with, moved);
    }
    lan_bytes_ += item->lan_received;
    item->state = dl_file_item::DONE;
    finish_item(item, target, &completions);
  }
  if (!completions.empty())
    links_->notify_file_transfer_completed(completions);
}

void download_task_manager::finish_item(
    dl_file_item* item,
    const local_path& placed,
    std::vector<dl_completion_record>* completions) {
  if (item->path_hash.empty() ||
      (is_idle() && item->state != dl_file_item::DONE)) {
    return;
  }
  ++files_finished_;
  const dl_result_record record = make_result_record(item->path, placed);
  if (item->local_source == 0 && completions) {
    dl_completion_record done;
    done.local_path = placed.str().substr(0, dl_completion_record::kMaxPath);
    completions->push_back(std::move(done));
  }
  const bool external = !item->alt_destination.empty() && item->open_with == 0;
  const server_path path = item->path;
  const std::string content = item->content_hash;
  const local_path alt = item->alt_destination;
  remove_item(item, false);
  journal_apply_result(journal(), record);
  // The placed file is the synced version now: its overlay state follows.
  refresh_path_icon(path);
  file_journal_entry entry;
  if (get_entry(path, &entry))
    links_->record_history(path, kHistoryDownload, external, alt);
  serve_same_content_of(content, placed);
  if (is_empty()) {
    links_->clean_cache_folder();
    // A download to a place of the user's: the notice names the folder it
    // went to (the item's destination is the file's own path).
    if (external)
      links_->notify_downloads_finished(path, files_finished_, 2,
                                        parent_folder(alt));
    else
      links_->notify_downloads_finished(path, files_finished_, 0, local_path());
    reset_round();
  }
}

void download_task_manager::serve_same_content_of(const std::string& content,
                                                  const local_path& placed) {
  file_journal_entry entry;
  if (!journal().get_entry(placed, &entry)) {
    // Placed outside the sync folder: the waiting items look for their
    // content themselves, the first of them as its new owner.
    file_journal_entry none;
    serve_same_content(content, none, placed);
    return;
  }
  serve_same_content(content, entry, placed);
}

void download_task_manager::serve_same_content(
    const std::string& content,
    const file_journal_entry& finished,
    const local_path& finished_path) {
  std::vector<dl_file_item*> waiting;
  select_by_state(dl_file_item::SAME_CONTENT, &waiting, 0);
  file_journal_entry placed;
  const bool served = !finished.path.empty() &&
                      get_entry(finished.path, &placed) &&
                      placed.local.state == 1;
  for (dl_file_item* item : waiting) {
    if (item->content_hash != content)
      continue;
    file_journal_entry entry;
    if (served && get_entry(item->path, &entry)) {
      entry.updated.blocklist = placed.local.blocklist;
      put_entry(entry);
      on_data_ready(entry, item, finished_path);
      const uint64_t size =
          placed.local.size < 0 ? 0 : static_cast<uint64_t>(placed.local.size);
      if (size > kSignaturesAbove)
        links_->store_block_signatures(finished_path, item->hash);
      else
        item->hash = dl_file_item::hash_info();
      continue;
    }
    item->state = dl_file_item::CHECK_LOCAL;
    if (!content_queue_.contains(item->content_hash))
      content_queue_.put(item->content_hash, item);
  }
}

void download_task_manager::finish_local_matches(
    const std::vector<dl_placed_record>& records) {
  std::vector<server_path> synced;
  std::vector<std::pair<server_path, std::string>> adopted;
  std::vector<dl_result_record> results;
  for (const dl_placed_record& record : records) {
    file_journal_entry entry;
    if (!get_entry(record.path, &entry)) {
      if (dl_file_item* item = find_item(record.path_hash))
        remove_item(item, false);
      continue;
    }
    // The download notice counts files: a folder made on the way is none.
    if (entry.updated.dir == 0)
      ++files_finished_;
    local_path local;
    server_to_local_path(record.path, &local);
    const bool file = entry.updated.dir == 0 && entry.updated.size > 0;
    if (file || entry.is_namespace_root(journal())) {
      set_file_time(local, entry.updated.mtime);
      synced.push_back(record.path);
      if (file)
        adopted.emplace_back(record.path, entry.updated.fj_hash);
      continue;
    }
    dl_result_record result;
    result.path = record.path;
    result.path_hash = record.path_hash;
    if (!read_file_times(local, &result.mtime, &result.ctime)) {
      result.mtime = entry.local.mtime;
      result.ctime = entry.local.ctime;
    }
    result.namespace_id = entry.updated.ns == -1 ? 0 : entry.updated.ns;
    results.push_back(std::move(result));
  }
  journal_mark_synced(journal(), synced);
  journal_apply_results(journal(), results);
  for (const server_path& path : synced)
    refresh_path_icon(path);
  for (const dl_result_record& result : results)
    refresh_path_icon(result.path);
  // The local file was the cloud's version already: an upload of it (the
  // scan saw it first) is done without a commit.
  for (const auto& [path, content] : adopted)
    links_->drop_adopted_upload(path, content);
  if (is_empty()) {
    links_->clean_cache_folder();
    reset_round();
  }
}

// --- Copies -----------------------------------------------------------------

size_t download_task_manager::idle_copy_tasks() const {
  size_t n = 0;
  for (const auto& task : copy_tasks_)
    n += task->is_idle() ? 1 : 0;
  return n;
}

asyn_copy_task* download_task_manager::free_copy_task() {
  for (auto& task : copy_tasks_) {
    if (task->is_idle())
      return task.get();
  }
  return nullptr;
}

void download_task_manager::copy_failed(dl_file_item* item) {
  ++item->local_failures;
  item->state = dl_file_item::CHECK_LOCAL;
  item->data_file = local_path();
}

bool download_task_manager::start_copy(dl_file_item* item) {
  local_path target = target_of(*item);
  if (target.empty()) {
    copy_failed(item);
    return false;
  }
  if (!file_exists(parent_folder(target)))
    create_parent_folders(target);
  if (!item->alt_destination.empty()) {
    if (file_exists(target)) {
      target = make_free_name(target, false);
      item->alt_destination = target;
    }
  } else if (file_exists(target)) {
    // Something came to the target since it was made free.
    file_journal_entry entry;
    const target_state ready = get_entry(item->path, &entry)
                                   ? prepare_target(item, entry, target)
                                   : target_state::retry;
    if (ready != target_state::ready) {
      if (item->state == dl_file_item::COPY_PENDING)
        copy_failed(item);
      return false;
    }
  }
  const local_path staging = staging_path(item->path_hash);
  if (item->size >= kStagedFrom) {
    asyn_copy_task* task = free_copy_task();
    if (!task)
      return false;
    remove_plain_file(staging);
    make_folder_chain(copy_folder_);
    if (task->start(item->path_hash, item->data_file, staging)) {
      item->state = dl_file_item::COPYING;
    } else {
      copy_failed(item);
      release_copy_task(task);
    }
    return false;
  }
  make_folder_chain(copy_folder_);
  if (!copy_no_replace(item->data_file, target, staging)) {
    copy_failed(item);
    return false;
  }
  if (!item->alt_destination.empty()) {
    links_->open_downloaded_file(item->path, item->alt_destination,
                                 item->open_with, true);
  }
  on_copy_finished(item, target);
  return true;
}

void download_task_manager::on_copy_finished(dl_file_item* item,
                                             const local_path& target) {
  item->state = dl_file_item::DONE;
  file_journal_entry entry;
  if (get_entry(item->path, &entry))
    set_file_time(target, entry.updated.mtime);
  finish_item(item, target, nullptr);
}

void download_task_manager::on_async_copy_done(asyn_copy_task* task,
                                               int result) {
  dl_file_item* item = find_item(task->key());
  if (item && item->state == dl_file_item::COPYING) {
    if (result == CAsynCopyFile::kCopied) {
      item->data_file = staging_path(item->path_hash);
      item->state = dl_file_item::DOWNLOADED;
      item->download_failures = 0;
    } else {
      copy_failed(item);
    }
  }
  release_copy_task(task);
}

void download_task_manager::release_copy_task(asyn_copy_task* task) {
  task->reset();
  if (is_idle())
    return;
  std::vector<dl_file_item*> next;
  select_by_state(dl_file_item::COPY_PENDING, &next, 1);
  if (!next.empty())
    start_copy(next[0]);
}

void download_task_manager::timer_move_file() {
  dissolve_small_batches();
  if (has_state(dl_file_item::DOWNLOADED))
    place_downloaded();
  if (lan_bytes_ != 0) {
    links_->show_lan_tip();
    lan_bytes_ = 0;
  }
  uint32_t copying = count_in_state(dl_file_item::COPYING);
  bool finished_at_once = false;
  while (copying < kCopyTasks) {
    std::vector<dl_file_item*> next;
    select_by_state(dl_file_item::COPY_PENDING, &next, 1);
    if (next.empty())
      break;
    finished_at_once = start_copy(next[0]) || finished_at_once;
    ++copying;
  }
  // Small copies finish at once: the next ones need not wait 3 s.
  if (finished_at_once) {
    sync_thread::PostTask(
        FROM_HERE_NAMED("download_task_manager::timer_move_file"),
        [this] { timer_move_file(); });
  }
}

// --- Other entry points -----------------------------------------------------

bool download_task_manager::on_local_hash_ready(
    const server_path& path,
    const file_journal_entry* written) {
  file_journal_entry read;
  if (!written && !get_entry(path, &read))
    return false;
  // No download waits (a first scan's files): no key to make.
  if (path_queue_.empty())
    return true;
  const file_journal_entry& entry = written ? *written : read;
  dl_file_item* item = find_item(make_path_hash(path));
  if (!item || !item->alt_destination.empty())
    return true;
  if (entry.local.fj_hash == item->content_hash) {
    local_path local;
    if (server_to_local_path(path, &local))
      set_file_time(local, entry.updated.mtime);
    journal_mark_entry_synced(journal(), path);
    refresh_path_icon(path);
    remove_item(item, true);
    return false;
  }
  if (item->state == dl_file_item::LOCAL_UNKNOWN)
    item->state = dl_file_item::CHECK_LOCAL;
  return true;
}

void download_task_manager::refresh_path_icon(const server_path& path) {
  file_journal_entry entry;
  if (get_entry(path, &entry))
    links_->update_icon_state(path, kIconBits);
}

}  // namespace engine
