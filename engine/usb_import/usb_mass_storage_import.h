// usb_mass_storage_import: the import of a removable disk (a memory card, a
// USB stick, a camera that shows itself as a drive). run() lists the media
// files under the disk's photo folders that were not imported from this
// disk before, copies each into the staging folder, lets the importer base
// decide and import, and reports the total and the completion through the
// dispatcher.
//
// Thread-safety: the import thread only (one engine singleton, deleted
// with the engine's at-exit list).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/usb_import/usb_device_base.h"

namespace engine {

class usb_mass_storage_import : public usb_device_base {
 public:
  struct listed_file {
    std::u16string path;
    std::string device_key;
  };

  usb_mass_storage_import();
  ~usb_mass_storage_import() override;

  static usb_mass_storage_import* GetInstance();

  bool run();
  // Lists the new media files; reports and answers their number (0 without
  // a report when the import was stopped).
  size_t scan();
  int import_files();
  void reset();

  const std::vector<listed_file>& files() const { return files_; }

 private:
  std::vector<listed_file> files_;
};

// The photo folders of a disk, searched in this order under its root.
extern const char16_t* const kCameraFolders[3];

// Walks the photo folders of a disk root in order, recursively, leaving out
// folders whose name begins with "." and everything below them; calls
// `visit` with each media file's path until it answers false or `keep_going`
// does. False when the walk was ended by `keep_going`.
bool walk_camera_folders(const std::u16string& root,
                         bool (*keep_going)(),
                         const std::function<bool(const std::u16string&)>&
                             visit);

}  // namespace engine
