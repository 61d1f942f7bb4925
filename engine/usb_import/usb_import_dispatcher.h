// usb_import_dispatcher: the import thread ("usb_import_dispatcher") on which
// one device at a time is imported. The collection starts it when it hands
// out a device (DoNext) and stops it when the queue is empty; the sync's stop
// deletes it (usb_collection_mgr::StopAll) and the next import makes a new
// one.
//
// import_running is true between Start and Stop; the importers poll it to end
// early. The helper folder is where the rotation program is looked for; it
// is set at the start of every sync.
//
// Thread-safety: GetInstance, Start, Stop and DeleteInstance on the sync
// thread (Stop waits for the thread to end, so never on the import thread
// itself); PostTask and helper_folder from any thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "engine/usb_import/usb_import_types.h"
#include "platform/base/location.h"
#include "platform/base/task.h"
#include "platform/base/task_thread.h"

namespace engine {

class usb_import_dispatcher : public platform::task_thread {
 public:
  usb_import_dispatcher();
  ~usb_import_dispatcher() override;

  // The process-wide object, made on first use (not started).
  static usb_import_dispatcher* GetInstance();
  // Stops and deletes the object; nothing when there is none.
  static void DeleteInstance();
  // Whether an object exists (without making one).
  static bool exists();
  static bool import_running() { return running_.load(); }

  // Starts the thread unless import_running is set already.
  void Start();
  // Clears import_running and ends the thread, waiting for it.
  void Stop();
  // Queues `work` on the running thread; false (dropped) otherwise.
  bool PostTask(const platform::location& from, platform::closure work);

  // Stores the folder; answers whether it exists.
  bool SetHelperFolder(const std::u16string& folder);
  // The rotation program's folder for this engine: the engine module's own
  // folder when the program lies there, else the system's program folder.
  void SetHelperFolderFromModule();
  // The folder last set; process-wide, so that the scan worker reads it
  // without the import thread's object.
  static std::u16string helper_folder();

  // The import of one device, run on this thread: makes the staging folder
  // and hands the device to its importer (usb_import_links::import_device).
  // Takes ownership of both maps.
  void StartDeviceImport(const std::u16string& server_folder,
                         std::unique_ptr<import_file_map> known_files,
                         std::unique_ptr<import_file_map> device_files,
                         const USB_DEVICE_ITEM& device);

  const USB_DEVICE_ITEM& current_device() const { return current_device_; }

  // The import of a removable disk into the local folder of the server
  // folder, on this thread; returns once it has reported its completion.
  static void ImportDisk(const std::u16string& server_folder,
                         const import_file_map& known_files,
                         const import_file_map& device_files,
                         const USB_DEVICE_ITEM& device);

  // Starts the import of a portable device into the local folder of the
  // server folder, on this thread; it goes on in the importer's ticks and
  // ends with its completion report.
  static void ImportCamera(const std::u16string& server_folder,
                           const import_file_map& known_files,
                           const import_file_map& device_files,
                           const USB_DEVICE_ITEM& device);

  // The importers' reports to the import manager, posted to the sync
  // thread (callable from any thread).
  static void NotifyTotalFileCnt(uint32_t count, uint64_t total_size);
  static void NotifyAddNewFile(const import_file_item& item);
  static void NotifyCheckExistFile(uint64_t size);
  // Hands the recorded items (null when there are none), the imported count
  // and whether the device is still there to the manager; when files were
  // imported, reports and clears the "statistic_usbimport" counter.
  static void NotifyImportComplete(const std::vector<import_file_item>& items,
                                   uint32_t count,
                                   bool device_present);

  // The staging folder of this sync root: ".zembra.cache/.ipt" in it.
  static std::u16string staging_folder(const std::u16string& sync_root);

 private:
  static std::atomic<bool> running_;
  static std::mutex lock_;
  static std::u16string helper_folder_;  // guarded by lock_
  USB_DEVICE_ITEM current_device_;  // the import thread's
  std::error_code ec_;              // the import thread's
};

}  // namespace engine
