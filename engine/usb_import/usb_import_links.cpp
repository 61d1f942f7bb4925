#include "engine/usb_import/usb_import_links.h"

#include <atomic>

#include "engine/core/ct_data.h"
#include "engine/usb_import/sync_usb_info_mgr.h"

namespace engine {

namespace {

// The import's links while none are set (see the header): nothing around it
// takes its posts, commands or devices.
class standalone_links final : public usb_import_links {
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
  bool send_import_folder(const std::u16string&,
                          const std::string&) override {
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
    post_to_sync(
        FROM_HERE_NAMED("usb_import_dispatcher::NotifyImportComplete"), [] {
          sync_usb_info_mgr::GetInstance()->OnDeviceImportComplete(nullptr, 0,
                                                                   false);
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

standalone_links g_standalone;
std::atomic<usb_import_links*> g_links{&g_standalone};

}  // namespace

usb_import_links::~usb_import_links() = default;

usb_import_links& get_usb_import_links() {
  return *g_links.load();
}

void set_usb_import_links(usb_import_links* links) {
  g_links.store(links ? links : &g_standalone);
}

}  // namespace engine
