# Digests and checksums, the AES block cipher, the speed meter, the file
# wrapper and character sets. Digests and the cipher run on libcrypto;
# character sets on the platform's ICU layer.
target_sources(common PRIVATE
  aes.cpp
  charset.cpp
  checksum.cpp
  evp_digest.cpp
  file_ex.cpp
  io_exception.cpp
  md5.cpp
  sha1.cpp
  speed_calculator.cpp
)
target_link_libraries(common PUBLIC platform_codepage PRIVATE OpenSSL::Crypto)
zembra_test(common_crypto_test
  SOURCES aes_test.cpp digest_test.cpp speed_calculator_test.cpp
  LIBS common)
zembra_test(common_file_test
  SOURCES file_ex_test.cpp
  LIBS common)
zembra_test(common_charset_test
  SOURCES charset_test.cpp
  LIBS common)
