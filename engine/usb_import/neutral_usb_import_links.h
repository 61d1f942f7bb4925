// neutral_usb_import_links: the photo import's links while none are set
// (see usb_import_links.h): nothing around it takes its posts, commands or
// devices. Posts run nothing and answer false, there is no session, nothing
// is sent, scans find nothing, a device import ends at once with nothing
// imported (its end posted to the sync thread), no device window is made.
//
// The one body of these answers: the import keeps one as its standalone
// links (usb_import_links.cpp), and the engine's test kit hands the class to
// tests (engine/test/neutral_usb_import_links.h), whose doubles derive from
// it. The engine's links derive from the pure usb_import_links, never from
// this class (engine/assembly/neutral_links_check.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/ct_data.h"
#include "engine/usb_import/sync_usb_info_mgr.h"
#include "engine/usb_import/usb_import_links.h"

namespace engine {

class neutral_usb_import_links : public usb_import_links {
 public:
  bool post_to_sync(const platform::location&, platform::closure) override {
    return false;
  }
  bool post_delayed_to_sync(const platform::location&,
                            platform::closure,
                            uint64_t) override {
    return false;
  }
  bool session_token(std::string*) override { return false; }
  bool send_usb_info(const std::string&, uint32_t) override { return false; }
  void cancel_usb_info() override {}
  bool send_import_folder(const std::u16string&, const std::string&) override {
    return false;
  }
  void report_device_arrival_event() override {}
  bool download_target_known(const std::string&) override { return false; }
  void scan_all_devices(const import_file_map&,
                        const import_file_map&) override {}
  void watch_portable_devices(const import_file_map&,
                              const import_file_map&) override {}
  void on_disk_arrival(const std::u16string&,
                       const std::string&,
                       const import_file_map&,
                       const import_file_map&) override {}
  void ignore_device(const std::string&) override {}
  void import_device(const std::u16string&,
                     std::unique_ptr<import_file_map>,
                     std::unique_ptr<import_file_map>,
                     const USB_DEVICE_ITEM&) override {
    // Nothing can import the device: it ends at once, so that the queue
    // moves on.
    post_to_sync(FROM_HERE_NAMED("usb_import_dispatcher::NotifyImportComplete"),
                 [] {
                   sync_usb_info_mgr::GetInstance()->OnDeviceImportComplete(
                       nullptr, 0, false);
                 });
  }
  void add_imported_count() override {}
  bool folder_cloud_only(const std::u16string&) override { return false; }
  bool journal_has(const std::u16string&) override { return false; }
  bool upload_to_cloud(std::vector<std::u16string>,
                       const std::u16string&) override {
    return false;
  }
  void send_statistics(std::unique_ptr<ct_data>) override {}
  bool create_device_window() override { return false; }
  void destroy_device_window() override {}
};

}  // namespace engine
