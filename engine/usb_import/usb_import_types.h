// The records the photo import passes between its parts.
//
// USB_DEVICE_CHANGE: what the device scanner knows of one camera, phone or
// removable disk it has found; USB_DEVICE_ITEM: one device queued for import
// (usb_collection_mgr); COPY_FILE: a staged file whose content was imported
// before, to be moved into the import folder by the import manager.
//
// Plain values without locking.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "engine/database/import_file_item.h"

namespace engine {

// Imported files keyed by one of their texts (content hash or device key).
using import_file_map = std::map<std::string, import_file_item>;

struct USB_DEVICE_CHANGE {
  // 2 a portable device (camera or phone), 3 a removable disk; 4 a disk
  // whose volume cannot be read yet.
  int32_t kind = 0;
  // 0 found, 1 announced to the client, 2 asked for by the client, 3 ignored.
  int32_t state = 0;
  std::u16string path;  // a disk's mount point
  std::string stat_key;
  std::string series;     // the identity announced to the client
  std::string device_id;  // a portable device's id
  std::u16string description;
  std::u16string friendly_name;
};

struct USB_DEVICE_ITEM {
  bool is_camera = false;  // a portable device, not a removable disk
  std::u16string path;     // a disk's mount point; empty for a camera
  int32_t db_index = 0;    // the device's row in usbimport.db
  std::string stat_key;
  std::string series;
  std::string device_key;  // a portable device's id, lower-cased
  std::u16string description;
  std::u16string friendly_name;
  int32_t reserved = 0;
  int32_t started = 0;  // 1 once handed to the import thread
};

struct COPY_FILE {
  std::u16string target;  // the file's place in the import folder
  uint64_t size = 0;
  std::u16string source;  // where the staged file lies now
  std::string device_hash;
  std::string svr_hash;
  // The target's path key in the download table; empty when a requested
  // rotation failed.
  std::string target_key;
};

// Builds a queue item from an announced device: `device_key` is the device
// id lower-cased byte by byte.
USB_DEVICE_ITEM make_device_item(const USB_DEVICE_CHANGE& change);

}  // namespace engine
