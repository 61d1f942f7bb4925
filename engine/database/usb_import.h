// UsbImportSqlite: "usbimport.db" (schema version 1), the memory of the
// photo and video import: which files from removable disks, phones and
// cameras were imported and uploaded, so a file is never imported twice, and
// the numbers of the devices they came from.
//
//   config           key, value: the import's settings (UTF-8 text)
//   usb_device       device_no (row id, the first device gets 1),
//                    device_info (unique text naming the device)
//   usb_import_info  svr_hash (key), tar_size_mtime and device_hash (unique,
//                    may be NULL), file_type, is_uploaded (1 once the file is
//                    in the cloud), device_index (NULL for files the server
//                    reported)
//
// The is-uploaded rule: files the server reports (add_server_hashes) and new
// rows of a device batch (put_items) are uploaded; put_item writes the item's
// own byte for a new row and 0 for an existing one (the file was imported
// again and waits for its upload); mark_uploaded sets 1; put_items keeps the
// byte of an existing row. A write that would repeat another row's
// tar_size_mtime or device_hash fails.
//
// Any stored version is taken as it is.
//
// Thread-safety: none; the owner calls one operation at a time.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/database/engine_store.h"
#include "engine/database/import_file_item.h"
#include "engine/protocol/svr_file_item.h"

namespace engine {

class UsbImportSqlite : public EngineStoreSqlite {
 public:
  static constexpr int32_t kCurrentVersion = 1;

  UsbImportSqlite();
  ~UsbImportSqlite() override;

  // Accepts any stored version, unchanged.
  bool upgrade(int32_t stored) override;
  // True when the table "usb_import_info" does not exist.
  bool table_missing() override;
  bool create_tables() override;
  // Deletes the rows of usb_import_info, usb_device and config.
  bool clear() override;

  // Records the files the server holds as uploaded (type and svr_hash;
  // existing rows stay as they are), in one transaction. *last is the
  // position of the last item handled (-1 before the first). An item with an
  // empty name stops the loop with false; what was recorded before the stop
  // is kept.
  bool add_server_hashes(const std::vector<svr_file_item>& items,
                         int32_t* last);
  // Inserts the item's row, or updates tar_size_mtime, file_type and
  // device_index of an existing one and sets its is_uploaded to 0
  // (device_hash stays). One transaction; false for an empty svr_hash.
  bool put_item(const import_file_item& item, int64_t device_index);
  // The same for a batch of one device, in one transaction, all or nothing:
  // new rows are uploaded (1); existing rows get tar_size_mtime, file_type,
  // device_hash and device_index and keep is_uploaded. *last as above.
  bool put_items(const std::vector<import_file_item>& items,
                 int64_t device_index,
                 int32_t* last);
  // Sets is_uploaded of an existing row; false when there is none.
  bool mark_uploaded(const std::string& svr_hash);
  // The device's number, the device added when new; 0 on failure or for an
  // empty text.
  int64_t find_or_add_device(const std::string& device_info);

  // Config (engine_store.h): set_value inserts or replaces; get_value reads
  // one key; load_all reads every row.
  using EngineStoreSqlite::get_value;
  using EngineStoreSqlite::load_all;
  using EngineStoreSqlite::set_value;

  // Every row by svr_hash, and by tar_size_mtime when that is not empty (a
  // later row of an equal key replaces the earlier).
  bool load_items(std::map<std::string, import_file_item>& by_hash,
                  std::map<std::string, import_file_item>& by_target);
  // Every row whose device_hash is not empty, by device_hash.
  bool load_items_by_device_hash(std::map<std::string, import_file_item>& out);
  // The rows of one device by device_hash (an empty one is a key too).
  bool load_device_items(int64_t device_index,
                         std::map<std::string, import_file_item>& out);

 private:
  // Steps a "SELECT * FROM usb_import_info ..." statement and hands every
  // row's item to `put`, in one transaction.
  template <typename Put>
  bool read_items(sqlite3_stmt* stmt, Put put);
};

}  // namespace engine
