// import_file_item: one file of the USB and camera import, in memory: a photo
// or video found on a device and copied into the sync folder, or a file the
// server reports it already holds. It is the in-memory form of a row of
// usb_import_info and travels by value in vectors and in ordered maps keyed
// by one of its texts (svr_hash in `name`, tar_size_mtime or device_hash).
//
// By origin:
//   found on a device:   type 1, name = the svr_hash the import computed,
//                        is_uploaded 0, size, tar_size_mtime, device_hash and
//                        local_path of the copy;
//   known to the server: the entry's type and name, is_uploaded 1, the
//                        texts empty;
//   read from the store: file_type, svr_hash, is_uploaded, tar_size_mtime,
//                        device_hash; size and local_path are not stored.
//
// A value type without locking.
#pragma once

#include <cstdint>
#include <string>

#include "engine/database/sync_path.h"
#include "engine/protocol/svr_file_item.h"

namespace engine {

class import_file_item : public svr_file_item {
 public:
  import_file_item() = default;
  import_file_item(const import_file_item&) = default;
  import_file_item& operator=(const import_file_item&) = default;
  ~import_file_item() override;

  uint8_t is_uploaded = 0;  // 1 once the file is in the cloud
  int64_t size = 0;         // bytes, as the import found it; not stored
  // The target's size and last-write time (microseconds since 1601-01-01
  // UTC), both in decimal, run together (make_tar_size_mtime).
  std::string tar_size_mtime;
  std::string device_hash;  // the file's key on its source device
  engine::local_path local_path;  // the copy in the sync folder; not stored
};

// The tar_size_mtime text of a file: "1024" and "13000000000000000" give
// "102413000000000000000".
std::string make_tar_size_mtime(int64_t size, int64_t mtime_us_since_1601);

}  // namespace engine
