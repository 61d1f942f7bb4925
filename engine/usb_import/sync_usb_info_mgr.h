// sync_usb_info_mgr: the engine's one photo-import manager.
//
// It keeps the in-memory index of every file ever imported (three maps over
// usbimport.db: by size-and-time key, by device key, by content hash), the
// import folder and the progress of the device being imported. It turns the
// import's results into the import service's events (OnImportStart,
// OnImportProgress, OnImportComplete, OnImportDirectoryChanged), starts the
// device scans on the scan worker, and keeps the server told of the import
// folder and of the imported files, retrying for ever at fixed delays
// (30 s for the import info, 15 s for the folder).
//
// Speed: `speed` starts at 4130000 bytes/s on Load; a repeating 2 s timer
// marks a sample due, and the next file's progress halves the old speed
// with half the bytes handled since: speed = (speed + sampled / 2) / 2. The
// remaining time is left_size / speed seconds, written in 天/小时/分钟/秒
// ("1秒" when nothing remains to say). A speed that has decayed to 0 counts
// as 1 byte/s, and a file larger than what was announced brings the bytes
// left to 0, never below.
//
// Thread-safety: every member runs on the sync thread; the scanner, the
// import thread and the import service post to it. The maps handed to the
// scan worker are copies.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/usb_import/usb_import_types.h"

namespace engine {

class CUsbImport;
class DatabaseSync;
class cmd_plexa_usb_import_resp;

// Remaining seconds as the client shows them: 3725 -> "1小时2分钟5秒".
std::u16string left_time_text(uint32_t seconds);

// The first free name for `target`: itself when nothing is there, else
// "name(N)" + the extension of `source` in the same folder, N = 1, 2, ...
std::u16string numbered_copy_target(const std::u16string& target,
                                    const std::u16string& source);

class sync_usb_info_mgr {
 public:
  static constexpr uint64_t kInitialSpeed = 4130000;
  static constexpr uint64_t kSpeedSampleMs = 2000;
  static constexpr uint64_t kUsbInfoRetryMs = 30000;
  static constexpr uint64_t kFolderRetryMs = 15000;

  // The process-wide manager, made on first use and deleted with the
  // engine's singletons.
  static sync_usb_info_mgr* GetInstance();
  static bool exists();

  sync_usb_info_mgr();
  ~sync_usb_info_mgr();

  // The event raiser (not owned; null: no events). Set by the plug-in.
  void set_events(CUsbImport* events) { events_.store(events); }
  // Clears the raiser when it is `events` (the service's end).
  void forget_events(CUsbImport* events) {
    events_.compare_exchange_strong(events, nullptr);
  }
  CUsbImport* events() const { return events_.load(); }
  // The database access object (null: DatabaseSync::GetInstance()).
  void set_database(DatabaseSync* db) { db_ = db; }
  DatabaseSync* database() { return db(); }

  // --- Start of every sync ---
  void Load();

  // --- The server ---
  void SendUsbInfo();
  void OnUsbInfoReply(const cmd_plexa_usb_import_resp& reply);
  void NotifyUpdateUsbInfoFailed(int32_t code, uint16_t status);
  void ApplyImportDirectory(const std::u16string& folder);
  void OnSetCfgInfoDone();
  void NotifySetSvrCfgInfoFailed(int32_t code, uint16_t status);

  // --- Scans ---
  void AdvInitPre();
  void AdvCameraPre();
  void AdvUdiskPre(const std::u16string& drive_root,
                   const std::string& device_id);

  // --- One device's import ---
  void ContinueWithNextDevice();
  // The running device import was stopped from outside (no completion will
  // come): the manager is idle again.
  void OnImportStopped();
  void OnTotalFileCnt(uint32_t count, uint64_t size);
  void OnCopyFile(const COPY_FILE& copy);
  void OnAddNewFile(const import_file_item& item);
  void OnFileProgress(uint64_t size, const std::u16string& path);
  void OnDeviceImportComplete(
      std::unique_ptr<std::vector<import_file_item>> list,
      uint32_t count,
      bool device_attached);

  // --- Queries and copies ---
  void LoadDeviceImports(int32_t device_index, import_file_map* out);
  bool CopyImportMaps(import_file_map* by_device_hash,
                      import_file_map* by_svr_hash);
  // The content hash of an imported file with this local size and time
  // (microseconds since 1601); false for an empty server path, a folder,
  // or a file not imported.
  bool FindImportHash(const std::u16string& server_path,
                      bool is_folder,
                      int64_t size,
                      int64_t mtime_us,
                      std::string* out);
  void MarkImportUploaded(const std::u16string& server_path,
                          int64_t size,
                          int64_t mtime_us);
  // Replaced by the store while it loads (DatabaseSync's links).
  void set_imports_by_device_hash(const import_file_map& items);

  // State, for the engine's reports and the tests.
  bool idle() const { return idle_; }
  uint64_t speed() const { return speed_; }
  uint32_t cur_cnt() const { return cur_cnt_; }
  uint64_t left_size() const { return left_size_; }
  int32_t usb_version() const { return usb_version_; }
  bool usb_info_in_flight() const { return usb_info_in_flight_; }
  bool cfg_in_flight() const { return cfg_in_flight_; }
  bool cfg_retry_pending() const { return cfg_retry_pending_; }
  bool speed_timer_running() const { return speed_timer_running_; }
  const USB_DEVICE_ITEM& current_device() const { return current_device_; }
  const import_file_map& imports_by_svr_hash() const {
    return imports_by_svr_hash_;
  }
  const import_file_map& imports_by_size_mtime() const {
    return imports_by_size_mtime_;
  }
  const import_file_map& imports_by_device_hash() const {
    return imports_by_device_hash_;
  }

 private:
  DatabaseSync* db();
  void start_speed_timer();
  void stop_speed_timer();
  void on_speed_tick(uint64_t generation);
  void fire_directory_changed(const std::u16string& folder);

  import_file_map imports_by_size_mtime_;
  int32_t usb_version_ = 0;
  bool usb_info_in_flight_ = false;
  bool cfg_in_flight_ = false;
  bool cfg_retry_pending_ = false;
  bool idle_ = true;
  uint32_t total_cnt_ = 0;
  uint32_t cur_cnt_ = 0;
  uint64_t left_size_ = 0;
  uint64_t imported_size_ = 0;
  USB_DEVICE_ITEM current_device_;
  std::u16string import_folder_;
  uint64_t speed_ = 0;
  uint64_t sampled_bytes_ = 0;
  import_file_map imports_by_device_hash_;
  import_file_map imports_by_svr_hash_;
  // Set by the plug-in's thread, read on the sync thread.
  std::atomic<CUsbImport*> events_{nullptr};
  bool sample_due_ = false;
  // The speed timer: a tick re-arms itself while its generation is current.
  bool speed_timer_running_ = false;
  uint64_t speed_timer_generation_ = 0;
  DatabaseSync* db_ = nullptr;
};

}  // namespace engine
