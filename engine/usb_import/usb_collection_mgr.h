// usb_collection_mgr: the queue of devices whose photos are to be imported,
// and the two counters of the import's usage statistics.
//
// The collection mirrors the scanner's map of announced devices
// (SetDeviceMap). When the client asks to import one (StartDevice, from
// IUsbImport::StartImport) the device becomes a USB_DEVICE_ITEM at the end of
// the queue; the import manager calls DoNext whenever it is idle, which hands
// the front device to the import thread. The front item stays queued while
// it is imported (`started` 1) and is dropped by the next DoNext. A disk
// queued again replaces its older, still queued item.
//
// Counters: "statistic_usbimport" counts error texts of the import,
// "statistic_usbadd" devices added to the queue, each a map from key to
// count. They are counted on the scan worker, the import thread and the sync
// thread, so each is guarded by its own lock.
//
// Thread-safety: the collection belongs to the sync thread (the scanner and
// the import service reach it through posted tasks); the counter functions
// may be called from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/usb_import/usb_import_types.h"

namespace engine {

class ct_data;

class usb_collection_mgr {
 public:
  // The process-wide collection, made on first use and deleted with the
  // engine's singletons.
  static usb_collection_mgr* GetInstance();

  // Hands the next device to the import thread: true with *current filled
  // when one was handed over, false (the import thread stopped) when the
  // queue holds nothing left to import.
  bool DoNext(const import_file_map& known_files, USB_DEVICE_ITEM* current);
  // Queues a device and asks the manager to continue.
  void AddDevice(USB_DEVICE_ITEM item);
  // The client asked to import the announced device with this series.
  void StartDevice(const std::string& series);
  void SetDeviceMap(const std::map<std::string, USB_DEVICE_CHANGE>& devices);
  void CountAdded(const std::string& key);
  // Removes the first queued device with this index (stopping the import
  // thread first when it is being imported), then asks the manager to
  // continue. Nothing when the queue is empty.
  void StopImport(uint32_t device_index);
  // The sync's stop: ends a running device import, empties the queue and
  // deletes the import thread's object.
  void StopAll();

  const std::vector<USB_DEVICE_ITEM>& items() const { return items_; }
  const std::map<std::string, USB_DEVICE_CHANGE>& devices() const {
    return devices_;
  }

 private:
  std::vector<USB_DEVICE_ITEM> items_;  // oldest first; sync thread
  std::map<std::string, USB_DEVICE_CHANGE> devices_;  // by series
};

void count_usb_import_event(const std::string& key);
void count_usb_add_event(const std::string& key);
// Fill `record` from one counter (named "statistic_usbimport" /
// "statistic_usbadd", one number per key in byte order); false, the record
// untouched, when the counter is empty. The counter is kept.
bool report_usb_import_statistic(ct_data& record);
bool report_usb_add_statistic(ct_data& record);
void clear_usb_import_statistic();
void clear_usb_add_statistic();
// Report and clear under one hold of the counter's lock, so that no count
// made meanwhile by another thread is lost between the two.
bool report_and_clear_usb_import_statistic(ct_data& record);
bool report_and_clear_usb_add_statistic(ct_data& record);

}  // namespace engine
