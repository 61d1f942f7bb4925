// The client's cloud-file operations and selective-sync changes, answered
// by cloud_oper: the cloud browser's listing and rows, the cloud-path test,
// deletion, opening and downloads into a folder, uploads into cloud folders,
// new cloud files from a template, the new selection, conversions to
// cloud-only and back, the selection window's folder list, and the
// dispatcher's tree results of those requests.
#include <utility>

#include "common/dll_factory/dll_utility.h"
#include "engine/assembly/assembly_dispatcher.h"
#include "engine/assembly/engine_dispatcher_links.h"
#include "engine/assembly/engine_download_links.h"
#include "engine/assembly/engine_journal_ops_links.h"
#include "engine/assembly/engine_plexa_links.h"
#include "engine/assembly/engine_selsync_links.h"
#include "engine/assembly/engine_tree_links.h"
#include "engine/caches/file_caches.h"
#include "engine/content_manager/cloud_dbclick_info.h"
#include "engine/content_manager/comp_tree.h"
#include "engine/content_manager/file_change_manager.h"
#include "engine/content_manager/journal_batches.h"
#include "engine/content_manager/journal_operations.h"
#include "engine/content_manager/journal_paths.h"
#include "engine/content_manager/local_change_journal.h"
#include "engine/core/worker_threads.h"
#include "engine/database/database_sync.h"
#include "engine/database/path_key.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/download/download_task_manager.h"
#include "engine/facade/CPlexa.h"
#include "engine/scan/file_change_transaction.h"
#include "engine/scan/file_request.h"
#include "engine/selsync/cloud_oper.h"
#include "engine/upload/upload_dispatcher.h"
#include "platform/process/process.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

cloud_oper* oper() {
  return cloud_oper::GetInstance();
}

}  // namespace

// --- The dispatcher's questions ---

bool engine_dispatcher_links::get_root(server_path* out) {
  const std::u16string root = oper()->get_root();
  if (root.empty())
    return false;
  *out = server_path(root);
  return true;
}

operation_item engine_dispatcher_links::make_operation_item(
    const file_journal_entry& entry,
    const file_journal_entry& root) {
  return oper()->make_item(entry, root);
}

// The replies of cloud-file web commands the dispatcher starts: no
// operation starts such a command (nothing sets `cloud_reply_pending`), and
// no handler's work is defined, so these stay neutral.
void engine_dispatcher_links::cloud_reply_first(int32_t,
                                                const cloud_reply&,
                                                bool,
                                                bool) {}

void engine_dispatcher_links::cloud_reply_second(int32_t,
                                                 const cloud_reply&,
                                                 bool) {}

int32_t engine_dispatcher_links::cloud_reply_third(int32_t,
                                                   const cloud_reply&,
                                                   bool) {
  return 0;
}

void engine_dispatcher_links::start_cloud_operations() {
  oper()->start();
}

void engine_dispatcher_links::resync_cloud_operations() {
  oper()->set_ready();
  oper()->re_sync_pending();
}

server_path engine_tree_links::cloud_operations_root() {
  return server_path(oper()->get_root());
}

void engine_tree_links::selsync_tree_result(int32_t error,
                                            const tree_reply& reply,
                                            bool failed) {
  oper()->on_selsync_tree_result(error, reply, failed);
}

void engine_tree_links::download_tree_result(int32_t error,
                                             const tree_reply& reply,
                                             bool failed) {
  oper()->on_download_tree_result(error, reply, failed);
}

// The dispatcher's separate notices of a listing's outcome. cloud_oper
// learns every outcome of its own listings from selsync_tree_result and
// download_tree_result above (a refusal or a failure as a failed result,
// which it reports to the client once); answering these too would report
// it twice, so they end here.
void engine_tree_links::listing_seen(const tree_reply&) {}
void engine_tree_links::listing_refused(uint8_t) {}
void engine_tree_links::report_listing_failure(int32_t, int32_t, uint16_t) {}

// --- The engine object (the client's calls) ---

bool engine_plexa_links::is_cloud_item(const server_path& path) {
  return oper()->is_cloud_path(path);
}

bool engine_plexa_links::cloud_listing_ready() {
  return oper()->listing_ready();
}

