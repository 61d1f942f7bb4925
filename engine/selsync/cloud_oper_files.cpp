// cloud_oper: deleting what the client selected in its cloud browser,
// opening a cloud file (from the cache of cloud-only copies, downloaded
// there first when needed) and downloading cloud files into a folder.
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "engine/content_manager/comp_tree.h"
#include "engine/content_manager/journal_paths.h"
#include "engine/database/database_sync.h"
#include "engine/database/file_journal_entry.h"
#include "engine/database/file_name_filter.h"
#include "engine/database/journal_entry_states.h"
#include "engine/database/filecache.h"
#include "engine/database/path_key.h"
#include "engine/dispatcher/tree_links.h"
#include "engine/scan/file_request.h"
#include "engine/selsync/cloud_oper.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

// Deletes, opens and downloads what the client picked in its cloud browser. Deletion walks the
// journal below each path, removes or queues the locally changed entries, and leaves the rest to
// remote_delete_list_. Opening and downloading share one queue: download_queue_ keeps the order,
// download_targets_ the destination of each path, and download_busy_ allows one tree request at a
// time. on_download_tree_result either drops the head and starts the next path, or keeps it for a
// retry. on_open_download_done records and opens a finished copy.
bool cloud_oper_files_entry_is_dir(const file_journal_entry& e) {
  return e.local.dir != 255 ? e.local.dir == 1 : e.updated.dir == 1;
}

bool local_changes(const file_journal_entry& e) {
  return e.local.state == 2 || e.local.state == 3;
}

std::string utf8(const std::u16string& text) {
  return platform::utf16_to_utf8(text);
}

// lstat does not follow links, so a dangling symbolic link still counts as existing.
bool exists(const std::u16string& path) {
  struct stat st;
  return !path.empty() && ::lstat(utf8(path).c_str(), &st) == 0;
}

