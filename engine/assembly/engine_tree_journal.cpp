/*
 * Turns each call the dispatcher makes into work on the file journal, the engine database or the
 * download queue, and keeps no results of its own. Plain reads and single-entry updates go
 * straight to the journal. Record lists are first rebuilt as maps keyed by server path, then
 * handed with a newly made journal_context to the free functions in namespace engine that carry
 * out the operation. Namespace rows and cloud-info texts are converted between the database's
 * types and the dispatcher's on the way through. Most lookups report a miss by returning false,
 * and several writes simply return when their path or id cannot be resolved.
 */
#include "engine/assembly/engine_tree_journal.h"

#include <map>
#include <string_view>

#include "common/utils/hex_convert.h"
#include "engine/content_manager/comp_tree.h"
#include "engine/content_manager/journal_batches.h"
#include "engine/content_manager/journal_operations.h"
#include "engine/content_manager/journal_paths.h"
#include "engine/content_manager/journal_record.h"
#include "engine/content_manager/shared_folder_marks.h"
#include "engine/database/database_sync.h"
#include "engine/database/engine_constants.h"
#include "engine/database/file_journal_entry.h"
#include "engine/database/filecache.h"
#include "engine/database/journal_entry_states.h"
#include "engine/database/path_key.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/caches/file_caches.h"
#include "engine/download/deleted_files_cache.h"
#include "engine/download/download_journal.h"
#include "engine/download/download_task_manager.h"
#include "engine/scan/file_change_transaction.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

// The journal keeps content ids as their 20 bytes; a reply may give the 40
// hex digits.
std::string raw_content_id(const std::string& id) {
  // Only a text of exactly 40 characters that all parse as hex is converted. Anything else, such
  // as an empty id or one already in 20-byte form, comes back unchanged, so calling this on a
  // converted id does no harm.
  uint8_t raw[20];
  if (id.size() != 40 || !hex_to_bytes_checked(raw, sizeof(raw), id))
    return id;
  // The explicit length matters: an id that starts with the digits "00" has a zero byte in front,
  // and a string built from the pointer alone would end there.
  return std::string(reinterpret_cast<const char*>(raw), sizeof(raw));
}

// Keying by path leaves one record per path: if the list names a path twice, the later record
// replaces the earlier one. The result runs in server_path order, not in the order of the list.
std::map<server_path, server_change_record> change_records(
    const tree_download_list& list) {
  std::map<server_path, server_change_record> out;
  for (const tree_download_record& r : list) {
    server_change_record c;
    c.is_dir = r.is_dir;
    c.base = r.base;
    c.size = r.size;
    c.mtime = r.mtime;
    c.namespace_id = r.namespace_id;
    c.hash = raw_content_id(r.hash);
    c.path_hash = r.path_hash;
    c.extra = r.extra;
    c.path = server_path(r.server_path);
    // The key is copied into the map before the assignment moves the record, so reading c.path in
    // the same statement is sound.
    out[c.path] = std::move(c);
  }
  return out;
}

// Same rule as change_records: the last record for a path wins. The content id is brought to its
// raw form here too, so both kinds of record carry it alike.
std::map<server_path, server_deletion_record> deletion_records(
    const tree_delete_list& list) {
  std::map<server_path, server_deletion_record> out;
  for (const tree_delete_record& r : list) {
    server_deletion_record d;
    d.is_dir = r.is_dir;
    d.path_hash = r.path_hash;
    d.hash = raw_content_id(r.hash);
    d.path = server_path(r.server_path);
    out[d.path] = std::move(d);
  }
  return out;
}

// The wide path is preferred; the UTF-8 one is converted only when the wide one is empty. Id and
// version change from the database's types to the signed ones the dispatcher uses.
tree_namespace from_row(const namespace_record& row) {
  tree_namespace n;
  n.id = static_cast<int64_t>(row.ns);
  n.version = static_cast<int32_t>(row.last_version);
  n.path = row.server_path_w.empty() ? platform::utf8_to_utf16(row.server_path)
                                     : row.server_path_w;
  return n;
}

}  // namespace

