// The one-shot digest uses libcrypto's plain MD5 functions (kept, though
// marked old, in OpenSSL 3): the same compression as the EVP interface, on a
// context on the stack.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "common/crypto/md5.h"

#include <openssl/md5.h>

#include "common/crypto/evp_digest.h"

md5_context::md5_context() : ctx_(evp_digest::create(evp_digest::kind::md5)) {}

md5_context::md5_context(const md5_context& other)
    : ctx_(evp_digest::clone(other.ctx_)) {}

md5_context& md5_context::operator=(const md5_context& other) {
  if (this != &other) {
    EVP_MD_CTX* copy = evp_digest::clone(other.ctx_);
    EVP_MD_CTX_free(ctx_);
    ctx_ = copy;
  }
  return *this;
}

md5_context::~md5_context() {
  EVP_MD_CTX_free(ctx_);
}

void md5_context::reset() {
  evp_digest::restart(ctx_, evp_digest::kind::md5);
}

void md5_context::update(const void* input, size_t count) {
  evp_digest::update(ctx_, input, count);
}

void md5_context::final(uint8_t* digest) {
  evp_digest::finish(ctx_, evp_digest::kind::md5, digest);
}

void md5_context::digest_of(const void* input, size_t count, uint8_t* digest) {
  MD5_CTX ctx;
  MD5_Init(&ctx);
  MD5_Update(&ctx, input, count);
  MD5_Final(digest, &ctx);
}
