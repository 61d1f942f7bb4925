// advance_camera_scan: the device scanner. For every removable disk that is
// connected it decides whether the disk holds at least one photo or video
// that was never imported, and announces such a disk to the client
// (IUsbImportEvents::OnUsbDeviceDetected). It does not import: it walks the
// disk's camera folders until the first file whose device key is unknown,
// copies that one file into a probe folder to hash it, and announces the
// disk when its content is new. The map of announced devices is published
// to the device queue (usb_collection_mgr::SetDeviceMap).
//
// A disk is named by its mount point (its "drive root") and identified by
// its `series`, the serial number udev records for its device. A disk whose
// volume cannot be read yet waits as kind 4 and is tried again every 5 s.
//
// Portable devices (cameras and phones reached without a file system,
// platform/portable/portable_device.h) are probed on the ticks of a timer
// that a device arrival or a whole scan starts: each device not probed
// before is opened (read-only when a normal open is refused), its folders
// "DCIM" and "Pictures" are walked until the first object whose content is
// new, and the device is then announced. A device is probed once while it
// stays connected; check_portable_devices forgets the ones that left.
//
// Thread-safety: one process-wide object, used only on the scan worker
// ("advance_usbimport"), where its timer runs too; the worker deletes it
// when it ends (DeleteInstance from its clean-up).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/usb_import/usb_device_base.h"
#include "platform/base/timer.h"
#include "platform/portable/portable_device.h"

namespace engine {

class advance_camera_scan : public usb_device_base {
 public:
  advance_camera_scan();
  ~advance_camera_scan() override;

  static advance_camera_scan* GetInstance();
  static void DeleteInstance();

  // --- Entry points (posted to the scan worker) ---
  void scan_all_devices(const import_file_map& keys,
                        const import_file_map& hashes);
  void on_disk_arrival(const std::u16string& root,
                       const std::string& serial,
                       const import_file_map& keys,
                       const import_file_map& hashes);
  void on_volume_removed(const std::u16string& root);
  void ignore_device(const std::string& series);
  void watch_portable_devices(const import_file_map& keys,
                              const import_file_map& hashes);
  void check_portable_devices();

  // --- Inner operations ---
  void post_message(USB_DEVICE_CHANGE& change);
  // The folder where numbered probe candidates are looked for (the local
  // form of the import's server folder).
  void update_probe_dir();
  bool probe_new_file(const std::u16string& temp,
                      const std::u16string& target,
                      std::string* content_hash,
                      bool* rotate);
  void set_known_sets(const import_file_map& keys,
                      const import_file_map& hashes);
  bool is_known_device_key(const std::string& key) const;
  bool is_known_content_hash(const std::string& hash) const;
  void check_waiting_disks();
  bool scan_disk(USB_DEVICE_CHANGE& record);

  // --- Portable devices ---
  void portable_scan_tick();
  void scan_portable_devices();
  void walk_device_folders(platform::portable_device& content,
                           const std::string& id,
                           USB_DEVICE_CHANGE change);
  int walk_media_objects(platform::portable_device& content,
                         const std::string& id,
                         USB_DEVICE_CHANGE change);
  // Copies the object into a slot of its own below the probe folder.
  bool transfer_object(platform::portable_device& content,
                       const std::string& id,
                       std::u16string* temp,
                       const std::string& name);

  // --- The removable disks of this machine ---
  // Mount points of the removable volumes.
  static void list_removable_drives(std::vector<std::u16string>* out);
  // The disk's identity: udev's serial of its device (ID_SERIAL_SHORT,
  // else ID_SERIAL, else the volume's ID_FS_UUID), lower-cased and made a
  // safe name; false when the root is no removable volume or has none.
  static bool removable_disk_serial(const std::u16string& root,
                                    std::string* serial);
  // The volume's label ("可移动磁盘" when it has none). False with error -1
  // when the root is no removable volume, with the system's error number
  // when the volume cannot be read yet.
  static bool volume_label(const std::u16string& root,
                           int* error,
                           std::u16string* label);
  static bool has_media_folder(const std::u16string& root);

  const std::map<std::string, USB_DEVICE_CHANGE>& devices() const {
    return devices_;
  }
  const std::map<std::u16string, USB_DEVICE_CHANGE>& disks() const {
    return disks_;
  }
  bool disk_timer_running() const { return disk_timer_.is_running(); }
  bool portable_timer_running() const { return portable_timer_.is_running(); }
  int tick() const { return tick_; }
  const std::map<std::string, USB_DEVICE_CHANGE>& portable_devices() const {
    return portable_devices_;
  }
  const std::u16string& probe_dir() const { return probe_dir_; }
  const std::u16string& temp_dir() const { return temp_dir_; }

 private:
  bool apple_device_ = false;
  platform::repeating_timer portable_timer_;
  platform::repeating_timer disk_timer_;
  bool probe_found_ = false;
  std::map<std::string, USB_DEVICE_CHANGE> devices_;    // by series
  std::map<std::u16string, USB_DEVICE_CHANGE> disks_;   // by drive root
  std::u16string import_server_dir_;
  std::u16string probe_dir_;
  import_file_map known_keys_;
  import_file_map known_hashes_;
  bool storage_level_ = false;
  std::map<std::string, USB_DEVICE_CHANGE> portable_devices_;  // by id
  int tick_ = 0;
  std::u16string temp_dir_;
};

// The name a disk is announced under: the last component of its mount
// point, made a safe name ("disk" when it has none).
std::u16string disk_display_name(const std::u16string& root);

}  // namespace engine
