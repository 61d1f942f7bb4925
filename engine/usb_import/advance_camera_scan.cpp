/*
 * Finds removable disks and portable devices that hold at least one photo not yet imported, and
 * announces each to the client. Both kinds are probed alike: a media file is copied to a staging
 * folder, hashed and compared with the known sets and the import folder, and the first new one
 * ends the search of that device. post_message then publishes the device map and raises the event.
 * Two timers repeat the attempt for disks that are not ready and for portable devices. The
 * scanner's state belongs to the scan worker, so it has no locks.
 */
#include "engine/usb_import/advance_camera_scan.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "engine/content_manager/journal_paths.h"
#include "engine/database/engine_constants.h"
#include "engine/database/sync_path.h"
#include "engine/usb_import/CUsbImport.h"
#include "engine/usb_import/advance_usbimport.h"
#include "engine/usb_import/import_identity.h"
#include "engine/usb_import/sync_usb_info_mgr.h"
#include "engine/usb_import/usb_camera_import.h"
#include "engine/usb_import/usb_collection_mgr.h"
#include "engine/usb_import/usb_import_dispatcher.h"
#include "engine/usb_import/usb_import_links.h"
#include "engine/usb_import/usb_mass_storage_import.h"
#include "platform/sysinfo/removable_media.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

constexpr uint64_t kDiskRetryMs = 5000;
constexpr uint64_t kWatchMs = 3000;
constexpr uint64_t kSecondMs = 5000;
constexpr uint64_t kThirdMs = 10000;
// Ticks 1 to 3 scan the portable devices; tick 4 only stops the timer. After
// watch_portable_devices starts the timer, the scans come at about 3, 8 and 13 seconds.
constexpr int kScannedTicks = 4;
// Far above kScannedTicks: should the worker be scanning again at a later tick, that tick scans
// nothing and stops the timer.
constexpr int kStoppedTick = 1000;
constexpr size_t kChildBatch = 10;
constexpr char kManagerError[] = "USB_API initialize WPD error :";
constexpr char kDefaultLabel[] = "可移动磁盘";

// Used on the scan worker only (and deleted there).
advance_camera_scan* g_scanner = nullptr;

std::string advance_camera_scan_utf8(const std::u16string& text) {
  return platform::utf16_to_utf8(text);
}

std::u16string probe_folder() {
  return join_path(
      usb_import_dispatcher::staging_folder(sync_root_path().str()),
      u"probe");
}

bool scanning() {
  return advance_usbimport::scan_worker_running();
}

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

// Trailing slashes go first so that base_name sees the last folder: "/media/CARD/" becomes
// "/media/CARD" and yields "CARD". A lone "/" is kept.
std::u16string disk_display_name(const std::u16string& root) {
  std::u16string trimmed = root;
  while (trimmed.size() > 1 && trimmed.back() == u'/')
    trimmed.pop_back();
  return platform::utf8_to_utf16(
      safe_device_name(advance_camera_scan_utf8(base_name(trimmed)), "disk"));
}

advance_camera_scan::advance_camera_scan() : temp_dir_(probe_folder()) {}

// Both timer callbacks capture this, so neither may fire once the object is gone.
advance_camera_scan::~advance_camera_scan() {
  disk_timer_.stop();
  portable_timer_.stop();
}

advance_camera_scan* advance_camera_scan::GetInstance() {
  if (!g_scanner)
    g_scanner = new advance_camera_scan;
  return g_scanner;
}

void advance_camera_scan::DeleteInstance() {
  delete g_scanner;
  g_scanner = nullptr;
}

void advance_camera_scan::update_probe_dir() {
  local_path probe;
  server_to_local_path(server_path(import_server_dir_.empty()
                                       ? std::u16string(u"/")
                                       : import_server_dir_),
                       &probe);
  probe_dir_ = probe.str();
}

// --- Entry points ---

void advance_camera_scan::scan_all_devices(const import_file_map& keys,
                                           const import_file_map& hashes) {
  update_probe_dir();
  temp_dir_ = probe_folder();
  set_known_sets(keys, hashes);
  if (!usb_device_mgr::GetInstance()->auto_import.load())
    return;
  std::vector<std::u16string> drives;
  list_removable_drives(&drives);
  for (const std::u16string& root : drives) {
    if (!scanning())
      break;
    std::string serial;
    if (removable_disk_serial(root, &serial))
      on_disk_arrival(root, serial, known_keys_, known_hashes_);
  }
  portable_scan_tick();
}

