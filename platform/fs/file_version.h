// File versions. A program or module of this project carries its four-part
// version (major, minor, build, revision) in an ELF section of its own,
// ".zembra_version", placed there by ZEMBRA_FILE_VERSION_NOTE. The version is
// read from the file without loading it, so any file can be asked, and a
// file without the section simply has no version.
//
// Thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct file_version {
  uint16_t major = 0, minor = 0, build = 0, revision = 0;
};

// True and *out when the file at `path` is an ELF file carrying the section.
bool read_file_version(const std::string& path, file_version* out);

}  // namespace platform

// Puts the version into the binary that links the object file using it.
// Several copies in one binary are harmless: the reader takes the first.
#define ZEMBRA_FILE_VERSION_NOTE(major, minor, build, revision)               \
  __attribute__((section(".zembra_version"),                                  \
                 used)) static const uint16_t zembra_file_version_note[4] = { \
      major, minor, build, revision}
