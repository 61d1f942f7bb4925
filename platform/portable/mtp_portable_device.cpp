// The portable devices of this machine through libmtp: phones and cameras
// that speak MTP on USB. A device's id is "mtp-<vendor id>-<product id>-
// <bus>-<device number>" (hexadecimal ids, decimal places); its storages are
// "s" and the storage id in upper-case hexadecimal (so the first storage of
// most phones is "s10001"), its other objects "o" and the object's handle in
// hexadecimal. Content is read with partial-object requests where the device
// supports them, else fetched whole into an unnamed temporary file first.
// libmtp never says that a device refused access, so an open either succeeds
// or fails; the read-only request is honoured by never writing.
#include <fcntl.h>
#include <libmtp.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/portable/portable_device.h"

namespace platform {

namespace {

// Proposed to the caller for both kinds of reader; a read may still ask for any other size.
constexpr size_t kTransferSize = 256 * 1024;

// Each manager constructor calls this; call_once lets the library set itself up a single time even
// when two managers are made on different threads.
void init_libmtp() {
  static std::once_flag once;
  std::call_once(once, [] { LIBMTP_Init(); });
}

std::string hex(uint32_t value, bool upper) {
  char text[16];
  std::snprintf(text, sizeof(text), upper ? "%X" : "%x", value);
  return text;
}

// Eight hexadecimal digits are the most that fit in 32 bits, hence the length limit. "10001" gives
// 0x10001; "10g" fails because strtoul stops at the g, before the terminator.
bool parse_hex(const std::string& text, uint32_t* out) {
  if (text.empty() || text.size() > 8)
    return false;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text.c_str(), &end, 16);
  if (!end || *end != '\0')
    return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// The id is also the lookup key: find() formats every listed device again and compares the text,
// so a change of format changes which ids can be opened. Vendor 0x1234, product 0xab, bus 1,
// device 7 give "mtp-1234-00ab-1-7".
std::string raw_id(const LIBMTP_raw_device_t& raw) {
  char text[64];
  std::snprintf(text, sizeof(text), "mtp-%04x-%04x-%u-%u",
                raw.device_entry.vendor_id, raw.device_entry.product_id,
                raw.bus_location, static_cast<unsigned>(raw.devnum));
  return text;
}

// A file type that libmtp knows but that is none of the media kinds, such as a document, becomes
// other; unspecified is kept for files whose type the device does not tell.
portable_type type_of(LIBMTP_filetype_t t) {
  if (t == LIBMTP_FILETYPE_FOLDER)
    return portable_type::folder;
  if (LIBMTP_FILETYPE_IS_IMAGE(t))
    return portable_type::image;
  if (LIBMTP_FILETYPE_IS_VIDEO(t))
    return portable_type::video;
  if (LIBMTP_FILETYPE_IS_AUDIO(t))
    return portable_type::audio;
  if (t == LIBMTP_FILETYPE_UNKNOWN)
    return portable_type::unspecified;
  return portable_type::other;
}

// Fetches each chunk from the device when it is asked for. The device handle is borrowed from
// mtp_device, so a reader must not be used after its device is destroyed.
class partial_reader : public portable_reader {
 public:
  partial_reader(LIBMTP_mtpdevice_t* device, uint32_t handle)
      : device_(device), handle_(handle) {}
  int64_t read(char* buffer, size_t size) override {
    unsigned char* data = nullptr;
    unsigned int got = 0;
    // libmtp takes a 32-bit count, so a larger request is cut down; the caller then gets a short
    // read and asks again.
    const uint32_t want =
        static_cast<uint32_t>(size > 0xffffffffu ? 0xffffffffu : size);
    if (LIBMTP_GetPartialObject(device_, handle_, offset_, want, &data,
                                &got) != 0) {
      std::free(data);
      return -1;
    }
    // The copy is bounded by the caller's size, even if the device returns more than was
    // requested.
    const size_t n = got > size ? size : got;
    if (n)
      std::memcpy(buffer, data, n);
    std::free(data);
    // Moves on only by what was delivered, so the next read continues there. Zero bytes leave the
    // offset alone and are returned as 0, the end of the content.
    offset_ += n;
    return static_cast<int64_t>(n);
  }

