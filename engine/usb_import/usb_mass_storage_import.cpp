/*
 * Imports new media from a mounted disk in two passes: a walk lists the files whose device key is
 * new, then each is copied to a staging slot and judged and imported from that copy. The list is
 * kept in files_ between the passes, so scan must come before import_files. Both passes poll the
 * dispatcher's running flag, so a stop takes effect between entries, and run reports completion
 * and resets the object in either case.
 */
#include "engine/usb_import/usb_mass_storage_import.h"

#include <sys/stat.h>

#include <atomic>
#include <mutex>

#include "engine/core/engine_singleton.h"
#include "engine/database/file_name_filter.h"
#include "engine/usb_import/advance_camera_scan.h"
#include "engine/usb_import/import_identity.h"
#include "engine/usb_import/usb_import_dispatcher.h"
#include "platform/text/utf.h"

namespace engine {

const char16_t* const kCameraFolders[3] = {u"DCIM", u"Camera", u"Pictures"};

namespace {

bool is_below(const std::u16string& path, const std::u16string& folder) {
  // The slash test keeps siblings apart: /m/.ab/x starts with /m/.a but is not below it. The size
  // test rules out the folder itself and keeps the index in range.
  return path.size() > folder.size() &&
         path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == u'/';
}

}  // namespace

bool walk_camera_folders(
    const std::u16string& root,
    bool (*keep_going)(),
    const std::function<bool(const std::u16string&)>& visit) {
  std::vector<std::u16string> skipped;
  for (const char16_t* name : kCameraFolders) {
    const std::u16string folder = join_path(root, name);
    if (!is_directory(folder))
      continue;
    FileEnumFilter walk(
        local_path(folder), true,
        file_util::FileEnumerator::FILES | file_util::FileEnumerator::DIRECTORIES);
    for (std::u16string entry = walk.Next(); !entry.empty();
         entry = walk.Next()) {
      if (!keep_going())
        return false;
      bool inside_skipped = false;
      for (const std::u16string& s : skipped)
        inside_skipped = inside_skipped || is_below(entry, s);
      if (inside_skipped)
        continue;
      if (is_directory(entry)) {
        // The walk still descends into a dot folder, so its path is remembered and later entries
        // are matched against it. This relies on the folder being listed before its contents.
        if (base_name(entry).starts_with(u"."))
          skipped.push_back(entry);
        continue;
      }
      // A visitor that has seen enough ends the walk with true; false is kept for a stop by
      // keep_going.
      if (is_media_file_path(entry) && !visit(entry))
        return true;
    }
  }
  return true;
}

usb_mass_storage_import::usb_mass_storage_import() {
  reset();
}

usb_mass_storage_import::~usb_mass_storage_import() = default;

usb_mass_storage_import* usb_mass_storage_import::GetInstance() {
  return engine_singleton<usb_mass_storage_import>::get();
}

bool usb_mass_storage_import::run() {
  if (scan() > 0)
    import_files();
  int error = 0;
  std::u16string label;
  const bool present =
      advance_camera_scan::volume_label(device_.path, &error, &label);
  // Sent even when nothing was listed or the import was stopped, and before reset.
  usb_import_dispatcher::NotifyImportComplete(recorded_,
                                              static_cast<uint32_t>(
                                                  imported_count_),
                                              present);
  reset();
  return true;
}

size_t usb_mass_storage_import::scan() {
  size_t count = 0;
  uint64_t total = 0;
  const bool whole = walk_camera_folders(
      device_.path, &usb_import_dispatcher::import_running,
      [&](const std::u16string& path) {
        std::string key;
        if (!is_new_device_file(path, &key))
          return true;
        // A file listed once is not listed again under another folder.
        for (const listed_file& f : files_) {
          if (f.device_key == key)
            return true;
        }
        files_.push_back({path, key});
        struct stat st;
        // A file whose size cannot be read stays listed and counted but adds nothing to the total.
        if (::stat(platform::utf16_to_utf8(path).c_str(), &st) == 0)
          total += static_cast<uint64_t>(st.st_size);
        ++count;
        return true;
      });
  // files_ may already hold entries here; the 0 makes run skip the import, and its reset drops
  // them.
  if (!whole)
    return 0;
  usb_import_dispatcher::NotifyTotalFileCnt(static_cast<uint32_t>(count),
                                            total);
  return count;
}

int usb_mass_storage_import::import_files() {
  const std::u16string staging = join_path(staging_folder_, u"import");
  for (const listed_file& f : files_) {
    if (!usb_import_dispatcher::import_running())
      break;
    const std::u16string slot = make_staging_slot(staging);
    if (slot.empty())
      continue;
    const std::string name = safe_device_name(
        platform::utf16_to_utf8(base_name(f.path)), "photo");
    const std::u16string staged =
        join_path(slot, platform::utf8_to_utf16(name));
    if (!copy_device_file(f.path, staged)) {
      // A failed copy gives its slot back and costs only this file; the loop goes on.
      release_staging_slot(staged);
      continue;
    }
    std::string date;
    // Rotation is read first because the newness check takes it as input; the hash that check
    // fills in is then passed on to the import.
    const bool rotate = read_exif_rotation(staged, date);
    std::u16string target = join_path(target_folder_, base_name(staged));
    std::string hash;
    if (is_new_file(staged, f.device_key, &hash, rotate, target))
      import_file(staged, f.device_key, hash, rotate, &target);
  }
  return 0;
}

void usb_mass_storage_import::reset() {
  files_.clear();
  usb_device_base::reset();
}

}  // namespace engine
