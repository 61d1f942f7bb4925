/*
 * Walks the sync folder once per start() on its own thread and turns what it finds into tasks for
 * the sync thread. The steps of Run() pass data through member lists: start() fills to_update_,
 * Run() fills namespaces_, and the comparison fills the filtered, stray and cloud paths that the
 * later steps use up. A list leaves the thread by being moved into a shared vector (take), which
 * the task empties into one the intake owns (own). The tasks capture the intake and the links as
 * bare pointers, so both must outlive them.
 */
#include "engine/scan/dirtraverse.h"

#include <pthread.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "engine/content_manager/comp_tree.h"
#include "engine/content_manager/journal_paths.h"
#include "engine/core/engine_singleton.h"
#include "engine/database/engine_constants.h"
#include "engine/database/file_journal_entry.h"
#include "engine/scan/file_change_transaction.h"
#include "engine/scan/standalone_scan_links.h"
#include "engine/scan/tree_comparison.h"
#include "platform/base/clock.h"
#include "platform/error/win32_error.h"
#include "platform/fs/file_system.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

std::u16string traverse_last_name(const std::u16string& path) {
  const size_t slash = path.rfind(u'/');
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

std::string utf8(const local_path& path) {
  return platform::utf16_to_utf8(path.str());
}

// A list moved into a posted task; std::function wants copyable captures.
template <typename T>
std::shared_ptr<std::vector<T>> take(std::vector<T>* list) {
  auto out = std::make_shared<std::vector<T>>(std::move(*list));
  // A moved-from vector has no guaranteed contents, and the member lists passed here are used
  // again by the next run.
  list->clear();
  return out;
}

template <typename T>
std::unique_ptr<std::vector<T>> own(const std::shared_ptr<std::vector<T>>& p) {
  return std::make_unique<std::vector<T>>(std::move(*p));
}

}  // namespace

local_path make_timestamped_name(const local_path& path,
                                 const std::u16string& host,
                                 const std::u16string& label,
                                 const std::tm& when,
                                 bool is_dir) {
  const std::u16string& text = path.str();
  const size_t slash = text.rfind(u'/');
  const size_t name_at = slash == std::u16string::npos ? 0 : slash + 1;
  size_t dot = is_dir ? std::u16string::npos : text.rfind(u'.');
  // A dot at or before the first character of the name belongs to a hidden name or to a parent
  // folder. In "/s.d/noext" the dot is at 2 and the name starts at 5, so no extension is split
  // off.
  if (dot != std::u16string::npos && dot <= name_at)
    dot = std::u16string::npos;  // a leading dot starts no extension
  char stamp[64];
  // tm_year counts from 1900 and tm_mon from 0: 124 and 1 print as 2024 and 02.
  std::snprintf(stamp, sizeof(stamp), "%04d-%02d-%02d-%02d-%02d-%02d",
                when.tm_year + 1900, when.tm_mon + 1, when.tm_mday,
                when.tm_hour, when.tm_min, when.tm_sec);
  const std::u16string stem =
      dot == std::u16string::npos ? text : text.substr(0, dot);
  const std::u16string extension =
      dot == std::u16string::npos ? std::u16string() : text.substr(dot);
  // Without a locale pack the label is empty: a blank still keeps the
  // computer's name apart from the time.
  return local_path(stem + u"(" + host + (label.empty() ? u" " : label) +
                    platform::utf8_to_utf16(stamp) + u")" + extension);
}

dirtraverse* dirtraverse::GetInstance() {
  return engine_singleton<dirtraverse>::get();
}

// A null tree or intake is kept and looked up at each use, while links_ gets the neutral links at
// once. Neither the constructor nor set_links() leaves it null, so the steps use it unchecked.
dirtraverse::dirtraverse(comp_tree* tree,
                         file_change_transaction* intake,
                         CloudDbclickInfo* dbclick)
    : tree_(tree),
      intake_(intake),
      dbclick_(dbclick),
      links_(&standalone_scan_links()) {}

dirtraverse::~dirtraverse() {
  // Destroying a std::thread that is still joinable ends the process, and the run uses the
  // members, so the join has to come first.
  stop();
}

void dirtraverse::set_links(scan_links* links) {
  links_ = links ? links : &standalone_scan_links();
}

comp_tree& dirtraverse::tree() const {
  return tree_ ? *tree_ : *comp_tree::GetInstance();
}

file_change_transaction* dirtraverse::intake() const {
  return intake_ ? intake_ : file_change_transaction::GetInstance();
}

