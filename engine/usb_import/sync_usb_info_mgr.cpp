/*
 * Keeps the photo import's working state: which files are already imported, what is under way with
 * the server, which device is being imported and how far it is. Load fills maps from the database,
 * new files are added to the maps and the database together, and scans on the worker get copies.
 * ContinueWithNextDevice takes a device, OnTotalFileCnt resets the counters, the file callbacks
 * move them on, and OnDeviceImportComplete stores the list and takes the next device. Maps, flags
 * and counters are used without a lock, so delayed work returns through the links' post to the
 * sync thread. Two flags and a retry mark keep the server exchanges from crossing.
 */
#include "engine/usb_import/sync_usb_info_mgr.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "engine/core/engine_singleton.h"
#include "engine/database/database_sync.h"
#include "engine/protocol/cmd_plexa_usb_import.h"
#include "engine/usb_import/CUsbImport.h"
#include "engine/usb_import/advance_usbimport.h"
#include "engine/usb_import/import_identity.h"
#include "engine/usb_import/usb_collection_mgr.h"
#include "engine/usb_import/usb_device_base.h"
#include "engine/usb_import/usb_import_links.h"
#include "platform/fs/file_system.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

usb_import_links& links() {
  return get_usb_import_links();
}

// Starts the scan worker when it does not run and answers it.
advance_usbimport* started_worker() {
  // The worker can be null and is then answered as such, so callers test it before posting.
  advance_usbimport* worker = get_advance_usbimport();
  if (worker)
    worker->Start();
  return worker;
}

}  // namespace

// Parts that are zero are left out: 90061 gives "1天1小时1分钟1秒" and 3605 gives "1小时5秒". Zero would
// leave no text at all, so it is shown as one second.
std::u16string left_time_text(uint32_t s) {
  std::string text;
  if (s / 86400)
    text += std::to_string(s / 86400) + "天";
  if ((s / 3600) % 24)
    text += std::to_string((s / 3600) % 24) + "小时";
  if ((s / 60) % 60)
    text += std::to_string((s / 60) % 60) + "分钟";
  if (s % 60)
    text += std::to_string(s % 60) + "秒";
  if (text.empty())
    text = "1秒";
  return platform::utf8_to_utf16(text);
}

std::u16string numbered_copy_target(const std::u16string& target,
                                    const std::u16string& source) {
  if (!path_exists(target))
    return target;
  const size_t slash = target.find_last_of(u'/');
  const size_t name_at = slash == std::u16string::npos ? 0 : slash + 1;
  const size_t dot = target.find_last_of(u'.');
  // A dot counts as the start of an extension only after the first character of the name, so
  // neither a dot in a folder name nor the one that begins ".name" cuts the stem.
  const std::u16string stem = dot != std::u16string::npos && dot > name_at
                                  ? target.substr(0, dot)
                                  : target;
  const size_t source_slash = source.find_last_of(u'/');
  const size_t source_dot = source.find_last_of(u'.');
  // The extension is taken from the source, not the target: with "/a/b.jpg" taken and "/x/c.PNG"
  // as the source, the first candidate is "/a/b(1).PNG".
  std::u16string extension;
  if (source_dot != std::u16string::npos &&
      (source_slash == std::u16string::npos || source_dot > source_slash))
    extension = source.substr(source_dot);
  for (uint32_t n = 1;; ++n) {
    std::u16string candidate = stem + u"(" +
                               platform::utf8_to_utf16(std::to_string(n)) +
                               u")" + extension;
    if (!path_exists(candidate))
      return candidate;
  }
}

sync_usb_info_mgr* sync_usb_info_mgr::GetInstance() {
  return engine_singleton<sync_usb_info_mgr>::get();
}

bool sync_usb_info_mgr::exists() {
  return engine_singleton<sync_usb_info_mgr>::exists();
}

sync_usb_info_mgr::sync_usb_info_mgr() = default;

sync_usb_info_mgr::~sync_usb_info_mgr() {
  stop_speed_timer();
}