// ops_ is built from db_ and downloads_, so those two must stay declared before it in the class:
// members are initialised in declaration order, whatever the order written here. The dispatcher is
// not kept as a member; it is only passed on to ops_. The stores are held as plain pointers and
// must outlive this object.
engine_tree_journal::engine_tree_journal(comp_tree* journal,
                                         DatabaseSync* db,
                                         sync_dispatcher* dispatcher,
                                         download_task_manager* downloads)
    : journal_(journal ? journal : comp_tree::GetInstance()),
      db_(db ? db : DatabaseSync::GetInstance()),
      downloads_(downloads ? downloads : download_task_manager::GetInstance()),
      ops_(dispatcher ? dispatcher : sync_dispatcher::GetInstance(),
           db_,
           downloads_) {}

comp_tree& engine_tree_journal::journal() const {
  return *journal_;
}

DatabaseSync& engine_tree_journal::db() const {
  return *db_;
}

// Made anew for each operation from the same three members, so the operations all work on one
// journal, one database and one ops_.
journal_context engine_tree_journal::context() {
  return journal_context{*journal_, db_, ops_};
}

// --- File journal ---

bool engine_tree_journal::journal_entry(const server_path& path,
                                        file_journal_entry* out) {
  return journal().get_entry(path, out);
}

bool engine_tree_journal::journal_entry_without_blocks(
    const server_path& path,
    file_journal_entry* out) {
  return journal().get_entry_without_blocks(path, out);
}

std::unique_ptr<tree_links::journal_batch>
engine_tree_journal::journal_entries_without_blocks(
    const std::vector<server_path>& paths) {
  // Held as stored (about a hundred bytes a record) until asked for.
  class stored final : public journal_batch {
   public:
    // An empty stored record means the journal had nothing for that path. The output is reset in
    // that case, so a caller that reuses one entry across a loop does not see the previous
    // record's values. The index must be below the number of records read.
    bool entry(size_t i, file_journal_entry* out) override {
      if (records[i].empty()) {
        out->reset();
        return false;
      }
      decode_journal_entry_without_blocks(records[i], out);
      return true;
    }
    std::vector<std::string> records;
  };
  // The records are copied out in one read and decoded one at a time on request. The batch
  // therefore shows the journal as it was at this call; later changes do not appear in it.
  auto batch = std::make_unique<stored>();
  journal().read_stored_entries(paths, &batch->records);
  return batch;
}

bool engine_tree_journal::journal_seen_unchanged(std::u16string_view path,
                                                 uint64_t image) {
  return journal().seen_unchanged(path, image);
}

void engine_tree_journal::drop_journal_seen() {
  journal().drop_seen_records();
}

bool engine_tree_journal::journal_has_children(
    const file_journal_entry& entry) {
  return journal().has_children(entry);
}

bool engine_tree_journal::journal_children(
    const file_journal_entry& entry,
    std::vector<file_journal_entry>* out) {
  return journal().list_children(entry, out);
}

bool engine_tree_journal::pending_old_gcid(const server_path& path,
                                           std::string* out) {
  // The journal call also reports whether the entry is a folder; callers of this method are not
  // told, so the value is dropped.
  uint8_t is_dir = 0;
  return journal().get_pending_old_gcid(path, out, &is_dir);
}

bool engine_tree_journal::removal_takes_own_put(const server_path& path,
                                                const std::string& gcid) {
  // The entry is examined inside update_entry, where the callback gets it by reference. found is
  // tested first, so for an unknown path the entry's own check is not run and the callback answers
  // false.
  return journal().update_entry(path, [&](file_journal_entry& e, bool found) {
    return found && e.removal_takes_own_put(gcid);
  });
}

void engine_tree_journal::for_each_changed_entry(
    const changed_entry_each& visit) {
  journal().for_each_changed_entry(visit, /*with_blocks=*/false);
}

uint64_t engine_tree_journal::changed_generation() {
  return journal().changed_generation();
}

