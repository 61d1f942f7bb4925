// CUsbImport: the photo-import service the plug-in registers with the host
// (IUsbImport). The client advises one sink of IUsbImportEvents and drives
// the import with the methods below; every outcome reaches it only as one of
// the five events. The work behind each method is posted to the thread that
// owns it: the device queue and the manager on the sync thread, the ignore
// of a device on the scan worker.
//
// Event payloads: a JSON object for four of the events (keys in a fixed
// order, 64-bit sizes as decimal strings), the import folder's cloud path
// for OnImportDirectoryChanged.
//
// Thread-safety: every method may be called from any thread. Init and Uninit
// belong to the client thread that receives device notifications. Events
// are raised on the firing thread (the scan worker for OnUsbDeviceDetected,
// the sync thread for the others); sinks are called outside the raiser's
// lock, so a sink may advise or unadvise from inside an event.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "common/com_utility/EventsRaiser.h"
#include "interfaces/plexa.h"
#include "platform/com/object.h"

namespace engine {

// The state of the device notifications: `auto_import` (set by
// SetImportFlag, initially true) gates every reaction to device arrivals;
// `watching` (set by ScanUsbDevice, initially false) lets arrivals be acted
// on at all. One process-wide object, made on first use. Uninit puts both
// flags back to their first values (Destroy); the object itself lives until
// the engine's at-exit list runs, since the scan worker may be reading it.
class usb_device_mgr {
 public:
  usb_device_mgr() = default;
  static usb_device_mgr* GetInstance();
  static void Destroy();
  // A removable volume was mounted at `root` (arrived) or went away: the
  // arrival of a disk with a serial becomes a scan of it (the manager's
  // AdvUdiskPre on the sync thread) while both flags are set; a removal is
  // handed to the scanner on the scan worker.
  void NotifyVolumeChange(const std::u16string& root, bool arrived);
  // A portable device (named by its id) arrived or left: while watching,
  // an arrival becomes a watch of the portable devices (the manager's
  // AdvCameraPre on the sync thread) when automatic import is on; a
  // removal has the scanner forget the devices that left.
  void NotifyDeviceInterface(const std::string& name, bool arrived);

  std::atomic<bool> auto_import{true};
  std::atomic<bool> watching{false};
};

class CUsbImport : public platform::com_object_root<IUsbImport>,
                   public CEventsRaiser<IUsbImportEvents> {
 public:
  CUsbImport();
  ~CUsbImport() override;

  // IUsbImport
  HRESULT AddEventSink(IUsbImportEvents* sink) override;
  HRESULT RemoveEventSink(IUsbImportEvents* sink) override;
  HRESULT Init() override;
  HRESULT Uninit() override;
  HRESULT StartImport(const char16_t* series) override;
  HRESULT StopImport(uint32_t index) override;
  HRESULT IgnoreImport(const char16_t* series) override;
  HRESULT ScanUsbDevice() override;
  HRESULT SetImportDirectory(const char16_t* cloud_path) override;
  HRESULT SetImportFlag(int32_t automatic) override;
  HRESULT Reserved(int32_t value) override;

  bool initialized() const { return initialized_marker_ != nullptr; }

  // The events, each with its payload built here.
  void FireDeviceDetected(const std::u16string& descriptor,
                          const std::string& series,
                          const std::u16string& device_name);
  void FireImportStart(const std::u16string& device_name,
                       const std::u16string& import_path,
                       int32_t db_index,
                       uint32_t total_cnt,
                       uint64_t total_size,
                       const std::u16string& descriptor,
                       const std::string& series);
  void FireImportProgress(uint32_t cur_cnt,
                          uint64_t left_size,
                          const std::u16string& left_time,
                          const std::u16string& path,
                          uint64_t speed);
  void FireImportComplete(uint32_t total_import_cnt,
                          uint64_t total_import_size,
                          const std::u16string& device_name,
                          bool device_exist,
                          const std::u16string& descriptor);
  void FireImportDirectoryChanged(const std::u16string& cloud_path);

 private:
  void fire(HRESULT (IUsbImportEvents::*slot)(BSTR),
            const std::u16string& text);

  std::unique_ptr<uint8_t>
      initialized_marker_;  // exists between Init and Uninit
};

}  // namespace engine