void engine_plexa_links::build_cloud_listing(const file_journal_entry& folder,
                                             std::vector<cloud_item>* out) {
  oper()->list_folder(folder, out);
}

void engine_plexa_links::get_sel_sync_path_list(const std::u16string& folder,
                                                uint32_t mode) {
  oper()->get_sel_sync_path_list(folder, static_cast<int32_t>(mode));
}

void engine_plexa_links::set_sel_sync(int32_t value,
                                      std::vector<std::u16string> folders) {
  oper()->set_sel_sync(value, std::move(folders));
}

void engine_plexa_links::convert_to_cloud_file(
    int32_t value,
    std::vector<std::u16string> paths) {
  oper()->convert_to_cloud(value, std::move(paths));
}

void engine_plexa_links::convert_to_sync_file(
    int32_t value,
    std::vector<std::u16string> paths) {
  oper()->convert_to_sync(value, std::move(paths));
}

void engine_plexa_links::delete_cloud_files(std::vector<std::u16string> paths) {
  if (oper()->delete_cloud_files(std::move(paths))) {
    if (CPlexa* facade = dispatcher()->facade())
      facade->PostPendingCloudDeletes();
  }
}

void engine_plexa_links::cache_cloud_files(std::vector<std::u16string> paths,
                                           const std::u16string& folder) {
  oper()->cache_cloud_files(std::move(paths), folder);
}

void engine_plexa_links::add_cloud_file(const server_path& path,
                                        int32_t value) {
  oper()->add_cloud_file(path, value);
}

void engine_plexa_links::check_conflict(std::vector<std::u16string> paths,
                                        const std::u16string& destination) {
  oper()->CheckConflict(std::move(paths), destination);
}

std::vector<std::u16string> engine_plexa_links::pending_delete_list() {
  return oper()->remote_delete_list();
}

std::set<server_path>* engine_plexa_links::pending_delete_set() {
  return oper()->deleted_excluded_set();
}

// --- The download queue: a copy downloaded to be opened ---

void engine_download_links::open_downloaded_file(const server_path& path,
                                                 const local_path& destination,
                                                 uint8_t open_with,
                                                 bool moved) {
  oper()->on_open_download_done(path, destination, open_with != 0, moved);
}

// --- Selective sync's reach into the engine ---

bool engine_selsync_links::request_redownload_tree(const server_path& folder,
                                                   uint8_t tag) {
  return dispatcher()->request_redownload_tree(folder.str(), tag);
}

void engine_selsync_links::cancel_redownload_tree() {
  dispatcher()->cancel_redownload_tree();
}

void engine_selsync_links::show_tip(const std::u16string& first,
                                    const std::u16string& second) {
  if (CPlexa* facade = dispatcher()->facade())
    facade->Fire_OnTips(first, second, 5000, 17, 0);
}

void engine_selsync_links::fire_set_sel_sync(int32_t result) {
  if (CPlexa* facade = dispatcher()->facade())
    facade->Fire_OnSetSelSync(result);
}

void engine_selsync_links::fire_converted_to_local() {
  if (CPlexa* facade = dispatcher()->facade())
    facade->Fire_OnDirResynced(0);
}

void engine_selsync_links::fire_cache_cloud_files(
    const std::vector<std::u16string>& paths) {
  if (CPlexa* facade = dispatcher()->facade())
    facade->Fire_OnCacheCloudFiles(paths, 0);
}

void engine_selsync_links::post_task(std::function<void()> task) {
  sync_thread::PostTask(FROM_HERE_NAMED("cloud_oper::task"), std::move(task));
}

void engine_selsync_links::add_change_requests(std::vector<file_request> batch) {
  // The task owns the batch until the intake takes it.
  auto held = std::make_shared<std::vector<file_request>>(std::move(batch));
  sync_thread::PostTask(FROM_HERE_NAMED("cloud_oper::add_requests"), [held] {
    file_change_transaction::GetInstance()->add_requests(
        std::make_unique<std::vector<file_request>>(std::move(*held)), false);
  });
}

void engine_selsync_links::cancel_download(const server_path& path) {
  download_task_manager::GetInstance()->cancel_path(path);
}