bool engine_tree_journal::changed_entries_since(
    uint64_t since,
    uint64_t* generation,
    const changed_entry_visit& visit,
    const changed_entry_held* held) {
  return journal().changed_entries_since(since, generation, visit,
                                         /*with_blocks=*/false, held);
}

// --- Journal operations and batches ---

void engine_tree_journal::record_server_change_batch(
    const tree_download_list& records) {
  journal_context cx = context();
  // The engine:: prefix is required: inside the class the plain name finds the member function,
  // which hides the free function of the same name. The same holds for the calls below written
  // this way.
  engine::record_server_change_batch(cx, change_records(records));
}

void engine_tree_journal::record_server_changes(
    const tree_download_list& records) {
  journal_context cx = context();
  engine::record_server_changes(cx, change_records(records));
}

void engine_tree_journal::record_server_deletions(
    const tree_delete_list& records,
    bool drop_selection) {
  journal_context cx = context();
  engine::record_server_deletions(cx, deletion_records(records),
                                  drop_selection);
}

void engine_tree_journal::record_commit_results(
    const tree_download_list& records) {
  journal_context cx = context();
  engine::record_commit_results(cx, change_records(records));
}

void engine_tree_journal::apply_server_deletions(
    const std::vector<server_path>& paths,
    bool include_dirs) {
  journal_context cx = context();
  engine::apply_server_deletions(cx, paths, include_dirs);
}

bool engine_tree_journal::record_committed_changes(
    const std::vector<server_path>& paths,
    std::vector<file_journal_entry>* written) {
  journal_context cx = context();
  return engine::record_committed_changes(cx, paths, written);
}

void engine_tree_journal::announce_local_changes(
    const std::vector<file_journal_entry>& entries) {
  for (const file_journal_entry& entry : entries) {
    // Only the path is taken from the caller's copy. State and folder flag are tested on the
    // journal's current entry, so one that has changed since the list was made, or is no longer
    // there, is left alone.
    journal().update_entry(entry.path, [](file_journal_entry& e, bool found) {
      if (!found || e.local.state != kLocalStateCommitted || e.local.dir != 1)
        return false;
      e.local.state = kLocalStatePending;
      // A folder has no content to hash, so the 20-byte field is filled with 0xff bytes.
      e.local.fj_hash.assign(20, '\xff');
      build_pending_details(std::string(), 1, &e.local.pending_details, nullptr,
                            kLocalStateNone);
      return true;
    });
  }
}

void engine_tree_journal::take_in_local_folder(const server_path& path) {
  local_path local;
  // A path with no local counterpart ends here, and no request is queued.
  if (!server_to_local_path(path, &local))
    return;
  file_request request;
  request.kind = kRequestChanged;
  request.is_dir = 1;
  request.path = local.str();
  auto batch = std::make_unique<std::vector<file_request>>();
  batch->push_back(std::move(request));
  // Ownership of the one-request batch passes to the transaction. The journal is not touched in
  // this method itself.
  file_change_transaction::GetInstance()->add_requests(std::move(batch), false);
}

void engine_tree_journal::drop_pending_updates_below(const server_path& path) {
  journal_context cx = context();
  engine::drop_pending_updates_below(cx, path);
}

// --- Shared folders ---

void engine_tree_journal::adopt_shared_folder(const server_path& path,
                                              int64_t namespace_id,
                                              bool refresh,
                                              bool create) {
  journal_context cx = context();
  engine::adopt_shared_folder(cx, path, namespace_id, refresh, create);
}

void engine_tree_journal::remove_namespace_and_marks(const server_path& path,
                                                     int64_t namespace_id) {
  journal_context cx = context();
  engine::remove_namespace_and_marks(cx, path, namespace_id);
}

void engine_tree_journal::mark_namespace_folder(const local_path& folder,
                                                int64_t namespace_id) {
  journal_context cx = context();
  engine::mark_namespace_folder(cx, folder, namespace_id);
}

// --- Engine database ---

