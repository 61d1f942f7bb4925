/*
 * Tries to complete queued downloads from data already on disk. check_items takes each item
 * through a fixed order: folder, current file, identical file, empty file, then the search of the
 * caches and other synced files. Small candidates are settled within that call; large ones leave
 * as hash jobs and come back through on_hash_results, which finds the item again by its path hash
 * and either uses the candidate or returns the item to CHECK_LOCAL. The helpers fill the block
 * list in the caller's copy of the journal entry. set_folders must run first, or the block cache
 * is not consulted.
 */
#include "engine/download/local_source_checker.h"

#include <fcntl.h>
#include <unistd.h>

#include "common/crypto/block_signature.h"
#include "engine/content_manager/comp_tree.h"
#include "engine/content_manager/journal_paths.h"
#include "engine/database/file_journal_entry.h"
#include "engine/database/path_key.h"
#include "engine/download/deleted_files_cache.h"
#include "engine/download/download_files.h"
#include "engine/download/download_task_manager.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

bool updated_is_file_with_data(const file_journal_entry& entry) {
  return entry.updated.dir == 0 && entry.updated.size > 0;
}

std::string local_source_checker_lower_hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  // The bytes are read as unsigned char so that the shift gives an index from 0 to 15 even for
  // values above 127: 0xAF gives 10 and 15, hence "af".
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

std::u16string with_slash(const local_path& folder) {
  std::u16string text = folder.str();
  if (!text.empty() && text.back() != u'/')
    text += u'/';
  return text;
}

}  // namespace

// The pointer leads to a member of the download queue, so the caller must not delete it.
local_source_checker* hash_pool_area_instance() {
  return &download_task_manager::GetInstance()->checker();
}

local_source_checker::local_source_checker(download_task_manager* queue)
    : queue_(queue) {}

void local_source_checker::set_folders(const local_path& deleted_cache,
                                       const local_path& cache_root) {
  deleted_cache_ = deleted_cache;
  // A root of "/r/.zembra.cache" gives "/r/.zembra.cache/l" with or without a closing slash, the
  // same folder that local_cache_manager derives for the root "/r".
  block_cache_ = local_path(with_slash(cache_root) + u"l");
}

local_path local_source_checker::block_cache_path(
    const std::string& content) const {
  return local_path(
      with_slash(block_cache_) +
      platform::utf8_to_utf16(local_source_checker_lower_hex(content)));
}

bool local_source_checker::in_folder(const local_path& file,
                                     const local_path& folder) const {
  // Without this check an unset folder would give an empty prefix, and every file would count as
  // lying in it.
  if (folder.empty())
    return false;
  // The closing slash keeps siblings out: "/c/l" holds "/c/l/ab" but not "/c/lx/ab". The size
  // comparison below also excludes the folder itself.
  const std::u16string prefix = with_slash(folder);
  return file.str().size() > prefix.size() &&
         file.str().compare(0, prefix.size(), prefix) == 0;
}

void local_source_checker::hold(dl_file_item* item) {
  // No way to the target without crossing a link, or no right to make it:
  // held and shown as a file that cannot be synced.
  item->flags |= dl_file_item::FLAG_BLOCKED;
  journal_mark_download_failed(queue_->journal(), item->path, nullptr);
  queue_->links().update_icon_state(item->path,
                                    download_task_manager::kIconBits);
}

// Gives the item up to the network transfer. Each call passes the item's size to the queue's byte
// count, so a second call for the same item would add it twice.
void local_source_checker::make_ready(dl_file_item* item) {
  item->local_failures = 0;
  item->state = dl_file_item::READY;
  queue_->add_queued_bytes(item->size);
}

