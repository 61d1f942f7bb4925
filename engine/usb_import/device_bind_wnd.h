// DeviceBindWnd: the receiver of device notifications. Where a desktop
// would send device-change messages to a hidden window, this one watches
// udev's block devices and the mount table (platform::device_watcher) and
// turns what changed into the events the import acts on: a removable
// volume was mounted (arrived) or went away, each handed to
// usb_device_mgr::NotifyVolumeChange, and a portable device (a phone or
// camera, platform/portable/) appeared or went away, each handed to
// usb_device_mgr::NotifyDeviceInterface. It starts nothing by itself:
// CUsbImport::Init makes it (Create), Uninit ends it (Destroy), and the
// events are acted on only once the client has asked for a device scan.
//
// Volumes and portable devices already there when it is made are not
// arrivals (the client's scan covers them).
//
// One engine singleton (deleted with the engine's at-exit list, which ends
// its watcher).
//
// Thread-safety: Create and Destroy on the thread that called
// IUsbImport::Init; the changes are read on the watcher's own thread, which
// Destroy ends before it returns.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/sysinfo/removable_media.h"

namespace engine {

class DeviceBindWnd {
 public:
  using watcher_factory =
      std::function<std::unique_ptr<platform::device_watcher>()>;

  DeviceBindWnd();
  virtual ~DeviceBindWnd();

  static DeviceBindWnd* GetInstance();

  // Starts watching; true when it watches (also when it did already).
  bool Create();
  // Ends the watch and resets the notification flags. Always true.
  bool Destroy();
  bool created() const;

  // Compares the removable volumes with those seen last and notifies each
  // arrival and removal (the watcher calls it).
  void OnDeviceChange();

  // Tests give their own watcher; null restores udev's.
  static void set_watcher_factory(watcher_factory factory);

 private:
  mutable std::mutex lock_;
  std::unique_ptr<platform::device_watcher> watcher_;  // guarded by lock_
  std::set<std::string> volumes_;  // the watcher's thread (and Create)
  std::set<std::string> portables_;  // the watcher's thread (and Create)
};

}  // namespace engine