void dirtraverse::start(
    const local_path& root,
    std::function<void(const server_path&)> before_listing) {
  // A run that has returned still counts as started until stop() joins it; assigning to thread_
  // before that would terminate the process.
  if (started() || root.empty())
    return;
  before_listing_ = std::move(before_listing);
  std::u16string text = root.str();
  // One trailing slash goes so that root plus "/a" has a single slash between them; the size test
  // keeps "/" itself from becoming empty.
  if (text.size() > 1 && text.back() == u'/')
    text.pop_back();
  root_ = local_path(std::move(text));
  // An earlier stop() left the flag false, so it is raised before the new thread can read it.
  keep_going_.store(true);
  platform::file_stat st;
  if (platform::current_file_system().stat(utf8(root_), &st) !=
          platform::kErrorSuccess ||
      !st.is_dir) {
    dispose_complete();  // the intake still learns that the scan is over
    return;
  }
  links_->copy_to_update_list(&to_update_);
  // Cleared before the thread exists: were the thread to do it, a caller polling run_ended() could
  // still see the true of the run before.
  run_ended_.store(false);
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "dirtraverse");
    Run();
    run_ended_.store(true);
  });
}

void dirtraverse::stop() {
  if (!started())
    return;
  keep_going_.store(false);
  thread_.join();
}

// Has no early return, so the lists are emptied at the end on every path and the next run starts
// from nothing. A comparison that returns false skips the later steps, completion included.
void dirtraverse::Run() {
  links_->copy_namespaces(&namespaces_);
  if (going())
    scan_cloud_and_rename();
  // The older journal table moves into the journal before the journal is
  // compared; while it cannot, the run compares nothing (the next one tries
  // again), as without the database.
  if (going() && links_->is_open() && links_->finish_journal_migration()) {
    tree_comparison comparison(&tree(), links_, dbclick_, intake(),
                               &keep_going_);
    if (comparison.tree_detect_file(root_, &filtered_paths_, &stray_folders_,
                                    &cloud_paths_, before_listing_)) {
      process_download_file();
      if (going())
        scan_delete_share_dir();
      if (going()) {
        scan_add_share_dir();
        dispose_complete();
      }
    }
  }
  stray_folders_.clear();
  to_update_.clear();
  namespaces_.clear();
  filtered_paths_.clear();
  cloud_paths_.clear();
}

// The local path of a server path under this run's root; false for a path
// the journal would refuse, so nothing outside the sync folder is touched.
static bool local_in_root(const local_path& root,
                          const server_path& path,
                          local_path* out) {
  if (!is_valid_server_path(path.str()))
    return false;
  *out = path.str() == u"/" ? root : local_path(root.str() + path.str());
  return true;
}

// Runs ahead of the comparison, which would otherwise meet these folders under their old names.
void dirtraverse::scan_cloud_and_rename() {
  std::vector<server_path> ignored;
  links_->get_selective_sync_ignore_list(&ignored);
  platform::file_system& fs = platform::current_file_system();
  for (const server_path& path : ignored) {
    local_path local;
    // The sync folder itself is never renamed aside.
    if (path.str() == u"/" || !local_in_root(root_, path, &local))
      continue;
    platform::file_stat st;
    if (fs.stat(utf8(local), &st) != platform::kErrorSuccess || !st.is_dir)
      continue;
    local_path renamed;
    const bool ok = rename_aside(local, &renamed);
    // A failed rename also gives a tip, and the loop goes on with the next folder.
    std::u16string text = links_->load_string(kTipTextId) +
                          traverse_last_name(local.str()) + u"\uff0c";
    if (ok) {
      text += links_->load_string(kTipRenamedId) +
              traverse_last_name(renamed.str()) + u"\u3002";
    } else {
      text += links_->load_string(kTipFailedId);
    }
    scan_links* links = links_;
    links_->post_to_sync_thread(
        FROM_HERE, [links, title = links_->load_string(kTipTitleId), text] {
          links->show_tip(kTipKind, title, text);
        });
  }
}

bool dirtraverse::rename_aside(const local_path& path, local_path* out) {
  // The last argument marks a folder: "Photos.2023" gets the parentheses after "2023", not before
  // the dot.
  const local_path renamed = make_timestamped_name(
      path, links_->computer_name(), links_->load_string(kRenameLabelId),
      platform::current_clock().local_now(), true);
  if (platform::current_file_system().rename(utf8(path), utf8(renamed)) !=
      platform::kErrorSuccess) {
    return false;
  }
  *out = renamed;
  return true;
}

