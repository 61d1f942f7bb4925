/*
 * Joins the photo import to the rest of the engine by forwarding each call to the singleton that
 * does the work. Requests from the import go out to the sync thread, the command handlers, the
 * download table, the device scanner or the two importers. Command replies come back through
 * engine_usb_import_results to sync_usb_info_mgr, which also serves the lookups made by the
 * journal and selective-sync links further down. The service object built at the end is handed to
 * that manager as its events target, and directory-change notices are sent to it from there.
 */
#include "engine/assembly/engine_usb_import.h"

#include <new>

#include "common/com_utility/setting_view.h"
#include "common/dll_factory/setting.h"
#include "engine/assembly/engine_dispatcher_links.h"
#include "engine/assembly/engine_plexa_links.h"
#include "engine/assembly/engine_selsync_links.h"
#include "engine/assembly/engine_tree_links.h"
#include "engine/content_manager/comp_tree.h"
#include "engine/core/ct_data.h"
#include "engine/core/worker_threads.h"
#include "engine/database/file_journal_entry.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/download/download_task_manager.h"
#include "engine/network/io_thread.h"
#include "engine/protocol/cmd_plexa_usb_import.h"
#include "engine/selsync/cloud_oper.h"
#include "engine/usb_import/advance_camera_scan.h"
#include "engine/usb_import/device_bind_wnd.h"
#include "engine/usb_import/CUsbImport.h"
#include "engine/usb_import/sync_usb_info_mgr.h"
#include "engine/usb_import/usb_camera_import.h"
#include "engine/usb_import/usb_collection_mgr.h"
#include "engine/usb_import/usb_import_dispatcher.h"
#include "platform/portable/portable_device.h"
#include "platform/sysinfo/removable_media.h"