// Follows links, unlike exists(): a link to a regular file passes, a dangling one does not.
bool is_regular(const std::u16string& path) {
  struct stat st;
  return ::stat(utf8(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The last component of a server path when it is a name the local disk can
// take: nothing the server says may lead outside the target folder.
bool safe_name(const server_path& path, std::u16string* out) {
  const std::u16string& p = path.str();
  const size_t slash = p.rfind(u'/');
  std::u16string name = slash == std::u16string::npos ? p : p.substr(slash + 1);
  // "." and ".." would lead back to the folder or its parent once joined, and a NUL would cut the
  // path at c_str(). "/d/.." yields ".." and is refused, with `out` left untouched.
  if (name.empty() || name == u"." || name == u".." ||
      name.find(u'\0') != std::u16string::npos || is_invalid_name(name))
    return false;
  *out = std::move(name);
  return true;
}

std::u16string join(const std::u16string& folder, const std::u16string& name) {
  if (!folder.empty() && (folder.back() == u'/' || folder.back() == u'\\'))
    return folder + name;
  return folder + u"/" + name;
}

}  // namespace

// --- Deletion ---

void cloud_oper::delete_step(const file_journal_entry& e,
                             std::vector<file_request>* requests) {
  local_path local;
  if (!server_to_local_path(e.path, &local))
    return;
  // An entry the selection excludes is not unlinked here. It becomes a removal request, and its
  // path is remembered in deleted_excluded_list_.
  if (is_ignored_by_selective_sync(e.path, cloud_oper_files_entry_is_dir(e))) {
    file_request r;
    r.kind = kRequestRemoved;
    r.has_source = true;
    r.is_dir = 0;
    r.path = e.path.str();
    requests->push_back(std::move(r));
    deleted_excluded_list_->insert(e.path);
    return;
  }
  // Never recursive: a folder goes only once it is empty; a failure is left
  // as it is.
  const std::string p = utf8(local.str());
  // unlink does not remove folders on Linux, so rmdir is the second try; it refuses a folder that
  // still has content.
  if (::unlink(p.c_str()) != 0)
    ::rmdir(p.c_str());
}

// Works depth first, so a locally changed folder is tried only after its changed children are
// gone. The entry itself is left to the caller.
void cloud_oper::walk_delete(const file_journal_entry& entry,
                             std::vector<file_request>* requests) {
  comp_tree* journal = links().journal();
  std::vector<file_journal_entry> children;
  if (entry.path.empty() || !journal || !journal->list_children(entry, &children))
    return;
  for (const file_journal_entry& c : children) {
    walk_delete(c, requests);
    if (local_changes(c))
      delete_step(c, requests);
    // Tested apart from the local state: a waiting (4) or failed (5) download is cancelled whether
    // or not the child also had local changes.
    if (c.updated.state == 4 || c.updated.state == 5)
      links().cancel_download(c.path);
  }
}

// Covers the entry itself and then everything the journal lists below it, at any depth. No file on
// the disk is touched.
void cloud_oper::cancel_downloads_in(const file_journal_entry& entry) {
  if (entry.updated.state == kUpdatedStatePending ||
      entry.updated.state == kUpdatedStateFailed)
    links().cancel_download(entry.path);
  comp_tree* journal = links().journal();
  std::vector<file_journal_entry> children;
  if (entry.path.empty() || !journal ||
      !journal->list_children(entry, &children))
    return;
  for (const file_journal_entry& c : children)
    cancel_downloads_in(c);
}

void cloud_oper::cancel_downloads_below(const path_list& folders) {
  comp_tree* journal = links().journal();
  for (const std::u16string& f : folders) {
    file_journal_entry e;
    if (journal && journal->get_entry(server_path(f), &e))
      cancel_downloads_in(e);
  }
}

// Returns true when no removal request was queued, and false when some were handed to
// add_change_requests. Both lists are cleared first, so they describe the latest call only.
bool cloud_oper::delete_cloud_files(std::vector<std::u16string> paths) {
  remote_delete_list_->clear();
  deleted_excluded_list_->clear();
  std::vector<file_request> requests;
  comp_tree* journal = links().journal();
  for (const std::u16string& p : paths) {
    server_path s(p);
    server_path converted;
    // The client may pass local or server paths. One that does not convert is looked up as a
    // server path; remote_delete_list_ receives the path as the client gave it.
    if (local_to_server_path(local_path(p), &converted))
      s = converted;
    file_journal_entry e;
    if (!journal || !journal->get_entry(s, &e)) {
      remote_delete_list_->push_back(p);
      continue;
    }
    walk_delete(e, &requests);
    // Comes after the walk because rmdir needs the children gone. An entry without local changes
    // stays on the disk and is only listed for remote deletion.
    if (local_changes(e))
      delete_step(e, &requests);
    else
      remote_delete_list_->push_back(p);
  }
  if (requests.empty())
    return true;
  links().add_change_requests(std::move(requests));
  return false;
}

// --- Opening and downloads into a folder ---

void cloud_oper::open_copy(const local_path& copy) {
  if (links().open_file(copy) == kOpenNoAssociation)
    links().open_file_with(copy);
}

void cloud_oper::cache_cloud_files(std::vector<std::u16string> paths,
                                   const std::u16string& target) {
  comp_tree* journal = links().journal();
  if (!target.empty()) {
    if (paths.empty())
      return;
    std::string parent;
    parent_path_utf8(paths.front(), &parent);
    // Only the first path is compared: "/t/x.txt" with target "/t" is already in place, so nothing
    // is queued.
    if (platform::utf8_to_utf16(parent) == target)
      return;
    open_list_.clear();
    collect_request_paths(paths, 3);
    std::vector<std::u16string> queued;
    std::vector<download_op> ops;
    for (const std::u16string& p : open_list_) {
      download_op op;
      file_journal_entry e;
      // A path without a record skips this block and is queued with a fresh download_op, which has
      // no target, opens afterwards and is not a folder.
      if (journal && journal->get_entry(server_path(p), &e)) {
        op.open_after = 0;
        // The second test catches an entry whose local half says file while a waiting or failed
        // update says folder, such as local.dir 0 with updated.state 4 and updated.dir 1.
        if (cloud_oper_files_entry_is_dir(e) ||
            ((e.updated.state == 4 || e.updated.state == 5) &&
             e.updated.dir != 0)) {
          // A folder gets the target itself and a file the target plus its name: with "/t", "/f"
          // goes to "/t" and "/g.txt" to "/t/g.txt".
          op.target = target;
          op.is_dir = 1;
        } else {
          std::u16string name;
          if (!safe_name(server_path(p), &name))
            continue;
          op.target = join(target, name);
        }
      }
      // Both vectors must grow together, since download_queue pairs them by index.
      queued.push_back(p);
      ops.push_back(std::move(op));
    }
    download_queue(&queued, &ops, kQueueAdd);
    return;
  }
  open_list_.clear();
  collect_request_paths(paths, 3);
  if (open_list_.empty())
    return;
  // Without a target only the first collected path is opened.
  const server_path first(open_list_.front());
  DatabaseSync* db = links().db();
  cloud_info_record row;
  // A row is not enough: if its copy has left the disk, the code falls through and downloads the
  // file again.
  if (db && db->get_cloud_info(path_hash_hex(make_path_hash(first)), &row) &&
      !row.cathe_path.empty() &&
      exists(platform::utf8_to_utf16(row.cathe_path))) {
    const local_path copy(platform::utf8_to_utf16(row.cathe_path));
    if (journal && journal->has_entry(first))
      links().record_opened_file(copy, first);
    open_copy(copy);
    return;
  }
  std::u16string folder, name;
  if (!links().cloud_cache_path(parent_server_path(first), &folder) ||
      !safe_name(first, &name))
    return;
  download_op op;
  op.target = join(folder, name);
  op.open_after = 1;
  op.is_dir = 0;
  std::vector<std::u16string> queued{first.str()};
  std::vector<download_op> ops{op};
  download_queue(&queued, &ops, kQueueAdd);
  links().fire_cache_cloud_files(paths);
}

// `paths` and `ops` are input for kQueueAdd and output for kQueuePeek; the other operations leave
// them alone.
void cloud_oper::download_queue(std::vector<std::u16string>* paths,
                                std::vector<download_op>* ops,
                                uint32_t op) {
  switch (op) {
    case kQueueAdd:
      for (size_t i = 0; i < paths->size() && i < ops->size(); ++i) {
        // emplace refuses a path already queued, which keeps its first target and its place: "/f",
        // "/g.txt", "/f" makes two entries.
        if (download_targets_.emplace((*paths)[i], (*ops)[i]).second)
          download_queue_.push_back((*paths)[i]);
      }
      start_next_download();
      break;
    // The head is copied, not removed. It stays until kQueueFinished, so a retry finds the same
    // path.
    case kQueuePeek:
      paths->clear();
      ops->clear();
      if (!download_queue_.empty()) {
        paths->push_back(download_queue_.front());
        ops->push_back(download_targets_[download_queue_.front()]);
      }
      break;
    case kQueueFinished:
      if (!download_queue_.empty()) {
        // The target must go first, because the head of the queue is its key; after the other
        // erase, front() would name the next path.
        download_targets_.erase(download_queue_.front());
        download_queue_.erase(download_queue_.begin());
      }
      start_next_download();
      break;
    case kQueueRetry:
      start_next_download();
      break;
    default:
      break;
  }
}

void cloud_oper::start_next_download() {
  if (download_busy_ || download_targets_.empty())
    return;
  std::vector<std::u16string> paths;
  std::vector<download_op> ops;
  download_queue(&paths, &ops, kQueuePeek);
  if (paths.empty())
    return;
  // Set before the request goes out, so a reply delivered during the call could still clear it.
  download_busy_ = true;
  links().request_download_tree(server_path(paths.front()),
                                ops.front().is_dir ? kTreeOfFolder : kTreeOfFile,
                                ops.front());
}

void cloud_oper::on_download_tree_result(int32_t error,
                                         const tree_reply& reply,
                                         bool failed) {
  // Must be cleared before kQueueFinished, whose start_next_download does nothing while busy.
  download_busy_ = false;
  std::vector<std::u16string> paths;
  std::vector<download_op> ops;
  // Both values must match. A path that is gone is dropped like a finished one, so it cannot block
  // those behind it.
  const bool gone = error == kRedownloadServerError &&
                    reply.result == kRedownloadGoneResult;
  if (failed && !gone) {
    // Asked again after the pause, not at once: a server that keeps failing
    // is not asked in a loop.
    if (!download_retry_running_) {
      // One timer at a time: further failures during the pause do not start another. The head
      // stays queued meanwhile.
      download_retry_running_ = true;
      download_retry_.start(FROM_HERE, kRedownloadRetryMs, [this] {
        download_retry_running_ = false;
        std::vector<std::u16string> p;
        std::vector<download_op> o;
        download_queue(&p, &o, kQueueRetry);
      });
    }
    return;
  }
  download_queue(&paths, &ops, kQueueFinished);
}

bool cloud_oper::on_open_download_done(const server_path& path,
                                       const local_path& copy,
                                       bool open,
                                       bool count_in_cache) {
  DatabaseSync* db = links().db();
  // Deleting and updating take the raw hash, while get_cloud_info is given its path_hash_hex form.
  const std::string key = make_path_hash(path);
  // Without `open` the row is deleted and the result tells whether that worked; with `open` the
  // result is true whatever happens below.
  if (!open)
    return db && db->delete_cloud_info(key);
  // A failed update is taken as a missing row: one holding just the key is put in, then the path
  // is set again.
  if (db && !db->set_cloud_info_path(key, kCloudInfoCachePath,
                                     utf8(copy.str()))) {
    cloud_info_record row;
    row.path_hash = key;
    if (db->put_cloud_info(row, true))
      db->set_cloud_info_path(key, kCloudInfoCachePath, utf8(copy.str()));
  }
  comp_tree* journal = links().journal();
  if (journal && journal->has_entry(path))
    links().record_opened_file(copy, path);
  if (exists(copy.str()))
    open_copy(copy);
  if (count_in_cache && is_regular(copy.str()))
    links().count_in_cloud_cache(copy);
  return true;
}

}  // namespace engine
