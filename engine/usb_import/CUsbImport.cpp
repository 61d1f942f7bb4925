/*
 * Takes the client's import requests and the device notifications, and turns both into tasks for
 * the threads that own the work; outcomes come back as event payloads. Requests copy their
 * arguments and return S_OK at once, so the return value says nothing about the result. The two
 * atomic flags of usb_device_mgr tie the halves together: ScanUsbDevice lets notifications
 * through, SetImportFlag can hold them back, and Uninit resets both.
 */
#include "engine/usb_import/CUsbImport.h"

#include <nlohmann/json.hpp>

#include <mutex>

#include "common/com_utility/mutex.h"
#include "engine/core/engine_singleton.h"
#include "engine/usb_import/advance_camera_scan.h"
#include "engine/usb_import/advance_usbimport.h"
#include "engine/usb_import/sync_usb_info_mgr.h"
#include "engine/usb_import/usb_collection_mgr.h"
#include "engine/usb_import/usb_import_links.h"
#include "platform/com/bstr.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

using ordered_json = nlohmann::ordered_json;


std::string utf8(const std::u16string& text) {
  return platform::utf16_to_utf8(text);
}

// Indent -1 gives one compact line, and ensure_ascii false leaves non-ASCII letters unescaped.
// ordered_json writes keys in insertion order, so the order of assignments in a Fire method is the
// order the client sees.
std::u16string json_text(const ordered_json& j) {
  // Invalid UTF-8 from a device's name is replaced rather than thrown on.
  return platform::utf8_to_utf16(
      j.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

// A device key from the client: its UTF-8 bytes; an absent text is empty.
std::string series_of(const char16_t* series) {
  return series ? platform::utf16_to_utf8(series) : std::string();
}

}  // namespace

usb_device_mgr* usb_device_mgr::GetInstance() {
  return engine_singleton<usb_device_mgr>::get();
}

void usb_device_mgr::Destroy() {
  usb_device_mgr* devices = GetInstance();
  devices->auto_import.store(true);
  devices->watching.store(false);
}

void usb_device_mgr::NotifyVolumeChange(const std::u16string& root,
                                        bool arrived) {
  if (!auto_import.load() || !watching.load())
    return;
  if (arrived) {
    std::string serial;
    if (!advance_camera_scan::removable_disk_serial(root, &serial))
      return;  // a disk without identity cannot be told from others
    get_usb_import_links().post_to_sync(
        FROM_HERE_NAMED("usb_device_mgr::NotifyVolumeChange"),
        [root, serial] {
          sync_usb_info_mgr::GetInstance()->AdvUdiskPre(root, serial);
        });
    return;
  }
  if (advance_usbimport* worker = get_advance_usbimport()) {
    worker->PostTask(FROM_HERE_NAMED("usb_device_mgr::NotifyVolumeChange"),
                     [root] {
                       advance_camera_scan::GetInstance()->on_volume_removed(
                           root);
                     });
  }
}

// The name only has to be non-empty: neither path passes it on, and the scanner lists the devices
// anew. Automatic import is tested for arrivals alone, so a device unplugged while it is off is
// still forgotten and can be probed afresh on its return.
void usb_device_mgr::NotifyDeviceInterface(const std::string& name,
                                           bool arrived) {
  if (!watching.load() || name.empty())
    return;
  if (arrived) {
    if (!auto_import.load())
      return;
    get_usb_import_links().post_to_sync(
        FROM_HERE_NAMED("usb_device_mgr::NotifyDeviceInterface"),
        [] { sync_usb_info_mgr::GetInstance()->AdvCameraPre(); });
    return;
  }
  if (advance_usbimport* worker = get_advance_usbimport()) {
    worker->PostTask(FROM_HERE_NAMED("usb_device_mgr::NotifyDeviceInterface"),
                     [] {
                       advance_camera_scan::GetInstance()
                           ->check_portable_devices();
                     });
  }
}

CUsbImport::CUsbImport() = default;

CUsbImport::~CUsbImport() {
  // The manager keeps a plain pointer; it must not outlive the object.
  if (sync_usb_info_mgr::exists())
    sync_usb_info_mgr::GetInstance()->forget_events(this);
}

HRESULT CUsbImport::AddEventSink(IUsbImportEvents* sink) {
  return Advise(sink);
}

HRESULT CUsbImport::RemoveEventSink(IUsbImportEvents* sink) {
  return Unadvise(sink);
}

HRESULT CUsbImport::Init() {
  initialized_marker_ = std::make_unique<uint8_t>(0);
  // A window that cannot be made leaves the service running without device
  // notifications.
  get_usb_import_links().create_device_window();
  return S_OK;
}

// Tasks already posted are not cancelled. The flag reset also undoes an earlier SetImportFlag(0),
// so a client that wants automatic import off must say so again.
HRESULT CUsbImport::Uninit() {
  initialized_marker_.reset();
  get_usb_import_links().destroy_device_window();
  usb_device_mgr::Destroy();
  return S_OK;
}

// A null series is posted as an empty key. S_OK means the request was handed over, not that an
// import began.
HRESULT CUsbImport::StartImport(const char16_t* series) {
  std::string key = series_of(series);
  get_usb_import_links().post_to_sync(
      FROM_HERE_NAMED("CUsbImport::StartImport"), [key = std::move(key)] {
        usb_collection_mgr::GetInstance()->StartDevice(key);
      });
  return S_OK;
}

HRESULT CUsbImport::StopImport(uint32_t index) {
  get_usb_import_links().post_to_sync(
      FROM_HERE_NAMED("CUsbImport::StopImport"),
      [index] { usb_collection_mgr::GetInstance()->StopImport(index); });
  return S_OK;
}

HRESULT CUsbImport::IgnoreImport(const char16_t* series) {
  std::string key = series_of(series);
  if (advance_usbimport* worker = get_advance_usbimport()) {
    worker->PostTask(
        FROM_HERE_NAMED("CUsbImport::IgnoreImport"),
        [key = std::move(key)] { get_usb_import_links().ignore_device(key); });
  }
  return S_OK;
}

// watching is set even when automatic import is off, so a later SetImportFlag(1) is enough for new
// arrivals to be acted on. Devices already plugged in are not looked at by that switch; they need
// another call of this method.
HRESULT CUsbImport::ScanUsbDevice() {
  usb_device_mgr* devices = usb_device_mgr::GetInstance();
  devices->watching.store(true);
  if (!devices->auto_import.load())
    return S_OK;
  get_usb_import_links().post_to_sync(
      FROM_HERE_NAMED("CUsbImport::ScanUsbDevice"),
      [] { sync_usb_info_mgr::GetInstance()->AdvInitPre(); });
  return S_OK;
}

HRESULT CUsbImport::SetImportDirectory(const char16_t* cloud_path) {
  if (!cloud_path)
    return S_OK;  // no folder to apply
  std::u16string folder(cloud_path);
  get_usb_import_links().post_to_sync(
      FROM_HERE_NAMED("CUsbImport::SetImportDirectory"),
      [folder = std::move(folder)] {
        sync_usb_info_mgr::GetInstance()->ApplyImportDirectory(folder);
      });
  return S_OK;
}

// Any non-zero value, also -1, means on. The flag starts no scan by itself, yet it is read again
// just before a device is announced, so switching it off also silences a scan under way.
HRESULT CUsbImport::SetImportFlag(int32_t automatic) {
  usb_device_mgr::GetInstance()->auto_import.store(automatic != 0);
  return S_OK;
}

HRESULT CUsbImport::Reserved(int32_t) {
  return S_OK;
}

// The length is passed along, so a NUL inside the text does not cut it. An empty text still gives
// a valid BSTR and the event goes out; a failed allocation drops the event. The payload is freed
// once Fire returns, so a sink that needs it longer has to copy it.
void CUsbImport::fire(HRESULT (IUsbImportEvents::*slot)(BSTR),
                      const std::u16string& text) {
  BSTR payload = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (!payload)
    return;
  Fire(slot, payload);
  SysFreeString(payload);
}

void CUsbImport::FireDeviceDetected(const std::u16string& descriptor,
                                    const std::string& series,
                                    const std::u16string& device_name) {
  ordered_json j;
  j["device_descriptor"] = utf8(descriptor);
  j["series"] = series;
  j["device_name"] = utf8(device_name);
  fire(&IUsbImportEvents::OnUsbDeviceDetected, json_text(j));
}

// The size is text because many JSON readers hold numbers as doubles, exact only up to 2^53:
// 9007199254740993 would be read as 9007199254740992. The 32-bit values stay numbers.
void CUsbImport::FireImportStart(const std::u16string& device_name,
                                 const std::u16string& import_path,
                                 int32_t db_index,
                                 uint32_t total_cnt,
                                 uint64_t total_size,
                                 const std::u16string& descriptor,
                                 const std::string& series) {
  ordered_json j;
  j["device_name"] = utf8(device_name);
  j["import_path"] = utf8(import_path);
  j["db_index"] = db_index;
  j["total_cnt"] = total_cnt;
  j["total_size"] = std::to_string(total_size);
  j["device_descriptor"] = utf8(descriptor);
  j["series"] = series;
  fire(&IUsbImportEvents::OnImportStart, json_text(j));
}

// left_time arrives as finished text and is not computed here. Clients look values up by key, so
// zem_path has to keep its spelling.
void CUsbImport::FireImportProgress(uint32_t cur_cnt,
                                    uint64_t left_size,
                                    const std::u16string& left_time,
                                    const std::u16string& path,
                                    uint64_t speed) {
  ordered_json j;
  j["cur_cnt"] = cur_cnt;
  j["left_size"] = std::to_string(left_size);
  j["left_time"] = utf8(left_time);
  j["zem_path"] = utf8(path);
  j["trans_speed"] = std::to_string(speed);
  fire(&IUsbImportEvents::OnImportProgress, json_text(j));
}

void CUsbImport::FireImportComplete(uint32_t total_import_cnt,
                                    uint64_t total_import_size,
                                    const std::u16string& device_name,
                                    bool device_exist,
                                    const std::u16string& descriptor) {
  ordered_json j;
  j["total_import_cnt"] = total_import_cnt;
  j["total_import_size"] = std::to_string(total_import_size);
  j["device_name"] = utf8(device_name);
  j["device_exist"] = device_exist;
  j["device_descriptor"] = utf8(descriptor);
  fire(&IUsbImportEvents::OnImportComplete, json_text(j));
}

void CUsbImport::FireImportDirectoryChanged(const std::u16string& cloud_path) {
  fire(&IUsbImportEvents::OnImportDirectoryChanged, cloud_path);
}

}  // namespace engine
