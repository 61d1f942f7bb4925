#include "engine/assembly/engine_plexa_links.h"

#include "engine/assembly/engine_download_links.h"
#include "engine/assembly/engine_tree_links.h"
#include "engine/assembly/engine_update_links.h"
#include "engine/content_manager/cloud_dbclick_info.h"
#include "engine/database/database_sync.h"
#include "engine/push/mpp_connect_mgr.h"

#include "engine/assembly/assembly_dispatcher.h"
#include "engine/assembly/engine_dispatcher_links.h"
#include "engine/assembly/engine_lan_transfer.h"
#include "engine/assembly/engine_local_sync.h"
#include "engine/assembly/engine_pref_store.h"
#include "engine/assembly/engine_selsync_links.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/download/do_dl_handler.h"
#include "engine/download/download_engine_links.h"
#include "engine/download/download_task_manager.h"
#include "engine/selsync/cloud_oper.h"
// --- Local changes into the upload dispatcher (joined) ---
#include "engine/assembly/engine_file_change_links.h"
#include "engine/assembly/engine_upload_links.h"
#include "engine/content_manager/file_change_manager.h"
#include "engine/content_manager/hash_pool.h"
#include "engine/upload/upload_dispatcher.h"
// --- end of local changes into the upload dispatcher ---

namespace engine {

engine_plexa_links::engine_plexa_links(engine_pref_store* pref,
                                       dispatcher_links* dispatcher)
    : pref_(pref), dispatcher_(dispatcher) {
  if (auto* d = dynamic_cast<engine_dispatcher_links*>(dispatcher))
    local_ = &d->local_sync();
}

engine_plexa_links::~engine_plexa_links() = default;

void engine_plexa_links::dispatcher_start() {
  dispatcher()->set_links(dispatcher_);
  tree_ = std::make_unique<engine_tree_links>();
  dispatcher()->set_tree_links(tree_.get());
  updates_ = std::make_unique<engine_update_links>();
  update_agent::GetInstance()->set_links(updates_.get());
  // --- Cloud to local (joined): the queue's links keep replaced files in
  // the cache of deleted files; the tree links' journal side works on the
  // engine's journal and DatabaseSync.
  downloads_ = std::make_unique<engine_download_links>(
      dispatcher(), do_dl_handler::GetInstance());
  download_task_manager::GetInstance()->set_links(downloads_.get());
  do_dl_handler::GetInstance()->set_links(downloads_.get());
  // --- Stores, scan and hashing: the journal, the intake and the scan
  // thread take their links before anything can open or start them.
  if (local_)
    local_->join();
  // --- Selective sync: cloud_oper's links, and DatabaseSync's (which hand
  // the lists over while the sync databases open) ---
  selsync_ = std::make_unique<engine_selsync_links>(pref_);
  selsync_db_ = std::make_unique<engine_selsync_db_links>();
  cloud_oper::GetInstance()->set_links(selsync_.get());
  DatabaseSync::GetInstance()->set_links(selsync_db_.get());
  // --- Local changes into the upload dispatcher (joined) ---
  file_changes_ = std::make_unique<engine_file_change_links>();
  uploads_ = std::make_unique<engine_upload_links>(file_changes_.get());
  hash_pool::GetInstance()->set_links(file_changes_.get());
  file_change_manager::GetInstance()->set_links(file_changes_.get());
  upload_dispatcher::GetInstance()->set_links(uploads_.get());
  // --- end of local changes into the upload dispatcher ---
  dispatcher_plexa_links::dispatcher_start();
}

void engine_plexa_links::dispatcher_stop() {
  dispatcher_plexa_links::dispatcher_stop();
  // --- Stores, scan and hashing: the scan thread and the hashing workers
  // end on this thread, then the journal and the sync stores close.
  if (local_)
    local_->leave();
  // --- Selective sync: the sync stores are closed now ---
  DatabaseSync::GetInstance()->set_links(nullptr);
  cloud_oper::GetInstance()->set_links(nullptr);
  selsync_db_.reset();
  selsync_.reset();
  // The push channel's timers run on this thread's loop, which ends here.
  mpp_connect_mgr::GetInstance().links().release_timers();
  // --- Local changes into the upload dispatcher (joined): the dispatcher's
  // stop has cancelled its uploads through them ---
  upload_dispatcher::GetInstance()->set_links(nullptr);
  file_change_manager::GetInstance()->set_links(nullptr);
  hash_pool::GetInstance()->set_links(nullptr);
  uploads_.reset();
  file_changes_.reset();
  // --- end of local changes into the upload dispatcher ---
  // LAN transfer: the discovery manager's timers run on this loop too.
  engine_lan_transfer::end_of_sync_thread();
  do_dl_handler::GetInstance()->set_links(nullptr);
  download_task_manager::GetInstance()->set_links(nullptr);
  dispatcher()->set_links(nullptr);
  dispatcher()->set_tree_links(nullptr);
  update_agent::GetInstance()->set_links(nullptr);
  downloads_.reset();
  tree_.reset();
  updates_.reset();
}

void engine_plexa_links::post_banner_request() {
  mpp_connect_mgr::GetInstance().request_banner_info();
}

void engine_plexa_links::wake_login() {
  dispatcher()->wake_login();
}

void engine_plexa_links::resume_sync() {
  dispatcher()->resume_sync();
}

void engine_plexa_links::start_sync() {
  dispatcher()->start_file_ctrl();
}

void engine_plexa_links::set_sync_root(const std::u16string& root) {
  dispatcher()->set_sync_root(root);
}

void engine_plexa_links::close_pref_db() {
  pref_->close();
}

bool engine_plexa_links::get_upsec(std::string* out) {
  return pref_->get_upsec(out);
}

bool engine_plexa_links::get_ua(std::string* out) {
  return pref_->get_ua(out);
}

// The sign-out's (CPlexa::UnlinkEx): the account's link with this computer
// goes, and with it every download of the account, for good.
void engine_plexa_links::clear_upsec() {
  pref_->clear_refresh_token();
  download_task_manager::GetInstance()->end_downloads_for_sign_out();
}

bool engine_plexa_links::has_selective_sync_ignore_list() {
  std::vector<std::u16string> list;
  return DatabaseSync::GetInstance()->get_selective_sync_ignore_list(&list) &&
         !list.empty();
}

bool engine_plexa_links::get_zembra_path(std::u16string* out) {
  return pref_->get_zembra_path(out);
}

// --- Stores (joined) ---

void engine_plexa_links::dbclick_set_folder(const std::u16string& folder) {
  CloudDbclickInfo::GetInstance()->set_folder(folder);
}

void engine_plexa_links::close_sync_db() {
  if (!local_)
    return;
  local_->stop_change_batching();
  local_->close_journal();
  local_->close_sync_db();
}

void engine_plexa_links::close_history_db() {
  if (local_)
    local_->close_history_db();
}

void engine_plexa_links::clear_history() {
  // Deleting the oldest rows with a count below 1 empties the table.
  DatabaseSync::GetInstance()->delete_oldest_history(0);
}

// --- end of stores ---

// Neutral on purpose: the hashing pool stops in engine_local_sync::leave.
void engine_plexa_links::hash_pool_stop() {}

// Neutral on purpose: the command handlers go with the engine's at-exit list.
void engine_plexa_links::destroy_command_handlers() {}

void engine_plexa_links::split_cloud_and_local(
    const std::vector<std::u16string>& paths,
    std::vector<std::u16string>* cloud,
    std::vector<std::u16string>* local) {
  split_by_cloud_items(*this, paths, cloud, local);
}

}  // namespace engine