void local_source_checker::check_items(
    const std::vector<dl_file_item*>& items,
    std::vector<file_journal_entry>* placed_entries,
    std::vector<dl_placed_record>* placed,
    std::vector<file_journal_entry>* content_entries,
    std::vector<local_path>* created) {
  for (dl_file_item* item : items) {
    file_journal_entry entry;
    // Without a journal entry there is no cloud version to compare with, so the item keeps its
    // state.
    if (!queue_->journal().get_entry(item->path, &entry))
      continue;
    // The journal knows a local side that is no folder but has no content id for it, so no
    // comparison by id is possible. The item is set apart before any step below touches the disk.
    if (entry.local.state == 2 && entry.local.dir != 1 &&
        entry.local.fj_hash.empty()) {
      item->state = dl_file_item::LOCAL_UNKNOWN;
      continue;
    }
    dl_placed_record record;
    outcome done = make_folder(entry, item, placed_entries, created);
    if (done == outcome::done)
      record.content = folder_content_id();
    // The steps form a chain: each runs only while the outcome is still not_for_it, and the one
    // that reports done also supplies the content id for the record.
    if (done == outcome::not_for_it && is_current(entry, *item, &record))
      done = outcome::done;
    if (done == outcome::not_for_it) {
      done = adopt_identical(entry, item, &record);
      // adopt_identical reports not_for_it for a submitted job too, so only the state tells the
      // two apart. Without this test the search below could make the item READY while its target
      // file is still being hashed.
      if (item->state == dl_file_item::LOCAL_HASHING)
        continue;  // the hash pool compares it
    }
    if (done == outcome::not_for_it) {
      done = make_empty_file(entry, item, created);
      if (done == outcome::done)
        record.content = folder_content_id();
    }
    if (done == outcome::failed)
      continue;  // the next round tries again
    if (done == outcome::not_for_it) {
      // Folders and empty files were dealt with above, so this stops entries such as one whose dir
      // is neither 0 nor 1; the item stays as it is.
      if (!updated_is_file_with_data(entry))
        continue;
      // A file of 1024 bytes is fetched at once and one of 1025 is searched for. Nine failures
      // still allow a search, the tenth ends it.
      if (item->local_failures > kSearchFailures || item->size < kSearchFrom) {
        make_ready(item);
        continue;
      }
      // The first source that returns true has already moved the item on, so the order is also the
      // order of preference. The entry is stored afterwards because a small candidate's check
      // fills in its block list.
      if (from_deleted_cache(entry, item) || from_same_content(entry, item) ||
          from_cloud_cache(entry, item) || from_block_cache(entry, item)) {
        queue_->journal().put_entry(entry);
        item->local_source = 1;
      } else {
        make_ready(item);
      }
      continue;
    }
    item->local_source = 1;
    if (updated_is_file_with_data(entry))
      content_entries->push_back(entry);
    record.path = item->path;
    record.path_hash = item->path_hash;
    placed->push_back(std::move(record));
    // Removal comes last, since the record takes its path and path hash from the item.
    queue_->remove_item(item, true);
  }
}

local_source_checker::outcome local_source_checker::make_folder(
    const file_journal_entry& entry,
    dl_file_item* item,
    std::vector<file_journal_entry>* placed_entries,
    std::vector<local_path>* created) {
  // A folder with an alternative destination is made there; otherwise the server path is mapped to
  // its local place, and a folder already present counts as done without entering either list.
  if (entry.updated.dir != 1)
    return outcome::not_for_it;
  if (!item->alt_destination.empty()) {
    placed_entries->push_back(entry);
    created->push_back(item->alt_destination);
    if (!make_folder_chain(item->alt_destination))
      return outcome::failed;
    queue_->links().delete_cloud_info(item->path_hash);
    return outcome::done;
  }
  local_path folder;
  if (!server_to_local_path(item->path, &folder))
    return outcome::failed;
  if (is_folder(folder))
    return outcome::done;
  // Both lists are filled before the folder is made, so they can also name one whose creation then
  // fails.
  placed_entries->push_back(entry);
  created->push_back(folder);
  if (!queue_->create_parent_folders(folder) || !make_folder_chain(folder)) {
    hold(item);
    return outcome::failed;
  }
  return outcome::done;
}

bool local_source_checker::is_current(const file_journal_entry& entry,
                                      const dl_file_item& item,
                                      dl_placed_record* record) {
  // The test for an empty id is needed because two missing ids would compare equal and pass an
  // unknown file as current.
  if (!item.alt_destination.empty() || entry.local.fj_hash.empty() ||
      entry.local.fj_hash != entry.updated.fj_hash) {
    return false;
  }
  local_path local;
  if (!server_to_local_path(entry.path, &local) || !file_exists(local))
    return false;
  record->content = entry.local.fj_hash;
  set_file_time(local, entry.updated.mtime);
  return true;
}

