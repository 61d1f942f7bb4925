// The libcrypto digest context shared by md5_context and sha1_context (private
// to the digest sources; includes OpenSSL).
#pragma once

#include <openssl/evp.h>

#include <cstddef>

namespace evp_digest {

enum class kind { md5, sha1 };

// A new context started on `k`; never null (allocation failure throws
// std::bad_alloc).
EVP_MD_CTX* create(kind k);
// A copy of `from`, with the bytes fed so far.
EVP_MD_CTX* clone(const EVP_MD_CTX* from);
// Starts `ctx` afresh on `k`.
void restart(EVP_MD_CTX* ctx, kind k);
void update(EVP_MD_CTX* ctx, const void* input, size_t count);
// Writes the digest and restarts `ctx` on `k`.
void finish(EVP_MD_CTX* ctx, kind k, unsigned char* digest);

}  // namespace evp_digest
