#include "common/dll_factory/dll_utility.h"

#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>

#include "common/asyn_io_frame/asyn_io_frame.h"
#include "common/crypto/md5.h"
#include "common/utils/app_path.h"
#include "platform/text/utf.h"
#include "platform/time/tick.h"

namespace dll_factory {

namespace {

std::u16string widen(const char* text) {
  std::u16string out;
  for (; *text; ++text)
    out += static_cast<char16_t>(static_cast<unsigned char>(*text));
  return out;
}

std::u16string quotient_text(const char* format,
                             uint64_t bytes,
                             double divisor) {
  // The quotient is rounded to single precision before it is printed.
  float q = static_cast<float>(static_cast<double>(bytes) / divisor);
  char buf[64];
  std::snprintf(buf, sizeof(buf), format, static_cast<double>(q));
  return widen(buf);
}

}  // namespace

struct gzip_packer::stream {
  z_stream z{};
  bool ready = false;
  ~stream() {
    if (ready)
      deflateEnd(&z);
  }
};

gzip_packer::gzip_packer() = default;

gzip_packer::~gzip_packer() = default;

int gzip_packer::pack(const void* data, size_t length, std::string* out) {
  if (!stream_)
    stream_ = std::make_unique<stream>();
  z_stream& z = stream_->z;
  if (stream_->ready) {
    if (deflateReset(&z) != Z_OK)
      return 1;
  } else {
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 9,
                     Z_DEFAULT_STRATEGY) != Z_OK)
      return 1;
    stream_->ready = true;
  }
  static const unsigned char header[10] = {0x1F, 0x8B, 0x08, 0, 0,
                                           0,    0,    0,    2, 0xFF};
  std::string result(reinterpret_cast<const char*>(header), 10);
  result.resize(10 + deflateBound(&z, static_cast<uLong>(length)));
  z.next_in = static_cast<Bytef*>(const_cast<void*>(data));
  z.avail_in = static_cast<uInt>(length);
  z.next_out = reinterpret_cast<Bytef*>(&result[10]);
  z.avail_out = static_cast<uInt>(result.size() - 10);
  const int rc = deflate(&z, Z_FINISH);
  if (rc != Z_STREAM_END)
    return 1;
  result.resize(10 + z.total_out);
  uint32_t crc = static_cast<uint32_t>(
      crc32(0, static_cast<const Bytef*>(data), static_cast<uInt>(length)));
  uint32_t size = static_cast<uint32_t>(length);
  for (uint32_t v : {crc, size})
    for (int i = 0; i < 4; ++i)
      result += static_cast<char>((v >> (8 * i)) & 0xFF);
  *out = std::move(result);
  return 0;
}

int gzip_compress(const void* data, size_t length, std::string* out) {
  gzip_packer packer;
  return packer.pack(data, length, out);
}

int gzip_decompress(const void* data,
                    size_t length,
                    std::string* out,
                    size_t max_output) {
  z_stream z{};
  int rc = inflateInit2(&z, 15 + 32);
  if (rc != Z_OK)
    return rc;
  z.next_in = static_cast<Bytef*>(const_cast<void*>(data));
  z.avail_in = static_cast<uInt>(length);
  // Inflated straight into the result, which doubles as it fills (from
  // twice the input): a reply of a few hundred KiB takes a few calls, not
  // one a KiB with each KiB copied again. At the cap, one byte of room more
  // tells whether the stream would pass it.
  std::string result;
  size_t used = 0;
  unsigned char probe = 0;
  for (;;) {
    if (used == result.size() && result.size() < max_output) {
      const size_t grown = std::max<size_t>(
          {result.size() * 2, length * 2, static_cast<size_t>(4096)});
      result.resize(std::min(max_output, grown));
    }
    const bool at_cap = used == result.size();
    const size_t room =
        at_cap ? 1
               : std::min<size_t>(result.size() - used,
                                  std::numeric_limits<uInt>::max());
    z.next_out = at_cap ? &probe
                        : reinterpret_cast<Bytef*>(result.data() + used);
    z.avail_out = static_cast<uInt>(room);
    rc = inflate(&z, Z_NO_FLUSH);
    const size_t produced = room - z.avail_out;
    if (at_cap && produced > 0) {
      rc = Z_BUF_ERROR;
      break;
    }
    if (!at_cap)
      used += produced;
    if (rc == Z_STREAM_END)
      break;
    if (rc == Z_NEED_DICT || (rc == Z_BUF_ERROR && z.avail_in == 0) ||
        (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0)) {
      rc = Z_DATA_ERROR;
      break;
    }
    if (rc != Z_OK)
      break;
  }
  result.resize(used);
  inflateEnd(&z);
  if (rc != Z_STREAM_END)
    return rc;
  *out = std::move(result);
  return 0;
}

std::u16string format_size(uint64_t bytes) {
  if (bytes < 1000) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%d B", static_cast<int>(bytes));
    return widen(buf);
  }
  if (bytes <= 1023999)
    return quotient_text("%.2f KB", bytes, 1024.0);
  if (bytes <= 1048575999)
    return quotient_text("%.2f MB", bytes, 1048576.0);
  return quotient_text("%.2f GB", bytes, 1073741824.0);
}