// volume_label decides between three outcomes. A readable mount with a camera folder is scanned
// now and kept as kind 3. Error -1 means there is no such removable volume, and nothing is kept.
// Any other error means the mount is not ready: the disk is kept as kind 4 and check_waiting_disks
// retries it every 5 seconds.
void advance_camera_scan::on_disk_arrival(const std::u16string& root,
                                          const std::string& serial,
                                          const import_file_map& keys,
                                          const import_file_map& hashes) {
  set_known_sets(keys, hashes);
  temp_dir_ = probe_folder();
  USB_DEVICE_CHANGE record;
  record.series = serial;
  record.path = root;
  int error = 0;
  if (volume_label(root, &error, &record.description)) {
    if (!has_media_folder(root))
      return;
    record.kind = 3;
    scan_disk(record);
    disks_[root] = record;
    return;
  }
  if (error == -1)
    return;
  record.kind = 4;
  if (!disk_timer_.is_running()) {
    disk_timer_.start(FROM_HERE_NAMED("advance_camera_scan::on_disk_arrival"),
                      kDiskRetryMs, [this] { check_waiting_disks(); });
  }
  disks_[root] = record;
}

void advance_camera_scan::on_volume_removed(const std::u16string& root) {
  disks_.erase(root);
}

// Matches announced devices only, since post_message is what sets state 1. The map already posted
// to the sync thread is a separate copy and is not changed here.
void advance_camera_scan::ignore_device(const std::string& series) {
  for (auto it = devices_.begin(); it != devices_.end(); ++it) {
    if (it->second.state == 1 && it->second.series == series) {
      it->second.state = 3;
      devices_.erase(it);
      return;
    }
  }
}

// The count is reset even while the timer runs, so a device that arrives during a watch still gets
// a full round of three scans.
void advance_camera_scan::watch_portable_devices(
    const import_file_map& keys,
    const import_file_map& hashes) {
  set_known_sets(keys, hashes);
  tick_ = 0;
  if (!portable_timer_.is_running()) {
    portable_timer_.start(
        FROM_HERE_NAMED("advance_camera_scan::watch_portable_devices"),
        kWatchMs, [this] { portable_scan_tick(); });
  }
}

// Starts from all remembered ids and strikes out those still listed; what is left in gone has been
// unplugged. With A and B remembered and B and C listed, A is erased, and C is left for
// scan_portable_devices to add. If no device can be listed, all are forgotten and errno, cleared
// beforehand, goes into the counted event.
void advance_camera_scan::check_portable_devices() {
  std::map<std::string, USB_DEVICE_CHANGE> gone = portable_devices_;
  platform::portable_client_info client;
  usb_camera_import::FillClientInformation(&client);
  std::unique_ptr<platform::portable_device_manager> manager =
      platform::make_portable_device_manager();
  std::vector<std::string> ids;
  errno = 0;
  if (!manager || !manager->device_ids(&ids) || ids.empty()) {
    const int error = errno;
    portable_devices_.clear();
    count_usb_import_event(kManagerError + std::to_string(error));
    return;
  }
  for (const std::string& id : ids) {
    usb_camera_import::ReadDeviceFriendlyName(*manager, id);
    usb_camera_import::ReadDeviceDescription(*manager, id);
    if (usb_camera_import::IsMassStorageDevice(*manager, id))
      return;
    gone.erase(id);
  }
  for (const auto& [id, change] : gone)
    portable_devices_.erase(id);
}

// --- Inner operations ---

void advance_camera_scan::post_message(USB_DEVICE_CHANGE& change) {
  if (change.kind != 2 && change.kind != 3)
    return;
  // Read again here because the client may have switched the flag during a long scan.
  if (!usb_device_mgr::GetInstance()->auto_import.load())
    return;
  // A disk is announced under the last folder of its mount path, not under its volume label.
  const std::u16string name =
      change.kind == 2 ? change.description : disk_display_name(change.path);
  // The map reaches the queue before the client hears of the device: a
  // client that asks for the import at once finds the device there (its
  // request is posted to the sync thread after the map).
  change.state = 1;
  devices_[change.series] = change;
  get_usb_import_links().post_to_sync(
      FROM_HERE_NAMED("advance_camera_scan::post_message"),
      [devices = devices_] {
        usb_collection_mgr::GetInstance()->SetDeviceMap(devices);
      });
  if (sync_usb_info_mgr::exists()) {
    if (CUsbImport* events = sync_usb_info_mgr::GetInstance()->events())
      events->FireDeviceDetected(change.friendly_name, change.series, name);
  }
}

