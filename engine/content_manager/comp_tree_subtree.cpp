// Journal operations over many records: subtree listings, lookups by content
// hash, writes of whole halves, batch updates and the application of cloud
// entries.
//
// A subtree walk never calls the engine's other parts while it holds the
// store: it collects the records first, and the selective-sync tests and
// notices run on the collected copies. Every change that depends on what is
// stored runs under the write lock, reading the record afresh there.
#include <leveldb/db.h>
#include <leveldb/iterator.h>
#include <leveldb/options.h>
#include <leveldb/write_batch.h>

#include <algorithm>

#include "engine/content_manager/comp_tree.h"
#include "engine/content_manager/journal_paths.h"
#include "engine/content_manager/journal_record.h"
#include "engine/database/journal_entry_states.h"

namespace engine {

namespace {

// The number of these bytes in a key gives the depth of its path, which is how list_children tells
// children from deeper records.
constexpr char kKeySeparator = 0x1F;

// The folder byte that selective sync is asked about: the local one, or the
// updated one while the local one is unknown.
bool selective_sync_is_dir(const file_journal_entry& e) {
  // A local byte that is neither 1 nor kDirUnset settles the question: the answer is then false
  // even if the updated byte says folder.
  return e.local.dir == 1 || (e.local.dir == kDirUnset && e.updated.dir == 1);
}

file_journal_entry decoded(std::string_view value) {
  file_journal_entry e;
  decode_journal_entry(value, &e);
  return e;
}

// The record a missing cloud folder gets until the server's own entry comes.
file_journal_entry placeholder_folder(const server_path& path) {
  // The local half stays as a new entry has it. The non-empty updated hash also keeps the record
  // out of both lookups by hash, which pass over records with a cloud version waiting.
  file_journal_entry e;
  e.path = path;
  e.updated.dir = 1;
  e.updated.state = kUpdatedStatePending;
  e.updated.size = 0;
  e.updated.fj_hash.assign(20, '\xff');
  e.updated.ns = 0;
  return e;
}

// The local half takes the pending cloud version; the updated half empties.
void adopt_cloud_version(file_journal_entry* e) {
  // Both references point into the same record, so the updated half may be emptied only after its
  // last field has been copied.
  file_journal_side& l = e->local;
  const file_journal_side& u = e->updated;
  l.state = kLocalStateCommitted;
  l.fj_hash = u.fj_hash;
  l.size = u.size;
  l.dir = u.dir;
  l.url = u.url;
  l.blocklist = u.blocklist;
  l.django_id = u.django_id;
  l.ns = u.ns;
  l.mtime = u.mtime;
  // The cloud's one modification time serves as both local times.
  l.ctime = u.mtime;
  l.pending_details.clear();
  l.action_id.clear();
  e->updated.reset();
}

}  // namespace

// Seek stops at the first key not below the given one, so true means that some key lies there or
// later, not that this key is stored. The iterator is declared after the lock and so is destroyed
// before the lock is released. A closed store gives false.
bool comp_tree::key_at_or_after(const std::string& key) const {
  read_lock hold(db_mutex_);
  if (!db_)
    return false;
  leveldb::ReadOptions options;
  // A single probe should not push blocks in regular use out of the cache.
  options.fill_cache = false;
  std::unique_ptr<leveldb::Iterator> it(db_->NewIterator(options));
  it->Seek(key);
  return it->Valid();
}

// The whole subtree is walked and deeper records are dropped by their separator count, so the cost
// grows with all descendants. False means an empty path or no children. The entry must not be an
// element of out, which is emptied before the entry is read.
bool comp_tree::list_children(const file_journal_entry& entry,
                              std::vector<file_journal_entry>* out) const {
  out->clear();
  if (entry.path.empty())
    return false;
  // Keys hold one 0x1F per "/"; the root's children have one, like the root.
  const std::string own = journal_key(entry.path);
  const auto depth = [](std::string_view key) {
    return std::count(key.begin(), key.end(), kKeySeparator);
  };
  // For "/a/b" the key has 2 separators, so 3 are wanted: "/a/b/c" is kept and "/a/b/c/d", with 4,
  // is dropped. The root has 1 and so has "/a"; adding one there would list grandchildren instead.
  const auto wanted = entry.path.str() == u"/" ? 1 : depth(own) + 1;
  walk_subtree(entry.path, /*with_own=*/false,
               [&](std::string_view key, std::string_view value) {
                 if (depth(key) == wanted)
                   out->push_back(decoded(value));
                 return true;
               });
  return !out->empty();
}

// Records of every depth and state are returned, including those marked deleted locally. As in
// list_children, the entry must not live inside out.
bool comp_tree::list_descendants(const file_journal_entry& entry,
                                 std::vector<file_journal_entry>* out) const {
  out->clear();
  if (entry.path.empty())
    return false;
  walk_subtree(entry.path, /*with_own=*/false,
               [&](std::string_view, std::string_view value) {
                 out->push_back(decoded(value));
                 return true;
               });
  return !out->empty();
}

// Paths go to the front of out, which is not cleared: the result is the walk's order reversed,
// with the starting path after everything found below it and before whatever out held already.
// Without a record for the path, out is left as it was.
void comp_tree::list_subtree_paths(const server_path& path,
                                   std::deque<server_path>* out,
                                   bool include_removed,
                                   bool skip_excluded) const {
  file_journal_entry own;
  if (!get_entry(path, &own))
    return;
  journal_links& neighbours = links();
  // An excluded starting path ends the listing with nothing added. Further down, an excluded
  // record drops only itself, and each record below it is asked about separately.
  if (skip_excluded && neighbours.is_ignored_by_selective_sync(
                           own.path, selective_sync_is_dir(own))) {
    return;
  }
  out->push_front(own.path);
  // A record that is not a folder has no subtree to walk. When removed records are wanted, being a
  // folder in the updated half is enough to go on.
  if (!own.is_dir() && !(include_removed && own.updated_is_dir()))
    return;
  std::vector<file_journal_entry> below;
  walk_subtree(own.path, /*with_own=*/false,
               [&](std::string_view, std::string_view value) {
                 file_journal_entry e = decoded(value);
                 // Records known only from the cloud have no local state and are left out,
                 // whatever include_removed says.
                 if (e.local.state != kLocalStateNone &&
                     (include_removed || e.local.state != kLocalStateDeleted)) {
                   below.push_back(std::move(e));
                 }
                 return true;
               });
  for (const file_journal_entry& e : below) {
    if (skip_excluded && neighbours.is_ignored_by_selective_sync(
                             e.path, selective_sync_is_dir(e))) {
      continue;
    }
    out->push_front(e.path);
  }
}

// Lists the paths below that have an updated half, then the path itself. If no key lies at or
// after the path's own, nothing can be stored below it, and the list stays empty, without even the
// path.
void comp_tree::list_cloud_subtree(const server_path& path,
                                   std::vector<server_path>* out) const {
  out->clear();
  if (!key_at_or_after(journal_key(path)))
    return;
  walk_subtree(path, /*with_own=*/false,
               [&](std::string_view, std::string_view value) {
                 file_journal_entry e = decoded(value);
                 if (e.updated.state != kUpdatedStateNone)
                   out->push_back(std::move(e.path));
                 return true;
               });
  // Added last and without a look at its own record, so the path is present even when nothing
  // below it qualified.
  out->push_back(path);
}

// False covers both a missing record and details that do not parse. The details outlive a new
// local half in set_local_half_of_path but are cleared when a cloud version is adopted.
bool comp_tree::get_pending_old_gcid(const server_path& path,
                                     std::string* old_gcid,
                                     uint8_t* is_dir) const {
  file_journal_entry e;
  if (!get_entry(path, &e))
    return false;
  return parse_pending_old_gcid(e.local.pending_details, old_gcid, is_dir);
}

// Decodes every record, since no index by hash is used here. The visitor cannot stop the walk, so
// with several matches the last one visited fills the outputs; with none they are left untouched.
bool comp_tree::find_local_by_hash(const std::string& hash,
                                   int64_t ns,
                                   server_path* path,
                                   int64_t* size,
                                   std::string* block_list) const {
  if (hash.empty())
    return false;
  bool found = false;
  walk_all([&](std::string_view, std::string_view value) {
    file_journal_entry e = decoded(value);
    // A match needs the hash, no action id, the right namespace (-1 accepts any) and no cloud
    // version waiting, whether a file with a hash or a folder.
    if (e.local.fj_hash != hash || !e.local.action_id.empty() ||
        (ns != -1 && e.local.ns != ns) || !e.updated.fj_hash.empty() ||
        e.updated.dir == 1) {
      return;
    }
    *path = e.path;
    *size = e.local.size;
    *block_list = serialize_block_list(e.local.blocklist);
    found = true;
  });
  return found;
}

// Matches are appended to out, and the result tells only whether this call found one. Unlike
// find_local_by_hash it looks at neither the action id nor the namespace, so it can list records
// that the other passes over.
bool comp_tree::list_local_by_hash(const std::string& hash,
                                   std::vector<server_path>* out) const {
  if (hash.empty())
    return false;
  bool found = false;
  walk_all([&](std::string_view, std::string_view value) {
    file_journal_entry e = decoded(value);
    if (e.local.fj_hash == hash && e.updated.fj_hash.empty() &&
        e.updated.dir != 1) {
      out->push_back(std::move(e.path));
      found = true;
    }
  });
  return found;
}

void comp_tree::replace_updated_half(const server_path& path,
                                     const file_journal_side& updated,
                                     file_journal_entry* out) {
  bool stored = false;
  // Existence is judged inside the visitor, on the record read for this very update; a lookup
  // beforehand could be out of date by the time of the write. Returning false leaves a missing
  // record uncreated.
  update_entry(
      path,
      [&](file_journal_entry& e, bool found) {
        stored = found;
        if (found)
          e.updated = updated;
        return found;
      },
      out);
  if (!stored)
    out->reset();
}

// Tells whether the path or a folder above it is stored under another spelling that has a local
// version or a local file. get_entry can return a record whose own path differs from the one asked
// for, hence the comparison with held.path.
bool comp_tree::other_spelling_holds(const server_path& path) const {
  const std::u16string& text = path.str();
  // Each folder on the way down, then the path itself.
  for (size_t end = text.find(u'/', 1);; end = text.find(u'/', end + 1)) {
    // For "/a/b/c" the prefixes are "/a", "/a/b" and "/a/b/c". The search starts at index 1 to
    // step over the leading slash, and the last round, with no slash left, takes the whole text.
    const server_path prefix(std::u16string_view(text).substr(
        0, end == std::u16string::npos ? text.size() : end));
    file_journal_entry held;
    if (get_entry(prefix, &held) && held.path != prefix &&
        (held.local.state != kLocalStateNone || held.local_file_exists())) {
      return true;
    }
    if (end == std::u16string::npos)
      return false;
  }
}

// Climbs until a stored parent or the root, then creates records on the way back, so a folder
// precedes what it holds. With only "/a" stored, "/a/b/c" creates "/a/b" and then itself. Folders
// already made are not undone if a later step fails.
bool comp_tree::ensure_chain(const server_path& path, file_journal_entry* out) {
  if (path.str() != u"/") {
    const server_path parent = parent_server_path(path);
    file_journal_entry above;
    if (!get_entry(parent, &above) && !ensure_chain(parent, &above))
      return false;
  }
  return get_or_create_entry(path, out);
}

bool comp_tree::ensure_record_chain(const local_path& path,
                                    file_journal_entry* out) {
  out->reset();
  server_path server;
  if (!local_to_server_path(path, &server))
    return false;
  // The root is exempt from the spelling test. Both refusals here are reported as unsyncable
  // names, while a path that maps to no server path fails without a notice.
  if (!is_valid_server_path(server.str()) ||
      (server.str() != u"/" && other_spelling_holds(server))) {
    links().unsyncable_name(path);
    return false;
  }
  return ensure_chain(server, out);
}

bool comp_tree::set_updated_half_of_path(const local_path& path,
                                         const file_journal_side& updated,
                                         file_journal_entry* out) {
  if (!ensure_record_chain(path, out))
    return false;
  // Copied because out is handed to update_entry as its output while the path is still in use.
  const server_path server = out->path;
  return update_entry(
      server,
      [&](file_journal_entry& e, bool) {
        e.updated = updated;
        return true;
      },
      out);
}

bool comp_tree::set_local_half_of_path(const local_path& path,
                                       const file_journal_side& local,
                                       file_journal_entry* out) {
  if (!ensure_record_chain(path, out))
    return false;
  // Mapped again instead of taken from out->path, because the stored record may carry another
  // spelling and this call sets the record's path to the local one.
  server_path server;
  local_to_server_path(path, &server);
  return update_entry(
      server,
      [&](file_journal_entry& e, bool) {
        // Stored details win over those passed in. A caller therefore cannot clear them by handing
        // over a half with empty details; the new ones count only where none were stored.
        const std::string kept = std::move(e.local.pending_details);
        e.local = local;
        if (!kept.empty())
          e.local.pending_details = kept;
        e.path = server;
        return true;
      },
      out);
}

// Refused paths are skipped and make the result false, yet the other entries are still written
// together in one batch.
bool comp_tree::put_new_entries(const std::vector<file_journal_entry>& entries,
                                std::vector<uint64_t>* generations) {
  // With this mutex held, the batch must go through write_batch; write_locked would lock the same
  // std::mutex a second time on this thread.
  std::lock_guard<std::mutex> writes(write_mutex_);
  leveldb::WriteBatch batch;
  bool all = true;
  std::string value;
  for (const file_journal_entry& e : entries) {
    if (!is_valid_server_path(e.path.str())) {
      all = false;
      continue;
    }
    encode_journal_entry(e, &value);
    // Noted before the write, so that the path is already in the presence filter when its record
    // becomes readable.
    add_path(e.path);
    batch.Put(journal_key(e.path), value);
  }
  if (!generations)
    return write_batch(&batch) && all;
  // One figure per write of the batch, in its order: the entries left out
  // get none.
  std::vector<uint64_t> noted;
  const bool stored = write_batch(&batch, &noted);
  generations->assign(entries.size(), 0);
  if (stored) {
    // Validity is tested again to keep the two lists in step. If the second of three entries was
    // refused and noted is {7, 8}, the figures become {7, 0, 8}.
    for (size_t i = 0, k = 0; i < entries.size() && k < noted.size(); ++i) {
      if (is_valid_server_path(entries[i].path.str()))
        (*generations)[i] = noted[k++];
    }
  }
  return stored && all;
}

// Missing records make the result false, but those found are still updated in one batch. Reading
// and writing under one hold of the mutex keeps another writer's change from being overwritten
// with an older copy.
bool comp_tree::set_namespace_ids(const std::vector<server_path>& paths,
                                  int64_t ns,
                                  bool local) {
  std::lock_guard<std::mutex> writes(write_mutex_);
  leveldb::WriteBatch batch;
  bool all = true;
  for (const server_path& path : paths) {
    const std::string key = journal_key(path);
    std::string value;
    if (!read_value(key, &value)) {
      all = false;
      continue;
    }
    file_journal_entry e = decoded(value);
    (local ? e.local : e.updated).ns = ns;
    encode_journal_entry(e, &value);
    batch.Put(key, value);
  }
  return write_batch(&batch) && all;
}

bool comp_tree::clear_namespace_in_subtree(const server_path& path,
                                           int64_t ns,
                                           std::deque<server_path>* out) {
  std::lock_guard<std::mutex> writes(write_mutex_);
  leveldb::WriteBatch batch;
  std::string value;
  walk_subtree(path, /*with_own=*/true,
               [&](std::string_view key, std::string_view stored) {
                 file_journal_entry e = decoded(stored);
                 // Only the local namespace is compared, but both are cleared. With ns 5, a record
                 // with local 5 and updated 7 ends with 0 and 0; one with local 0 and updated 5 is
                 // not touched.
                 if (e.local.ns == ns) {
                   e.local.ns = 0;
                   e.updated.ns = 0;
                   // Encoding has to come first, since the path may be moved out of the entry just
                   // below.
                   encode_journal_entry(e, &value);
                   batch.Put(leveldb::Slice(key.data(), key.size()), value);
                   if (out)
                     out->push_front(std::move(e.path));
                 }
                 return true;
               });
  return write_batch(&batch);
}

bool comp_tree::clear_namespace_in_subtree(const server_path& path,
                                           int64_t ns) {
  return clear_namespace_in_subtree(path, ns, nullptr);
}

// Needs a record for the path itself; without one nothing below is deleted either. The mutex is
// released before the neighbours are called.
bool comp_tree::delete_subtree(const server_path& path) {
  file_journal_entry own;
  if (!get_entry(path, &own))
    return false;
  bool written;
  {
    std::lock_guard<std::mutex> writes(write_mutex_);
    leveldb::WriteBatch batch;
    walk_subtree(own.path, /*with_own=*/true,
                 [&](std::string_view key, std::string_view) {
                   batch.Delete(leveldb::Slice(key.data(), key.size()));
                   return true;
                 });
    written = write_batch(&batch);
  }
  journal_links& neighbours = links();
  const local_path root = neighbours.cloud_operations_root();
  local_path local, parent;
  // Notice is given only when the deleted path is the cloud operations root or lies directly in
  // it. A deeper path, or an empty root, gives none.
  if (!root.empty() &&
      ((server_to_local_path(own.path, &local) && local == root) ||
       (server_to_local_path(parent_server_path(own.path), &parent) &&
        parent == root))) {
    neighbours.notify_operation_items({own}, 9);
  }
  return written;
}

// The folder's own record is left out; merge_cloud_entry has already updated it by the time it
// calls this.
void comp_tree::set_local_ns_in_subtree(const server_path& path, int64_t ns) {
  std::lock_guard<std::mutex> writes(write_mutex_);
  leveldb::WriteBatch batch;
  std::string value;
  walk_subtree(path, /*with_own=*/false,
               [&](std::string_view key, std::string_view stored) {
                 file_journal_entry e = decoded(stored);
                 e.local.ns = ns;
                 encode_journal_entry(e, &value);
                 batch.Put(leveldb::Slice(key.data(), key.size()), value);
                 return true;
               });
  write_batch(&batch);
}

void comp_tree::merge_cloud_entry(const file_journal_entry& cloud,
                                  file_journal_entry* record) {
  add_path(cloud.path);
  journal_links& neighbours = links();
  // Asked before update_entry because the visitor runs under the write lock, where the engine's
  // other parts are not to be called.
  const bool excluded = neighbours.is_ignored_by_selective_sync(
      cloud.path, selective_sync_is_dir(cloud));
  update_entry(
      cloud.path,
      [&](file_journal_entry& e, bool found) {
        // Stays false when the cloud entry brings nothing, and then no write is made; a different
        // spelling alone does not count as a change.
        bool changed = false;
        // A name that holds a local version keeps its spelling.
        if (!found || e.local.state == kLocalStateNone)
          e.path = cloud.path;
        // The local half goes first because it empties the updated one. In the other order, an
        // entry carrying both halves would lose its cloud version here.
        if (cloud.local.state != kLocalStateNone) {
          e.local = cloud.local;
          e.updated.reset();
          changed = true;
        }
        if (cloud.updated.state != kUpdatedStateNone) {
          e.updated = cloud.updated;
          changed = true;
        }
        // An excluded path with no local version has its pending or failed cloud version recorded
        // as committed, so no cloud version stays waiting in the record.
        if (e.local.state == kLocalStateNone && excluded &&
            (e.updated.state == kUpdatedStatePending ||
             e.updated.state == kUpdatedStateFailed)) {
          adopt_cloud_version(&e);
          changed = true;
        }
        return changed;
      },
      record);
  // A folder's new local half settles its namespace for all records below. This follows
  // update_entry, since set_local_ns_in_subtree takes the write mutex itself.
  if (cloud.local.state != kLocalStateNone && cloud.local.dir == 1) {
    neighbours.cancel_downloads(cloud.path);
    set_local_ns_in_subtree(cloud.path, cloud.local.ns);
  }
}

void comp_tree::apply_cloud_entries(std::vector<file_journal_entry>* entries) {
  // A folder's path is shorter than any path in it, so "/a" is applied before "/a/b" and needs no
  // placeholder when its own entry is in the list. The stable sort keeps entries for the same path
  // in their given order.
  std::stable_sort(
      entries->begin(), entries->end(),
      [](const file_journal_entry& a, const file_journal_entry& b) {
        return a.path.size() < b.path.size();
      });
  std::vector<file_journal_entry> new_entries;
  std::vector<server_path> new_folders;
  for (const file_journal_entry& cloud : *entries) {
    if (!is_valid_server_path(cloud.path.str()))
      continue;
    file_journal_entry record;
    // Looked up before the merge, after which a new path could no longer be told from a known one.
    const bool existed = get_entry(cloud.path, &record);
    merge_cloud_entry(cloud, &record);
    if (existed)
      continue;
    new_entries.push_back(record);
    // Climbs from the new entry to the nearest stored folder, filling each gap. The lookup reuses
    // record as scratch space, so the merged entry has to be saved before the loop starts.
    for (server_path folder = parent_server_path(cloud.path);
         !folder.empty() && !get_entry(folder, &record);
         folder = parent_server_path(folder)) {
      add_path(folder);
      const file_journal_entry placeholder = placeholder_folder(folder);
      // Written only where no record has appeared meanwhile.
      const bool written =
          update_entry(folder, [&](file_journal_entry& e, bool found) {
            if (found)
              return false;
            e = placeholder;
            return true;
          });
      // A folder that was not written, for instance because a record appeared meanwhile, ends the
      // climb and is not reported as new.
      if (!written)
        break;
      new_folders.push_back(folder);
      new_entries.push_back(placeholder);
    }
  }
  journal_links& neighbours = links();
  // The neighbours hear of new entries once, after the whole list has been applied, and the cloud
  // paths of placeholder folders are queued after that.
  if (!new_entries.empty())
    neighbours.take_new_cloud_entries(&new_entries);
  if (!new_folders.empty())
    neighbours.queue_cloud_paths(new_folders);
  entries->clear();
}

}  // namespace engine
