/*
 * Answers the scan's queries from the engine database and carries its batches of local changes
 * into the journal, the hashing side and the transfer queues. Queries turn database rows into
 * server paths and namespace rows. The journal steps build a fresh journal_context from tree(),
 * db() and ops() at the moment of the call, so a change through set_ops_links takes effect with
 * the next step. Within apply_and_check the order is fixed: adds, then deletes, then the check
 * that receives the records just written.
 */
#include "engine/assembly/engine_scan_links.h"

#include <unistd.h>

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/content_manager/comp_tree.h"
#include "engine/content_manager/file_change_links.h"
#include "engine/content_manager/file_change_manager.h"
#include "engine/content_manager/journal_batches.h"
#include "engine/content_manager/journal_operations.h"
#include "engine/content_manager/journal_ops_links.h"
#include "engine/content_manager/journal_paths.h"
#include "engine/content_manager/journal_record.h"
#include "engine/content_manager/neutral_journal_ops_links.h"
#include "engine/content_manager/shared_folder_marks.h"
#include "engine/core/worker_threads.h"
#include "engine/database/database_sync.h"
#include "engine/database/file_journal_entry.h"
#include "engine/download/download_task_manager.h"
#include "engine/upload/upload_dispatcher.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

// One static object serves every engine_scan_links without links of its own; being a
// function-local static, it is built on first use, and safely when two threads arrive together.
journal_ops_links& quiet_ops() {
  static neutral_journal_ops_links links;
  return links;
}

}  // namespace

engine_scan_links::engine_scan_links(comp_tree* tree,
                                     DatabaseSync* db,
                                     journal_ops_links* ops)
    : tree_(tree), db_(db), ops_(ops) {}

engine_scan_links::~engine_scan_links() = default;

void engine_scan_links::set_ops_links(journal_ops_links* ops) {
  ops_ = ops;
}

// The singleton is looked up when needed rather than kept, so constructing this object does not
// create the tree.
comp_tree& engine_scan_links::tree() const {
  return tree_ ? *tree_ : *comp_tree::GetInstance();
}

DatabaseSync* engine_scan_links::db() const {
  return db_ ? db_ : DatabaseSync::GetInstance();
}

journal_ops_links& engine_scan_links::ops() const {
  return ops_ ? *ops_ : quiet_ops();
}

// --- Engine database ---

bool engine_scan_links::is_open() {
  return db()->is_sync_db_open();
}

bool engine_scan_links::finish_journal_migration() {
  return db()->finish_journal_migration();
}

void engine_scan_links::list_namespace_paths(std::vector<server_path>* out) {
  out->clear();
  std::vector<std::u16string> paths;
  db()->list_namespace_paths(&paths);
  for (std::u16string& p : paths)
    out->emplace_back(std::move(p));
}

void engine_scan_links::copy_to_update_list(std::vector<server_path>* out) {
  out->clear();
  std::vector<std::u16string> paths;
  db()->load_to_update_list(&paths);
  for (std::u16string& p : paths)
    out->emplace_back(std::move(p));
}

// The database keys namespaces by unsigned ids and the scan by signed ones, hence the cast for
// each row. The output is emptied first, so old rows do not survive.
void engine_scan_links::copy_namespaces(std::map<int64_t, namespace_row>* out) {
  out->clear();
  std::map<uint64_t, namespace_record> rows;
  db()->copy_namespaces(&rows);
  for (const auto& [id, row] : rows)
    (*out)[static_cast<int64_t>(id)] = {server_path(row.server_path_w),
                                        row.last_version};
}

bool engine_scan_links::find_namespace(int64_t ns, namespace_row* out) {
  namespace_record row;
  // The sign test must come before the cast: -1 would otherwise become 18446744073709551615 and be
  // looked up as an id. On a miss the output is left as it was.
  if (ns <= 0 || !db()->find_namespace(static_cast<uint64_t>(ns), &row))
    return false;
  *out = {server_path(row.server_path_w), row.last_version};
  return true;
}

void engine_scan_links::get_selective_sync_ignore_list(
    std::vector<server_path>* out) {
  out->clear();
  std::vector<std::u16string> paths;
  db()->get_selective_sync_ignore_list(&paths);
  for (std::u16string& p : paths)
    out->emplace_back(std::move(p));
}

bool engine_scan_links::get_cloud_info_field(const server_path& path,
                                             local_path* out) {
  std::string text;
  // A row with empty text counts as no row. Unlike find_namespace, a miss resets the output, so no
  // earlier path lingers in it.
  if (!db()->get_cloud_info_field(path.str(), &text) || text.empty()) {
    *out = local_path();
    return false;
  }
  *out = local_path(platform::utf8_to_utf16(text));
  return true;
}

// --- Journal helpers ---

namespace {

// The journal's change records of add items. From const items the strings
// are copied; from others they are moved (the caller is done with them).
template <class Items>
std::vector<local_change_record> change_records(Items& items) {
  // The vector is sized up front and filled by index, so record i describes item i. On const items
  // std::move yields a const reference and the assignment copies; on others it empties the source
  // strings.
  std::vector<local_change_record> changes(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    auto& item = items[i];
    local_change_record& c = changes[i];
    c.path = std::move(item.path);
    c.path_hash = std::move(item.path_hash);
    c.action_id = std::move(item.action_id);
    c.kind = kChangeChanged;
    c.size = item.size;
    c.is_dir = item.is_dir;
    c.mtime = item.mtime;
    c.ctime = item.ctime;
    c.url = item.url;
    c.upload_source = std::move(item.source_path);
  }
  return changes;
}

}  // namespace

