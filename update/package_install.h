// Checking a downloaded update package and unpacking it.
//
// The package is opened once: the digest is taken of the bytes of that open
// file, read in pieces, and only when it matches is the same open file read
// as a zip archive, so the bytes unpacked are the bytes checked, whatever
// happens to the name meanwhile.
//
// Unpacking writes nothing outside the destination folder. Each entry's name
// is read whole (at most 255 bytes; a longer one fails the entry rather than
// being cut) and split at "/", blanks trimmed around each part, empty and "."
// parts dropped. A name that begins with "/", holds "\" or a NUL byte, or
// has a ".." part fails. Folders and files are made one component at a time
// under the destination's open folder, never following a symbolic link
// (folders 0700, files 0600); a file's data is streamed from the archive into
// a fresh file under a random name and renamed over the entry's name, so a
// file already there is replaced, never written through (a hard link planted
// there keeps the file it shares as it was); a link or anything but a
// regular file under the name fails the entry, and so does a name that holds
// the package itself (or the destination folder). A file's data may not run
// past the size its entry declares, and before anything is made the sizes
// all entries declare must fit kMaxUnpackFactor times the package's listed
// size, the ceiling the caller gives (a setting, not the version list) and
// the free space of the destination's file system. An entry whose data does
// not match its CRC fails.
//
// Thread-safety: each call works on its own file and archive; callers keep
// two calls off the same destination at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zembra_update {

// An open package file: the descriptor the digest and the unpacking read.
class package_file {
 public:
  // Opens the regular file at `path` for reading; is_open() tells.
  explicit package_file(const std::string& path);
  ~package_file();
  package_file(const package_file&) = delete;
  package_file& operator=(const package_file&) = delete;

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Whether the open file is not empty and the MD5 of all its bytes, as 32
// lower-case hexadecimal digits, equals `expected` exactly (an upper-case
// digest never does).
bool verify_package(const package_file& file, const std::string& expected);

// The most the entries of a package may declare in all, as a multiple of its
// listed size ("file_length"): a package is an installer, which packs to
// little less than its size, so more is an archive built to fill the disk.
inline constexpr uint64_t kMaxUnpackFactor = 16;

// The most a package may unpack to whatever its list says: the default of
// the setting "max_unpack_mib" (section "plexa_update"), 1 GiB.
inline constexpr uint64_t kDefaultUnpackCeilingMib = 1024;

// Unpacks every entry of the zip archive in the open file, in archive order,
// into the folder `destination`, appending each entry's path (destination,
// "/", its parts) to `paths`. False, with nothing written, when the sizes the
// entries declare pass kMaxUnpackFactor × `listed_size`, `ceiling` bytes or
// the free space.
// The first entry that fails ends the walk with false; what was written
// before it stays. True for an archive that holds no entries (and no paths),
// when minizip can open it at all (it cannot open an archive made of its end
// record alone).
bool unzip_package(const package_file& file,
                   const std::string& destination,
                   uint64_t listed_size,
                   uint64_t ceiling,
                   std::vector<std::string>* paths);

// The parts of an entry name as they are made under the destination, and
// whether the entry is a folder (the name ends in "/"). False when the name
// is refused (see above), or leaves no part.
bool split_entry_name(const std::string& name,
                      std::vector<std::string>* parts,
                      bool* is_folder);

}  // namespace zembra_update
