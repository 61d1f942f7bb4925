/*
 * Answers questions about one journal record by comparing its local and updated halves, and
 * rewrites the local half when a local removal is recorded. Marking a removal clears the folder
 * byte, hash and blocks, so what the removed item was survives only in pending_details; is_dir and
 * removal_takes_own_put read it back from there. Some checks look beyond the record, to the disk
 * or to the journal tree passed in. The changes made here stay in memory.
 */
#include "engine/database/file_journal_entry.h"

#include <algorithm>

#include "common/utils/hex_convert.h"
#include "engine/content_manager/comp_tree.h"
#include "engine/content_manager/journal_paths.h"
#include "engine/database/journal_entry_states.h"
#include "platform/fs/folders.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

// The size test has to come first: std::equal with three iterators reads as many units of b as a
// has.
bool equals_ignoring_ascii_case(std::u16string_view a, std::u16string_view b) {
  auto fold = [](char16_t c) -> char16_t {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 0x20) : c;
  };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [&](char16_t x, char16_t y) { return fold(x) == fold(y); });
}

}  // namespace

void file_journal_side::mark_local_removed(const std::string& new_action_id) {
  if (dir != 0) {
    // An unknown dir (255) comes this way too, so such an item is recorded without hash or blocks.
    build_pending_details(std::string(), dir, &pending_details, nullptr, state);
  } else if (pending_details.empty()) {
    build_pending_details(fj_hash, 0, &pending_details, &blocklist, state);
  } else if (state == kLocalStatePending || state == kLocalStateFailed) {
    // The change waiting may have been committed with its answer lost: the
    // removal knows that version too.
    add_pending_put_gcid(fj_hash, &pending_details);
  }
  // The details above are built from dir, fj_hash, blocklist and state, so these may be
  // overwritten only from here on.
  action_id = new_action_id;
  state = kLocalStateDeleted;
  dir = kDirUnset;
  size = -1;
  mtime = -1;
  ctime = -1;
  fj_hash.clear();
  blocklist.clear();
}

bool file_journal_entry::removal_takes_own_put(const std::string& gcid) {
  if (local.state != kLocalStateDeleted || is_dir() || gcid.empty())
    return false;
  std::string put;
  if (!parse_pending_put_gcid(local.pending_details, &put))
    return false;
  // Brings both spellings of an id to one form: 40 hex digits become their 20 bytes, and anything
  // else, such as an id already raw, comes back unchanged.
  auto raw = [](const std::string& id) {
    std::string bytes(20, '\0');
    return id.size() == 40 &&
                   hex_to_bytes_checked(
                       reinterpret_cast<uint8_t*>(bytes.data()), 20, id)
               ? bytes
               : id;
  };
  std::string id = raw(gcid);
  if (raw(put) != id)
    return false;
  // The details are replaced as a whole: a file (0) whose old version is now `id`, with no blocks.
  return build_pending_details(id, 0, &local.pending_details, nullptr,
                               kLocalStateNone);
}

bool file_journal_entry::is_dir() const {
  if (local.state != kLocalStateDeleted)
    return local.dir == 1;
  std::string old_id;
  uint8_t was_dir = 0;
  // Unreadable details count as a folder, which also makes removal_takes_own_put leave them alone.
  if (!parse_pending_old_gcid(local.pending_details, &old_id, &was_dir))
    return true;
  return was_dir == 1;
}

bool file_journal_entry::updated_is_dir() const {
  return updated.dir != 0;
}

bool file_journal_entry::local_is_settled() const {
  return local.state == kLocalStateNone || local.state == kLocalStateCommitted;
}

bool file_journal_entry::update_is_replaced_version() const {
  // An empty updated hash is refused here, as it would otherwise match an empty old id below.
  if ((local.state != kLocalStatePending && local.state != kLocalStateFailed) ||
      (updated.state != kUpdatedStatePending &&
       updated.state != kUpdatedStateFailed) ||
      updated.dir != 0 || updated.fj_hash.empty())
    return false;
  std::string old_id;
  uint8_t was_dir = 0;
  return parse_pending_old_gcid(local.pending_details, &old_id, &was_dir) &&
         was_dir == 0 && old_id == updated.fj_hash;
}

bool file_journal_entry::local_file_exists() const {
  local_path local;
  if (!server_to_local_path(path, &local))
    return false;
  return platform::path_exists(platform::utf16_to_utf8(local.str()));
}

bool file_journal_entry::is_namespace_root(const comp_tree& tree) const {
  if (local.state != kLocalStatePending && local.state != kLocalStateFailed)
    return false;
  if (local.dir == 0 || local.ns == 0)
    return false;
  journal_links::namespace_row row;
  if (!tree.links().find_namespace(local.ns, &row) || row.flagged)
    return false;
  return equals_ignoring_ascii_case(row.path.str(), path.str());
}

bool file_journal_entry::children_settled_removed(const comp_tree& tree) const {
  std::vector<file_journal_entry> children;
  tree.list_children(*this, &children);
  return std::all_of(children.begin(), children.end(),
                     [](const file_journal_entry& child) {
                       return child.updated.state == kUpdatedStateDeleted &&
                              child.local_is_settled();
                     });
}

bool file_journal_entry::folder_gone_and_children_removed(
    const comp_tree& tree) const {
  local_path local;
  // A path without a local form counts as gone. Asking the disk first spares listing the children
  // while the folder is still there.
  if (server_to_local_path(path, &local) &&
      platform::is_directory(platform::utf16_to_utf8(local.str()))) {
    return false;
  }
  return children_settled_removed(tree);
}

}  // namespace engine
