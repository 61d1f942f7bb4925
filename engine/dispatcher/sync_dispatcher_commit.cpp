// The commit of local changes: the only request that puts a file the upload
// pipeline stored, a new folder or a local deletion into the cloud tree.
//
// The scan collects the journal's changed entries (local state 2 or 3: put,
// operation 1; local state 6: remove, operation 2), keeps back the files
// whose content is not stored yet (they come again once it is), and sends the
// rest as one commit, longest path first. A success records the committed
// paths in the journal, releases them from the upload dispatcher and tells
// the engine object which deletions went through; a failure, and any item
// left waiting, sets `commit_retry`, and the queue poll scans again.
//
// A scan reads every waiting entry. While entries are held back and nothing
// they wait for moves (no journal write among them, no stored file, no
// answer, no listing), every poll would read, sort and walk them all again
// to send nothing: the poll skips the scan until one of its inputs differs
// (commit_scan_inputs).
#include <algorithm>
#include <set>
#include <string_view>

#include "common/utils/hex_convert.h"
#include "engine/content_manager/journal_paths.h"
#include "engine/database/journal_entry_states.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/facade/CPlexa.h"
#include "platform/text/utf.h"

namespace engine {

bool checked_local_path(const std::u16string& server, local_path* out);

namespace {

constexpr size_t kMaxCommitItems = 1000;
// A removal of what the cloud does not hold (any more): nothing to do.
constexpr uint16_t kCommitPathNotFound = 10723;
constexpr uint16_t kCommitPathConflict = 14301;

// "/a/b" -> "/a"; "/a" -> "/".
std::u16string_view parent_of(std::u16string_view path) {
  const size_t slash = path.rfind(u'/');
  return slash == 0 || slash == std::u16string_view::npos
             ? std::u16string_view(u"/")
             : path.substr(0, slash);
}

bool is_put(const file_journal_entry& e) {
  return e.local.state == kLocalStatePending ||
         e.local.state == kLocalStateFailed;
}

std::string hex_of(const std::string& raw) {
  if (raw.size() != 20)
    return raw;
  return sha1_to_hex_lower(reinterpret_cast<const uint8_t*>(raw.data()));
}

}  // namespace

std::vector<commit_item> sync_dispatcher::build_commit_items(
    std::vector<file_journal_entry> entries,
    bool* more_waiting) {
  *more_waiting = false;
  // Removals first, the deepest path first; then the puts in path order, so
  // that a folder always goes before what it holds (a path sorts before
  // every path it is a prefix of). The records stay where they are: only
  // their order is sorted.
  auto removal = [](const file_journal_entry& e) {
    return e.local.state == kLocalStateDeleted;
  };
  std::vector<const file_journal_entry*> order;
  order.reserve(entries.size());
  for (const file_journal_entry& e : entries)
    order.push_back(&e);
  std::stable_sort(
      order.begin(), order.end(),
      [&](const file_journal_entry* a, const file_journal_entry* b) {
        if (removal(*a) != removal(*b))
          return removal(*a);
        if (removal(*a))
          return a->path.size() > b->path.size();
        return a->path.str() < b->path.str();
      });
  // The puts that wait to be committed: a path below one of them can only go
  // out in the same commit, after it. They are in path order already (after
  // the removals), so a sorted list and a mark per path do: no set of copies
  // of every waiting path for each commit.
  std::vector<std::u16string_view> puts;
  for (const file_journal_entry* e : order)
    if (is_put(*e))
      puts.push_back(e->path.str());
  std::vector<char> put_sent(puts.size(), 0);
  auto put_index = [&](std::u16string_view path) {
    const auto it = std::lower_bound(puts.begin(), puts.end(), path);
    return it != puts.end() && *it == path
               ? static_cast<size_t>(it - puts.begin())
               : puts.size();
  };
  auto unsent_put = [&](std::u16string_view path) {
    const size_t i = put_index(path);
    return i != puts.size() && !put_sent[i];
  };
  std::vector<tree_namespace> rows;
  tree().namespaces(&rows);
  std::vector<commit_item> items;
  for (const file_journal_entry* entry : order) {
    const file_journal_entry& e = *entry;
    uint8_t operation = 0;
    if (e.local.state == kLocalStatePending ||
        e.local.state == kLocalStateFailed)
      operation = 1;
    else if (e.local.state == kLocalStateDeleted)
      operation = 2;
    if (operation == 0 || e.path.empty() || e.path.str() == u"/")
      continue;
    // The cloud cannot place a path whose folder it does not hold: the
    // folder goes first, in this commit or an earlier one.
    if (operation == 1 && unsent_put(parent_of(e.path.str()))) {
      *more_waiting = true;
      continue;
    }
    // Refused as a conflict: waits for the tree update that shows why.
    if (commit_conflicts.count(e.path.str())) {
      *more_waiting = true;
      continue;
    }
    std::string old_gcid;
    uint8_t pending_dir = 0;
    if (!e.local.pending_details.empty())
      parse_pending_old_gcid(e.local.pending_details, &old_gcid, &pending_dir);
    // The cloud holds another version this client has not applied yet,
    // neither the local one nor the one the local change replaces: the
    // download decides (the local one is kept under a conflict name, or
    // adopted when the same), never a commit over it.
    if (operation == 1 && !e.is_dir() &&
        e.updated.state == kUpdatedStatePending && !e.local.fj_hash.empty() &&
        e.updated.fj_hash != e.local.fj_hash &&
        (old_gcid.empty() || e.updated.fj_hash != old_gcid)) {
      *more_waiting = true;
      continue;
    }
    local_path local;
    if (!checked_local_path(e.path.str(), &local))
      continue;
    const bool is_dir = e.is_dir();
    // A file is committed once the storage service confirmed its content
    // (the upload queue's record says stored); an empty file has none to
    // store. The storage id comes with the file id, before the content is
    // sent: a file the upload queue still sends waits too. A file that could
    // not be read (local state 3, never hashed) is reported as one that
    // cannot be synced and is not waited for.
    if (operation == 1 && !is_dir &&
        (e.local.fj_hash.empty() ||
         (e.local.size != 0 &&
          (e.local.django_id.empty() || !tree().content_stored(e.path))))) {
      if (e.local.state != kLocalStateFailed || !e.local.fj_hash.empty())
        *more_waiting = true;
      continue;
    }
    commit_item item;
    item.path = platform::utf16_to_utf8(e.path.str());
    item.first_flag = operation;
    item.second_flag = is_dir ? 1 : 0;
    item.name = local.str();
    item.first_text = hex_of(old_gcid);
    item.second_text =
        is_dir ? std::string()
               : platform::utf16_to_utf8(path_extension(local.str()));
    if (operation == 1)
      item.third_text = hex_of(e.local.fj_hash);
    // -1 marks an unset size (a deletion): never sent as 2^64 - 1.
    item.first_value =
        static_cast<uint64_t>(std::max<int64_t>(e.local.size, 0));
    item.time = e.local.mtime > 0 ? e.local.mtime : 0;
    const int64_t ns = e.local.ns > 0 ? e.local.ns : 0;
    item.second_value = static_cast<uint64_t>(ns);
    if (ns != 0) {
      auto row =
          std::find_if(rows.begin(), rows.end(),
                       [&](const tree_namespace& r) { return r.id == ns; });
      const bool is_root = row != rows.end() && row->path == e.path.str();
      item.value = row != rows.end() ? static_cast<uint32_t>(row->version) : 0;
      item.third_flag = is_root ? 1 : 0;
      // The server cannot place an item of a namespace it has not listed yet.
      if (item.value == 0 && !is_root)
        continue;
    } else {
      item.value = static_cast<uint32_t>(root_version);
    }
    item.fourth_text = tree().import_text(e.path);
    item.fifth_text = e.local.django_id;
    if (items.size() == kMaxCommitItems) {
      *more_waiting = true;
      break;
    }
    if (operation == 1) {
      const size_t sent = put_index(e.path.str());
      if (sent != puts.size())
        put_sent[sent] = 1;
    }
    items.push_back(std::move(item));
  }
  return items;
}

sync_dispatcher::commit_scan_inputs sync_dispatcher::current_commit_inputs() {
  commit_scan_inputs in;
  in.raised = commit_retry.raised();
  in.journal = tree().changed_generation();
  in.root_version = root_version;
  in.conflicts = commit_conflicts.size();
  std::vector<tree_namespace> rows;
  tree().namespaces(&rows);
  // FNV-1a over what an item takes from its namespace's row.
  uint64_t h = 14695981039346656037ull;
  auto mix = [&h](uint64_t v) {
    for (int i = 0; i < 8; ++i, v >>= 8) {
      h ^= v & 0xff;
      h *= 1099511628211ull;
    }
  };
  for (const tree_namespace& r : rows) {
    mix(static_cast<uint64_t>(r.id));
    mix(static_cast<uint64_t>(static_cast<uint32_t>(r.version)));
    mix(r.path.size());
    for (char16_t c : r.path)
      mix(c);
  }
  in.namespaces = h;
  return in;
}

bool sync_dispatcher::run_commit_scan() {
  if (halted || !scan_complete || commit_in_flight)
    return false;
  // Taken before the read: a write that lands during the scan differs.
  const commit_scan_inputs seen = current_commit_inputs();
  commit_scan_idle = false;
  std::vector<file_journal_entry> entries;
  tree().changed_entries(&entries);
  if (!uploads_resumed) {
    uploads_resumed = true;
    resume_waiting_uploads(entries);
  }
  bool more = false;
  std::vector<commit_item> items =
      build_commit_items(std::move(entries), &more);
  if (more)
    commit_retry.hold();
  if (items.empty()) {
    commit_scan_seen = seen;
    commit_scan_idle = true;
    return false;
  }
  if (!tree().send_commit(account.session_id, items)) {
    commit_retry = true;
    return false;
  }
  commit_in_flight = true;
  commit_sent = std::move(items);
  return true;
}

void sync_dispatcher::resume_waiting_uploads(
    const std::vector<file_journal_entry>& entries) {
  std::vector<server_path> paths;
  for (const file_journal_entry& e : entries) {
    const bool changed = e.local.state == kLocalStatePending ||
                         e.local.state == kLocalStateFailed;
    if (changed && !e.is_dir() && e.local.size != 0 &&
        (e.local.fj_hash.empty() || e.local.django_id.empty() ||
         !tree().content_stored(e.path)))
      paths.push_back(e.path);
  }
  if (!paths.empty())
    links().check_waiting_uploads(paths);
}

void sync_dispatcher::check_commit() {
  if (!commit_retry || commit_in_flight || halted || !scan_complete)
    return;
  // Nothing a held-back change waits for has moved since the last scan,
  // which sent nothing: this one would send nothing either.
  if (commit_scan_idle && current_commit_inputs() == commit_scan_seen)
    return;
  commit_retry = false;
  run_commit_scan();
}

void sync_dispatcher::notify_commit_success(
    const std::vector<commit_path_result>& results) {
  commit_in_flight = false;
  std::vector<server_path> committed;
  std::set<server_path> committed_set;
  std::set<std::string> removals;
  for (const commit_item& item : commit_sent)
    if (item.first_flag == 2)
      removals.insert(item.path);
  bool conflict = false;
  for (const commit_path_result& r : results) {
    const server_path path(platform::utf8_to_utf16(r.path));
    // A removal of what the cloud does not hold is done: sending it again
    // would be refused for ever.
    if (r.result == 0 ||
        (r.result == kCommitPathNotFound && removals.count(r.path))) {
      committed.push_back(path);
      committed_set.insert(path);
      continue;
    }
    if (r.result == kCommitPathConflict) {
      // The cloud holds a version this client has not seen: the user hears
      // of the path, and the ping fetches that version, whose download
      // keeps both (the commit waits for it meanwhile).
      local_path local;
      if (checked_local_path(path.str(), &local))
        tree().show_path_notice(local);
      commit_conflicts.insert(path.str());
      if (!conflicts_pinged.count(path.str()))
        conflict = true;
    } else {
      commit_retry = true;
    }
  }
  if (conflict && !ping_in_flight) {
    send_ping();
    // Answered, this ping releases them: a later refusal of the same paths
    // waits for the periodic one. (A ping already out when the refusal came
    // may answer for a tree older than the refusal: it releases them, and
    // the next refusal sends its own.)
    if (ping_in_flight)
      for (const std::u16string& p : commit_conflicts)
        conflicts_pinged.insert(p);
  }
  commit_sent.clear();
  if (committed.empty())
    return;
  // A listing that showed the version a committed change replaced queued
  // its download: that version is older than the cloud's now, and its
  // download is withdrawn before the journal forgets it.
  for (const server_path& p : committed) {
    file_journal_entry e;
    if (tree().journal_entry(p, &e) && e.update_is_replaced_version())
      tree().cancel_download(p);
  }
  tree().record_committed_changes(committed);
  std::vector<transfer_result> sent;
  for (const server_path& p : committed) {
    transfer_result t;
    if (tree().release_committed(p, &t))
      sent.push_back(std::move(t));
  }
  if (!sent.empty())
    notify_file_transfer_completed(sent, true);
  if (facade_)
    facade_->OnCommittedDeletes(std::move(committed_set));
}

void sync_dispatcher::notify_commit_failed(int32_t, int32_t status) {
  commit_in_flight = false;
  commit_sent.clear();
  commit_retry = true;
  // The session is gone (the cloud forgot it): every commit would be
  // refused until the next ping, minutes away, signs in again. The ping's
  // answer does that now.
  switch (status) {
    case 10301:
    case 10302:
    case 10303:
    case 10304:
    case 10401:
      send_ping();
      break;
    default:
      break;
  }
}

}  // namespace engine