local_source_checker::outcome local_source_checker::adopt_identical(
    file_journal_entry& entry,
    dl_file_item* item,
    dl_placed_record* record) {
  // Only a file the journal holds no version of (the download that wrote it
  // was cut off before its record, or the same file came in from elsewhere):
  // a known local version that differs is the user's and is kept aside.
  if (!item->alt_destination.empty() || !updated_is_file_with_data(entry) ||
      (entry.local.state != 0 && !entry.local.fj_hash.empty())) {
    return outcome::not_for_it;
  }
  local_path local;
  uint64_t size = 0;
  if (!server_to_local_path(entry.path, &local) || is_folder(local) ||
      !file_size(local, &size) || size != item->size) {
    return outcome::not_for_it;
  }
  // A file of 262144 bytes is still hashed here, one of 262145 goes to the pool. If the job is not
  // accepted, the state stays unchanged and check_items goes on to the search.
  if (size > kHashHereUpTo) {
    if (submit(*item, local))
      item->state = dl_file_item::LOCAL_HASHING;
    return outcome::not_for_it;
  }
  std::string data;
  // The second size test catches a file that changed between the size query and the read.
  if (!read_small_file(local, kHashHereUpTo, &data) || data.size() != size)
    return outcome::not_for_it;
  const std::string id =
      compute_block_signature(data.data(), data.size(), nullptr);
  if (id.empty() || id != item->content_hash)
    return outcome::not_for_it;
  // An existing block list is kept; only when it is missing is one built from the id and the size,
  // and only then does the entry need storing.
  if (entry.updated.blocklist.empty()) {
    build_block_list(id, size, &entry.updated.blocklist);
    queue_->journal().put_entry(entry);
  }
  record->content = id;
  set_file_time(local, entry.updated.mtime);
  return outcome::done;
}

// Clears the way at the target, makes sure its parent exists, creates the file and gives it the
// cloud's time. What happens to a file already there depends on whose it is: beside a caller's
// file with data a free name is taken, a version the journal does not know is renamed aside, and
// the known old version goes to the cache or is deleted.
local_source_checker::outcome local_source_checker::make_empty_file(
    const file_journal_entry& entry,
    dl_file_item* item,
    std::vector<local_path>* created) {
  if (entry.updated.dir != 0 || entry.updated.size != 0)
    return outcome::not_for_it;
  const bool alt = !item->alt_destination.empty();
  local_path target = item->alt_destination;
  if (!alt && !server_to_local_path(item->path, &target))
    return outcome::failed;
  uint64_t size = 0;
  if (file_size(target, &size) && !is_folder(target)) {
    if (alt) {
      // A caller's destination is never overwritten.
      if (size != 0) {
        target = make_free_name(target, false);
        // The new name is stored in the item too, so that the item and the file created below
        // agree on the destination.
        item->alt_destination = target;
      }
    } else if (download_task_manager::local_version_differs(&entry)) {
      // Of the files that differ from the known version, only an empty one with local state 0
      // stays in place; the creation step below then meets a file without data.
      if (entry.local.state != 0 || size != 0) {
        if (!queue_->rename_aside(target))
          return outcome::failed;
      }
    } else if (size != 0 &&
               download_task_manager::holds_other_than_known(entry, target)) {
      // Not the version the journal knows (a file put back where a deletion
      // waits, an edit not seen yet): the user's, as on a download's way.
      if (!queue_->rename_aside(target))
        return outcome::failed;
    } else if (!queue_->links().move_to_cache(target, entry.local.fj_hash) &&
               !remove_plain_file(target)) {
      // Reached only when the old version could neither be moved to the cache nor deleted.
      hold(item);
      return outcome::failed;
    }
  }
  if (alt) {
    const local_path parent = parent_folder(target);
    // Only a parent that had to be made is reported in the created list; one that already exists
    // is not.
    if (!file_exists(parent)) {
      if (!make_folder_chain(parent))
        return outcome::failed;
      created->push_back(parent);
      queue_->links().delete_cloud_info(item->path_hash);
    }
  } else if (!queue_->create_parent_folders(target)) {
    return outcome::failed;
  }
  // What is at the target now is empty or nothing; never a file of data.
  if (file_size(target, &size) && size != 0)
    return outcome::failed;
  if (!create_empty_file(target)) {
    // Only an item bound for its own synced path is held. A failure at a caller's destination
    // leaves the item unmarked, and check_items passes over it.
    if (!alt)
      hold(item);
    return outcome::failed;
  }
  set_file_time(target, entry.updated.mtime);
  if (alt && item->open_with) {
    queue_->links().open_downloaded_file(item->path, target, item->open_with,
                                         false);
  }
  return outcome::done;
}