// Sorts each cloud path one of three ways: into paths and infos for a cache download, to
// adopt_cloud_version, or into kept for the ordinary downloads. Both paths and infos are appended
// together, so entry i of one describes entry i of the other.
void dirtraverse::process_download_file() {
  std::vector<server_path> paths;
  std::vector<CacheDLInfo> infos;
  std::vector<server_path> kept;
  for (server_path& path : cloud_paths_) {
    file_journal_entry entry;
    if (!tree().get_entry(path, &entry)) {
      kept.push_back(std::move(path));
      continue;
    }
    // A local dir of 255 defers to the updated side: local 255 with updated 1 counts as a folder,
    // local 0 with updated 1 does not.
    const bool dir =
        (entry.local.dir == 255 ? entry.updated.dir : entry.local.dir) == 1;
    if (!links_->is_ignored_by_selective_sync(entry.path, dir) ||
        entry.updated.state != 4) {
      kept.push_back(std::move(path));
      continue;
    }
    local_path target;
    // False and an empty target are different answers: false adopts the cloud version and queues
    // nothing here, while true with an empty target goes on to make up a cache path.
    if (!links_->get_cloud_info_field(path, &target)) {
      links_->adopt_cloud_version(entry);
      continue;
    }
    CacheDLInfo info;
    if (!target.empty()) {
      info.target = target;
    } else {
      const local_path cache = links_->make_cache_path(path);
      if (cache.empty()) {
        kept.push_back(std::move(path));
        continue;
      }
      info.target =
          local_path(cache.str() + u"/" + traverse_last_name(entry.path.str()));
      info.new_target = true;
    }
    info.is_dir = (entry.local.state != 0 && entry.is_dir()) ||
                  (entry.updated.state != 0 && entry.updated_is_dir());
    paths.push_back(std::move(path));
    infos.push_back(std::move(info));
  }
  // The loop moved paths out of cloud_paths_, so its old elements are no longer usable and kept
  // replaces it before the posting below.
  cloud_paths_ = std::move(kept);
  file_change_transaction* target = intake();
  if (!paths.empty() && paths.size() == infos.size()) {
    links_->post_to_sync_thread(FROM_HERE,
                                [target, p = take(&paths), i = take(&infos)] {
                                  target->queue_cache_downloads(own(p), own(i));
                                });
  }
  if (!cloud_paths_.empty()) {
    links_->post_to_sync_thread(FROM_HERE, [target, p = take(&cloud_paths_)] {
      target->queue_downloads(own(p));
    });
  }
}

namespace {

// Whether the regular file `path` (not a link) holds exactly `text`.
bool marker_holds(platform::file_system& fs,
                  const std::string& path,
                  const std::string& text) {
  std::unique_ptr<platform::readable_file> file;
  if (fs.open_for_read(path, &file) != platform::kErrorSuccess || !file)
    return false;
  // The buffer is one byte longer than the text so that a longer file shows: for "5", a file
  // holding "55" yields two bytes and differs.
  std::string bytes(text.size() + 1, '\0');
  size_t got = 0;
  if (file->read_at(0, bytes.data(), bytes.size(), &got) !=
      platform::kErrorSuccess)
    return false;
  bytes.resize(got);
  return bytes == text;
}

}  // namespace

// Visits the shares in ascending id. Leaving early, on a stop or a marker that cannot be created,
// drops the missing shares gathered so far, as they are posted only after the loop; icon notices
// already posted stand.
void dirtraverse::scan_delete_share_dir() {
  if (namespaces_.empty())
    return;
  platform::file_system& fs = platform::current_file_system();
  std::vector<server_path> missing;
  for (const auto& [id, row] : namespaces_) {
    if (!going())
      return;
    if (links_->entry_ignored_by_selective_sync(row.path, to_update_))
      continue;
    local_path folder;
    if (!local_in_root(root_, row.path, &folder))
      continue;
    platform::file_stat st;
    const uint32_t error = fs.stat(utf8(folder), &st);
    if (error != platform::kErrorSuccess) {
      // Only these two errors show that the folder is gone. Another failure, such as denied
      // access, leaves the question open, so the share is passed over and not reported.
      if (error == platform::kErrorFileNotFound ||
          error == platform::kErrorPathNotFound) {
        missing.push_back(row.path);
      }
      continue;
    }
    if (!st.is_dir)
      continue;
    const std::string marker =
        utf8(folder) + "/" + platform::utf16_to_utf8(share_marker_name);
    // A marker that already names the namespace stays as it is: rewriting
    // it would leave the folder without one for a moment.
    if (!marker_holds(fs, marker, std::to_string(id))) {
      fs.remove_file(marker);
      if (fs.create_new_file(marker, std::to_string(id)) !=
          platform::kErrorSuccess) {
        return;  // the share scan ends here, reporting nothing
      }
    }
    scan_links* links = links_;
    links_->post_to_sync_thread(FROM_HERE, [links, folder] {
      links->notify_rebuild_sharing_icon(folder);
    });
  }
  if (!missing.empty()) {
    file_change_transaction* target = intake();
    links_->post_to_sync_thread(FROM_HERE, [target, m = take(&missing)] {
      target->remove_missing_shares(own(m));
    });
  }
}

void dirtraverse::scan_add_share_dir() {
  if (stray_folders_.empty())
    return;
  file_change_transaction* target = intake();
  links_->post_to_sync_thread(FROM_HERE, [target, f = take(&stray_folders_)] {
    target->check_added_shares(own(f));
  });
}

// Posts even with an empty list, because the task itself tells the intake that the scan is over.
// start() also calls this, on its caller's thread, when the root is not an existing folder.
void dirtraverse::dispose_complete() {
  file_change_transaction* target = intake();
  links_->post_to_sync_thread(FROM_HERE, [target, f = take(&filtered_paths_)] {
    target->on_scan_complete(own(f));
  });
  scan_links* links = links_;
  links_->post_to_sync_thread(FROM_HERE,
                              [links] { links->notify_is_sel_sync(); });
}

}  // namespace engine