 private:
  LIBMTP_mtpdevice_t* const device_;
  const uint32_t handle_;
  uint64_t offset_ = 0;
};

// Reads the copy that open_content has already fetched, without touching the device. It owns the
// descriptor, and as the file has no name left, closing it also frees the disk space.
class temp_file_reader : public portable_reader {
 public:
  explicit temp_file_reader(int fd) : fd_(fd) {}
  ~temp_file_reader() override { ::close(fd_); }
  int64_t read(char* buffer, size_t size) override {
    const ssize_t n = ::read(fd_, buffer, size);
    return n < 0 ? -1 : static_cast<int64_t>(n);
  }

 private:
  const int fd_;
};

// Owns the open libmtp handle. The storage list is loaded once in the constructor and walked by
// properties and children; folders and files are asked of the device each time.
class mtp_device : public portable_device {
 public:
  explicit mtp_device(LIBMTP_mtpdevice_t* device) : device_(device) {
    LIBMTP_Get_Storage(device_, LIBMTP_STORAGE_SORTBY_NOTSORTED);
  }
  ~mtp_device() override { LIBMTP_Release_Device(device_); }

  bool properties(const std::string& id, portable_object* out) override {
    *out = portable_object();
    out->id = id;
    if (id == kRoot) {
      out->type = portable_type::other;
      return true;
    }
    uint32_t handle = 0;
    // An id of storage form is settled here: if no storage in the list has that number the call
    // fails, without trying it as an object.
    if (storage(id, &handle)) {
      for (LIBMTP_devicestorage_t* s = device_->storage; s; s = s->next) {
        if (s->id == handle) {
          out->parent_id = kRoot;
          out->name = s->StorageDescription ? s->StorageDescription : "";
          out->type = portable_type::other;
          return true;
        }
      }
      return false;
    }
    if (!object(id, &handle))
      return false;
    LIBMTP_file_t* f = LIBMTP_Get_Filemetadata(device_, handle);
    if (!f) {
      // Errors stay on the device's stack until cleared, so each failed request empties it before
      // returning.
      LIBMTP_Clear_Errorstack(device_);
      return false;
    }
    // A parent of 0 means the object lies directly on its storage. Storage 0x1000A then gives
    // "s1000A", while parent 0x2a gives "o2a"; the letter case must match what children produces,
    // as ids are compared as text.
    out->parent_id = f->parent_id == 0 ? "s" + hex(f->storage_id, true)
                                       : "o" + hex(f->parent_id, false);
    out->name = f->filename ? f->filename : "";
    out->original_name = out->name;
    out->has_original_name = f->filename != nullptr;
    out->type = type_of(f->filetype);
    out->size = f->filesize;
    out->date_created =
        f->modificationdate ? portable_date_text(f->modificationdate) : "";
    LIBMTP_destroy_file_t(f);
    return true;
  }

  bool children(const std::string& id, std::vector<std::string>* out) override {
    out->clear();
    if (id == kRoot) {
      for (LIBMTP_devicestorage_t* s = device_->storage; s; s = s->next)
        out->push_back("s" + hex(s->id, true));
      return true;
    }
    uint32_t storage_id = 0;
    // This value asks for the top level of a storage. For an object id it is overwritten with the
    // folder's handle, and the storage number, which the listing also needs, comes from the
    // folder's metadata.
    uint32_t parent = LIBMTP_FILES_AND_FOLDERS_ROOT;
    if (!storage(id, &storage_id)) {
      if (!object(id, &parent))
        return false;
      LIBMTP_file_t* f = LIBMTP_Get_Filemetadata(device_, parent);
      if (!f) {
        LIBMTP_Clear_Errorstack(device_);
        return false;
      }
      storage_id = f->storage_id;
      LIBMTP_destroy_file_t(f);
    }
    LIBMTP_file_t* list =
        LIBMTP_Get_Files_And_Folders(device_, storage_id, parent);
    while (list) {
      out->push_back("o" + hex(list->item_id, false));
      // The link is saved first because destroying the node frees it.
      LIBMTP_file_t* next = list->next;
      LIBMTP_destroy_file_t(list);
      list = next;
    }
    LIBMTP_Clear_Errorstack(device_);
    return true;
  }

