// cloud_oper: the rows of the client's cloud-folder listing, the listed
// folder, the cloud-path test and the checks of an upload's sources.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "engine/content_manager/comp_tree.h"
#include "engine/content_manager/journal_paths.h"
#include "engine/database/database_sync.h"
#include "engine/database/file_journal_entry.h"
#include "engine/database/file_name_filter.h"
#include "engine/database/path_key.h"
#include "engine/protocol/sync_wire.h"
#include "engine/scan/file_request.h"
#include "engine/selsync/cloud_oper.h"
#include "platform/text/utf.h"

// The listing row is copied as it is into the client's buffer.
static_assert(offsetof(cloud_item, valid) == 0);
static_assert(offsetof(cloud_item, is_directory) == 4);
static_assert(offsetof(cloud_item, size) == 8);
static_assert(offsetof(cloud_item, mtime) == 16);
static_assert(offsetof(cloud_item, ns) == 24);
// 256 units of two bytes follow: 32 + 512 = 544, where content_hash starts; its 20 bytes lead to
// 564.
static_assert(offsetof(cloud_item, name) == 32);
static_assert(offsetof(cloud_item, content_hash) == 544);
static_assert(offsetof(cloud_item, cached_copy) == 564);
static_assert(offsetof(cloud_item, parent_folder) == 1076);
// The last text field ends at 1076 + 512 = 1588; alignment to 8 bytes rounds the size up to 1592.
static_assert(sizeof(cloud_item) == 1592);

