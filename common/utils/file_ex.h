// file_ex: synchronous access to one file through a descriptor, reporting
// every failure as a file_exception with the Win32 error number; and the free
// file functions beside it. Both forms of each call take a path: narrow
// (UTF-8) or wide (UTF-16). Failure texts of the wide forms leave the paths
// out.
//
// On failure the object keeps the descriptor it had. Files and folders are
// created with the usual modes (0666 and 0777 less the umask): the folders
// that hold them decide who may read them.
//
// Thread-safety: none; one thread uses an object at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/base/io_exception.h"

class file_ex {
 public:
  // Opening modes.
  static constexpr int mode_read = 3;           // read, existing file
  static constexpr int mode_create_new = 1;     // read/write, must not exist
  static constexpr int mode_create_always = 2;  // read/write, created or
                                                // truncated
  // Any other mode: read/write, existing file.

  file_ex();
  // Opens `path` in `mode`; throws "open file:<path> error " (wide form:
  // "open file: error ") with the code.
  file_ex(const std::string& path, int mode);
  file_ex(const std::u16string& path, int mode);
  file_ex(const file_ex&) = delete;
  file_ex& operator=(const file_ex&) = delete;
  virtual ~file_ex();

  // Closes the held descriptor and takes `handle`.
  void attach(int handle);
  // Hands the descriptor out and forgets it (-1 when none).
  int detach();

  // Writes all `count` bytes (nothing for 0).
  void write(const void* bytes, size_t count);
  // One write; returns the bytes written (0 for count 0).
  size_t write_some(const void* bytes, size_t count);
  // Reads exactly `count` bytes; a file that ends first throws "while read
  // file, only success read part data" with code 38 (end of file).
  void read(void* buffer, size_t count);
  // One read; returns the bytes read, 0 at the end of the file.
  size_t read_some(void* buffer, size_t count);
  uint64_t tell();
  void seek(uint64_t position);
  // Moves to `length` and ends the file there.
  void set_length(uint64_t length);
  uint64_t get_length();
  // Flushes the file to the disk.
  void flush();

 private:
  int fd_;
};

// Size of the file at `path` (0 for a folder); -1 when nothing is there.
int64_t file_size_of(const std::string& path);
int64_t file_size_of(const std::u16string& path);

// Whether anything is at `path`; one trailing '/' is ignored.
bool path_exists(const std::string& path);
bool path_exists(const std::u16string& path);

// Whether `path` is a folder (false when it cannot be read).
bool is_directory(const std::string& path);
bool is_directory(const std::u16string& path);

// Creates one folder; false when that fails.
bool create_directory(const std::string& path);
bool create_directory(const std::u16string& path);

// Deletes a file; throws "remove file error".
void remove_file(const std::string& path);
void remove_file(const std::u16string& path);

// Moves a file, never over an existing one (that fails with code 80); across
// file systems the file is copied and the original removed.
void rename_file(const std::string& old_path, const std::string& new_path);
void rename_file(const std::u16string& old_path,
                 const std::u16string& new_path);

// Copies a file. Without `overwrite` an existing destination is left as it
// is and the call succeeds; with it the destination is replaced only once
// the whole copy is written, so a failed copy leaves it unchanged.
void copy_file(const std::string& source,
               const std::string& destination,
               bool overwrite);
void copy_file(const std::u16string& source,
               const std::u16string& destination,
               bool overwrite);