namespace engine {

// --- engine_usb_import_links ---

bool engine_usb_import_links::post_to_sync(const platform::location& from,
                                           platform::closure task) {
  // The closure is taken by value and moved on, so the caller's task is used up even when the post
  // returns false; a retry needs a new closure.
  return sync_thread::PostTask(from, std::move(task));
}

bool engine_usb_import_links::post_delayed_to_sync(
    const platform::location& from,
    platform::closure task,
    uint64_t delay_ms) {
  return sync_thread::PostDelayedTask(from, std::move(task), delay_ms);
}

bool engine_usb_import_links::session_token(std::string* out) {
  return sync_dispatcher::GetInstance()->get_session_token(out);
}

bool engine_usb_import_links::send_usb_info(const std::string& session,
                                            uint32_t version) {
  // The result only says whether the command was started. Its outcome arrives later through
  // on_usb_import_success or NotifyUpdateUsbInfoFailed.
  return cmd_plexa_usb_import_handler::GetInstance()->start(session, version);
}

void engine_usb_import_links::cancel_usb_info() {
  cmd_plexa_usb_import_handler::GetInstance()->cancel();
}

bool engine_usb_import_links::send_import_folder(const std::u16string& folder,
                                                 const std::string& session) {
  // This is a different command handler from the one send_usb_info starts, so cancel_usb_info does
  // not call into it. Its outcome comes back through on_set_cfg_info_success or
  // NotifySetSvrCfgInfoFailed.
  return cmd_plexa_set_cfg_info_handler::GetInstance()->start(folder, session);
}

void engine_usb_import_links::report_device_arrival_event() {
  sync_dispatcher::GetInstance()->report_event_e1117();
}

bool engine_usb_import_links::download_target_known(
    const std::string& path_key) {
  // An empty key names no file, so it is answered before the download manager is asked.
  if (path_key.empty())
    return false;
  // Waiting in the queue and being copied are separate states, and either one makes the target
  // known. is_copying is asked only when is_queued says no.
  download_task_manager* downloads = download_task_manager::GetInstance();
  return downloads->is_queued(path_key) || downloads->is_copying(path_key);
}

// --- The removable-disk side (scan worker, import thread) ---

void engine_usb_import_links::scan_all_devices(
    const import_file_map& by_device_hash,
    const import_file_map& by_svr_hash) {
  advance_camera_scan::GetInstance()->scan_all_devices(by_device_hash,
                                                       by_svr_hash);
}

void engine_usb_import_links::on_disk_arrival(
    const std::u16string& drive_root,
    const std::string& device_id,
    const import_file_map& by_device_hash,
    const import_file_map& by_svr_hash) {
  advance_camera_scan::GetInstance()->on_disk_arrival(
      drive_root, device_id, by_device_hash, by_svr_hash);
}

void engine_usb_import_links::ignore_device(const std::string& series) {
  advance_camera_scan::GetInstance()->ignore_device(series);
}

void engine_usb_import_links::watch_portable_devices(
    const import_file_map& by_device_hash,
    const import_file_map& by_svr_hash) {
  advance_camera_scan::GetInstance()->watch_portable_devices(by_device_hash,
                                                             by_svr_hash);
}

// Every file the manager moves counts for the portable-device importer,
// whichever importer staged it.
void engine_usb_import_links::add_imported_count() {
  usb_camera_import::GetInstance()->add_imported_count();
}

// Picks the importer by the device's is_camera flag. Both map pointers are dereferenced unchecked,
// so neither may be null. The maps belong to this call and are freed when it returns, so an
// importer that carries on afterwards needs its own copy of what it reads from them.
void engine_usb_import_links::import_device(
    const std::u16string& server_folder,
    std::unique_ptr<import_file_map> known_files,
    std::unique_ptr<import_file_map> device_files,
    const USB_DEVICE_ITEM& device) {
  if (device.is_camera) {
    usb_import_dispatcher::ImportCamera(server_folder, *known_files,
                                        *device_files, device);
    return;
  }
  usb_import_dispatcher::ImportDisk(server_folder, *known_files, *device_files,
                                    device);
}

bool engine_usb_import_links::create_device_window() {
  // The folder that stands for "/" where removable volumes, their block
  // devices and udev's records are read ("/" unless set; the end-to-end
  // tests lay out a fixture folder there). With it set, the machine's
  // portable devices are the folder tree "portable_devices" in it.
  if (dll_factory::setting* s = dll_factory::setting::GetInstance()) {
    // The default is an empty string, which leaves both platform roots untouched. With a root of
    // "/tmp/fx", removable media are read below "/tmp/fx" and portable devices below
    // "/tmp/fx/portable_devices".
    const std::string root =
        s->GetString(setting_name::kPlexa, "device_root", "");
    if (!root.empty()) {
      platform::set_removable_media_root(root);
      platform::set_portable_device_root(root + "/portable_devices");
    }
  }
  // The window is created last so that both roots are already in place for any device lookup its
  // creation sets off.
  return DeviceBindWnd::GetInstance()->Create();
}

void engine_usb_import_links::destroy_device_window() {
  DeviceBindWnd::GetInstance()->Destroy();
}

bool engine_usb_import_links::folder_cloud_only(
    const std::u16string& server_folder) {
  return cloud_oper::GetInstance()->is_ignored_by_selective_sync(
      server_path(server_folder), true);
}

bool engine_usb_import_links::journal_has(const std::u16string& path) {
  // The entry is only a place for get_entry to write to. The answer is whether the journal finds
  // the path, and the entry's contents are dropped.
  file_journal_entry entry;
  return comp_tree::GetInstance()->get_entry(server_path(path), &entry);
}

bool engine_usb_import_links::upload_to_cloud(
    std::vector<std::u16string> files,
    const std::u16string& server_folder) {
  // The list is moved rather than copied, since this method already owns it.
  return cloud_oper::GetInstance()->UploadFileToCloud(std::move(files),
                                                      server_folder);
}

// Hands the record to the io thread as a raw pointer inside a message. Ownership passes only if
// the post succeeds, and then release() stops the unique_ptr from deleting what the receiver now
// holds. If the post fails, the record is freed here on return. Releasing before the result is
// known would leak it.
void engine_usb_import_links::send_statistics(std::unique_ptr<ct_data> record) {
  constexpr uint32_t kStatistics = 103;
  if (SUCCEEDED(io_thread::PostMessage(kStatistics, 0, record.get())))
    record.release();
}

// --- engine_usb_import_results (sync thread) ---

void engine_usb_import_results::on_usb_import_success(
    cmd_plexa_usb_import_resp& reply) {
  sync_usb_info_mgr::GetInstance()->OnUsbInfoReply(reply);
}

void engine_usb_import_results::NotifyUpdateUsbInfoFailed(int32_t code,
                                                          uint16_t status) {
  sync_usb_info_mgr::GetInstance()->NotifyUpdateUsbInfoFailed(code, status);
}

void engine_usb_import_results::on_set_cfg_info_success(
    cmd_plexa_set_cfg_info_resp&) {
  // The reply's contents are not used; the manager only learns that the server accepted the
  // setting.
  sync_usb_info_mgr::GetInstance()->OnSetCfgInfoDone();
}

void engine_usb_import_results::NotifySetSvrCfgInfoFailed(int32_t code,
                                                          uint16_t status) {
  sync_usb_info_mgr::GetInstance()->NotifySetSvrCfgInfoFailed(code, status);
}

// --- The dispatcher's side (engine_tree_links, engine_dispatcher_links) ---

// The content hash of a committed file that came from an import.
std::string engine_tree_links::import_text(const file_journal_entry& entry) {
  // An entry without a path, or one whose local state is 6, gets an empty text and the manager is
  // not asked.
  if (entry.path.empty() || entry.local.state == 6)
    return {};
  std::string hash;
  // Size and modification time go along with the path, so the manager can match the file itself
  // and not just its name. The hash starts out empty, and that is what the caller gets if the
  // lookup writes nothing.
  sync_usb_info_mgr::GetInstance()->FindImportHash(entry.path.str(),
                                                   entry.is_dir(),
                                                   entry.local.size,
                                                   entry.local.mtime, &hash);
  return hash;
}

// A successful listing: the server hears of the imports.
void engine_tree_links::refresh_usb_server_info() {
  sync_usb_info_mgr::GetInstance()->SendUsbInfo();
}

// --- DatabaseSync's import members (engine_selsync_db_links) ---

void engine_selsync_db_links::import_directory_changed(
    const std::u16string& path) {
  // The manager may have no events object, for instance before create_usb_import has run. The
  // notice is then dropped, not kept for later.
  if (CUsbImport* events = sync_usb_info_mgr::GetInstance()->events())
    events->FireImportDirectoryChanged(path);
}

void engine_selsync_db_links::set_imported_by_device_hash(
    const std::map<std::string, import_file_item>& items) {
  // These items are keyed by device hash, while copy_server_items reads the map keyed by server
  // hash. What is set here is therefore not simply what is read back there.
  sync_usb_info_mgr::GetInstance()->set_imports_by_device_hash(items);
}

// Assigns the whole map, so anything already in *out is replaced, not merged. The pointer must not
// be null.
void engine_selsync_db_links::copy_server_items(
    std::map<std::string, import_file_item>* out) {
  *out = sync_usb_info_mgr::GetInstance()->imports_by_svr_hash();
}

}  // namespace engine

namespace engine {

// --- The service object the plug-in registers (engine_plexa_links) ---

IUnknown* engine_plexa_links::create_usb_import() {
  // With std::nothrow a failed allocation gives null instead of throwing, so the caller must check
  // for a null service. In that case the manager's events object stays as it was.
  auto* service = new (std::nothrow) CUsbImport;
  if (!service)
    return nullptr;
  // Counted before the manager sees the object, so the caller's reference already exists whatever
  // set_events does with its own. The caller must Release it.
  service->AddRef();  // the caller's
  sync_usb_info_mgr::GetInstance()->set_events(service);
  // The conversion to IUnknown goes through IUsbImport, which fixes the interface whose IUnknown
  // the caller receives.
  return static_cast<IUsbImport*>(service);
}

}  // namespace engine