// Tells whether the photo at temp is new. The hash of the untouched copy is looked up among the
// known ones first and is what content_hash returns. The copy is then rotated if its EXIF data
// asks for it and hashed again, so that the import folder is searched for the picture as it would
// look after rotation.
bool advance_camera_scan::probe_new_file(const std::u16string& temp,
                                         const std::u16string& target,
                                         std::string* content_hash,
                                         bool* rotate) {
  if (!compute_content_hash(temp, *content_hash))
    return false;
  if (is_known_content_hash(*content_hash)) {
    std::remove(advance_camera_scan_utf8(temp).c_str());
    return false;
  }
  std::string date;
  *rotate = read_exif_rotation(temp, date);
  if (*rotate && rotation_program_present()) {
    rotate_jpeg_with_helper(
        temp, usb_import_dispatcher::helper_folder());
  }
  std::string present;
  compute_content_hash(temp, present);
  std::u16string candidate = target;
  std::u16string stem = base_name(target);
  const size_t dot = stem.find_last_of(u'.');
  if (dot != std::u16string::npos && dot > 0)
    stem.resize(dot);
  std::u16string extension = base_name(temp);
  const size_t temp_dot = extension.find_last_of(u'.');
  extension = temp_dot == std::u16string::npos || temp_dot == 0
                  ? std::u16string()
                  : extension.substr(temp_dot);
  // Walks the names the photo could have taken: IMG.jpg, then IMG(1).jpg, IMG(2).jpg, until one is
  // free. An equal hash on the way means the photo is already there; a different or unreadable
  // file only moves the search to the next number.
  for (int n = 1; path_exists(candidate); ++n) {
    std::string existing;
    if (compute_content_hash(candidate, existing) && existing == present) {
      if (scanning())
        std::remove(advance_camera_scan_utf8(temp).c_str());
      return false;
    }
    candidate = join_path(probe_dir_,
                          stem + u"(" +
                              platform::utf8_to_utf16(std::to_string(n)) +
                              u")" + extension);
  }
  std::remove(advance_camera_scan_utf8(temp).c_str());
  return true;
}

// scan_all_devices passes the members themselves to on_disk_arrival; comparing addresses avoids
// copying a set onto itself.
void advance_camera_scan::set_known_sets(const import_file_map& keys,
                                         const import_file_map& hashes) {
  if (&keys != &known_keys_)
    known_keys_ = keys;
  if (&hashes != &known_hashes_)
    known_hashes_ = hashes;
}

bool advance_camera_scan::is_known_device_key(const std::string& key) const {
  return known_keys_.count(key) != 0;
}

bool advance_camera_scan::is_known_content_hash(
    const std::string& hash) const {
  return known_hashes_.count(hash) != 0;
}

// Retries the disks of kind 4 only. One that has become readable is scanned, or dropped if it has
// no camera folder; one that is no longer a removable volume is dropped; the others keep the timer
// going. The worker's state is checked before each disk because a single scan can take long.
void advance_camera_scan::check_waiting_disks() {
  if (!scanning()) {
    disk_timer_.stop();
    return;
  }
  bool waiting = false;
  for (auto it = disks_.begin(); it != disks_.end();) {
    if (!scanning()) {
      disk_timer_.stop();
      return;
    }
    USB_DEVICE_CHANGE& entry = it->second;
    if (entry.kind != 4) {
      ++it;
      continue;
    }
    int error = 0;
    if (volume_label(entry.path, &error, &entry.description)) {
      if (has_media_folder(entry.path)) {
        scan_disk(entry);
        ++it;
      } else {
        it = disks_.erase(it);
      }
    } else if (error == -1) {
      it = disks_.erase(it);
    } else {
      waiting = true;
      ++it;
    }
  }
  if (!waiting)
    disk_timer_.stop();
}

// The callback returns true to go on to the next file and false to end the walk. Files with a
// known device key are passed over before any copying. One new photo is enough, and kind 3 is set
// through the reference, so an announced disk in disks_ no longer counts as waiting.
bool advance_camera_scan::scan_disk(USB_DEVICE_CHANGE& record) {
  bool announced = false;
  const bool whole = walk_camera_folders(
      record.path, &advance_usbimport::scan_worker_running,
      [&](const std::u16string& path) {
        std::string key;
        if (!local_file_device_key(path, key) || is_known_device_key(key))
          return true;
        const std::u16string slot = make_staging_slot(temp_dir_);
        if (slot.empty())
          return true;
        const std::u16string name = platform::utf8_to_utf16(safe_device_name(
            advance_camera_scan_utf8(base_name(path)), "photo"));
        const std::u16string temp = join_path(slot, name);
        std::string hash;
        bool rotate = false;
        const bool copied = copy_device_file(path, temp);
        const bool fresh =
            copied && probe_new_file(temp, join_path(probe_dir_, name), &hash,
                                     &rotate);
        // The probe copy is not kept, whatever the answer.
        std::remove(advance_camera_scan_utf8(temp).c_str());
        release_staging_slot(temp);
        if (!fresh)
          return true;
        record.kind = 3;
        post_message(record);
        announced = true;
        return false;
      });
  return whole && announced;
}

