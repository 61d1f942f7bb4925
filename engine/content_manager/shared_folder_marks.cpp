/*
 * Ties a namespace id to a local folder in three places: a row in the database, the ids on the
 * journal records, and a marker file inside the folder. Server listings come in through the adopt
 * and register functions, which write the row first and then the records and marker. Folders found
 * on disk go the other way: the marker is read, parsed and registered, and its id spread over the
 * records, or the marks are removed. Both directions meet in ensure_namespace, the one place here
 * that inserts a row, so the rule that an id belongs to one existing folder is kept there.
 */
#include "engine/content_manager/shared_folder_marks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <deque>
#include <string>
#include <vector>

#include "engine/content_manager/comp_tree.h"
#include "engine/content_manager/journal_operations.h"
#include "engine/content_manager/journal_paths.h"
#include "engine/database/database_sync.h"
#include "engine/database/engine_constants.h"
#include "engine/database/file_journal_entry.h"
#include "engine/database/file_name_filter.h"
#include "engine/database/journal_entry_states.h"
#include "engine/download/download_files.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

// The marker holds at most this many bytes of decimal text.
constexpr size_t kMarkerBytes = 20;

// Both 0 and -1 mean that a record has no namespace; any other value counts as an id.
bool shared_folder_marks_has_namespace(int64_t ns) {
  return ns != 0 && ns != -1;
}

std::string utf8_in(const local_path& folder, std::u16string_view name) {
  return platform::utf16_to_utf8(folder.str()) + "/" +
         platform::utf16_to_utf8(name);
}

std::string marker_of(const local_path& folder) {
  return utf8_in(folder, share_marker_name);
}

