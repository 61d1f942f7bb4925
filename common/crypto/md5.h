// MD5 (RFC 1321) as the system's digests of requests, files and data-file
// contents use it: feed bytes in any number of update() calls, then final()
// writes the 16 digest bytes and starts a new digest, so one object can hash
// one input after another.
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

class md5_context {
 public:
  static constexpr size_t digest_size = 16;

  md5_context();
  md5_context(const md5_context& other);
  md5_context& operator=(const md5_context& other);
  ~md5_context();

  // Back to the initial state: any bytes fed so far are forgotten.
  void reset();
  // Adds `count` bytes at `input` to the digest.
  void update(const void* input, size_t count);
  // Writes the digest of everything fed since the last reset to `digest`
  // (16 bytes) and resets.
  void final(uint8_t* digest);

  // The digest of one input at once (16 bytes to `digest`), with nothing set
  // up or freed: for the many short keys made one by one, where a context's
  // setting up costs more than the compression.
  static void digest_of(const void* input, size_t count, uint8_t* digest);

 private:
  evp_md_ctx_st* ctx_;
};