DatabaseSync* sync_usb_info_mgr::db() {
  // A database set in db_ takes precedence over the shared instance.
  return db_ ? db_ : DatabaseSync::GetInstance();
}

// --- Start of every sync ---

void sync_usb_info_mgr::Load() {
  sample_due_ = false;
  speed_ = kInitialSpeed;
  // imports_by_device_hash_ is not reloaded here; it is filled by set_imports_by_device_hash and
  // OnAddNewFile.
  imports_by_svr_hash_.clear();
  imports_by_size_mtime_.clear();
  db()->load_import_items(imports_by_svr_hash_, imports_by_size_mtime_);
  int32_t version = 0;
  // Without a stored version, usb_version_ keeps the value it had.
  if (db()->get_usb_version(&version))
    usb_version_ = version;
}

// --- The server ---

void sync_usb_info_mgr::SendUsbInfo() {
  std::string session;
  // One request runs at a time, and none while a folder change is being sent or awaits its retry,
  // since the reply brings the server's folder and could overwrite the newer local choice. A call
  // refused here is not made up for later by this method.
  if (!links().session_token(&session) || usb_info_in_flight_ ||
      cfg_in_flight_ || cfg_retry_pending_)
    return;
  usb_info_in_flight_ = true;
  links().send_usb_info(session, static_cast<uint32_t>(usb_version_));
}

void sync_usb_info_mgr::OnUsbInfoReply(const cmd_plexa_usb_import_resp& reply) {
  usb_version_ = static_cast<int32_t>(reply.number);
  db()->set_usb_version(usb_version_);
  // While a folder change is on its way, the folder in this reply may be the older one, so it is
  // neither stored nor reported.
  if (!cfg_in_flight_) {
    // An empty folder is never stored; the client is told the default.
    db()->set_auto_upload_jpeg_path(reply.text);
    fire_directory_changed(reply.text.empty()
                               ? std::u16string(kDefaultAutoUploadJpegPath)
                               : reply.text);
  }
  if (!reply.files.empty()) {
    int32_t last = -1;
    // When storing breaks off, the part from index last on is tried once more: with 10 files and
    // last at 4, the files 4 to 9. The result of this second try is not looked at.
    if (!db()->add_server_hashes(reply.files, &last) && last >= 0 &&
        static_cast<size_t>(last) < reply.files.size()) {
      std::vector<svr_file_item> rest(reply.files.begin() + last,
                                      reply.files.end());
      db()->add_server_hashes(rest, &last);
    }
    // The map gets each file whatever the database answered. The server named them, so they count
    // as uploaded, and an entry with the same hash is replaced.
    for (const svr_file_item& f : reply.files) {
      import_file_item item;
      item.name = f.name;
      item.type = f.type;
      item.is_uploaded = 1;
      imports_by_svr_hash_[f.name] = item;
    }
  }
  usb_info_in_flight_ = false;
}

void sync_usb_info_mgr::NotifyUpdateUsbInfoFailed(int32_t, uint16_t) {
  // Cleared before the retry is posted, because SendUsbInfo returns at once while it is set.
  usb_info_in_flight_ = false;
  links().post_delayed_to_sync(
      FROM_HERE_NAMED("sync_usb_info_mgr::NotifyUpdateUsbInfoFailed"),
      [] { sync_usb_info_mgr::GetInstance()->SendUsbInfo(); }, kUsbInfoRetryMs);
}

void sync_usb_info_mgr::ApplyImportDirectory(const std::u16string& folder) {
  if (cfg_in_flight_)
    return;
  db()->set_auto_upload_jpeg_path(folder);
  // The reply of a running request could still bring the server's former folder, so the request is
  // cancelled. The flag is cleared here so that SendUsbInfo is not held up by a request that was
  // given up.
  if (usb_info_in_flight_) {
    links().cancel_usb_info();
    usb_info_in_flight_ = false;
  }
  std::string session;
  // Without a session the folder is stored locally but not sent.
  if (links().session_token(&session)) {
    cfg_in_flight_ = true;
    links().send_import_folder(folder, session);
  }
}

