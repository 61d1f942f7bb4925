// Helpers of the statistics tests: bytes written as hex text, a service.ini
// of the test's own (a frame constant and app keys the tests know), and the
// frame cipher done again with OpenSSL directly, so that the tests' frames
// and the codec's are made apart.
#pragma once

#include <openssl/evp.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/config/service_ini.h"
#include "platform/fs/test_folder_test_util.h"
#include "platform/fs/whole_file.h"

namespace stat_test {

typedef std::vector<uint8_t> bytes;

// The running test's folder as fresh_test_folder() made it, not emptied
// again.
inline std::filesystem::path test_folder() {
  return std::filesystem::path(std::getenv("HOME")) /
         ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

// "00 01 ff" -> {0x00, 0x01, 0xff}; blanks and line breaks are ignored.
inline bytes hex(const std::string& text) {
  bytes out;
  int half = -1;
  for (char c : text) {
    int v = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (v < 0)
      continue;
    if (half < 0) {
      half = v;
    } else {
      out.push_back(static_cast<uint8_t>(half * 16 + v));
      half = -1;
    }
  }
  return out;
}

inline bytes text_bytes(const std::string& s) {
  return bytes(s.begin(), s.end());
}

inline bytes cat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const bytes& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A u32 little-endian length and the text.
inline bytes lstr(const std::string& s) {
  const uint32_t n = static_cast<uint32_t>(s.size());
  bytes out;
  out.reserve(4 + s.size());
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<uint8_t>(n >> shift));
  out.insert(out.end(), s.begin(), s.end());
  return out;
}

// The frame constant the tests' service.ini holds.
constexpr uint32_t kTestConstant = 0x12345678;
constexpr char kTestAppKey[] = "test-app-key";
constexpr char kTestAppSecret[] = "test-app-secret";

// Writes a service.ini of the test's own (in a test folder it empties
// first: make it before anything else is put there) and points the layer at
// it; the destructor points it back at the default.
class test_service_ini {
 public:
  explicit test_service_ini(bool with_keys = true) {
    path_ = (fresh_test_folder() / "service.ini").string();
    std::string text =
        "[stat]\nframe_constant=" + std::to_string(kTestConstant) + "\n";
    if (with_keys)
      text += std::string("app_key=") + kTestAppKey +
              "\napp_secret=" + kTestAppSecret + "\n";
    write(text);
    platform::set_service_ini_path(path_);
  }
  ~test_service_ini() { platform::set_service_ini_path(""); }
  void write(const std::string& text) {
    ASSERT_TRUE(platform::write_file_atomic(path_, text));
  }

 private:
  std::string path_;
};

inline bytes md5(const bytes& in) {
  bytes out(16);
  unsigned int n = 0;
  EVP_Digest(in.data(), in.size(), out.data(), &n, EVP_md5(), nullptr);
  return out;
}

// The key of a frame with that clear header under kTestConstant.
inline bytes frame_key(uint32_t version, uint32_t sequence) {
  const uint32_t sum = version + sequence + kTestConstant;
  return md5({static_cast<uint8_t>(sum), static_cast<uint8_t>(sum >> 8),
              static_cast<uint8_t>(sum >> 16),
              static_cast<uint8_t>(sum >> 24)});
}

// AES-128-ECB over whole blocks, no padding of its own.
inline bytes aes_ecb(const bytes& key, const bytes& in, bool encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr,
                    encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  bytes out(in.size() + 16);
  int n = 0, m = 0;
  EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
  EVP_CipherFinal_ex(ctx, out.data() + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(n + m));
  return out;
}

// A frame from its clear 12 bytes and the plaintext after them, padded and
// enciphered; the body length word becomes the ciphertext's.
inline bytes seal(uint32_t version, uint32_t sequence, const bytes& plain) {
  bytes text = plain;
  const uint8_t pad = static_cast<uint8_t>(16 - plain.size() % 16);
  text.insert(text.end(), pad, pad);
  const bytes cipher = aes_ecb(frame_key(version, sequence), text, true);
  const uint32_t n = static_cast<uint32_t>(cipher.size());
  bytes frame;
  frame.reserve(12 + cipher.size());
  for (uint32_t word : {version, sequence, n}) {
    for (int shift = 24; shift >= 0; shift -= 8)
      frame.push_back(static_cast<uint8_t>(word >> shift));
  }
  frame.insert(frame.end(), cipher.begin(), cipher.end());
  return frame;
}

// The plaintext after byte 12 of an enciphered frame, padding included.
inline bytes open(const bytes& frame) {
  const uint32_t version = static_cast<uint32_t>(frame[0]) << 24 |
                           frame[1] << 16 | frame[2] << 8 | frame[3];
  const uint32_t sequence = static_cast<uint32_t>(frame[4]) << 24 |
                            frame[5] << 16 | frame[6] << 8 | frame[7];
  return aes_ecb(frame_key(version, sequence),
                 bytes(frame.begin() + 12, frame.end()), false);
}

inline bytes deflate(const bytes& in) {
  uLongf n = compressBound(in.size());
  bytes out(n);
  compress2(out.data(), &n, in.data(), in.size(), Z_DEFAULT_COMPRESSION);
  out.resize(n);
  return out;
}

inline bytes inflate(const bytes& in, size_t limit) {
  uLongf n = limit;
  bytes out(n);
  if (uncompress(out.data(), &n, in.data(), in.size()) != Z_OK)
    return bytes();
  out.resize(n);
  return out;
}

}  // namespace stat_test
