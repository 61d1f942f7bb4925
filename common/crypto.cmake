# Digests, keyed hashes, checksums, block and content ids with block signatures, the AES
# block cipher and the per-user sealing of secrets (common/crypto/). Digests
# and the cipher run on libcrypto.
target_sources(common PRIVATE
  crypto/block_signature.cpp
  crypto/CAES.cpp
  crypto/checksum.cpp
  crypto/dpapi.cpp
  crypto/evp_digest.cpp
  crypto/hmac.cpp
  crypto/md5.cpp
  crypto/sha1.cpp
)
zembra_test(common_crypto_test
  SOURCES crypto/CAES_test.cpp crypto/block_signature_test.cpp
    crypto/digest_test.cpp
  LIBS common OpenSSL::Crypto)
# These two check that their headers keep OpenSSL away from includers, which
# only a unit of their own can tell.
set_source_files_properties(crypto/CAES_test.cpp crypto/digest_test.cpp
  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# The one-shot MD5 asks for OpenSSL's plain functions before its first
# OpenSSL header, which only a unit of its own lets it do: in a batch an
# earlier file has read those headers already.
set_source_files_properties(crypto/md5.cpp
  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