void sync_usb_info_mgr::OnSetCfgInfoDone() {
  cfg_in_flight_ = false;
  cfg_retry_pending_ = false;
}

void sync_usb_info_mgr::NotifySetSvrCfgInfoFailed(int32_t, uint16_t) {
  // Must be cleared, or the retry would end at the first test of ApplyImportDirectory.
  cfg_in_flight_ = false;
  std::u16string folder;
  // The failure brings only codes, so the folder is read back from the database, where
  // ApplyImportDirectory stored it before sending.
  db()->get_auto_upload_jpeg_path(&folder);
  // Holds SendUsbInfo back during the delay, so that the server's old folder cannot replace the
  // one still to be sent.
  cfg_retry_pending_ = true;
  links().post_delayed_to_sync(
      FROM_HERE_NAMED("sync_usb_info_mgr::NotifySetSvrCfgInfoFailed"),
      [folder] {
        sync_usb_info_mgr::GetInstance()->ApplyImportDirectory(folder);
      },
      kFolderRetryMs);
}

void sync_usb_info_mgr::fire_directory_changed(const std::u16string& folder) {
  // Loaded once into a local, so that the test and the call use the same pointer even if events_
  // changes in between.
  if (CUsbImport* events = events_.load())
    events->FireImportDirectoryChanged(folder);
}

// --- Scans ---

void sync_usb_info_mgr::AdvInitPre() {
  import_file_map by_device_hash;
  import_file_map by_svr_hash;
  // This scan takes its maps from the database, while the two below copy the ones in memory.
  const bool loaded =
      db()->load_import_items_by_device_hash(by_device_hash, by_svr_hash);
  advance_usbimport* worker = started_worker();
  if (!loaded || !worker)
    return;
  // The task owns its maps and does not touch this object, whose members are unguarded while the
  // worker runs.
  worker->PostTask(FROM_HERE_NAMED("sync_usb_info_mgr::AdvInitPre"),
                   [a = std::move(by_device_hash), b = std::move(by_svr_hash)] {
                     get_usb_import_links().scan_all_devices(a, b);
                   });
}

void sync_usb_info_mgr::AdvCameraPre() {
  links().report_device_arrival_event();
  import_file_map a;
  import_file_map b;
  // A snapshot: files imported after this point are not seen by the scan that gets it.
  CopyImportMaps(&a, &b);
  if (advance_usbimport* worker = started_worker()) {
    worker->PostTask(FROM_HERE_NAMED("sync_usb_info_mgr::AdvCameraPre"),
                     [a = std::move(a), b = std::move(b)] {
                       get_usb_import_links().watch_portable_devices(a, b);
                     });
  }
}

void sync_usb_info_mgr::AdvUdiskPre(const std::u16string& drive_root,
                                    const std::string& device_id) {
  import_file_map a;
  import_file_map b;
  CopyImportMaps(&a, &b);
  if (advance_usbimport* worker = started_worker()) {
    worker->PostTask(
        FROM_HERE_NAMED("sync_usb_info_mgr::AdvUdiskPre"),
        [drive_root, device_id, a = std::move(a), b = std::move(b)] {
          get_usb_import_links().on_disk_arrival(drive_root, device_id, a, b);
        });
  }
}

// --- One device's import ---

void sync_usb_info_mgr::ContinueWithNextDevice() {
  // Only one device is imported at a time, so calls during an import do nothing;
  // OnDeviceImportComplete calls again when it ends.
  if (!idle_)
    return;
  // Read once for each device, so a folder changed during its import does not alter what
  // OnTotalFileCnt reports for it.
  db()->get_auto_upload_jpeg_path(&import_folder_);
  idle_ = !usb_collection_mgr::GetInstance()->DoNext(imports_by_svr_hash_,
                                                     &current_device_);
}

void sync_usb_info_mgr::OnImportStopped() {
  stop_speed_timer();
  // Unlike OnDeviceImportComplete, this does not go on to the next device.
  idle_ = true;
}