// The job carries copies of the item's path and path hash and no pointer, so the item may leave
// the queue while the job runs; on_hash_results then finds nothing under that hash and skips the
// result.
bool local_source_checker::submit(const dl_file_item& item,
                                  const local_path& candidate) {
  local_check_job job;
  job.candidate = candidate;
  job.size = item.size;
  job.path = item.path;
  job.path_hash = item.path_hash;
  return queue_->links().add_check_job(job);
}

// True means either verified and used, or handed to the hash pool; the caller can tell them apart
// by the LOCAL_HASHING state. The block list is changed only in the caller's entry, so whoever
// calls this, also through from_block_cache, has to store the entry.
bool local_source_checker::take_candidate(file_journal_entry& entry,
                                          dl_file_item* item,
                                          const local_path& candidate) {
  uint64_t size = 0;
  // The size comparison comes first because it rules out most wrong candidates without reading any
  // data.
  if (!file_size(candidate, &size) || size != item->size)
    return false;
  if (size > kHashHereUpTo) {
    if (!submit(*item, candidate))
      return false;
    item->state = dl_file_item::LOCAL_HASHING;
    return true;
  }
  std::string data;
  if (!read_small_file(candidate, kHashHereUpTo, &data) ||
      data.size() != item->size) {
    return false;
  }
  // One block: its id is the file's content id.
  const std::string id =
      compute_block_signature(data.data(), data.size(), nullptr);
  if (id.empty() || id != item->content_hash)
    return false;
  build_block_list(id, size, &entry.updated.blocklist);
  use_candidate(entry, item, candidate);
  return true;
}

// Ends in one of three ways: a candidate that is the target itself completes the item on the spot,
// block-cache data makes it DOWNLOADED with the candidate as its data file, and any other file
// goes to the queue's on_data_ready.
void local_source_checker::use_candidate(const file_journal_entry& entry,
                                         dl_file_item* item,
                                         const local_path& candidate) {
  local_path own;
  if (item->alt_destination.empty() && server_to_local_path(item->path, &own) &&
      candidate == own) {
    // The file already at the target holds the cloud's content: it is
    // adopted as the synced version, not renamed aside as a conflict.
    dl_placed_record record;
    // The record is filled before remove_item because finish_local_matches needs the path and
    // hashes after the item has left the queue.
    record.path = item->path;
    record.path_hash = item->path_hash;
    record.content = entry.updated.fj_hash;
    item->local_source = 1;
    queue_->remove_item(item, true);
    queue_->finish_local_matches({record});
    return;
  }
  if (in_folder(candidate, block_cache_)) {
    // Block-cache data is the engine's own: it is moved into place.
    item->data_file = candidate;
    item->state = dl_file_item::DOWNLOADED;
    return;
  }
  queue_->on_data_ready(entry, item, candidate);
}

bool local_source_checker::from_deleted_cache(file_journal_entry& entry,
                                              dl_file_item* item) {
  const local_path candidate =
      queue_->links().find_deleted_cached_file(entry.updated.fj_hash);
  return !candidate.empty() && take_candidate(entry, item, candidate);
}

