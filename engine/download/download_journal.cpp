/*
 * Moves a path's pending cloud version into its local half once the file or folder is on disk, and
 * marks the updated half when placing failed. Record changes go through comp_tree::update_entry or
 * update_entries: the callback gets the record and a found flag, and returns false for a path with
 * no record. The file writers share take_cloud_version, which builds the new local half. Folders
 * take another route: create_synced_folders makes them on disk, groups them by namespace and hands
 * each group to journal_record_created_folders, which changes the local half only.
 */
#include "engine/download/download_journal.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "engine/content_manager/comp_tree.h"
#include "engine/content_manager/journal_paths.h"
#include "engine/database/engine_constants.h"
#include "engine/database/file_journal_entry.h"
#include "engine/database/path_key.h"
#include "engine/download/download_files.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

constexpr uint8_t kSynced = 1;
constexpr uint8_t kUpdatedFailed = 5;

// The updated half becomes the local one; the times are the caller's.
void take_cloud_version(file_journal_entry& e, int64_t mtime, int64_t ctime) {
  // Built aside and assigned last: the namespace fallback below still needs the old e.local, and
  // e.updated may be reset only after its contents have been copied.
  file_journal_side local = e.updated;
  local.state = kSynced;
  local.mtime = mtime;
  local.ctime = ctime;
  local.pending_details.clear();
  local.action_id.clear();
  local.file_md5.clear();
  if (local.ns == -1)
    local.ns = e.local.ns;
  e.local = std::move(local);
  e.updated.reset();
}

}  // namespace

bool journal_apply_result(comp_tree& tree, const dl_result_record& result) {
  return tree.update_entry(result.path, [&](file_journal_entry& e, bool found) {
    if (!found)
      return false;
    take_cloud_version(e, result.mtime, result.ctime);
    // Set after take_cloud_version, so the result's namespace wins over the one the updated half
    // carried.
    e.local.ns = result.namespace_id;
    return true;
  });
}

bool journal_apply_results(comp_tree& tree,
                           const std::vector<dl_result_record>& results) {
  if (results.empty())
    return true;
  std::vector<server_path> paths;
  paths.reserve(results.size());
  for (const dl_result_record& r : results)
    paths.push_back(r.path);
  std::vector<bool> written;
  tree.update_entries(
      paths,
      [&](size_t i, file_journal_entry& e, bool found) {
        if (!found)
          return false;
        take_cloud_version(e, results[i].mtime, results[i].ctime);
        e.local.ns = results[i].namespace_id;
        return true;
      },
      &written);
  // One flag per path, so a single path without a record makes the whole answer false.
  return std::all_of(written.begin(), written.end(), [](bool w) { return w; });
}

bool journal_mark_entry_synced(comp_tree& tree, const server_path& path) {
  local_path local;
  int64_t mtime = -1;
  int64_t ctime = -1;
  if (server_to_local_path(path, &local))
    read_file_times(local, &mtime, &ctime);
  return tree.update_entry(path, [&](file_journal_entry& e, bool found) {
    if (!found)
      return false;
    const int64_t ns = e.local.ns;
    take_cloud_version(e, mtime, ctime);
    if (e.local.ns == -1)
      e.local.ns = ns;
    return true;
  });
}

bool journal_mark_synced(comp_tree& tree,
                         const std::vector<server_path>& paths) {
  bool all = true;
  // The call stands left of &&, so a path that fails does not keep the later ones from being
  // marked.
  for (const server_path& path : paths)
    all = journal_mark_entry_synced(tree, path) && all;
  return all;
}

std::vector<server_path> journal_record_created_folders(
    comp_tree& tree,
    const std::vector<local_path>& folders,
    int64_t ns) {
  std::vector<server_path> written;
  for (const local_path& folder : folders) {
    file_journal_entry entry;
    if (!tree.get_entry(folder, &entry))
      continue;
    int64_t mtime = -1;
    int64_t ctime = -1;
    read_file_times(folder, &mtime, &ctime);
    const bool stored =
        tree.update_entry(entry.path, [&](file_journal_entry& e, bool found) {
          if (!found)
            return false;
          e.local.state = kSynced;
          e.local.dir = 1;
          e.local.size = 0;
          e.local.mtime = mtime;
          e.local.ctime = ctime;
          e.local.ns = ns;
          e.local.fj_hash = folder_content_id();
          e.local.blocklist.clear();
          return true;
        });
    if (stored)
      written.push_back(entry.path);
  }
  return written;
}

void create_synced_folders(comp_tree& tree,
                           const std::vector<server_path>& paths) {
  // journal_record_created_folders takes one namespace for its whole list, hence one list per
  // namespace.
  std::map<int64_t, std::vector<local_path>> made;
  for (const server_path& path : paths) {
    local_path local;
    if (!is_valid_server_path(path.str()) ||
        !server_to_local_path(path, &local))
      continue;
    // Parents first; each step refuses to go through something that is not
    // a folder (a file or a link the user put there).
    const std::u16string& full = local.str();
    const std::u16string root = sync_root_path().str();
    bool ok = full.size() > root.size();
    // Stops at each separator and at the end. With root "/s" and full "/s/a/b" (6 units), at runs
    // from 3: it stops at 4 for "/s/a" and at 6 for "/s/a/b". The root itself is never made here,
    // and a path no longer than the root is skipped.
    for (size_t at = root.size() + 1; ok && at <= full.size(); ++at) {
      if (at != full.size() && full[at] != u'/')
        continue;
      const std::string step = platform::utf16_to_utf8(full.substr(0, at));
      if (::mkdir(step.c_str(), 0777) != 0 && errno != EEXIST)
        ok = false;
      // EEXIST from mkdir also covers a file or a link of that name, so the type is checked each
      // time. lstat does not follow a link, so even a link to a folder fails S_ISDIR.
      struct stat st;
      if (ok && (::lstat(step.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
        ok = false;
    }
    if (!ok)
      continue;
    file_journal_entry e;
    const int64_t ns =
        tree.get_entry(path, &e) && e.updated.ns > 0 ? e.updated.ns : 0;
    made[ns].push_back(local);
  }
  for (const auto& [ns, folders] : made)
    journal_record_created_folders(tree, folders, ns);
}

bool journal_mark_download_failed(comp_tree& tree,
                                  const server_path& path,
                                  file_journal_entry* after) {
  return tree.update_entry(
      path,
      [](file_journal_entry& e, bool found) {
        if (!found)
          return false;
        e.updated.state = kUpdatedFailed;
        return true;
      },
      after);
}

std::string folder_content_id() {
  return std::string(20, '\xFF');
}

bool build_block_list(const std::string& block_ids,
                      uint64_t size,
                      std::vector<block_base>* out) {
  // Checked before the clear, so a refused call leaves the caller's list as it was.
  if (!out || block_ids.empty() || block_ids.size() % 20 != 0)
    return false;
  out->clear();
  // With 40 bytes of ids, n is 0 and 1, taking bytes 0 to 19 and 20 to 39.
  for (uint32_t n = 0; n * 20 < block_ids.size(); ++n) {
    const block_span span = block_range(static_cast<int64_t>(size), n);
    block_base block;
    block.set_index(static_cast<int32_t>(n));
    block.set_hash(block_ids.substr(n * 20, 20));
    block.set_range(byte_range(static_cast<uint64_t>(span.offset),
                               static_cast<uint64_t>(span.length)));
    out->push_back(std::move(block));
  }
  return true;
}

}  // namespace engine
