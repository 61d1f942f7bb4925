// Small JPEG pictures made in the test: a grey image whose left half is dark
// and right half light, optionally carrying an Exif segment with a camera
// make, model, date and orientation; and their decoding back to pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace engine::test {

struct exif_fields {
  bool present = true;
  bool little_endian = false;
  int orientation = 1;  // 0: no orientation tag
  std::string make = "Zc";
  std::string model = "M1";
  std::string date = "2013:01:02 15:30:00";
};

// A `width` x `height` picture (multiples of 16) with the Exif segment
// described, or none.
std::string make_test_jpeg(int width, int height, const exif_fields& exif);

struct decoded_picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> grey;  // row by row
  int at(int x, int y) const { return grey[y * width + x]; }
};
// False when libjpeg cannot read the bytes.
bool decode_test_jpeg(const std::string& bytes, decoded_picture* out);

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);

}  // namespace engine::test