// as_const selects the copying form of change_records, so the caller's items keep their strings.
void engine_scan_links::apply_local_adds(std::vector<local_add_item>& items) {
  std::vector<local_change_record> changes =
      change_records(std::as_const(items));
  journal_context cx{tree(), db(), ops()};
  record_local_changes(cx, &changes);
}

void engine_scan_links::apply_and_check(std::vector<local_add_item>& adds,
                                        std::vector<local_delete_item>& deletes,
                                        const std::vector<server_path>& changed,
                                        bool force) {
  // The add items' sizes were read from the file in the sync folder, except
  // for those whose content another file holds.
  std::unordered_set<std::string> from_source;
  // These keys must be gathered before change_records runs, because it moves the paths and sources
  // out of the adds. Both sides are normalised before the key is made, so they compare equal with
  // the keys built from the written records below.
  for (const local_add_item& item : adds) {
    if (!item.source_path.empty())
      from_source.insert(journal_key(normalize_server_path(item.path)));
  }
  std::vector<file_journal_entry> written;
  std::vector<uint64_t> generations;
  if (!adds.empty()) {
    std::vector<local_change_record> changes = change_records(adds);
    journal_context cx{tree(), db(), ops()};
    record_local_changes(cx, &changes, &written, &generations);
  }
  if (!deletes.empty())
    apply_local_deletes(deletes);
  // With nothing to check, the batch still has been recorded; only the hand-over to hashing is
  // skipped.
  if (changed.empty())
    return;
  // A key written twice holds only the later record, and a removal in the
  // batch changed what the add left: those are read as stored.
  file_change_manager::written_records records;
  std::unordered_set<std::string> unsure;
  for (const local_delete_item& item : deletes)
    unsure.insert(journal_key(normalize_server_path(item.path)));
  // Example: the batch writes A, A and B, and deletes C, where B names a source file. The first A
  // is inserted; the second fails to insert, so A is erased and marked unsure, and a third A would
  // be skipped at once. B goes in with size_from_file false. A and C are left out of the records,
  // but are still checked if listed in `changed`.
  for (size_t i = 0; i < written.size(); ++i) {
    const file_journal_entry& e = written[i];
    std::string key = journal_key(normalize_server_path(e.path));
    if (unsure.contains(key))
      continue;
    const bool size_from_file = !from_source.contains(key);
    // The index is guarded in case fewer generations than records came back; the remainder get 0.
    const uint64_t generation = i < generations.size() ? generations[i] : 0;
    if (!records.emplace(key, file_change_manager::written_record{
                                  &e, size_from_file, generation})
             .second) {
      records.erase(key);
      unsure.insert(std::move(key));
    }
  }
  // The records hold pointers into `written`, so that vector must not change or go away before
  // this call returns.
  file_change_manager::GetInstance()->check_paths(changed, force, records);
}

// Copies the strings instead of moving them: apply_and_check reads the items' paths again
// afterwards to mark their keys unsure.
void engine_scan_links::apply_local_deletes(
    std::vector<local_delete_item>& items) {
  std::vector<local_deletion_record> deletions;
  deletions.reserve(items.size());
  for (const local_delete_item& item : items)
    deletions.push_back({item.path, item.path_hash, item.action_id});
  journal_context cx{tree(), db(), ops()};
  record_local_deletions(cx, deletions);
}

void engine_scan_links::remove_share_by_path(const server_path& path) {
  journal_context cx{tree(), db(), ops()};
  namespace_removed(cx, path);
}

// The step works on a copy, so whatever it does to the entry does not reach the caller, who passed
// it as const. adopt_cloud_version does the same.
void engine_scan_links::check_share_marker(const local_path& folder,
                                           const file_journal_entry& entry) {
  journal_context cx{tree(), db(), ops()};
  file_journal_entry copy = entry;
  check_marker_of_entry(cx, folder, copy);
}

void engine_scan_links::adopt_cloud_version(const file_journal_entry& entry) {
  journal_context cx{tree(), db(), ops()};
  file_journal_entry copy = entry;
  adopt_updated_version(cx, &copy);
}

// --- Transfers and hashing ---

bool engine_scan_links::post_to_sync_thread(const platform::location& from,
                                            platform::closure task) {
  return sync_thread::PostTask(from, std::move(task));
}

// The buffer starts zeroed and gethostname is told one byte less than its size, so the text is
// terminated even if a long name is cut at 255 bytes. A failure gives an empty name.
std::u16string engine_scan_links::computer_name() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0)
    return std::u16string();
  return platform::utf8_to_utf16(name);
}

bool engine_scan_links::is_downloading(const std::string& path_hash) {
  return download_task_manager::GetInstance()->is_queued(path_hash);
}

void engine_scan_links::remove_path(const server_path& path, bool restart) {
  upload_dispatcher::GetInstance()->remove_path(path, restart);
}

// Passes no written records, unlike the call in apply_and_check.
void engine_scan_links::check_paths(const std::vector<server_path>& paths,
                                    bool force) {
  file_change_manager::GetInstance()->check_paths(paths, force);
}

void engine_scan_links::cancel_path(const server_path& path) {
  file_change_manager::GetInstance()->cancel_path(path);
}

}  // namespace engine
