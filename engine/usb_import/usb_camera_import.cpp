/*
 * Imports new photos, videos and sound files from portable devices, driven by a repeating timer
 * that Start arms. Each tick runs ScanDevices, which walks a device's object tree twice: the first
 * walk counts the objects not yet known and collects their keys, the second copies just those into
 * staging and passes them on to be imported under the target folder. The keys, the totals and the
 * in_storage_ flag are shared between the walks, so their order matters. A scan result of 0 ends
 * the import with a completion notice; anything else is tried again on a later tick, up to a fixed
 * number of attempts.
 */
#include "engine/usb_import/usb_camera_import.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "engine/core/engine_singleton.h"
#include "engine/usb_import/import_identity.h"
#include "engine/usb_import/usb_collection_mgr.h"
#include "engine/usb_import/usb_import_dispatcher.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

constexpr uint64_t kTickMs = 1500;
constexpr int kMaxAttempts = 4;
constexpr size_t kUsbCameraImportChildBatch = 10;
constexpr size_t kMinBuffer = 64 * 1024;
constexpr size_t kMaxBuffer = 4 * 1024 * 1024;
constexpr char kClientName[] = "WPD Zembra Application";
constexpr uint32_t kImpersonation = 0x20000;
constexpr char kCountError[] = "USB_API initialize WIA error :";

// Null means the buffer comes from new (std::nothrow); CopyStream reads this once for every copy.
std::atomic<usb_camera_import::buffer_allocator> g_allocate{nullptr};

std::string usb_camera_import_utf8(const std::u16string& text) {
  return platform::utf16_to_utf8(text);
}

bool is_camera_folder(const std::string& name) {
  return name == "DCIM" || name == "Pictures";
}

// `unspecified` passes here, but portable_media_key then also asks for a media extension.
bool is_media_type(platform::portable_type t) {
  return t == platform::portable_type::image ||
         t == platform::portable_type::video ||
         t == platform::portable_type::audio ||
         t == platform::portable_type::unspecified;
}

std::u16string parent_folder(const std::u16string& path) {
  const size_t slash = path.find_last_of(u'/');
  return slash == std::u16string::npos ? std::u16string()
                                       : path.substr(0, slash);
}

// The number at the start of `text` from `pos`; false without a digit.
bool read_number(const std::string& text, size_t pos, int* out) {
  // Without this check a text such as "/1/2" would read as number 0 instead of being refused.
  if (pos >= text.size() || text[pos] < '0' || text[pos] > '9')
    return false;
  long v = 0;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    v = v * 10 + (text[pos] - '0');
    // The cap ends a long run of digits before `v` can overflow; 99999 is the largest number
    // accepted.
    if (v > 99999)
      return false;
  }
  *out = static_cast<int>(v);
  return true;
}

// Drops everything but ASCII digits: " 15:30:00" gives "153000".
std::string digits_of(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c >= '0' && c <= '9')
      out += c;
  }
  return out;
}

// Goes on after a short write until all bytes are out, and repeats a write that a signal
// interrupted. A write of 0 bytes counts as failure, so the loop cannot spin without progress.
bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// --- Names ---