void engine_tree_journal::namespaces(std::vector<tree_namespace>* out) {
  std::map<uint64_t, namespace_record> rows;
  db().copy_namespaces(&rows);
  // Rows are appended in ascending id order; what the caller's vector already holds is kept.
  for (const auto& [id, row] : rows)
    out->push_back(from_row(row));
}

bool engine_tree_journal::find_namespace(int64_t id, tree_namespace* out) {
  namespace_record row;
  // The sign is tested before the cast: -1 would otherwise be looked up as 18446744073709551615.
  // On a miss the output is left untouched.
  if (id <= 0 || !db().find_namespace(static_cast<uint64_t>(id), &row))
    return false;
  *out = from_row(row);
  return true;
}

void engine_tree_journal::set_namespace_version(int64_t id, int32_t version) {
  namespace_record row;
  // The row must already exist, so a version for an unknown namespace is dropped. A negative
  // version is refused because -1 would be stored as 4294967295.
  if (id <= 0 || version < 0 ||
      !db().find_namespace(static_cast<uint64_t>(id), &row))
    return;
  db().set_namespace_version(row, static_cast<uint32_t>(version));
}

void engine_tree_journal::selective_sync_ignore_list(
    std::vector<std::u16string>* out) {
  db().get_selective_sync_ignore_list(out);
}

uint8_t engine_tree_journal::intern_url(const std::string& url) {
  return db().intern_url(url);
}

bool engine_tree_journal::cloud_info_target(const server_path& path,
                                            std::u16string* out) {
  std::string target;
  // The text is stored as UTF-8 and widened only after a hit, so a miss leaves the caller's string
  // as it was.
  if (!db().get_cloud_info_field(path.str(), &target))
    return false;
  *out = platform::utf8_to_utf16(target);
  return true;
}

bool engine_tree_journal::set_cloud_info_target(const server_path& path,
                                                const std::u16string& target) {
  // The write is keyed by the path's hash, while cloud_info_target looks up by the path text.
  return db().set_cloud_info_path(make_path_hash(path), kCloudInfoDlPath,
                                  platform::utf16_to_utf8(target));
}

// --- Selective sync, the deleted files, downloads ---

bool engine_tree_journal::is_ignored_by_selective_sync(const server_path& path,
                                                       bool is_dir) {
  return ops_.is_ignored_by_selective_sync(path, is_dir);
}

bool engine_tree_journal::entry_ignored_by_selective_sync(
    const file_journal_entry& entry) {
  // The local side decides whether this is a folder, and the updated side is asked only when the
  // local one is unset. With local.dir unset and updated.dir 1, the entry is tested as a folder;
  // any final value other than 1 is tested as a file.
  const uint8_t dir =
      entry.local.dir != kDirUnset ? entry.local.dir : entry.updated.dir;
  return ops_.is_ignored_by_selective_sync(entry.path, dir == 1);
}

bool engine_tree_journal::move_to_cache(const local_path& path) {
  // The journal's content id files it in the space-managed cache, where a
  // later download of that content finds it. A file without one (the
  // journal does not know it) is kept all the same, under its own name in
  // the cache folder itself.
  file_journal_entry e;
  std::string content_id;
  if (journal().get_entry(path, &e))
    content_id = e.local.fj_hash;
  // The length test covers both a missing entry, whose id stays empty, and an entry whose hash is
  // not a full 20-byte id.
  if (content_id.size() == 20)
    return cache_file_mgr::GetInstance()->move_to_cache(path, content_id);
  return deleted_files_cache::move_in(path, content_id);
}

void engine_tree_journal::cancel_download(const server_path& path) {
  downloads_->cancel_path(path);
}

void engine_tree_journal::clear_info_flags(const std::string& path_key) {
  downloads_->set_recheck_requested(path_key, false);
  downloads_->set_server_error(path_key, false);
}

void engine_tree_journal::create_folders(
    const std::vector<server_path>& paths) {
  // Needs only the journal, so no journal_context is built for it.
  create_synced_folders(journal(), paths);
}

}  // namespace engine