std::u16string format_speed(uint64_t bytes_per_second) {
  if (bytes_per_second < 1000)
    return u"< 1 KB/s";
  if (bytes_per_second <= 1023999)
    return quotient_text("%.1f KB/s", bytes_per_second, 1024.0);
  if (bytes_per_second <= 1048575999)
    return quotient_text("%.2f MB/s", bytes_per_second, 1048576.0);
  return quotient_text("%.2f GB/s", bytes_per_second, 1073741824.0);
}

split_time split_seconds(uint32_t seconds) {
  split_time t;
  if (seconds <= 59) {
    t.seconds = seconds;
  } else if (seconds <= 3599) {
    t.minutes = seconds / 60;
    t.seconds = seconds % 60;
  } else {
    t.hours = seconds / 3600;
    t.minutes = seconds % 3600 / 60;
    t.seconds = seconds % 60;
  }
  return t;
}

namespace {

// The kernel's random bytes, fetched a few hundred at a time: a first scan
// makes a GUID for every file it takes in, and one system call each cost
// more than the rest of the GUID. Per thread, and fetched anew in a child
// process, so that no two GUIDs share bytes: a fork counts up a generation
// (in the child), and a reserve of an older generation is dropped. The
// count is kept by a fork handler rather than asking the process id each
// time, which is a system call of its own.
struct random_reserve {
  unsigned char bytes[512];
  size_t left = 0;
  uint64_t generation = 0;
};

std::atomic<uint64_t> g_fork_generation{1};

uint64_t fork_generation() {
  static const bool registered = [] {
    pthread_atfork(nullptr, nullptr, [] {
      g_fork_generation.fetch_add(1, std::memory_order_relaxed);
    });
    return true;
  }();
  (void)registered;
  return g_fork_generation.load(std::memory_order_relaxed);
}

bool take_random(unsigned char* out, size_t count) {
  thread_local random_reserve reserve;
  const uint64_t generation = fork_generation();
  if (reserve.generation != generation) {
    reserve.left = 0;
    reserve.generation = generation;
  }
  if (reserve.left < count) {
    if (getrandom(reserve.bytes, sizeof(reserve.bytes), 0) !=
        static_cast<ssize_t>(sizeof(reserve.bytes)))
      return false;
    reserve.left = sizeof(reserve.bytes);
  }
  unsigned char* from = reserve.bytes + sizeof(reserve.bytes) - reserve.left;
  std::memcpy(out, from, count);
  // Handed out once: the bytes given are not kept.
  std::memset(from, 0, count);
  reserve.left -= count;
  return true;
}

}  // namespace

std::string new_guid_bytes() {
  unsigned char bytes[16];
  if (take_random(bytes, sizeof(bytes))) {
    // A version-4 GUID: random, with its version and variant bits.
    bytes[7] = static_cast<unsigned char>((bytes[7] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    return std::string(reinterpret_cast<const char*>(bytes), 16);
  }
  uint32_t words[4] = {
      platform::tick_count(), static_cast<uint32_t>(std::time(nullptr)),
      platform::tick_count(), static_cast<uint32_t>(std::time(nullptr))};
  return std::string(reinterpret_cast<const char*>(words), 16);
}

std::string md5_digest_of(const std::string& text) {
  md5_context md5;
  md5.update(text.data(), text.size());
  uint8_t digest[16];
  md5.final(digest);
  return std::string(reinterpret_cast<const char*>(digest), 16);
}

bool is_private_ipv4(const std::string& dotted) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  char tail = 0;
  if (std::sscanf(dotted.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4)
    return false;
  if (a > 255 || b > 255 || c > 255 || d > 255)
    return false;
  return a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

uint64_t round_up_to_block_size(uint64_t size) {
  uint32_t block = 0;
  IAsynFrame* frame = frame_client::asyn_io_frame::GetInstance()->frame();
  if (!frame || FAILED(frame->GetBlockSize(&block)) || block == 0)
    return size;
  return (size + block - 1) / block * block;
}

bool get_user_data_dir(bool per_user, std::u16string* out) {
  std::string dir = get_app_data_dir(true, !per_user);
  if (dir.empty())
    return false;
  while (dir.size() > 1 && dir.back() == '/')
    dir.pop_back();
  *out = platform::utf8_to_utf16(dir);
  return true;
}

bool is_image_extension(const std::u16string& path) {
  size_t slash = path.find_last_of(u'/');
  std::u16string name =
      slash == std::u16string::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind(u'.');
  if (dot == std::u16string::npos)
    return false;
  std::u16string ext = name.substr(dot);
  for (auto& ch : ext)
    if (ch >= u'A' && ch <= u'Z')
      ch = static_cast<char16_t>(ch - u'A' + u'a');
  for (const char16_t* image : {u".jpg", u".jpeg", u".bmp", u".png", u".gif"})
    if (ext == image)
      return true;
  return false;
}

}  // namespace dll_factory
