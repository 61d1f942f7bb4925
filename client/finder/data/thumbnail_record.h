// The value the browser's thumbnail store keeps for one item, in the
// toolkit's pickle form, and the store's key of a path.
//
//   ThumbnailRecord r{u"a.jpg", u"/s/", time, 2, 1, pixels};
//   std::string bytes = EncodeThumbnailRecord(r);
//   ThumbnailRecord back;
//   DecodeThumbnailRecord(bytes, &back);
//
// Layout (all integers 32-bit little-endian, every field on a 4-byte
// boundary, a field whose length is not a multiple of 4 followed by zero
// bytes up to the next boundary):
//   payload size   bytes after this header
//   name           int32 count of UTF-16 units, then the units (LE)
//   folder         int32 count of UTF-16 units, then the units (LE)
//   time high      high 32 bits of the last-write FILETIME
//   time low       low 32 bits
//   height, width  pixels, at least 1 each
//   pixels         int32 byte count N, then N bytes: rows top first, each
//                  pixel blue, green, red, alpha (premultiplied);
//                  N = width * height * 4
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <string>

struct ThumbnailRecord {
  std::u16string name;
  std::u16string folder;
  uint64_t time = 0;  // FILETIME: 100 ns units since 1601-01-01 UTC
  int32_t height = 0;
  int32_t width = 0;
  std::string pixels;  // empty when the value held no valid picture
};

std::string EncodeThumbnailRecord(const ThumbnailRecord& record);
// False when the header, a count or a length does not fit the bytes. A
// width or height below 1, or a pixel block whose length is not width *
// height * 4, reads as a record without pixels (true).
bool DecodeThumbnailRecord(const std::string& bytes, ThumbnailRecord* out);

// The store's key of a path: the MD5 digest of its UTF-16LE bytes (letter
// case as it is, no terminator) as 32 lower-case hexadecimal characters.
std::string MakePathKey(const std::u16string& path);
