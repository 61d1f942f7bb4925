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
// The changed entries are kept between scans in commit order
// (`commit_waiting`, commit_index.h): a scan takes what the journal wrote
// since the last one (tree_links::changed_entries_since) and the files whose
// content the upload queue stored meanwhile (mark_uploaded_path), and walks
// only the entries that may go. A file waiting for its content is not looked
// at until one of those two lets it go. Where the journal cannot tell what
// moved (the first scan, another journal, a reader too far behind), the scan
// reads every changed entry, one at a time, and files them anew; the walk
// reads the entries it looks at from the journal again, as after a partial
// read.
//
// While entries are held back and nothing they wait for moves (no journal
// write among them, no stored file, no answer, no listing), a scan would
// send nothing: the poll skips it until one of its inputs differs
// (commit_scan_inputs).
#include <algorithm>
#include <map>
#include <set>
#include <string_view>

#include "common/utils/hex_convert.h"
#include "engine/content_manager/journal_paths.h"
#include "engine/content_manager/journal_record.h"
#include "engine/database/journal_entry_states.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/facade/CPlexa.h"
#include "platform/text/utf.h"

namespace engine {

bool checked_local_path(const std::u16string& server, local_path* out);

namespace {

constexpr size_t kMaxCommitItems = 1000;
// A removal of what the cloud does not hold (any more): nothing to do; a
// put into a folder the cloud does not hold (any more).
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

bool is_changed(const file_journal_entry& e) {
  return is_local_change_state(e.local.state);
}

// The content of a file put is not stored yet: not hashed, no storage id,
// or the upload queue has not confirmed it (an empty file has none).
bool content_missing(tree_links& tree, const file_journal_entry& e) {
  return e.local.fj_hash.empty() ||
         (e.local.size != 0 &&
          (e.local.django_id.empty() || !tree.content_stored(e.path)));
}

commit_index::kind kind_of(const file_journal_entry& e) {
  return is_put(e) ? commit_index::kind::put : commit_index::kind::removal;
}

std::string hex_of(const std::string& raw) {
  if (raw.size() != 20)
    return raw;
  return sha1_to_hex_lower(reinterpret_cast<const uint8_t*>(raw.data()));
}

}  // namespace

bool sync_dispatcher::waits_for_own_content(const file_journal_entry& e) {
  if (!is_put(e) || e.is_dir() || !content_missing(tree(), e))
    return false;
  // Never hashed (the file could not be read): reported as one that cannot
  // be synced, not waited for.
  if (e.local.state == kLocalStateFailed && e.local.fj_hash.empty())
    return false;
  local_path local;
  return checked_local_path(e.path.str(), &local);
}

void sync_dispatcher::index_commit_entry(const std::string& key,
                                         const file_journal_entry& e) {
  if (!is_changed(e) || e.path.empty() || e.path.str() == u"/") {
    commit_waiting.drop(key);
    return;
  }
  commit_waiting.set(key, e.path.str(), kind_of(e), waits_for_own_content(e));
}

void sync_dispatcher::index_all_commit_entries() {
  commit_waiting.clear();
  handed_generations.clear();
  const bool resume = !uploads_resumed;
  uploads_resumed = true;
  std::vector<server_path> waiting_uploads;
  tree().for_each_changed_entry([&](const file_journal_entry& e) {
    // A change the hashing reads already would be passed over by the check,
    // and so would a file the upload queue holds with this content and
    // version: a first scan's files, queued for hashing or hashed and queued
    // for upload by this run, are not read again for it.
    if (resume && upload_unfinished(e) &&
        !(e.local.fj_hash.empty()
              ? links().hashing_holds_change(e.path, e.local.action_id)
              : links().upload_queue_holds(e.path, e.local.fj_hash,
                                           e.local.action_id)))
      waiting_uploads.push_back(e.path);
    index_commit_entry(journal_key(e.path), e);
  });
  if (!waiting_uploads.empty())
    links().check_waiting_uploads(waiting_uploads);
}

bool sync_dispatcher::visit_commit_node(
    commit_walk& w,
    commit_index::node* n,
    std::vector<commit_index::node*>* now_waiting) {
  // The cloud cannot place a path whose folder it does not hold: the folder
  // goes first, in this commit or an earlier one.
  // Each entry as it stands now: as the slice's take-in read it, else read
  // (no item takes a block list).
  file_journal_entry e;
  bool found = false;
  if (auto carried = w.read.find(n->key); carried != w.read.end()) {
    e = std::move(carried->second);
    w.read.erase(carried);
    found = true;
  } else {
    found = tree().journal_entry_without_blocks(server_path(n->path), &e);
  }
  // Written since the scan took the journal's changes: the next scan
  // sees it as it stands.
  if (!found || e.path.str() != n->path || !is_changed(e) ||
      kind_of(e) != n->what) {
    w.more_waiting = true;
    return true;
  }
  const uint8_t operation = n->what == commit_index::kind::put ? 1 : 2;
  if (operation == 1) {
    const std::u16string_view parent = parent_of(e.path.str());
    // The folder's own put, when it waits in the index: not sent in this
    // walk yet, or (a path that was a file) kept apart for its content.
    const commit_index::node* folder = commit_waiting.find_walked_put(parent);
    if (folder ? folder->sent_in != w.walk
               : commit_waiting.waits_for_content(journal_key(
                     server_path(std::u16string(parent))))) {
      w.more_waiting = true;
      return true;
    }
    // Nor a path whose folder no change of the journal puts there: a
    // folder recorded only as the parent of what was found in it (one that
    // could not be read when it was made, say). Refused by the cloud, the
    // commit would be sent again at every poll; it waits, and the folder is
    // looked at again so that it becomes a change of its own.
    if (!folder && !folder_in_cloud(w, parent)) {
      w.more_waiting = true;
      return true;
    }
  }
  // Refused as a conflict: waits for the tree update that shows why.
  if (commit_conflicts.count(e.path.str())) {
    w.more_waiting = true;
    return true;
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
    w.more_waiting = true;
    return true;
  }
  local_path local;
  if (!checked_local_path(e.path.str(), &local))
    return true;
  const bool is_dir = e.is_dir();
  // A file is committed once the storage service confirmed its content
  // (the upload queue's record says stored); an empty file has none to
  // store. The storage id comes with the file id, before the content is
  // sent: a file the upload queue still sends waits too, apart from the
  // walk until its release. A file that could not be read (local state 3,
  // never hashed) is reported as one that cannot be synced and is not
  // waited for.
  if (operation == 1 && !is_dir && content_missing(tree(), e)) {
    if (e.local.state != kLocalStateFailed || !e.local.fj_hash.empty()) {
      w.more_waiting = true;
      now_waiting->push_back(n);
    }
    return true;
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
        std::find_if(w.rows.begin(), w.rows.end(),
                     [&](const tree_namespace& r) { return r.id == ns; });
    const bool is_root = row != w.rows.end() && row->path == e.path.str();
    item.value = row != w.rows.end() ? static_cast<uint32_t>(row->version) : 0;
    item.third_flag = is_root ? 1 : 0;
    // The server cannot place an item of a namespace it has not listed yet.
    if (item.value == 0 && !is_root)
      return true;
  } else {
    item.value = static_cast<uint32_t>(root_version);
  }
  item.fourth_text = tree().import_text(e);
  item.fifth_text = e.local.django_id;
  if (w.items.size() == kMaxCommitItems) {
    w.more_waiting = true;
    return false;
  }
  if (operation == 1)
    n->sent_in = w.walk;
  w.item_keys.insert(n->key);
  w.items.push_back(std::move(item));
  return true;
}

bool sync_dispatcher::folder_in_cloud(commit_walk& w,
                                      std::u16string_view folder) {
  if (folder == u"/")
    return true;
  const std::u16string key(folder);
  if (w.folders_held.count(key))
    return true;
  // A namespace's root is the cloud's by being one.
  for (const tree_namespace& r : w.rows) {
    if (r.path == key) {
      w.folders_held.insert(key);
      return true;
    }
  }
  if (w.folders_missing.count(key))
    return false;
  // A folder the cloud holds is synced (1), or the cloud's half of its
  // record names a folder (a listing showed it). One being put that the
  // index does not hold yet (written since the scan took the journal's
  // changes) comes with the next scan, and its files with it. A folder
  // whose removal in the cloud a listing showed is not there, synced as it
  // was: its files wait until the folder is kept (a put of its own again)
  // or removed, which the cloud's change decides, not the change intake.
  file_journal_entry f;
  const bool found = tree().journal_entry(server_path(key), &f);
  const bool removed = found && f.updated.state == kUpdatedStateDeleted;
  bool held = found && !removed &&
              (f.local.state == kLocalStateCommitted || f.updated.dir == 1);
  // The cloud refused a put into it as not found, and neither the ping nor
  // the listing since showed it removed: the journal holds it wrongly. It
  // is put again (a synced folder becomes a put of its own; any other goes
  // to the change intake), and its files wait for it.
  if (refused_folders.erase(key) != 0 && held) {
    held = false;
    if (f.local.state == kLocalStateCommitted && f.local.dir == 1)
      tree().announce_local_changes({f});
    else
      tree().take_in_local_folder(server_path(key));
    w.folders_missing.insert(key);
    return false;
  }
  (held ? w.folders_held : w.folders_missing).insert(key);
  if (!held && !removed && !(found && is_put(f)))
    tree().take_in_local_folder(server_path(key));
  return held;
}

bool sync_dispatcher::step_commit_walk(commit_walk& w, size_t budget) {
  std::vector<commit_index::node*> now_waiting;
  size_t visited = 0;
  bool room = true;
  bool through = false;
  auto spent = [&] { return budget != 0 && visited == budget; };
  auto visit = [&](commit_index::node* n) {
    ++visited;
    w.started = true;
    w.last_key = n->key;
    w.last_path = n->path;
    return visit_commit_node(w, n, &now_waiting);
  };
  if (w.in_removals) {
    const commit_index::removal_set& set = commit_waiting.removals();
    auto it = set.begin();
    if (w.started) {
      commit_index::node probe(w.last_key);
      probe.path = w.last_path;
      it = set.upper_bound(&probe);
    }
    for (; it != set.end() && !spent(); ++it)
      if (!(room = visit(*it)))
        break;
    if (room && it == set.end()) {
      w.in_removals = false;
      w.started = false;
    }
  }
  if (room && !w.in_removals && !spent()) {
    const commit_index::put_set& set = commit_waiting.walked_puts();
    auto it = w.started ? set.upper_bound(std::u16string_view(w.last_path))
                        : set.begin();
    for (; it != set.end() && !spent(); ++it)
      if (!(room = visit(*it)))
        break;
    through = room && it == set.end();
  }
  for (commit_index::node* n : now_waiting)
    commit_waiting.hold_for_content(n);
  return !room || through;
}

void sync_dispatcher::start_commit_walk(commit_walk& w) {
  // A file put waiting for its content would be held back here: it counts
  // without being looked at.
  w.more_waiting = commit_waiting.waiting_for_content() != 0;
  w.walk = commit_waiting.next_walk();
  tree().namespaces(&w.rows);
}

std::vector<commit_item> sync_dispatcher::walk_commit_index(
    bool* more_waiting) {
  commit_walk w;
  start_commit_walk(w);
  step_commit_walk(w, 0);
  *more_waiting = w.more_waiting;
  return std::move(w.items);
}

void sync_dispatcher::take_in_commit_record(commit_walk* w,
                                            const std::string& key,
                                            const file_journal_entry* e) {
  if (w && w->item_keys.count(key))
    w->item_written = true;
  if (e)
    index_commit_entry(key, *e);
  else
    commit_waiting.drop(key);
  if (!w)
    return;
  const commit_index::node* n = e ? commit_waiting.find(key) : nullptr;
  if (n && (w->read.size() < kCommitWalkKept || w->read.count(key)))
    w->read[key] = *e;
  else
    w->read.erase(key);
}

void sync_dispatcher::take_in_written(
    const std::vector<file_journal_entry>& records,
    const std::vector<uint64_t>& generations) {
  // Before the index's first whole read (or after it was dropped) the next
  // scan reads every changed record anyway.
  if (!uploads_resumed || !commit_waiting.valid() ||
      records.size() != generations.size())
    return;
  commit_walk* w = commit_walking.get();
  for (size_t i = 0; i < records.size(); ++i) {
    const uint64_t g = generations[i];
    // No write of the changed records (0), or one the index stands past.
    if (g <= commit_waiting.generation())
      continue;
    const file_journal_entry& e = records[i];
    take_in_commit_record(w, journal_key(e.path),
                          is_changed(e) ? &e : nullptr);
    if (w)
      w->more_waiting = true;  // moved behind the walk: the next scan's
    if (handed_generations.empty() || handed_generations.back() < g) {
      handed_generations.push_back(g);
    } else {
      handed_generations.insert(
          std::lower_bound(handed_generations.begin(),
                           handed_generations.end(), g),
          g);
    }
  }
}

bool sync_dispatcher::take_in_commit_changes(commit_walk* w, size_t* taken) {
  uint64_t generation = 0;
  size_t count = 0;
  // A write handed in already (take_in_written) is filed as it was written
  // when it is the last one of its key: not read again.
  const tree_links::changed_entry_held held = [&](const std::string& key,
                                                  uint64_t g) {
    if (!std::binary_search(handed_generations.begin(),
                            handed_generations.end(), g))
      return false;
    ++count;
    if (w && w->item_keys.count(key))
      w->item_written = true;
    return true;
  };
  if (!uploads_resumed || !commit_waiting.valid() ||
      !tree().changed_entries_since(
          commit_waiting.generation(), &generation,
          [&](const std::string& key, const file_journal_entry* e) {
            ++count;
            take_in_commit_record(w, key, e);
          },
          handed_generations.empty() ? nullptr : &held))
    return false;
  handed_generations.erase(
      handed_generations.begin(),
      std::upper_bound(handed_generations.begin(), handed_generations.end(),
                       generation));
  count += take_in_released(w);
  commit_waiting.stand_at(generation);
  if (taken)
    *taken = count;
  return true;
}

size_t sync_dispatcher::take_in_released(commit_walk* w) {
  size_t count = 0;
  for (const server_path& path : commit_waiting.take_released()) {
    ++count;
    const std::string key = journal_key(path);
    file_journal_entry e;
    if (!commit_waiting.waits_for_content(key) ||
        !tree().journal_entry_without_blocks(path, &e))
      continue;
    index_commit_entry(key, e);
    if (!w)
      continue;
    const commit_index::node* n = commit_waiting.find(key);
    if (n && (w->read.size() < kCommitWalkKept || w->read.count(key)))
      w->read[key] = std::move(e);
    else
      w->read.erase(key);
  }
  return count;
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
  if (halted || !scan_complete || commit_in_flight || commit_walking)
    return false;
  auto w = std::make_unique<commit_walk>();
  // Taken before the read: a write that lands during the scan differs.
  w->seen = current_commit_inputs();
  commit_scan_idle = false;
  // What the journal wrote since the last scan, and the files whose content
  // the upload queue stored meanwhile.
  if (!take_in_commit_changes(w.get(), nullptr)) {
    w->read.clear();
    const uint64_t generation = tree().changed_generation();
    index_all_commit_entries();
    commit_waiting.stand_at(generation);
  }
  start_commit_walk(*w);
  w->generation = tree().changed_generation();
  commit_walking = std::move(w);
  if (!step_commit_walk(*commit_walking, kCommitWalkSlice)) {
    // The rest after what was queued meanwhile (at once where no loop runs
    // this thread).
    if (commit_walk_timer.start(FROM_HERE_NAMED("sync_dispatcher::commit_walk"),
                                0, [this] { continue_commit_walk(); }))
      return false;
    step_commit_walk(*commit_walking, 0);
  }
  return finish_commit_walk();
}

void sync_dispatcher::continue_commit_walk() {
  if (!commit_walking)
    return;
  commit_walk& w = *commit_walking;
  // Dropped: nothing goes, and the next poll scans anew.
  auto drop = [this] {
    commit_walking.reset();
    commit_retry = true;
  };
  if (halted || !scan_complete || commit_in_flight)
    return drop();
  const commit_scan_inputs now = current_commit_inputs();
  if (now.root_version != w.seen.root_version ||
      now.namespaces != w.seen.namespaces ||
      now.conflicts != w.seen.conflicts)
    return drop();
  size_t taken = 0;
  if (!take_in_commit_changes(&w, &taken)) {
    // The journal cannot tell what it wrote: go on only when it wrote
    // nothing.
    if (tree().changed_generation() != w.generation)
      return drop();
    taken = take_in_released(&w);
  }
  if (w.item_written)
    return drop();
  w.generation = tree().changed_generation();
  // What moved behind the walk goes with the next scan.
  if (taken != 0)
    w.more_waiting = true;
  if (!step_commit_walk(w, kCommitWalkSlice)) {
    if (commit_walk_timer.start(FROM_HERE_NAMED("sync_dispatcher::commit_walk"),
                                0, [this] { continue_commit_walk(); }))
      return;
    step_commit_walk(w, 0);
  }
  finish_commit_walk();
}

bool sync_dispatcher::finish_commit_walk() {
  commit_walk_timer.stop();
  const std::unique_ptr<commit_walk> w = std::move(commit_walking);
  if (w->more_waiting)
    commit_retry.hold();
  if (w->items.empty()) {
    commit_scan_seen = w->seen;
    commit_scan_idle = true;
    report_on_rest();
    return false;
  }
  if (!tree().send_commit(account.session_id, w->items)) {
    commit_retry = true;
    return false;
  }
  commit_in_flight = true;
  commit_was_full = w->items.size() >= kMaxCommitItems;
  commit_sent = std::move(w->items);
  commit_root_sent = root_version;
  return true;
}

void sync_dispatcher::commit_again_soon() {
  // Only while the queue poll runs (not paused), which would scan anyway.
  if (!commit_was_full || !queue_timer.is_running() ||
      commit_soon_timer.is_running())
    return;
  commit_soon_timer.start(FROM_HERE_NAMED("sync_dispatcher::commit_soon"), 0,
                          [this] { check_commit(); });
}

bool sync_dispatcher::upload_unfinished(const file_journal_entry& e) {
  return is_put(e) && !e.is_dir() && e.local.size != 0 &&
         (e.local.fj_hash.empty() || e.local.django_id.empty() ||
          !tree().content_stored(e.path));
}

void sync_dispatcher::check_commit() {
  if (!commit_retry || commit_in_flight || commit_walking || halted ||
      !scan_complete)
    return;
  // Nothing a held-back change waits for has moved since the last scan,
  // which sent nothing: this one would send nothing either.
  if (commit_scan_idle && current_commit_inputs() == commit_scan_seen)
    return;
  commit_retry = false;
  run_commit_scan();
}

void sync_dispatcher::notify_commit_success(
    const std::vector<commit_path_result>& results,
    const std::vector<commit_number_pair>& versions) {
  // One answer at a time: what is left of an earlier one goes first.
  apply_commit_answer(true);
  auto answer = std::make_unique<commit_answer>();
  answer->sent = std::move(commit_sent);
  commit_sent.clear();
  answer->root_sent = commit_root_sent;
  answer->own_mark = own_committed.mark();
  for (const commit_number_pair& v : versions)
    if (v.first == 0)
      answer->root_after = v.second;
  std::set<std::string> removals;
  for (const commit_item& item : answer->sent) {
    if (item.first_flag == 2)
      removals.insert(item.path);
    // A folder put where the folder is makes no version: a change of
    // another client's would then fill the count unseen.
    if (item.second_value != 0 ||
        (item.first_flag == 1 && item.second_flag == 1))
      answer->root_passable = false;
  }
  bool conflict = false;
  for (const commit_path_result& r : results) {
    const server_path path(platform::utf8_to_utf16(r.path));
    if (r.result == 0)
      ++answer->taken;
    // A removal of what the cloud does not hold is done: sending it again
    // would be refused for ever.
    if (r.result == 0 ||
        (r.result == kCommitPathNotFound && removals.count(r.path))) {
      answer->committed.push_back(path);
      answer->committed_set.insert(path);
      continue;
    }
    if (r.result == kCommitPathConflict || r.result == kCommitPathNotFound) {
      // The cloud holds a version this client has not seen, or does not
      // hold the folder of a put (removed there since the last listing):
      // the ping fetches that change. A conflict's download keeps both
      // versions (the user hears of the path); the folder's removal keeps
      // the folder here, which the commit then makes anew before the file.
      // The path waits for that answer meanwhile.
      local_path local;
      if (r.result == kCommitPathConflict &&
          checked_local_path(path.str(), &local))
        tree().show_path_notice(local);
      if (r.result == kCommitPathNotFound) {
        const std::u16string_view parent = parent_of(path.str());
        if (parent != u"/")
          refused_folders_waiting.emplace(parent);
      }
      commit_conflicts.insert(path.str());
      if (!conflicts_pinged.count(path.str()))
        conflict = true;
    } else {
      // Refused for another cause: sent again as it is, it would be
      // refused again at every poll. It waits as a conflict does, for the
      // tree update or the ping that may change what the cloud says.
      commit_conflicts.insert(path.str());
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
  for (const commit_item& item : answer->sent)
    answer->sent_items.emplace(item.path, &item);
  commit_applying = std::move(answer);
  apply_commit_answer(false);
}

void sync_dispatcher::apply_commit_answer(bool all) {
  if (!commit_applying)
    return;
  commit_answer& a = *commit_applying;
  const size_t end =
      all ? a.committed.size()
          : std::min(a.committed.size(), a.next + kCommitAnswerSlice);
  const std::vector<server_path> slice(
      a.committed.begin() + static_cast<std::ptrdiff_t>(a.next),
      a.committed.begin() + static_cast<std::ptrdiff_t>(end));
  a.next = end;
  // The puts the cloud took are listed again by the next update, which
  // takes them in from this record; a removal empties it (a folder's takes
  // what it held along). Recorded with the path's journal write, in the
  // same turn: an update taken in between two slices finds no record of a
  // path whose journal entry does not say committed yet.
  // A removal the cloud took whose path the user has put something at
  // since it went (a folder made again, a file written): that put is a
  // change of its own the cloud has not seen. Recorded as this answer's, it
  // would read as synced (a folder the cloud lacks, whose files the cloud
  // would then refuse) and an upload of it would be taken for done.
  // A listing that showed the version a committed change replaced queued
  // its download: that version is older than the cloud's now, and its
  // download is withdrawn before the journal forgets it. One read of each
  // path's record answers both.
  std::vector<server_path> recorded;
  recorded.reserve(slice.size());
  for (const server_path& p : slice) {
    const auto it = a.sent_items.find(platform::utf16_to_utf8(p.str()));
    const commit_item* item =
        it == a.sent_items.end() ? nullptr : it->second;
    if (item && item->first_flag == 1) {
      own_committed.committed(p.str(), item->second_flag == 1,
                              item->first_value, item->third_text,
                              static_cast<int64_t>(item->second_value));
    } else if (item) {
      own_committed.clear();
    }
    file_journal_entry e;
    if (!tree().journal_entry(p, &e)) {
      recorded.push_back(p);
      continue;
    }
    if (item && item->first_flag == 2 && is_put(e)) {
      commit_retry = true;
      a.root_passable = false;
      continue;
    }
    if (e.update_is_replaced_version())
      tree().cancel_download(p);
    recorded.push_back(p);
  }
  if (!recorded.empty()) {
    std::vector<file_journal_entry> written;
    tree().record_committed_changes(recorded, &written);
    std::vector<transfer_result> sent;
    for (size_t i = 0; i < recorded.size(); ++i) {
      const server_path& p = recorded[i];
      const file_journal_entry* record =
          i < written.size() && !written[i].path.empty() ? &written[i]
                                                         : nullptr;
      transfer_result t;
      if (tree().release_committed(p, record, &t))
        sent.push_back(std::move(t));
    }
    if (!sent.empty())
      notify_file_transfer_completed(sent, true);
  }
  // The rest after what was queued meanwhile (at once where no loop runs
  // this thread).
  if (a.next < a.committed.size() &&
      commit_answer_timer.start(
          FROM_HERE_NAMED("sync_dispatcher::commit_answer"), 0,
          [this] { apply_commit_answer(false); }))
    return;
  if (a.next < a.committed.size()) {
    apply_commit_answer(true);
    return;
  }
  commit_answer_timer.stop();
  const std::unique_ptr<commit_answer> done = std::move(commit_applying);
  commit_in_flight = false;
  pass_own_commit(*done);
  // What the item limit held back goes now (the scan decides, as on the
  // poll: it sends nothing while nothing is ready).
  commit_again_soon();
  if (facade_ && !done->committed.empty())
    facade_->OnCommittedDeletes(std::move(done->committed_set));
  report_on_rest();
}

// The stored root version moves only where nothing but this commit lies
// between the version it went out with and the one after it: every version
// up to the first is taken in (the listings' and this client's commits
// before), and each file put or removal the cloud takes makes one version
// of the root, so when the root went up by exactly the number taken, no
// other client's change can lie between. A folder put makes one or none
// (none where the folder is: one the user removed and made again before
// the removal went, one another client made meanwhile), so a commit that
// holds one cannot be counted and leaves the version. Anything else leaves
// it too, and the next update lists every version after it, another
// client's change between two of this client's commits among them. Nor
// does it move when the root moved since the commit went out (an update's
// answer, a reset), or when the commit named another namespace or left a
// taken item unrecorded.
void sync_dispatcher::pass_own_commit(const commit_answer& a) {
  if (!a.root_passable || a.root_sent <= 0 || a.root_after < 0 ||
      root_version != a.root_sent || a.taken == 0 ||
      a.root_after != static_cast<int64_t>(a.root_sent) + a.taken ||
      a.root_after > INT32_MAX)
    return;
  const auto after = static_cast<int32_t>(a.root_after);
  int32_t stored = 0;
  if (!links().root_version(&stored) || stored != a.root_sent ||
      !links().store_root_version(after))
    return;
  root_version = after;
  // No update lists these again, unless one is out now (it may list them:
  // they are taken in from the record then).
  if (!get_tree_in_flight)
    own_committed.drop_since(a.own_mark);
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