// The first bytes of the marker of `folder`; false when it cannot be
// opened. A link in the marker's place is not followed.
bool read_marker(const local_path& folder, std::string* out) {
  // O_NOFOLLOW makes the open fail when the marker itself is a link, which callers see as a marker
  // that cannot be opened.
  const int fd =
      ::open(marker_of(folder).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return false;
  char buffer[kMarkerBytes];
  size_t got = 0;
  // A read may return fewer bytes than asked, so it is repeated until the buffer is full. End of
  // file and a read error both end the loop, and what was read so far is still handed on as the
  // text.
  while (got < sizeof(buffer)) {
    const ssize_t n = ::read(fd, buffer + got, sizeof(buffer) - got);
    if (n <= 0)
      break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  out->assign(buffer, got);
  return true;
}

bool folder_server_path(const local_path& folder, server_path* out) {
  return local_to_server_path(folder, out) && is_valid_server_path(out->str());
}

// Drops namespace `record`, by its id: the row, the id on the records at
// and below its path, and their pending server changes.
bool drop_namespace(journal_context& cx, const namespace_record& record) {
  // The row goes first: if it cannot be deleted, the records keep their ids and still match it.
  if (!cx.db || !cx.db->delete_namespace(record))
    return false;
  std::deque<server_path> cleared;
  const server_path root(record.server_path_w);
  if (is_valid_server_path(root.str())) {
    // Collects the paths whose id was cleared, so that only their pending updates are dropped
    // below. With an invalid stored path the list stays empty and no record is touched.
    cx.tree.clear_namespace_in_subtree(root, static_cast<int64_t>(record.ns),
                                       &cleared);
  }
  drop_pending_updates(
      cx, std::vector<server_path>(cleared.begin(), cleared.end()));
  return true;
}

// The marker's id is registered, or already was, for this very path: a
// marker that agrees with the namespace of its own folder is good.
bool register_marker_id(journal_context& cx,
                        const server_path& path,
                        int64_t id) {
  // ensure_namespace answers true only for a new row, so a marker seen a second time gets false
  // here. The lookup below then accepts it if the row has exactly this path: id 7 stored for "/a"
  // is good in "/a" and bad in a copy at "/b".
  if (ensure_namespace(cx, path, id, 0))
    return true;
  namespace_record known;
  return cx.db && shared_folder_marks_has_namespace(id) &&
         cx.db->find_namespace(static_cast<uint64_t>(id), &known) &&
         known.server_path_w == path.str();
}

// The two calls cover different sets: the first sets the local id of the folder and what is below
// it, the second the updated id of the records below it.
void spread_namespace(journal_context& cx,
                      const server_path& path,
                      int64_t ns) {
  set_subtree_namespace(cx, path, ns, 1);
  set_subtree_namespace(cx, path, ns, 0);
}

}  // namespace

bool parse_share_marker(std::string_view text, int64_t* out) {
  // Ids are positive: a negative one would stand for no namespace.
  int64_t value = 0;
  const char* end = text.data() + text.size();
  if (text.empty() || text.front() == '-')
    return false;
  // The end check refuses trailing bytes: "12" gives 12, while "12\n" stops at the line break and
  // fails. A number beyond int64_t fails through the error code. "0" parses, so callers must
  // refuse id 0 themselves; *out is set only on success.
  const auto [ptr, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || ptr != end)
    return false;
  *out = value;
  return true;
}

void write_share_marker(journal_context& cx,
                        const local_path& folder,
                        int64_t ns) {
  if (!resolves_inside_sync_folder(
          local_path(folder.str() + u"/" + share_marker_name))) {
    return;
  }
  const int fd =
      ::open(marker_of(folder).c_str(),
             O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0)
    return;
  // Hidden by its leading dot; nothing else marks it on this platform.
  const std::string text = std::to_string(ns);
  const bool written = ::pwrite(fd, text.data(), text.size(), 0) ==
                       static_cast<ssize_t>(text.size());
  ::close(fd);
  // The icon is asked for only once all the digits are in the file.
  if (written)
    cx.links.notify_rebuild_sharing_icon(folder);
}

void mark_namespace_folder(journal_context& cx,
                           const local_path& folder,
                           int64_t ns) {
  // Only a folder inside the sync folder, and never through a link.
  server_path server;
  if (!local_to_server_path(folder, &server) ||
      !is_valid_server_path(server.str()))
    return;
  const std::string native = platform::utf16_to_utf8(folder.str());
  // Makes the last folder of the path only; with a missing parent it fails and no marker is
  // written. EEXIST also covers a file or a link of that name, which is why the type is checked
  // next.
  if (::mkdir(native.c_str(), 0777) != 0 && errno != EEXIST)
    return;
  struct stat st;
  // lstat looks at the name itself, so a link to a folder is not taken for a folder.
  if (::lstat(native.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return;
  write_share_marker(cx, folder, ns);
}

void remove_folder_marks(journal_context& cx, const local_path& folder) {
  if (!resolves_inside_sync_folder(
          local_path(folder.str() + u"/" + share_marker_name))) {
    return;
  }
  const std::string marker = marker_of(folder);
  const local_path desktop_ini(folder.str() + u"/Desktop.ini");
  const std::string desktop = platform::utf16_to_utf8(desktop_ini.str());
  // Must run before the two unlinks, since it asks which of the files are there now. An unlink of
  // a missing file simply fails and is ignored.
  if (::access(marker.c_str(), F_OK) == 0 &&
      ::access(desktop.c_str(), F_OK) != 0) {
    cx.links.delete_later(desktop_ini);
  }
  ::unlink(marker.c_str());
  ::unlink(desktop.c_str());
}

// Example: id 7 is stored for "/old" and that folder is gone. Round 0 drops the row, round 1 finds
// none and stores 7 for "/new". If "/old" still exists the answer is false and the row stays, even
// when `path` is "/old" itself.
bool ensure_namespace(journal_context& cx,
                      const server_path& path,
                      int64_t ns,
                      uint32_t version) {
  if (!cx.db || !shared_folder_marks_has_namespace(ns) ||
      !is_valid_server_path(path.str()))
    return false;
  // Two rounds at most: a stale row of the id is dropped once; if the id is
  // still taken after that, it stays taken.
  for (int round = 0; round < 2; ++round) {
    namespace_record known;
    if (!cx.db->find_namespace(static_cast<uint64_t>(ns), &known)) {
      namespace_record fresh;
      fresh.ns = static_cast<uint64_t>(ns);
      fresh.server_path_w = path.str();
      fresh.server_path = platform::utf16_to_utf8(path.str());
      fresh.last_version = version;
      return cx.db->put_namespace(fresh);
    }
    if (round > 0)
      return false;
    local_path folder;
    // A stored path that maps to no local folder counts as stale too, like one whose folder is
    // gone.
    if (server_to_local_path(server_path(known.server_path_w), &folder) &&
        file_exists(folder)) {
      return false;
    }
    if (!drop_namespace(cx, known))
      return false;
  }
  return false;
}

void namespace_removed(journal_context& cx, const server_path& path) {
  namespace_record record;
  if (cx.db && cx.db->find_namespace_by_path(path.str(), &record))
    drop_namespace(cx, record);
}

void remove_namespace_and_marks(journal_context& cx,
                                const server_path& path,
                                int64_t ns) {
  namespace_record record;
  // Without a row for the id, or when its deletion fails, the records and the marks on disk are
  // left as they are.
  if (!cx.db || !cx.db->find_namespace(static_cast<uint64_t>(ns), &record) ||
      !cx.db->delete_namespace(record)) {
    return;
  }
  local_path folder;
  if (!server_to_local_path(path, &folder))
    return;
  cx.tree.clear_namespace_in_subtree(path, ns);
  remove_folder_marks(cx, folder);
}

// A `which` other than 1 selects the updated ids. That branch needs a record at `path` to list
// from and does nothing without one.
void set_subtree_namespace(journal_context& cx,
                           const server_path& path,
                           int64_t ns,
                           int which) {
  std::vector<server_path> paths;
  if (which == 1) {
    std::deque<server_path> listed;
    cx.tree.list_subtree_paths(path, &listed, /*include_removed=*/false,
                               /*skip_excluded=*/false);
    paths.assign(listed.begin(), listed.end());
  } else {
    file_journal_entry entry;
    if (!cx.tree.get_entry(path, &entry))
      return;
    std::vector<file_journal_entry> below;
    cx.tree.list_descendants(entry, &below);
    for (const file_journal_entry& e : below)
      paths.push_back(e.path);
  }
  if (!paths.empty())
    cx.tree.set_namespace_ids(paths, ns, which == 1);
}

// The result of the registration is not looked at: a folder listed again is already registered,
// and its ids and marker are still brought up to date. Without `create` nothing is written to
// disk. The sync root itself is never adopted.
void adopt_shared_folder(journal_context& cx,
                         const server_path& path,
                         int64_t ns,
                         bool refresh,
                         bool create) {
  local_path folder;
  if (!server_to_local_path(path, &folder) || folder == sync_root_path())
    return;
  ensure_namespace(cx, path, ns, 0);
  const bool has_record = cx.tree.has_entry(path);
  if (!create) {
    if (refresh && has_record)
      spread_namespace(cx, path, ns);
    return;
  }
  // A folder made here gets its marker only; the ids are spread just for a folder that was already
  // there.
  if (!file_exists(folder)) {
    if (make_folder_chain(folder))
      write_share_marker(cx, folder, ns);
    return;
  }
  const std::u16string& text = folder.str();
  const std::u16string_view leaf =
      std::u16string_view(text).substr(text.rfind(u'/') + 1);
  // Ignored names and the marker's own name get no marker. The old marker is unlinked afterwards
  // because a link in its place would make the O_NOFOLLOW open in write_share_marker fail.
  if (is_ignored_or_marker_name(leaf))
    return;
  ::unlink(marker_of(folder).c_str());
  if (refresh && has_record)
    spread_namespace(cx, path, ns);
  write_share_marker(cx, folder, ns);
}

void set_namespace_if_unset(journal_context& cx,
                            const server_path& path,
                            int64_t ns,
                            const file_journal_entry& entry) {
  // ensure_namespace stands last because it changes the database: it must not run for an entry
  // that already has a namespace. The ids are spread only when the row is new.
  if (shared_folder_marks_has_namespace(ns) && ns != entry.local.ns &&
      !shared_folder_marks_has_namespace(entry.local.ns) &&
      ensure_namespace(cx, path, ns, 0)) {
    spread_namespace(cx, path, ns);
  }
}

void register_namespace_path(journal_context& cx,
                             const server_path& path,
                             int64_t ns) {
  if (ns != 0)
    ensure_namespace(cx, path, ns, 0);
}

// The marker matters most when the record has no namespace: "9" is then registered for this folder
// and spread over its records. A record that has one wins: with id 7 on record, a marker "9" is
// kept and nothing is registered. Empty text, text that does not parse and id 0 lead to removal in
// either case.
void check_marker_of_entry(journal_context& cx,
                           const local_path& folder,
                           file_journal_entry& entry) {
  std::string text;
  if (!read_marker(folder, &text))
    return;
  // A one-byte marker is parsed like a longer one: "0" is as bad as "00".
  bool bad = false;
  if (!text.empty()) {
    int64_t id = 0;
    if (!parse_share_marker(text, &id)) {
      bad = true;
    } else if (entry.local.ns == id ||
               shared_folder_marks_has_namespace(entry.local.ns)) {
      bad = id == 0;
    } else if (id == 0) {
      bad = true;
    } else {
      server_path path;
      if (folder_server_path(folder, &path) &&
          register_marker_id(cx, path, id)) {
        spread_namespace(cx, path, id);
      } else {
        bad = true;
      }
    }
  }
  if (bad || text.empty())
    remove_folder_marks(cx, folder);
  else
    cx.links.notify_rebuild_sharing_icon(folder);
}

void check_marker_of_folder(journal_context& cx, const local_path& folder) {
  server_path path;
  if (!folder_server_path(folder, &path))
    return;
  std::string text;
  if (!read_marker(folder, &text))
    return;
  // No separate test for 0 is needed: register_marker_id refuses it. There is no record here, so
  // nothing is spread.
  int64_t id = 0;
  const bool accepted = !text.empty() && parse_share_marker(text, &id) &&
                        register_marker_id(cx, path, id);
  if (accepted)
    cx.links.notify_rebuild_sharing_icon(folder);
  else
    remove_folder_marks(cx, folder);
}

void process_journal_entry(journal_context& cx,
                           file_journal_entry entry,
                           const local_path& folder) {
  if (!entry.path.empty()) {
    const bool cloud_waits = entry.updated.state == kUpdatedStatePending ||
                             entry.updated.state == kUpdatedStateFailed;
    // The cloud is about to give this record a namespace that it lacks locally, so the marker is
    // not judged until that change is settled.
    if (!shared_folder_marks_has_namespace(entry.local.ns) && cloud_waits &&
        shared_folder_marks_has_namespace(entry.updated.ns)) {
      return;
    }
    // No local version, yet an id is on record: the marker is left alone while a cloud change
    // waits or the folder is not on disk.
    if (entry.local.state == kLocalStateNone &&
        shared_folder_marks_has_namespace(entry.local.ns) &&
        (cloud_waits || !file_exists(folder))) {
      return;
    }
    // `entry` is a copy, so this changes only the check below and not the journal. With the id
    // taken as unset, the marker's id can be registered and spread again.
    if (entry.local.state == kLocalStateNone)
      entry.local.ns = 0;
    check_marker_of_entry(cx, folder, entry);
    return;
  }
  server_path path;
  if (!folder_server_path(folder, &path))
    return;
  std::vector<std::u16string> roots;
  if (cx.db)
    cx.db->list_namespace_paths(&roots);
  // A folder that is itself a registered root needs no check; one that merely lies below a root is
  // still checked.
  for (const std::u16string& root : roots) {
    if (root == path.str())
      return;
  }
  check_marker_of_folder(cx, folder);
}

bool find_namespace_of_path(journal_context& cx,
                            const local_path& path,
                            int64_t* out) {
  server_path item;
  std::vector<std::u16string> roots;
  if (!cx.db || !local_to_server_path(path, &item) ||
      !cx.db->list_namespace_paths(&roots)) {
    return false;
  }
  const std::u16string& text = item.str();
  // The first root in the database's order that holds the path decides. The character after the
  // prefix must be a slash: root "/a/b" holds "/a/b/c" but not "/a/bc". Root "/" already ends in
  // one, so there the prefix is enough.
  for (const std::u16string& root : roots) {
    const bool holds =
        text == root ||
        (text.size() > root.size() && text.compare(0, root.size(), root) == 0 &&
         (root == u"/" || text[root.size()] == u'/'));
    if (!holds)
      continue;
    namespace_record record;
    if (!cx.db->find_namespace_by_path(root, &record))
      return false;
    *out = static_cast<int64_t>(record.ns);
    return true;
  }
  // No root holds the path; *out is left unchanged, as on the other false answers.
  return false;
}

}  // namespace engine
