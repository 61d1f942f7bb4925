// usb_device_base: what one device import knows (the import folder, the
// staging folder, the contents and device files imported before, the
// device) and the two decisions every imported photo goes through:
// is_new_file (is its content new to the engine?) and import_file (bring it
// into the import folder under a free name, turned upright first, or upload
// it when the import folder is kept in the cloud only).
//
// Results travel to the import manager through the dispatcher's notices
// (usb_import_dispatcher::Notify...) and, for a file whose content is known,
// a copy request posted to the sync thread.
//
// Staged files lie each in a folder of its own below the staging folder
// (make_staging_slot), so that two files of one name never overwrite each
// other there; a staged file keeps its device name, which the upload of a
// cloud-only import folder gives the cloud file.
//
// Thread-safety: an importer is used on the import thread only (the scanner,
// which derives from it too, on the scan worker); the imported count may be
// raised from the sync thread too.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/usb_import/usb_import_types.h"

namespace engine {

class usb_device_base {
 public:
  usb_device_base();
  virtual ~usb_device_base();

  bool init(const std::u16string& staging_folder,
            const std::u16string& target_folder,
            const import_file_map& known_contents,
            const import_file_map& known_device_files,
            const USB_DEVICE_ITEM& device);
  void reset();

  // The device key of a local file, when it is not among the known device
  // files; false when it cannot be computed or is known.
  bool is_new_device_file(const std::u16string& path, std::string* key);
  // Whether the staged file's content is new. A known content is recorded,
  // entered in both maps and handed to the manager as a copy request.
  bool is_new_file(const std::u16string& staged,
                   const std::string& device_key,
                   std::string* content_hash,
                   bool rotate,
                   const std::u16string& target);
  // Brings a new staged file into the import folder (numbered on a name
  // collision) or uploads it when that folder is cloud-only.
  bool import_file(const std::u16string& staged,
                   const std::string& device_key,
                   const std::string& content_hash,
                   bool rotate,
                   std::u16string* target);

  const std::u16string& target_folder() const { return target_folder_; }
  const std::u16string& staging_folder() const { return staging_folder_; }
  const std::vector<import_file_item>& recorded() const { return recorded_; }
  int imported_count() const { return imported_count_; }
  const USB_DEVICE_ITEM& device() const { return device_; }
  const import_file_map& known_contents() const { return known_contents_; }
  const import_file_map& known_device_files() const {
    return known_device_files_;
  }

 protected:
  std::u16string target_folder_;
  std::u16string staging_folder_;
  import_file_map known_contents_;
  import_file_map known_device_files_;
  std::vector<import_file_item> recorded_;
  USB_DEVICE_ITEM device_;
  // Raised on the import thread, and on the sync thread for files the
  // import manager moves on a portable-device import's behalf.
  std::atomic<int> imported_count_{0};
};

// --- Helpers of the importers and the scanner ---

// A name taken from a device, safe as one file name: only its last
// component (after "/" or "\"); refused ("", ".", "..", NUL or another
// control character, a name longer than 255 bytes) gives `fallback`.
std::string safe_device_name(const std::string& name,
                             const std::string& fallback);
// `folder` + "/" + `name`.
std::u16string join_path(const std::u16string& folder,
                         const std::u16string& name);
// The last component of a path.
std::u16string base_name(const std::u16string& path);
// A new empty folder of its own below `parent` (made with its parents when
// missing); empty when it cannot be made.
std::u16string make_staging_slot(const std::u16string& parent);
// Removes a staged file's folder when it is empty (nothing otherwise).
void release_staging_slot(const std::u16string& staged_file);
bool is_directory(const std::u16string& path);
bool path_exists(const std::u16string& path);
// Copies a file, replacing `to`; false for paths of more than 259
// characters or when the copy fails.
bool copy_device_file(const std::u16string& from, const std::u16string& to);
// Moves a file, replacing `to`, copying across file systems; false for
// paths of 260 characters or more.
bool move_import_file(const std::u16string& from, const std::u16string& to);
// Whether the rotation program lies in the import thread's helper folder.
bool rotation_program_present();

}  // namespace engine
