/*
 * Holds the queue of devices to import, feeds them one at a time to the import dispatcher, and
 * keeps two keyed event counters. StartDevice turns an announced change into an item, AddDevice
 * gives it a database index and appends it, and DoNext posts the front item with both known-file
 * maps to the dispatcher. The item's `started` flag links these calls: DoNext sets it to 1, and
 * the following DoNext knows by it which item to drop. The queue has no lock of its own, while
 * each counter has one.
 */
#include "engine/usb_import/usb_collection_mgr.h"

#include <memory>
#include <mutex>

#include "engine/core/ct_data.h"
#include "engine/core/engine_singleton.h"
#include "engine/database/database_sync.h"
#include "engine/usb_import/sync_usb_info_mgr.h"
#include "engine/usb_import/usb_import_dispatcher.h"

namespace engine {

namespace {

// One statistics counter: a key -> count map and the lock that guards it.
struct usage_counter {
  explicit usage_counter(const char* counter_name) : name(counter_name) {}
  const char* name;
  std::mutex lock;
  std::map<std::string, int32_t> counts;  // guarded by lock

  // A key not seen before is created with 0, so its first event leaves 1.
  void count(const std::string& key) {
    std::lock_guard<std::mutex> hold(lock);
    ++counts[key];
  }
  bool report(ct_data& record, bool clear) {
    std::lock_guard<std::mutex> hold(lock);
    if (counts.empty())
      return false;
    if (record.record())
      record.set_name(name);
    for (const auto& [key, value] : counts)
      record.add_number(key, value);
    if (clear)
      counts.clear();
    return true;
  }
  void clear() {
    std::lock_guard<std::mutex> hold(lock);
    counts.clear();
  }
};

usage_counter& import_counter() {
  // A function-local static is constructed once even when several threads make the first call
  // together, so counting needs no set-up.
  static usage_counter counter("statistic_usbimport");
  return counter;
}

usage_counter& add_counter() {
  static usage_counter counter("statistic_usbadd");
  return counter;
}

}  // namespace

USB_DEVICE_ITEM make_device_item(const USB_DEVICE_CHANGE& change) {
  USB_DEVICE_ITEM item;
  // Kind 2 is treated as a camera and gets no path; AddDevice therefore compares paths for disks
  // only.
  item.is_camera = change.kind == 2;
  if (!item.is_camera)
    item.path = change.path;
  // The statistics service keeps no empty keys: a device the scanner gave
  // no key of its own is counted under its kind.
  item.stat_key = !change.stat_key.empty() ? change.stat_key
                  : item.is_camera         ? "camera"
                                           : "disk";
  item.series = change.series;
  item.device_key = change.device_id;
  // Lowers ASCII letters only, whatever the locale: "Vid_04A9" becomes "vid_04a9". AddDevice looks
  // cameras up by this key, so a different case must not look like another device.
  for (char& c : item.device_key) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  item.description = change.description;
  item.friendly_name = change.friendly_name;
  return item;
}

usb_collection_mgr* usb_collection_mgr::GetInstance() {
  return engine_singleton<usb_collection_mgr>::get();
}

bool usb_collection_mgr::DoNext(const import_file_map& known_files,
                                USB_DEVICE_ITEM* current) {
  // A started front item is the one handed over last time: [A started, B] becomes [B]. Calling
  // this while A is still importing would drop it from the queue too early.
  if (!items_.empty() && items_.front().started == 1)
    items_.erase(items_.begin());
  if (items_.empty()) {
    if (usb_import_dispatcher::exists())
      usb_import_dispatcher::GetInstance()->Stop();
    return false;
  }
  // This is a reference into the vector, so the queue must not grow or shrink before `started` is
  // set below.
  USB_DEVICE_ITEM& candidate = items_.front();
  // Both maps become the import thread's (shared only to travel in a task).
  auto device_files = std::make_shared<import_file_map>();
  sync_usb_info_mgr::GetInstance()->LoadDeviceImports(candidate.db_index,
                                                      device_files.get());
  std::u16string server_folder;
  sync_usb_info_mgr::GetInstance()->database()->get_auto_upload_jpeg_path(
      &server_folder);
  // The import thread gets a copy of its own, because the task moves the contents out and the
  // caller keeps its map.
  auto known = std::make_shared<import_file_map>(known_files);
  usb_import_dispatcher* dispatcher = usb_import_dispatcher::GetInstance();
  dispatcher->Start();
  dispatcher->PostTask(
      FROM_HERE_NAMED("usb_collection_mgr::DoNext"),
      [dispatcher, server_folder, known, device_files, device = candidate] {
        // The object outlives its thread's tasks: it is deleted only after
        // its thread has ended.
        dispatcher->StartDeviceImport(
            server_folder, std::make_unique<import_file_map>(std::move(*known)),
            std::make_unique<import_file_map>(std::move(*device_files)),
            device);
      });
  *current = candidate;
  // Set after the copies for the task and the caller were taken, so only the queued item is
  // marked.
  candidate.started = 1;
  return true;
}

void usb_collection_mgr::AddDevice(USB_DEVICE_ITEM item) {
  // Disks are identified by series, cameras by device key. StopImport finds the item by the
  // resulting index.
  item.db_index = static_cast<int32_t>(
      sync_usb_info_mgr::GetInstance()->database()->find_or_add_import_device(
          item.is_camera ? item.device_key : item.series));
  item.started = 0;
  if (item.is_camera)
    CountAdded(item.stat_key);
  CountAdded(std::string() + item.stat_key);
  if (!item.is_camera) {
    for (auto it = items_.begin(); it != items_.end(); ++it) {
      if (it->path == item.path) {
        // One match is enough, since this search keeps a path from being queued for two disks.
        // [/a, /b] with a new /a becomes [/b, /a].
        items_.erase(it);
        break;
      }
    }
  }
  items_.push_back(std::move(item));
  // Comes last so that the manager already finds the new item in the queue.
  sync_usb_info_mgr::GetInstance()->ContinueWithNextDevice();
}

void usb_collection_mgr::StartDevice(const std::string& series) {
  for (auto& [key, change] : devices_) {
    if (change.state != 1 || change.series != series)
      continue;
    // Moving from state 1 to 2 keeps a repeated request from queueing the same device again, until
    // SetDeviceMap brings a fresh state 1.
    change.state = 2;
    for (char& c : change.device_id) {
      if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
    }
    AddDevice(make_device_item(change));
  }
}

void usb_collection_mgr::SetDeviceMap(
    const std::map<std::string, USB_DEVICE_CHANGE>& devices) {
  // devices() hands out a reference to this very map, so the argument may be the member itself.
  // Otherwise the states set by StartDevice are replaced too.
  if (&devices != &devices_)
    devices_ = devices;
}

void usb_collection_mgr::CountAdded(const std::string& key) {
  count_usb_add_event(key);
}

void usb_collection_mgr::StopImport(uint32_t device_index) {
  if (items_.empty())
    return;
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (static_cast<uint32_t>(it->db_index) != device_index)
      continue;
    if (it->started == 1) {
      if (usb_import_dispatcher::exists())
        usb_import_dispatcher::GetInstance()->Stop();
      // A stopped import reports no completion; without this the queue
      // would wait for one for ever.
      sync_usb_info_mgr::GetInstance()->OnImportStopped();
    }
    // The iterator is invalid after the erase, so the loop has to end here.
    items_.erase(it);
    break;
  }
  // Reached even when no item had the index.
  sync_usb_info_mgr::GetInstance()->ContinueWithNextDevice();
}

void usb_collection_mgr::StopAll() {
  for (const USB_DEVICE_ITEM& item : items_) {
    if (item.started == 1 && usb_import_dispatcher::exists())
      usb_import_dispatcher::GetInstance()->Stop();
  }
  // The posted import works on its own copy of the item, so the queue can be emptied before the
  // dispatcher is deleted. The manager is not asked to continue, so nothing new is started from
  // here.
  items_.clear();
  usb_import_dispatcher::DeleteInstance();
}

void count_usb_import_event(const std::string& key) {
  import_counter().count(key);
}

void count_usb_add_event(const std::string& key) {
  add_counter().count(key);
}

bool report_usb_import_statistic(ct_data& record) {
  return import_counter().report(record, false);
}

bool report_usb_add_statistic(ct_data& record) {
  return add_counter().report(record, false);
}

void clear_usb_import_statistic() {
  import_counter().clear();
}

void clear_usb_add_statistic() {
  add_counter().clear();
}

bool report_and_clear_usb_import_statistic(ct_data& record) {
  return import_counter().report(record, true);
}

bool report_and_clear_usb_add_statistic(ct_data& record) {
  return add_counter().report(record, true);
}

}  // namespace engine
