#include "engine/usb_import/usb_import_links.h"

#include <atomic>

#include "engine/usb_import/sync_usb_info_mgr.h"
#include "engine/core/ct_data.h"

namespace engine {

namespace {
usb_import_links g_neutral;
std::atomic<usb_import_links*> g_links{&g_neutral};
}  // namespace

usb_import_links::~usb_import_links() = default;

bool usb_import_links::post_to_sync(const platform::location&,
                                    platform::closure) {
  return false;
}

bool usb_import_links::post_delayed_to_sync(const platform::location&,
                                            platform::closure,
                                            uint64_t) {
  return false;
}

bool usb_import_links::session_token(std::string*) {
  return false;
}

bool usb_import_links::send_usb_info(const std::string&, uint32_t) {
  return false;
}

void usb_import_links::cancel_usb_info() {}

bool usb_import_links::send_import_folder(const std::u16string&,
                                          const std::string&) {
  return false;
}

void usb_import_links::report_device_arrival_event() {}

bool usb_import_links::download_target_known(const std::string&) {
  return false;
}

void usb_import_links::scan_all_devices(const import_file_map&,
                                        const import_file_map&) {}

void usb_import_links::watch_portable_devices(const import_file_map&,
                                              const import_file_map&) {}

void usb_import_links::on_disk_arrival(const std::u16string&,
                                       const std::string&,
                                       const import_file_map&,
                                       const import_file_map&) {}

void usb_import_links::ignore_device(const std::string&) {}

void usb_import_links::import_device(const std::u16string&,
                                     std::unique_ptr<import_file_map>,
                                     std::unique_ptr<import_file_map>,
                                     const USB_DEVICE_ITEM&) {
  // Nothing can import the device: it ends at once, so that the queue moves
  // on.
  post_to_sync(FROM_HERE_NAMED("usb_import_dispatcher::NotifyImportComplete"),
               [] {
                 sync_usb_info_mgr::GetInstance()->OnDeviceImportComplete(
                     nullptr, 0, false);
               });
}

void usb_import_links::add_imported_count() {}

bool usb_import_links::folder_cloud_only(const std::u16string&) {
  return false;
}

bool usb_import_links::journal_has(const std::u16string&) {
  return false;
}

bool usb_import_links::upload_to_cloud(std::vector<std::u16string>,
                                       const std::u16string&) {
  return false;
}

void usb_import_links::send_statistics(std::unique_ptr<ct_data>) {}

bool usb_import_links::create_device_window() {
  return false;
}

void usb_import_links::destroy_device_window() {}

usb_import_links& get_usb_import_links() {
  return *g_links.load();
}

void set_usb_import_links(usb_import_links* links) {
  g_links.store(links ? links : &g_neutral);
}

}  // namespace engine