namespace engine {

namespace {

// The local half decides unless its kind is 255 (unknown); then the updated half does. Local 255
// with updated 1 is a folder.
bool cloud_oper_items_entry_is_dir(const file_journal_entry& e) {
  return e.local.dir != 255 ? e.local.dir == 1 : e.updated.dir == 1;
}

// Copies `text` zero-terminated into a 256-unit field; a longer text is cut
// at 255 units.
template <size_t N>
void copy_text(char16_t (&field)[N], const std::u16string& text) {
  const size_t n = std::min(text.size(), N - 1);
  std::copy_n(text.data(), n, field);
  field[n] = 0;
}

int64_t now_filetime() {
  return wire_seconds_to_filetime(static_cast<uint64_t>(::time(nullptr)));
}

// A path without a slash is returned whole; one ending in a slash gives an empty name.
std::u16string last_component(const std::u16string& path) {
  const size_t slash = path.rfind(u'/');
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

}  // namespace

cloud_item cloud_oper::make_item(const file_journal_entry& e,
                                 const file_journal_entry& root) {
  cloud_item out;
  // Clears the padding and the unused tails of the text fields too, as the whole row is copied to
  // the client.
  std::memset(&out, 0, sizeof out);
  out.is_directory = 1;
  // Local states 1 to 3 describe the row from the local half; any other state, such as 0 or 4,
  // uses the updated half for hash, size, time and namespace.
  const bool local = e.local.state >= 1 && e.local.state <= 3;
  const file_journal_side& half = local ? e.local : e.updated;
  // A longer hash is cut at 20 bytes, and a shorter one leaves zeros behind it.
  std::memcpy(out.content_hash, half.fj_hash.data(),
              std::min<size_t>(20, half.fj_hash.size()));
  out.size = half.size;
  out.mtime = half.mtime != 0 ? half.mtime : now_filetime();
  // A row reports namespace 0 when it shares the listed folder's. The folder's updated namespace
  // is used only if the row uses its updated half and the folder's local state is not 1. With a
  // folder at local state 1 and namespace 7, a child's 7 becomes 0 and a 5 stays 5.
  int64_t root_ns = root.local.ns;
  if (!local && root.local.state != 1)
    root_ns = root.updated.ns;
  out.ns = static_cast<uint64_t>(half.ns == root_ns ? 0 : half.ns);
  out.is_directory = cloud_oper_items_entry_is_dir(e) ? 1 : 0;
  const std::u16string path = e.path.str();
  server_path parent = parent_server_path(e.path);
  copy_text(out.parent_folder, parent.str());
  copy_text(out.name, last_component(path));
  out.valid = 1;
  if (DatabaseSync* db = links().db()) {
    cloud_info_record row;
    if (db->get_cloud_info(path_hash_hex(make_path_hash(e.path)), &row) &&
        !row.cathe_path.empty())
      copy_text(out.cached_copy, platform::utf8_to_utf16(row.cathe_path));
  }
  return out;
}

void cloud_oper::build_items(const file_journal_entry& folder,
                             bool parent_excluded,
                             std::vector<cloud_item>* out) {
  out->clear();
  comp_tree* journal = links().journal();
  std::vector<file_journal_entry> children;
  if (!journal || !journal->list_children(folder, &children))
    return;
  for (const file_journal_entry& c : children) {
    if (c.local.state == 0 && c.updated.state == 0)
      continue;
    // State 6 marks a removal, so the child is skipped even if its other half is waiting for a
    // download.
    if (c.local.state == 6 || c.updated.state == 6)
      continue;
    const bool cloud_only = c.updated.state == 4 || c.updated.state == 5;
    // A synced child is left out unless it or the listed folder is excluded. Below an excluded
    // folder every child that passed the two tests above is listed.
    if (parent_excluded || cloud_only ||
        is_ignored_by_selective_sync(c.path, cloud_oper_items_entry_is_dir(c)))
      out->push_back(make_item(c, folder));
  }
}

void cloud_oper::list_folder(const file_journal_entry& folder,
                             std::vector<cloud_item>* out) {
  out->clear();
  // Recorded even when the listing turns out empty, so get_root names the folder last asked for.
  set_root(folder.path);
  build_items(folder, is_ignored_by_selective_sync(folder.path, true), out);
}

// The client lists on its own thread while others read the folder, so both accessors take
// listed_lock_ and get_root returns a copy.
void cloud_oper::set_root(const server_path& path) {
  std::lock_guard<std::mutex> hold(listed_lock_);
  listed_folder_ = path.str();
}

std::u16string cloud_oper::get_root() {
  std::lock_guard<std::mutex> hold(listed_lock_);
  return listed_folder_;
}

// A path without a journal record is not a cloud path, even under full cloud.
bool cloud_oper::is_cloud_path(const server_path& path) {
  comp_tree* journal = links().journal();
  file_journal_entry e;
  if (!journal || !journal->get_entry(path, &e))
    return false;
  if (cloud_oper_items_entry_is_dir(e)) {
    if (full_cloud())
      return true;
    std::vector<std::u16string> found;
    // A folder counts as soon as one cloud path is found for it: "/d" with "/d/c.txt" waiting (4)
    // does, a folder of synced files does not.
    collect_cloud_paths(e, &found);
    return !found.empty();
  }
  return is_ignored_by_selective_sync(e.path, false) ||
         e.updated.state == 4 || e.updated.state == 5;
}

bool cloud_oper::has_local_path(const server_path& path) {
  DatabaseSync* db = links().db();
  return db && !db->get_local_path(path.str()).empty();
}

void cloud_oper::parent_path_utf8(const std::u16string& path,
                                  std::string* out) {
  const size_t back = path.rfind(u'\\');
  const size_t slash = path.rfind(u'/');
  std::u16string parent;
  // A separator at position 0 is kept as the parent, so "/a" gives "/" and "\x/y" gives "\".
  // Otherwise the last backslash wins over the last slash: "/a\b/c" gives "/a". With neither, as
  // in "a.txt", the parent is empty.
  if (back == 0 || slash == 0)
    parent = path.substr(0, 1);
  else if (back != std::u16string::npos)
    parent = path.substr(0, back);
  else if (slash != std::u16string::npos)
    parent = path.substr(0, slash);
  *out = platform::utf16_to_utf8(parent);
}

bool cloud_oper::is_refused_source(const file_request& item) {
  // Folders are not refused by their name; only files reach the name test.
  if (item.is_dir)
    return false;
  const std::u16string source = item.source_path.str();
  if (!is_ignored_name(last_component(source)))
    return false;
  // Files have no hidden attribute here: an ignored name is refused unless
  // the file cannot be looked at (which counts as hidden, as an attribute
  // query that fails).
  struct stat st;
  return ::stat(platform::utf16_to_utf8(source).c_str(), &st) == 0;
}

bool cloud_oper::is_unreadable_source(const local_path& path) {
  // Opening the file is the test itself, so a missing file or a dangling link counts as unreadable
  // too.
  const int fd = ::open(platform::utf16_to_utf8(path.str()).c_str(),
                        O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return true;
  ::close(fd);
  return false;
}

}  // namespace engine
