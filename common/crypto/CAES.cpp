/*
 * Encrypts and decrypts single 16-byte AES blocks through OpenSSL. A CAES object owns two
 * contexts, one per direction, both set up from the same key at construction, so a block call does
 * no key setup. Copying an object duplicates both contexts, and the ciphers behind them are shared
 * by all objects.
 */
#include "common/crypto/CAES.h"

#include <openssl/evp.h>

#include <new>

#include "common/base/vexal_assert.h"

namespace {

// Fetched once per key size: an implicit fetch per object would cost a
// provider look-up. Freed with the module's statics, so an unloaded module
// leaves nothing behind.
struct fetched_cipher {
  // A failed fetch leaves a null pointer, which ecb_cipher checks before handing it out.
  explicit fetched_cipher(const char* name)
      : cipher(EVP_CIPHER_fetch(nullptr, name, nullptr)) {}
  ~fetched_cipher() { EVP_CIPHER_free(cipher); }
  EVP_CIPHER* const cipher;
};

// The first call fetches all three ciphers, whatever size it asks for. A length other than 16 or
// 24 selects AES-256, which relies on the constructor having admitted only 16, 24 and 32.
const EVP_CIPHER* ecb_cipher(size_t key_length) {
  static const fetched_cipher aes128("AES-128-ECB");
  static const fetched_cipher aes192("AES-192-ECB");
  static const fetched_cipher aes256("AES-256-ECB");
  const EVP_CIPHER* c = key_length == 16   ? aes128.cipher
                        : key_length == 24 ? aes192.cipher
                                           : aes256.cipher;
  VEXAL_ASSERT(c != nullptr);
  return c;
}

EVP_CIPHER_CTX* new_context() {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx)
    throw std::bad_alloc();
  return ctx;
}

// The OpenSSL calls stand inside VEXAL_ASSERT, so the macro must evaluate its argument in every
// build.
EVP_CIPHER_CTX* make_context(size_t key_length,
                             const uint8_t* key,
                             bool encrypt) {
  EVP_CIPHER_CTX* ctx = new_context();
  // One block in, one block out: no padding, no chaining.
  VEXAL_ASSERT(EVP_CipherInit_ex2(ctx, ecb_cipher(key_length), key, nullptr,
                                  encrypt ? 1 : 0, nullptr) == 1);
  VEXAL_ASSERT(EVP_CIPHER_CTX_set_padding(ctx, 0) == 1);
  return ctx;
}

EVP_CIPHER_CTX* copy_context(const EVP_CIPHER_CTX* from) {
  EVP_CIPHER_CTX* ctx = new_context();
  if (EVP_CIPHER_CTX_copy(ctx, from) != 1) {
    // The new context has no owner yet, so it is freed before the throw.
    EVP_CIPHER_CTX_free(ctx);
    throw std::bad_alloc();
  }
  return ctx;
}

// Reads 16 bytes from `in` and writes 16 to `out`. The check on `n` depends on padding being off:
// with padding on, decryption would hold the block back and report 0 bytes.
void one_block(EVP_CIPHER_CTX* ctx, const uint8_t* in, uint8_t* out) {
  int n = 0;
  VEXAL_ASSERT(EVP_CipherUpdate(ctx, out, &n, in, CAES::block_size) == 1 &&
               n == CAES::block_size);
}

}  // namespace

CAES::CAES(size_t key_length, const uint8_t* key) {
  VEXAL_ASSERT(key_length == 16 || key_length == 24 || key_length == 32);
  VEXAL_ASSERT(key != nullptr);
  encrypt_ = make_context(key_length, key, true);
  decrypt_ = make_context(key_length, key, false);
}

// The null pointers matter: the assignment frees the old contexts, and freeing null does nothing.
CAES::CAES(const CAES& other) : encrypt_(nullptr), decrypt_(nullptr) {
  *this = other;
}

CAES& CAES::operator=(const CAES& other) {
  if (this != &other) {
    // Both copies are made before anything is freed, so if either one fails the object keeps its
    // old key.
    EVP_CIPHER_CTX* e = copy_context(other.encrypt_);
    EVP_CIPHER_CTX* d = nullptr;
    try {
      d = copy_context(other.decrypt_);
    } catch (...) {
      EVP_CIPHER_CTX_free(e);
      throw;
    }
    EVP_CIPHER_CTX_free(encrypt_);
    EVP_CIPHER_CTX_free(decrypt_);
    encrypt_ = e;
    decrypt_ = d;
  }
  return *this;
}

CAES::~CAES() {
  // Freeing a context also wipes its round keys.
  EVP_CIPHER_CTX_free(encrypt_);
  EVP_CIPHER_CTX_free(decrypt_);
}

// The call works on the object's own context, so two threads must not use one object at the same
// time.
void CAES::Encrypt(const uint8_t* in, uint8_t* out) {
  one_block(encrypt_, in, out);
}

void CAES::Decrypt(const uint8_t* in, uint8_t* out) {
  one_block(decrypt_, in, out);
}