void engine_selsync_links::request_download_tree(const server_path& path,
                                                 uint8_t request_byte,
                                                 const download_op& op) {
  dispatcher()->request_download_tree(path.str(), request_byte, op.target,
                                      op.open_after, op.is_dir);
}

int32_t engine_selsync_links::open_file(const local_path& file) {
  return platform::open_with_desktop(platform::utf16_to_utf8(file.str())) ? 0
                                                                          : 1;
}

void engine_selsync_links::open_file_with(const local_path& file) {
  // The desktop has no open-with dialog of its own: the folder holding the
  // file opens, where the file manager offers its programs.
  const std::u16string& p = file.str();
  const size_t slash = p.rfind(u'/');
  if (slash != std::u16string::npos && slash > 0)
    platform::open_with_desktop(platform::utf16_to_utf8(p.substr(0, slash)));
}

bool engine_selsync_links::cloud_cache_path(const server_path& folder,
                                            std::u16string* out) {
  return cloud_cache_file_mgr::GetInstance()->make_cache_path(folder, out);
}

void engine_selsync_links::count_in_cloud_cache(const local_path& file) {
  cloud_cache_file_mgr* cache = cloud_cache_file_mgr::GetInstance();
  cache->note_today_folder();
  cache->space().add_used_space(file);
}

void engine_selsync_links::record_opened_file(const local_path& copy,
                                              const server_path& path) {
  CloudDbclickInfo::GetInstance()->put(copy, path);
}

void engine_selsync_links::remove_upload_path(const server_path& path) {
  upload_dispatcher::GetInstance()->remove_path(path, true);
}

void engine_selsync_links::forget_pending_change(const server_path& path) {
  file_change_manager::GetInstance()->cancel_path(path);
}

bool engine_selsync_links::record_cloud_file(const server_path& path,
                                             int64_t size,
                                             const std::string& block_hash,
                                             const std::string& md5) {
  // The path comes from the client: only a name the journal accepts, which
  // has no way out of the sync folder. A path the journal holds already is
  // left alone: the new file would replace that item's content.
  comp_tree* tree = journal();
  if (!is_valid_server_path(path.str()) || path.str() == u"/" ||
      tree->has_entry(path)) {
    return false;
  }
  DatabaseSync* store = db();
  local_change_record change;
  change.path = path;
  change.path_hash = make_path_hash(path);
  change.action_id = dll_factory::new_guid_bytes();
  change.kind = kChangeChanged;
  change.size = size;
  change.mtime = now_journal_time();
  change.ctime = change.mtime;
  engine_journal_ops_links ops(dispatcher(), store,
                               download_task_manager::GetInstance());
  journal_context cx{*tree, store, ops};
  std::vector<local_change_record> changes{change};
  record_local_changes(cx, &changes);

  // The content is known by its hashes: one block holding all of it (none
  // for an empty file, as hashing gives one).
  journal_content_item item;
  item.request.path = path;
  item.request.path_hash = change.path_hash;
  item.request.hash = block_hash;
  item.request.file_md5 = md5;
  if (size > 0) {
    block_base block;
    block.set_index(0);
    block.set_hash(block_hash);
    block.set_md5(md5);
    block.set_range(byte_range(0, static_cast<uint64_t>(size)));
    item.request.block_list.push_back(block);
  }
  item.check_action_id = true;
  item.action_id = change.action_id;
  std::vector<journal_content_item> items{std::move(item)};
  if (!update_entries_from_items(*tree, &items) || items.empty())
    return false;
  file_change_manager::GetInstance()->upload_paths({path});
  return true;
}

void engine_selsync_links::notify_upload_cloud_files(
    const std::vector<server_path>& paths) {
  std::vector<std::u16string> texts;
  texts.reserve(paths.size());
  for (const server_path& p : paths)
    texts.push_back(p.str());
  dispatcher()->notify_upload_cloud_files(texts);
}

bool engine_selsync_links::known_namespace(int64_t ns) {
  namespace_record row;
  return ns > 0 && db()->find_namespace(static_cast<uint64_t>(ns), &row);
}

bool engine_selsync_links::link_folder_namespace(const server_path& path,
                                                 int64_t ns) {
  if (ns <= 0)
    return false;
  std::vector<server_path> paths{path};
  return journal()->set_namespace_ids(paths, ns, true);
}

}  // namespace engine
