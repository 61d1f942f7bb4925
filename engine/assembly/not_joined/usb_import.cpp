// Seams of the photo import that wait for its device side: the device
// scanner (camera, phone and disk probes, run on the scan worker), the
// device importers (run on the import thread) and the device-notification
// window. Until they exist no device is ever found, so nothing reaches the
// import queue from a device; a device queued anyway is reported imported
// with nothing in it, so that the queue moves on.
#include "engine/assembly/engine_usb_import.h"
#include "engine/assembly/not_joined/not_joined.h"

namespace engine {

namespace {
constexpr char kModule[] = "usb_import";
}  // namespace

void engine_usb_import_links::scan_all_devices(const import_file_map&,
                                               const import_file_map&) {
  not_joined(kModule, "usb_import_links::scan_all_devices");
}

void engine_usb_import_links::watch_portable_devices(const import_file_map&,
                                                     const import_file_map&) {
  not_joined(kModule, "usb_import_links::watch_portable_devices");
}

void engine_usb_import_links::on_disk_arrival(const std::u16string&,
                                              const std::string&,
                                              const import_file_map&,
                                              const import_file_map&) {
  not_joined(kModule, "usb_import_links::on_disk_arrival");
}

void engine_usb_import_links::ignore_device(const std::string&) {
  not_joined(kModule, "usb_import_links::ignore_device");
}

void engine_usb_import_links::import_device(
    const std::u16string& server_folder,
    std::unique_ptr<import_file_map> known_files,
    std::unique_ptr<import_file_map> device_files,
    const USB_DEVICE_ITEM& device) {
  not_joined(kModule, "usb_import_links::import_device");
  usb_import_links::import_device(server_folder, std::move(known_files),
                                  std::move(device_files), device);
}

void engine_usb_import_links::add_imported_count() {
  not_joined(kModule, "usb_import_links::add_imported_count");
}

bool engine_usb_import_links::create_device_window() {
  not_joined(kModule, "usb_import_links::create_device_window");
  return false;
}

void engine_usb_import_links::destroy_device_window() {
  not_joined(kModule, "usb_import_links::destroy_device_window");
}

}  // namespace engine
