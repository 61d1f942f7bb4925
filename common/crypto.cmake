# Digests, checksums, block and content ids with block signatures, the AES
# block cipher and the per-user sealing of secrets (common/crypto/). Digests
# and the cipher run on libcrypto.
target_sources(common PRIVATE
  crypto/block_signature.cpp
  crypto/CAES.cpp
  crypto/checksum.cpp
  crypto/dpapi.cpp
  crypto/evp_digest.cpp
  crypto/md5.cpp
  crypto/sha1.cpp
)
zembra_test(common_crypto_test
  SOURCES crypto/CAES_test.cpp crypto/block_signature_test.cpp
    crypto/digest_test.cpp
  LIBS common OpenSSL::Crypto)
