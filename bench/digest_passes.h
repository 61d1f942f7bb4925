// The digest passes the engine's hashing of a file makes, and nothing
// else, straight on libcrypto over one buffer with no I/O: the whole-file
// MD5, each 4 MiB chunk's MD5, each 4 KiB sub-block's MD5 and weak checksum,
// and each block's SHA-1 over its sub-block MD5s. The benchmarks' reference
// for the engine's hashing.
#pragma once

#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "common/crypto/checksum.h"
#include "engine/content_manager/FileHashingThread.h"

namespace bench {

class digest_passes {
 public:
  digest_passes()
      : md5(EVP_MD_fetch(nullptr, "MD5", nullptr)),
        sha1(EVP_MD_fetch(nullptr, "SHA1", nullptr)),
        whole(EVP_MD_CTX_new()),
        chunk(EVP_MD_CTX_new()),
        sub(EVP_MD_CTX_new()),
        block(EVP_MD_CTX_new()) {}
  ~digest_passes() {
    for (EVP_MD_CTX* c : {whole, chunk, sub, block})
      EVP_MD_CTX_free(c);
    EVP_MD_free(md5);
    EVP_MD_free(sha1);
  }

  uint64_t run(const unsigned char* data, size_t size) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    unsigned char sub_md5s[1024 * 16];
    uint64_t checksums = 0;
    EVP_DigestInit_ex2(whole, md5, nullptr);
    for (size_t at = 0; at < size; at += engine::kHashChunkSize) {
      const size_t chunk_size =
          std::min<size_t>(engine::kHashChunkSize, size - at);
      EVP_DigestInit_ex2(chunk, md5, nullptr);
      size_t subs = 0;
      for (size_t s = 0; s < chunk_size;
           s += engine::kHashSubBlockSize, ++subs) {
        const size_t len =
            std::min<size_t>(engine::kHashSubBlockSize, chunk_size - s);
        const unsigned char* p = data + at + s;
        EVP_DigestUpdate(whole, p, len);
        EVP_DigestUpdate(chunk, p, len);
        EVP_DigestInit_ex2(sub, md5, nullptr);
        EVP_DigestUpdate(sub, p, len);
        EVP_DigestFinal_ex(sub, sub_md5s + 16 * subs, &n);
        checksums += rolling_checksum(p, len);
      }
      EVP_DigestFinal_ex(chunk, digest, &n);
      EVP_DigestInit_ex2(block, sha1, nullptr);
      EVP_DigestUpdate(block, sub_md5s, 16 * subs);
      EVP_DigestFinal_ex(block, digest, &n);
    }
    EVP_DigestFinal_ex(whole, digest, &n);
    return checksums + digest[0];
  }

  digest_passes(const digest_passes&) = delete;
  digest_passes& operator=(const digest_passes&) = delete;

 private:
  EVP_MD* md5;
  EVP_MD* sha1;
  EVP_MD_CTX* whole;
  EVP_MD_CTX* chunk;
  EVP_MD_CTX* sub;
  EVP_MD_CTX* block;
};

}  // namespace bench
