// CAES: the AES block cipher (FIPS-197) behind every symmetric encryption of
// the plugins. It enciphers or deciphers exactly one 16-byte block per call
// and leaves chaining and padding to its callers, which build their modes
// (electronic code book for the data file and statistics texts) on top.
//
// The key is 16, 24 or 32 bytes (AES-128, -192, -256); another length is a
// programming error and stops the process through the failed-check path.
// The rounds run on libcrypto's implementation (hardware AES where the CPU has
// it); its contexts stay behind opaque pointers so that this header does not
// pull OpenSSL into its includers.
//
// Thread-safety: none; one thread uses an object at a time. An object can be
// reused for any number of blocks.
#pragma once

#include <cstddef>
#include <cstdint>

struct evp_cipher_ctx_st;

class CAES {
 public:
  static constexpr size_t block_size = 16;

  // Expands `key` (`key_length` bytes: 16, 24 or 32) for both directions.
  CAES(size_t key_length, const uint8_t* key);
  CAES(const CAES& other);
  CAES& operator=(const CAES& other);
  virtual ~CAES();

  // One block of the cipher: 16 bytes from `in` to `out` (which may be the
  // same buffer).
  void Encrypt(const uint8_t* in, uint8_t* out);
  // One block of the inverse cipher.
  void Decrypt(const uint8_t* in, uint8_t* out);

 private:
  evp_cipher_ctx_st* encrypt_;
  evp_cipher_ctx_st* decrypt_;
};
