// Seams of the photo import that wait for its portable-device side (the
// camera and phone probe run on the scan worker, and their importer run on
// the import thread). Until they exist no portable device is ever found; a
// portable device queued anyway is reported imported with nothing in it, so
// that the queue moves on. Removable disks are joined in engine_usb_import.
#include "engine/assembly/engine_usb_import.h"
#include "engine/assembly/not_joined/not_joined.h"

namespace engine {

namespace {
constexpr char kModule[] = "usb_import";
}  // namespace

void engine_usb_import_links::watch_portable_devices(const import_file_map&,
                                                     const import_file_map&) {
  not_joined(kModule, "usb_import_links::watch_portable_devices");
}

void engine_usb_import_links::import_portable_device(
    const std::u16string& server_folder,
    std::unique_ptr<import_file_map> known_files,
    std::unique_ptr<import_file_map> device_files,
    const USB_DEVICE_ITEM& device) {
  not_joined(kModule, "usb_import_links::import_device (portable device)");
  usb_import_links::import_device(server_folder, std::move(known_files),
                                  std::move(device_files), device);
}

void engine_usb_import_links::add_imported_count() {
  not_joined(kModule, "usb_import_links::add_imported_count");
}

}  // namespace engine
