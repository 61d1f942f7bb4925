// SHA-1 (FIPS 180-1) for block hashes, content ids and the statistics
// digests: feed bytes in any number of update() calls, then final() writes the
// 20 digest bytes and starts a new digest.
//
// The compression runs on libcrypto's implementation (the fastest on the
// machine); its context stays behind an opaque pointer so that this header
// does not pull OpenSSL into its includers.
//
// Thread-safety: none; one thread uses an object at a time.
#pragma once

#include <cstddef>
#include <cstdint>

struct evp_md_ctx_st;

class sha1_context {
 public:
  static constexpr size_t digest_size = 20;

  sha1_context();
  sha1_context(const sha1_context& other);
  sha1_context& operator=(const sha1_context& other);
  ~sha1_context();

  // Adds `count` bytes at `input` to the digest.
  void update(const void* input, size_t count);
  // Writes the digest of everything fed since construction or the last
  // final() to `digest` (20 bytes) and starts a new digest.
  void final(uint8_t* digest);

 private:
  evp_md_ctx_st* ctx_;
};
