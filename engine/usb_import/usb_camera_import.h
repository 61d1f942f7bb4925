// usb_camera_import: the import of phones and cameras reached as portable
// devices (platform/portable/portable_device.h). The dispatcher sets the
// importer base up for the device and calls Start; from then on it works on
// the import thread in ticks of 1.5 s: each tick opens every portable device
// present, finds the folders "DCIM" and "Pictures" on its storages, counts
// the media objects not imported from it before (and reports that count),
// then copies each into the staging folder and hands it to the importer
// base. A scan that completes, or the fourth scan that could not, reports
// the end of the import to the dispatcher.
//
// The device helpers below (the client information, the open with its
// read-only retry, the names, the copy of an object) serve the scanner's
// probe of portable devices as well.
//
// Thread-safety: one engine singleton used on the import thread, except
// add_imported_count, which the import manager calls on the sync thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/usb_import/usb_device_base.h"
#include "platform/base/timer.h"
#include "platform/portable/portable_device.h"

namespace engine {

class usb_camera_import : public usb_device_base {
 public:
  // The ids of the storages below which only the top level is examined.
  static bool is_limited_storage(const std::string& id) {
    return id == "s10001" || id == "s20001";
  }

  usb_camera_import();
  ~usb_camera_import() override;

  static usb_camera_import* GetInstance();

  // Starts the ticks (the first 1.5 s later); answers 0.
  int Start();
  void OnTimer();
  // 0 when the scan is done; anything else asks for another tick.
  int32_t ScanDevices();
  // mode 0 counts the new objects, mode 1 imports them.
  void WalkObject(const std::string& id,
                  platform::portable_device& content,
                  const USB_DEVICE_CHANGE& record,
                  int mode);
  void CountNewObjects(platform::portable_device& content,
                       const std::string& id,
                       const USB_DEVICE_CHANGE& record);
  // `pending`: the keys the count found new (pending_keys_), looked up once
  // per object.
  void ImportNewObjects(platform::portable_device& content,
                        const std::string& id,
                        const USB_DEVICE_CHANGE& record,
                        const std::unordered_set<std::string>& pending);
  // Copies the object into a slot of its own below the staging folder under
  // the (made safe) name; false when nothing was copied.
  bool CopyObjectToFile(platform::portable_device& content,
                        const std::string& id,
                        std::u16string* staged,
                        const std::string& name);
  void Reset();
  // A file the import manager moved for this import (sync thread).
  void add_imported_count() { ++imported_count_; }

  // --- Device helpers (the scanner's too) ---
  static void FillClientInformation(platform::portable_client_info* out);
  static bool IsMassStorageDevice(platform::portable_device_manager& manager,
                                  const std::string& id);
  static std::string ReadDeviceFriendlyName(
      platform::portable_device_manager& manager,
      const std::string& id);
  static std::string ReadDeviceDescription(
      platform::portable_device_manager& manager,
      const std::string& id);
  // Opens the device; a refused open is tried once more with read access
  // only, which then stays in `client`.
  static platform::portable_open OpenDevice(
      platform::portable_device_manager& manager,
      const std::string& id,
      platform::portable_client_info* client,
      std::unique_ptr<platform::portable_device>* out);
  // Copies the source into the file descriptor with a buffer of the size the
  // device proposed, kept between 64 KiB and 4 MiB; false on a failed read
  // or write or when the buffer cannot be had.
  static bool CopyStream(int fd,
                         platform::portable_reader& source,
                         size_t proposed_size,
                         uint64_t* written);
  // Tests make the buffer's allocation fail (null restores new[]).
  using buffer_allocator = char* (*)(size_t);
  static void set_buffer_allocator_for_testing(buffer_allocator allocate);

  bool scan_timer_running() const { return scan_timer_.is_running(); }
  const std::vector<std::string>& pending_keys() const {
    return pending_keys_;
  }
  int attempts() const { return attempts_; }
  uint32_t new_count() const { return new_count_; }
  uint64_t new_size() const { return new_size_; }

 private:
  template <typename Fn>
  void for_each_child(platform::portable_device& content,
                      const std::string& id,
                      Fn fn);
  std::vector<std::string> pending_keys_;
  int attempts_ = 0;
  bool devices_found_ = false;
  uint32_t new_count_ = 0;
  uint64_t new_size_ = 0;
  bool in_storage_ = false;
  platform::repeating_timer scan_timer_;
};

// --- Names of the portable devices' objects ---

// The device key of a media object that the walks take (made from its
// original name, size and creation date); false when the object is not
// one, with `skip` set when its subtree is left out too (a name beginning
// with ".", an unspecified type whose extension is no media extension, no
// original name).
bool portable_media_key(const platform::portable_object& o,
                        std::string* key,
                        bool* skip);
// The text after the first "." of a name (the whole name without one).
std::string text_after_first_dot(const std::string& name);
// Whether a device's description names an Apple device.
bool is_apple_description(const std::u16string& description);
// The name an Apple device's object is imported under, from its creation
// date ("Y/M/D H:MM:SS"), the CRC text of its content hash and the staged
// file's name: "YYYYMMDD_HHMMSS_<staged name>" (the digits of the time
// only), "YYYYMMDD_<staged name>" for a date without a time,
// "IMG_<crc><extension>" without a readable date.
std::u16string apple_import_name(const std::string& created,
                                 const std::string& crc,
                                 const std::u16string& staged_name);
// The name the scanner compares an Apple device's object under, from its
// Exif date text ("YYYY:MM:DD HH:MM:SS"): "YYYYMMDD_HHMMSS_IMG_<tag><ext>"
// from its digits, or "IMG_<tag><ext>" without a date.
std::u16string apple_probe_name(const std::string& exif_date,
                                const std::string& tag,
                                const std::u16string& extension);
// The extension of a file name with its dot ("" without one).
std::u16string extension_of(const std::u16string& name);
// The copy buffer's size for the size a device proposes.
size_t copy_buffer_size(size_t proposed);
// Copies an object into a new slot below `folder`, under the name made safe;
// false (nothing left behind) when it cannot be read or written.
bool copy_portable_object(platform::portable_device& content,
                          const std::string& id,
                          const std::u16string& folder,
                          const std::string& name,
                          std::u16string* path);

}  // namespace engine
