// Portable devices: phones and cameras reached without a file system (over
// MTP or PTP). A manager lists the connected devices and opens one; an open
// device answers its objects (the device root "DEVICE", its storages, their
// folders and files) with their name, type, size, parent and creation date,
// the ids of an object's children, and a reader of an object's content in
// chunks.
//
//   std::unique_ptr<platform::portable_device_manager> m =
//       platform::make_portable_device_manager();
//   std::vector<std::string> ids;
//   if (m && m->device_ids(&ids))
//     for (const std::string& id : ids) ... m->open(id, client, &device) ...
//
// Two sources stand behind the interface: libmtp's devices on USB, and a
// folder tree that stands for the devices of a machine (set_portable_device_
// root), which tests and the end-to-end fixture use. In that tree each
// folder is one device, named by its id; each folder inside a device is a
// storage, with the ids "s10001", "s20001", ... in name order; the files and
// folders below are the storage's objects. A device's file ".device" may
// hold lines "key=value" that change what the device says:
//   friendly_name=, description=     its names (default: the folder's name)
//   mass_storage=1                   it calls itself a mass-storage device
//   open=read_only|failed|no_content refuses writers (an open without
//                                    read-only access is denied), refuses
//                                    every open, or has no content
//   storage.<folder>=<id>            a storage id of the test's choice
//   buffer=<bytes>                   the transfer size it proposes (262144)
//   type.<path>=image|video|audio|unspecified|other   an object's type
//   date.<path>=<text>               its creation date ("" for none)
//   no_original_name.<path>=1        it has no original file name
//   fail.<path>=properties|children|read   a failing request on it
//   hold.<path>=<name>               reading its content waits until a
//                                    file <name> is in the device folder
//                                    (at most a minute): a test paces an
//                                    import with it
// (<path> is the object's path below the device folder, such as
// "phone/DCIM/a.jpg"). A file ".manager" in the tree's folder with the line
// "count=fail" or "ids=fail" makes the listing of devices fail.
// Without an override a file's type follows its extension (jpg, jpeg, png,
// gif, heic, bmp: image; mp4, mov, avi, 3gp, mkv: video; mp3, m4a, wav,
// aac: audio; anything else: unspecified), and its creation date is its
// modification time as "Y/M/D H:MM:SS" (local time, no leading zeros in the
// month and day).
//
// Thread-safety: the functions may be called from any thread; a manager,
// its devices and their readers are used on one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

enum class portable_type { other, folder, image, video, audio, unspecified };

struct portable_object {
  std::string id;
  std::string parent_id;
  std::string name;           // the object's name
  std::string original_name;  // its original file name
  bool has_original_name = false;
  portable_type type = portable_type::other;
  uint64_t size = 0;
  std::string date_created;  // "Y/M/D H:MM:SS"; empty when unknown

  // The name a folder is known by: its original file name when it has one,
  // else its object name.
  const std::string& folder_name() const {
    return has_original_name && !original_name.empty() ? original_name : name;
  }
};

// What the client says of itself when it opens a device.
struct portable_client_info {
  std::string name;
  uint32_t major_version = 0;
  uint32_t minor_version = 0;
  uint32_t revision = 0;
  uint32_t security_quality_of_service = 0;
  bool read_only = false;  // asks for read access only
};

enum class portable_open { ok, access_denied, failed, no_content };

// An object's content, read from its start.
class portable_reader {
 public:
  virtual ~portable_reader();
  // Bytes read into `buffer` (at most `size`), 0 at the end, -1 on failure.
  virtual int64_t read(char* buffer, size_t size) = 0;
};

class portable_device {
 public:
  // The id of a device's root object.
  static constexpr char kRoot[] = "DEVICE";

  virtual ~portable_device();
  virtual bool properties(const std::string& id, portable_object* out) = 0;
  virtual bool children(const std::string& id,
                        std::vector<std::string>* out) = 0;
  // A reader of the object's content, and the transfer size the device
  // proposes (0 when it proposes none); null when it cannot be read.
  virtual std::unique_ptr<portable_reader> open_content(
      const std::string& id,
      size_t* proposed_size) = 0;
};

class portable_device_manager {
 public:
  virtual ~portable_device_manager();
  // False when the devices cannot be counted or listed.
  virtual bool device_ids(std::vector<std::string>* out) = 0;
  virtual std::string friendly_name(const std::string& id) = 0;
  virtual std::string description(const std::string& id) = 0;
  virtual bool is_mass_storage(const std::string& id) = 0;
  virtual portable_open open(const std::string& id,
                             const portable_client_info& client,
                             std::unique_ptr<portable_device>* out) = 0;
};

// The folder tree that stands for this machine's portable devices; empty
// (the default) for the real devices.
void set_portable_device_root(const std::string& root);
std::string portable_device_root();

// The manager of the folder tree when a root is set, else libmtp's; null
// when neither can be made.
std::unique_ptr<portable_device_manager> make_portable_device_manager();
std::unique_ptr<portable_device_manager> make_folder_device_manager(
    const std::string& root);
std::unique_ptr<portable_device_manager> make_mtp_device_manager();

// An object's creation date as these devices give it: "Y/M/D H:MM:SS".
std::string portable_date_text(int64_t unix_seconds);

}  // namespace platform
