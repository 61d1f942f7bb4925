/*
 * Wraps one owned libcrypto context: construction creates or clones it, update() feeds it, and
 * final() writes the digest and restarts it.
 */
#include "common/crypto/sha1.h"

#include "common/crypto/evp_digest.h"

sha1_context::sha1_context()
    : ctx_(evp_digest::create(evp_digest::kind::sha1)) {}

sha1_context::sha1_context(const sha1_context& other)
    : ctx_(evp_digest::clone(other.ctx_)) {}

sha1_context& sha1_context::operator=(const sha1_context& other) {
  if (this != &other) {
    // Cloned before the old context is freed: if clone throws, this object keeps its digest state.
    EVP_MD_CTX* copy = evp_digest::clone(other.ctx_);
    EVP_MD_CTX_free(ctx_);
    ctx_ = copy;
  }
  return *this;
}

sha1_context::~sha1_context() {
  EVP_MD_CTX_free(ctx_);
}

void sha1_context::update(const void* input, size_t count) {
  evp_digest::update(ctx_, input, count);
}

void sha1_context::final(uint8_t* digest) {
  evp_digest::finish(ctx_, evp_digest::kind::sha1, digest);
}