void sync_usb_info_mgr::OnTotalFileCnt(uint32_t count, uint64_t size) {
  // Reset before the early return, so that a device without files does not report the previous
  // one's totals at its end.
  total_cnt_ = count;
  left_size_ = size;
  cur_cnt_ = 0;
  imported_size_ = 0;
  CUsbImport* events = events_.load();
  if (!events || count == 0)
    return;
  if (!speed_timer_running_)
    start_speed_timer();
  events->FireImportStart(
      current_device_.is_camera ? u"Camera" : current_device_.path,
      import_folder_, current_device_.db_index, count, size,
      current_device_.description, current_device_.series);
}

void sync_usb_info_mgr::OnCopyFile(const COPY_FILE& copy) {
  if (copy.target_key.empty() ||
      !links().download_target_known(copy.target_key)) {
    // A file whose target is not known is not moved, but it still counts, with an empty path, so
    // that the remaining size can reach zero.
    OnFileProgress(copy.size, std::u16string());
    return;
  }
  const std::u16string target = numbered_copy_target(copy.target, copy.source);
  if (!move_import_file(copy.source, target))
    return;
  links().add_imported_count();
  import_file_item item;
  fill_local_import_item(target, copy.device_hash, copy.svr_hash, item);
  // Set after fill_local_import_item so that the record has the announced size and the path
  // actually used, number included.
  item.size = static_cast<int64_t>(copy.size);
  item.local_path = local_path(target);
  OnAddNewFile(item);
}

void sync_usb_info_mgr::OnAddNewFile(const import_file_item& item) {
  import_file_item by_device;
  by_device.device_hash = item.device_hash;
  by_device.name = item.name;
  imports_by_device_hash_[item.device_hash] = by_device;
  imports_by_size_mtime_[item.tar_size_mtime] = item;
  imports_by_svr_hash_[item.name] = item;
  db()->put_import_item(item, current_device_.db_index);
  platform::file_stat st;
  // imported_size_ takes the size on disk and falls back on the announced one. The max keeps a
  // negative size from becoming a huge unsigned number.
  if (platform::current_file_system().stat(
          platform::utf16_to_utf8(item.local_path.str()), &st) == 0)
    imported_size_ += st.size;
  else
    imported_size_ += static_cast<uint64_t>(std::max<int64_t>(item.size, 0));
  // Progress goes by the announced size, to match the announced total that left_size_ started
  // from.
  OnFileProgress(static_cast<uint64_t>(std::max<int64_t>(item.size, 0)),
                 item.local_path.str());
}

void sync_usb_info_mgr::OnFileProgress(uint64_t size,
                                       const std::u16string& path) {
  ++cur_cnt_;
  // A file larger than announced leaves nothing to go, not a wrapped count.
  left_size_ = size > left_size_ ? 0 : left_size_ - size;
  sampled_bytes_ += size;
  // The timer only marks a sample as due; the speed is worked out with the next file. Half the
  // sampled bytes are averaged with the old speed: 1000000 before and 4000000 sampled give
  // (1000000 + 2000000) / 2 = 1500000.
  if (sample_due_) {
    speed_ = (speed_ + sampled_bytes_ / 2) / 2;
    sampled_bytes_ = 0;
    sample_due_ = false;
  }
  // A speed decayed to nothing counts as one byte a second.
  const uint64_t per_second = speed_ ? speed_ : 1;
  // 1500000 bytes left at 500000 a second are 3 seconds. The substitute speed of 1 prevents a
  // division by zero, while the event still reports the real speed_.
  const auto seconds = static_cast<uint32_t>(left_size_ / per_second);
  if (CUsbImport* events = events_.load())
    events->FireImportProgress(cur_cnt_, left_size_, left_time_text(seconds),
                               path, speed_);
}

