// Small utilities every plugin module carries: gzip packing and inflating,
// size and speed texts, time splitting, fresh GUID bytes, MD5 of a text,
// private IPv4 ranges, block-size rounding, the user-data folder and image
// file names.
//
// Thread-safety: all functions are safe from any thread;
// round_up_to_block_size needs the module's BaseComFactory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace dll_factory {

// One gzip member: the fixed header 1F 8B 08 00 00 00 00 00 02 FF, raw
// deflate at the default level, then CRC-32 and length (little-endian). 0 on
// success; 1 when deflate cannot start or finish.
int gzip_compress(const void* data, size_t length, std::string* out);
// gzip_compress for one caller packing many buffers: the deflate state is
// made once and reset between members (the same bytes come out), which
// spares its allocation and clearing per buffer. One thread at a time.
class gzip_packer {
 public:
  gzip_packer();
  ~gzip_packer();
  gzip_packer(const gzip_packer&) = delete;
  gzip_packer& operator=(const gzip_packer&) = delete;
  // As gzip_compress.
  int pack(const void* data, size_t length, std::string* out);

 private:
  struct stream;
  std::unique_ptr<stream> stream_;  // null until the first pack
};
// Inflates a zlib or gzip stream (told apart by its header). 0 when the
// stream ends; -3 (data error) for a dictionary request or input that stops
// before the end; -2 and -4 as zlib reports them; -5 (buffer error) as soon as
// the output would pass `max_output` bytes, so that a small input cannot make
// it hold more than that. `out` changes only on success.
int gzip_decompress(const void* data,
                    size_t length,
                    std::string* out,
                    size_t max_output = SIZE_MAX);

std::u16string format_size(uint64_t bytes);
std::u16string format_speed(uint64_t bytes_per_second);

struct split_time {
  uint32_t hours = 0;
  uint32_t minutes = 0;
  uint32_t seconds = 0;
};
split_time split_seconds(uint32_t seconds);

// 16 random bytes of a new GUID.
std::string new_guid_bytes();
// The raw 16-byte MD5 digest of `text`.
std::string md5_digest_of(const std::string& text);
// 10.x.x.x, 172.16.x.x to 172.31.x.x, 192.168.x.x.
bool is_private_ipv4(const std::string& dotted);
// Up to a multiple of the frame's block size.
uint64_t round_up_to_block_size(uint64_t size);
// The user's (flag set) or the machine-wide application-data folder followed
// by "Zembra Network/Zembra", created when missing; no final separator.
bool get_user_data_dir(bool per_user, std::u16string* out);
// True for the extensions .jpg .jpeg .bmp .png .gif of the file name, in any
// letter case.
bool is_image_extension(const std::u16string& path);

}  // namespace dll_factory
