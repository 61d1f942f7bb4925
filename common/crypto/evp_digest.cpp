#include "common/crypto/evp_digest.h"

#include <new>

#include "common/base/vexal_assert.h"

namespace evp_digest {

namespace {

// The algorithm objects are fetched once: an implicit fetch on every start
// would cost a provider look-up per digest. They are freed when the module's
// statics go, so unloading a module that hashed leaves nothing behind.
struct fetched_md {
  explicit fetched_md(const char* name)
      : md(EVP_MD_fetch(nullptr, name, nullptr)) {}
  ~fetched_md() { EVP_MD_free(md); }
  EVP_MD* const md;
};

const EVP_MD* algorithm(kind k) {
  static const fetched_md md5("MD5");
  static const fetched_md sha1("SHA1");
  const EVP_MD* md = k == kind::md5 ? md5.md : sha1.md;
  VEXAL_ASSERT(md != nullptr);
  return md;
}

}  // namespace

EVP_MD_CTX* create(kind k) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx)
    throw std::bad_alloc();
  restart(ctx, k);
  return ctx;
}

EVP_MD_CTX* clone(const EVP_MD_CTX* from) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx)
    throw std::bad_alloc();
  if (EVP_MD_CTX_copy_ex(ctx, from) != 1) {
    EVP_MD_CTX_free(ctx);
    throw std::bad_alloc();
  }
  return ctx;
}

void restart(EVP_MD_CTX* ctx, kind k) {
  VEXAL_ASSERT(EVP_DigestInit_ex2(ctx, algorithm(k), nullptr) == 1);
}

void update(EVP_MD_CTX* ctx, const void* input, size_t count) {
  if (count == 0)
    return;
  VEXAL_ASSERT(EVP_DigestUpdate(ctx, input, count) == 1);
}

void finish(EVP_MD_CTX* ctx, kind k, unsigned char* digest) {
  unsigned int n = 0;
  VEXAL_ASSERT(EVP_DigestFinal_ex(ctx, digest, &n) == 1);
  restart(ctx, k);
}

}  // namespace evp_digest