std::string text_after_first_dot(const std::string& name) {
  // Cuts at the first dot, not the last: "a.b.jpg" gives "b.jpg". A name without a dot comes back
  // whole.
  const size_t dot = name.find('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

bool is_apple_description(const std::u16string& description) {
  return description.size() >= 5 && description.compare(0, 5, u"Apple") == 0;
}

// Cuts at the last dot and keeps it: "a.b.jpg" gives ".jpg", and a name without a dot gives an
// empty text.
std::u16string extension_of(const std::u16string& name) {
  const size_t dot = name.find_last_of(u'.');
  return dot == std::u16string::npos ? std::u16string() : name.substr(dot);
}

// Puts the creation time in front of the staged name: "2013/1/2 15:30:00" with "IMG_0001.JPG"
// gives "20130102_153000_IMG_0001.JPG". Without a time the result is "20130102_IMG_0001.JPG". A
// date that cannot be read as year/month/day gives "IMG_", the crc text and the staged name's
// extension.
std::u16string apple_import_name(const std::string& created,
                                 const std::string& crc,
                                 const std::u16string& staged_name) {
  int year = 0;
  int month = 0;
  int day = 0;
  const size_t first = created.find('/');
  const size_t second =
      first == std::string::npos ? first : created.find('/', first + 1);
  // The range checks also hold the formatted date to exactly 8 digits, which the 16-byte buffer
  // below counts on. They are plain ranges, not a calendar: day 31 passes in every month.
  if (second == std::string::npos || !read_number(created, 0, &year) ||
      !read_number(created, first + 1, &month) ||
      !read_number(created, second + 1, &day) || month < 1 || month > 12 ||
      day < 1 || day > 31 || year > 9999) {
    return platform::utf8_to_utf16("IMG_" + crc) + extension_of(staged_name);
  }
  char digits[16];
  std::snprintf(digits, sizeof(digits), "%04d%02d%02d", year, month, day);
  // The time's digits only: the text comes from the device and becomes
  // part of a file name.
  std::string time;
  const size_t blank = created.find(' ');
  if (blank != std::string::npos)
    time = digits_of(created.substr(blank));
  std::string prefix = digits;
  if (!time.empty())
    prefix += "_" + time;
  return platform::utf8_to_utf16(prefix + "_") + staged_name;
}

// Names a picture from its own Exif date: "2013:01:02 15:30:00" with tag "AB" and ".jpg" gives
// "20130102_153000_IMG_AB.jpg". Without a date only "IMG_AB.jpg" is left.
std::u16string apple_probe_name(const std::string& exif_date,
                                const std::string& tag,
                                const std::u16string& extension) {
  if (exif_date.empty())
    return platform::utf8_to_utf16("IMG_" + tag) + extension;
  // Digits only (an Exif date and time leave their 14): the text comes from
  // the picture and becomes part of a file name.
  const std::string digits = digits_of(exif_date);
  const std::string date = digits.substr(0, 8);
  // The size check is needed because substr(8) throws on a text shorter than 8 characters.
  const std::string time = digits.size() > 8 ? digits.substr(8, 6) : "";
  return platform::utf8_to_utf16(date + "_" + time + "_IMG_" + tag) +
         extension;
}

// Holds the proposed size between 64 KiB and 4 MiB; a proposal of 0, the value
// copy_portable_object starts from, gives 65536.
size_t copy_buffer_size(size_t proposed) {
  if (proposed < kMinBuffer)
    return kMinBuffer;
  return proposed > kMaxBuffer ? kMaxBuffer : proposed;
}

// Copies one device object into a staging slot of its own below `folder`. On failure the slot is
// released and a partly written file removed, but `*path` may already be set, so callers must go
// by the return value.
bool copy_portable_object(platform::portable_device& content,
                          const std::string& id,
                          const std::u16string& folder,
                          const std::string& name,
                          std::u16string* path) {
  size_t proposed = 0;
  std::unique_ptr<platform::portable_reader> reader =
      content.open_content(id, &proposed);
  if (!reader)
    return false;
  // The slot is made only after the content has opened, so an object that cannot be opened leaves
  // nothing to undo.
  const std::u16string slot = make_staging_slot(folder);
  if (slot.empty())
    return false;
  *path = join_path(
      slot, platform::utf8_to_utf16(safe_device_name(name, "photo")));
  const int fd = ::open(usb_camera_import_utf8(*path).c_str(),
                        O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) {
    release_staging_slot(*path);
    return false;
  }
  uint64_t written = 0;
  const bool copied =
      usb_camera_import::CopyStream(fd, *reader, proposed, &written);
  // close comes first in the test so that the descriptor is closed even when the copy failed. A
  // write error reported only at close also counts as a failed copy.
  if (::close(fd) != 0 || !copied) {
    std::remove(usb_camera_import_utf8(*path).c_str());
    release_staging_slot(*path);
    return false;
  }
  return true;
}

// Has three outcomes. True: a media object, with its key in `*key`. False with `*skip` set: the
// callers leave out the object and everything below it. False without `*skip`: no key for this
// object, but its children are still visited, which is how the walks get through folders.
bool portable_media_key(const platform::portable_object& o,
                        std::string* key,
                        bool* skip) {
  *skip = false;
  const std::string name = o.has_original_name ? o.original_name : "";
  // A leading dot prunes the whole branch, so a folder named ".thumbnails" is never entered.
  if (!name.empty() && name[0] == '.') {
    *skip = true;
    return false;
  }
  if (!is_media_type(o.type))
    return false;
  if (o.type == platform::portable_type::unspecified &&
      !is_media_extension(text_after_first_dot(name))) {
    *skip = true;
    return false;
  }
  // Tested after the type, so a folder without an original name is still descended into, while a
  // nameless photo is skipped.
  if (!o.has_original_name) {
    *skip = true;
    return false;
  }
  return device_object_key(name, o.size, o.date_created, *key);
}

// --- Device helpers ---

void usb_camera_import::FillClientInformation(
    platform::portable_client_info* out) {
  *out = platform::portable_client_info();
  out->name = kClientName;
  out->major_version = 3;
  out->minor_version = 2;
  out->revision = 5;
  out->security_quality_of_service = kImpersonation;
}

bool usb_camera_import::IsMassStorageDevice(
    platform::portable_device_manager& manager,
    const std::string& id) {
  return manager.is_mass_storage(id);
}

std::string usb_camera_import::ReadDeviceFriendlyName(
    platform::portable_device_manager& manager,
    const std::string& id) {
  return manager.friendly_name(id);
}

std::string usb_camera_import::ReadDeviceDescription(
    platform::portable_device_manager& manager,
    const std::string& id) {
  return manager.description(id);
}

// Tries with the access `client` asks for and, when that is denied, once more read-only. A second
// denial is reported as `failed`, so access_denied never reaches the caller. The read_only change
// stays in `*client` for later opens with it.
platform::portable_open usb_camera_import::OpenDevice(
    platform::portable_device_manager& manager,
    const std::string& id,
    platform::portable_client_info* client,
    std::unique_ptr<platform::portable_device>* out) {
  platform::portable_open result = manager.open(id, *client, out);
  if (result == platform::portable_open::access_denied) {
    client->read_only = true;
    result = manager.open(id, *client, out);
    if (result == platform::portable_open::access_denied)
      result = platform::portable_open::failed;
  }
  return result;
}

// Null brings back the default. The allocator must return memory from new[], since CopyStream
// frees it with delete[], or null to make the copy fail before anything is read.
void usb_camera_import::set_buffer_allocator_for_testing(
    buffer_allocator allocate) {
  g_allocate.store(allocate);
}

// Pumps the reader into `fd` until a read returns 0. `*written` grows only after a chunk is fully
// written, so after a failure it holds the bytes of the complete chunks. The descriptor stays open
// for the caller to close.
bool usb_camera_import::CopyStream(int fd,
                                   platform::portable_reader& source,
                                   size_t proposed_size,
                                   uint64_t* written) {
  *written = 0;
  const size_t size = copy_buffer_size(proposed_size);
  buffer_allocator allocate = g_allocate.load();
  std::unique_ptr<char[]> buffer(allocate ? allocate(size)
                                          : new (std::nothrow) char[size]);
  if (!buffer)
    return false;
  for (;;) {
    const int64_t n = source.read(buffer.get(), size);
    // A count larger than the buffer is refused, as write_all would otherwise read past its end.
    if (n < 0 || static_cast<uint64_t>(n) > size)
      return false;
    if (n == 0)
      return true;
    if (!write_all(fd, buffer.get(), static_cast<size_t>(n)))
      return false;
    *written += static_cast<uint64_t>(n);
  }
}

// --- usb_camera_import ---

usb_camera_import::usb_camera_import() = default;

usb_camera_import::~usb_camera_import() {
  // The timer's callback holds `this`, so the timer is stopped before the members go.
  scan_timer_.stop();
}

usb_camera_import* usb_camera_import::GetInstance() {
  return engine_singleton<usb_camera_import>::get();
}

int usb_camera_import::Start() {
  // What a cancelled import left is not carried into this device's.
  pending_keys_.clear();
  new_count_ = 0;
  new_size_ = 0;
  recorded_.clear();
  imported_count_ = 0;
  attempts_ = 0;
  // Armed last, so that the first tick finds the counters and lists already cleared. The scan
  // itself happens in OnTimer, not in this call.
  scan_timer_.start(FROM_HERE_NAMED("usb_camera_import::Start"), kTickMs,
                    [this] { OnTimer(); });
  return 0;
}

// Runs one scan and decides whether the import is over. Result 0 reports completion with
// devices_found_; a failed scan is repeated on a later tick until the fourth, which reports
// completion with false for the device.
void usb_camera_import::OnTimer() {
  // Stopping the timer only prevents further ticks; this one still carries on below. The walks
  // then end early by themselves, as they check import_running too.
  if (!usb_import_dispatcher::import_running())
    scan_timer_.stop();
  const int32_t result = ScanDevices();
  if (result == 0) {
    // Sent before Reset, while the results of the import are still in place.
    usb_import_dispatcher::NotifyImportComplete(
        recorded_, static_cast<uint32_t>(imported_count_.load()),
        devices_found_);
    Reset();
    scan_timer_.stop();
    return;
  }
  // The next attempt counts from the start, so leftovers would count the same objects twice.
  // recorded_ and imported_count_ are kept, since files imported by an earlier attempt still
  // belong to the final report.
  pending_keys_.clear();
  new_count_ = 0;
  new_size_ = 0;
  if (attempts_ >= kMaxAttempts) {
    usb_import_dispatcher::NotifyImportComplete(
        recorded_, static_cast<uint32_t>(imported_count_.load()), false);
    Reset();
    scan_timer_.stop();
  }
}

// Returns 0 when the import can be closed, which includes no device manager, no device, a
// mass-storage device and a device that fails to open. Returns 1 to ask for another attempt: the
// device list could not be read, or the device opened as no_content.
int32_t usb_camera_import::ScanDevices() {
  ++attempts_;
  devices_found_ = false;
  platform::portable_client_info client;
  FillClientInformation(&client);
  std::unique_ptr<platform::portable_device_manager> manager =
      platform::make_portable_device_manager();
  if (!manager)
    return 0;
  std::vector<std::string> ids;
  // Cleared so that the number reported below cannot stem from some earlier failure.
  errno = 0;
  if (!manager->device_ids(&ids)) {
    count_usb_import_event(kCountError + std::to_string(errno));
    return 1;
  }
  if (ids.empty())
    return 0;
  devices_found_ = true;
  for (const std::string& id : ids) {
    const std::string friendly = ReadDeviceFriendlyName(*manager, id);
    const std::string description = ReadDeviceDescription(*manager, id);
    if (IsMassStorageDevice(*manager, id))
      return 0;
    std::unique_ptr<platform::portable_device> device;
    const platform::portable_open opened =
        OpenDevice(*manager, id, &client, &device);
    if (opened == platform::portable_open::no_content)
      return 1;
    if (opened != platform::portable_open::ok || !device)
      return 0;
    USB_DEVICE_CHANGE record;
    record.device_id = id;
    record.series = id;
    record.description = platform::utf8_to_utf16(description);
    record.friendly_name = platform::utf8_to_utf16(friendly);
    // Each walk must start with the flag down: a walk can leave it up, and the next one would then
    // stop at the root without listing anything.
    in_storage_ = false;
    WalkObject(platform::portable_device::kRoot, *device, record, 0);
    if (new_count_ > 0) {
      in_storage_ = false;
      // The totals go out between the walks, when the counting is finished and the second walk has
      // not yet copied a file.
      usb_import_dispatcher::NotifyTotalFileCnt(new_count_, new_size_);
      WalkObject(platform::portable_device::kRoot, *device, record, 1);
    }
  }
  return 0;
}

template <typename Fn>
void usb_camera_import::for_each_child(platform::portable_device& content,
                                       const std::string& id,
                                       Fn fn) {
  std::vector<std::string> children;
  if (!content.children(id, &children))
    return;
  for (size_t i = 0; i < children.size(); ++i) {
    // The running state is looked at before children 0, 10, 20 and so on. The check at 0 means
    // that a cancelled import enters no further folder, while at most ten children are handled
    // between two checks.
    if (i % kUsbCameraImportChildBatch == 0 &&
        !usb_import_dispatcher::import_running())
      return;
    fn(children[i]);
  }
}

// Searches the tree depth first for the camera folders, "DCIM" and "Pictures". With `mode` 0 what
// lies in them is counted, otherwise it is imported. An object whose properties cannot be read, or
// that is not a folder, is not matched by name but its children are still searched.
void usb_camera_import::WalkObject(const std::string& id,
                                   platform::portable_device& content,
                                   const USB_DEVICE_CHANGE& record,
                                   int mode) {
  platform::portable_object o;
  if (content.properties(id, &o) &&
      o.type == platform::portable_type::folder) {
    const std::string& name = o.folder_name();
    if (name.empty())
      return;
    if (is_camera_folder(name)) {
      if (mode == 0) {
        CountNewObjects(content, id, record);
        return;
      }
      // Copied into a set so that each object's key is looked up by hash instead of by a pass over
      // the whole vector.
      const std::unordered_set<std::string> pending(pending_keys_.begin(),
                                                    pending_keys_.end());
      ImportNewObjects(content, id, record, pending);
    }
  }
  // Inside a limited storage the search goes one level deep: its direct children get the name
  // check above and then stop here.
  if (in_storage_)
    return;
  std::vector<std::string> children;
  const bool opened = content.children(id, &children);
  // Raised only after this storage's own children were listed, so it holds back the levels below
  // and not this one.
  if (is_limited_storage(id))
    in_storage_ = true;
  if (!opened)
    return;
  for (size_t i = 0; i < children.size(); ++i) {
    if (i % kUsbCameraImportChildBatch == 0 &&
        !usb_import_dispatcher::import_running())
      return;
    // Lowers the flag left by a previous sibling. With two limited storages side by side, the
    // second would otherwise return before its children were listed.
    if (is_limited_storage(children[i]))
      in_storage_ = false;
    WalkObject(children[i], content, record, mode);
  }
}

// Adds up the objects below `id` whose key is not in known_device_files_ and remembers those keys
// for the import walk. It applies the same portable_media_key rules as ImportNewObjects, so both
// walks see the same objects as media.
void usb_camera_import::CountNewObjects(platform::portable_device& content,
                                        const std::string& id,
                                        const USB_DEVICE_CHANGE& record) {
  platform::portable_object o;
  if (content.properties(id, &o)) {
    std::string key;
    bool skip = false;
    if (portable_media_key(o, &key, &skip)) {
      if (!known_device_files_.count(key)) {
        ++new_count_;
        new_size_ += o.size;
        pending_keys_.push_back(key);
      }
    } else if (skip) {
      return;
    }
  }
  for_each_child(content, id, [&](const std::string& child) {
    CountNewObjects(content, child, record);
  });
}

// Copies, names and hands over each object whose key the counting walk collected. A photo that
// appears on the device between the walks has no pending key and is left out, as it was not in the
// announced totals either.
void usb_camera_import::ImportNewObjects(
    platform::portable_device& content,
    const std::string& id,
    const USB_DEVICE_CHANGE& record,
    const std::unordered_set<std::string>& pending_keys) {
  platform::portable_object o;
  if (content.properties(id, &o)) {
    std::string key;
    bool skip = false;
    if (portable_media_key(o, &key, &skip)) {
      const bool pending = pending_keys.count(key) != 0;
      std::u16string staged;
      if (pending && CopyObjectToFile(content, id, &staged, o.original_name)) {
        std::string unused_date;
        bool rotate = read_exif_rotation(staged, unused_date);
        std::string hash;
        compute_content_hash(staged, hash);
        std::u16string target;
        if (is_apple_description(record.description)) {
          const std::u16string new_name =
              apple_import_name(o.date_created, crc_text(hash),
                                base_name(staged));
          target = join_path(target_folder_, new_name);
          // The new name stays in the staged file's own folder. If the rename fails, `staged`
          // keeps the old path, so the steps below still work on a file that exists, while
          // `target` carries the new name in any case.
          const std::u16string renamed =
              join_path(parent_folder(staged), new_name);
          if (std::rename(usb_camera_import_utf8(staged).c_str(),
                          usb_camera_import_utf8(renamed).c_str()) == 0)
            staged = renamed;
        } else {
          target = join_path(target_folder_, base_name(staged));
        }
        std::string content_hash;
        // Fills content_hash as well; the branch below uses an empty one to tell an unreadable
        // file from a known one.
        if (is_new_file(staged, key, &content_hash, rotate, target)) {
          import_file(staged, key, content_hash, rotate, &target);
        } else if (content_hash.empty()) {
          // Not readable as a photo: nothing takes the staged copy. (A
          // known content is moved by the import manager instead.)
          std::remove(usb_camera_import_utf8(staged).c_str());
          release_staging_slot(staged);
        }
      }
    } else if (skip) {
      return;
    }
  }
  for_each_child(content, id, [&](const std::string& child) {
    ImportNewObjects(content, child, record, pending_keys);
  });
}

bool usb_camera_import::CopyObjectToFile(platform::portable_device& content,
                                         const std::string& id,
                                         std::u16string* staged,
                                         const std::string& name) {
  // Staged copies go into slots below the "import" subfolder of the staging folder.
  return copy_portable_object(content, id, join_path(staging_folder_, u"import"),
                              name, staged);
}

// Drops the keys and totals of the finished import, then lets the base class clear its part.
void usb_camera_import::Reset() {
  pending_keys_.clear();
  new_count_ = 0;
  new_size_ = 0;
  usb_device_base::reset();
}

}  // namespace engine