// --- Portable devices ---

void advance_camera_scan::portable_scan_tick() {
  if (!scanning()) {
    tick_ = kStoppedTick;
    return;
  }
  ++tick_;
  if (tick_ < kScannedTicks)
    scan_portable_devices();
  const platform::location from =
      FROM_HERE_NAMED("advance_camera_scan::portable_scan_tick");
  // The timer is started again only to change its interval; tick 2 leaves the 5 seconds in force.
  if (tick_ == 1)
    portable_timer_.start(from, kSecondMs, [this] { portable_scan_tick(); });
  else if (tick_ == 3)
    portable_timer_.start(from, kThirdMs, [this] { portable_scan_tick(); });
  else if (tick_ >= kScannedTicks)
    portable_timer_.stop();
}

void advance_camera_scan::scan_portable_devices() {
  probe_found_ = false;
  platform::portable_client_info client;
  usb_camera_import::FillClientInformation(&client);
  std::unique_ptr<platform::portable_device_manager> manager =
      platform::make_portable_device_manager();
  if (!manager)
    return;
  std::vector<std::string> ids;
  if (!manager->device_ids(&ids) || ids.empty())
    return;
  for (const std::string& id : ids) {
    const std::string friendly =
        usb_camera_import::ReadDeviceFriendlyName(*manager, id);
    const std::string description =
        usb_camera_import::ReadDeviceDescription(*manager, id);
    if (usb_camera_import::IsMassStorageDevice(*manager, id))
      return;
    std::unique_ptr<platform::portable_device> device;
    const platform::portable_open opened =
        usb_camera_import::OpenDevice(*manager, id, &client, &device);
    // Neither a device without content nor one that fails to open is entered in portable_devices_,
    // so the next tick tries it again; a phone, for example, may show its content only once
    // unlocked.
    if (opened == platform::portable_open::no_content)
      continue;
    if (opened != platform::portable_open::ok || !device)
      return;
    if (portable_devices_.count(id))
      continue;
    USB_DEVICE_CHANGE change;
    change.device_id = id;
    change.series = id;
    change.description = platform::utf8_to_utf16(description);
    change.friendly_name = platform::utf8_to_utf16(friendly);
    // Recorded before the walk, so a device with nothing new is not walked again at the next tick.
    // The id stays until check_portable_devices finds the device gone.
    portable_devices_[id] = change;
    storage_level_ = false;
    temp_dir_ = probe_folder();
    if (probe_dir_.empty())
      update_probe_dir();
    walk_device_folders(*device, platform::portable_device::kRoot, change);
    probe_found_ = false;
  }
}

// Descends to the direct children of a storage and no deeper. Opening an id that
// is_limited_storage accepts sets storage_level_; the folders below it are then tested by name but
// return before listing their own children. The next storage in the loop clears the flag so that
// it is opened too. So a DCIM folder directly in a storage is searched, while one inside its
// Backup folder is not reached.
void advance_camera_scan::walk_device_folders(
    platform::portable_device& content,
    const std::string& id,
    USB_DEVICE_CHANGE change) {
  platform::portable_object o;
  if (content.properties(id, &o) &&
      o.type == platform::portable_type::folder) {
    const std::string& name = o.folder_name();
    if (name.empty())
      return;
    if (name == "DCIM" || name == "Pictures")
      walk_media_objects(content, id, change);
  }
  if (storage_level_)
    return;
  std::vector<std::string> children;
  const bool opened = content.children(id, &children);
  if (usb_camera_import::is_limited_storage(id))
    storage_level_ = true;
  if (!opened)
    return;
  for (size_t i = 0; i < children.size(); ++i) {
    if (i % kChildBatch == 0 && !scanning())
      return;
    if (usb_camera_import::is_limited_storage(children[i]))
      storage_level_ = false;
    walk_device_folders(content, children[i], change);
  }
}

