// usb_import_links: what the photo import asks of the engine around it — the
// sync thread's task queue, the signed-in session, the server commands, the
// download table — and of its own parts that other engine code provides: the
// device scanner, the device importers and the device-notification window.
//
// Every member is pure: the engine's assembly gives each one
// (engine_usb_import_links). The import holds one links object
// (set_usb_import_links); until one is set it uses a standalone object of
// its own (usb_import_links.cpp) with the neutral answers: posts run nothing
// and answer false, there is no session, nothing is sent, scans find
// nothing, a device import ends at once with nothing imported (its end is
// posted to the sync thread, so with no sync thread it never arrives), no
// device window is made. Tests take the same answers from
// engine/test/neutral_usb_import_links.h.
//
// Thread-safety: post_to_sync and post_delayed_to_sync from any thread; the
// command, session and download-table members on the sync thread; the scan
// members are handed their copies and run their work on the scan worker;
// import_device is called on the import thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/usb_import/usb_import_types.h"
#include "platform/base/location.h"
#include "platform/base/task.h"

namespace engine {

class ct_data;

class usb_import_links {
 public:
  virtual ~usb_import_links();

  // --- The sync thread ---
  virtual bool post_to_sync(const platform::location& from,
                            platform::closure task) = 0;
  virtual bool post_delayed_to_sync(const platform::location& from,
                                    platform::closure task,
                                    uint64_t delay_ms) = 0;

  // --- The engine ---
  // The signed-in session's text; false while signed out.
  virtual bool session_token(std::string* out) = 0;
  // Sends the import-info request (replacing an older one); its outcome
  // reaches the manager through the command results.
  virtual bool send_usb_info(const std::string& session, uint32_t version) = 0;
  virtual void cancel_usb_info() = 0;
  // Sends the import-folder request.
  virtual bool send_import_folder(const std::u16string& folder,
                                  const std::string& session) = 0;
  // The analytics event of a portable device's arrival.
  virtual void report_device_arrival_event() = 0;
  // Whether the download table holds this target path key.
  virtual bool download_target_known(const std::string& path_key) = 0;

  // --- The device scanner, on the scan worker ---
  virtual void scan_all_devices(const import_file_map& by_device_hash,
                                const import_file_map& by_svr_hash) = 0;
  virtual void watch_portable_devices(const import_file_map& by_device_hash,
                                      const import_file_map& by_svr_hash) = 0;
  virtual void on_disk_arrival(const std::u16string& drive_root,
                               const std::string& device_id,
                               const import_file_map& by_device_hash,
                               const import_file_map& by_svr_hash) = 0;
  virtual void ignore_device(const std::string& series) = 0;

  // --- The device importers, on the import thread ---
  // Imports the device and reports through the manager (neutral: the
  // import complete with nothing imported, posted to the sync thread).
  virtual void import_device(const std::u16string& server_folder,
                             std::unique_ptr<import_file_map> known_files,
                             std::unique_ptr<import_file_map> device_files,
                             const USB_DEVICE_ITEM& device) = 0;
  // The portable-device importer's count of imported files.
  virtual void add_imported_count() = 0;

  // --- The cloud, for the importers (import thread) ---
  // Whether the cloud folder is kept off this disk by selective sync.
  virtual bool folder_cloud_only(const std::u16string& server_folder) = 0;
  // Whether the journal holds an item at this server path.
  virtual bool journal_has(const std::u16string& server_path) = 0;
  // Uploads local files into a cloud folder, read where they lie.
  virtual bool upload_to_cloud(std::vector<std::u16string> files,
                               const std::u16string& server_folder) = 0;
  // Hands a filled analytics record to the statistics service.
  virtual void send_statistics(std::unique_ptr<ct_data> record) = 0;

  // --- Device notifications (the caller's thread of IUsbImport::Init) ---
  virtual bool create_device_window() = 0;
  virtual void destroy_device_window() = 0;
};

usb_import_links& get_usb_import_links();
// Installs `links` (null: the standalone object). Not owned.
void set_usb_import_links(usb_import_links* links);

}  // namespace engine
