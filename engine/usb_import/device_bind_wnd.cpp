/*
 * Turns a bare "something changed" signal into single arrivals and removals by comparing a fresh
 * listing with the one kept from last time. Create takes the first listings and then starts the
 * watcher, whose callback runs OnDeviceChange; that notifies the differences and keeps the new
 * listings. Destroy takes the watcher away and stops it.
 */
#include "engine/usb_import/device_bind_wnd.h"

#include "engine/core/engine_singleton.h"
#include "engine/usb_import/CUsbImport.h"
#include "platform/portable/portable_device.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

// Create takes this lock while holding lock_, so code holding this one must not go on to take
// lock_.
std::mutex g_factory_lock;
DeviceBindWnd::watcher_factory g_factory;  // guarded by g_factory_lock

std::set<std::string> mounted_volumes() {
  std::set<std::string> out;
  for (const platform::removable_volume& v : platform::removable_volumes())
    out.insert(v.root);
  return out;
}

std::set<std::string> portable_devices() {
  std::set<std::string> out;
  std::unique_ptr<platform::portable_device_manager> manager =
      platform::make_portable_device_manager();
  std::vector<std::string> ids;
  // With no manager or a failed listing the set stays empty, the same answer as when no device is
  // connected.
  if (manager && manager->device_ids(&ids))
    out.insert(ids.begin(), ids.end());
  return out;
}

}  // namespace

DeviceBindWnd::DeviceBindWnd() = default;

// The watcher must end before the members go, because its callback captures this and uses both
// sets.
DeviceBindWnd::~DeviceBindWnd() {
  if (watcher_)
    watcher_->stop();
}

DeviceBindWnd* DeviceBindWnd::GetInstance() {
  return engine_singleton<DeviceBindWnd>::get();
}

void DeviceBindWnd::set_watcher_factory(watcher_factory factory) {
  std::lock_guard<std::mutex> hold(g_factory_lock);
  g_factory = std::move(factory);
}

bool DeviceBindWnd::Create() {
  std::lock_guard<std::mutex> hold(lock_);
  if (watcher_)
    return true;
  {
    std::lock_guard<std::mutex> factory_hold(g_factory_lock);
    watcher_ = g_factory ? g_factory() : platform::make_udev_device_watcher();
  }
  if (!watcher_)
    return false;
  // Both listings are filled before start, so the callback finds them complete and has something
  // to compare with.
  volumes_ = mounted_volumes();
  portables_ = portable_devices();
  // A watcher that failed to start is discarded; otherwise created() would answer true and the
  // next Create would return early without trying again.
  if (!watcher_->start([this] { OnDeviceChange(); })) {
    watcher_.reset();
    return false;
  }
  return true;
}

bool DeviceBindWnd::Destroy() {
  usb_device_mgr::Destroy();
  // Moving the watcher out under the lock makes created() false at once, and a second Destroy
  // finds nothing to stop.
  std::unique_ptr<platform::device_watcher> watcher;
  {
    std::lock_guard<std::mutex> hold(lock_);
    watcher = std::move(watcher_);
  }
  // Stopped outside the lock: a change being handled may still be running.
  if (watcher)
    watcher->stop();
  return true;
}

bool DeviceBindWnd::created() const {
  std::lock_guard<std::mutex> hold(lock_);
  return watcher_ != nullptr;
}

void DeviceBindWnd::OnDeviceChange() {
  const std::set<std::string> now = mounted_volumes();
  usb_device_mgr* devices = usb_device_mgr::GetInstance();
  // With volumes_ {A, B} and now {B, C}, this loop notifies the arrival of C and the next one the
  // removal of A; B is in both and stays silent.
  for (const std::string& root : now) {
    if (!volumes_.count(root))
      devices->NotifyVolumeChange(platform::utf8_to_utf16(root), true);
  }
  for (const std::string& root : volumes_) {
    if (!now.count(root))
      devices->NotifyVolumeChange(platform::utf8_to_utf16(root), false);
  }
  volumes_ = now;
  const std::set<std::string> portables = portable_devices();
  for (const std::string& id : portables) {
    if (!portables_.count(id))
      devices->NotifyDeviceInterface(id, true);
  }
  for (const std::string& id : portables_) {
    if (!portables.count(id))
      devices->NotifyDeviceInterface(id, false);
  }
  portables_ = portables;
}

}  // namespace engine