// Returns 1 on every path; the real result is probe_found_, which makes the remaining calls of the
// recursion return at once. change is a copy, so the kind set here does not reach the entry in
// portable_devices_.
int advance_camera_scan::walk_media_objects(platform::portable_device& content,
                                            const std::string& id,
                                            USB_DEVICE_CHANGE change) {
  if (probe_found_)
    return 1;
  platform::portable_object o;
  std::string key;
  bool skip = false;
  if (content.properties(id, &o) && !portable_media_key(o, &key, &skip) &&
      skip)
    return 1;
  std::u16string temp;
  if (!key.empty() && !is_known_device_key(key) &&
      transfer_object(content, id, &temp, o.original_name)) {
    std::string exif_date;
    read_exif_rotation(temp, exif_date);
    std::string hash;
    compute_content_hash(temp, hash);
    apple_device_ = is_apple_description(change.description);
    // Worked out before probe_new_file, which may rotate or remove the copy that the date and hash
    // are read from.
    const std::u16string compared =
        apple_device_ ? apple_probe_name(exif_date, crc_text(hash),
                                         extension_of(base_name(temp)))
                      : base_name(temp);
    std::string probed_hash;
    bool rotate = false;
    const bool fresh = probe_new_file(temp, join_path(probe_dir_, compared),
                                      &probed_hash, &rotate);
    // The probe copy is not kept, whatever the answer.
    std::remove(advance_camera_scan_utf8(temp).c_str());
    release_staging_slot(temp);
    if (fresh) {
      change.kind = 2;
      post_message(change);
      probe_found_ = true;
      return 1;
    }
  }
  std::vector<std::string> children;
  if (!content.children(id, &children))
    return 1;
  for (size_t i = 0; i < children.size(); ++i) {
    if (i % kChildBatch == 0 && !scanning())
      return 1;
    walk_media_objects(content, children[i], change);
  }
  return 1;
}

bool advance_camera_scan::transfer_object(platform::portable_device& content,
                                          const std::string& id,
                                          std::u16string* temp,
                                          const std::string& name) {
  return copy_portable_object(content, id, temp_dir_, name, temp);
}

// --- The removable disks of this machine ---

void advance_camera_scan::list_removable_drives(
    std::vector<std::u16string>* out) {
  out->clear();
  for (const platform::removable_volume& v : platform::removable_volumes())
    out->push_back(platform::utf8_to_utf16(v.root));
}

// usb_device_mgr calls this without an instance and not through the scan worker, so it must not
// touch scanner state. The first non-empty property wins: without ID_SERIAL_SHORT, an ID_SERIAL of
// "ABC12" is taken and lowered to "abc12". ID_FS_UUID comes last because it identifies the file
// system, not the hardware, and changes when the disk is formatted.
bool advance_camera_scan::removable_disk_serial(const std::u16string& root,
                                                std::string* serial) {
  platform::removable_volume volume;
  if (!platform::find_removable_volume(advance_camera_scan_utf8(root), &volume))
    return false;
  std::map<std::string, std::string> p =
      platform::block_device_properties(volume.major, volume.minor);
  std::string text;
  for (const char* key : {"ID_SERIAL_SHORT", "ID_SERIAL", "ID_FS_UUID"}) {
    if (!p[key].empty()) {
      text = p[key];
      break;
    }
  }
  if (text.empty())
    return false;
  *serial = safe_device_name(lower(text), std::string());
  return !serial->empty();
}

// On failure, -1 means the root is no removable volume, which callers take as final; a positive
// errno value means not readable yet and worth a retry. ENOTDIR stands in when errno is 0, so a
// failure never leaves *error at 0.
bool advance_camera_scan::volume_label(const std::u16string& root,
                                       int* error,
                                       std::u16string* label) {
  *error = 0;
  platform::removable_volume volume;
  if (!platform::find_removable_volume(advance_camera_scan_utf8(root),
                                       &volume)) {
    *error = -1;
    return false;
  }
  struct stat st;
  if (::stat(advance_camera_scan_utf8(root).c_str(), &st) != 0 ||
      !S_ISDIR(st.st_mode)) {
    *error = errno ? errno : ENOTDIR;
    return false;
  }
  const std::string name = safe_device_name(
      platform::block_device_properties(volume.major,
                                        volume.minor)["ID_FS_LABEL"],
      kDefaultLabel);
  *label = platform::utf8_to_utf16(name);
  return true;
}

// One camera folder directly under the root is enough; deeper ones are not looked for.
bool advance_camera_scan::has_media_folder(const std::u16string& root) {
  for (const char16_t* name : kCameraFolders) {
    if (is_directory(join_path(root, name)))
      return true;
  }
  return false;
}

}  // namespace engine
