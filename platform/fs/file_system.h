// The file-system seam: the one interface through which engine code opens,
// reads, inspects and lists files, so that tests can put a double in its
// place and make the disk fail in ways a test cannot make a real disk fail
// (the tests run as root, where permission bits stop nothing, and no Linux
// file system refuses an open because another program holds the file).
//
//   platform::file_system& fs = platform::current_file_system();
//   std::unique_ptr<platform::readable_file> file;
//   if (fs.open_for_read(path, &file) == platform::kErrorSuccess)
//     file->read_at(0, buffer, sizeof(buffer), &got);
//
// Every call answers a Win32 error number (platform/error/win32_error.h), 0
// on success, so callers compare against the numbers the system's own code
// was written for: kErrorFileNotFound and kErrorPathNotFound for a missing
// file, kErrorAccessDenied for a refused open, kErrorSharingViolation for a
// file another program holds (only a double produces it here). Paths are
// UTF-8 with '/'.
//
// The process-wide current file system is the POSIX one unless a test has
// installed another (set_file_system_for_testing), which it does before it
// starts the threads that use it and takes back after they have stopped.
//
// Thread-safety: the POSIX file system and every readable_file it opens may
// be used from any thread; one readable_file is used by one thread at a time.
// current_file_system() may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// What a stat tells. Two stats of the same unchanged file compare equal with
// same_version(); a write in between (or the file replaced by another under
// the same name) changes at least one of the fields, within the file
// system's timestamp granularity for an in-place write that keeps the size.
struct file_stat {
  uint64_t size = 0;
  bool is_dir = false;
  bool is_regular = false;
  int64_t mtime_ns = 0;  // last write, ns since 1970-01-01 UTC
  int64_t ctime_ns = 0;  // last change of content or attributes
  uint64_t device = 0;
  uint64_t inode = 0;
};

// Same file (device and inode), same size and same write and change times.
bool same_version(const file_stat& a, const file_stat& b);

// An open file, read at explicit offsets. Closing is the destructor's.
class readable_file {
 public:
  virtual ~readable_file() = default;

  // Reads up to `count` bytes at `offset` into `buffer`, retrying short
  // reads, so *got is less than `count` only at the end of the file (0 at or
  // past it). 0, or the error of the read that failed (*got then holds what
  // was read before it).
  virtual uint32_t read_at(uint64_t offset,
                           void* buffer,
                           size_t count,
                           size_t* got) = 0;
  // The open file's own stat (not the path's: the file may have been
  // renamed or removed since it was opened).
  virtual uint32_t stat(file_stat* out) = 0;
  // Tells the system that `length` bytes at `offset` will be read soon, so
  // that it may bring what the page cache lost of them in from the disk
  // meanwhile, without the caller waiting for it. A hint only: what reads
  // return is the same with or without it.
  virtual void read_ahead(uint64_t offset, uint64_t length) {
    (void)offset;
    (void)length;
  }
};

// What a listed name is, the name itself looked at (a link is not followed).
enum class fs_kind : uint8_t {
  regular,  // a regular file
  folder,   // a real folder, not a link to one
  link,     // a symbolic link, whatever it points to
  other,    // a FIFO, a socket, a device node
};

struct fs_entry {
  std::string name;
  bool is_dir = false;  // a real folder, not a link to one
  fs_kind kind = fs_kind::regular;
};

// A folder opened once, its entries listed and looked at by name relative
// to it: a stat of one of its files resolves that one name, not every
// folder of the whole path again.
class folder_handle {
 public:
  virtual ~folder_handle() = default;

  // As file_system::list of the folder (read anew at each call).
  virtual uint32_t list(std::vector<fs_entry>* out) = 0;
  // As file_system::stat of the folder's entry `name` (one name, no '/').
  virtual uint32_t stat(const std::string& name, file_stat* out) = 0;
};

class file_system {
 public:
  virtual ~file_system() = default;

  // Opens an existing regular file for reading, without blocking on a FIFO
  // or a device, and without keeping other programs from reading, writing,
  // renaming or removing it. kErrorAccessDenied for anything that is not a
  // regular file (a folder among them), and for a symbolic link at the last
  // name, which is never followed.
  virtual uint32_t open_for_read(const std::string& path,
                                 std::unique_ptr<readable_file>* out) = 0;
  // The stat of what `path` names, following symbolic links.
  virtual uint32_t stat(const std::string& path, file_stat* out) = 0;
  // The entries of a folder, without "." and "..", in the order the file
  // system gives them, each with its kind; *out is emptied first.
  virtual uint32_t list(const std::string& folder,
                        std::vector<fs_entry>* out) = 0;
  // Opens `folder` for folder_handle's listing and stats by name, with the
  // errors of list. The POSIX file system holds the folder open; this one
  // opens nothing and names each entry by its whole path through list and
  // stat (so a double's rules for those apply, its errors coming with the
  // handle's listing).
  virtual uint32_t open_folder(const std::string& folder,
                               std::unique_ptr<folder_handle>* out);

  // Renames a file or folder within its file system; never replaces what
  // `to` names (kErrorAlreadyExists when something is there).
  virtual uint32_t rename(const std::string& from, const std::string& to) = 0;
  // Removes one file (not a folder).
  virtual uint32_t remove_file(const std::string& path) = 0;
  // Creates a new file (mode 0600; kErrorFileExists when `path` exists) and
  // writes `bytes` into it.
  virtual uint32_t create_new_file(const std::string& path,
                                   const std::string& bytes) = 0;
};

// The real file system (one shared, stateless instance).
file_system& posix_file_system();

// The file system engine code uses: the POSIX one, or the test's.
file_system& current_file_system();
// Installs `fs` as the current file system; null puts the POSIX one back.
// The caller keeps `fs` alive until it is replaced.
void set_file_system_for_testing(file_system* fs);

}  // namespace platform