  std::unique_ptr<portable_reader> open_content(const std::string& id,
                                                size_t* proposed) override {
    *proposed = 0;
    uint32_t handle = 0;
    if (!object(id, &handle))
      return nullptr;
    *proposed = kTransferSize;
    // With partial requests nothing is transferred yet; without them the whole object is
    // downloaded below, so this call lasts as long as the transfer.
    if (LIBMTP_Check_Capability(device_, LIBMTP_DEVICECAP_GetPartialObject))
      return std::make_unique<partial_reader>(device_, handle);
    // A writable array, since mkstemp puts the chosen name in place of the X characters.
    char name[] = "/tmp/zembra-mtp-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0)
      return nullptr;
    ::unlink(name);
    // The download leaves the file position at the end, so it is set back to the start before the
    // reader takes over.
    if (LIBMTP_Get_File_To_File_Descriptor(device_, handle, fd, nullptr,
                                           nullptr) != 0 ||
        ::lseek(fd, 0, SEEK_SET) != 0) {
      LIBMTP_Clear_Errorstack(device_);
      ::close(fd);
      return nullptr;
    }
    return std::make_unique<temp_file_reader>(fd);
  }

 private:
  // Checks only the form of the id, not that such a storage exists; object() does the same for the
  // other prefix.
  static bool storage(const std::string& id, uint32_t* out) {
    return id.size() > 1 && id[0] == 's' && parse_hex(id.substr(1), out);
  }
  static bool object(const std::string& id, uint32_t* out) {
    return id.size() > 1 && id[0] == 'o' && parse_hex(id.substr(1), out);
  }

  LIBMTP_mtpdevice_t* const device_;
};

// Keeps the result of the latest listing. Names and opening look ids up in it, so device_ids must
// have run first; before that no id is found.
class mtp_manager : public portable_device_manager {
 public:
  mtp_manager() { init_libmtp(); }
  ~mtp_manager() override { std::free(raw_); }

  bool device_ids(std::vector<std::string>* out) override {
    out->clear();
    // The old listing is dropped and reset before detection, so a failure leaves an empty list
    // instead of a freed pointer.
    std::free(raw_);
    raw_ = nullptr;
    count_ = 0;
    const LIBMTP_error_number_t e = LIBMTP_Detect_Raw_Devices(&raw_, &count_);
    if (e == LIBMTP_ERROR_NO_DEVICE_ATTACHED) {
      count_ = 0;
      return true;
    }
    if (e != LIBMTP_ERROR_NONE)
      return false;
    for (int i = 0; i < count_; ++i)
      out->push_back(raw_id(raw_[i]));
    return true;
  }
  std::string friendly_name(const std::string& id) override {
    const LIBMTP_raw_device_t* r = find(id);
    if (!r)
      return {};
    // Either part may be missing; the space is added only between two parts that are both there.
    std::string name = r->device_entry.vendor ? r->device_entry.vendor : "";
    if (r->device_entry.product)
      name += (name.empty() ? "" : " ") + std::string(r->device_entry.product);
    return name;
  }
  std::string description(const std::string& id) override {
    // The vendor first: an Apple device's description begins "Apple".
    return friendly_name(id);
  }
  bool is_mass_storage(const std::string&) override { return false; }
  portable_open open(const std::string& id,
                     const portable_client_info&,
                     std::unique_ptr<portable_device>* out) override {
    out->reset();
    LIBMTP_raw_device_t* r = find(id);
    if (!r)
      return portable_open::failed;
    // Opened uncached, so libmtp does not read the whole object tree up front; children asks for
    // one folder at a time.
    LIBMTP_mtpdevice_t* device = LIBMTP_Open_Raw_Device_Uncached(r);
    if (!device)
      return portable_open::failed;
    *out = std::make_unique<mtp_device>(device);
    return portable_open::ok;
  }

 private:
  // The pointer leads into raw_ and is good only until the next device_ids call.
  LIBMTP_raw_device_t* find(const std::string& id) {
    for (int i = 0; i < count_; ++i) {
      if (raw_id(raw_[i]) == id)
        return &raw_[i];
    }
    return nullptr;
  }

  LIBMTP_raw_device_t* raw_ = nullptr;
  int count_ = 0;
};

}  // namespace

std::unique_ptr<portable_device_manager> make_mtp_device_manager() {
  return std::make_unique<mtp_manager>();
}

}  // namespace platform
