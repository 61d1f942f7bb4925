/*
 * Encodes a two-tone grey picture to JPEG bytes with libjpeg, decodes such bytes back to one grey
 * byte per pixel, and moves bytes to and from disk. On the way in, exif_segment lays out the
 * camera fields by hand through put16 and put32, and make_test_jpeg places the result as an APP1
 * marker ahead of the image data. Encoding and decoding work wholly in memory; the file helpers
 * are separate and open their streams in binary mode.
 */
#include "engine/usb_import/test_jpeg.h"

#include <jpeglib.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace engine::test {

namespace {

// Appends two bytes in the chosen order: 0x0112 becomes 12 01 when `le` is set and 01 12
// otherwise.
void put16(std::string& s, bool le, uint16_t v) {
  if (le) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
  } else {
    s += static_cast<char>(v >> 8);
    s += static_cast<char>(v & 0xFF);
  }
}

void put32(std::string& s, bool le, uint32_t v) {
  if (le) {
    put16(s, le, v & 0xFFFF);
    put16(s, le, v >> 16);
  } else {
    put16(s, le, v >> 16);
    put16(s, le, v & 0xFFFF);
  }
}

// Written out from the Exif layout: "Exif\0\0", a TIFF header, IFD0 with
// Make (0x010F), Model (0x0110), Orientation (0x0112), DateTime (0x0132),
// next-IFD 0, then the texts that do not fit in an entry.
std::string exif_segment(const exif_fields& f) {
  const bool le = f.little_endian;
  struct entry {
    uint16_t tag;
    uint16_t type;
    std::string text;  // ASCII, NUL added
    uint16_t value;
  };
  std::vector<entry> entries = {{0x010F, 2, f.make, 0},
                                {0x0110, 2, f.model, 0}};
  // Sits between Model and DateTime because the tags of an IFD must be in ascending order.
  if (f.orientation)
    entries.push_back({0x0112, 3, "", static_cast<uint16_t>(f.orientation)});
  entries.push_back({0x0132, 2, f.date, 0});
  std::string tiff = le ? "II" : "MM";
  put16(tiff, le, 42);
  put32(tiff, le, 8);
  put16(tiff, le, static_cast<uint16_t>(entries.size()));
  // Text offsets count from the start of the TIFF header: 8 header bytes, 2 for the entry count,
  // 12 per entry and 4 for the next-IFD offset. With four entries the first long text lands at 8 +
  // 2 + 48 + 4 = 62.
  uint32_t extra_at = 8 + 2 + 12 * static_cast<uint32_t>(entries.size()) + 4;
  std::string extra;
  for (const entry& e : entries) {
    put16(tiff, le, e.tag);
    put16(tiff, le, e.type);
    if (e.type == 3) {
      // A 16-bit value fills the first half of the 4-byte value field in either byte order, so the
      // zero padding comes after it.
      put32(tiff, le, 1);
      put16(tiff, le, e.value);
      put16(tiff, le, 0);
      continue;
    }
    std::string text = e.text + '\0';
    put32(tiff, le, static_cast<uint32_t>(text.size()));
    // "M1" with its NUL is 3 bytes and is stored in the entry itself, padded to 4; a 20-byte date
    // goes to `extra` and leaves its offset here.
    if (text.size() <= 4) {
      text.resize(4, '\0');
      tiff += text;
    } else {
      put32(tiff, le, extra_at + static_cast<uint32_t>(extra.size()));
      extra += text;
    }
  }
  put32(tiff, le, 0);
  tiff += extra;
  // The explicit length 6 keeps both NULs, at which the literal would otherwise end.
  return std::string("Exif\0\0", 6) + tiff;
}

}  // namespace

std::string make_test_jpeg(int width, int height, const exif_fields& exif) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long mem_size = 0;
  jpeg_mem_dest(&c, &mem, &mem_size);
  c.image_width = width;
  c.image_height = height;
  c.input_components = 1;
  c.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  jpeg_start_compress(&c, TRUE);
  if (exif.present) {
    const std::string seg = exif_segment(exif);
    // libjpeg takes extra markers only after jpeg_start_compress and before the first scanline.
    jpeg_write_marker(&c, JPEG_APP0 + 1,
                      reinterpret_cast<const JOCTET*>(seg.data()),
                      static_cast<unsigned>(seg.size()));
  }
  std::vector<JSAMPLE> row(width);
  for (int x = 0; x < width; ++x)
    row[x] = x < width / 2 ? 30 : 220;
  while (c.next_scanline < c.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // The buffer from jpeg_mem_dest belongs to the caller and outlives the compressor, so it is
  // copied out and then freed.
  std::string out(reinterpret_cast<char*>(mem), mem_size);
  free(mem);
  return out;
}

bool decode_test_jpeg(const std::string& bytes, decoded_picture* out) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(bytes.data()),
               bytes.size());
  if (jpeg_read_header(&d, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  // Grey output gives one byte per pixel, which the size of `grey` and the row stride below rely
  // on.
  d.out_color_space = JCS_GRAYSCALE;
  jpeg_start_decompress(&d);
  out->width = d.output_width;
  out->height = d.output_height;
  out->grey.resize(out->width * out->height);
  while (d.output_scanline < d.output_height) {
    JSAMPROW r = out->grey.data() + d.output_scanline * out->width;
    jpeg_read_scanlines(&d, &r, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return true;
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace engine::test
