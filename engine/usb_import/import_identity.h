// The two identities by which the photo import recognises a file it has seen
// before, and the small tests around them.
//
// The device key (usbimport.db's device_hash) comes from what the device says
// about a file: hex(MD5(lower(name) + decimal(size) + date)). The content hash
// (svr_hash, which the server keeps too) comes from the bytes:
// hex(MD5(size as 8 little-endian bytes + the 16 bytes at size / 2)). Files
// shorter than 33 bytes have no content hash.
//
// Times are last-write times in microseconds since 1601-01-01 UTC. Names are
// taken as the bytes of their UTF-8 form; lower-casing touches ASCII only.
//
// Thread-safety: pure functions of their arguments and the file system; any
// thread.
#pragma once

#include <cstdint>
#include <string>

#include "engine/database/import_file_item.h"

namespace engine {

// decimal(a) followed by decimal(b); `out` is replaced.
void make_size_mtime_text(int64_t a, int64_t b, std::string& out);

// hex(MD5(lower(name) + decimal(size) + date)); always true.
bool device_object_key(const std::string& name,
                       uint64_t size,
                       const std::string& date,
                       std::string& out);

// The device key of a local file from its base name, size and last-write
// time; false when the size or time cannot be read.
bool local_file_device_key(const std::u16string& path, std::string& out);

// The content hash; false when the file is shorter than 33 bytes, cannot be
// opened or gives no bytes at its middle.
bool compute_content_hash(const std::u16string& path, std::string& out);

// The CRC-32 (zlib, initial 0) of the bytes, its four bytes little-endian as
// 8 lower-case hex digits.
std::string crc_text(const std::string& text);

// Replaces every occurrence of `from` by `to`, left to right, continuing after
// each replacement. An empty `from` changes nothing.
void replace_all(std::string& text,
                 const std::string& from,
                 const std::string& to);

// The path's extension (from its last dot) is one of the media extensions,
// letter case ignored.
bool is_media_file_path(const std::u16string& path);
// The text (an extension without its dot) is one of the media extensions.
bool is_media_extension(const std::string& extension);

// True when the picture carries a camera make, model and date and an Exif
// orientation that needs turning (2 to 8). `date` gets the Exif date text
// ("2013:01:02 15:30:00"), empty when there is none.
bool read_exif_rotation(const std::u16string& path, std::string& date);

// Turns the picture upright with the rotation program found in
// `program_folder`; true when that reports done.
bool rotate_jpeg_with_helper(const std::u16string& path,
                             const std::u16string& program_folder);

// An import record for a local file: type 1, not uploaded, the given device
// key and content hash, its size-and-time key. False (the record untouched)
// when the file's size or time cannot be read.
bool fill_local_import_item(const std::u16string& path,
                            const std::string& device_key,
                            const std::string& content_hash,
                            import_file_item& out);

}  // namespace engine
