// engine_usb_import: the photo import joined into the running engine.
//
// engine_usb_import_links gives the import the sync thread, the signed-in
// session, the import commands, the download table, the selective-sync test,
// the journal and the upload of files into cloud folders, and joins the
// device scanner (removable disks and portable devices), the device
// notifications and the two importers. engine_usb_import_results hands the
// import commands' outcomes to the manager.
//
// Thread-safety: as usb_import_links and usb_import_results say (the command
// results arrive on the sync thread).
#pragma once

#include "engine/protocol/sync_command_links.h"
#include "engine/usb_import/usb_import_links.h"

namespace engine {

class engine_usb_import_links : public usb_import_links {
 public:
  bool post_to_sync(const platform::location& from,
                    platform::closure task) override;
  bool post_delayed_to_sync(const platform::location& from,
                            platform::closure task,
                            uint64_t delay_ms) override;
  bool session_token(std::string* out) override;
  bool send_usb_info(const std::string& session, uint32_t version) override;
  void cancel_usb_info() override;
  bool send_import_folder(const std::u16string& folder,
                          const std::string& session) override;
  void report_device_arrival_event() override;
  bool download_target_known(const std::string& path_key) override;

  void scan_all_devices(const import_file_map& by_device_hash,
                        const import_file_map& by_svr_hash) override;
  void on_disk_arrival(const std::u16string& drive_root,
                       const std::string& device_id,
                       const import_file_map& by_device_hash,
                       const import_file_map& by_svr_hash) override;
  void ignore_device(const std::string& series) override;
  // A disk is imported at once; a portable device in the importer's ticks.
  void import_device(const std::u16string& server_folder,
                     std::unique_ptr<import_file_map> known_files,
                     std::unique_ptr<import_file_map> device_files,
                     const USB_DEVICE_ITEM& device) override;
  bool create_device_window() override;
  void destroy_device_window() override;
  bool folder_cloud_only(const std::u16string& server_folder) override;
  bool journal_has(const std::u16string& server_path) override;
  bool upload_to_cloud(std::vector<std::u16string> files,
                       const std::u16string& server_folder) override;
  void send_statistics(std::unique_ptr<ct_data> record) override;
  void watch_portable_devices(const import_file_map& by_device_hash,
                              const import_file_map& by_svr_hash) override;
  void add_imported_count() override;
};

class engine_usb_import_results : public usb_import_results {
 public:
  void on_usb_import_success(cmd_plexa_usb_import_resp& reply) override;
  void NotifyUpdateUsbInfoFailed(int32_t code, uint16_t status) override;
  void on_set_cfg_info_success(cmd_plexa_set_cfg_info_resp& reply) override;
  void NotifySetSvrCfgInfoFailed(int32_t code, uint16_t status) override;
};

}  // namespace engine
