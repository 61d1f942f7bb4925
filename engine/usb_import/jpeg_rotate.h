// Turning imported JPEG pictures upright.
//
// Cameras and phones often store a picture sideways and record its upright
// position only in the Exif orientation tag. Before such a picture is
// imported, rotate_jpeg_file turns the pixels themselves (losslessly, with the
// rotation program "jpegtran" of the program folder the caller names) and
// sets the tag to 1, so that every viewer shows it the same way.
//
// The method: the file is read whole and its segments walked up to the
// image data (a file that is no JPEG, or whose segments run past its end, is
// refused). The orientation is found in the Exif segment's first image
// directory. For 2 to 8 the rotation program writes the turned picture into a
// new file made with mkstemp in the picture's own folder (its argument list
// is passed as such, never through a shell; it keeps all the extra segments
// and is waited for with a time-out, after which our child is killed and the
// rotation fails). The copy's orientation value is then set to 1 in place
// (the same two bytes; nothing else of the Exif data moves), it gets the
// original's permission bits and modification time, and it replaces the
// original by rename. Whatever fails leaves the original as it was and no
// temporary file behind.
//
// Result codes: 1 done (turned, or nothing to turn), 100 a path of 259
// characters or more, 101 the file cannot be stat'ed, 2 not a readable JPEG,
// 3 the rotation program failed (missing, error, no output, time-out),
// 4 the turned copy could not be finished or put in place.
//
// Thread-safety: both entries may be called from any thread; one lock lets
// one picture through at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace engine {

constexpr int kRotateDone = 1;
constexpr int kRotateReadFailed = 2;
constexpr int kRotateProgramFailed = 3;
constexpr int kRotateWriteFailed = 4;
constexpr int kRotatePathTooLong = 100;
constexpr int kRotateNoFile = 101;

// The name of the rotation program inside the program folder.
constexpr char kRotationProgram[] = "jpegtran";

struct jpeg_image_info {
  uint64_t file_size = 0;
  int64_t file_mtime_ns = 0;
  std::string camera_make;
  std::string camera_model;
  std::string date_time;  // "2013:01:02 15:30:00", or empty
  int orientation = 0;    // 0 when the picture has none
};

// Reads the picture's Exif header into *info (filled as far as it was read,
// whatever the result) and answers a result code in *result.
void read_exif_info(const std::string& path,
                    jpeg_image_info* info,
                    int* result);

// Turns the picture upright (see above); *result gets the result code.
void rotate_jpeg_file(const std::string& path,
                      const std::string& program_folder,
                      int* result);

// How long the rotation program may run (default two minutes).
void set_rotation_time_limit(std::chrono::milliseconds limit);

// The Exif fields of a picture held in memory (make, model, date and
// orientation; the file fields are left alone); false when the bytes are no
// JPEG.
bool read_jpeg_header(std::string_view bytes, jpeg_image_info* info);

// Where the orientation value of an Exif-carrying JPEG lies. Walks the
// segments of `jpeg` (starting at its start-of-image marker) to the first
// "Exif" APP1 segment and looks up tag 0x0112 in its first image directory.
struct exif_orientation_place {
  size_t offset = 0;  // of the two value bytes in `jpeg`
  bool little_endian = false;
  uint16_t value = 0;
};
// False when the bytes are no JPEG, have no such tag, or lie about lengths.
// Sets *is_jpeg (when given) to whether the segments up to the image data
// were well formed.
bool find_exif_orientation(std::string_view jpeg,
                           exif_orientation_place* out,
                           bool* is_jpeg = nullptr);

}  // namespace engine