void sync_usb_info_mgr::OnDeviceImportComplete(
    std::unique_ptr<std::vector<import_file_item>> list,
    uint32_t count,
    bool device_attached) {
  stop_speed_timer();
  // The list may be null, as when neutral_usb_import_links ends a device at once.
  if (list) {
    int32_t last = -1;
    db()->put_import_items(*list, current_device_.db_index, &last);
    list.reset();
  }
  idle_ = true;
  // The event goes out before the next device is taken, because ContinueWithNextDevice hands
  // current_device_ over to be filled anew.
  if (CUsbImport* events = events_.load()) {
    events->FireImportComplete(
        count, imported_size_,
        current_device_.is_camera ? std::u16string() : current_device_.path,
        device_attached, current_device_.description);
  }
  // Works only because idle_ was set above; otherwise it would return at its first test.
  ContinueWithNextDevice();
}

// --- Queries and copies ---

void sync_usb_info_mgr::LoadDeviceImports(int32_t device_index,
                                          import_file_map* out) {
  db()->load_device_import_items(device_index, *out);
}

bool sync_usb_info_mgr::CopyImportMaps(import_file_map* by_device_hash,
                                       import_file_map* by_svr_hash) {
  // Skips the copy when the caller passes the member map itself.
  if (by_device_hash != &imports_by_device_hash_)
    *by_device_hash = imports_by_device_hash_;
  if (by_svr_hash != &imports_by_svr_hash_)
    *by_svr_hash = imports_by_svr_hash_;
  return true;
}

bool sync_usb_info_mgr::FindImportHash(const std::u16string& server_path,
                                       bool is_folder,
                                       int64_t size,
                                       int64_t mtime_us,
                                       std::string* out) {
  // server_path only has to be non-empty; the match goes by size and modification time alone.
  if (server_path.empty() || imports_by_size_mtime_.empty() || is_folder)
    return false;
  std::string key;
  make_size_mtime_text(size, mtime_us, key);
  auto it = imports_by_size_mtime_.find(key);
  if (it == imports_by_size_mtime_.end())
    return false;
  *out = it->second.name;
  return true;
}

void sync_usb_info_mgr::MarkImportUploaded(const std::u16string& server_path,
                                           int64_t size,
                                           int64_t mtime_us) {
  if (server_path.empty())
    return;
  std::string key;
  make_size_mtime_text(size, mtime_us, key);
  auto it = imports_by_size_mtime_.find(key);
  if (it == imports_by_size_mtime_.end())
    return;
  db()->mark_import_uploaded(it->second.name);
  // Erased after its last use, since the database call still needs the name. From then on
  // FindImportHash no longer finds a file of this size and time.
  imports_by_size_mtime_.erase(it);
}

void sync_usb_info_mgr::set_imports_by_device_hash(
    const import_file_map& items) {
  imports_by_device_hash_ = items;
}

// --- The speed timer ---

void sync_usb_info_mgr::start_speed_timer() {
  speed_timer_running_ = true;
  // A posted tick cannot be withdrawn, so each carries the generation of its start. If a start
  // gives 5, a stop makes it 6 and a new start 7, and a late tick with 5 is dropped although a
  // timer is running.
  const uint64_t generation = ++speed_timer_generation_;
  links().post_delayed_to_sync(
      FROM_HERE_NAMED("sync_usb_info_mgr::speed_timer"),
      [generation] {
        sync_usb_info_mgr::GetInstance()->on_speed_tick(generation);
      },
      kSpeedSampleMs);
}

void sync_usb_info_mgr::stop_speed_timer() {
  speed_timer_running_ = false;
  ++speed_timer_generation_;
}

void sync_usb_info_mgr::on_speed_tick(uint64_t generation) {
  if (!speed_timer_running_ || generation != speed_timer_generation_)
    return;
  sample_due_ = true;
  // Posts itself again with the same generation, so the chain goes on until stop_speed_timer
  // changes the number.
  links().post_delayed_to_sync(
      FROM_HERE_NAMED("sync_usb_info_mgr::speed_timer"),
      [generation] {
        sync_usb_info_mgr::GetInstance()->on_speed_tick(generation);
      },
      kSpeedSampleMs);
}

}  // namespace engine
