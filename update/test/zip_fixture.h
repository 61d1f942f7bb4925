// Zip archives for the update service's tests, made with minizip's writer,
// and the byte patches that turn them into the broken and hostile archives
// the unpacking must refuse.
//
//   std::string zip = make_zip({{"app/", ""}, {"app/setup.exe", "MZ..."}});
//   replace_bytes(&zip, "NUL_HERE", std::string("\0UL_HERE", 8));
//
// Thread-safety: pure functions (make_zip writes a temporary file of its own).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace update_test {

struct zip_entry {
  std::string name;
  std::string data;
  bool stored = false;  // method 0 (the data as it is) instead of deflate
};

// The bytes of a zip archive holding the entries in order (an empty list
// makes an archive of no entries).
std::string make_zip(const std::vector<zip_entry>& entries);

// Replaces every occurrence of `from` with `to` (same length); the count.
size_t replace_bytes(std::string* bytes,
                     const std::string& from,
                     const std::string& to);

// Sets the uncompressed size the local and central headers of the entry
// named `name` declare; false when no such entry.
bool set_declared_size(std::string* zip,
                       const std::string& name,
                       uint32_t size);

// The MD5 of `bytes` as 32 lower-case hexadecimal digits.
std::string md5_hex(const std::string& bytes);

}  // namespace update_test