bool local_source_checker::from_cloud_cache(file_journal_entry& entry,
                                            dl_file_item* item) {
  const std::u16string& path = item->path.str();
  const size_t slash = path.rfind(u'/');
  if (slash == std::u16string::npos)
    return false;
  // "/docs/a.txt" is looked up as folder "/docs" and name "a.txt". For "/a.txt" the slash is at 0,
  // where substr would give an empty folder, so "/" is used instead.
  const server_path folder(slash == 0 ? std::u16string(u"/")
                                      : path.substr(0, slash));
  const local_path candidate = queue_->links().find_cloud_cached_file(
      make_path_hash(folder), path.substr(slash + 1));
  return !candidate.empty() && take_candidate(entry, item, candidate);
}

bool local_source_checker::from_block_cache(file_journal_entry& entry,
                                            dl_file_item* item) {
  // An item with an alternative destination uses block-cache data only when open_with is set.
  if (!item->alt_destination.empty() && !item->open_with)
    return false;
  if (block_cache_.empty())
    return false;
  const local_path candidate = block_cache_path(item->content_hash);
  return file_exists(candidate) && take_candidate(entry, item, candidate);
}

bool local_source_checker::from_same_content(file_journal_entry& entry,
                                             dl_file_item* item) {
  // A file of exactly 16777216 bytes is not searched for, one byte more is. Since this bound lies
  // above kHashHereUpTo, a candidate found here is checked by the hash pool and not in this call.
  if (item->size <= kSameContentAbove)
    return false;
  std::vector<server_path> paths;
  if (!queue_->journal().list_local_by_hash(item->content_hash, &paths))
    return false;
  for (const server_path& path : paths) {
    file_journal_entry source;
    local_path local;
    // The item's own path is skipped, as are paths without an entry, a local mapping or an
    // existing file. The first path that passes decides the result; later ones are not tried.
    if (path == item->path || !queue_->journal().get_entry(path, &source) ||
        !server_to_local_path(path, &local) || !file_exists(local)) {
      continue;
    }
    // The journal's word is not enough: the file is hashed before use.
    return take_candidate(entry, item, local);
  }
  return false;
}

void local_source_checker::on_hash_results(
    const std::vector<local_check_result>& results) {
  for (const local_check_result& result : results) {
    dl_file_item* item = queue_->find_item(result.path_hash);
    if (!item)
      continue;
    file_journal_entry entry;
    if (!queue_->journal().get_entry(item->path, &entry)) {
      // With its journal entry gone the item has no cloud version left to verify against, so it
      // leaves the queue.
      queue_->remove_item(item, false);
      continue;
    }
    if (result.code != local_check_result::kHashed) {
      // The count is raised before it is compared: starting from 0, ten failed jobs are each
      // followed by a new one, and the eleventh sends the item back to CHECK_LOCAL with the count
      // at 0.
      ++item->local_failures;
      if (file_exists(result.candidate) &&
          item->local_failures <= kHashRetries &&
          submit(*item, result.candidate)) {
        continue;
      }
      item->local_failures = 0;
      item->state = dl_file_item::CHECK_LOCAL;
      continue;
    }
    // An empty computed id is refused on its own, so that it cannot match an entry whose cloud id
    // is empty as well.
    if (result.computed.gcid.empty() ||
        result.computed.gcid != entry.updated.fj_hash) {
      // Block-cache data that is not what it claimed to be is the engine's
      // own and dropped. A file of the deleted-files cache is the user's:
      // it was filed under the content id the journal last knew of its
      // path, which an edit the engine had not seen made untrue. It stays
      // in the cache, out of the way of the lookup by content id.
      if (in_folder(result.candidate, block_cache_))
        remove_plain_file(result.candidate);
      else if (in_folder(result.candidate, deleted_cache_))
        deleted_files_cache::move_in(result.candidate, std::string());
      // Unlike after failed jobs, the count is kept here: once mismatches bring it to 10,
      // check_items no longer searches the caches and makes the item READY.
      item->state = dl_file_item::CHECK_LOCAL;
      ++item->local_failures;
      continue;
    }
    entry.updated.blocklist = result.computed.blocks;
    queue_->set_item_hash_info(item->path_hash, result.computed);
    // The entry with its new block list is stored before use_candidate, which may complete the
    // item and remove it from the queue.
    queue_->journal().put_entry(entry);
    use_candidate(entry, item, result.candidate);
  }
}

}  // namespace engine
